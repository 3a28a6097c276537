#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite: natively under
# ASan+UBSan (GCC), and the 32-bit and 64-bit Windows DLLs with their tests under wine.
# VX_SKIP_INSTALL=1 skips the package installation; VX_JOBS sets the parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${VX_SKIP_INSTALL:-0}" != 1 ]; then
  bash scripts/install-deps.sh
fi

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The 64-bit DLL's output is compared with the two builds before it, which this loop has made.
export VX_COMPARE_BUILDS_REQUIRED=1
jobs=${VX_JOBS:-$(nproc)}
status=0
for preset in debug-asan mingw-i686 mingw-x86_64; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
