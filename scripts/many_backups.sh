#!/usr/bin/env bash
# Starts many backups at once through one tape server and restores every
# set: the product-server stand-in (one pool in a local folder), the agent
# host (which starts tapesrvd on 127.0.0.1:10000 with its limit of 64
# sessions) and N demonstration filers, one volume each with an image of
# its own. The job driver then backs up the N volumes at once with the
# definitions scripts/run.sh writes, and restores each set, a few at a time; each filer checks
# the image it gets back byte for byte. It prints how many backups
# succeeded, the wall time of the backups and of the restores, and how many
# restores verified. Exit status 0 only when every backup succeeded and
# every restore verified.
#
#   scripts/many_backups.sh [--count N] [--bytes N] [--restores-at-once N]
#                           [--retry-seconds N] [--build DIR] [--keep]
#
#   --count N             backups started at once (default 128)
#   --bytes N             size of each volume's image (default 32 MiB: long
#                         enough that the sessions overlap past the limit)
#   --restores-at-once N  restores running together (default 8)
#   --retry-seconds N     the definitions' "max_seconds_retry" (default 30,
#                         as scripts/run.sh writes; 0 leaves it out)
#   --build DIR           a configured build folder (default build/ of the
#                         checkout); the programs are brought up to date
#   --keep                keep the run's folder (its logs, pool and records)
#                         after a run that succeeded; a failed run keeps it
#
# It runs in a private network namespace of its own (as root, or through a
# user namespace otherwise), so port 10000 of the machine is not touched,
# and under a fresh folder as the product root.
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
count=128
bytes=$((32 << 20))
restores_at_once=8
retry_seconds=30
keep=

usage() {
  echo "usage: scripts/many_backups.sh [--count N] [--bytes N] [--restores-at-once N] [--retry-seconds N]"
  echo "                               [--build DIR] [--keep]"
}

fail() {
  echo "many_backups.sh: $*" >&2
  exit 1
}

# number OPTION VALUE LEAST
number() {
  case $2 in '' | *[!0-9]*) fail "$1 needs a number" ;; esac
  [ "${#2}" -le 9 ] && [ "$2" -ge "$3" ] || fail "$1 needs a number from $3 to 999999999"
}

