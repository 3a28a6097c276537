#!/usr/bin/env python3
"""A long run of record --segment-time 1 --keep 5 under attack, as tests/cli/test_retention.cpp's
KeepFiveWhileFoldersAreSwappedAndFilesPlanted does for 24 s: a camera stream fed at its own pace
for MINUTES while another process keeps swapping the listed segment folders for links to a
victim's folder (same-named files planted behind them), plants files by the names the run is about
to use and appends hostile lines to the index. At the end every planted file must be there with
its bytes, and of the run's own segments only the newest 5 (at their names, or in a folder moved
away) may be left.

usage: retention_soak.py VXAVI [MINUTES] [WORKDIR]     (needs ffmpeg with libx264)
"""
import json
import os
import subprocess
import sys
import threading
import time

PLANTED = b"planted"


def main():
    vxavi = os.path.abspath(sys.argv[1])
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    work = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else "/tmp/vx-retention-soak")
    subprocess.run(["rm", "-rf", work], check=True)
    os.makedirs(work + "/d/seg")
    os.makedirs(work + "/d/victim")
    frames = int(minutes * 60 * 25)
    es, stream = work + "/soak.h264", work + "/soak.stream"
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                    "-frames:v", str(frames), "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "25",
                    "-keyint_min", "25", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-f", "h264", es], check=True)
    subprocess.run([vxavi, "mkstream", "-y", "--video", es, "--fps", "25", stream], check=True,
                   stdout=subprocess.DEVNULL)
    d = work + "/d"
    index = d + "/i.jsonl"
    rec = subprocess.Popen([vxavi, "record", "-q", "--segment-time", "1", "--keep", "5", "--index", index, "-",
                            d + "/seg/%H%M%S/cam.avi"], stdin=subprocess.PIPE, stderr=open(work + "/record.err", "w"))
    stop = threading.Event()
    planted = []
    stats = {"swapped": 0, "planted": 0, "lines": 0}

    def plant(rel):
        p = os.path.join(d, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        if os.path.lexists(p):
            return
        with open(p, "wb") as f:
            f.write(PLANTED)
        planted.append(rel)
        stats["planted"] += 1

    def listed():
        live = []
        try:
            text = open(index).read()
        except OSError:
            return live
        for line in text.splitlines():
            try:
                e = json.loads(line)
            except ValueError:
                continue
            if e.get("removed"):
                live = [x for x in live if not (x["file"] == e["file"] and
                                                 ("device" not in e or (x.get("device"), x.get("inode")) ==
                                                  (e["device"], e["inode"])))]
            else:
                live.append(e)
        return live

    def attack():
        # The attacker is a process of its own in spirit: it only looks at the index and the folders.
        seen = set()
        while not stop.is_set():
            for e in listed():
                f = e["file"]
                if not f.startswith("seg/") or "pattern" not in e:
                    continue
                folder = f[:f.index("/", 4)]
                name = folder[4:]
                if folder in seen or "." in name:
                    continue
                seen.add(folder)
                if len(seen) % 2 == 0:
                    try:
                        os.rename(d + "/" + folder, d + "/" + folder + ".moved")
                    except OSError:
                        continue
                    for i, p in enumerate(planted):
                        if p.startswith(folder + "/"):
                            planted[i] = folder + ".moved" + p[len(folder):]
                    plant("victim/" + name + "/" + f[len(folder) + 1:])
                    os.symlink("../victim/" + name, d + "/" + folder)
                    stats["swapped"] += 1
                t = time.localtime(time.mktime(time.strptime(name, "%H%M%S")) + 3)
                plant("seg/" + time.strftime("%H%M%S", t) + "/cam.avi")
                victim = d + "/victim/" + name + "/cam.avi"
                ident = {}
                if os.path.exists(victim):
                    st = os.lstat(victim)
                    ident = {"device": st.st_dev, "inode": st.st_ino}
                with open(index, "a") as out:
                    for hostile in (folder + "/cam.avi", "seg/../victim/" + name + "/cam.avi", victim):
                        line = dict(file=hostile, start="2026-12-26T09:00:00.000Z", end="2026-12-26T09:00:00.000Z",
                                    frames=25, bytes=7, **ident)
                        out.write(json.dumps(line) + "\n")
                        stats["lines"] += 1
            time.sleep(0.05)

    attacker = threading.Thread(target=attack)
    attacker.start()
    data = open(stream, "rb").read()
    step = len(data) // int(minutes * 60 * 10)  # a tenth of a second of stream each time
    started = time.monotonic()
    for i, at in enumerate(range(0, len(data), step)):
        rec.stdin.write(data[at:at + step])
        rec.stdin.flush()
        # Paced: the stream's own rate, whatever the writes cost.
        delay = started + (i + 1) * 0.1 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    rec.stdin.close()
    status = rec.wait()
    stop.set()
    attacker.join()

    def holds_planted(rel):
        try:
            with open(os.path.join(d, rel), "rb") as f:
                return f.read() == PLANTED
        except OSError:
            return False
    bad = [p for p in planted if not holds_planted(p)]
    own = [e for e in listed() if "pattern" in e]
    made = [json.loads(l) for l in open(index) if '"pattern"' in l and '"removed"' not in l]
    files = []
    for root, dirs, names in os.walk(d):
        for n in names:
            p = os.path.join(root, n)
            if not os.path.islink(p):
                files.append(os.path.relpath(p, d))
    extra = sorted(set(files) - set(planted) - {"i.jsonl"})
    print("record exit status: %d" % status)
    print("segments made: %d; listed at the end: %d (%s)" % (len(made), len(own), ", ".join(e["file"] for e in own)))
    print("attacks: %d folders swapped for links, %d files planted, %d hostile index lines"
          % (stats["swapped"], stats["planted"], stats["lines"]))
    print("planted files damaged or gone: %d" % len(bad))
    print("the run's files left: %d (%s)" % (len(extra), ", ".join(extra)))
    ok = status == 0 and not bad and len(own) == 5 and len(extra) == 5
    print("OK" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
