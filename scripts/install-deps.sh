#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine needs for VX_AVI.
#
#   install-deps.sh              everything: the native and the 32-bit Windows DLL builds and every
#                                test (wine for the DLL, ffmpeg/GStreamer/sox/spandsp as peers,
#                                GoogleTest, Google Benchmark); scripts/test.sh runs this
#   install-deps.sh --tool-only  only what building the library and the vxavi tool needs (compiler,
#                                CMake, Ninja, CLI11, libsndfile, libsamplerate) and ffprobe for
#                                looking at a recording; scripts/record-sample.sh runs this
set -euo pipefail

tool_only=0
case "${1:-}" in
  "") ;;
  --tool-only) tool_only=1 ;;
  *) echo "usage: $0 [--tool-only]" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

tool_packages=(
  build-essential cmake ninja-build pkg-config
  libcli11-dev libsndfile1-dev libsamplerate0-dev
  ffmpeg
)
test_packages=(
  clang libclang-rt-14-dev git ca-certificates
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386
  sox libsox-fmt-all libspandsp-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-libav
  python3
)

if [ "$tool_only" = 1 ]; then
  packages=("${tool_packages[@]}")
else
  packages=("${tool_packages[@]}" "${test_packages[@]}")
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${packages[@]}"
