#!/usr/bin/env python3
"""serve's live view measured in Debian's Chromium (headless, chromedriver):

  live_latency.py VXAVI CAMERA_SIM WORKDIR [SECONDS]

1. Latency from the simulator sending a frame to the browser presenting it, at 25 fps with a key
   frame every 1 s and every 10 s, the camera without audio and with it (G.711, which the live
   view carries as AAC), the tile muted (the page takes the pictures alone) and with its sound
   on (the stream with its audio track): p50 and p95 over SECONDS (default 20) of frames. The page's
   requestVideoFrameCallback gives each presented frame's media time and presentation time; the
   media time is the wall clock of the frame's arrival at serve (the live view's clock: its run is
   anchored at the arrival of its first frame and follows the camera's stamps, which the
   simulator sends in real time), so presentation time (performance.timeOrigin + presentationTime)
   minus it is the latency, on the one clock of this machine (loopback, the simulator's send and
   serve's arrival within a millisecond).
2. Time from page load to the first picture (the first presented frame, from navigation start),
   five loads per key frame spacing: median and largest.
3. 4 cameras x 8 viewers (the page, 6 readers that take everything, one that reads nothing): the
   page's latency with the stalled viewers against the same run before they came, serve's
   resident memory while they stay, the ninth viewer refused (503), and the recordings frame for
   frame what the simulators sent.
"""
import json
import os
import statistics
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
import live_view as lv  # noqa: E402  (the same children, waits and browser as the test)

SECONDS = float(sys.argv[4]) if len(sys.argv) > 4 else 20.0

COLLECT_JS = """window.samples = {};
for (const v of document.querySelectorAll('video')) {
  const s = window.samples[v.id] = {lat: [], first: null};
  const look = (now, meta) => {
    const presented = performance.timeOrigin + meta.presentationTime;
    if (s.first === null) s.first = meta.presentationTime;
    s.lat.push(presented - (%d + meta.mediaTime * 1000));
    v.requestVideoFrameCallback(look);
  };
  v.requestVideoFrameCallback(look);
}""" % lv.EPOCH_MS

FIRST_JS = """const v = document.getElementById(arguments[0]), done = arguments[arguments.length - 1];
v.requestVideoFrameCallback((now, meta) => done(meta.presentationTime));"""


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def video(name, gop, seconds):
    path = os.path.join(lv.WORK, name + ".h264")
    lv.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t", str(seconds), "-c:v", "libx264", "-preset",
              "veryfast", "-g", str(gop), "-keyint_min", str(gop), "-sc_threshold", "0", "-bf", "0", "-b:v", "1500k",
              "-x264-params", "aud=1", "-pix_fmt", "yuv420p", path)
    return path


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def latency_and_first_picture(gop, audio, sound=False):
    sim = lv.Sim(video("gop%d" % gop, gop, 30), "camera (GOP %d)" % gop, audio=audio)
    serve = lv.start([("cam", "tcp://127.0.0.1:%d" % sim.port)])
    serve.storage = os.path.join(lv.WORK, "storage")
    children = [serve, sim]
    lv.wait_for("the camera recording", lambda: serve.cameras()["cam"]["state"] == "recording", children)
    # A key frame kept in memory, as a viewer that comes later finds it.
    time.sleep(0) if gop == 25 else lv.wait_for("a key frame sent", lambda: len(serve.index("cam")) >= 1, children)
    d = lv.browser()
    try:
        firsts = []
        for _ in range(5):
            d.get("http://127.0.0.1:%d/" % serve.port)
            lv.wait_for("the tile", lambda: "cam" in lv.tiles(d), children)
            d.set_script_timeout(lv.LIMIT)
            firsts.append(d.execute_async_script(FIRST_JS, "cam"))
        if sound:
            d.find_element("css selector", "section[data-camera='cam'] .sound").click()
            lv.wait_for("the stream with its audio", lambda: d.execute_script(
                "const p = tiles.get('cam').player; return p.attached === p.generation && /mp4a/.test(p.type) &&"
                " document.getElementById('cam').webkitAudioDecodedByteCount > 0;"), children)
        d.execute_script(COLLECT_JS)
        end = time.monotonic() + SECONDS
        lv.wait_for("%.0f s of frames" % SECONDS, lambda: time.monotonic() > end, children, step=0.5, limit=SECONDS + 30)
        lat = d.execute_script("return window.samples['cam'].lat;")
        heard = d.execute_script("return document.getElementById('cam').webkitAudioDecodedByteCount;")
    finally:
        d.quit()
    serve.p.terminate()
    serve.p.wait()
    sim.p.kill()
    return lat, firsts, heard


def reader(serve, name, stop, counts, idle=False):
    """A viewer outside the browser: takes the live stream as fast as it comes, or (idle) opens it and
    reads nothing."""
    try:
        r = urllib.request.urlopen("http://127.0.0.1:%d/cameras/%s/live.mp4" % (serve.port, name), timeout=120)
        while not stop.is_set():
            if idle:
                stop.wait(0.5)
                continue
            b = r.read1(65536) if hasattr(r, "read1") else r.read(65536)
            if not b:
                break
            counts[name] = counts.get(name, 0) + len(b)
        r.close()
    except Exception:
        pass


