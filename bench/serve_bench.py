#!/usr/bin/env python3
"""serve against one `record -` per camera, fed by the same simulator in the same run.

  serve_bench.py [--build build/release] [--seconds 600] [--cameras 64] [--kbits 4000] [--work DIR]
  serve_bench.py --kills 20 [--build ...]      serve killed at random moments instead (see kill_bench)

64 cameras (H.264 1280x720, 25 fps, about 4 Mbit/s, G.711 audio) and one more that sends hostile
input (junk, lengths that claim 2 GB, stamps anywhere) are recorded for SECONDS:
  1. by one `vxavi serve` (tcp:// to camera_sim --listen), 60 s segments;
  2. by one `vxavi record - --segment-time 60s` per camera, each reading a named pipe that
     camera_sim --fifo writes (no relay process in between).
For each: CPU time (user + system, GNU time) per camera-second, peak RSS (serve: its one process
over the cameras; record: the mean of each process's), and the frames each camera sent against the
frames its index lists (none may be lost). Ratios serve / record are from the one run.
"""
import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time


def wait_until(pred, what, limit=300.0):
    deadline = time.monotonic() + limit
    while not pred():
        if time.monotonic() > deadline:
            sys.exit("serve_bench: no %s in %.0f s" % (what, limit))
        time.sleep(0.05)


