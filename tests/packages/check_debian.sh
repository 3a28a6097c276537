#!/usr/bin/env bash
# Installs the three Debian packages into a fresh Debian 12 root with apt (which brings in what
# they depend on from the mirror), then, as a user there would: builds consumer.c with pkg-config
# and with CMake's find_package and runs both, records the bundled sample with vxavi and exports
# it to Matroska and MP4 through the export module that the vxavi package carries.
# usage: check_debian.sh PACKAGE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
packages=$(cd "$1" && pwd)
root=$(mktemp -d /tmp/vx-avi-debian-check.XXXXXX)
trap 'bash "$here/debian_root.sh" remove "$root"' EXIT

debs=()
for p in libvx-avi1 libvx-avi-dev vxavi; do
  f=$(ls "$packages"/${p}_*_amd64.deb 2>/dev/null | head -1)
  [ -n "$f" ] || { echo "FAILED: no ${p}_*.deb in $packages"; exit 1; }
  debs+=("$f")
done

bash "$here/debian_root.sh" create "$root"
mkdir -p "$root/tmp/check/debs"
cp "${debs[@]}" "$root/tmp/check/debs/"
cp -r "$src/tests/consumer" "$root/tmp/check/consumer"
cp "$src/samples/camera-sample.stream" "$root/tmp/check/"

bash "$here/debian_root.sh" run "$root" '
trap '"'"'echo "FAILED (line $LINENO): $BASH_COMMAND"'"'"' ERR
cd /tmp/check
grep -q "^VERSION_ID=\"12\"" /etc/os-release
apt-get update -q >/dev/null
apt-get install -y -q --no-install-recommends ./debs/*.deb >apt.log 2>&1 || { cat apt.log; exit 1; }
echo "installed: $(dpkg-query -W -f="\${Package} \${Version}, " libvx-avi1 libvx-avi-dev vxavi)"
ldconfig -p | grep -q "libVX_AVI.so.1 .*=> .*/x86_64-linux-gnu/libVX_AVI.so.1\$"

echo "--- pkg-config: cc consumer.c \$(pkg-config --cflags --libs vx_avi)"
[ "$(pkg-config --modversion vx_avi)" = "$(dpkg-query -W -f="\${Version}" libvx-avi-dev | cut -d- -f1)" ]
cc -std=c11 -Wall -Wextra -Werror consumer/consumer.c $(pkg-config --cflags --libs vx_avi) -o consumer-pkg-config
ldd consumer-pkg-config | grep -q "libVX_AVI.so.1 => .*/x86_64-linux-gnu/libVX_AVI.so.1 "
mkdir run-pkg-config && (cd run-pkg-config && ../consumer-pkg-config 2>/dev/null)

echo "--- find_package(VX_AVI): cmake -S consumer/find_package"
cmake -S consumer/find_package -B consumer-cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build consumer-cmake >/dev/null
mkdir run-cmake && (cd run-cmake && ../consumer-cmake/consumer 2>/dev/null)

echo "--- vxavi record"
vxavi --help | grep -q record
vxavi record camera-sample.stream sample.avi
[ "$(head -c 4 sample.avi)" = RIFF ]

echo "--- vxavi export (libvxavi_export.so, with libavformat and libavcodec from the package'"'"'s dependencies)"
dpkg -L vxavi | grep -q "/libvxavi_export\.so\$"
depends=$(dpkg-query -W -f="\${Depends}" vxavi)
for lib in libavformat libavcodec libavutil libsndfile1; do
  echo "$depends" | grep -q "$lib" || { echo "vxavi does not depend on $lib: $depends"; false; }
done
vxavi export camera-sample.stream sample.mkv
[ "$(od -An -tx1 -N4 sample.mkv | tr -d " ")" = 1a45dfa3 ]
vxavi export camera-sample.stream sample.mp4
[ "$(od -An -c -j4 -N4 sample.mp4 | tr -d " ")" = ftyp ]

echo "--- vxavi record --s3 (libvxavi_archive.so; the tool itself needs no libcurl)"
dpkg -L vxavi | grep -q "/libvxavi_archive\.so\$"
ldd "$(dpkg -L vxavi | grep "/libvxavi_archive\.so\$")" | grep -q libcurl
[ -z "$(ldd /usr/bin/vxavi | grep libcurl)" ] || { echo "vxavi itself needs libcurl"; false; }

echo "--- vxavi serve (libvxavi_serve.so, the service and its example configuration)"
dpkg -L vxavi | grep -q "/libvxavi_serve\.so\$"
dpkg -L vxavi | grep -q "^/usr/lib/systemd/system/vxavi\.service\$"
grep -q "^ExecStart=/usr/bin/vxavi serve /etc/vxavi/serve.toml\$" /usr/lib/systemd/system/vxavi.service
vxavi serve --help | grep -q -- --camera
# The example names cameras of another network: it is only checked.
vxavi serve --check /usr/share/doc/vxavi/examples/serve.toml | grep -q "^camera door: tcp://"
vxavi serve --storage served --camera sample=camera-sample.stream --segment-time 2s --http 127.0.0.1:0 2>serve.log
grep -q "\"frames\": " served/sample/index.jsonl
'
echo "Debian packages: installed in a fresh Debian 12 root; both consumers, vxavi record, export and serve ran"
