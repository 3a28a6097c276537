#!/usr/bin/env python3
"""vxavi serve against simulated cameras on loopback.

  serve_check.py VXAVI CAMERA_SIM WORKDIR SCENARIO

SCENARIO:
  cameras   two cameras over tcp:// and one over listen://, 2 s segments, through a refusal at
            the start, drops, a refusal, a stall (2 s watchdog), a junk burst, a reset, a clock
            step and a clock running 1000 ppm fast: every segment decodes alone without a
            warning, the frames in the segments are the frames the cameras sent, the index lists
            each outage with its reason, /api/cameras and /metrics show the reconnects
  backoff   a camera that refuses: the attempts follow the backoff, none closer than 1 s
  kill      serve killed (SIGKILL) at random moments and started again: every file but the one
            being written is closed, that one is repaired and listed, at most about 1 s lost
  diskfull  a full tmpfs (needs root; exit 77 otherwise): disk-full, nothing lost before it,
            recording resumes into a new segment once there is room
  keepfree  keep_free on a small tmpfs (root): the oldest segments of both cameras go first, the
            disk never fills up
  http      the token rules: beyond loopback only with a token, 401 without it

Every wait is on an event (a line from serve or the simulator, a state over HTTP); a bound on
each wait only turns a hang into a failure, and a child that dies fails the wait at once.
"""
import atexit
import json
import os
import queue
import random
import shutil
import signal
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

VXAVI, SIM, WORK, SCENARIO = sys.argv[1:5]
LIMIT = 90.0  # no single wait lasts longer, whatever the load


def fail(msg):
    print("FAIL: " + msg, flush=True)
    sys.exit(1)


CHILDREN = []


def end_children():
    # A failed check leaves nothing running behind it.
    for p in CHILDREN:
        if p.poll() is None:
            p.kill()
            p.wait()


atexit.register(end_children)


