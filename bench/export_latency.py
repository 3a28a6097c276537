#!/usr/bin/env python3
"""Live latency of `vxavi export - -`: the time from a video frame's record going into the tool's
standard input to the first bytes of it on its standard output, per frame, once the export has
started. Each frame is written only after the one before has come out, so the figures are the
tool's alone (no queue builds up).

  export_latency.py VXAVI [FRAMES]
(bench/stream_records beside VXAVI cuts the stream into its records.)
"""
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time


def records(tools, path):
    """The stream cut into records by the library's stream reader (bench/stream_records), each
    with whether it is a video packet."""
    data = open(path, "rb").read()
    cut = subprocess.run([os.path.join(tools, "stream_records"), path], check=True, capture_output=True, text=True)
    out = []
    for line in cut.stdout.split("\n"):
        if line:
            offset, size, kind = line.split()
            out.append((data[int(offset):int(offset) + int(size)], kind == "video"))
    return out


def main():
    vxavi = sys.argv[1]
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 250
    with tempfile.TemporaryDirectory() as work:
        es, stream = os.path.join(work, "in.h264"), os.path.join(work, "in.stream")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=1280x720:rate=25", "-frames:v", str(frames), "-c:v", "libx264", "-preset",
                        "ultrafast", "-g", "50", "-bf", "0", "-f", "h264", es], check=True)
        subprocess.run([vxavi, "mkstream", "--video", es, stream], check=True, stdout=subprocess.DEVNULL)
        recs = records(os.path.dirname(os.path.abspath(vxavi)), stream)
        tool = subprocess.Popen([vxavi, "export", "-q", "-", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                bufsize=0)
        out = tool.stdout.fileno()
        latencies, started = [], False
        for r, video in recs:
            t0 = time.perf_counter()
            tool.stdin.write(r)
            if not video:
                continue
            # Before the start (a second of stream time without audio) nothing comes out yet.
            ready, _, _ = select.select([out], [], [], 0.2 if not started else None)
            if not ready:
                continue
            os.read(out, 1 << 20)
            if started:
                latencies.append(time.perf_counter() - t0)
            started = True
            # Whatever else the frame brought.
            while select.select([out], [], [], 0.002)[0]:
                os.read(out, 1 << 20)
        tool.stdin.close()
        tool.stdout.read()
        tool.wait()
    latencies.sort()
    ms = [x * 1000 for x in latencies]
    print(f"frames measured: {len(ms)}")
    print(f"latency ms: median {statistics.median(ms):.2f}, p90 {ms[int(len(ms) * 0.9)]:.2f}, max {ms[-1]:.2f}")


if __name__ == "__main__":
    main()
