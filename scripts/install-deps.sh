#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build VX_AVI natively and as the
# 32-bit and 64-bit Windows DLLs, and to run its tests (wine32 and wine64 for the DLLs,
# ffmpeg/GStreamer/sox/spandsp as peers); CLI11, libsndfile and libsamplerate for the vxavi tool;
# clang, lld and llvm (llvm-dlltool) for the MSVC import libraries and their consumer test;
# dpkg-dev and debootstrap for the Debian packages and their test in a fresh Debian root.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential cmake ninja-build clang libclang-rt-14-dev pkg-config git ca-certificates \
  googletest libgtest-dev libgmock-dev libbenchmark-dev \
  g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 \
  wine wine32:i386 wine64 \
  lld llvm dpkg-dev file debootstrap \
  ffmpeg sox libsox-fmt-all libspandsp-dev \
  libcli11-dev libsndfile1-dev libsamplerate0-dev \
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
  gstreamer1.0-plugins-bad gstreamer1.0-libav \
  python3
