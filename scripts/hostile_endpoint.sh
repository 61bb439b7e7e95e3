#!/usr/bin/env bash
# Attacks the JSON-RPC endpoint program as strangers would, with its
# defaults, under soft descriptor limits of 256 and 1024, and shows that a
# fresh caller's call to a good filer is still answered within a second:
#
#   hung_hosts   as many hung filer hosts as a method withstands, each
#                called by strangers as often as every method would hold it
#                (its share and its line), the calls answered busy tried
#                again a second later
#   slow_bodies  a quarter more connections than the listener holds, each
#                sending a whole head that promises a body it never sends,
#                opened again 0.3 s after the endpoint closes it
#   hung_names   a name server that never answers: thousands of calls
#                naming hung names from callers that hang up at once, hung
#                names held open while the good filer is called by address
#                and as "localhost", and a stop while they wait, with and
#                without a call time limit (scripts/hostile_lookups.sh)
#
# For each case and limit it prints the good caller's worst latency, the
# calls that failed, and the endpoint's threads and descriptors before the
# attack and once it has ended. Exit status 0 only when every good call was
# answered within a second and threads and descriptors went back.
#
#   scripts/hostile_endpoint.sh [--build DIR] [--seconds N] [CASE ...]
#
#   --build DIR   a configured and built build folder (default: build/ of
#                 the checkout)
#   --seconds N   how long the good caller asks under each attack (default 10)
#   CASE          the cases to run (default: all, each at 256 and 1024)
#
# A case is a function case_NAME LIMIT that starts what it needs, calls
# attack with the hostile connections' plan and stops what it started.
# Everything runs on loopback (127.0.0.0/8) under a temporary folder.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
seconds=10
cases=()
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) cases+=("$1"); shift ;;
  esac
