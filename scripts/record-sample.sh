#!/usr/bin/env bash
# Builds the vxavi tool (release build, without the tests) and records the bundled camera stream
# into out/sample.avi, then says what the file holds. Installs only what that needs
# (scripts/install-deps.sh --tool-only); VX_SKIP_INSTALL=1 skips the installation.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${VX_SKIP_INSTALL:-0}" != 1 ]; then
  bash scripts/install-deps.sh --tool-only
fi

cmake --preset release -B build/sample -DVX_AVI_BUILD_TESTS=OFF >/dev/null
cmake --build build/sample -j "$(nproc)" --target vxavi
mkdir -p out
build/sample/bin/vxavi record -y samples/camera-sample.stream out/sample.avi
echo

# What a player finds in the file, read back by ffprobe (frames counted by decoding them).
ffprobe -v error -count_frames -of compact=p=0 \
  -show_entries format=size,duration:stream=codec_type,codec_name,width,height,avg_frame_rate,sample_rate,channels,nb_read_frames \
  out/sample.avi | awk -F'|' '
  {
    delete f
    for (i = 1; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
    if (f["codec_type"] == "video") {
      split(f["avg_frame_rate"], r, "/")
      fps = (r[2] > 0) ? sprintf(", %g fps", r[1] / r[2]) : ""
      streams = streams sprintf("video:    %s %sx%s%s, %s frames\n", f["codec_name"], f["width"], f["height"], fps, f["nb_read_frames"])
    } else if (f["codec_type"] == "audio") {
      streams = streams sprintf("audio:    %s, %s Hz, %s channel(s), %s chunks\n", f["codec_name"], f["sample_rate"], f["channels"], f["nb_read_frames"])
    } else if ("size" in f) {
      file = sprintf("file:     out/sample.avi, %s bytes, %.3f s\n", f["size"], f["duration"])
    }
  }
  END { printf "%s%s", file, streams }'
