#!/usr/bin/env bash
# A real S3-compatible object store on loopback for the tests and for trying `--s3` by hand:
# OpenStack Swift from Debian's packages (proxy with its s3api middleware and tempauth, account,
# container and object servers, one replica on a plain folder), and memcached, which tempauth keeps
# its tokens in.
#
#   s3-test-server.sh start DIR   installs the packages when missing, starts the servers with every
#                                 file in DIR (made when missing; a DIR started before keeps its data,
#                                 ports and credentials) and prints the lines a client needs, to eval:
#                                   eval "$(scripts/s3-test-server.sh start /tmp/s3)"
#                                 Starting a DIR whose servers run only prints the lines again.
#   s3-test-server.sh env DIR     prints the lines of a running DIR
#   s3-test-server.sh stop DIR    stops the servers of DIR (their data stays)
#
# Exit status: 0 done, 1 failure (the servers' logs are in DIR/log), 2 usage, 77 the packages are
# missing and cannot be installed (the tests skip then).
set -euo pipefail

usage() { echo "usage: $0 start|stop|env DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
dir=$2
case "$action" in start|stop|env) ;; *) usage ;; esac

servers=(memcached account container object proxy)
pyexe=/usr/bin/python3   # Debian's, which holds the swift modules (not a pyenv one in PATH)

