#!/usr/bin/env bash
# Checks the release packages as users would use them: the Windows archives under wine
# (check_windows.sh) and the Debian packages in a fresh Debian 12 root (check_debian.sh).
# usage: check_packages.sh PACKAGE_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
status=0
start=$(date +%s)
echo "=== package check: Windows archives"
bash "$here/check_windows.sh" "$1" || status=1
echo "=== package check: Debian packages"
bash "$here/check_debian.sh" "$1" || status=1
echo "=== package check: $([ $status = 0 ] && echo passed || echo FAILED) ($(( $(date +%s) - start )) s)"
exit $status
