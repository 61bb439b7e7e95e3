#!/usr/bin/env bash
# Runs the system on this machine: the product-server stand-in with one
# default pool in a local folder, and the tape server that keeps its images
# there. Prints where each listens and where images go; Ctrl-C stops all.
#
#   scripts/run.sh [--build DIR] [--bind ADDR|any] [--server-port PORT]
#
#   --build DIR        where the programs are built (default: build/; built
#                      there first when missing)
#   --bind ADDR|any    address the tape server listens on (default 127.0.0.1;
#                      "any": every address); its port is always 10000
#   --server-port PORT port of the product-server stand-in on 127.0.0.1
#                      (default 0: any free one)
#
# The product's folders lie under $VELLISK3_ROOT, by default
# ${XDG_STATE_HOME:-~/.local/state}/vellisk3, so no root is needed.
#
# Each service is one start_* function that records its pid with
# started(); stop_all ends them in reverse order.
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
bind=127.0.0.1
server_port=0

usage() {
  echo "usage: scripts/run.sh [--build DIR] [--bind ADDR|any] [--server-port PORT]"
}

while [ $# -gt 0 ]; do
  case $1 in
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    --bind) bind=${2:?--bind needs an address}; shift 2 ;;
    --server-port) server_port=${2:?--server-port needs a port}; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done
case $build in /*) ;; *) build=$PWD/$build ;; esac

export VELLISK3_ROOT=${VELLISK3_ROOT:-${XDG_STATE_HOME:-$HOME/.local/state}/vellisk3}
etc=$VELLISK3_ROOT/etc/opt/brenvik/vellisk3
var=$VELLISK3_ROOT/var/opt/brenvik/vellisk3
run=$var/run
# A service is given this long to come up.
START_WAIT_SECONDS=30

fail() {
  echo "run.sh: $*" >&2
  exit 1
}

pids=()
names=()

started() {
  names+=("$1")
  pids+=("$2")
}

stop_all() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null
    wait "${pids[i]}" 2>/dev/null
  done
  pids=()
  names=()
}
trap stop_all EXIT
trap 'echo; echo "stopping"; stop_all; exit 0' INT TERM

alive() { kill -0 "$1" 2>/dev/null; }

# Waits until `check` succeeds while the process `pid` lives.
wait_until() {
  local pid=$1 what=$2 i
  shift 2
  for ((i = 0; i < START_WAIT_SECONDS * 10; i++)); do
    "$@" && return 0
    alive "$pid" || fail "$what ended before it was ready"
    sleep 0.1
  done
  fail "$what was not ready after $START_WAIT_SECONDS seconds"
}

# Whether something listens on TCP port $1 (IPv4).
listening_on() {
  local hex
  hex=$(printf ':%04X ' "$1")
  awk -v port="$hex" '$4 == "0A" && index($2 " ", port) { found = 1 } END { exit !found }' \
    /proc/net/tcp
}

build_programs() {
  local programs=("$build/platform/product_server/product_server" "$build/ndmp/cmd/tapesrvd")
  local p
  for p in "${programs[@]}"; do
    [ -x "$p" ] && continue
    echo "building in $build"
    cmake -S "$here" -B "$build" -G Ninja >/dev/null || fail "cannot configure $build"
    cmake --build "$build" --target product_server tapesrvd quillet || fail "build failed"
    return
  done
}

start_product_server() {
  local out=$run/product_server.out
  mkdir -p "$var/product_server"
  : >"$out"
  "$build/platform/product_server/product_server" --listen "127.0.0.1:$server_port" \
    --db "$var/product_server/records.db" >"$out" &
  started product_server $!
  wait_until $! "the product server" grep -q . "$out"
  server_port=$(head -n 1 "$out")
  echo "product server: http://127.0.0.1:$server_port (records in $var/product_server)"
}

start_tape_server() {
  local config=$etc/agent/ndmp/tapesrvd.json
  local bind_member=
  mkdir -p "$etc/agent/ndmp"
  mkdir -p -m 700 "$etc/agent/key.d"
  # Each session loads the services listed here; it needs none of its own.
  [ -f "$etc/agent/ndmp/svc.conf" ] || echo "# services of each tape-server session" \
    >"$etc/agent/ndmp/svc.conf"
  [ "$bind" = any ] || bind_member=", \"bind-address\": \"$bind\""
  (umask 027 && printf '{"host": "127.0.0.1", "port": %s, "ssl": false%s}\n' \
    "$server_port" "$bind_member" >"$config")
  listening_on 10000 && fail "port 10000 is taken"
  "$build/ndmp/cmd/tapesrvd" "$config" "$run/tapesrvd.pid" &
  started tapesrvd $!
  wait_until $! "the tape server" listening_on 10000
  echo "tape server: NDMP on ${bind/#any/every address}:10000 (pid $!)"
  echo "images go to: $var/pools/default"
}

build_programs
mkdir -p "$etc" "$var"
mkdir -p -m 755 "$run"
chmod o-w "$run"

start_product_server
start_tape_server
echo "Ctrl-C stops them."

# Runs until a stop is asked for or a service ends by itself.
wait -n "${pids[@]}"
rc=$?
for i in "${!pids[@]}"; do
  alive "${pids[i]}" || echo "run.sh: ${names[i]} ended with status $rc" >&2
done
exit 1
