#!/usr/bin/env bash
# Recording benchmark: a two-minute 1080p camera stream (H.264 from libx264 at about 8 Mbit/s,
# G.711 A-law audio in 40 ms packets, marker records before every key frame; about 120 MB) is
#   - recorded by `vxavi record` (64 KiB pieces; the tool also reads the records for its summary),
#   - exported by `vxavi export` to MP4 (H.264 copied, A-law decoded and encoded as AAC, moov
#     moved to the front),
#   - recorded into an AVI through the library alone (bench/record_file: AVI_API_Open,
#     AVI_API_Write in 64 KiB pieces, AVI_API_Close),
#   - copied with cat (the limit for anything that writes those bytes once; GNU cat copies inside
#     the kernel with copy_file_range),
#   - copied with dd in 64 KiB reads and writes (the limit for a program that, like a recording
#     client, has the bytes pass through its own memory; shown for reference),
#   - remuxed by ffmpeg -c copy from the elementary streams into an AVI (what a user would
#     otherwise run),
#   - and the same two minutes as H.265 (libx265 at the same rate, same audio and markers)
#     recorded by `vxavi record` and through the library alone, so that the cost per byte of
#     the two codecs compares in one run,
# all on tmpfs, alternating in one run; prints the median wall times, their ratios and the peak
# resident memory of each (/usr/bin/time).
#
#   bench/record_bench.sh [runs]       (default 9)
# Environment: VX_BUILD (default build/release), VX_BENCH_DIR (default /dev/shm/vx_record_bench),
# VX_BENCH_CPU (pin to this core with taskset; default unpinned), VX_BENCH_LIBS (other builds'
# bench/record_file to time beside this one's in the same alternation, as NAME=PATH separated by
# blanks, e.g. "before=../old/build/release/bin/record_file": their library / cat ratios and
# their time against this build's library are printed too).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-9}
build=${VX_BUILD:-build/release}
work=${VX_BENCH_DIR:-/dev/shm/vx_record_bench}
pin=()
if [ -n "${VX_BENCH_CPU:-}" ]; then pin=(taskset -c "$VX_BENCH_CPU"); fi

