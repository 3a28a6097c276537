#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine needs for VX_AVI.
#
#   install-deps.sh              everything: the native build and the 32-bit and 64-bit Windows DLLs
#                                and every test (wine32 and wine64 for the DLLs, ffmpeg/GStreamer/
#                                sox/spandsp as peers, GoogleTest, Google Benchmark; clang, lld and
#                                llvm for the MSVC import libraries and their consumer test; dpkg-dev
#                                and debootstrap for the Debian packages and their test in a fresh
#                                Debian root); scripts/test.sh runs this
#   install-deps.sh --tool-only  only what building the library and the vxavi tool needs (compiler,
#                                CMake, Ninja, CLI11, libsndfile, libsamplerate, libavformat/
#                                libavcodec for vxavi export, libcurl, OpenSSL's libcrypto, expat and
#                                inih for the object storage client, Boost.Asio/Beast and toml++
#                                for vxavi serve) and ffprobe for looking at a
#                                recording; scripts/record-sample.sh runs this
#   (everything also brings chromium, for the test that plays an exported MP4 in a browser, with
#   chromium-driver and python3-selenium, which drive it through serve's page, and
#   OpenStack Swift with memcached, awscli and s3cmd: scripts/s3-test-server.sh runs the object
#   store the storage tests write to, and the two clients check what landed)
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
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libcurl4-openssl-dev libssl-dev libexpat1-dev libinih-dev libboost-dev libtomlplusplus-dev
  ffmpeg
)
test_packages=(
  clang libclang-rt-14-dev git ca-certificates
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  wine wine32:i386 wine64
  lld llvm dpkg-dev file debootstrap
  sox libsox-fmt-all libspandsp-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-libav
  python3 chromium chromium-driver python3-selenium fonts-dejavu-core time prometheus
  tzdata
  swift swift-proxy swift-object swift-container swift-account memcached curl awscli s3cmd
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
