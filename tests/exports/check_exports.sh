#!/bin/sh
# Checks that the library exports exactly the AVI_API_* and QV_VOICE_* functions, and for a DLL
# that each has its fixed ordinal and undecorated name, that the image is for the given machine,
# and that it imports from no DLL but the system's own (no compiler runtime DLL beside it).
# usage: check_exports.sh so LIBRARY NM | check_exports.sh dll LIBRARY OBJDUMP i386|x86-64
set -eu
kind=$1 lib=$2 tool=$3 machine=${4:-}

expected="1 AVI_API_Close
2 AVI_API_Open
3 AVI_API_Read
4 AVI_API_Write
5 QV_VOICE_DecReset
6 QV_VOICE_DecodeFrame
7 QV_VOICE_EncReset
8 QV_VOICE_EncodeFrame
9 QV_VOICE_GetVersion
10 QV_VOICE_TransCodeFrame
11 QV_VOICE_TransCodeReset"
# The C runtime and the kernel: every Windows has them, and the library needs nothing else.
allowed_imports="kernel32.dll
msvcrt.dll"

fail() { echo "$*"; exit 1; }

if [ "$kind" = so ]; then
  want=$(printf '%s\n' "$expected" | cut -d' ' -f2 | sort)
  # Every defined dynamic symbol, code or data; the linker's own markers are not ours.
  got=$("$tool" -D --defined-only "$lib" | awk 'NF >= 3 && $2 != "A" {print $3}' |
        grep -v -x -E '_init|_fini|_edata|_end|__bss_start' | sort)
else
  case "$machine" in
    i386) machine_field=014c format=pei-i386 ;;
    x86-64) machine_field=8664 format=pei-x86-64 ;;
    *) fail "usage: check_exports.sh dll LIBRARY OBJDUMP i386|x86-64" ;;
  esac
  # The COFF header's machine field, read from the file itself: "PE\0\0" at the offset stored at
  # 0x3c, then the 16-bit machine.
  pe=$(od -An -tu4 -j60 -N4 "$lib" | tr -d ' ')
  [ "$(od -An -c -j"$pe" -N2 "$lib" | tr -d ' ')" = PE ] || fail "$lib: no PE header"
  got_machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$lib" | tr -d ' ')
  [ "$got_machine" = "$machine_field" ] || fail "$lib: machine 0x$got_machine, expected 0x$machine_field ($machine)"
  dump=$("$tool" -p "$lib")
  printf '%s\n' "$dump" | grep -q "file format $format\$" || fail "$lib: not $format"

  imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
  extra=$(printf '%s\n' "$imports" | grep -v -x -F "$allowed_imports" || true)
  [ -z "$extra" ] || fail "$lib imports from $(echo $extra): only $(echo $allowed_imports) are allowed"

  want=$(printf '%s\n' "$expected" | sort)
  # In the [Ordinal/Name Pointer] table each row is "[ i] name" with i the index into the
  # export address table (ordinal = i + ordinal base); newer binutils print "[ i] +base[ n] name".
  got=$(printf '%s\n' "$dump" | awk '
    /^Ordinal Base/ {base=$3}
    /\[Ordinal\/Name Pointer\] Table/ {t=1; next}
    t && !/\[/ {t=0}
    t { line=$0; gsub(/[\[\]+]/, " ", line); n=split(line, f, " ");
        ord=f[1]+base; if (f[2] == "base") ord=f[3]; print ord, f[n] }' | sort)
fi

if [ "$got" != "$want" ]; then
  echo "exported symbols differ from the fixed set"
  echo "--- expected"; printf '%s\n' "$want"
  echo "--- found"; printf '%s\n' "$got"
  exit 1
fi
if [ "$kind" = so ]; then
  echo "exports: $(printf '%s\n' "$got" | wc -l) symbols as expected"
else
  echo "exports: $(printf '%s\n' "$got" | wc -l) symbols and ordinals as expected; machine $machine;" \
       "imports from $(echo $imports)"
fi
