#!/usr/bin/env bash
# Runs the whole system on this machine and shows one backup and one
# restore: the product-server stand-in (SQLite, one pool in a local folder),
# the agent host (which starts and supervises the tape server tapesrvd) and,
# when no filer is named, the test data service as a filer with one volume.
# The job driver then backs the volume up and restores it; the run prints
# the backup set, its level, the image in the pool, bytes and MB/s, and
# whether the restore came back byte for byte. Exit status 0 only when both
# jobs succeeded and (with the demonstration filer) the restore verified.
#
#   scripts/run.sh [--build DIR] [--bytes N] [--verbose]
#                  [--filer ADDR[:PORT] --user NAME --password TEXT --volume PATH]
#   scripts/run.sh --serve [--build DIR] [--bind ADDR|any] [--server-port PORT]
#
#   --build DIR        a configured build folder (default: build/ of the
#                      checkout, where the packages are installed and the
#                      build is made when it is missing)
#   --bytes N          size of the demonstration filer's volume image
#                      (default 64 MiB, at least one record of 65536 bytes)
#   --filer ...        back up this filer's volume instead (NDMP port 10000
#                      unless given; text authentication); no restore is
#                      run, as it would write into that volume
#   --verbose          show the whole catalog record and the agent's log
#                      lines of each job
#   --serve            only start the product-server stand-in and the tape
#                      server, print where they listen and where images go,
#                      and run until Ctrl-C
#   --bind ADDR|any    address the tape server listens on (default 127.0.0.1;
#                      "any": every address); its port is always 10000
#   --server-port PORT port of the product-server stand-in on 127.0.0.1
#                      (default 0: any free one)
#
# The product's folders lie under $VELLISK3_ROOT, by default
# ${XDG_STATE_HOME:-~/.local/state}/vellisk3, so no root is needed.
#
# Each step says what it does in one line and keeps the output of its tools
# in a log file under the run folder; a failure names that log and shows its
# last lines. Each service is one start_* function that records its pid
# with started(); stop_all ends them in reverse order.
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
default_build=$here/build
build=$default_build
bind=127.0.0.1
server_port=0
mode=demo
bytes=$((64 << 20))
filer=
user=
password=
volume=
verbose=

# The demonstration filer's image is written in records of this size.
RECORD_BYTES=65536

usage() {
  echo "usage: scripts/run.sh [--build DIR] [--bytes N] [--verbose]"
  echo "                      [--filer ADDR[:PORT] --user NAME --password TEXT --volume PATH]"
  echo "       scripts/run.sh --serve [--build DIR] [--bind ADDR|any] [--server-port PORT]"
}

while [ $# -gt 0 ]; do
  case $1 in
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    --bind) bind=${2:?--bind needs an address}; shift 2 ;;
    --server-port) server_port=${2:?--server-port needs a port}; shift 2 ;;
    --serve) mode=serve; shift ;;
    --bytes) bytes=${2:?--bytes needs a number}; shift 2 ;;
    --filer) filer=${2:?--filer needs an address}; shift 2 ;;
    --user) user=${2:?--user needs a name}; shift 2 ;;
    --password) password=${2:?--password needs a text}; shift 2 ;;
    --volume) volume=${2:?--volume needs a path}; shift 2 ;;
    --verbose) verbose=--verbose; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done
build=$(realpath -m "$build")

fail() {
  echo "run.sh: $*" >&2
  exit 1
}

# A mistyped folder must not become a fresh build: only the default one is
# made here.
[ "$build" = "$default_build" ] || [ -f "$build/CMakeCache.txt" ] ||
  fail "$build is not a build folder (no CMakeCache.txt): name a configured build, or leave --build out to build in $default_build"
