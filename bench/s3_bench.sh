#!/usr/bin/env bash
# Object storage benchmark, against the real server of scripts/s3-test-server.sh on loopback:
#   1. upload throughput: the same files (12 of 12 MiB, stored in two parts, and 12 of 3 MiB, one
#      PUT each; random bytes) stored by record --s3's uploader (bench/s3_upload: journal,
#      ETag and HEAD checks) and by `aws s3 cp --recursive` (awscli's 10 threads), alternating,
#      medians of RUNS; target: ours / aws throughput >= 0.9;
#   2. the bytes a clip export reads: a two-minute 1080p stream (libx264 at 8 Mbit/s, key frame
#      every 2 s, G.711 audio) recorded with --segment-time 30s --s3 (4 segments of about 30 MB),
#      then `vxavi export s3://...` of 50 s across three segments; what the server sent is set
#      against a bound built from ffprobe's packet list of the segments (every chunk from the key
#      frame at or before the clip's start to its end, plus each segment's header and idx1) and
#      against the whole objects.
#
#   bench/s3_bench.sh [runs]     (default 5)
# Environment: VX_BUILD (default build/release), VX_BENCH_DIR (default /dev/shm/vx_s3_bench).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${VX_BUILD:-build/release}
work=${VX_BENCH_DIR:-/dev/shm/vx_s3_bench}
aws_bin=/usr/bin/aws

