#!/usr/bin/env python3
"""Runs voice_bench and prints the median time per sample of every codec mode beside the peers'
(spandsp, libavcodec) for the same family, direction and frame size, with the ratios
(library time / peer time: below 1 is faster than the peer), then the speed targets.

    bench/compare.py [--binary build/release/bin/voice_bench] [--repetitions 9] [--min-time 0.1]
                     [--cpu 2] [--json out.json] [--from-json earlier.json]
                     [-- extra voice_bench arguments]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
from collections import defaultdict

# (family, direction, frame samples, peer, most allowed ratio) for every target.
TARGETS = [
    (fam, d, 480, "libav", 0.5) for fam in ("alaw", "ulaw") for d in ("enc", "dec")
] + [
    (fam, d, n, "spandsp", 0.5)
    for fam, n in (("ima", 161), ("ima", 481), ("dvi4", 160), ("dvi4", 480))
    for d in ("enc", "dec")
]


def run(binary, repetitions, min_time, cpu, extra):
    cmd = [
        binary,
        "--benchmark_format=json",
        f"--benchmark_repetitions={repetitions}",
        f"--benchmark_min_time={min_time}",
        "--benchmark_report_aggregates_only=true",
        "--benchmark_enable_random_interleaving=true",
    ] + extra
    if cpu is not None and shutil.which("taskset"):
        cmd = ["taskset", "-c", str(cpu)] + cmd
    print("running:", " ".join(cmd), file=sys.stderr)
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout
    return json.loads(out)


def medians(report):
    """{(coder, direction, family, variant, samples): ns per sample} from the median aggregates."""
    result = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") != "median" or "time_per_sample" not in b:
            continue
        coder, direction, family, variant, samples = b["run_name"].split("/")
        result[(coder, direction, family, variant, int(samples))] = b["time_per_sample"] * 1e9
    return result


def main():
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--binary", default=os.path.join(here, "..", "build", "release", "bin", "voice_bench"))
    ap.add_argument("--repetitions", type=int, default=9)
    ap.add_argument("--min-time", type=float, default=0.1, help="seconds per repetition")
    ap.add_argument("--cpu", type=int, default=None, help="pin to this core (taskset)")
    ap.add_argument("--json", help="also keep the raw report here")
    ap.add_argument("--from-json", help="print the tables of an earlier report instead of running")
    ap.add_argument("extra", nargs="*")
    args = ap.parse_args()

    if args.from_json:
        with open(args.from_json) as f:
            report = json.load(f)
    else:
        report = run(args.binary, args.repetitions, args.min_time, args.cpu, args.extra)
        if args.json:
            with open(args.json, "w") as f:
                json.dump(report, f, indent=1)
    m = medians(report)

    peers = defaultdict(dict)  # (direction, family, samples) -> {peer: ns}
    for (coder, d, fam, _variant, n), ns in m.items():
        if coder != "vx":
            peers[(d, fam, n)][coder] = ns
    peer_names = sorted({c for (c, *_rest) in m if c != "vx"})

    head = f"{'mode':>5} {'family':8} {'dir':3} {'samples':>7} {'ns/sample':>10}"
    for p in peer_names:
        head += f" {p + ' ns':>11} {'x ' + p:>9}"
    print(head)
    print("-" * len(head))
    rows = sorted(
        ((int(v[1:]), fam, d, n, ns) for (c, d, fam, v, n), ns in m.items() if c == "vx"),
        key=lambda r: (r[3] > 200, r[0], r[2] != "enc"),
    )
    for mode, fam, d, n, ns in rows:
        line = f"{mode:>5} {fam:8} {d:3} {n:>7} {ns:>10.2f}"
        for p in peer_names:
            pn = peers.get((d, fam, n), {}).get(p)
            line += f" {pn:>11.2f} {ns / pn:>9.2f}" if pn else f" {'-':>11} {'-':>9}"
        print(line)
    print("(mode 68 has no public peer: its peer columns are G.726 at 16 kbit/s)")

    print()
    print("targets (library time / peer time, medians):")
    failed = 0
    # G.726-32 against both peers, the other rates against G.726-32 in the same packing, and
    # mode 68 in absolute time.
    for d in ("enc", "dec"):
        for n in (160, 480):
            for v32, variants in (("m6", ("m4", "m5", "m7")), ("m38", ("m36", "m37", "m39"))):
                ns32 = m.get(("vx", d, "g726-32", v32, n))
                if ns32 is None:
                    continue
                for peer, limit in (("spandsp", 0.3), ("libav", 0.4)):
                    pn = peers.get((d, "g726-32", n), {}).get(peer)
                    if pn is None:
                        continue
                    ok = ns32 / pn <= limit
                    failed += not ok
                    print(f"  {v32:>4} g726-32 {d} {n:>3}: {ns32 / pn:5.2f} x {peer:8} (<= {limit}) {'met' if ok else 'MISSED'}")
                for v in variants:
                    for (c, dd, ff, vv, nn), ns in m.items():
                        if c == "vx" and dd == d and vv == v and nn == n:
                            ok = ns / ns32 <= 1.2
                            failed += not ok
                            print(f"  {v:>4} {ff} {d} {n:>3}: {ns / ns32:5.2f} x {v32} g726-32 (<= 1.2) {'met' if ok else 'MISSED'}")
            ns68 = m.get(("vx", d, "alt16", "m68", n))
            if ns68 is not None:
                ok = ns68 <= 20
                failed += not ok
                print(f"   m68 alt16 {d} {n:>3}: {ns68:5.2f} ns per sample  (<= 20) {'met' if ok else 'MISSED'}")
    for fam, d, n, peer, limit in TARGETS:
        pn = peers.get((d, fam, n), {}).get(peer)
        for (c, dd, ff, v, nn), ns in sorted(m.items()):
            if c != "vx" or dd != d or ff != fam or nn != n or pn is None:
                continue
            ratio = ns / pn
            ok = ratio <= limit
            failed += not ok
            print(f"  {v:>4} {fam:5} {d} {n:>3}: {ratio:5.2f} x {peer:8} (<= {limit}) {'met' if ok else 'MISSED'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