class Child:
    """A child process whose output lines are collected by a thread."""

    def __init__(self, args, name, stdin=False, lines_from="stdout"):
        self.name = name
        self.p = subprocess.Popen(args, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        CHILDREN.append(self.p)
        self.lines = []
        self.cv = threading.Condition(threading.RLock())
        self.other = []
        for stream, keep in ((self.p.stdout, lines_from == "stdout"), (self.p.stderr, lines_from == "stderr")):
            threading.Thread(target=self._pump, args=(stream, keep), daemon=True).start()

    def _pump(self, stream, keep):
        for line in stream:
            with self.cv:
                (self.lines if keep else self.other).append(line.rstrip("\n"))
                self.cv.notify_all()
        with self.cv:
            self.cv.notify_all()

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def wait_line(self, pred, start=0, what="a line"):
        """The index and text of the first line from start on that pred accepts."""
        deadline = time.monotonic() + LIMIT
        with self.cv:
            while True:
                for i in range(start, len(self.lines)):
                    if pred(self.lines[i]):
                        return i, self.lines[i]
                if self.p.poll() is not None:
                    fail("%s ended (status %s) while waiting for %s\n%s" % (
                        self.name, self.p.returncode, what, "\n".join((self.lines + self.other)[-30:])))
                if time.monotonic() > deadline:
                    fail("%s: no %s in %.0f s\n%s" % (self.name, what, LIMIT, "\n".join(self.lines[:15] + ["..."] + self.lines[-15:])))
                self.cv.wait(0.5)

    def count(self, pred):
        with self.cv:
            return sum(1 for l in self.lines if pred(l))


class Sim(Child):
    def __init__(self, args, name):
        super().__init__([SIM] + args, name, stdin=True)
        self.mark = 0

    def event(self, pred, what):
        i, line = self.wait_line(lambda l: l.startswith("{") and pred(json.loads(l)), self.mark, what)
        self.mark = i + 1
        return json.loads(line)

    def events(self, kind, camera):
        with self.cv:
            return [json.loads(l) for l in self.lines
                    if l.startswith("{") and json.loads(l).get("event") == kind and json.loads(l).get("camera") == camera]

    def do(self, camera, command, arg=None, wait=True):
        """Sends a command and waits until the simulator says it is over."""
        self.send("%d %s%s" % (camera, command, "" if arg is None else " %s" % arg))
        if wait:
            self.event(lambda e: e.get("event") == "done" and e.get("camera") == camera and e.get("command") == command,
                       "the end of '%s' on camera %d" % (command, camera))

    def connected(self, camera, connection):
        # Connections are numbered: looked for from the start, whatever came in between.
        self.wait_line(lambda l: l.startswith("{") and json.loads(l).get("event") == "connected" and
                       json.loads(l).get("camera") == camera and json.loads(l).get("connection") == connection, 0,
                       "connection %d of camera %d" % (connection, camera))

    def disconnections(self, camera, n):
        """Waits until the camera's n-th connection has ended."""
        self.wait_line(lambda l: len(self.events("disconnected", camera)) >= n, 0,
                       "the end of connection %d of camera %d" % (n, camera))

    def frames_sent(self, camera):
        return sum(e["frames"] for e in self.events("disconnected", camera))


class Serve(Child):
    def __init__(self, args):
        super().__init__([VXAVI, "serve"] + args, "vxavi serve", lines_from="stderr")
        self.mark = 0

    def log(self, camera, event, what=None, start=None):
        """The next line of the camera's event: from start, or after the last one found."""
        i, line = self.wait_line(lambda l: len(l.split(" ")) > 2 and l.split(" ")[1] == camera and
                                 l.split(" ")[2].rstrip(":") == event,
                                 self.mark if start is None else start, what or "'%s %s'" % (camera, event))
        self.mark = max(self.mark, i + 1)
        return i, line

    def port(self):
        _, line = self.wait_line(lambda l: " http: serving on " in l, 0, "the HTTP port")
        return int(line.rsplit(":", 1)[1])

    def listening(self, camera):
        _, line = self.log(camera, "listening", start=0)
        return int(line.rsplit(":", 1)[1])

    def stop(self, sig=signal.SIGTERM):
        self.p.send_signal(sig)
        try:
            self.p.wait(LIMIT)
        except subprocess.TimeoutExpired:
            self.p.kill()
            fail("serve did not stop after %s" % sig)
        time.sleep(0)  # let the pump threads take the last lines
        return self.p.returncode


def http_get(port, path, token=None):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path))
    if token:
        req.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def cameras(port):
    status, body = http_get(port, "/api/cameras")
    if status != 200:
        fail("/api/cameras: %d" % status)
    return {c["name"]: c for c in json.loads(body)["cameras"]}


def wait_state(port, name, state, serve):
    deadline = time.monotonic() + LIMIT
    while True:
        c = cameras(port)[name]
        if c["state"] == state:
            return c
        if serve.p.poll() is not None:
            fail("serve ended (status %s) while waiting for %s to be %s" % (serve.p.returncode, name, state))
        if time.monotonic() > deadline:
            fail("%s is %s, not %s" % (name, c["state"], state))
        time.sleep(0.1)


def read_index(folder):
    segs, outages = [], []
    with open(os.path.join(folder, "index.jsonl")) as f:
        for line in f:
            o = json.loads(line)
            if "outage" in o:
                outages.append(o["outage"])
            elif o.get("removed"):
                # A removal (or a rebuilt copy's taking over) applies to the earlier lines of that
                # file with that identity.
                segs = [s for s in segs if not (s["file"] == o["file"] and o.get("inode", s.get("inode")) == s.get("inode"))]
            else:
                segs.append(o)
    return segs, outages


def check_decodes(path):
    """The segment decodes alone: ffprobe reads it, ffmpeg decodes every frame without a word."""
    # (-guess_layout_max 0: an AVI's PCM format names no channel layout, which ffmpeg would guess aloud.)
    r = subprocess.run(["ffmpeg", "-v", "warning", "-xerror", "-guess_layout_max", "0", "-i", path, "-f", "null", "-"],
                       capture_output=True, text=True)
    if r.returncode != 0 or r.stderr.strip():
        fail("%s does not decode cleanly: %s" % (path, r.stderr.strip()[:400]))


def iso_ms(text):
    from datetime import datetime
    return datetime.fromisoformat(text).timestamp() * 1000


