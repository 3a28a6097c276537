#!/usr/bin/env bash
# Recording around the clock: a synthetic camera stream (64x64 H.264 at 25 fps with an IDR every
# second, a 40 ms A-law packet beside every frame; its stamps wrap after 13 h 15 min) is made on
# the fly by bench/long_stream and piped into
#   vxavi record - PATTERN --segment-time 15m --start-time 2026-12-26T00:00:00Z --index INDEX --keep 8
# for 1 hour and for 24 hours of stream time. For each run it prints the segments the index lists,
# the frames fed against the frames the index counts, the wall time and the peak resident memory
# (/usr/bin/time -v), then the ratio of the two peaks: the memory of a recording must not grow
# with its length.
#
#   bench/segments_bench.sh
# Environment: VX_BUILD (default build/release), VX_BENCH_DIR (default /tmp/vx_segments_bench).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VX_BUILD:-build/release}
work=${VX_BENCH_DIR:-/tmp/vx_segments_bench}
for tool in ffmpeg /usr/bin/time python3 "$build/bin/vxavi" "$build/bin/long_stream"; do
  command -v "$tool" >/dev/null || { echo "segments_bench: $tool is missing (build the release preset)" >&2; exit 1; }
done
rm -rf "$work"
mkdir -p "$work"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x64:rate=25 -frames:v 25 -c:v libx264 -preset ultrafast \
  -g 25 -bf 0 -pix_fmt yuv420p -f h264 "$work/clip.h264"

declare -A peak
for hours in 1 24; do
  out="$work/h$hours"
  mkdir -p "$out"
  set +e
  "$build/bin/long_stream" "$work/clip.h264" "$hours" 4000000000 2>"$out/fed.txt" |
    TZ=UTC /usr/bin/time -v -o "$out/time.txt" "$build/bin/vxavi" record -q --segment-time 15m \
      --start-time 2026-12-26T00:00:00Z --index "$out/index.jsonl" --keep 8 - "$out/%Y-%m-%d/cam-%H%M%S.avi"
  status=$?
  set -e
  [ "$status" -eq 0 ] || { echo "record failed with $status" >&2; exit 1; }
  python3 - "$out" "$hours" <<'PY'
import json, sys
out, hours = sys.argv[1], sys.argv[2]
lines = [json.loads(l) for l in open(f"{out}/index.jsonl")]
segments = [l for l in lines if not l.get("removed")]
removed = [l for l in lines if l.get("removed")]
fed = int(open(f"{out}/fed.txt").read().split()[0])
frames = sum(s["frames"] for s in segments)
starts = [s["start"] for s in segments]
time = {k.strip(): v.strip() for k, v in (l.split(": ", 1) for l in open(f"{out}/time.txt") if ": " in l)}
print(f"{hours:>2} h: {len(segments)} segments ({len(removed)} removed by --keep 8), first {starts[0]}, last {starts[-1]}")
print(f"      frames fed {fed}, in the index {frames}{'' if fed == frames else '  <-- MISMATCH'}")
print(f"      wall {time['Elapsed (wall clock) time (h:mm:ss or m:ss)']}, peak RSS {time['Maximum resident set size (kbytes)']} kB")
PY
  peak[$hours]=$(awk -F': ' '/Maximum resident/ {print $2}' "$out/time.txt")
done
python3 -c "print(f'peak RSS 24 h / 1 h: {${peak[24]} / ${peak[1]}:.3f}')"
