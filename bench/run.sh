#!/usr/bin/env bash
# Installs what the benchmarks need (Debian 12, as root or with sudo), builds the release preset
# and runs both benchmarks: the voice codecs against spandsp and libavcodec (bench/compare.py),
# then the recording of a two-minute 1080p stream against cat and ffmpeg (bench/record_bench.sh).
#   bench/run.sh [voice|record]      (default: both)
# VX_SKIP_INSTALL=1 skips the installation; VX_BENCH_CPU=n pins the runs to core n.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}

if [ "${VX_SKIP_INSTALL:-0}" != 1 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends \
    build-essential cmake ninja-build pkg-config python3 time util-linux \
    googletest libgtest-dev libbenchmark-dev libspandsp-dev libavcodec-dev libavutil-dev ffmpeg
fi

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

# Each benchmark exits non-zero when it misses a target; both run all the same.
status=0
cpu=()
if [ -n "${VX_BENCH_CPU:-}" ]; then cpu=(--cpu "$VX_BENCH_CPU"); fi
if [ "$what" = all ] || [ "$what" = voice ]; then
  python3 bench/compare.py "${cpu[@]}" --json build/release/voice_bench.json || status=1
fi
if [ "$what" = all ] || [ "$what" = record ]; then
  bench/record_bench.sh || status=1
fi
exit $status
