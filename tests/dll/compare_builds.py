#!/usr/bin/env python3
"""Runs the same client programs of several builds of the library on the same input and checks
that every build gives the same bytes: the recording of a camera stream (record_stream) and the
frames, samples, statuses and state blocks of every voice mode and transcoder (voice_frames).

usage: compare_builds.py STREAM WORKDIR NAME=BINDIR[@EMULATOR] ...

The first build is the reference. A build folder that does not exist (its preset not built yet)
skips the test with exit status 77, unless VX_COMPARE_BUILDS_REQUIRED=1 makes that a failure."""
import math
import os
import struct
import subprocess
import sys

SKIPPED = 77


def voice_input():
    """Three seconds of test signal at 8 kHz: a rising tone sweep with a swelling level, full-scale
    square bursts (the codecs' clipping paths), noise from an LCG, and silence."""
    samples, seed = [], 1
    for i in range(24000):
        t = i / 8000.0
        if i < 12000:
            v = (2000 + 28000 * i / 12000) * math.sin(2 * math.pi * (200 * t + 600 * t * t))
        elif i < 15000:
            v = 32767 if (i // 20) % 2 else -32768
        elif i < 21000:
            seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
            v = ((seed >> 16) & 0xFFFF) - 32768
        else:
            v = 0
        samples.append(max(-32768, min(32767, int(round(v)))))
    return struct.pack("<%dh" % len(samples), *samples)


def program(bindir, name):
    for candidate in (name + ".exe", name):
        path = os.path.join(bindir, candidate)
        if os.path.isfile(path):
            return path
    return None


def run(emulator, exe, args, env):
    r = subprocess.run(([emulator] if emulator else []) + [exe] + args, capture_output=True, env=env, check=False)
    if r.returncode != 0:
        sys.exit("%s failed (%d): %s" % (exe, r.returncode, r.stderr.decode(errors="replace")))


def first_difference(a, b):
    for i in range(min(len(a), len(b))):
        if a[i] != b[i]:
            return i
    return min(len(a), len(b))


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    stream, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    builds = []
    for build_arg in sys.argv[3:]:
        name, _, rest = build_arg.partition("=")
        bindir, _, emulator = rest.partition("@")
        builds.append((name, bindir, emulator))

    missing = [(n, d) for n, d, _ in builds if not (program(d, "record_stream") and program(d, "voice_frames"))]
    if missing:
        text = "; ".join("%s: no record_stream and voice_frames in %s" % m for m in missing)
        if os.environ.get("VX_COMPARE_BUILDS_REQUIRED") == "1":
            sys.exit(text)
        print("skipped (build those presets first): " + text)
        sys.exit(SKIPPED)

    os.makedirs(work, exist_ok=True)
    pcm = os.path.join(work, "voice-input.s16le")
    with open(pcm, "wb") as f:
        f.write(voice_input())
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")

    outputs = {}
    for name, bindir, emulator in builds:
        avi, frames = name + "-recording.avi", name + "-voice.bin"
        for f in (avi, frames):
            if os.path.exists(os.path.join(work, f)):
                os.remove(os.path.join(work, f))
        run(emulator, program(bindir, "record_stream"), [stream, os.path.join(work, avi), "4093"], env)
        run(emulator, program(bindir, "voice_frames"), [pcm, os.path.join(work, frames)], env)
        outputs[name] = [open(os.path.join(work, f), "rb").read() for f in (avi, frames)]

    failures = []
    reference = builds[0][0]
    for name, _, _ in builds[1:]:
        for what, ours, theirs in zip(("recording", "voice frames"), outputs[name], outputs[reference]):
            if ours != theirs:
                failures.append("%s %s differs from %s's (%d / %d bytes, first difference at byte %d)" %
                                (name, what, reference, len(ours), len(theirs), first_difference(ours, theirs)))
    if failures:
        sys.exit("\n".join(failures))
    rec, voice = outputs[reference]
    print("%s: identical recordings (%d bytes) and voice output (%d bytes)" %
          (", ".join(n for n, _, _ in builds), len(rec), len(voice)))


if __name__ == "__main__":
    main()