done
((${#cases[@]})) || cases=(hung_hosts slow_bodies hung_names)
limits=(256 1024)

endpoint=$build/platform/rpc/jsonrpc_endpoint
filer=$build/tests/demo_filer/demo_filer
encrypt=$build/platform/product_server/product_server
agent=$build/ndmp/libtapeagent.so
for f in "$endpoint" "$filer" "$encrypt" "$agent"; do
  [[ -e $f ]] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 2; }
done

run=$(mktemp -d "${TMPDIR:-/tmp}/hostile_endpoint.XXXXXX")
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$run"
}
trap cleanup EXIT

# shellcheck source=port_in.sh
. "$here/port_in.sh"

account=backup
password='hostile test'
stored=$(printf '%s\n' "$password" | "$encrypt" --encrypt-password) || exit 1

start_good_filer() {
  "$filer" --bytes 65536 --account "$account" --password "$password" >"$run/filer.out" 2>"$run/filer.log" &
  pids+=($!)
  filer_port=$(port_in "$run/filer.out") || exit 1
}

# Starts the endpoint with the three query methods, under soft and hard
# descriptor limit $1: sets endpoint_pid and endpoint_port.
start_endpoint() {
  local config=$run/endpoint.conf
  {
    echo "ndmp.fs_info $agent _make_JSON_RPC_NDMP_FSInfo_Handler"
    echo "ndmp.butype_info $agent _make_JSON_RPC_NDMP_Backup_Type_Handler"
    echo "ndmp.host_info $agent _make_JSON_RPC_NDMP_Host_Info_Handler"
  } >"$config"
  (ulimit -n "$1" && exec "$endpoint" "$config") >"$run/endpoint.out" 2>"$run/endpoint.log" &
  endpoint_pid=$!
  pids+=("$endpoint_pid")
  endpoint_port=$(port_in "$run/endpoint.out") || exit 1
}

stop_endpoint() {
  kill -TERM "$endpoint_pid" 2>/dev/null
  wait "$endpoint_pid" 2>/dev/null
}

# The hung hosts a method withstands under descriptor limit $1: its
# workers (one for every 16 descriptors, at most 64) beyond its 4 threads,
# two for each host.
withstood_hosts() {
  local workers=$(($1 / 16))
  ((workers > 64)) && workers=64
  echo $(((workers - 4) / 2))
}

failed=0

# attack LIMIT PLAN: runs the plan's hostile connections (see hostile.py)
# against the endpoint while a good caller asks, and reports.
attack() {
  local name=$1 limit=$2 plan=$3
  python3 "$run/hostile.py" "$plan" "$endpoint_pid" "$endpoint_port" "$seconds" "$name at $limit" \
    || failed=1
}

case_hung_hosts() {
  local limit=$1
  start_endpoint "$limit"
  attack hung_hosts "$limit" "{\"kind\": \"hung_hosts\", \"hosts\": $(withstood_hosts "$limit"),
    \"calls_per_method\": 10, \"reopen_ms\": 1000, \"good\": $(good_params)}"
  stop_endpoint
}

case_slow_bodies() {
  local limit=$1
  start_endpoint "$limit"
  # The listener holds a quarter of the descriptor limit.
  attack slow_bodies "$limit" "{\"kind\": \"slow_bodies\", \"connections\": $((limit / 4 + limit / 16)),
    \"reopen_ms\": 300, \"good\": $(good_params)}"
  stop_endpoint
}

case_hung_names() {
  bash "$here/hostile_lookups.sh" --build "$build" --descriptors "$1" || failed=1
}

good_params() {
  printf '{"address": "127.0.0.1", "port": %d, "auth_type": "md5", "username": "%s", "password": "%s"}' \
    "$filer_port" "$account" "$stored"
}

cat >"$run/hostile.py" <<'EOF'
import json, os, select, socket, sys, threading, time

plan = json.loads(sys.argv[1])
pid, port, seconds, title = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
METHODS = ["ndmp.fs_info", "ndmp.butype_info", "ndmp.host_info"]
WORKER_IDLE_S = 10 + 2 + 3  # the listener's and the methods' idle workers end by then


def threads():
    with open("/proc/%d/status" % pid) as f:
        return int(next(l for l in f if l.startswith("Threads:")).split()[1])


def descriptors():
    return len(os.listdir("/proc/%d/fd" % pid))


def post(body):
    return ("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body)).encode()


def call(method, params, id_):
    return json.dumps({"jsonrpc": "2.0", "method": method, "params": params, "id": id_})


def connect_from(source, timeout=5):
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def ask_good(n):
    """The good caller's call from a fresh address: (ms, answered with a result)."""
    start = time.monotonic()
    try:
        s = connect_from("127.0.0.%d" % (200 + n % 50), 10)
        s.sendall(post(call("ndmp.host_info", plan["good"], n)))
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        s.close()
        ok = data.startswith(b"HTTP/1.1 200") and b'"result"' in data
    except OSError:
        ok = False
    return (time.monotonic() - start) * 1000, ok


class Hung_Hosts:
    """Hosts at 127.0.1.N that accept connections and never answer."""

    def __init__(self, count):
        self.listeners = []
        for h in range(count):
            s = socket.socket()
            s.bind(("127.0.1.%d" % (h + 1), 0))
            s.listen(1024)
            self.listeners.append(s)
        self.accepted = [[] for _ in self.listeners]
        self.running = True
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while self.running:
            ready, _, _ = select.select(self.listeners, [], [], 0.1)
            for s in ready:
                self.accepted[self.listeners.index(s)].append(s.accept()[0])

    def stop(self):
        self.running = False
        self.thread.join()
        for s in self.listeners + [c for a in self.accepted for c in a]:
            s.close()


class Flood:
    """Connections that send their request at once and are opened again
    reopen_ms after the endpoint ends them, all driven by one thread."""

    def __init__(self, requests, reopen_ms):
        addresses = len(requests) // 30 + 1  # within each address's bound
        self.slots = [{"source": "127.0.2.%d" % (1 + i % addresses), "request": r, "sock": None, "at": 0}
                      for i, r in enumerate(requests)]
        self.reopen = reopen_ms / 1000.0
        self.refused = 0
        self.running = True
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        poller = select.poll()
        by_fd = {}
        while self.running:
            now = time.monotonic()
            for slot in self.slots:
                if slot["sock"] is None and now >= slot["at"]:
                    try:
                        s = connect_from(slot["source"], 2)
                        s.sendall(slot["request"])
                        s.setblocking(False)
                    except OSError:
                        slot["at"] = now + self.reopen
                        continue
                    slot["sock"], slot["answer"] = s, b""
                    by_fd[s.fileno()] = slot
                    poller.register(s, select.POLLIN)
            for fd, _ in poller.poll(20):
                slot = by_fd[fd]
                try:
                    data = slot["sock"].recv(512)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                slot["answer"] += data[:16]
                if data:
                    continue
                if slot["answer"].startswith(b"HTTP/1.1 503"):
                    self.refused += 1
                poller.unregister(fd)
                del by_fd[fd]
                slot["sock"].close()
                slot["sock"], slot["at"] = None, time.monotonic() + self.reopen

    def stop(self):
        self.running = False
        self.thread.join()
        for slot in self.slots:
            if slot["sock"] is not None:
                slot["sock"].close()


# What a first call starts for good is there before; its workers have ended.
ask_good(0)
time.sleep(WORKER_IDLE_S)
before = (threads(), descriptors())

hung = None
if plan["kind"] == "hung_hosts":
    hung = Hung_Hosts(plan["hosts"])
    requests = [post(call(m, {"address": "127.0.1.%d" % (h + 1), "port": s.getsockname()[1], "auth_type": "md5",
                              "username": "x", "password": plan["good"]["password"]}, i))
                for h, s in enumerate(hung.listeners) for m in METHODS for i in range(plan["calls_per_method"])]
else:
    head = b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n"
    requests = [head] * plan["connections"]
flood = Flood(requests, plan["reopen_ms"])

# From the flood's start: while the hung hosts' calls are yet to stall, and
# once every host's share of every method has stalled (within 60 s).
latencies, failures, n = [], 0, 1
start = time.monotonic()
end, stalled = start + seconds, None
while time.monotonic() < start + 60:
    if stalled is None and (not hung or min(len(a) for a in hung.accepted) >= 6):
        stalled = time.monotonic() + 1
    if time.monotonic() >= end and stalled is not None and time.monotonic() >= stalled:
        break
    ms, ok = ask_good(n)
    latencies.append(ms)
    failures += 0 if ok else 1
    n += 1
    time.sleep(0.2)
flood.stop()

end = time.monotonic() + WORKER_IDLE_S + 5
while time.monotonic() < end and (threads() > before[0] or descriptors() > before[1]):
    time.sleep(0.2)
after = (threads(), descriptors())
if hung:
    hung.stop()

worst = max(latencies)
good = stalled is not None and failures == 0 and worst < 1000 and after[0] <= before[0] and after[1] <= before[1]
print("%-20s worst latency %5.0f ms over %d calls, %d failed; threads %d -> %d, descriptors %d -> %d; "
      "the strangers got 503 %d times  %s" % (title, worst, len(latencies), failures, before[0], after[0],
                                              before[1], after[1], flood.refused, "ok" if good else "FAILED"))
sys.exit(0 if good else 1)
EOF

start_good_filer
for c in "${cases[@]}"; do
  declare -F "case_$c" >/dev/null || { echo "unknown case $c" >&2; exit 2; }
  for limit in "${limits[@]}"; do "case_$c" "$limit"; done
done
exit $failed
