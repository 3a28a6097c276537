#!/usr/bin/env bash
# Two `vxavi serve` processes, two network cameras each (bench's camera_sim over tcp://), writing
# to one bucket under two prefixes for MINUTES with 30 s segments; optionally the object store
# stopped for OUTAGE seconds after the first two minutes, with /metrics read during and after it.
# serve A keeps its local copies (keep_local), so that each object is compared byte for byte with
# the segment recorded; serve B does not, and its spool must be empty at the end. Then, per
# camera: every segment its index lists in the bucket once with its size, nothing else there, the
# bucket's index lines complete; and a clip across three segments of a camera of A exported on a
# "third machine" (only the endpoint and credentials) frame for frame the clip of A's local index.
#
#   bench/s3_two_serves.sh [MINUTES [OUTAGE]]     (default 10 minutes, 180 s)
# Environment: VX_BUILD (default build/release), VX_BENCH_DIR (default /dev/shm/vx_s3_serves).
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
outage=${2:-180}
build=${VX_BUILD:-build/release}
work=${VX_BENCH_DIR:-/dev/shm/vx_s3_serves}
vxavi=$PWD/$build/bin/vxavi
aws_bin=/usr/bin/aws
if [ ! -x "$vxavi" ] || [ ! -x "$build/bin/camera_sim" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target vxavi vxavi_export vxavi_serve_module camera_sim
fi
rm -rf "$work/a" "$work/b" "$work/third"
mkdir -p "$work/a" "$work/b" "$work/third"
server=$work/server
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  scripts/s3-test-server.sh stop "$server" >/dev/null 2>&1 || true
}
trap cleanup EXIT
eval "$(scripts/s3-test-server.sh start "$server")"
aws() { "$aws_bin" --endpoint-url "$AWS_ENDPOINT_URL" "$@"; }
bucket=serves-$RANDOM
aws s3 mb "s3://$bucket" >/dev/null

video=$work/video.h264
if [ ! -s "$video" ]; then
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=320x240:rate=25" -t 60 \
    -c:v libx264 -preset ultrafast -b:v 500k -g 25 -bsf:v h264_metadata=aud=insert -f h264 "$video"
