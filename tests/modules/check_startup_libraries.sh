#!/bin/sh
# vxavi itself loads only what every command needs: libav (export), the S3 client (record --s3,
# export s3://, serve) and Boost (serve) come with their modules. Checked two ways: the shared
# libraries the tool needs (ldd: its NEEDED entries and theirs), and the files the dynamic loader
# opens while a plain record runs (LD_DEBUG=files, which also sees a module loaded too early).
# Each module is checked to need what it carries, so a broken check cannot pass on nothing.
# Usage: check_startup_libraries.sh VXAVI MODULE_DIR SAMPLE_STREAM WORK_DIR
set -eu
vxavi=$1 modules=$2 sample=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
heavy='lib(curl|crypto|ssl|avformat|avcodec|avutil|expat|inih|boost)[^/ ]*\.so'
status=0

fail() {
  echo "FAIL: $*"
  status=1
}

needs() {
  ldd "$1" > "$work/ldd.txt" || { fail "ldd $1"; return 1; }
}

needs "$vxavi"
found=$(grep -E -o "$heavy" "$work/ldd.txt" | sort -u | tr '\n' ' ')
[ -z "$found" ] || fail "vxavi needs $found(they belong in a module)"
echo "vxavi needs $(grep -c '=>' "$work/ldd.txt") shared libraries"

for pair in libvxavi_archive.so:libcurl libvxavi_serve.so:libcurl libvxavi_export.so:libavformat; do
  module=${pair%%:*} lib=${pair#*:}
  needs "$modules/$module" || continue
  grep -q "$lib" "$work/ldd.txt" || fail "$module does not need $lib: the check reads nothing"
done

LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loader" "$vxavi" record -q "$sample" "$work/plain.avi" ||
  fail "vxavi record exited $?"
cat "$work"/loader.* > "$work/loader.txt"
grep -q "file=.*libc\.so" "$work/loader.txt" || fail "LD_DEBUG said nothing of the files vxavi opened"
found=$(grep -E -o "file=[^ ]*($heavy|libvxavi_[a-z]+\.so)" "$work/loader.txt" | sort -u | tr '\n' ' ')
[ -z "$found" ] || fail "a plain record loaded $found"
[ $status = 0 ] && echo "ok"
exit $status