def make_video(seconds=4):
    path = os.path.join(WORK, "camera.h264")
    if not os.path.exists(path):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                        "-t", str(seconds), "-c:v", "libx264", "-g", "25", "-bf", "0", "-x264-params", "aud=1",
                        "-pix_fmt", "yuv420p", path], check=True)
    return path


def write_config(text):
    path = os.path.join(WORK, "serve.toml")
    with open(path, "w") as f:
        f.write(text)
    return path


# ---------------------------------------------------------------------------------------------

def scenario_cameras():
    video = make_video()
    storage = os.path.join(WORK, "storage")
    tcp = Sim(["--video", video, "--listen", "127.0.0.1:0", "--count", "2"], "camera_sim (tcp)")
    ports = [tcp.event(lambda e, i=i: e.get("event") == "listening" and e["camera"] == i, "a port")["port"] for i in (0, 1)]
    tcp.mark = 0
    # Camera a refuses when serve starts: its first outage is "refused".
    tcp.send("0 refuse 2.5")
    config = write_config("""storage = "%s"
http = "127.0.0.1:0"
segment_time = "2s"
watchdog = "2s"

[camera.a]
source = "tcp://127.0.0.1:%d"

[camera.b]
source = "tcp://127.0.0.1:%d"

[camera.c]
source = "listen://127.0.0.1:0"
""" % (storage, ports[0], ports[1]))
    t_start = time.time() * 1000
    serve = Serve([config])
    port = serve.port()
    push = Sim(["--video", video, "--connect", "127.0.0.1:%d" % serve.listening("c"), "--ppm", "1000"],
               "camera_sim (pushing)")
    tcp.event(lambda e: e.get("event") == "done" and e.get("camera") == 0 and e.get("command") == "refuse",
              "the end of the first refusal")
    for cam in ("a", "b", "c"):
        serve.log(cam, "segment", start=0)

    # Each outage is listed once video comes again: that line is the event to wait for.
    serve.log("a", "outage", start=0)
    tcp.do(0, "drop")
    tcp.connected(0, 2)
    serve.log("a", "outage")
    tcp.do(0, "refuse", 2)
    tcp.connected(0, 3)
    serve.log("a", "outage")

    tcp.do(1, "stall", 4)  # the watchdog (2 s) ends the connection during it
    tcp.connected(1, 2)
    serve.log("b", "outage")
    tcp.do(1, "junk", 5000)
    serve.log("b", "segment")
    tcp.do(1, "reset")
    tcp.connected(1, 3)
    serve.log("b", "outage")

    push.do(0, "step", 90000 * 3600)  # the camera's clock jumps an hour
    serve.log("c", "segment", start=len(serve.lines))
    push.do(0, "drop")
    push.connected(0, 2)
    serve.log("c", "outage")
    serve.log("c", "segment", start=len(serve.lines))
    for cam in ("a", "b"):
        serve.log(cam, "segment", start=len(serve.lines))

    api = cameras(port)
    status, metrics = http_get(port, "/metrics")
    if status != 200:
        fail("/metrics: %d" % status)
    with open(os.path.join(WORK, "metrics.txt"), "w") as f:
        f.write(metrics)
    if shutil.which("promtool"):
        r = subprocess.run(["promtool", "check", "metrics"], input=metrics, capture_output=True, text=True)
        if r.returncode != 0:
            fail("promtool check metrics: %s %s" % (r.stdout, r.stderr))
    expected_reconnects = {"a": 2, "b": 2, "c": 1}
    for cam, n in expected_reconnects.items():
        if api[cam]["reconnects"] != n or api[cam]["state"] != "recording":
            fail("/api/cameras %s: %s" % (cam, api[cam]))
        if 'vxavi_camera_reconnects_total{camera="%s"} %d' % (cam, n) not in metrics:
            fail("/metrics has no %d reconnects for %s" % (n, cam))
    if api["b"]["junk_bytes"] < 4000 or api["a"]["codec"] != "h264" or api["a"]["width"] != 320:
        fail("/api/cameras: %s" % api)

    # The last connections end cleanly, so that every frame sent has arrived; then serve stops.
    tcp.send("0 refuse 1000")
    tcp.send("1 refuse 1000")
    push.send("0 refuse 1000")
    for sim, cam in ((tcp, 0), (tcp, 1), (push, 0)):
        sim.wait_line(lambda l, cam=cam: '"event":"disconnected","camera":%d' % cam in l and '"connection":%d' %
                      (3 if sim is tcp else 2) in l, 0, "the last disconnection")
    for cam in ("a", "b", "c"):
        serve.wait_line(lambda l, cam=cam: (" %s closed" % cam) in l, len(serve.lines) - 40 if len(serve.lines) > 40 else 0,
                        "the end of camera %s's last connection" % cam)
    t_stop = time.time() * 1000
    if serve.stop() != 0:
        fail("serve exited %s after SIGTERM" % serve.p.returncode)
    sent = {"a": tcp.frames_sent(0), "b": tcp.frames_sent(1), "c": push.frames_sent(0)}
    tcp.send("quit")
    push.send("quit")

    reasons = {"a": ["refused", "closed", "closed", "closed"], "b": ["stalled", "reset", "closed"], "c": ["closed", "closed"]}
    for cam in ("a", "b", "c"):
        folder = os.path.join(storage, cam)
        segs, outages = read_index(folder)
        got = [o["reason"] for o in outages]
        if got != reasons[cam]:
            fail("camera %s: outages %s, expected %s" % (cam, got, reasons[cam]))
        for o in outages:
            if iso_ms(o["to"]) < iso_ms(o["from"]):
                fail("camera %s: an outage ends before it begins: %s" % (cam, o))
        frames = sum(s["frames"] for s in segs)
        if frames != sent[cam]:
            fail("camera %s: %d frames in %d segments, the camera sent %d" % (cam, frames, len(segs), sent[cam]))
        for s in segs:
            check_decodes(os.path.join(folder, s["file"]))
            # Each segment's start is the system clock at its first frame: a camera clock an hour
            # off, or running fast, moves no segment away from the time it was recorded.
            start, end = iso_ms(s["start"]), iso_ms(s["end"])
            if not (t_start - 1000 <= start <= t_stop + 1000) or end - start > 6000:
                fail("camera %s: segment %s from %s to %s, recorded between %s and %s" % (
                    cam, s["file"], s["start"], s["end"], t_start, t_stop))
        # Every file in the camera's folder is a listed segment: none was left unclosed.
        listed = {os.path.normpath(os.path.join(folder, s["file"])) for s in segs}
        for root, _, files in os.walk(folder):
            for name in files:
                p = os.path.normpath(os.path.join(root, name))
                if name != "index.jsonl" and p not in listed:
                    fail("camera %s: %s is not listed in the index" % (cam, p))
        print("camera %s: %d segments, %d frames sent and recorded, outages %s" % (cam, len(segs), frames, got))
    if not any(" stalled: no whole video record" in l for l in serve.lines):
        fail("the stall was not logged")


