#!/usr/bin/env bash
# Builds the vxavi tool (release preset) and records the bundled camera stream into
# out/sample.avi, then shows what ffprobe finds in it.
# VX_SKIP_INSTALL=1 skips the package installation.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${VX_SKIP_INSTALL:-0}" != 1 ]; then
  bash scripts/install-deps.sh
fi

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vxavi
mkdir -p out
build/release/bin/vxavi record samples/camera-sample.stream out/sample.avi
echo
ffprobe -v error -show_entries format=duration,size:stream=codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels \
  -of default=nw=1 out/sample.avi
