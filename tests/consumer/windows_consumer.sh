#!/bin/sh
# Builds consumer.c as a Windows user of the DLL's SDK would, from an include folder and an import
# library only, puts it beside the DLL and runs it under wine in an empty folder.
#   msvc:  clang for *-pc-windows-msvc, lld-link, LIB/VX_AVI.lib, and a kernel32.lib made here
#          by llvm-dlltool (no Windows SDK, no C runtime)
#   mingw: the MinGW-w64 gcc with LIB/libVX_AVI.dll.a and MinGW's kernel32, no C runtime
# usage: windows_consumer.sh msvc|mingw i386|x86-64 INCLUDE_DIR LIB_DIR DLL_DIR WINE WORKDIR
# CLANG, LLD_LINK, LLVM_DLLTOOL and MINGW_GCC name the tools when they are not on PATH.
set -eu
toolchain=$1 machine=$2 include=$3 lib=$4 dlldir=$5 wine=$6 work=$7
here=$(cd "$(dirname "$0")" && pwd)

case "$machine" in
  i386) triple=i686 dlltool_machine=i386 entry=_vx_consumer_start ;;
  x86-64) triple=x86_64 dlltool_machine=i386:x86-64 entry=vx_consumer_start ;;
  *) echo "windows_consumer.sh: machine i386 or x86-64" >&2; exit 2 ;;
esac

rm -rf "$work"
mkdir -p "$work/run"
exe=$work/run/consumer-$toolchain.exe

if [ "$toolchain" = msvc ]; then
  # The kernel32 functions consumer.c declares, with their stdcall argument bytes on i386.
  {
    echo "LIBRARY kernel32.dll"
    echo "EXPORTS"
    for f in GetStdHandle:4 WriteFile:20 CreateFileA:28 ReadFile:20 CloseHandle:4 ExitProcess:4; do
      if [ "$machine" = i386 ]; then echo "  ${f%%:*}@${f#*:}"; else echo "  ${f%%:*}"; fi
    done
  } > "$work/kernel32.def"
  "${LLVM_DLLTOOL:-llvm-dlltool}" -m "$dlltool_machine" -k -d "$work/kernel32.def" -l "$work/kernel32.lib"
  "${CLANG:-clang}" --target="$triple-pc-windows-msvc" -ffreestanding -fno-builtin -O2 -Wall -Wextra -Werror \
    -I "$include" -c "$here/consumer.c" -o "$work/consumer.obj"
  "${LLD_LINK:-lld-link}" /nologo /nodefaultlib /subsystem:console /entry:vx_consumer_start \
    "/out:$exe" "$work/consumer.obj" "$lib/VX_AVI.lib" "$work/kernel32.lib"
elif [ "$toolchain" = mingw ]; then
  "${MINGW_GCC:-$triple-w64-mingw32-gcc}" -std=c11 -ffreestanding -fno-builtin -O2 -Wall -Wextra -Werror \
    -nostdlib -Wl,--subsystem,console -Wl,-e,$entry -I "$include" "$here/consumer.c" \
    -o "$exe" "$lib/libVX_AVI.dll.a" -lkernel32
else
  echo "windows_consumer.sh: toolchain msvc or mingw" >&2; exit 2
fi

cp "$dlldir/VX_AVI.dll" "$work/run/"
cd "$work/run"
WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" "$exe"
