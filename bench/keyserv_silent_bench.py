#!/usr/bin/env python3
"""An agent's key fetches beside peers that connect and never speak, in one run of one daemon.

    bench/keyserv_silent_bench.py BUILD_DIR [SECONDS [FILTER]]   (default 40 s a load, all)

BUILD_DIR holds krel_keyserv, krel_setup and certmill (e.g. build-bench). A throwaway install
and its daemon on loopback are made as the service tests make them. One agent of 127.0.0.1
fetches the DB pair every 0.25 s (the next fetch starts 0.25 s after the last began, or when it
ended), each receive bounded by 10 s as a real agent's frame is; for each load the served fetches
and their p50/p99 latency are printed. The loads, each for SECONDS, with a pause between them for
the daemon's bounds to let go of what the last one held:

  idle          nothing else
  16x4 silent   16 addresses holding 4 connections each that send nothing, each reopened as
                soon as the daemon closes it
  16x4 hello    the same, each sending a valid-looking first frame 9.5 s after its connect
  own 4         4 such connections from the agent's own address
  own 36        36 of them
  4x36 silent   4 addresses holding 36 each
  8 at once     while 4x36 silent holds: 8 fetches from 127.0.0.1 at once, 20 times; all
                must be served

FILTER keeps the loads whose name holds it (idle is always run).

It needs every address of 127/8 on lo (Linux gives it by default). Not part of CI."""
import multiprocessing
import os
import select
import socket
import struct
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "keyserv", "tests"))
import agent  # noqa: E402
import keyserv_env as ke  # noqa: E402

HOST = "127.0.0.1"
PERIOD = 0.25
FRAME_BOUND = 10.0  # an agent's wait for each answer
HELLO_AT = 9.5


def fetch(port, psk, want):
    """One fetch as an agent makes it: its latency in seconds, or None when not served."""
    t0 = time.monotonic()
    try:
        with socket.create_connection((HOST, port), timeout=FRAME_BOUND,
                                      source_address=(HOST, 0)) as s:
            session = agent.handshake(s, psk)
            s.sendall(struct.pack(">I", 1))
            c1, c2 = agent.read_reply(s)
        cert, _ = agent.decrypt_reply(session, c1, c2)
    except (OSError, agent.AgentError, ValueError):
        return None
    return time.monotonic() - t0 if cert == want else None


def hold(port, sources, hello_at, stop):
    """Keeps one connection open from each of sources, reopening each as soon as the daemon
    closes it; with hello_at, each sends a first frame that many seconds after its connect and
    reads whatever comes back."""
    hello = agent.frame(agent.hello_body(agent.new_exponent()))
    held = [None] * len(sources)  # [socket, connected at, hello sent] of each source

    def reopen(k):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.bind((sources[k], 0))
            s.connect_ex((HOST, port))
        except OSError:
            s.close()
            return
        held[k] = [s, time.monotonic(), False]

    while not stop.is_set():
        now = time.monotonic()
        for k, h in enumerate(held):
            if h is None:
                reopen(k)
            elif hello_at is not None and not h[2] and now - h[1] >= hello_at:
                h[2] = True
                try:
                    h[0].send(hello)
                except OSError:
                    pass
        live = {h[0]: k for k, h in enumerate(held) if h is not None}
        readable, _, _ = select.select(list(live), [], [], 0.05) if live else ([], [], [])
        for s in readable:
            try:
                gone = s.recv(4096) == b""
            except BlockingIOError:
                gone = False
            except OSError:
                gone = True
            if gone:
                s.close()
                held[live[s]] = None
    for h in held:
        if h is not None:
            h[0].close()


def with_load(port, sources, hello_at, body):
    stop = multiprocessing.Event()
    p = multiprocessing.Process(target=hold, args=(port, sources, hello_at, stop))
    p.start()
    try:
        time.sleep(1.0)  # the connections are in place before the agent starts
        return body()
    finally:
        stop.set()
        p.join()


def agent_run(port, psk, want, seconds):
    lat, tried = [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        tried += 1
        d = fetch(port, psk, want)
        if d is not None:
            lat.append(d)
        time.sleep(max(0.0, start + PERIOD - time.monotonic()))
    return tried, lat


def at_once(port, psk, want, n=8, rounds=20):
    lat, tried, whole = [], 0, 0
    for _ in range(rounds):
        got = [None] * n

        def one(k):
            got[k] = fetch(port, psk, want)
        ts = [threading.Thread(target=one, args=(k,)) for k in range(n)]
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        tried += n
        served = [d for d in got if d is not None]
        lat += served
        whole += len(served) == n
        time.sleep(PERIOD)
    return tried, lat, whole


def quantile(xs, q):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(len(xs) * q))] if xs else float("nan")


def row(name, tried, lat, extra=""):
    pct = 100.0 * len(lat) / tried if tried else 0.0
    print("%-14s %4d of %4d served (%5.1f %%)  p50 %8.1f ms  p99 %8.1f ms%s" %
          (name, len(lat), tried, pct, 1000 * quantile(lat, 0.5), 1000 * quantile(lat, 0.99),
           extra), flush=True)


def main():
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 40.0
    only = sys.argv[3] if len(sys.argv) > 3 else ""
    ke.KEYSERV = os.path.join(build, "keyserv", "krel_keyserv")
    ke.SETUP = os.path.join(build, "krel", "krel_setup")
    ke.CERTMILL = os.path.join(build, "certmill", "certmill")
    ke.keep_pid_file()
    ke.become_subreaper()
    i = ke.Install()
    try:
        i.start()
        want = ke.file_pair(i, "db", ke.DB_PW)[0]
        port, psk = i.port, i.psk
        loads = [
            ("idle", [], None),
            ("16x4 silent", ["127.50.0.%d" % (a + 1) for a in range(16)] * 4, None),
            ("16x4 hello", ["127.51.0.%d" % (a + 1) for a in range(16)] * 4, HELLO_AT),
            ("own 4", [HOST] * 4, None),
            ("own 36", [HOST] * 36, None),
            ("4x36 silent", ["127.60.0.%d" % (a + 1) for a in range(4)] * 36, None),
        ]
        print("agent of %s, a fetch every %.2f s, %.0f s a load" % (HOST, PERIOD, seconds))
        for name, sources, hello_at in loads:
            if only not in name and name != "idle":
                continue
            tried, lat = with_load(port, sources, hello_at,
                                   lambda: agent_run(port, psk, want, seconds))
            row(name, tried, lat)
            time.sleep(FRAME_BOUND + 1)
        if only in "8 at once":
            tried, lat, whole = with_load(port, loads[-1][1], None,
                                          lambda: at_once(port, psk, want))
            row("8 at once", tried, lat, "  rounds all served: %d of 20" % whole)
        out, _, rc = i.stop()
        if rc != 0:
            print("stop failed: " + out)
    finally:
        i.close()


if __name__ == "__main__":
    main()