if [ "$mode" = demo ]; then
  case $bytes in '' | *[!0-9]*) fail "--bytes needs a number" ;; esac
  digits=${bytes#"${bytes%%[!0]*}"}
  # Longer numbers are beyond any record size (and beyond the shell's).
  [ "${#digits}" -gt 18 ] || [ "${digits:-0}" -ge "$RECORD_BYTES" ] ||
    fail "--bytes $bytes is less than one record ($RECORD_BYTES bytes)"
fi

export VELLISK3_ROOT=${VELLISK3_ROOT:-${XDG_STATE_HOME:-$HOME/.local/state}/vellisk3}
etc=$VELLISK3_ROOT/etc/opt/brenvik/vellisk3
var=$VELLISK3_ROOT/var/opt/brenvik/vellisk3
run=$var/run
# A service is given this long to come up.
START_WAIT_SECONDS=30
# Lines of a log shown with a failure.
TAIL_LINES=20

# Says what went wrong, names the log that tells why and shows its end.
#   report_log LOG TEXT
report_log() {
  local log=$1
  shift
  echo "run.sh: $* (log: $log)" >&2
  if [ -s "$log" ]; then
    echo "last lines of $log:" >&2
    tail -n "$TAIL_LINES" "$log" | sed 's/^/  | /' >&2
  fi
}

fail_with_log() {
  report_log "$@"
  exit 1
}

# One step of the run: says what it does, keeps the output of `command` in
# the log and shows the log's end when the step fails.
#   step TEXT LOG COMMAND...
step() {
  local what=$1 log=$2
  shift 2
  echo "$what... (log: $log)"
  "$@" >"$log" 2>&1 || fail_with_log "$log" "$what failed"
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

# Waits until `check` succeeds while the process `pid` lives; `log` is
# where the process says why it could not.
#   wait_until PID WHAT LOG CHECK...
wait_until() {
  local pid=$1 what=$2 log=$3 i
  shift 3
  for ((i = 0; i < START_WAIT_SECONDS * 10; i++)); do
    "$@" && return 0
    alive "$pid" || fail_with_log "$log" "$what ended before it was ready"
    sleep 0.1
  done
  fail_with_log "$log" "$what was not ready after $START_WAIT_SECONDS seconds"
}

# Whether something listens on TCP port $1 (IPv4).
listening_on() {
  local hex
  hex=$(printf ':%04X ' "$1")
  awk -v port="$hex" '$4 == "0A" && index($2 " ", port) { found = 1 } END { exit !found }' \
    /proc/net/tcp
}

# The tape server needs port 10000; checked before anything starts.
refuse_taken_port() {
  listening_on 10000 &&
    fail "port 10000 is taken, the tape server needs it (ss -ltnp 'sport = :10000' shows by whom)"
}

# Installs the packages and configures the build when there is none yet;
# brings the given targets up to date.
build_targets() {
  if [ ! -f "$build/build.ninja" ]; then
    local missing
    missing=$(bash "$here/scripts/setup.sh" --missing)
    [ -z "$missing" ] || step "installing $(echo "$missing" | wc -w) packages" "$run/setup.log" \
      bash "$here/scripts/setup.sh"
    step "configuring the build in $build" "$run/configure.log" cmake -S "$here" -B "$build" -G Ninja
  fi
  step "building the programs in $build" "$run/build.log" cmake --build "$build" --target "$@"
}

build_programs() {
  local programs=("$build/platform/product_server/product_server" "$build/ndmp/cmd/tapesrvd")
  local p
  for p in "${programs[@]}"; do
    [ -x "$p" ] && continue
    build_targets product_server tapesrvd quillet
    return
  done
}

# Optional argument: a seed file to apply to the records.
start_product_server() {
  local out=$run/product_server.out seed=()
  [ $# -gt 0 ] && seed=(--seed "$1")
  mkdir -p "$var/product_server"
  : >"$out"
  "$build/platform/product_server/product_server" --listen "127.0.0.1:$server_port" \
    --db "$var/product_server/records.db" "${seed[@]}" >"$out" 2>"$run/product_server.log" &
  started product_server $!
  wait_until $! "the product server" "$run/product_server.log" grep -q . "$out"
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
  refuse_taken_port
  "$build/ndmp/cmd/tapesrvd" "$config" "$run/tapesrvd.pid" >"$run/tapesrvd.log" 2>&1 &
  started tapesrvd $!
  wait_until $! "the tape server" "$run/tapesrvd.log" listening_on 10000
  echo "tape server: NDMP on ${bind/#any/every address}:10000 (pid $!)"
  echo "images go to: $var/pools/default"
}

serve() {
  refuse_taken_port
  prepare_folders
  build_programs
  start_product_server
  start_tape_server
  echo "Ctrl-C stops them."

  # Runs until a stop is asked for or a service ends by itself.
  wait -n "${pids[@]}"
  rc=$?
  for i in "${!pids[@]}"; do
    # Each service writes its log under its own name.
    alive "${pids[i]}" || report_log "$run/${names[i]}.log" "${names[i]} ended with status $rc"
  done
  exit 1
}

prepare_folders() {
  mkdir -p "$etc" "$var"
  mkdir -p -m 755 "$run"
  chmod o-w "$run"
}

# --- the whole system and one backup and restore ---

DEMO_TARGETS=(product_server tapesrvd quillet tapeagent agent_host jobdriver demo_filer)

json() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }

# The demonstration filer: the test data service with one volume.
start_demo_filer() {
  local out=$run/demo_filer.out
  : >"$out"
  "$build/tests/demo_filer/demo_filer" --bytes "$bytes" --volume "$volume" \
    --account "$user" --password "$password" >"$out" 2>"$run/demo_filer.log" &
  started demo_filer $!
  demo_filer_pid=$!
  wait_until $! "the demonstration filer" "$run/demo_filer.log" grep -q "listening on" "$out"
  filer_port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$out")
  filer_address=127.0.0.1
  echo "filer: the demonstration data service on 127.0.0.1:$filer_port, volume $volume ($bytes bytes)"
}

# The pool, the filer and its volume as the product server's records.
write_seed() {
  local seed=$1 key=$2
  python3 - "$seed" "$key" "$pool" "$filer_address" "$filer_port" "$user" "$password" "$volume" <<'PY'
import json, sys, urllib.parse
seed, key, pool, address, port, user, password, volume = sys.argv[1:]
record = {
    "access_keys": [key],
    # Percent-encoded: a blank, '%' or '#' in the folder stays its own.
    "pools": [{"uuid": "default", "name": "default", "url": "file://" + urllib.parse.quote(pool)}],
    "hosts": [{"uuid": "filer", "protocol_version": 4, "address": address, "port": int(port),
               "auth_type": "text", "username": user, "password": password}],
    "resources": [{"minor_resource_id": "volume", "name": volume, "backup_type": "dump", "entries": [volume]}],
}
with open(seed, "w") as f:
    json.dump(record, f)
PY
  chmod 600 "$seed"
}

# One word of the agent host's configuration, in double quotes with its
# quotes and backslashes escaped: a path with a blank stays one word.
conf_word() {
  local word=${1//\\/\\\\}
  printf '"%s"' "${word//\"/\\\"}"
}

# Where the agent (the host, the jobs) reaches the product server, and what
# the agent host loads.
write_agent_settings() {
  local key_file=$1 lib=$build/ndmp/libtapeagent.so
  mkdir -p "$etc/agent/ndmp"
  mkdir -p -m 700 "$etc/agent/key.d"
  [ -f "$etc/agent/ndmp/svc.conf" ] || echo "# services of each tape-server session" \
    >"$etc/agent/ndmp/svc.conf"
  printf '{"host": "127.0.0.1", "port": %s, "ssl": false, "access_key_file": %s}\n' \
    "$server_port" "$(json "$key_file")" >"$etc/agent/upstream.json"
  cat >"$etc/agent/agent_host.conf" <<CONF
# The agent host's services, made from the agent library.
library $(conf_word "$lib")
service tape_agent_manager _make_Tape_Agent_Manager_Service --tapesrvd $(conf_word "$build/ndmp/cmd/tapesrvd") --config-file $(conf_word "$etc/agent/ndmp/tapesrvd.json") --pidfile $(conf_word "$run/tapesrvd.pid") --respawn-limit-count 3 --respawn-limit-interval 60 --bind-address 127.0.0.1
job_creator _make_NDMP_Job_Creator
instance _make_NDMP_Instance_Handler
listen 127.0.0.1 0
method ndmp.fs_info _make_JSON_RPC_NDMP_FSInfo_Handler
method ndmp.butype_info _make_JSON_RPC_NDMP_Backup_Type_Handler
method ndmp.host_info _make_JSON_RPC_NDMP_Host_Info_Handler
CONF
}

start_agent_host() {
  local out=$run/agent_host.out
  : >"$out"
  refuse_taken_port
  "$build/platform/agent_host/agent_host" >"$out" 2>"$run/agent_host.log" &
  started agent_host $!
  agent_host_pid=$!
  wait_until $! "the agent host" "$run/agent_host.log" grep -q '^ready$' "$out"
  wait_until $! "the tape server" "$run/agent_host.log" listening_on 10000
  tapesrvd_pid=$(cat "$run/tapesrvd.pid" 2>/dev/null)
  echo "agent host: pid $agent_host_pid, $(grep '^instance' "$out" | sed 's/^instance //') instance," \
    "JSON-RPC $(sed -n 's/^listening on //p' "$out"); tape server tapesrvd pid $tapesrvd_pid on 127.0.0.1:10000"
}

catalog_get() {
  python3 - "$server_port" "$access_key" "$1" <<'PY'
import json, sys, urllib.request
port, key, path = sys.argv[1:]
req = urllib.request.Request("http://127.0.0.1:%s%s" % (port, path), headers={"X-Access-Key": key})
print(json.dumps(json.load(urllib.request.urlopen(req, timeout=10)), indent=2, sort_keys=True))
PY
}

demo() {
  [ -n "$filer" ] && { [ -n "$user" ] && [ -n "$password" ] && [ -n "$volume" ] ||
    fail "--filer needs --user, --password and --volume"; }
  refuse_taken_port
  prepare_folders
  build_targets "${DEMO_TARGETS[@]}"
  export COMPONENT=agent
  pool=$var/pools/default
  mkdir -p "$pool"
  if [ -n "$filer" ]; then
    filer_address=${filer%:*}
    filer_port=10000
    [ "$filer" != "$filer_address" ] && filer_port=${filer##*:}
    echo "filer: $filer_address:$filer_port, volume $volume"
  else
    user=${user:-ndmp} password=${password:-demo-secret} volume=${volume:-/vol/vol0}
    start_demo_filer
  fi

  local key_file=$etc/agent/access_key
  mkdir -p "$etc/agent"
  [ -s "$key_file" ] || (umask 077 && od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$key_file")
  access_key=$(cat "$key_file")
  write_seed "$run/seed.json" "$access_key"
  start_product_server "$run/seed.json"
  write_agent_settings "$key_file"
  start_agent_host
  echo "images go to: $pool"

  local stamp ok=1 t0 t1
  stamp=$(date +%Y%m%d-%H%M%S)-$$
  cat >"$run/backup.json" <<DEF
{"id": "backup-$stamp", "uid": "$(cat /proc/sys/kernel/random/uuid)", "type": 1, "subtype": 1,
 "name": "backup of $volume", "host_id": "filer", "agent": "agent-host", "max_seconds_retry": 30,
 "target": {"id": "default", "device_id": ""},
 "source": {"id": "run", "minor_resource_id": "volume", "minor_resource_name": $(json "$volume")},
 "options": {"tapesrvd_address": "127.0.0.1", "compression": "zstd"}}
DEF
  echo
  t0=$(date +%s.%N)
  run_job backup "$run/backup.json" || ok=0
  t1=$(date +%s.%N)
  local record set_uuid level subtype uri size
  record=$(catalog_get "/k2/r/v2/sets/views/last_instance?module=ndmp&minor_resource_id=volume") ||
    fail_with_log "$run/product_server.log" "cannot read the catalog"
  if [ -n "$verbose" ]; then
    echo "catalog record:"
    echo "$record" | sed 's/^/  /'
  fi
  eval "$(echo "$record" | python3 -c '
import json, shlex, sys
r = json.load(sys.stdin)
for var, member, absent in (("set_uuid", "uuid", ""), ("level", "level", ""), ("subtype", "subtype", ""),
                            ("uri", "uri", ""), ("size", "source_size", 0)):
    print("%s=%s" % (var, shlex.quote(str(r.get(member, absent)))))')"
  if [ "$ok" = 1 ] && [ -n "$uri" ]; then
    echo "backup set: $set_uuid, level $level ($subtype)"
    find "$pool/$uri" -maxdepth 1 -type f -printf 'image: %p, %s bytes on disk\n' 2>/dev/null
    show_rate backup "$size" "$t0" "$t1"
  fi

  if [ -n "$filer" ]; then
    # A restore goes back into the volume it came from: not on a real filer.
    echo "restore: not run against a real filer, it would overwrite $volume"
  elif [ -n "$set_uuid" ]; then
    cat >"$run/restore.json" <<DEF
{"id": "restore-$stamp", "uid": "$(cat /proc/sys/kernel/random/uuid)", "type": 2,
 "name": "restore of $volume", "host_id": "filer", "agent": "agent-host", "max_seconds_retry": 30,
 "target": {"id": "default", "device_id": "", "location": $(json "$volume")},
 "source": {"id": "run", "catalog_uuid": "$set_uuid", "entries": [$(json "$volume")]},
 "options": {"tapesrvd_address": "127.0.0.1"}}
DEF
    echo
    t0=$(date +%s.%N)
    run_job restore "$run/restore.json" || ok=0
    t1=$(date +%s.%N)
    [ "$ok" = 1 ] && show_rate restore "$size" "$t0" "$t1"
  else
    echo "restore: skipped, the backup left no catalog record"
    ok=0
  fi

  if [ -z "$filer" ]; then
    kill -TERM "$demo_filer_pid"
    wait "$demo_filer_pid"
    local verified=$?
    echo "filer: $(tail -n 1 "$run/demo_filer.out")"
    [ "$verified" = 0 ] || ok=0
  fi
  # The agent host stops the tape server; nothing of it may stay.
  kill -TERM "$agent_host_pid"
  wait "$agent_host_pid"
  if [ -n "$tapesrvd_pid" ] && alive "$tapesrvd_pid"; then
    echo "run.sh: tapesrvd (pid $tapesrvd_pid) outlived the agent host" >&2
    ok=0
  fi
  stop_all
  echo
  if [ "$ok" = 1 ]; then
    if [ -n "$filer" ]; then
      echo "done: the backup succeeded"
    else
      echo "done: backup and restore succeeded, the restore verified byte for byte"
    fi
    exit 0
  fi
  echo "FAILED: the logs are in $run (agent_host.log for the tape server, backup.log and restore.log for the jobs, *.report for their events)" >&2
  exit 1
}

# Prints "LABEL: N bytes in S s, R MB/s" for N bytes moved between two
# time stamps.
#   show_rate LABEL BYTES START END
show_rate() {
  python3 -c 'import sys; b, s = int(sys.argv[2]), float(sys.argv[4]) - float(sys.argv[3]); print("%s: %d bytes in %.2f s, %.1f MB/s" % (sys.argv[1], b, s, b / 1e6 / s if s > 0 else 0))' "$@"
}

run_job() {
  local label=$1 definition=$2 status
  set -o pipefail
  "$build/platform/jobs/jobdriver" -L "$build/ndmp/libtapeagent.so" -t 3600 "$definition" \
    2>"$run/$label.log" | tee "$run/$label.report" | python3 "$here/scripts/show_job.py" "$label"
  status=${PIPESTATUS[0]}
  if [ -n "$verbose" ]; then
    sed 's/^/  | /' "$run/$label.log"
  elif [ "$status" != 0 ]; then
    report_log "$run/$label.log" "the $label job failed (status $status)"
  fi
  return "$status"
}

if [ "$mode" = serve ]; then serve; else demo; fi