def many_viewers():
    sims = {n: lv.Sim(video("many-" + n, 25, 20), "camera " + n) for n in "abcd"}
    serve = lv.start([(n, "tcp://127.0.0.1:%d" % s.port) for n, s in sims.items()])
    serve.storage = os.path.join(lv.WORK, "storage")
    children = [serve] + list(sims.values())
    for n in sims:
        lv.wait_for("camera %s recording" % n, lambda: serve.cameras()[n]["state"] == "recording", children)
    stop = threading.Event()
    counts = {}
    threads = [threading.Thread(target=reader, args=(serve, n, stop, counts), daemon=True) for n in sims for _ in range(6)]
    for t in threads:
        t.start()
    d = lv.browser()
    result = {}
    try:
        d.get("http://127.0.0.1:%d/" % serve.port)
        lv.wait_for("four tiles playing", lambda: all(n in lv.tiles(d) and lv.tiles(d)[n]["time"] > 0 for n in sims), children)
        d.execute_script(COLLECT_JS)
        end = time.monotonic() + SECONDS
        lv.wait_for("frames before the stalled viewers", lambda: time.monotonic() > end, children, step=0.5, limit=SECONDS + 30)
        before = d.execute_script("return Object.fromEntries(Object.entries(window.samples).map(([k, s]) => [k, s.lat]));")
        rss_before = rss_kb(serve.p.pid)
        idle = [threading.Thread(target=reader, args=(serve, n, stop, counts, True), daemon=True) for n in sims]
        for t in idle:
            t.start()
        time.sleep(1)  # the idle viewers' requests reach serve (no result depends on it: the 503 below proves it)
        refused = {n: serve.get("/cameras/%s/live.mp4" % n)[0] for n in sims}
        d.execute_script(COLLECT_JS)
        rss = []
        end = time.monotonic() + SECONDS
        def sample():
            rss.append(rss_kb(serve.p.pid))
            return time.monotonic() > end
        lv.wait_for("frames with the stalled viewers", sample, children, step=1.0, limit=SECONDS + 30)
        after = d.execute_script("return Object.fromEntries(Object.entries(window.samples).map(([k, s]) => [k, s.lat]));")
        result = {"before": before, "after": after, "rss_before_kb": rss_before, "rss_kb": rss, "refused": refused}
    finally:
        d.quit()
        stop.set()
    # The recordings: every frame the simulators sent reached a segment.
    serve.p.terminate()
    serve.p.wait()
    sent = {}
    for n, s in sims.items():
        lv.wait_for("camera %s's connection to end" % n, lambda: s.events("disconnected"), [s])
        sent[n] = sum(e["frames"] for e in s.events("disconnected"))
        s.p.kill()
    recorded = {n: sum(seg["frames"] for seg in serve.index(n)) for n in sims}
    result["sent"] = sent
    result["recorded"] = recorded
    return result


def main():
    if os.path.isdir(lv.WORK):
        import shutil
        shutil.rmtree(lv.WORK)
    os.makedirs(lv.WORK)
    print("live view latency, sender to presented, 640x360 at 25 fps, %.0f s of frames" % SECONDS)
    for gop in (25, 250):
        for audio, sound in ((False, False), (True, False), (True, True)):
            lat, firsts, heard = latency_and_first_picture(gop, audio, sound)
            print("  key frame every %2d s, %s: p50 %.0f ms, p95 %.0f ms (%d frames); first picture after page load: "
                  "median %.0f ms, largest %.0f ms (5 loads); audio decoded %d bytes" % (
                      gop // 25, "camera with audio, sound on" if sound else "camera with audio, muted" if audio
                      else "camera without audio", pct(lat, 50), pct(lat, 95), len(lat),
                      statistics.median(firsts), max(firsts), heard))
    r = many_viewers()
    print("4 cameras x 8 viewers (the page, 6 readers, 1 that reads nothing):")
    for n in sorted(r["before"]):
        b, a = r["before"][n], r["after"].get(n, [])
        print("  %s: page latency p50/p95 %.0f/%.0f ms before the stalled viewer, %.0f/%.0f ms with it; ninth viewer: %s; "
              "frames sent %d, recorded %d" % (n, pct(b, 50), pct(b, 95), pct(a, 50) if a else -1, pct(a, 95) if a else -1,
                                                 r["refused"][n], r["sent"][n], r["recorded"][n]))
    print("  serve's resident memory: %d MiB before, %d to %d MiB with the stalled viewers" % (
        r["rss_before_kb"] // 1024, min(r["rss_kb"]) // 1024, max(r["rss_kb"]) // 1024))
    ok = all(r["sent"][n] == r["recorded"][n] for n in r["sent"]) and all(v == 503 for v in r["refused"].values())
    print("recordings frame-exact and the viewer limit held" if ok else "FAIL: frames lost or a ninth viewer let in")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
