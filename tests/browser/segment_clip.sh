#!/bin/sh
# Headless Chromium plays a clip exported by wall-clock time from three segments of a recording:
# the camera sample (4 s, a key frame every second) recorded in 1 s segments from 10:00:00, and
# 10:00:01.5 to 10:00:03.5 exported from the index (segments 10:00:01, :02 and :03).
#   segment_clip.sh VXAVI STREAM WORKDIR
set -eu
vxavi=$1
stream=$2
work=$3
rm -rf "$work"
mkdir -p "$work/rec"
export TZ=UTC
"$vxavi" record -q --segment-time 1 --start-time 2026-12-26T10:00:00Z --index "$work/rec/index.jsonl" "$stream" \
  "$work/rec/%H%M%S.avi"
VX_BROWSER_EXPORT="$work/rec/index.jsonl --from 10:00:01.5 --to 10:00:03.5" \
  exec python3 "$(dirname "$0")/browser_check.py" "$vxavi" "$stream" "$work/page"
