#!/usr/bin/env bash
# Export speed of two builds side by side: an eight-minute 720p camera stream (one minute of
# libx264 at about 4 Mbit/s with B-frames, eight times over; G.711 A-law audio in 40 ms packets, marker records before every key
# frame) exported by each build's `vxavi export -q`
#   - from the file to MP4 (AAC, the index in the room kept at the front),
#   - from the file to Matroska (16-bit PCM),
#   - from standard input to standard output (Matroska, each packet flushed as it comes),
# alternating the builds in one run on tmpfs; prints the median wall time of each and the ratio
# NEW / OLD (a build may be no slower: each ratio <= 1.05 passes).
#
#   bench/export_bench.sh OLD_BUILD NEW_BUILD [runs]     (default 7)
# Environment: VX_BENCH_DIR (default /dev/shm/vx_export_bench).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { sed -n 2,12p "$0" >&2; exit 2; }
old=$(realpath "$1")
new=$(realpath "$2")
runs=${3:-7}
work=${VX_BENCH_DIR:-/dev/shm/vx_export_bench}
mkdir -p "$work"
if [ ! -s "$work/camera.stream" ]; then
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25,noise=alls=12:allf=t" -t 60 \
    -c:v libx264 -preset ultrafast -b:v 4M -g 50 -bf 2 -bsf:v h264_metadata=aud=insert -f h264 "$work/minute.h264"
  for _ in 1 2 3 4 5 6 7 8; do cat "$work/minute.h264"; done > "$work/video.h264"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=300:sample_rate=8000:duration=480" \
    -c:a pcm_alaw -f alaw "$work/audio.alaw"
  "$new/bin/make_stream" "$work/video.h264" "$work/audio.alaw" 25 "$work/camera.stream" >&2
fi
stream=$work/camera.stream

# One timed run: prints its wall seconds.
run() {  # build case
  local bin=$1/bin/vxavi t0 t1
  t0=$(date +%s.%N)
  case $2 in
    mp4) "$bin" export -q -y "$stream" "$work/out.mp4" ;;
    mkv) "$bin" export -q -y "$stream" "$work/out.mkv" ;;
    pipe) "$bin" export -q - - < "$stream" > /dev/null ;;
  esac
  t1=$(date +%s.%N)
  python3 -c "print($t1 - $t0)"
}

declare -A times
for ((i = 0; i < runs; i++)); do
  for c in mp4 mkv pipe; do
    for b in old new; do
      dir=$old
      [ $b = new ] && dir=$new
      times[$b-$c]+="$(run "$dir" $c) "
    done
  done
done
python3 - "${times[old-mp4]}" "${times[new-mp4]}" "${times[old-mkv]}" "${times[new-mkv]}" "${times[old-pipe]}" \
  "${times[new-pipe]}" <<'PY'
import statistics, sys
v = [statistics.median(float(x) for x in a.split()) for a in sys.argv[1:]]
ok = True
for name, (o, n) in zip(("file to MP4", "file to Matroska", "pipe to pipe"), ((v[0], v[1]), (v[2], v[3]), (v[4], v[5]))):
    ratio = n / o
    ok = ok and ratio <= 1.05
    print(f"{name:17s} old {o:.3f} s, new {n:.3f} s, new / old {ratio:.3f} (<= 1.05)")
sys.exit(0 if ok else 1)
PY
