#!/usr/bin/env python3
"""Hung names against the JSON-RPC endpoint, as a stranger would send them.

  hostile_lookups.py silent-dns
      A name server on 127.0.0.1 (UDP and TCP, one port) that takes queries
      and never answers. Prints "listening on 127.0.0.1:PORT" and runs until
      killed. Start the endpoint with ENDPOINT_NAME_SERVERS=127.0.0.1:PORT.

  hostile_lookups.py cases --port P --pid PID --filer-port F --password STORED
                           [--calls N] [--held N]
      Against the endpoint on 127.0.0.1:P (process PID), whose name server
      is silent, with a good filer on 127.0.0.1:F (account "ndmp", the
      stored form of its password):
        hung-up  N calls (default 4000) naming names nobody answers, from 50
                 addresses, each caller hanging up at once, while a good
                 caller calls the filer by its address every 50 ms;
        by-name  N calls (default 24) naming hung names held open, then
                 the good filer called as "localhost" and by its address.
      Prints the good caller's worst latency, and the endpoint's threads
      and descriptors before and after. Leaves the held calls open until
      its standard input closes (or at once with --release), so that the
      caller can stop the endpoint while they wait.
      Exit status 0 when every good call was answered within a second and
      threads and descriptors came back to where they were.
"""
import argparse
import json
import os
import select
import socket
import sys
import threading
import time


def silent_dns():
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    for _ in range(50):
        udp.bind(("127.0.0.1", 0))
        port = udp.getsockname()[1]
        try:
            tcp.bind(("127.0.0.1", port))
            break
        except OSError:
            udp.close()
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tcp.listen(64)
    print(f"listening on 127.0.0.1:{port}", flush=True)
    held = []
    while True:
        ready, _, _ = select.select([udp, tcp] + held, [], [])
        for s in ready:
            if s is udp:
                udp.recvfrom(512)
            elif s is tcp:
                held.append(tcp.accept()[0])
            elif not s.recv(512):
                held.remove(s)
                s.close()


def request(body):
    data = json.dumps(body).encode()
    return (b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Content-Length: " + str(len(data)).encode() + b"\r\nConnection: close\r\n\r\n" + data)


def call(address, filer_port, password, ident=1):
    return request({"jsonrpc": "2.0", "method": "ndmp.host_info", "id": ident,
                    "params": {"address": address, "port": filer_port, "auth_type": "md5",
                               "username": "ndmp", "password": password}})


def connect_from(source, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def answer(s, timeout):
    s.settimeout(timeout)
    data = b""
    try:
        while True:
            got = s.recv(65536)
            if not got:
                break
            data += got
    except (socket.timeout, OSError):
        return None
    finally:
        s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 "):
        return None
    return int(head[9:12]), body


def timed_call(source, port, body):
    """(ms, outcome): "ok", "503", or what came instead."""
    start = time.monotonic()
    try:
        s = connect_from(source, port)
        s.sendall(body)
        got = answer(s, 10)
    except OSError:
        got = None
    ms = (time.monotonic() - start) * 1000
    if got is None:
        return ms, "no answer"
    status, text = got
    if status == 503:
        return ms, "503"
    try:
        reply = json.loads(text)
    except ValueError:
        return ms, f"status {status}"
    if reply.get("result", {}).get("hostname"):
        return ms, "ok"
    return ms, reply.get("error", {}).get("message", f"status {status}")


def counts(pid):
    return len(os.listdir(f"/proc/{pid}/task")), len(os.listdir(f"/proc/{pid}/fd"))


def wait_back(pid, before, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        now = counts(pid)
        if now[0] <= before[0] and now[1] <= before[1]:
            return now
        time.sleep(0.2)
    return counts(pid)


def cases(a):
    ok = True
    good = call("127.0.0.1", a.filer_port, a.password)
    before = counts(a.pid)

    # hung-up: strangers that name hung names and hang up at once.
    flooding = threading.Event()
    flooding.set()
    seen = {"worst": 0.0, "calls": 0, "bad": [], "503": 0}

    def good_caller():
        while flooding.is_set():
            ms, outcome = timed_call("127.0.0.77", a.port, good)
            seen["calls"] += 1
            seen["worst"] = max(seen["worst"], ms)
            if outcome == "503":
                seen["503"] += 1
            elif outcome != "ok":
                seen["bad"].append(outcome)
            time.sleep(0.05)

    t = threading.Thread(target=good_caller)
    t.start()
    start = time.monotonic()
    refused = 0
    for i in range(a.calls):
        try:
            s = connect_from(f"127.0.1.{1 + i % 50}", a.port)
            s.sendall(call(f"gone{i}.invalid", a.filer_port, a.password))
            s.close()
        except OSError:
            refused += 1
    sent = time.monotonic() - start
    time.sleep(1)
    flooding.clear()
    t.join()
    after_ms, after = timed_call("127.0.0.78", a.port, good)
    back = wait_back(a.pid, before, 20)
    print(f"hung-up: {a.calls} calls sent in {sent:.1f} s ({refused} not connected); good caller "
          f"{seen['calls']} calls, worst {seen['worst']:.0f} ms, {seen['503']} answered 503, "
          f"{len(seen['bad'])} failed {sorted(set(seen['bad']))}; after: {after} in {after_ms:.0f} ms")
    print(f"hung-up: threads {before[0]} before, {back[0]} after; descriptors {before[1]} before, {back[1]} after")
    ok &= seen["worst"] < 1000 and not seen["bad"] and after == "ok" and after_ms < 1000
    ok &= back[0] <= before[0] and back[1] <= before[1]

    # by-name: hung names held open, then names that /etc/hosts answers.
    held = []
    for i in range(a.held):
        try:
            s = connect_from(f"127.0.2.{1 + i % 8}", a.port)
            s.sendall(call(f"held{i}.invalid", a.filer_port, a.password))
            held.append(s)
        except OSError:
            pass
    time.sleep(0.5)
    for name in ("localhost", "127.0.0.1"):
        ms, outcome = timed_call("127.0.0.79", a.port, call(name, a.filer_port, a.password))
        print(f"by-name: {len(held)} hung names held; good filer as {name}: {outcome} in {ms:.0f} ms")
        ok &= outcome == "ok" and ms < 1000
    print("held", flush=True)
    if not a.release:
        sys.stdin.read()
    for s in held:
        s.close()
    return 0 if ok else 1


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="mode", required=True)
    sub.add_parser("silent-dns")
    c = sub.add_parser("cases")
    c.add_argument("--port", type=int, required=True)
    c.add_argument("--pid", type=int, required=True)
    c.add_argument("--filer-port", type=int, required=True)
    c.add_argument("--password", required=True)
    c.add_argument("--calls", type=int, default=4000)
    c.add_argument("--held", type=int, default=24)
    c.add_argument("--release", action="store_true")
    a = p.parse_args()
    if a.mode == "silent-dns":
        silent_dns()
        return 0
    return cases(a)


if __name__ == "__main__":
    sys.exit(main())
