#!/usr/bin/env python3
"""Copies standard input to standard output as it arrives and writes "open" into FIFO once the
bytes NEEDLE (hex) have passed through, or "none" at the end of the input if they never did.

usage: pass_and_tell.py FIFO NEEDLE
"""
import os
import sys


def main():
    fifo, needle = sys.argv[1], bytes.fromhex(sys.argv[2])
    tail = b""
    told = False
    while True:
        chunk = os.read(0, 65536)
        if not chunk:
            break
        view = memoryview(chunk)
        while view:
            view = view[os.write(1, view):]
        if not told:
            tail = (tail + chunk)[-(len(needle) + len(chunk)):]
            if needle in tail:
                told = True
                with open(fifo, "w") as f:
                    f.write("open\n")
    if not told:
        with open(fifo, "w") as f:
            f.write("none\n")


if __name__ == "__main__":
    main()
