#!/bin/sh
# Checks that the library exports exactly the AVI_API_* and QV_VOICE_* functions, and for the
# DLL that each has its fixed ordinal.
# usage: check_exports.sh so LIBRARY NM | check_exports.sh dll LIBRARY OBJDUMP
set -eu
kind=$1 lib=$2 tool=$3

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

if [ "$kind" = so ]; then
  want=$(printf '%s\n' "$expected" | cut -d' ' -f2 | sort)
  # Every defined dynamic symbol, code or data; the linker's own markers are not ours.
  got=$("$tool" -D --defined-only "$lib" | awk 'NF >= 3 && $2 != "A" {print $3}' |
        grep -v -x -E '_init|_fini|_edata|_end|__bss_start' | sort)
else
  want=$(printf '%s\n' "$expected" | sort)
  # In the [Ordinal/Name Pointer] table each row is "[ i] name" with i the index into the
  # export address table (ordinal = i + ordinal base); newer binutils print "[ i] +base[ n] name".
  got=$("$tool" -p "$lib" | awk '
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
echo "exports: $(printf '%s\n' "$got" | wc -l) symbols as expected"
