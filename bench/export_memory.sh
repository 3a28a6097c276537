#!/usr/bin/env bash
# Memory of a live export (or inspect) whatever the stream's length: a synthetic camera stream
# (64x64 H.264 at 25 fps with an IDR every second, a 40 ms A-law packet beside every frame; its
# stamps wrap after 13 h 15 min) made on the fly by bench/long_stream is piped through
#   vxavi export -q - -      (Matroska on standard output, to /dev/null)
# or, with --inspect, through
#   vxavi inspect -          (the report, to /dev/null)
# for about 0.2 GB and about 4.4 GB of stream. Prints the bytes and frames fed, the wall time and
# the peak resident memory of each (/usr/bin/time -v); exits 1 when the two peaks are more than
# 2 MiB apart (the export's memory must not grow with the stream).
#
#   bench/export_memory.sh [--inspect] [small_GB large_GB]     (default 0.2 4.4)
# Environment: VX_BUILD (default build/release), VX_BENCH_DIR (default /tmp/vx_export_memory).
set -euo pipefail
cd "$(dirname "$0")/.."

command=(export -q - -)
if [ "${1:-}" = --inspect ]; then
  command=(inspect -)
  shift
fi
build=${VX_BUILD:-build/release}
work=${VX_BENCH_DIR:-/tmp/vx_export_memory}
small=${1:-0.2}
large=${2:-4.4}
for tool in ffmpeg /usr/bin/time python3 "$build/bin/vxavi" "$build/bin/long_stream"; do
  command -v "$tool" >/dev/null || { echo "export_memory: $tool is missing (build the release preset)" >&2; exit 1; }
done
rm -rf "$work"
mkdir -p "$work"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x64:rate=25 -frames:v 25 -c:v libx264 -preset ultrafast \
  -g 25 -bf 0 -pix_fmt yuv420p -f h264 "$work/clip.h264"
# The stream's bytes per hour, from a tenth of an hour of it.
per_hour=$(( $("$build/bin/long_stream" "$work/clip.h264" 0.1 2>/dev/null | wc -c) * 10 ))

# Passes standard input on and writes how many bytes it passed to the file named.
count='
import sys
n = 0
while True:
    b = sys.stdin.buffer.read1(1 << 20)
    if not b:
        break
    sys.stdout.buffer.write(b)
    n += len(b)
sys.stdout.flush()
open(sys.argv[1], "w").write(str(n))
'
declare -A peak
for gb in "$small" "$large"; do
  hours=$(python3 -c "print($gb * 1e9 / $per_hour)")
  out="$work/$gb"
  mkdir -p "$out"
  set +e
  "$build/bin/long_stream" "$work/clip.h264" "$hours" 4000000000 2>"$out/fed.txt" | python3 -c "$count" "$out/bytes.txt" |
    /usr/bin/time -v -o "$out/time.txt" "$build/bin/vxavi" "${command[@]}" > /dev/null
  status=$?
  set -e
  [ "$status" -eq 0 ] || { echo "${command[0]} failed with $status" >&2; exit 1; }
  peak[$gb]=$(awk -F': ' '/Maximum resident/ {print $2}' "$out/time.txt")
  wall=$(awk -F': ' '/Elapsed/ {print $2}' "$out/time.txt")
  printf '%5s GB: %s bytes, %s frames fed, wall %s, peak RSS %s kB\n' "$gb" "$(cat "$out/bytes.txt")" \
    "$(cat "$out/fed.txt")" "$wall" "${peak[$gb]}"
done
python3 - "${peak[$small]}" "${peak[$large]}" <<'PY'
import sys
small, large = int(sys.argv[1]), int(sys.argv[2])
print(f"peak RSS large - small: {(large - small) / 1024:.2f} MiB (<= 2)")
sys.exit(0 if large - small <= 2048 else 1)
PY
