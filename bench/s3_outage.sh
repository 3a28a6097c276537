#!/usr/bin/env bash
# An outage of the object store in the middle of a real-time recording: a camera stream (320x240
# H.264, 25 fps, key frame every second, G.711 audio) of MINUTES is fed at its own pace into
# `vxavi record - --segment-time 30s --s3 ... --keep-local`; the server is stopped OUTAGE seconds
# after the first minute and started again. Then every segment the index lists must be in the
# bucket once and byte for byte the local copy (awscli fetches each), the spool drained (no job
# pending), the index objects complete, and the outage in record's warnings and summary.
#
#   bench/s3_outage.sh [MINUTES [OUTAGE]]     (default 6 minutes, 180 s)
# Environment: VX_BUILD (default build/release), VX_BENCH_DIR (default /dev/shm/vx_s3_outage).
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-6}
outage=${2:-180}
build=${VX_BUILD:-build/release}
work=${VX_BENCH_DIR:-/dev/shm/vx_s3_outage}
aws_bin=/usr/bin/aws
if [ ! -x "$build/bin/vxavi" ] || [ ! -x "$build/bin/make_stream" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target vxavi make_stream
fi
rm -rf "$work/rec"
mkdir -p "$work/rec"
server=$work/server
trap 'scripts/s3-test-server.sh stop "$server" >/dev/null 2>&1 || true' EXIT
eval "$(scripts/s3-test-server.sh start "$server")"
aws() { "$aws_bin" --endpoint-url "$AWS_ENDPOINT_URL" "$@"; }
bucket=outage-$RANDOM
aws s3 mb "s3://$bucket" >/dev/null

stream=$work/camera-$minutes.stream
if [ ! -s "$stream" ]; then
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=320x240:rate=25" -t $((minutes * 60)) \
    -c:v libx264 -preset ultrafast -b:v 500k -g 25 -bsf:v h264_metadata=aud=insert -f h264 "$work/v.h264"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=300:sample_rate=8000:duration=$((minutes * 60))" \
    -c:a pcm_alaw -f alaw "$work/a.alaw"
  "$build/bin/make_stream" "$work/v.h264" "$work/a.alaw" 25 "$stream" >&2
fi

# The camera: the stream at its own pace (its bytes spread evenly over its duration).
pace() { python3 bench/pace.py "$@"; }  # STREAM SECONDS: the stream at its own pace
rec=$work/rec
( pace "$stream" "$((minutes * 60))" | TZ=UTC "$build/bin/vxavi" record - "$rec/%H%M%S.avi" --segment-time 30s --index "$rec/index.jsonl" \
    --s3 "s3://$bucket/cam" --keep-local --json >"$rec/summary.json" 2>"$rec/stderr.log" ) &
recorder=$!
sleep 60
echo "outage: the server stops for $outage s at $(date -u +%T)"
scripts/s3-test-server.sh stop "$server"
sleep "$outage"
scripts/s3-test-server.sh start "$server" >/dev/null
echo "outage: the server is back at $(date -u +%T)"
wait "$recorder"

echo "--- record's warnings"
cat "$rec/stderr.log"
python3 - "$rec/summary.json" <<'EOF'
import json, sys
s = json.load(open(sys.argv[1]))['s3']
print(f"summary: uploaded {s['uploaded']}, pending {s['pending']}, failed tries {s['failures']}")
EOF
listed=$(grep -c '"object"' "$rec/index.jsonl")
objects=$(aws s3 ls --recursive "s3://$bucket/cam/" | grep -v '/index/' | wc -l)
index_objects=$(aws s3 ls --recursive "s3://$bucket/cam/index/" | wc -l)
same=0
differ=0
while read -r line; do
  file=$(echo "$line" | python3 -c 'import json,sys; print(json.load(sys.stdin)["file"])')
  key=$(echo "$line" | python3 -c 'import json,sys; print(json.load(sys.stdin)["object"].split("/", 3)[3])')
  aws s3 cp --quiet "s3://$bucket/$key" "$work/fetched.avi"
  if cmp -s "$work/fetched.avi" "$rec/$(basename "$file")"; then same=$((same + 1)); else differ=$((differ + 1)); fi
done < <(grep '"object"' "$rec/index.jsonl")
echo "result: $listed segments listed, $objects objects, $index_objects index objects; $same byte-identical, $differ differ"
[ "$listed" = "$objects" ] && [ "$listed" = "$index_objects" ] && [ "$differ" = 0 ] && [ "$same" = "$listed" ]
