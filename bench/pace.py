#!/usr/bin/env python3
"""Writes a camera stream file to standard output at its own pace: its bytes spread evenly over
SECONDS, as a camera sends them (the object storage benchmarks feed `vxavi record -` with it).

    bench/pace.py STREAM SECONDS
"""
import os
import sys
import time

path, seconds = sys.argv[1], float(sys.argv[2])
rate = os.path.getsize(path) / seconds
start, sent = time.monotonic(), 0
with open(path, 'rb') as f:
    while piece := f.read(16384):
        sys.stdout.buffer.write(piece)
        sys.stdout.buffer.flush()
        sent += len(piece)
        ahead = sent / rate - (time.monotonic() - start)
        if ahead > 0:
            time.sleep(ahead)
