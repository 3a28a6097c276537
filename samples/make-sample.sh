#!/usr/bin/env bash
# Makes samples/camera-sample.stream, the bundled camera stream: 4 s of H.264 (ffmpeg's testsrc2,
# 320x240, 25 frames per second, an IDR picture every second, access unit delimiters) and a
# speech-like tone encoded as G.711 A-law by vxavi itself, with marker records; and
# samples/camera-sample-hevc.stream, the same tone as G.711 mu-law beside 4 s of H.265 from
# libx265 at 1366x766 (coded as 1368x768 with a conformance window), with B-frames and x265's
# open groups of pictures (a CRA picture every 2 s).
# Usage: samples/make-sample.sh [path/to/vxavi]   (default build/release/bin/vxavi)
set -euo pipefail
cd "$(dirname "$0")/.."
vxavi=${1:-build/release/bin/vxavi}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 100 \
  -c:v libx264 -preset medium -crf 30 -g 25 -bf 0 -x264-params aud=1 -pix_fmt yuv420p \
  -f h264 "$work/video.h264"
# A voice-like signal: a gliding fundamental with a few harmonics, opened and closed like syllables.
ffmpeg -nostdin -v error -y -f lavfi \
  -i "aevalsrc='(0.5*sin(2*PI*(180+40*sin(2*PI*1.3*t))*t)+0.25*sin(4*PI*(180+40*sin(2*PI*1.3*t))*t)+0.12*sin(6*PI*(180+40*sin(2*PI*1.3*t))*t))*(0.55+0.45*sin(2*PI*2.5*t))':s=16000:d=4" \
  -c:a pcm_s16le "$work/voice.wav"

ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1366x766:rate=25 -frames:v 100 \
  -c:v libx265 -preset fast -crf 40 -x265-params keyint=50:log-level=error -pix_fmt yuv420p \
  -f hevc "$work/video.hevc"

"$vxavi" mkstream -y --video "$work/video.h264" --audio "$work/voice.wav" --audio-codec pcma --fps 25 \
  samples/camera-sample.stream
"$vxavi" mkstream -y --video "$work/video.hevc" --audio "$work/voice.wav" --audio-codec pcmu --fps 25 \
  samples/camera-sample-hevc.stream