for tool in ffmpeg /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "record_bench: $tool is needed (bench/run.sh installs it)" >&2; exit 1; }
done
if [ ! -x "$build/bin/record_file" ] || [ ! -x "$build/bin/make_stream" ] || [ ! -x "$build/bin/vxavi" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target record_file make_stream vxavi
fi

mkdir -p "$work"
video=$work/video.h264
audio=$work/audio.alaw
stream=$work/camera.stream
if [ ! -s "$video" ]; then
  echo "encoding two minutes of 1080p H.264 (once; kept in $work)" >&2
  # Noise keeps the encoder near its rate, as a real scene does; access unit delimiters mark
  # the frames for make_stream.
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=25,noise=alls=16:allf=t" -t 120 \
    -c:v libx264 -preset ultrafast -b:v 8M -maxrate 8M -bufsize 8M -g 50 \
    -bsf:v h264_metadata=aud=insert -f h264 "$video.part"
  mv "$video.part" "$video"
fi
if [ ! -s "$audio" ]; then
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=300:sample_rate=8000:duration=120" \
    -af volume=0.5 -c:a pcm_alaw -f alaw "$audio"
fi
if [ ! -s "$stream" ] || [ "$stream" -ot "$video" ]; then
  "$build/bin/make_stream" "$video" "$audio" 25 "$stream" >&2
fi
video_hevc=$work/video.hevc
stream_hevc=$work/camera-hevc.stream
if [ ! -s "$video_hevc" ]; then
  echo "encoding two minutes of 1080p H.265 (once; kept in $work)" >&2
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=25,noise=alls=16:allf=t" -t 120 \
    -c:v libx265 -preset ultrafast -b:v 8M -x265-params "vbv-maxrate=8000:vbv-bufsize=8000:keyint=50:log-level=error" \
    -f hevc "$video_hevc.part"
  mv "$video_hevc.part" "$video_hevc"
fi
if [ ! -s "$stream_hevc" ] || [ "$stream_hevc" -ot "$video_hevc" ]; then
  "$build/bin/make_stream" "$video_hevc" "$audio" 25 "$stream_hevc" >&2
fi
size=$(stat -c %s "$stream")
size_hevc=$(stat -c %s "$stream_hevc")
echo "stream: $stream, $((size / 1000000)) MB; $runs runs of each, alternating" >&2

results=$work/results.tsv
: > "$results"
# One timed run: wall time from the shell's clock, peak resident set from /usr/bin/time.
measure() {
  local name=$1 out=$2
  shift 2
  rm -f "$out"
  local t0 t1
  t0=$EPOCHREALTIME
  "${pin[@]}" /usr/bin/time -f %M -o "$work/rss" "$@" 2>>"$work/log"
  t1=$EPOCHREALTIME
  printf '%s\t%s\t%s\n' "$name" "$(python3 -c "print($t1 - $t0)")" "$(cat "$work/rss")" >> "$results"
  rm -f "$out"
}

for ((i = 0; i < runs; ++i)); do
  measure vxavi "$work/out.vxavi.avi" sh -c 'exec "$1" record -q "$2" "$3" > /dev/null' vxavi \
    "$build/bin/vxavi" "$stream" "$work/out.vxavi.avi"
  measure export "$work/out.mp4" sh -c 'exec "$1" export -q "$2" "$3" > /dev/null' vxavi \
    "$build/bin/vxavi" "$stream" "$work/out.mp4"
  measure library "$work/out.avi" "$build/bin/record_file" "$stream" "$work/out.avi"
  measure vxavi-hevc "$work/out.vxavi-hevc.avi" sh -c 'exec "$1" record -q "$2" "$3" > /dev/null' vxavi \
    "$build/bin/vxavi" "$stream_hevc" "$work/out.vxavi-hevc.avi"
  measure lib-hevc "$work/out.hevc.avi" "$build/bin/record_file" "$stream_hevc" "$work/out.hevc.avi"
  for other in ${VX_BENCH_LIBS:-}; do
    measure "lib:${other%%=*}" "$work/out.other.avi" "${other#*=}" "$stream" "$work/out.other.avi"
  done
  measure cat "$work/out.cat" sh -c 'exec cat "$1" > "$2"' cat "$stream" "$work/out.cat"
  measure dd "$work/out.dd" dd if="$stream" of="$work/out.dd" bs=64k status=none
  measure ffmpeg "$work/out.ffmpeg.avi" ffmpeg -hide_banner -loglevel error -y \
    -f h264 -framerate 25 -i "$video" -f alaw -ar 8000 -ac 1 -i "$audio" \
    -map 0:v -map 1:a -c copy "$work/out.ffmpeg.avi"
done

python3 - "$results" "$size" "$size_hevc" <<'EOF'
import statistics, sys
rows = [l.split("\t") for l in open(sys.argv[1]).read().splitlines()]
size = int(sys.argv[2])
size_hevc = int(sys.argv[3])
names = ("vxavi", "export", "library", "cat", "dd", "ffmpeg", "vxavi-hevc", "lib-hevc")
others = sorted({m for m, _, _ in rows if m.startswith("lib:")})
names += tuple(others)
wall = {n: statistics.median(float(t) for m, t, _ in rows if m == n) for n in names}
rss = {n: max(int(r) for m, _, r in rows if m == n) / 1024 for n in wall}
print(f"{'':10} {'median wall':>12} {'MB/s':>8} {'peak RSS':>10}")
for n in wall:
    n_size = size_hevc if n.endswith("-hevc") else size
    print(f"{n:10} {wall[n] * 1000:>9.1f} ms {n_size / wall[n] / 1e6:>8.0f} {rss[n]:>7.2f} MiB")
# Time per byte of the H.265 stream against the H.264 one.
per_byte = lambda n: wall[n] / (size_hevc if n.endswith("-hevc") else size)
tool, lib = wall["vxavi"], wall["library"]
checks = [
    (f"vxavi / cat wall time      {tool / wall['cat']:.2f} (<= 1.3)", tool / wall["cat"] <= 1.3),
    (f"ffmpeg / vxavi wall time   {wall['ffmpeg'] / tool:.2f} (>= 2.7)", wall["ffmpeg"] / tool >= 2.7),
    (f"vxavi peak RSS             {rss['vxavi']:.2f} MiB (<= 8)", rss["vxavi"] <= 8),
    (f"export / record wall time  {wall['export'] / tool:.2f} (<= 1.5)", wall["export"] / tool <= 1.5),
    (f"export peak RSS            {rss['export']:.2f} MiB (<= 32)", rss["export"] <= 32),
    (f"H.265 / H.264 record, per byte   {per_byte('vxavi-hevc') / per_byte('vxavi'):.2f} (<= 1.1)",
     per_byte("vxavi-hevc") / per_byte("vxavi") <= 1.1),
    (f"H.265 / H.264 library, per byte  {per_byte('lib-hevc') / per_byte('library'):.2f} (<= 1.1)",
     per_byte("lib-hevc") / per_byte("library") <= 1.1),
    (f"library / cat wall time    {lib / wall['cat']:.2f} (reference)", True),
    (f"library / dd wall time     {lib / wall['dd']:.2f} (reference)", True),
    (f"library peak RSS           {rss['library']:.2f} MiB (reference)", True),
]
for n in others:
    checks.append((f"{n[4:]} library / cat wall time {wall[n] / wall['cat']:.3f}, this library / it "
                   f"{lib / wall[n]:.3f} (reference)", True))
for text, ok in checks:
    print(f"{text}  {'met' if ok else 'MISSED'}")
sys.exit(0 if all(ok for _, ok in checks) else 1)
EOF
