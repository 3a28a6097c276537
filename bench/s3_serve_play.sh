#!/usr/bin/env bash
# serve's clip.mp4 and play.mp4 read from the disk and from the bucket, in one run: one network
# camera (bench's camera_sim) recorded with 10 s segments into a bucket with keep_local, then the
# same requests made while the segments are on the disk and again once their local copies are
# gone (only the bucket holds them). Printed: the median of ROUNDS of the time a 4 s clip takes
# (whole response) and of play.mp4's time to its first fragment and to 25 fragments (a second).
#
#   bench/s3_serve_play.sh [ROUNDS]     (default 5)
# Environment: VX_BUILD (default build/release), VX_BENCH_DIR (default /dev/shm/vx_s3_play).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
build=${VX_BUILD:-build/release}
work=${VX_BENCH_DIR:-/dev/shm/vx_s3_play}
vxavi=$PWD/$build/bin/vxavi
if [ ! -x "$vxavi" ] || [ ! -x "$build/bin/camera_sim" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target vxavi vxavi_export vxavi_serve_module camera_sim
fi
rm -rf "$work/run"
mkdir -p "$work/run"
server=$work/server
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  scripts/s3-test-server.sh stop "$server" >/dev/null 2>&1 || true
}
trap cleanup EXIT
eval "$(scripts/s3-test-server.sh start "$server")"
bucket=play-$RANDOM
/usr/bin/aws --endpoint-url "$AWS_ENDPOINT_URL" s3 mb "s3://$bucket" >/dev/null

video=$work/video.h264
if [ ! -s "$video" ]; then
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=640x360:rate=25" -t 60 \
    -c:v libx264 -preset ultrafast -b:v 1500k -g 25 -bsf:v h264_metadata=aud=insert -f h264 "$video"
fi
rm -f "$work/sim.in"
mkfifo "$work/sim.in"
"$build/bin/camera_sim" --video "$video" --listen 127.0.0.1:0 <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
exec 7>"$work/sim.in"
for ((i = 0; i < 100; i++)); do grep -q '"listening"' "$work/sim.out" && break; sleep 0.1; done
port=$(grep '"listening"' "$work/sim.out" | sed 's/.*"port":\([0-9]*\).*/\1/')
http=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/run/serve.toml" <<EOF
storage = "$work/run/storage"
http = "127.0.0.1:$http"
segment_time = "10s"
s3 = "s3://$bucket/site"
keep_local = true
[camera.cam]
source = "tcp://127.0.0.1:$port"
EOF
"$vxavi" serve "$work/run/serve.toml" 2>"$work/run/serve.log" &
pids+=($!)
index=$work/run/storage/cam/index.jsonl
echo "recording 35 s ..."
for ((i = 0; i < 600; i++)); do
  [ -f "$index" ] && [ "$(wc -l <"$index")" -ge 3 ] && break
  sleep 0.1
done
for ((i = 0; i < 600; i++)); do
  curl -s "http://127.0.0.1:$http/metrics" | grep -q '^vxavi_camera_s3_pending_segments{[^}]*} 0$' && break
  sleep 0.1
done
# The second listed segment's start + 3 s: a clip to +7 s, play.mp4 from there (through the third).
from=$(/usr/bin/python3 -c "
import json, sys, datetime
lines = [json.loads(l) for l in open('$index') if '\"start\"' in l]
t = datetime.datetime.fromisoformat(lines[1]['start']) + datetime.timedelta(seconds=3)
print(t.isoformat().replace('+00:00', 'Z'), (t + datetime.timedelta(seconds=4)).isoformat().replace('+00:00', 'Z'))")
read -r t0 t1 <<<"$from"
t0=${t0//+/%2B}
t1=${t1//+/%2B}

measure() {
  /usr/bin/python3 - "$http" "$t0" "$t1" "$rounds" "$1" <<'EOF'
import statistics, sys, time, urllib.request
port, t0, t1, rounds, keep = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
base = "http://127.0.0.1:%s/cameras/cam/" % port
clip, first, second = [], [], []
for _ in range(rounds):
    start = time.monotonic()
    with urllib.request.urlopen(base + "clip.mp4?from=%s&to=%s" % (t0, t1), timeout=120) as r:
        data = r.read()
        size = len(data)
    open(keep, "wb").write(data)
    clip.append(time.monotonic() - start)
    start = time.monotonic()
    n = 0
    with urllib.request.urlopen(base + "play.mp4?from=%s" % t0, timeout=120) as r:
        while n < 25:
            head = r.read(8)
            body = r.read(int.from_bytes(head[:4], "big") - 8)
            if head[4:8] == b"mdat":
                n += 1
                if n == 1:
                    first.append(time.monotonic() - start)
    second.append(time.monotonic() - start)
ms = lambda v: "%.0f ms" % (1000 * statistics.median(v))
print("  clip.mp4 (4 s, %d bytes): %s; play.mp4: first fragment %s, 25 fragments %s" % (size, ms(clip), ms(first), ms(second)))
EOF
}
echo "segments on the disk:"
measure "$work/run/clip-disk.mp4"
# The local copies go: only the bucket holds the segments now (the one being written stays).
/usr/bin/python3 -c "
import json, os
for l in open('$index'):
    if '\"object\"' in l:
        p = os.path.join(os.path.dirname('$index'), json.loads(l)['file'])
        if os.path.exists(p): os.remove(p)"
echo "segments only in the bucket:"
measure "$work/run/clip-bucket.mp4"
for kind in v a; do
  a=$(ffmpeg -v error -i "$work/run/clip-disk.mp4" -map 0:$kind -f framemd5 - | grep -v '^#' | md5sum)
  b=$(ffmpeg -v error -i "$work/run/clip-bucket.mp4" -map 0:$kind -f framemd5 - | grep -v '^#' | md5sum)
  [ "$a" = "$b" ] && echo "  clip's $kind frames: the same from the disk and from the bucket" || echo "  clip's $kind frames DIFFER"
done
