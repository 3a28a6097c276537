#!/usr/bin/env bash
# Installs a release build of the library and builds a client program against it both ways the
# README gives, through the CMake package (find_package) and through pkg-config, and through the
# package the build folder itself exports (found by find_package when a build bin/ is on PATH),
# then runs each on the bundled sample and checks the file with ffprobe when it is there.
#
#   check-install.sh            into a temporary prefix (no root needed); the pkg-config program
#                               runs with LD_LIBRARY_PATH, as the loader does not search that prefix
#   check-install.sh --system   into /usr/local as the README does (root): both programs must run
#                               with no further step
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

system=0
case "${1:-}" in
  "") ;;
  --system) system=1 ;;
  *) echo "usage: $0 [--system]" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$system" = 1 ]; then prefix=/usr/local; else prefix=$work/prefix; fi

echo "== install into $prefix"
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVX_AVI_BUILD_TESTS=OFF -DVX_AVI_BUILD_TOOLS=OFF >/dev/null
cmake --build "$work/build" -j "${VX_JOBS:-4}" >/dev/null
cmake --install "$work/build" --prefix "$prefix" >/dev/null

status=0
check() {  # name program
  local out=$work/$1.avi
  if ! "${@:2}" "$source_dir/samples/camera-sample.stream" "$out" >"$work/$1.txt"; then
    echo "FAIL $1: the program did not run"; status=1; return
  fi
  if ! grep -q "QV_VOICE_VERSION" "$work/$1.txt"; then echo "FAIL $1: no version printed"; status=1; return; fi
  if command -v ffprobe >/dev/null; then
    frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$out")
    if [ "${frames:-0}" -le 0 ]; then echo "FAIL $1: ffprobe finds no video frames"; status=1; return; fi
    echo "ok   $1: recorded $frames frames"
  else
    echo "ok   $1: ran"
  fi
}

echo "== CMake package"
cmake -S "$source_dir/tests/install" -B "$work/cmake-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
check cmake "$work/cmake-consumer/consumer"

echo "== CMake package of the build folder (as a build bin/ on PATH makes find_package look there)"
cmake -S "$source_dir/tests/install" -B "$work/build-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/build" >/dev/null
cmake --build "$work/build-consumer" >/dev/null
if ! grep -q "VX_AVI_DIR:PATH=$work/build\$" "$work/build-consumer/CMakeCache.txt"; then
  echo "FAIL build folder: find_package did not take the build folder's package"; status=1
else
  check build-folder "$work/build-consumer/consumer"
fi

echo "== pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
# shellcheck disable=SC2046 # the flags are words
cc -o "$work/pc-consumer" "$source_dir/tests/install/consumer.c" $(pkg-config --cflags --libs vx_avi)
if [ "$system" = 1 ]; then
  check pkg-config "$work/pc-consumer"
else
  check pkg-config env LD_LIBRARY_PATH="$prefix/lib" "$work/pc-consumer"
fi
exit $status