pid_of() { # NAME: the pid of a running server of DIR, or nothing
  local f="$dir/run/$1.pid" pid
  [ -f "$f" ] || return 0
  pid=$(cat "$f")
  # The pid must still be that server (its command line names DIR's config), not a reused number.
  if [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$dir/"; then
    echo "$pid"
  fi
}

stop_servers() {
  local name pid pids=()
  for name in "${servers[@]}"; do
    pid=$(pid_of "$name")
    if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; pids+=("$pid"); fi
  done
  # Wait for each to go, at most 10 s, then kill what is left.
  local i
  for pid in "${pids[@]}"; do
    for ((i = 0; i < 100; i++)); do
      [ -d "/proc/$pid" ] || break
      # a zombie of ours counts as gone
      if grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; then break; fi
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -f "$dir"/run/*.pid
}

print_env() {
  # shellcheck source=/dev/null
  . "$dir/etc/settings"
  echo "export AWS_ENDPOINT_URL=http://127.0.0.1:$proxy_port"
  echo "export AWS_ACCESS_KEY_ID=$access_key"
  echo "export AWS_SECRET_ACCESS_KEY=$secret_key"
  echo "export AWS_REGION=$region"
  echo "export AWS_DEFAULT_REGION=$region"
}

all_running() {
  local name
  for name in "${servers[@]}"; do [ -n "$(pid_of "$name")" ] || return 1; done
}

if [ "$action" = stop ]; then
  [ -d "$dir" ] || exit 0
  dir=$(cd "$dir" && pwd)
  stop_servers
  exit 0
fi

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

if [ "$action" = env ]; then
  all_running || { echo "s3-test-server: no server runs in $dir" >&2; exit 1; }
  print_env
  exit 0
fi

# --- installation
need=()
for b in swift-proxy-server:swift-proxy swift-object-server:swift-object \
         swift-container-server:swift-container swift-account-server:swift-account \
         swift-ring-builder:swift memcached:memcached curl:curl; do
  command -v "${b%%:*}" >/dev/null 2>&1 || need+=("${b#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then SUDO="sudo -n"; else
      echo "s3-test-server: ${need[*]} missing and no root to install them" >&2; exit 77
    fi
  fi
  echo "s3-test-server: installing ${need[*]}" >&2
  # The packages' own services are not wanted: the servers here run from DIR.
  if ! { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" \
         || { $SUDO apt-get update -q && $SUDO env DEBIAN_FRONTEND=noninteractive \
              apt-get install -y -q --no-install-recommends "${need[@]}"; }; } >"$dir/install.log" 2>&1; then
    echo "s3-test-server: cannot install ${need[*]} (see $dir/install.log)" >&2
    exit 77
  fi
fi

if all_running; then print_env; exit 0; fi
stop_servers   # a part still running from a start that failed

mkdir -p "$dir/etc" "$dir/srv/d1" "$dir/run" "$dir/log" "$dir/cache"

# --- configuration, once per DIR: ports, credentials, rings
if [ ! -f "$dir/etc/settings" ]; then
  read -r memcached_port account_port container_port object_port proxy_port < <("$pyexe" -c '
import socket
socks = [socket.socket() for _ in range(5)]
for s in socks: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))')
  secret=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  hash=$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
  cat >"$dir/etc/settings.new" <<EOF
memcached_port=$memcached_port
account_port=$account_port
container_port=$container_port
object_port=$object_port
proxy_port=$proxy_port
access_key=vxavi:recorder
secret_key=$secret
region=us-east-1
hash=$hash
EOF
  # shellcheck source=/dev/null
  . "$dir/etc/settings.new"

  cat >"$dir/etc/swift.conf" <<EOF
[swift-hash]
swift_hash_path_suffix = $hash
swift_hash_path_prefix = vxavi
[storage-policy:0]
name = Policy-0
default = yes
[swift-constraints]
max_file_size = 5368709122
EOF
  common="swift_dir = $dir/etc
devices = $dir/srv
mount_check = false
disable_fallocate = true
# No share of the disk held back: a shared test machine with a nearly full disk would otherwise
# answer every write 507 (and the proxy 503), whatever the tests need.
fallocate_reserve = 0
bind_ip = 127.0.0.1
workers = 0
log_name = vxavi-s3
log_address = $dir/log/no-syslog
log_level = WARNING"
  for kind in account container object; do
    port_var=${kind}_port
    cat >"$dir/etc/$kind-server.conf" <<EOF
[DEFAULT]
$common
bind_port = ${!port_var}

[pipeline:main]
pipeline = $kind-server

[app:$kind-server]
use = egg:swift#$kind
EOF
  done
  cat >"$dir/etc/proxy-server.conf" <<EOF
[DEFAULT]
$common
bind_port = $proxy_port

[pipeline:main]
pipeline = catch_errors gatekeeper healthcheck proxy-logging cache listing_formats s3api tempauth copy slo dlo proxy-logging proxy-server

[app:proxy-server]
use = egg:swift#proxy
account_autocreate = true
allow_account_management = true

[filter:s3api]
use = egg:swift#s3api
location = $region
s3_acl = false
check_bucket_owner = false
min_segment_size = 5242880

[filter:tempauth]
use = egg:swift#tempauth
user_vxavi_recorder = $secret .admin

[filter:cache]
use = egg:swift#memcache
memcache_servers = 127.0.0.1:$memcached_port

[filter:catch_errors]
use = egg:swift#catch_errors
[filter:gatekeeper]
use = egg:swift#gatekeeper
[filter:healthcheck]
use = egg:swift#healthcheck
[filter:proxy-logging]
use = egg:swift#proxy_logging
[filter:listing_formats]
use = egg:swift#listing_formats
[filter:copy]
use = egg:swift#copy
[filter:slo]
use = egg:swift#slo
[filter:dlo]
use = egg:swift#dlo
EOF
  for kind in account container object; do
    port_var=${kind}_port
    rm -f "$dir/etc/$kind.builder" "$dir/etc/$kind.ring.gz"
    swift-ring-builder "$dir/etc/$kind.builder" create 6 1 1 >/dev/null
    swift-ring-builder "$dir/etc/$kind.builder" add "r1z1-127.0.0.1:${!port_var}/d1" 100 >/dev/null
    swift-ring-builder "$dir/etc/$kind.builder" rebalance >/dev/null || true
    [ -f "$dir/etc/$kind.ring.gz" ] || { echo "s3-test-server: the $kind ring was not built" >&2; exit 1; }
  done
  chmod 600 "$dir/etc/settings.new" "$dir/etc/proxy-server.conf"
  mv "$dir/etc/settings.new" "$dir/etc/settings"
fi
# shellcheck source=/dev/null
. "$dir/etc/settings"

# --- start
start_one() { # NAME COMMAND...
  local name=$1; shift
  setsid "$@" </dev/null >>"$dir/log/$name.log" 2>&1 &
  echo $! >"$dir/run/$name.pid"
}
mc_user=()
if [ "$(id -u)" -eq 0 ]; then mc_user=(-u nobody); chown nobody "$dir/cache"; fi
# memcached's command line names DIR through its pid file, which is how pid_of knows it.
start_one memcached memcached -l 127.0.0.1 -p "$memcached_port" -U 0 -m 16 "${mc_user[@]}" \
  -P "$dir/cache/memcached.pid"
for kind in account container object proxy; do
  # -v: the server's warnings go to its log in DIR as well
  start_one "$kind" "swift-$kind-server" "$dir/etc/$kind-server.conf" -v
done

# Ready when every storage server answers HTTP on its port and the proxy its healthcheck.
# Bounded: 300 tries of 0.1 s, and a server that dies ends the wait.
ready=0
for ((i = 0; i < 300; i++)); do
  for name in "${servers[@]}"; do
    if [ -z "$(pid_of "$name")" ]; then
      echo "s3-test-server: $name ended while starting; its log:" >&2
      tail -n 20 "$dir/log/$name.log" >&2 || true
      stop_servers; exit 1
    fi
  done
  ok=1
  for port in "$account_port" "$container_port" "$object_port"; do
    code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/" || true)
    [ -n "$code" ] && [ "$code" != 000 ] || { ok=0; break; }
  done
  if [ $ok = 1 ] && [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$proxy_port/healthcheck" || true)" = 200 ]; then
    ready=1; break
  fi
  sleep 0.1
done
if [ $ready != 1 ]; then
  echo "s3-test-server: the servers did not answer in 30 s; logs in $dir/log" >&2
  stop_servers; exit 1
fi
print_env