class Sim:
    def __init__(self, sim, args):
        self.p = subprocess.Popen([sim] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.events = []
        self.lock = threading.Lock()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.p.stdout:
            if line.startswith("{"):
                with self.lock:
                    self.events.append(json.loads(line))

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def of(self, kind):
        with self.lock:
            return [e for e in self.events if e.get("event") == kind]

    def sent(self, camera):
        return sum(e["frames"] for e in self.of("disconnected") if e["camera"] == camera)

    def quit(self):
        try:
            self.send("quit")
        except BrokenPipeError:
            pass
        self.p.wait(30)


def read_time(path):
    with open(path) as f:
        u, s, m = f.read().split()[-3:]
    return float(u) + float(s), int(m)


def proc_usage(pid):
    """CPU seconds (user + system) and peak RSS (KiB) of a running process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    with open("/proc/%d/status" % pid) as f:
        hwm = [int(l.split()[1]) for l in f if l.startswith("VmHWM:")][0]
    return cpu, hwm


def index_frames(path):
    frames = 0
    with open(path) as f:
        for line in f:
            o = json.loads(line)
            if "frames" in o and not o.get("removed"):
                frames += o["frames"]
    return frames


def make_video(work, kbits):
    path = os.path.join(work, "camera.h264")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "20",
                    "-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-bf", "0", "-b:v", "%dk" % kbits,
                    "-maxrate", "%dk" % kbits, "-bufsize", "%dk" % (2 * kbits), "-x264-params", "aud=1:nal-hrd=cbr",
                    "-pix_fmt", "yuv420p", path], check=True)
    return path


def run_serve(a, video, work):
    storage = os.path.join(work, "serve")
    sim = Sim(a.sim, ["--video", video, "--listen", "127.0.0.1:0", "--count", str(a.cameras)])
    hostile = Sim(a.sim, ["--video", video, "--listen", "127.0.0.1:0", "--hostile"])
    wait_until(lambda: len(sim.of("listening")) == a.cameras and len(hostile.of("listening")) == 1, "ports")
    lines = ['storage = "%s"' % storage, 'http = "127.0.0.1:0"', 'segment_time = "60s"', ""]
    for e in sim.of("listening"):
        lines += ["[camera.c%02d]" % e["camera"], 'source = "tcp://127.0.0.1:%d"' % e["port"], ""]
    lines += ["[camera.hostile]", 'source = "tcp://127.0.0.1:%d"' % hostile.of("listening")[0]["port"], ""]
    config = os.path.join(work, "serve.toml")
    with open(config, "w") as f:
        f.write("\n".join(lines))
    log = open(os.path.join(work, "serve.log"), "w")
    serve = subprocess.Popen([a.vxavi, "serve", config], stderr=log)
    wait_until(lambda: len(sim.of("connected")) >= a.cameras, "connections")
    time.sleep(a.seconds)
    # Every connection ends cleanly, so that what was sent has arrived; then serve stops.
    sim.send("refuse 100000")
    hostile.send("refuse 100000")
    wait_until(lambda: len(sim.of("disconnected")) >= a.cameras, "the ends of the connections")
    time.sleep(2)  # the last bytes through serve's reads (its log says so; a bench may wait)
    cpu, rss = proc_usage(serve.pid)
    serve.send_signal(signal.SIGTERM)
    if serve.wait(120) != 0:
        sys.exit("serve_bench: serve exited %d" % serve.returncode)
    lost = [sim.sent(i) - index_frames(os.path.join(storage, "c%02d" % i, "index.jsonl")) for i in range(a.cameras)]
    sent = sum(sim.sent(i) for i in range(a.cameras))
    sim.quit()
    hostile.quit()
    shutil.rmtree(storage, ignore_errors=True)
    return {"cpu_s": cpu, "peak_rss_kib": rss, "rss_per_camera_kib": rss / (a.cameras + 1), "frames_sent": sent,
            "lost_max": max(lost), "lost_total": sum(lost)}


def run_records(a, video, work):
    fifos = os.path.join(work, "fifos")
    hostile_fifo = os.path.join(work, "hostile_fifo")
    os.makedirs(fifos)
    os.makedirs(hostile_fifo)
    sim = Sim(a.sim, ["--video", video, "--fifo", fifos, "--count", str(a.cameras)])
    hostile = Sim(a.sim, ["--video", video, "--fifo", hostile_fifo, "--hostile"])
    wait_until(lambda: all(os.path.exists(os.path.join(fifos, str(i))) for i in range(a.cameras)), "pipes")
    wait_until(lambda: os.path.exists(os.path.join(hostile_fifo, "0")), "the hostile pipe")
    procs = []
    for i, fifo in [(i, os.path.join(fifos, str(i))) for i in range(a.cameras)] + [(a.cameras, os.path.join(hostile_fifo, "0"))]:
        out = os.path.join(work, "record", "c%02d" % i)
        os.makedirs(out)
        cmd = ["/usr/bin/time", "-f", "%U %S %M", "-o", os.path.join(work, "rec%02d.time" % i), a.vxavi, "record", "-q",
               "-", os.path.join(out, "%Y-%m-%d/%H%M%S.avi"), "--segment-time", "60s", "--index", os.path.join(out, "index.jsonl")]
        procs.append(subprocess.Popen(cmd, stdin=open(fifo, "rb"), stderr=subprocess.DEVNULL))
    wait_until(lambda: len(sim.of("connected")) >= a.cameras, "pipes opened")
    time.sleep(a.seconds)
    sim.send("refuse 100000")
    hostile.send("refuse 100000")
    for p in procs:
        p.wait(120)
    cpu = rss_sum = 0
    for i in range(a.cameras + 1):
        c, r = read_time(os.path.join(work, "rec%02d.time" % i))
        cpu += c
        rss_sum += r
    lost = [sim.sent(i) - index_frames(os.path.join(work, "record", "c%02d" % i, "index.jsonl")) for i in range(a.cameras)]
    sent = sum(sim.sent(i) for i in range(a.cameras))
    sim.quit()
    hostile.quit()
    shutil.rmtree(os.path.join(work, "record"), ignore_errors=True)
    return {"cpu_s": cpu, "peak_rss_kib": rss_sum, "rss_per_camera_kib": rss_sum / (a.cameras + 1), "frames_sent": sent,
            "lost_max": max(lost), "lost_total": sum(lost)}


def kill_bench(a, video, work):
    """serve killed (SIGKILL) at random moments and started again: frames lost per kill."""
    storage = os.path.join(work, "kill")
    sim = Sim(a.sim, ["--video", video, "--listen", "127.0.0.1:0", "--count", "2"])
    wait_until(lambda: len(sim.of("listening")) == 2, "ports")
    args = [a.vxavi, "serve", "--storage", storage, "--segment-time", "2s", "--http", "127.0.0.1:0"]
    for e in sim.of("listening"):
        args += ["--camera", "c%d=tcp://127.0.0.1:%d" % (e["camera"], e["port"])]
    rng = random.Random(a.seed)
    for k in range(a.kills + 1):
        p = subprocess.Popen(args, stderr=subprocess.DEVNULL)
        wait_until(lambda k=k: len(sim.of("connected")) >= 2 * (k + 1), "connections")
        if k == a.kills:
            break
        time.sleep(rng.uniform(2.0, 6.0))
        p.kill()
        p.wait()
        wait_until(lambda k=k: len(sim.of("disconnected")) >= 2 * (k + 1), "disconnections")
    sim.send("refuse 100000")
    wait_until(lambda: len(sim.of("disconnected")) >= 2 * (a.kills + 1), "the last disconnections")
    time.sleep(1)
    p.send_signal(signal.SIGTERM)
    p.wait(60)
    out = {}
    for cam in (0, 1):
        index = os.path.join(storage, "c%d" % cam, "index.jsonl")
        repaired = sum(1 for l in open(index) if '"repaired": true' in l)
        lost = sim.sent(cam) - index_frames(index)
        out["c%d" % cam] = {"sent": sim.sent(cam), "lost": lost, "lost_per_kill_s": lost / 25.0 / a.kills, "repaired": repaired}
    sim.quit()
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--cameras", type=int, default=64)
    ap.add_argument("--kbits", type=int, default=4000)
    ap.add_argument("--kills", type=int, default=0)
    ap.add_argument("--seed", type=int, default=29)
    ap.add_argument("--work", default="")
    a = ap.parse_args()
    a.vxavi = os.path.join(a.build, "bin", "vxavi")
    a.sim = os.path.join(a.build, "bin", "camera_sim")
    work = a.work or tempfile.mkdtemp(prefix="vx_serve_bench_", dir="/var/tmp")
    os.makedirs(work, exist_ok=True)
    video = make_video(work, a.kbits)
    if a.kills:
        print(json.dumps({"kills": a.kills, "cameras": kill_bench(a, video, work)}, indent=1))
        return
    s = run_serve(a, video, work)
    r = run_records(a, video, work)
    cam_seconds = (a.cameras + 1) * a.seconds
    for name, v in (("serve", s), ("record x%d" % (a.cameras + 1), r)):
        print("%-12s CPU %.1f s = %.3f ms per camera-second; peak RSS %.1f MiB (%.2f MiB per camera); "
              "frames sent %d, lost %d (at most %d for one camera)" % (
                  name, v["cpu_s"], 1000 * v["cpu_s"] / cam_seconds, v["peak_rss_kib"] / 1024,
                  v["rss_per_camera_kib"] / 1024, v["frames_sent"], v["lost_total"], v["lost_max"]))
    print("serve / record: CPU %.2f, memory per camera %.2f (%d cameras + 1 hostile, %.0f s, %d kbit/s)" % (
        s["cpu_s"] / r["cpu_s"], s["rss_per_camera_kib"] / r["rss_per_camera_kib"], a.cameras, a.seconds, a.kbits))
    print(json.dumps({"serve": s, "record": r, "cameras": a.cameras, "seconds": a.seconds}))


if __name__ == "__main__":
    main()