if [ ! -x "$build/bin/s3_upload" ] || [ ! -x "$build/bin/vxavi" ] || [ ! -x "$build/bin/make_stream" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target s3_upload vxavi vxavi_export make_stream
fi
mkdir -p "$work"
server=$work/server
trap 'scripts/s3-test-server.sh stop "$server" >/dev/null 2>&1 || true' EXIT
eval "$(scripts/s3-test-server.sh start "$server")"
aws() { "$aws_bin" --endpoint-url "$AWS_ENDPOINT_URL" "$@"; }
bucket=bench-$RANDOM
aws s3 mb "s3://$bucket" >/dev/null

# --- 1. throughput
files=$work/files
if [ ! -d "$files" ]; then
  mkdir -p "$files.part"
  for i in $(seq -w 1 12); do
    head -c $((12 << 20)) /dev/urandom >"$files.part/big-$i.avi"
    head -c $((3 << 20)) /dev/urandom >"$files.part/small-$i.avi"
  done
  mv "$files.part" "$files"
fi
total=$(du -cb "$files"/*.avi | tail -1 | cut -f1)
ours=()
theirs=()
for ((r = 1; r <= runs; r++)); do
  read -r secs bytes failures < <("$build/bin/s3_upload" "s3://$bucket/ours-$r" "$work/journal" "$files"/*.avi)
  [ "$bytes" = "$total" ] && [ "$failures" = 0 ] || { echo "s3_bench: our upload stored $bytes of $total bytes" >&2; exit 1; }
  ours+=("$secs")
  start=$(date +%s.%N)
  aws s3 cp --recursive --quiet "$files" "s3://$bucket/aws-$r"
  theirs+=("$(echo "$(date +%s.%N) - $start" | bc)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
m_ours=$(median "${ours[@]}")
m_aws=$(median "${theirs[@]}")
mb=$(echo "scale=1; $total / 1000000" | bc)
echo "upload: $mb MB in 24 files; vxavi uploader ${m_ours} s ($(echo "scale=1; $total / 1000000 / $m_ours" | bc) MB/s), aws s3 cp ${m_aws} s ($(echo "scale=1; $total / 1000000 / $m_aws" | bc) MB/s), medians of $runs"
ratio=$(echo "scale=2; $m_aws / $m_ours" | bc)
echo "upload: throughput ours / aws = $ratio (target >= 0.9: $(echo "$ratio >= 0.9" | bc | sed 's/1/met/;s/0/MISSED/'))"
echo "upload: runs ours: ${ours[*]}; aws: ${theirs[*]}"

# --- 2. the bytes a clip reads
video=$work/video.h264
audio=$work/audio.alaw
stream=$work/camera.stream
if [ ! -s "$stream" ]; then
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=25,noise=alls=16:allf=t" -t 120 \
    -c:v libx264 -preset ultrafast -b:v 8M -maxrate 8M -bufsize 8M -g 50 \
    -bsf:v h264_metadata=aud=insert -f h264 "$video"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=300:sample_rate=8000:duration=120" \
    -af volume=0.5 -c:a pcm_alaw -f alaw "$audio"
  "$build/bin/make_stream" "$video" "$audio" 25 "$stream" >&2
fi
rec=$work/rec
rm -rf "$rec"
mkdir -p "$rec"
TZ=UTC "$build/bin/vxavi" record -q "$stream" "$rec/%H%M%S.avi" --segment-time 30s --start-time 2027-01-03T10:00:00Z \
  --index "$rec/index.jsonl" --s3 "s3://$bucket/cam" --keep-local
from=2027-01-03T10:00:20Z
to=2027-01-03T10:01:10Z
TZ=UTC "$build/bin/vxavi" export "s3://$bucket/cam" --from "$from" --to "$to" "$work/clip.mkv" -y 2>"$work/export.log" >/dev/null
line=$(grep 'bytes read of their' "$work/export.log")
echo "clip: $line"
# The bound, from ffprobe's packets (positions and sizes) of the local copies of the segments.
python3 - "$rec/index.jsonl" "$from" "$to" "$line" <<'EOF'
import json, subprocess, sys, datetime, re
index, f, t, line = sys.argv[1:]
def ms(s): return datetime.datetime.fromisoformat(s.replace('Z', '+00:00')).timestamp() * 1000
f, t = ms(f), ms(t)
segs = [json.loads(l) for l in open(index) if l.strip()]
import os
folder = os.path.dirname(index)
chosen = [s for s in segs if ms(s['start']) <= t]
chosen = [s for i, s in enumerate(chosen) if i + 1 == len(chosen) or ms(chosen[i + 1]['start']) > f]
bound = 0
for s in chosen:
    path = os.path.join(folder, s['file']) if not os.path.isabs(s['file']) else s['file']
    out = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'packet=stream_index,pos,size,flags',
                          '-of', 'csv=p=0', path], capture_output=True, text=True, check=True).stdout
    pk = [tuple(x.split(',')) for x in out.split('\n') if x]
    pk = [(int(a), int(b), int(c), d) for a, c, b, d in pk]  # stream, pos, size, flags
    pk.sort(key=lambda p: p[1])
    video = [p for p in pk if p[0] == 0]
    n = len(video)
    start, end = ms(s['start']), ms(s['end'])
    step = (end - start) / (n - 1) if n > 1 else 0
    first = 0 if f <= start or step == 0 else min(n - 1, int((f - start) // step))
    while first > 0 and 'K' not in video[first][3]: first -= 1
    last = n - 1 if step == 0 else min(n - 1, int(-(-(t - start) // step)) + 1)
    lo = video[first][1] - 8
    hi = video[last + 1][1] - 8 if last + 1 < n else max(p[1] + p[2] for p in pk)
    chunks = sum(p[2] + 8 + (p[2] & 1) for p in pk if lo <= p[1] - 8 < hi)
    size = os.path.getsize(path)
    idx1 = 8 + 16 * len(pk)
    bound += chunks + 2048 + idx1
    print(f"clip: {s['file']}: chunks {chunks} + header 2048 + idx1 {idx1} of {size} bytes")
m = re.search(r'(\d+) segments, (\d+) bytes read of their (\d+) \((\d+) requests\)', line)
nseg, read, whole, req = map(int, m.groups())
print(f"clip: read {read} bytes in {req} requests; bound (chunks, headers, idx1) {bound}; "
      f"excess {read - bound} ({(read - bound) / req:.0f} per request: HTTP headers, the listing and the index lines); "
      f"{100 * read / whole:.1f}% of the {whole} bytes of the objects")
EOF
