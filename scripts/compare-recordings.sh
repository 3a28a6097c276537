#!/usr/bin/env bash
# Records the same H.264 camera streams with two builds and checks that they give the same
# bytes: the library's recording (bench/record_file), vxavi record (with and without gap filling,
# split), repair, inspect's JSON and export's summary byte for byte; the exported MP4 and
# Matroska files packet for packet (their containers carry creation times and random UIDs).
# The streams: libx264 and libx265 in the kinds cameras send (the test suite's own encoding among
# them, open and closed groups of pictures), with each audio kind, the bundled sample and the
# recording fuzz seeds; recorded from a file and through a pipe, split by size and cut by the clock.
#
#   scripts/compare-recordings.sh OLD_BUILD NEW_BUILD [WORKDIR]
# OLD_BUILD, NEW_BUILD: build folders with bin/vxavi, bin/record_file and lib/vxavi (for
# example build/debug-asan of a checkout of main, and of this tree). Exit 0 when all agree.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { sed -n 2,12p "$0" >&2; exit 2; }
old=$(realpath "$1")
new=$(realpath "$2")
work=${3:-$(mktemp -d)}
mkdir -p "$work/src"
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
src=$work/src
encode() {  # name size options...
  local name=$1 size=$2
  shift 2
  [ -s "$src/$name.h264" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 75 -c:v libx264 "$@" \
    -f h264 "$src/$name.h264"
}
encode suite 320x240 -preset ultrafast -g 25 -bf 0 -x264-params aud=1 -pix_fmt yuv420p
encode opengop 640x360 -g 50 -bf 3 -x264-params open-gop=1
encode crop 1366x766 -g 12
encode yuv422 320x240 -pix_fmt yuv422p
encode interlaced 320x240 -flags +ildct+ilme
encode intrarefresh 320x240 -x264-params intra-refresh=1:keyint=25
encode slices 320x240 -profile:v baseline -slices 4
encode high10 320x240 -pix_fmt yuv420p10le
encode gop4s 320x240 -g 100 -bf 2
# H.265 with open groups (CRA pictures with leading pictures) and with closed ones.
encode265() {  # name options...
  local name=$1
  shift
  [ -s "$src/$name.h265" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v 150 -c:v libx265 \
    -x265-params "log-level=error:$1" -f hevc "$src/$name.h265"
}
encode265 hevcopen keyint=50:open-gop=1:bframes=3
encode265 hevcclosed keyint=50:open-gop=0:bframes=3
# H.265 and H.264 with B-frames for the export's own cases (display order, clips, pipes, AVI input).
mkdir -p "$src/export"
[ -s "$src/export/hevc.h265" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v 100 -c:v libx265 \
  -x265-params "keyint=25:bframes=3:log-level=error" -f hevc "$src/export/hevc.h265"
[ -s "$src/export/bframes.h264" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v 100 -c:v libx264 \
  -g 25 -bf 3 -f h264 "$src/export/bframes.h264"
[ -s "$src/tone.wav" ] || "${ff[@]}" -f lavfi -i "sine=frequency=300:sample_rate=8000:duration=3" "$src/tone.wav"

run() {  # build out
  local bin=$1/bin out=$2
  rm -rf "$out"
  mkdir -p "$out"
  for v in "$src"/*.h264 "$src"/*.h265; do
    local n
    n=$(basename "$v"); n=${n%.*}
    for c in pcma pcmu g726 ima; do
      "$bin/vxavi" mkstream -y --video "$v" --audio "$src/tone.wav" --audio-codec $c "$out/$n-$c.stream" > /dev/null
      "$bin/record_file" "$out/$n-$c.stream" "$out/$n-$c.lib.avi"
      "$bin/vxavi" record -q -y --no-fill-gaps "$out/$n-$c.stream" "$out/$n-$c.plain.avi"
      "$bin/vxavi" record -q -y "$out/$n-$c.stream" "$out/$n-$c.filled.avi"
    done
    "$bin/vxavi" record -q -y --split-size 64Ki "$out/$n-pcma.stream" "$out/$n-split.avi"
    # Through a pipe, and cut by the clock (with and without gap filling, and with a size).
    "$bin/vxavi" record -q -y - "$out/$n-pipe.avi" < "$out/$n-pcmu.stream"
    "$bin/vxavi" record -q -y --no-fill-gaps - "$out/$n-pipe.plain.avi" < "$out/$n-pcmu.stream"
    for m in "" "--no-fill-gaps" "--split-size 64Ki"; do
      local tag=${m//[^a-z0-9]/}
      "$bin/vxavi" record -q -y $m --segment-time 1 --start-time 2026-12-26T10:00:00Z --index "$out/$n-seg$tag.jsonl" \
        "$out/$n-ima.stream" "$out/$n-seg$tag-%H%M%S.avi"
    done
    "$bin/vxavi" repair -y "$out/$n-pcma.lib.avi" "$out/$n.repaired.avi" > /dev/null 2>&1 || true
    (cd "$out" && "$bin/vxavi" inspect --json "$n-pcma.stream" > "$n.stream.json" && "$bin/vxavi" inspect --json "$n-pcma.lib.avi" > "$n.avi.json")
    for ext in mp4 mkv; do
      (cd "$out" && "$bin/vxavi" export -y "$n-pcma.stream" "$n.$ext" > "$n.$ext.txt" 2>&1) || true
    done
  done
  # Export's own cases, each in both containers where it can: clips, frame orders, audio kinds
  # and choices, standard input and output, an AVI recording and an index of segments.
  for v in "$src"/export/*; do
    local n
    n=x-$(basename "$v" | tr . -)
    for c in pcma g726 ima; do
      "$bin/vxavi" mkstream -y --video "$v" --audio "$src/tone.wav" --audio-codec $c "$out/$n-$c.stream" > /dev/null
    done
    "$bin/vxavi" record -q -y "$out/$n-pcma.stream" "$out/$n.avi"
    local i=0
    while read -r args; do
      i=$((i + 1))
      for ext in mp4 mkv; do
        # shellcheck disable=SC2086
        (cd "$out" && "$bin/vxavi" export -y $args "$n.$i.$ext" > "$n.$i.$ext.txt" 2>&1) || true
      done
    done <<CASES
$n-pcma.stream
$n-g726.stream --audio none
$n-ima.stream --from 1.1 --to 2.5
$n-pcma.stream --from 0.5 --to 3.02 --frame-order stamps
$n-pcma.stream --frame-order decode --audio-placement arrival
$n-pcma.stream --start-time 2026-12-26T10:00:00+01:00 --from 10:00:01 --to 10:00:03
$n.avi
$n.avi --from 1 --to 2.9
CASES
    mkdir -p "$out/$n-seg"
    (cd "$out" && "$bin/vxavi" record -q -y --segment-time 2s --start-time 2026-12-26T10:00:00+01:00 \
      --index "$n-seg/index.jsonl" "$n-pcma.stream" "$n-seg/cam-%H%M%S.avi" &&
      "$bin/vxavi" export -y "$n-seg/index.jsonl" --from 09:00:01 --to 09:00:03.5 "$n.index.mp4" > "$n.index.mp4.txt" 2>&1) || true
    (cd "$out" && "$bin/vxavi" export -q - - < "$n-pcma.stream" > "$n.pipe.mkv") || true
    (cd "$out" && "$bin/vxavi" export --json -y "$n-pcma.stream" "$n.json.mkv" > "$n.json.mkv.txt") || true
  done
  cp samples/camera-sample.stream "$out/sample.stream"
  "$bin/record_file" "$out/sample.stream" "$out/sample.lib.avi"
  for s in fuzz/corpus/recording_stream/*; do
    "$bin/record_file" "$s" "$out/fuzz-$(basename "$s").avi" || true
  done
  (cd "$out" && md5sum -- *.avi *.stream *.json *.jsonl *.txt > bytes.md5)
  for f in "$out"/*.mp4 "$out"/*.mkv; do
    [ -e "$f" ] || continue
    printf '%s %s\n' "$(ffmpeg -nostdin -v error -i "$f" -map 0 -c copy -f framemd5 - | md5sum | cut -d' ' -f1)" "$(basename "$f")"
  done > "$out/packets.md5"
}
run "$old" "$work/old"
run "$new" "$work/new"
status=0
for list in bytes.md5 packets.md5; do
  if ! diff "$work/old/$list" "$work/new/$list"; then status=1; fi
done
echo "$(wc -l < "$work/new/bytes.md5") files byte for byte, $(wc -l < "$work/new/packets.md5") exports packet for packet:" \
  "$([ $status = 0 ] && echo identical || echo DIFFERENT) ($work)"
exit $status
