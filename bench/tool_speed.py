#!/usr/bin/env python3
"""The tool's own cost, two builds against each other in one run: start-up (`--version`),
record of a file, of a pipe, with --segment-time and with --split-size, inspect of the stream
and of the recording, and repair of a recording killed mid-way. Each run times every case once
with each build, alternating, so that a load that comes and goes falls on both alike. Prints
the medians of wall time, CPU time, peak resident memory and page faults (from the process's
own rusage, wait4) and the ratios new / old.

  bench/tool_speed.py OLD_BUILD NEW_BUILD [--runs N] [--stream FILE] [--work DIR] [--only NAME,...]

OLD_BUILD, NEW_BUILD: build folders with bin/vxavi (e.g. ../old/build/release build/release).
The stream defaults to the one bench/record_bench.sh makes (/dev/shm/vx_record_bench/
camera.stream: two minutes of 1080p H.264 with A-law audio); it runs that script's preparation
when the file is missing. Outputs go to --work (default /dev/shm/vx_tool_speed: tmpfs, so that
the disk is not what is timed).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WORK = "/dev/shm/vx_tool_speed"
VERSION_CALLS = 20  # --version is ~2 ms: one sample is the mean of this many calls


def run(argv, stdin_file=None, pipe_from=None, cwd=None):
    """Runs argv to its end; (wall s, cpu s, peak RSS KiB, page faults). The peak and the faults
    come from GNU time around the tool: a process started from this one would otherwise count
    Python's own resident pages as its peak (exec keeps the high-water mark of the memory it
    leaves)."""
    feeder = None
    stdin = subprocess.DEVNULL
    if stdin_file is not None:
        stdin = open(stdin_file, "rb")
    elif pipe_from is not None:
        feeder = subprocess.Popen(["cat", pipe_from], stdout=subprocess.PIPE)
        stdin = feeder.stdout
    report = os.path.join(WORK, "time.out")
    start = time.perf_counter()
    p = subprocess.Popen(["/usr/bin/time", "-f", "%M %R %F", "-o", report] + argv, stdin=stdin,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=cwd)
    if feeder is not None:
        feeder.stdout.close()
    # Read before the wait: a full pipe would block the tool (it says little with -q).
    err = p.stderr.read()
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if stdin_file is not None:
        stdin.close()
    if feeder is not None:
        feeder.wait()
    if code != 0:
        sys.exit("tool_speed: %s exited %d: %s" % (" ".join(argv), code, err.decode(errors="replace")))
    with open(report) as f:
        rss, minor, major = (int(x) for x in f.read().split()[-3:])
    # wait4's times are time's own and those of the child it waited for.
    return wall, ru.ru_utime + ru.ru_stime, rss, minor + major


def cases(stream, killed):
    """name -> function(vxavi, out_dir) giving one sample."""
    def version(vx, out):
        samples = [run([vx, "--version"]) for _ in range(VERSION_CALLS)]
        return tuple(statistics.mean(s[i] for s in samples) for i in range(3)) + (samples[-1][3],)

    def record(vx, out):
        return run([vx, "record", "-q", "-y", stream, os.path.join(out, "plain.avi")])

    def record_pipe(vx, out):
        return run([vx, "record", "-q", "-y", "-", os.path.join(out, "pipe.avi")], pipe_from=stream)

    def record_segments(vx, out):
        seg = os.path.join(out, "segments")
        shutil.rmtree(seg, ignore_errors=True)
        os.makedirs(seg)
        return run([vx, "record", "-q", stream, os.path.join(seg, "%H%M%S.avi"), "--segment-time", "20s",
                    "--start-time", "2027-01-03T10:00:00Z"])

    def record_split(vx, out):
        return run([vx, "record", "-q", "-y", stream, os.path.join(out, "split.avi"), "--split-size", "20M"])

    def inspect_stream(vx, out):
        return run([vx, "inspect", stream])

    def inspect_avi(vx, out):
        return run([vx, "inspect", killed])

    def repair(vx, out):
        fixed = os.path.join(out, "repaired.avi")
        if os.path.exists(fixed):
            os.unlink(fixed)
        return run([vx, "repair", killed, fixed])

    return [("--version", version), ("record", record), ("record pipe", record_pipe),
            ("record --segment-time", record_segments), ("record --split-size", record_split),
            ("inspect stream", inspect_stream), ("inspect avi", inspect_avi), ("repair", repair)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--stream", default="/dev/shm/vx_record_bench/camera.stream")
    ap.add_argument("--work", default="/dev/shm/vx_tool_speed")
    ap.add_argument("--only", default="", help="comma-separated case names")
    a = ap.parse_args()
    builds = [("old", os.path.join(a.old, "bin", "vxavi")), ("new", os.path.join(a.new, "bin", "vxavi"))]
    for _, vx in builds:
        if not os.access(vx, os.X_OK):
            sys.exit("tool_speed: no %s" % vx)
    if not os.path.exists(a.stream):
        env = dict(os.environ, VX_BUILD=a.new, VX_BENCH_DIR=os.path.dirname(a.stream))
        # record_bench.sh makes the stream first; one run of it is enough for that.
        subprocess.run(["bash", os.path.join(HERE, "record_bench.sh"), "1"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
    global WORK
    WORK = a.work
    os.makedirs(a.work, exist_ok=True)
    # A recording killed mid-way: the first 60% of a closed one, made by the new build.
    whole = os.path.join(a.work, "whole.avi")
    killed = os.path.join(a.work, "killed.avi")
    run([builds[1][1], "record", "-q", "-y", a.stream, whole])
    with open(whole, "rb") as f, open(killed, "wb") as g:
        left = os.path.getsize(whole) * 6 // 10
        while left > 0:
            piece = f.read(min(left, 1 << 20))
            g.write(piece)
            left -= len(piece)
    os.unlink(whole)
    todo = cases(a.stream, killed)
    if a.only:
        names = a.only.split(",")
        todo = [c for c in todo if c[0] in names]
    samples = {(name, b): [] for name, _ in todo for b, _ in builds}
    for r in range(a.runs):
        order = builds if r % 2 == 0 else builds[::-1]
        for name, case in todo:
            for b, vx in order:
                out = os.path.join(a.work, b)
                os.makedirs(out, exist_ok=True)
                samples[(name, b)].append(case(vx, out))
        print("run %d of %d done" % (r + 1, a.runs), file=sys.stderr)
    print("%d runs, alternating; medians (old -> new, ratio new/old)" % a.runs)
    print("%-22s %22s %22s %24s %20s" % ("case", "wall ms", "cpu ms", "peak RSS MiB", "page faults"))
    for name, _ in todo:
        cols = []
        for i, scale in ((0, 1000.0), (1, 1000.0), (2, 1 / 1024.0), (3, 1.0)):
            old = statistics.median(s[i] for s in samples[(name, "old")]) * scale
            new = statistics.median(s[i] for s in samples[(name, "new")]) * scale
            ratio = new / old if old else float("nan")
            cols.append("%7.1f -> %7.1f %5.2f" % (old, new, ratio) if i < 3 else "%6d -> %6d %5.2f" % (old, new, ratio))
        print("%-22s %s" % (name, " ".join(cols)))


if __name__ == "__main__":
    main()
