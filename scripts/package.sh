#!/usr/bin/env bash
# Builds the release packages into out/packages (or $VX_PACKAGE_DIR):
#   VX_AVI-<version>-win32.zip, VX_AVI-<version>-win64.zip                (MinGW-w64 builds)
#   libvx-avi1_<version>-1_amd64.deb, libvx-avi-dev_..., vxavi_...        (native build, /usr)
# Each comes from its own build folder, build/package-*, with the tests left out.
# --test then checks the packages as a user would use them (tests/packages/check_packages.sh).
# VX_JOBS sets the parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${VX_PACKAGE_DIR:-$root/out/packages}
jobs=${VX_JOBS:-$(nproc)}
test=0
for arg in "$@"; do
  case "$arg" in
    --test) test=1 ;;
    *) echo "usage: scripts/package.sh [--test]" >&2; exit 2 ;;
  esac
done

start=$(date +%s)
rm -rf "$out"
mkdir -p "$out"

package() {  # package PRESET FOLDER [CMAKE ARGS...]
  local preset=$1 dir=$root/build/$2
  shift 2
  echo "=== package: $preset in build/${dir##*/}"
  cmake --preset "$preset" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVX_AVI_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  rm -rf "$dir/packages"
  (cd "$dir" && cpack -B "$dir/packages" >/dev/null)
  find "$dir/packages" -maxdepth 1 -type f \( -name '*.zip' -o -name '*.deb' \) -exec cp {} "$out/" \;
}

package mingw-i686 package-win32
package mingw-x86_64 package-win64
# /usr at configure time, so that the library lands in Debian's multiarch folder.
package release package-linux -DCMAKE_INSTALL_PREFIX=/usr

echo "=== packages in ${out#"$root"/} ($(( $(date +%s) - start )) s)"
ls -l "$out" | tail -n +2
if [ "$test" = 1 ]; then
  bash tests/packages/check_packages.sh "$out"
fi