def scenario_backoff():
    # Nothing listens on the port: every attempt is refused.
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    serve = Serve(["--storage", os.path.join(WORK, "storage"), "--camera", "cam=tcp://127.0.0.1:%d" % port,
                   "--http", "127.0.0.1:0"])
    times = []
    start = 0
    for n in range(4):
        i, line = serve.log("cam", "connecting", start=start)
        start = i + 1
        times.append(iso_ms(line.split(" ")[0].replace("Z", "+00:00")))
    serve.stop()
    waits = [b - a for a, b in zip(times, times[1:])]
    print("attempts at +%s ms" % [round(t - times[0]) for t in times])
    for k, w in enumerate(waits):
        base = 1000 * 2 ** k
        # A timer never fires early; the log's times are whole milliseconds.
        if w < base - 1 or w > base * 1.25 + 500:
            fail("wait %d was %.0f ms, the backoff says %d to %d" % (k + 1, w, base, base * 1.25))
    if min(waits) < 999:
        fail("two attempts %.0f ms apart" % min(waits))
    if serve.count(lambda l: " cam connecting:" in l) != 4:
        fail("attempts logged: %d" % serve.count(lambda l: " cam connecting:" in l))


def inspect_closed(path):
    r = subprocess.run([VXAVI, "inspect", "--json", path], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    return json.loads(r.stdout).get("closed")


def scenario_kill():
    video = make_video()
    storage = os.path.join(WORK, "storage")
    sim = Sim(["--video", video, "--listen", "127.0.0.1:0", "--count", "2"], "camera_sim")
    ports = [sim.event(lambda e, i=i: e.get("event") == "listening" and e["camera"] == i, "a port")["port"] for i in (0, 1)]
    args = ["--storage", storage, "--camera", "a=tcp://127.0.0.1:%d" % ports[0], "--camera",
            "b=tcp://127.0.0.1:%d" % ports[1], "--segment-time", "2s", "--http", "127.0.0.1:0"]
    kills = int(os.environ.get("VX_SERVE_KILLS", "5"))
    rng = random.Random(int(os.environ.get("VX_SERVE_SEED", "29")))
    connection = 0
    unclosed_before = {}
    for k in range(kills + 1):
        serve = Serve(args)
        connection += 1
        for cam in (0, 1):
            sim.connected(cam, connection)
        if k > 0:
            # The segment each camera was writing when serve was killed is listed again.
            for cam in ("a", "b"):
                path = unclosed_before.get(cam)
                if path is None:
                    continue
                segs, _ = read_index(os.path.join(storage, cam))
                rebuilt = [s for s in segs if s.get("repaired") and
                           os.path.normpath(os.path.join(storage, cam, s.get("repaired_from", ""))) == os.path.normpath(path)]
                if len(rebuilt) != 1 or os.path.exists(path):
                    fail("kill %d: %s was not repaired into the index once (%s)" % (k, path, rebuilt))
                check_decodes(os.path.join(storage, cam, rebuilt[0]["file"]))
        if k == kills:
            break
        # A random moment: after at least one segment of each camera, up to a few seconds later.
        for cam in ("a", "b"):
            serve.log(cam, "segment", start=0)
        time.sleep(rng.uniform(0.0, 3.0))
        serve.p.kill()
        serve.p.wait()
        # Every file but each camera's last is closed.
        for cam in ("a", "b"):
            folder = os.path.join(storage, cam)
            with open(os.path.join(folder, ".recording")) as f:
                unclosed_before[cam] = f.read().strip()
            for root, _, files in os.walk(folder):
                for name in files:
                    p = os.path.join(root, name)
                    if not name.endswith(".avi") or os.path.normpath(p) == os.path.normpath(unclosed_before[cam]):
                        continue
                    if inspect_closed(p) is not True:
                        fail("kill %d: %s is not closed" % (k + 1, p))
        for cam in (0, 1):
            sim.disconnections(cam, connection)
    sim.send("0 refuse 1000")
    sim.send("1 refuse 1000")
    for cam in (0, 1):
        sim.disconnections(cam, connection)
    for cam in ("a", "b"):
        serve.wait_line(lambda l, cam=cam: (" %s closed" % cam) in l, 0, "the end of %s's connection" % cam)
    if serve.stop() != 0:
        fail("serve exited %s" % serve.p.returncode)
    for cam, n in (("a", 0), ("b", 1)):
        segs, _ = read_index(os.path.join(storage, cam))
        frames = sum(s["frames"] for s in segs)
        sent = sim.frames_sent(n)
        lost = sent - frames
        print("camera %s: %d kills, %d frames sent, %d recorded, %d lost (%.2f s per kill)" % (
            cam, kills, sent, frames, lost, lost / 25.0 / kills))
        if lost < 0 or lost > kills * 30:
            fail("camera %s: %d frames lost over %d kills" % (cam, lost, kills))
        for s in segs:
            check_decodes(os.path.join(storage, cam, s["file"]))
    sim.send("quit")


def mount_tmpfs(size):
    """A tmpfs of that size in the work folder (the test is skipped, 77, where that is not allowed)."""
    if os.geteuid() != 0:
        print("skipped: mounting a tmpfs needs root")
        sys.exit(77)
    mnt = os.path.join(WORK, "tmpfs")
    os.makedirs(mnt, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", mnt]).returncode != 0:
        print("skipped: mount -t tmpfs is not permitted here")
        sys.exit(77)
    return mnt


def scenario_diskfull():
    mnt = mount_tmpfs("4m")
    try:
        video = make_video()
        sim = Sim(["--video", video, "--listen", "127.0.0.1:0"], "camera_sim")
        port_cam = sim.event(lambda e: e.get("event") == "listening", "a port")["port"]
        storage = os.path.join(mnt, "storage")
        serve = Serve(["--storage", storage, "--camera", "a=tcp://127.0.0.1:%d" % port_cam, "--segment-time", "2s",
                       "--http", "127.0.0.1:0"])
        port = serve.port()
        serve.log("a", "segment", start=0)
        # Fill what is left, but for a little.
        filler = os.path.join(mnt, "filler")
        st = os.statvfs(mnt)
        with open(filler, "wb") as f:
            f.write(b"\0" * max(0, st.f_bavail * st.f_frsize - 64 * 1024))
        c = wait_state(port, "a", "disk-full", serve)
        serve.log("a", "disk-full", start=0)
        before, _ = read_index(os.path.join(storage, "a"))
        for s in before:
            check_decodes(os.path.join(storage, "a", s["file"]))
        os.remove(filler)
        wait_state(port, "a", "recording", serve)
        i, _ = serve.log("a", "disk-space", start=0)
        serve.log("a", "segment", start=i)
        sim.send("0 refuse 1000")
        sim.event(lambda e: e.get("event") == "disconnected", "the last disconnection")
        serve.wait_line(lambda l: " a closed" in l, 0, "the end of the connection")
        if serve.stop() != 0:
            fail("serve exited %s" % serve.p.returncode)
        after, _ = read_index(os.path.join(storage, "a"))
        for s in after:
            check_decodes(os.path.join(storage, "a", s["file"]))
        # Nothing written before the disk filled up is lost: closed segments stay as they were, the
        # one the disk filled up in (listed unfinished, or not at all) is there rebuilt, with every
        # frame it had.
        for b in before:
            same = [a for a in after if a["file"] == b["file"] and a.get("inode") == b.get("inode")]
            rebuilt = [a for a in after if a.get("repaired_from") == b["file"]]
            if b.get("finished", True) and not same:
                fail("%s, closed before the disk filled up, is gone: %s" % (b["file"], after))
            if not b.get("finished", True) and (len(rebuilt) != 1 or rebuilt[0]["frames"] != b["frames"]):
                fail("%s, cut short by the full disk, was not rebuilt with its %d frames: %s" % (b["file"], b["frames"], after))
        if not any(s.get("repaired") for s in after):
            fail("the segment the disk filled up in was not repaired into the index: %s" % after)
        old_names = {b["file"] for b in before}
        if not [a for a in after if a["file"] not in old_names and not a.get("repaired") and a["frames"] > 0]:
            fail("no segment after the space came back: %s" % after)
        print("disk-full: %d segments before, %d after; dropped while full: %d" % (len(before), len(after), c["frames_dropped"]))
        sim.send("quit")
    finally:
        subprocess.run(["umount", "-l", mnt])


def scenario_keepfree():
    mnt = mount_tmpfs("1200k")
    try:
        video = make_video()
        sim = Sim(["--video", video, "--listen", "127.0.0.1:0", "--count", "2"], "camera_sim")
        ports = [sim.event(lambda e, i=i: e.get("event") == "listening" and e["camera"] == i, "a port")["port"] for i in (0, 1)]
        storage = os.path.join(mnt, "storage")
        keep_free = 700 * 1024
        serve = Serve(["--storage", storage, "--camera", "a=tcp://127.0.0.1:%d" % ports[0], "--camera",
                       "b=tcp://127.0.0.1:%d" % ports[1], "--segment-time", "2s", "--keep-free", str(keep_free),
                       "--http", "127.0.0.1:0"])
        for n in range(4):
            serve.wait_line(lambda l: " removed: " in l and "keep_free" in l, serve.mark, "a removal by keep_free")
            serve.mark = serve.count(lambda l: True)
        sim.send("0 refuse 1000")
        sim.send("1 refuse 1000")
        for cam in (0, 1):
            sim.disconnections(cam, 1)
        for cam in ("a", "b"):
            serve.wait_line(lambda l, cam=cam: (" %s closed" % cam) in l, 0, "the end of %s's connection" % cam)
        if serve.stop() != 0:
            fail("serve exited %s" % serve.p.returncode)
        if any(" disk-full" in l for l in serve.lines):
            fail("the disk filled up although keep_free holds room:\n" + "\n".join(serve.lines[-20:]))
        removed, kept = [], []
        for cam in ("a", "b"):
            folder = os.path.join(storage, cam)
            with open(os.path.join(folder, "index.jsonl")) as f:
                lines = [json.loads(l) for l in f]
            gone = {(o["file"], o.get("inode")) for o in lines if o.get("removed")}
            for o in lines:
                if "frames" not in o or o.get("removed"):
                    continue
                key = (o["file"], o.get("inode"))
                (removed if key in gone else kept).append((iso_ms(o["start"]), cam, o["file"]))
                if (key in gone) == os.path.exists(os.path.join(folder, o["file"])):
                    fail("%s/%s: listed %s, on disk %s" % (cam, o["file"], "removed" if key in gone else "kept",
                                                          os.path.exists(os.path.join(folder, o["file"]))))
        # The oldest of all cameras went first: every removed segment began before every kept
        # one but each camera's newest (which stays whatever its age).
        newest = {cam: max(k[0] for k in kept if k[1] == cam) for cam in ("a", "b")}
        older_kept = [k for k in kept if k[0] < max(r[0] for r in removed) and k[0] != newest[k[1]]]
        if len(removed) < 4 or {r[1] for r in removed} != {"a", "b"} or older_kept:
            fail("removed %s, kept %s" % (sorted(removed), sorted(kept)))
        print("keep_free: %d segments removed (oldest first, of both cameras), %d kept" % (len(removed), len(kept)))
        sim.send("quit")
    finally:
        subprocess.run(["umount", "-l", mnt])


def scenario_http():
    storage = os.path.join(WORK, "storage")
    # Beyond loopback without a token: refused at the start.
    r = subprocess.run([VXAVI, "serve", "--storage", storage, "--camera", "a=tcp://127.0.0.1:9", "--http", "0.0.0.0:0"],
                       capture_output=True, text=True, timeout=LIMIT)
    if r.returncode != 1 or "needs --http-token-file" not in r.stderr:
        fail("binding 0.0.0.0 without a token: status %d, %s" % (r.returncode, r.stderr))
    token_file = os.path.join(WORK, "token")
    token = "t0ken-%d-abcdefghijkl" % os.getpid()
    with open(token_file, "w") as f:
        f.write(token + "\n")
    serve = Serve(["--storage", storage, "--camera", "a=tcp://127.0.0.1:9", "--http", "0.0.0.0:0",
                   "--http-token-file", token_file])
    port = serve.port()
    for path in ("/api/cameras", "/metrics", "/nothing", "/../../etc/passwd"):
        status, _ = http_get(port, path)
        if status != 401:
            fail("%s without a token: %d" % (path, status))
        status, _ = http_get(port, path, token="wrong" + token[5:])
        if status != 401:
            fail("%s with a wrong token: %d" % (path, status))
    status, body = http_get(port, "/api/cameras", token=token)
    if status != 200 or json.loads(body)["cameras"][0]["name"] != "a":
        fail("/api/cameras with the token: %d %s" % (status, body))
    status, _ = http_get(port, "/a/index.jsonl", token=token)
    if status != 404:
        fail("a file name as a path: %d" % status)
    # A configuration error is a usage error, named by line and key.
    bad = write_config('storage = "%s"\n[camera.a]\nsource = "tcp://127.0.0.1:9"\nsegmnt_time = "2s"\n' % storage)
    r = subprocess.run([VXAVI, "serve", bad], capture_output=True, text=True, timeout=LIMIT)
    if r.returncode != 2 or "serve.toml:4: camera.a.segmnt_time: unknown key" not in r.stderr:
        fail("config error: status %d, %s" % (r.returncode, r.stderr))
    if serve.stop(signal.SIGINT) != 0:
        fail("serve exited %s after SIGINT" % serve.p.returncode)


if __name__ == "__main__":
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    {"cameras": scenario_cameras, "backoff": scenario_backoff, "kill": scenario_kill, "diskfull": scenario_diskfull,
     "keepfree": scenario_keepfree, "http": scenario_http}[SCENARIO]()
    print("ok")
