#!/usr/bin/env python3
"""Footage a `kill -9` costs `vxavi record`: a camera paced in real time (25 fps, its records
written when their time comes) is killed at random moments; each time the writing stops, the
pipe is let drain (the recorder has read every byte of it), the recorder is killed, and the
frames its files hold (inspect reads an unclosed file to its last whole chunk) are counted
against the frames the pipe delivered. Modes: a file (a FIFO, gap filling on), standard input
with the bytes as they came, segments of 10 s with a 10 s group of pictures, a 24 kbit/s camera.

  record_kill.py VXAVI [KILLS_PER_MODE] [SECONDS]
(bench/stream_records beside VXAVI cuts the stream into its records.)
"""
import array
import fcntl
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import termios
import time

from export_latency import records  # the stream cut into records by bench/stream_records


def camera(vxavi, work, name, seconds, x264):
    es, tone, stream = (os.path.join(work, name + ext) for ext in (".h264", ".wav", ".stream"))
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                    "-frames:v", str(seconds * 25), "-c:v", "libx264", "-preset", "ultrafast"] + x264 +
                   ["-f", "h264", es], check=True)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=300:sample_rate=8000:duration=%d" % seconds, tone], check=True)
    subprocess.run([vxavi, "mkstream", "-y", "--video", es, "--audio", tone, stream], check=True, stdout=subprocess.DEVNULL)
    return stream


def pending(fd):
    buf = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, buf)
    return buf[0]


def frames_in(vxavi, path):
    out = subprocess.run([vxavi, "inspect", "--json", path], capture_output=True, text=True).stdout
    try:
        return json.loads(out)["video"]["frames"]
    except (ValueError, KeyError):
        return 0


def one_kill(vxavi, recs, args, fifo, work, at_s):
    for f in os.listdir(work):
        if f.endswith(".avi"):
            os.remove(os.path.join(work, f))
    if fifo:
        path = os.path.join(work, "camera")
        if not os.path.exists(path):
            os.mkfifo(path)
        proc = subprocess.Popen([vxavi, "record", "-q", "-y"] + [a if a != "IN" else path for a in args],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out = os.open(path, os.O_WRONLY)
    else:
        proc = subprocess.Popen([vxavi, "record", "-q", "-y"] + args, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out = proc.stdin.fileno()
    start = time.monotonic()
    sent = 0
    for data, video in recs:
        if video:
            due = start + sent / 25.0
            if due - start > at_s:
                break
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            sent += 1
        view = memoryview(data)
        while view:
            view = view[os.write(out, view):]
    while pending(out) > 0 and proc.poll() is None:
        time.sleep(0.001)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    if fifo:
        os.close(out)
    else:
        proc.stdin.close()
    kept = sum(frames_in(vxavi, os.path.join(work, f)) for f in os.listdir(work) if f.endswith(".avi"))
    return sent, kept


def main():
    vxavi = sys.argv[1]
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    tools = os.path.dirname(os.path.abspath(vxavi))
    rng = random.Random(33)
    with tempfile.TemporaryDirectory() as work:
        gop1 = records(tools, camera(vxavi, work, "gop1s", seconds, ["-g", "25", "-bf", "0"]))
        gop10 = records(tools, camera(vxavi, work, "gop10s", seconds, ["-g", "250", "-bf", "0"]))
        slow = records(tools, camera(vxavi, work, "kbit24", seconds, ["-g", "25", "-bf", "0", "-b:v", "24k", "-s", "160x120"]))
        out = os.path.join(work, "out")
        os.makedirs(out)
        modes = [
            ("file (FIFO), gap filling", gop1, ["IN", os.path.join(out, "rec.avi")], True),
            ("- pipe, bytes as they came", gop1, ["--no-fill-gaps", "-", os.path.join(out, "rec.avi")], False),
            ("--segment-time 10, 10 s GOP", gop10, ["--segment-time", "10", "-", os.path.join(out, "%H%M%S.avi")], False),
            ("24 kbit/s camera, -", slow, ["-", os.path.join(out, "rec.avi")], False),
        ]
        print("%-30s %6s %6s %8s %8s" % ("mode", "kills", "worst", "mean", "worst s"))
        for name, recs, args, fifo in modes:
            losses = []
            for _ in range(kills):
                at = rng.uniform(0.5, seconds - 1.0)
                sent, kept = one_kill(vxavi, recs, args, fifo, out, at)
                losses.append(sent - kept)
            print("%-30s %6d %6d %8.1f %8.2f" % (name, kills, max(losses), sum(losses) / len(losses), max(losses) / 25.0),
                  flush=True)


if __name__ == "__main__":
    main()
