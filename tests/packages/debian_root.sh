#!/usr/bin/env bash
# A fresh Debian 12 root with a C compiler, CMake and pkg-config, to install packages into as a
# user's machine would.
#   debian_root.sh create ROOT          unpack the cached base root into ROOT (making the cache
#                                       with debootstrap first when there is none, or it is old)
#   debian_root.sh run ROOT 'COMMAND'   run COMMAND as root inside ROOT with a clean environment
#   debian_root.sh remove ROOT          unmount and delete ROOT
# The base root is kept as a tar file in $VX_DEBIAN_ROOT_CACHE (default
# /var/cache/vx-avi/debian12-build-root.tar); without a writable cache folder it is made anew each
# time. debootstrap uses the Debian mirror of this machine's own apt sources.
set -euo pipefail
cmd=${1:-} root=${2:-}
[ -n "$cmd" ] && [ -n "$root" ] || { sed -n '2,10p' "$0"; exit 2; }
cache=${VX_DEBIAN_ROOT_CACHE:-/var/cache/vx-avi/debian12-build-root.tar}
tools="gcc libc6-dev make cmake pkg-config"
stamp="bookworm minbase: $tools"
max_age_days=14

mirror() {
  local m
  m=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) {print $i; exit}}')
  if [ -z "$m" ]; then
    m=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk '$1 == "URIs:" && $2 !~ /security/ {print $2; exit}')
  fi
  echo "${m:-http://deb.debian.org/debian}"
}

# Deletes a root, never through a file system mounted inside it (such as a bound /dev).
remove_tree() {
  local dir=$1 m
  [ -d "$dir" ] || return 0
  for m in proc sys dev/pts dev; do
    if mountpoint -q "$dir/$m"; then umount "$dir/$m" 2>/dev/null || umount -l "$dir/$m"; fi
  done
  if grep -q " $(realpath "$dir")/" /proc/mounts; then
    echo "debian_root.sh: $dir still has mounts inside; left in place" >&2
    return 1
  fi
  rm -rf --one-file-system "$dir"
}

make_cache() {
  local base
  base=$(mktemp -d /tmp/vx-avi-debootstrap.XXXXXX)
  echo "debootstrap: Debian 12 (bookworm) from $(mirror) with $tools" >&2
  debootstrap --variant=minbase --include="${tools// /,}" bookworm "$base" "$(mirror)" >"$base.log" 2>&1 ||
    { tail -20 "$base.log" >&2; remove_tree "$base"; rm -f "$base.log"; return 1; }
  rm -f "$base.log"
  # apt's lists are fetched afresh in each copy; the downloaded packages are not needed.
  rm -f "$base"/var/cache/apt/archives/*.deb
  find "$base/var/lib/apt/lists" -maxdepth 1 -type f -delete
  echo "$stamp" > "$base/etc/vx-avi-root-tools"
  mkdir -p "$(dirname "$cache")" 2>/dev/null || true
  if tar --numeric-owner -C "$base" -cf "$cache.tmp" . 2>/dev/null; then
    mv "$cache.tmp" "$cache"
  else
    rm -f "$cache.tmp"
    cache=$base.tar
    tar --numeric-owner -C "$base" -cf "$cache" .
  fi
  remove_tree "$base"
}

cache_usable() {
  [ -f "$cache" ] && [ -z "$(find "$cache" -mtime +$max_age_days)" ] &&
    [ "$(tar -xOf "$cache" ./etc/vx-avi-root-tools 2>/dev/null)" = "$stamp" ]
}

case "$cmd" in
  create)
    cache_usable || make_cache
    mkdir -p "$root"
    tar --numeric-owner -C "$root" -xf "$cache"
    chmod 755 "$root"   # apt downloads as its own user, who must reach its folders
    case "$cache" in /tmp/vx-avi-debootstrap.*) rm -f "$cache" ;; esac
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    ;;
  run)
    mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -euo pipefail -c "${3:?command}"
    ;;
  remove)
    remove_tree "$root"
    ;;
  *) sed -n '2,10p' "$0"; exit 2 ;;
esac
