#!/usr/bin/env bash
# Two recorders, two cameras each, writing to one bucket under two prefixes (site-a/NAME and
# site-b/NAME) for MINUTES with 30 s segments, each camera a `vxavi record -` fed at the stream's
# own pace; optionally the object store stopped for OUTAGE seconds after the first two minutes.
# Then, per camera: every segment in the bucket once and byte for byte the segment the same
# stream records locally (the names and bytes depend only on the stream and --start-time), none
# left in the spool, the bucket's index lines complete; and on a third "machine" (a fresh folder
# with only the endpoint and credentials) a clip across three segments exported from the bucket,
# frame for frame the clip exported from the camera's stream itself.
#
#   bench/s3_two_recorders.sh [MINUTES [OUTAGE]]     (default 10 minutes, no outage)
# Environment: VX_BUILD (default build/release), VX_BENCH_DIR (default /dev/shm/vx_s3_two).
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
outage=${2:-0}
build=${VX_BUILD:-build/release}
work=${VX_BENCH_DIR:-/dev/shm/vx_s3_two}
vxavi=$build/bin/vxavi
aws_bin=/usr/bin/aws
if [ ! -x "$vxavi" ] || [ ! -x "$build/bin/make_stream" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target vxavi vxavi_export make_stream
fi
mkdir -p "$work"
rm -rf "$work/site-a" "$work/site-b" "$work/reference" "$work/third"
server=$work/server
trap 'scripts/s3-test-server.sh stop "$server" >/dev/null 2>&1 || true' EXIT
eval "$(scripts/s3-test-server.sh start "$server")"
aws() { "$aws_bin" --endpoint-url "$AWS_ENDPOINT_URL" "$@"; }
bucket=two-$RANDOM
aws s3 mb "s3://$bucket" >/dev/null

# One stream per camera: another test picture each.
sources=(testsrc2 smptebars rgbtestsrc testsrc)
cams=(site-a/cam1 site-a/cam2 site-b/cam1 site-b/cam2)
for i in 0 1 2 3; do
  s=$work/stream-$i-$minutes.stream
  [ -s "$s" ] && continue
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "${sources[$i]}=size=320x240:rate=25" -t $((minutes * 60)) \
    -c:v libx264 -preset ultrafast -b:v 500k -g 25 -bsf:v h264_metadata=aud=insert -f h264 "$work/v$i.h264"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=$((300 + 100 * i)):sample_rate=8000:duration=$((minutes * 60))" \
    -c:a pcm_alaw -f alaw "$work/a$i.alaw"
  "$build/bin/make_stream" "$work/v$i.h264" "$work/a$i.alaw" 25 "$s" >&2
done

pace() { python3 bench/pace.py "$@"; }  # STREAM SECONDS: the stream at its own pace
start=2027-01-03T10:00:00Z
pids=()
for i in 0 1 2 3; do
  cam=${cams[$i]}
  dir=$work/$cam
  mkdir -p "$dir"
  ( pace "$work/stream-$i-$minutes.stream" $((minutes * 60)) |
      TZ=UTC "$vxavi" record - "$dir/%Y-%m-%d/%H%M%S.avi" --segment-time 30s --start-time "$start" \
        --index "$dir/index.jsonl" --s3 "s3://$bucket/$cam" --json >"$dir/summary.json" 2>"$dir/stderr.log" ) &
  pids+=($!)
done
if [ "$outage" -gt 0 ]; then
  sleep 120
  echo "outage: the server stops for $outage s at $(date -u +%T)"
  scripts/s3-test-server.sh stop "$server"
  sleep "$outage"
  scripts/s3-test-server.sh start "$server" >/dev/null
  echo "outage: the server is back at $(date -u +%T)"
fi
for p in "${pids[@]}"; do wait "$p"; done

status=0
for i in 0 1 2 3; do
  cam=${cams[$i]}
  dir=$work/$cam
  ref=$work/reference/$cam
  mkdir -p "$ref"
  TZ=UTC "$vxavi" record -q "$work/stream-$i-$minutes.stream" "$ref/%Y-%m-%d/%H%M%S.avi" --segment-time 30s \
    --start-time "$start" --index "$ref/index.jsonl"
  expected=$(grep -c '"file"' "$ref/index.jsonl" || true)
  listed=$(grep -c '"object"' "$dir/index.jsonl" || true)
  aws s3 ls --recursive "s3://$bucket/$cam/" >"$dir/listing"
  objects=$(grep -vc '/index/' "$dir/listing" || true)
  index_objects=$(grep -c '/index/' "$dir/listing" || true)
  left=$(find "$dir" -name '*.avi' | wc -l)
  same=0
  differ=0
  while read -r f; do
    aws s3 cp --quiet "s3://$bucket/$cam/$f" "$dir/fetched.avi"
    if cmp -s "$dir/fetched.avi" "$ref/$f"; then same=$((same + 1)); else differ=$((differ + 1)); fi
  done < <(cd "$ref" && find . -name '*.avi' | sed 's|^\./||' | sort)
  rm -f "$dir/fetched.avi"
  pending=$(python3 -c 'import json,sys; s=json.load(open(sys.argv[1]))["s3"]; print(s["pending"], s["failures"])' "$dir/summary.json")
  warnings=$(wc -l <"$dir/stderr.log")
  echo "$cam: $expected segments recorded, $listed listed, $objects objects, $index_objects index objects, $same byte-identical, $differ differ, $left left in the spool; pending and failed tries: $pending; $warnings warning lines"
  if [ "$expected" != "$listed" ] || [ "$listed" != "$objects" ] || [ "$listed" != "$index_objects" ] ||
     [ "$same" != "$expected" ] || [ "$left" != 0 ] || [ "${pending%% *}" != 0 ]; then status=1; fi
done
echo "--- warnings of site-a/cam1"
cat "$work/site-a/cam1/stderr.log"

# The third machine: nothing but the endpoint and the credentials.
mkdir -p "$work/third"
from=2027-01-03T10:00:40Z
to=2027-01-03T10:01:40Z
( cd "$work/third" && env -i PATH="$PATH" HOME="$work/third" TZ=UTC AWS_ENDPOINT_URL="$AWS_ENDPOINT_URL" \
    AWS_ACCESS_KEY_ID="$AWS_ACCESS_KEY_ID" AWS_SECRET_ACCESS_KEY="$AWS_SECRET_ACCESS_KEY" AWS_REGION="$AWS_REGION" \
    "$OLDPWD/$vxavi" export "s3://$bucket/site-b/cam1" --from "$from" --to "$to" clip.mkv 2>export.log >/dev/null )
grep 'bytes read' "$work/third/export.log"
TZ=UTC "$vxavi" export -q "$work/stream-2-$minutes.stream" --start-time "$start" --from "$from" --to "$to" \
  "$work/third/camera.mkv" -y
# Frame for frame: the video frames' bytes in order (ffmpeg hashes each packet).
hashes() { ffmpeg -v error -i "$1" -map 0:v -c copy -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}'; }
hashes "$work/third/clip.mkv" >"$work/third/clip.md5"
hashes "$work/third/camera.mkv" >"$work/third/camera.md5"
n=$(wc -l <"$work/third/clip.md5")
if cmp -s "$work/third/clip.md5" "$work/third/camera.md5"; then
  echo "clip: $n frames from the bucket on a fresh machine, frame for frame those exported from the camera's stream"
else
  echo "clip: the frames differ from the camera's ($n against $(wc -l <"$work/third/camera.md5"))"
  status=1
fi
exit $status
