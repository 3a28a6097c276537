#!/usr/bin/env bash
# Unpacks each Windows archive into an empty folder, checks what it holds, and builds and runs the
# consumer under wine against that folder alone: with clang + lld-link against lib/VX_AVI.lib and
# with MinGW gcc against lib/libVX_AVI.dll.a, each program run beside a copy of the archive's
# bin/VX_AVI.dll and no other.
# usage: check_windows.sh PACKAGE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
packages=$(cd "$1" && pwd)
version=$(sed -n 's/^project(VX_AVI VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
work=$(mktemp -d /tmp/vx-avi-zip-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
status=0

for bits in 32 64; do
  zip=$packages/VX_AVI-$version-win$bits.zip
  if [ "$bits" = 32 ]; then machine=i386 wine=wine; else machine=x86-64 wine=$wine64; fi
  echo "--- $(basename "$zip")"
  [ -f "$zip" ] || { echo "FAILED: $zip is missing"; status=1; continue; }
  dir=$work/win$bits
  mkdir "$dir"
  (cd "$dir" && cmake -E tar xf "$zip")
  top=$dir/VX_AVI-$version-win$bits
  for f in bin/VX_AVI.dll lib/VX_AVI.lib lib/libVX_AVI.dll.a lib/VX_AVI.def README.txt \
           include/vx_avi/vx_avi.h include/vx_avi/recording.h include/vx_avi/voice.h \
           include/vx_avi/vx_avi_export.h lib/cmake/VX_AVI/VX_AVIConfig.cmake lib/pkgconfig/vx_avi.pc; do
    [ -f "$top/$f" ] || { echo "FAILED: the archive has no $f"; status=1; }
  done
  sh "$src/tests/exports/check_exports.sh" dll "$top/bin/VX_AVI.dll" "$(t=${machine/i386/i686}; echo ${t/x86-64/x86_64})-w64-mingw32-objdump" "$machine" ||
    status=1
  for toolchain in msvc mingw; do
    triple=${machine/i386/i686}; triple=${triple/x86-64/x86_64}
    MINGW_GCC=$triple-w64-mingw32-gcc sh "$src/tests/consumer/windows_consumer.sh" "$toolchain" "$machine" \
      "$top/include" "$top/lib" "$top/bin" "$wine" "$dir/consumer-$toolchain" || status=1
  done
done
exit $status
