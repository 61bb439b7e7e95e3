#!/usr/bin/env bash
# Hung names against the JSON-RPC endpoint, with its defaults, at descriptor
# limits of 256 and 1024, with and without a call time limit: a silent name
# server (scripts/hostile_lookups.py silent-dns), the demonstration filer,
# and the endpoint serving ndmp.host_info. For each it prints
#   hung-up  thousands of callers naming hung names and hanging up at once:
#            the good caller's worst latency, threads and descriptors
#            before and after;
#   by-name  hung names held open: the good filer called as "localhost"
#            and by its address;
#   stop     SIGTERM with those calls waiting: how long the endpoint took
#            to end.
# Exit status 0 when every case held (good calls within a second, threads
# and descriptors back, a stop within two seconds).
#
#   scripts/hostile_lookups.sh [--build DIR] [--calls N] [--descriptors N]
#
#   --descriptors N  only this descriptor limit (default: 256 and 1024)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build"
calls=4000
limits=(256 1024)
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --calls) calls=$2; shift 2 ;;
    --descriptors) limits=("$2"); shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "usage: $0 [--build DIR] [--calls N] [--descriptors N]" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
endpoint_program="$build/platform/rpc/jsonrpc_endpoint"
library="$build/ndmp/libtapeagent.so"
for f in "$endpoint_program" "$library" "$build/tests/demo_filer/demo_filer" \
         "$build/platform/product_server/product_server"; do
  [ -e "$f" ] || { echo "$f is missing: build first" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=port_in.sh
. "$here/port_in.sh"

python3 "$here/hostile_lookups.py" silent-dns >"$work/dns.out" &
pids+=($!)
dns_port=$(port_in "$work/dns.out")
"$build/tests/demo_filer/demo_filer" --bytes 65536 --account ndmp --password secret >"$work/filer.out" 2>&1 &
pids+=($!)
filer_port=$(port_in "$work/filer.out")
password=$(printf 'secret\n' | "$build/platform/product_server/product_server" --encrypt-password)

status=0
for descriptors in "${limits[@]}"; do
  for args in "" "call_time_limit_ms=-1"; do
    echo "== descriptor limit $descriptors${args:+, $args}"
    printf 'ndmp.host_info %s _make_JSON_RPC_NDMP_Host_Info_Handler %s\n' "$library" "$args" >"$work/endpoint.conf"
    (ulimit -n "$descriptors" && ENDPOINT_NAME_SERVERS="127.0.0.1:$dns_port" \
       exec "$endpoint_program" -o worker_idle_ms=1000 "$work/endpoint.conf") >"$work/endpoint.out" 2>&1 &
    endpoint=$!
    port=$(port_in "$work/endpoint.out")
    rm -f "$work/release"
    mkfifo "$work/release"
    python3 "$here/hostile_lookups.py" cases --port "$port" --pid "$endpoint" --filer-port "$filer_port" \
      --password "$password" --calls "$calls" <"$work/release" >"$work/cases.out" &
    cases=$!
    exec 3>"$work/release"
    until grep -q '^held' "$work/cases.out" || ! kill -0 "$cases" 2>/dev/null; do sleep 0.1; done
    grep -v '^held' "$work/cases.out" || true
    start=$(date +%s%N)
    kill -TERM "$endpoint"
    wait "$endpoint" || true
    stop_ms=$(( ($(date +%s%N) - start) / 1000000 ))
    echo "stop: the endpoint ended $stop_ms ms after SIGTERM, with hung names waiting"
    exec 3>&-
    wait "$cases" || status=1
    [ "$stop_ms" -lt 2000 ] || status=1
  done
done
[ "$status" -eq 0 ] && echo "all cases held" || echo "some case failed"
exit "$status"