while [ $# -gt 0 ]; do
  case $1 in
    --count) number "$1" "${2:-}" 1; count=$((10#$2)); shift 2 ;;
    --bytes) number "$1" "${2:-}" 1; bytes=$((10#$2)); shift 2 ;;
    --restores-at-once) number "$1" "${2:-}" 1; restores_at_once=$((10#$2)); shift 2 ;;
    --retry-seconds) number "$1" "${2:-}" 0; retry_seconds=$((10#$2)); shift 2 ;;
    --build) build=$(realpath -m "${2:?--build needs a folder}"); shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "many_backups.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done
# The demonstration filer writes its image in records of this size.
[ "$bytes" -ge 65536 ] || fail "--bytes $bytes is less than one record (65536 bytes)"
[ -f "$build/CMakeCache.txt" ] || fail "$build is not a configured build folder (no CMakeCache.txt)"

# Into a network namespace of our own, with its loopback up.
if [ -z "${MANY_BACKUPS_NETNS:-}" ]; then
  if [ "$(id -u)" = 0 ]; then
    ns=(unshare --net)
  else
    ns=(unshare --user --map-root-user --net)
  fi
  MANY_BACKUPS_NETNS=1 exec "${ns[@]}" -- bash "$0" --count "$count" --bytes "$bytes" \
    --restores-at-once "$restores_at_once" --retry-seconds "$retry_seconds" --build "$build" ${keep:+--keep}
fi
ip link set lo up || fail "cannot bring up the loopback of the private network namespace"

echo "building the programs in $build..."
cmake --build "$build" --target product_server tapesrvd quillet tapeagent agent_host jobdriver demo_filer \
  >/dev/null || fail "the build failed (cmake --build $build)"

VELLISK3_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/many_backups.XXXXXX") || fail "cannot make the run's folder"
export VELLISK3_ROOT COMPONENT=agent
etc=$VELLISK3_ROOT/etc/opt/brenvik/vellisk3
var=$VELLISK3_ROOT/var/opt/brenvik/vellisk3
run=$var/run
pool=$var/pools/default
mkdir -p "$etc/agent/ndmp" "$run" "$pool" "$var/product_server" "$run/jobs"
mkdir -p -m 700 "$etc/agent/key.d"
chmod 755 "$run"
echo "# services of each tape-server session" >"$etc/agent/ndmp/svc.conf"
echo "run folder: $VELLISK3_ROOT"

# A service is given this long to come up.
START_WAIT_SECONDS=60
USER_NAME=ndmp
PASSWORD=demo-secret

pids=()
stop_all() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null; done
  pids=()
}
trap stop_all EXIT
trap 'echo; echo "stopping"; exit 1' INT TERM

# Waits until `check` succeeds while process `pid` lives.
#   wait_for PID WHAT LOG CHECK...
wait_for() {
  local pid=$1 what=$2 log=$3 i
  shift 3
  for ((i = 0; i < START_WAIT_SECONDS * 10; i++)); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || { tail -n 20 "$log" >&2; fail "$what ended before it was ready (log: $log)"; }
    sleep 0.1
  done
  fail "$what was not ready after $START_WAIT_SECONDS seconds (log: $log)"
}

# Seconds since the epoch, with fractions.
now() { date +%s.%N; }
seconds() { python3 -c 'import sys; print("%.1f" % (float(sys.argv[2]) - float(sys.argv[1])))' "$1" "$2"; }

# --- N filers, each one volume with an image of its own ---
echo "starting $count demonstration filers ($bytes bytes each)..."
filer_pids=()
for ((i = 1; i <= count; i++)); do
  "$build/tests/demo_filer/demo_filer" --bytes "$bytes" --seed "$i" --volume "/vol/vol$i" \
    --account "$USER_NAME" --password "$PASSWORD" >"$run/filer$i.out" 2>"$run/filer$i.log" &
  filer_pids[i]=$!
  pids+=($!)
done
filer_ports=()
for ((i = 1; i <= count; i++)); do
  wait_for "${filer_pids[i]}" "filer $i" "$run/filer$i.log" grep -q "listening on" "$run/filer$i.out"
  filer_ports[i]=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$run/filer$i.out")
done

# --- the product server's records: the pool, N filers and N volumes ---
key_file=$etc/agent/access_key
(umask 077 && od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$key_file")
access_key=$(cat "$key_file")
python3 - "$run/seed.json" "$access_key" "$pool" "$USER_NAME" "$PASSWORD" "${filer_ports[@]:1}" <<'PY'
import json, sys, urllib.parse
seed, key, pool, user, password = sys.argv[1:6]
ports = sys.argv[6:]
record = {
    "access_keys": [key],
    "pools": [{"uuid": "default", "name": "default", "url": "file://" + urllib.parse.quote(pool)}],
    "hosts": [{"uuid": "filer-%d" % i, "protocol_version": 4, "address": "127.0.0.1", "port": int(port),
               "auth_type": "text", "username": user, "password": password}
              for i, port in enumerate(ports, 1)],
    "resources": [{"minor_resource_id": "volume-%d" % i, "name": "/vol/vol%d" % i, "backup_type": "dump",
                   "entries": ["/vol/vol%d" % i]} for i in range(1, len(ports) + 1)],
}
with open(seed, "w") as f:
    json.dump(record, f)
PY
chmod 600 "$run/seed.json"

: >"$run/product_server.out"
"$build/platform/product_server/product_server" --listen 127.0.0.1:0 --db "$var/product_server/records.db" \
  --seed "$run/seed.json" >"$run/product_server.out" 2>"$run/product_server.log" &
pids+=($!)
wait_for $! "the product server" "$run/product_server.log" grep -q . "$run/product_server.out"
server_port=$(head -n 1 "$run/product_server.out")
echo "product server: http://127.0.0.1:$server_port"

# --- the agent host, which starts tapesrvd ---
conf_word() {
  local word=${1//\\/\\\\}
  printf '"%s"' "${word//\"/\\\"}"
}
python3 -c 'import json, sys; print(json.dumps({"host": "127.0.0.1", "port": int(sys.argv[1]), "ssl": False, "access_key_file": sys.argv[2]}))' \
  "$server_port" "$key_file" >"$etc/agent/upstream.json"
cat >"$etc/agent/agent_host.conf" <<CONF
library $(conf_word "$build/ndmp/libtapeagent.so")
service tape_agent_manager _make_Tape_Agent_Manager_Service --tapesrvd $(conf_word "$build/ndmp/cmd/tapesrvd") --config-file $(conf_word "$etc/agent/ndmp/tapesrvd.json") --pidfile $(conf_word "$run/tapesrvd.pid") --respawn-limit-count 3 --respawn-limit-interval 60 --bind-address 127.0.0.1
job_creator _make_NDMP_Job_Creator
instance _make_NDMP_Instance_Handler
listen 127.0.0.1 0
CONF
: >"$run/agent_host.out"
"$build/platform/agent_host/agent_host" >"$run/agent_host.out" 2>"$run/agent_host.log" &
agent_host_pid=$!
pids+=($!)
wait_for $! "the agent host" "$run/agent_host.log" grep -q '^ready$' "$run/agent_host.out"
echo "tape server: tapesrvd pid $(cat "$run/tapesrvd.pid") on 127.0.0.1:10000"

# Runs one job; its report and log go to the jobs folder under LABEL.
#   run_job LABEL DEFINITION
run_job() {
  "$build/platform/jobs/jobdriver" -L "$build/ndmp/libtapeagent.so" -t 3600 "$2" \
    >"$run/jobs/$1.report" 2>"$run/jobs/$1.log"
}

stamp=$(date +%Y%m%d-%H%M%S)-$$
# The definitions scripts/run.sh writes; its retry time unless told.
retry_member=
[ "$retry_seconds" = 0 ] || retry_member="\"max_seconds_retry\": $retry_seconds, "
for ((i = 1; i <= count; i++)); do
  cat >"$run/jobs/backup$i.json" <<DEF
{"id": "backup-$i-$stamp", "uid": "$(cat /proc/sys/kernel/random/uuid)", "type": 1, "subtype": 1,
 "name": "backup of /vol/vol$i", "host_id": "filer-$i", "agent": "agent-host", $retry_member
 "target": {"id": "default", "device_id": ""},
 "source": {"id": "run", "minor_resource_id": "volume-$i", "minor_resource_name": "/vol/vol$i"},
 "options": {"tapesrvd_address": "127.0.0.1", "compression": "zstd"}}
DEF
done

echo "starting $count backups at once..."
t0=$(now)
job_pids=()
for ((i = 1; i <= count; i++)); do
  run_job "backup$i" "$run/jobs/backup$i.json" &
  job_pids[i]=$!
done
backed_up=0
failed=()
for ((i = 1; i <= count; i++)); do
  if wait "${job_pids[i]}"; then backed_up=$((backed_up + 1)); else failed+=("$i"); fi
done
t1=$(now)
echo "backups: $backed_up of $count succeeded in $(seconds "$t0" "$t1") s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed backups: ${failed[*]}; their first errors:"
  for i in "${failed[@]}"; do
    grep -m 1 -E "ERR|[Ff]ailed|refused|busy" "$run/jobs/backup$i.log" ||
      echo "(no error line in jobs/backup$i.log)"
  done | sed -E 's/^[A-Z#_]+ +[0-9:.]+ +//; s|/[^ ]*||g' | sort | uniq -c | sed 's/^/  /'
fi
busy=$(cat "$run"/jobs/backup*.log | grep -c "The tape server is busy")
full=$(grep -c "further peers are refused" "$run/agent_host.log")
echo "the tape server reached its limit of sessions $full times; the backups waited out $busy busy answers"

# The set each volume's backup recorded.
set_of() {
  python3 - "$server_port" "$access_key" "$1" <<'PY'
import json, sys, urllib.request
port, key, volume = sys.argv[1:]
req = urllib.request.Request(
    "http://127.0.0.1:%s/k2/r/v2/sets/views/last_instance?module=ndmp&minor_resource_id=%s" % (port, volume),
    headers={"X-Access-Key": key})
print(json.load(urllib.request.urlopen(req, timeout=30)).get("uuid", ""))
PY
}

restore() {
  local i=$1 set_uuid
  set_uuid=$(set_of "volume-$i" 2>"$run/jobs/restore$i.log") && [ -n "$set_uuid" ] || return 1
  cat >"$run/jobs/restore$i.json" <<DEF
{"id": "restore-$i-$stamp", "uid": "$(cat /proc/sys/kernel/random/uuid)", "type": 2,
 "name": "restore of /vol/vol$i", "host_id": "filer-$i", "agent": "agent-host", $retry_member
 "target": {"id": "default", "device_id": "", "location": "/vol/vol$i"},
 "source": {"id": "run", "catalog_uuid": "$set_uuid", "entries": ["/vol/vol$i"]},
 "options": {"tapesrvd_address": "127.0.0.1"}}
DEF
  run_job "restore$i" "$run/jobs/restore$i.json"
}

echo "restoring every set, $restores_at_once at a time..."
t0=$(now)
# Only restores end meanwhile: the services and filers run on.
running=0
restore_pids=()
for ((i = 1; i <= count; i++)); do
  if [ "$running" -ge "$restores_at_once" ]; then
    wait -n
    running=$((running - 1))
  fi
  restore "$i" &
  restore_pids+=($!)
  running=$((running + 1))
done
restored=0
for pid in "${restore_pids[@]}"; do wait "$pid" && restored=$((restored + 1)); done
t1=$(now)

# Each filer says whether the image it got back was its own, byte for byte.
verified=0
unverified=()
for ((i = 1; i <= count; i++)); do
  kill -TERM "${filer_pids[i]}"
  if wait "${filer_pids[i]}"; then verified=$((verified + 1)); else unverified+=("$i"); fi
done
echo "restores: $restored of $count succeeded in $(seconds "$t0" "$t1") s, $verified verified byte for byte"
[ ${#unverified[@]} -eq 0 ] || echo "not verified: ${unverified[*]}"

kill -TERM "$agent_host_pid"
wait "$agent_host_pid" 2>/dev/null
stop_all
if [ "$backed_up" = "$count" ] && [ "$restored" = "$count" ] && [ "$verified" = "$count" ]; then
  echo "done: $count backups at once through one tape server, every one restored byte for byte"
  [ -n "$keep" ] || rm -rf "$VELLISK3_ROOT"
  exit 0
fi
echo "FAILED: the logs are in $run (jobs/ for each job, agent_host.log for the tape server)" >&2
exit 1