fi
# Four cameras listening on free ports; the recorders connect to them.
rm -f "$work/sim.in"
mkfifo "$work/sim.in"
"$build/bin/camera_sim" --video "$video" --listen 127.0.0.1:0 --count 4 <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
exec 7>"$work/sim.in"
for ((i = 0; i < 100 && $(grep -c '"listening"' "$work/sim.out" || true) < 4; i++)); do sleep 0.1; done
mapfile -t ports < <(grep '"listening"' "$work/sim.out" | sed 's/.*"port":\([0-9]*\).*/\1/')
[ ${#ports[@]} = 4 ] || { echo "camera_sim did not listen" >&2; exit 1; }

http_a=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
http_b=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/a/serve.toml" <<EOF
storage = "$work/a/storage"
http = "127.0.0.1:$http_a"
segment_time = "30s"
s3 = "s3://$bucket/site-a"
keep_local = true
[camera.cam1]
source = "tcp://127.0.0.1:${ports[0]}"
[camera.cam2]
source = "tcp://127.0.0.1:${ports[1]}"
EOF
cat >"$work/b/serve.toml" <<EOF
storage = "$work/b/storage"
http = "127.0.0.1:$http_b"
segment_time = "30s"
s3 = "s3://$bucket/site-b"
[camera.cam1]
source = "tcp://127.0.0.1:${ports[2]}"
[camera.cam2]
source = "tcp://127.0.0.1:${ports[3]}"
EOF
"$vxavi" serve "$work/a/serve.toml" 2>"$work/a/serve.log" &
serve_a=$!
pids+=($serve_a)
"$vxavi" serve "$work/b/serve.toml" 2>"$work/b/serve.log" &
serve_b=$!
pids+=($serve_b)
started=$(date +%s)
s3_metrics() { curl -s "http://127.0.0.1:$1/metrics" | grep -E '^vxavi_camera_s3_(pending_segments|unreachable|outage_seconds_total|uploaded_total)' | tr '\n' ' '; echo; }
if [ "$outage" -gt 0 ]; then
  sleep 120
  echo "outage: the server stops for $outage s at $(date -u +%T)"
  scripts/s3-test-server.sh stop "$server"
  sleep $((outage / 2))
  echo "metrics A during the outage: $(s3_metrics "$http_a")"
  sleep $((outage - outage / 2))
  scripts/s3-test-server.sh start "$server" >/dev/null
  echo "outage: the server is back at $(date -u +%T)"
fi
sleep $((minutes * 60 - ($(date +%s) - started)))
# Drained? (bounded: 5 minutes)
for ((i = 0; i < 300; i++)); do
  if s3_metrics "$http_a" | grep -q 'pending_segments{camera="cam1"} 0 .*pending_segments{camera="cam2"} 0' &&
     s3_metrics "$http_b" | grep -q 'pending_segments{camera="cam1"} 0 .*pending_segments{camera="cam2"} 0'; then break; fi
  sleep 1
done
echo "metrics A after: $(s3_metrics "$http_a")"
echo "metrics B after: $(s3_metrics "$http_b")"
kill -TERM "$serve_a" "$serve_b"
wait "$serve_a" "$serve_b" || true
exec 7>&-

status=0
for site in a b; do
  for cam in cam1 cam2; do
    dir=$work/$site/storage/$cam
    prefix=site-$site/$cam
    aws s3 ls --recursive "s3://$bucket/$prefix/" >"$work/$site/$cam.listing"
    objects=$(grep -vc '/index/' "$work/$site/$cam.listing" || true)
    index_objects=$(grep -c '/index/' "$work/$site/$cam.listing" || true)
    listed=0
    sized=0
    same=0
    while IFS=$'\t' read -r key bytes file; do
      listed=$((listed + 1))
      size=$(awk -v k="$key" '$4 == k {print $3}' "$work/$site/$cam.listing")
      [ "$size" = "$bytes" ] && sized=$((sized + 1))
      if [ "$site" = a ]; then
        aws s3 cp --quiet "s3://$bucket/$key" "$work/fetched.avi"
        cmp -s "$work/fetched.avi" "$dir/$file" && same=$((same + 1))
      fi
    done < <(python3 -c '
import json, sys
for l in open(sys.argv[1]):
    e = json.loads(l)
    if "object" in e and not e.get("removed"):
        print(e["object"].split("/", 3)[3], e["bytes"], e["file"], sep="\t")' "$dir/index.jsonl")
    pending=$(python3 -c '
import sys
jobs = {}
for l in open(sys.argv[1]):
    f = l.rstrip("\n").split(" ", 1)[1].split("\t")
    if f[0] == "queued": jobs[f[1]] = 1
    elif f[0] == "done": jobs.pop(f[1], None)
print(len(jobs))' "$dir/index.jsonl.uploads")
    left=$(find "$dir" -name '*.avi' | wc -l)
    echo "site-$site/$cam: $listed segments listed, $objects objects, $index_objects index objects, $sized with the listed size, $([ $site = a ] && echo "$same byte-identical to the local copy" || echo "$left left in the spool"), $pending pending in the journal"
    if [ "$listed" != "$objects" ] || [ "$listed" != "$index_objects" ] || [ "$sized" != "$listed" ] || [ "$pending" != 0 ]; then status=1; fi
    if [ "$site" = a ] && [ "$same" != "$listed" ]; then status=1; fi
    if [ "$site" = b ] && [ "$left" != 0 ]; then status=1; fi
  done
done
echo "--- serve A's s3 log lines"
grep ' s3: ' "$work/a/serve.log" | head -6 || true

# A clip across three segments (from 45 s after the first segment's start to 1:45 later).
first=$(head -1 "$work/a/storage/cam1/index.jsonl" | python3 -c 'import json,sys; print(json.load(sys.stdin)["start"])')
from=$(python3 -c 'import datetime,sys; t=datetime.datetime.fromisoformat(sys.argv[1]); print((t+datetime.timedelta(seconds=45)).isoformat())' "$first")
to=$(python3 -c 'import datetime,sys; t=datetime.datetime.fromisoformat(sys.argv[1]); print((t+datetime.timedelta(seconds=105)).isoformat())' "$first")
( cd "$work/third" && env -i PATH="$PATH" HOME="$work/third" AWS_ENDPOINT_URL="$AWS_ENDPOINT_URL" \
    AWS_ACCESS_KEY_ID="$AWS_ACCESS_KEY_ID" AWS_SECRET_ACCESS_KEY="$AWS_SECRET_ACCESS_KEY" AWS_REGION="$AWS_REGION" \
    "$vxavi" export "s3://$bucket/site-a/cam1" --from "$from" --to "$to" clip.mkv 2>export.log >/dev/null )
grep 'bytes read' "$work/third/export.log"
"$vxavi" export -q "$work/a/storage/cam1/index.jsonl" --from "$from" --to "$to" "$work/third/local.mkv" -y
if cmp -s <(ffmpeg -v error -i "$work/third/clip.mkv" -f framemd5 -) <(ffmpeg -v error -i "$work/third/local.mkv" -f framemd5 -); then
  echo "clip: $(ffmpeg -v error -i "$work/third/clip.mkv" -map 0:v -f framemd5 - | grep -vc '^#') frames from the bucket on a fresh machine, frame for frame (video and audio) the clip of the local index"
else
  echo "clip: differs from the local index's"
  status=1
fi
exit $status
