#!/usr/bin/env python3
"""An agent's key fetches beside peers that cannot prove the agents' credential, in one run of
one daemon.

    bench/keyserv_silent_bench.py BUILD_DIR [SECONDS [FILTER]]   (default 40 s a load, all)

BUILD_DIR holds krel_keyserv, krel_setup and certmill (e.g. build-bench). A throwaway install
and its daemon on loopback are made as the service tests make them. One agent of 127.0.0.1
fetches the DB pair every 0.25 s (the next fetch starts 0.25 s after the last began, or when it
ended), each given 12 s; for each load the served fetches and their p50/p99 latency are printed
beside the goal: at least 95 % served and p99 under 2.5 s. A real agent's first flight of bytes
(its frame 1) is captured through a relay at the start. The loads, each for SECONDS, with a
pause between them for the daemon's bounds to let go of what the last one held:

  idle          nothing else
  16x4 silent   16 addresses holding 4 connections each that send nothing, each reopened as
                soon as the daemon closes it
  16x4 old late the same, each sending the channel's first-version first frame 9.5 s after its
                connect
  own 4         4 such silent connections from the agent's own address
  own 36        36 of them
  4x36 silent   4 addresses holding 36 each
  old 4         16 senders that connect, send a first-version first frame and close, as fast as
                they can, from 4 addresses
  old 16        the same from 16 addresses
  replay 16     the same with the captured real frame 1, from 16 addresses
  replay late   the same, each sender waiting for the daemon's frame 0 before it sends
  own 4 hold    4 connections from the agent's own address that send such frames at once (the
                first-version frame and the captured one in turn) and hold, each reopened as
                soon as the daemon closes it
  own 36 hold   36 of them
  8 at once     while 4x36 silent holds: 8 fetches from 127.0.0.1 at once, 20 times; all
                must be served
  8 once replay the same while 4 addresses x 36 holders send the captured frame at once and
                hold
  254x1 2000 py 254 silent holders, one from each of 254 other addresses, while one process
                opens connections from the agent's own address at 2,000 a second, each held
                until the daemon closes it (at most STREAM_OPEN at once: then its oldest is
                closed); "max": as fast as that process can; "2000+max": beside the stream
                at 2,000 a second, one from 127.0.5.1 as fast as another process can; "63x4":
                63 addresses holding 4 each. "py": the agent is agent.py; "lib": libkrel's
                krelChannelConnect
  8 2000 py     8 fetches at once, 20 times, beside the 254 holders and the stream at 2,000 a
                second; at least 19 rounds must be served whole

Where libkrel is given (BUILD_DIR/krel/libkrel.so), the "lib" loads fetch through it.

After each flood of senders stops, one fetch 2 s later is timed against the goal: within 10
times the idle median, or 500 ms when that is more.

FILTER keeps the loads whose name holds it, or one of its comma-separated parts (idle is
always run).

The daemon's own descriptor limits are the starter's: to run it under a lower hard limit, give
a BUILD_DIR whose keyserv/krel_keyserv is a script that sets them (ulimit -Sn N; ulimit -Hn N)
and, where the starter may raise them (root), drops CAP_SYS_RESOURCE (setpriv --bounding-set
-sys_resource --inh-caps -sys_resource) before it runs the program.

It needs every address of 127/8 on lo (Linux gives it by default; run it in a network namespace
of its own: unshare -n, then ip link set lo up), and for the streams more source ports than
Linux gives by default (sysctl -w net.ipv4.ip_local_port_range="10000 65000" there). Not part
of CI."""
import collections
import ctypes
import errno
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
FETCH_BOUND = 12.0  # each fetch's own bound
HELLO_AT = 9.5
PAUSE = 11.0  # past the daemon's 10 s bound of any connection of the last load
SENDERS = 16
AFTER_FLOOD = 2.0
STREAM_OPEN = 19000  # below the process's descriptors, above the daemon's pending table
ALSO = "127.0.5.1"  # the second stream's address
LIB = None  # libkrel, for the "lib" agent


def fetch(port, psk, want, lib=False):
    """One fetch as an agent makes it (agent.py, or libkrel's krelChannelConnect): its latency
    in seconds, or None when not served."""
    t0 = time.monotonic()
    a = agent.new_exponent()
    public = None if lib else pow(agent.G, a, agent.P)  # made before the connect, as fetch does
    try:
        with socket.create_connection((HOST, port), timeout=FETCH_BOUND,
                                      source_address=(HOST, 0)) as s:
            if lib:
                # The library bounds each frame itself; it expects a blocking socket.
                s.settimeout(None)
                key = ctypes.create_string_buffer(24)
                if LIB.krelChannelConnect(s.fileno(), key) != 0:
                    return None
                session = key.raw
            s.settimeout(max(0.1, FETCH_BOUND - (time.monotonic() - t0)))
            if not lib:
                session = agent.handshake(s, psk, a, public)
            s.sendall(struct.pack(">I", 1))
            c1, c2 = agent.read_reply(s)
        cert, _ = agent.decrypt_reply(session, c1, c2)
    except (OSError, agent.AgentError, ValueError):
        return None
    d = time.monotonic() - t0
    return d if cert == want and d <= FETCH_BOUND else None


def capture(port, psk):
    """A real agent's first flight of bytes, as a relay between it and the daemon sees it."""
    relay = socket.socket()
    relay.bind((HOST, 0))
    relay.listen(1)
    sent = []

    def pump():
        a, _ = relay.accept()
        d = socket.create_connection((HOST, port))
        ends = {a: d, d: a}
        while ends:
            for s in select.select(list(ends), [], [], 30)[0]:
                if s not in ends:
                    continue
                data = s.recv(65536)
                if s is a and data:
                    sent.append(data)
                if not data:
                    ends.pop(ends.pop(s), None)
                    continue
                ends[s].sendall(data)
        a.close()
        d.close()
    t = threading.Thread(target=pump)
    t.start()
    with socket.create_connection(relay.getsockname()) as s:
        session = agent.handshake(s, psk)
        s.sendall(struct.pack(">I", 1))
        agent.decrypt_reply(session, *agent.read_reply(s))
    t.join()
    relay.close()
    first = b"".join(sent)
    return first[:4 + struct.unpack(">I", first[:4])[0]]


def hold(port, sources, frames, hello_at, stop):
    """Keeps one connection open from each of sources, reopening each as soon as the daemon
    closes it. With hello_at, each sends a first-version first frame that many seconds after
    its connect; with frames, each sends the next of them at once."""
    late = agent.frame(agent.old_hello())
    held = [None] * len(sources)  # [socket, connected at, sent] of each source
    turn = [0]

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
        if frames:
            select.select([], [s], [], 1.0)
            try:
                s.send(frames[turn[0] % len(frames)])
            except OSError:
                pass
            turn[0] += 1
            held[k][2] = True

    while not stop.is_set():
        now = time.monotonic()
        for k, h in enumerate(held):
            if h is None:
                reopen(k)
            elif hello_at is not None and not h[2] and now - h[1] >= hello_at:
                h[2] = True
                try:
                    h[0].send(late)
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


def send_and_close(port, sources, data, after_challenge, stop, made):
    """One sender: connect, (read frame 0,) send data, close, as fast as it can."""
    k = n = 0
    while not stop.is_set():
        try:
            with socket.socket() as s:
                s.settimeout(FETCH_BOUND)
                s.bind((sources[k % len(sources)], 0))
                s.connect((HOST, port))
                if after_challenge:
                    agent.read_challenge(s)
                s.sendall(data)
            n += 1
        except (OSError, agent.AgentError):
            pass
        k += 1
        if n % 64 == 0:
            with made.get_lock():
                made.value += 64
                n = 0
    with made.get_lock():
        made.value += n


def stream(port, rate, stop, made, source=HOST):
    """Connections from source (the agent's own address) at rate a second (None: as fast as it
    can), each held until the daemon closes it; at most STREAM_OPEN at once (then the oldest is
    closed)."""
    ep = select.epoll()
    held, order = {}, collections.deque()
    n, t0 = 0, time.monotonic()
    while not stop.is_set():
        due = 64 if rate is None else min(64, int((time.monotonic() - t0) * rate) - n)
        for _ in range(max(0, due)):
            while len(held) >= STREAM_OPEN:
                old = order.popleft()
                if old.fileno() >= 0:
                    ep.unregister(old.fileno())
                    del held[old.fileno()]
                    old.close()
            s = socket.socket()
            s.setblocking(False)
            try:
                if source != HOST:
                    s.bind((source, 0))
                connected = s.connect_ex((HOST, port))
            except OSError:
                connected = None
            if connected not in (0, errno.EINPROGRESS):
                s.close()
                continue
            held[s.fileno()] = s
            order.append(s)
            ep.register(s.fileno(), select.EPOLLIN | select.EPOLLRDHUP)
            n += 1
        if len(order) > 2 * len(held) + 1024:
            order = collections.deque(x for x in order if x.fileno() >= 0)
        for fd, _ in ep.poll(0 if due > 0 else 0.001):
            s = held.get(fd)
            try:
                gone = s is not None and s.recv(4096) == b""
            except BlockingIOError:
                gone = False
            except OSError:
                gone = True
            if gone:
                ep.unregister(fd)
                del held[fd]
                s.close()
    for s in held.values():
        s.close()
    with made.get_lock():
        made.value += n


class Load:
    """Holders (hold), senders (send_and_close) or a stream in processes of their own while
    body runs."""

    def __init__(self, port, sources=(), frames=(), hello_at=None, flood=None, rate=False,
                 also=False):
        self.stop = multiprocessing.Event()
        self.made = multiprocessing.Value("l", 0)
        self.procs = []
        if rate is not False:
            self.procs.append(multiprocessing.Process(
                target=stream, args=(port, rate, self.stop, self.made)))
        if also:
            self.procs.append(multiprocessing.Process(
                target=stream, args=(port, None, self.stop, self.made, ALSO)))
        if sources:
            self.procs.append(multiprocessing.Process(
                target=hold, args=(port, list(sources), list(frames), hello_at, self.stop)))
        if flood:
            addresses, data, after_challenge = flood
            for k in range(SENDERS):
                mine = addresses[k % len(addresses):] + addresses[:k % len(addresses)]
                self.procs.append(multiprocessing.Process(
                    target=send_and_close,
                    args=(port, mine, data, after_challenge, self.stop, self.made)))

    def run(self, body):
        for p in self.procs:
            p.start()
        t0 = time.monotonic()
        try:
            time.sleep(1.0)  # the load is in place before the agent starts
            return body()
        finally:
            self.seconds = time.monotonic() - t0
            self.stop.set()
            for p in self.procs:
                p.join()


def agent_run(port, psk, want, seconds, lib=False):
    lat, tried = [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        tried += 1
        d = fetch(port, psk, want, lib)
        if d is not None:
            lat.append(d)
        time.sleep(max(0.0, start + PERIOD - time.monotonic()))
    return tried, lat


def at_once(port, psk, want, n=8, rounds=20, lib=False):
    lat, tried, whole = [], 0, 0
    for _ in range(rounds):
        got = [None] * n

        def one(k):
            got[k] = fetch(port, psk, want, lib)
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


def row(name, tried, lat, met, extra=""):
    pct = 100.0 * len(lat) / tried if tried else 0.0
    print("%-14s %4d of %4d served (%5.1f %%)  p50 %8.1f ms  p99 %8.1f ms  %-4s%s" %
          (name, len(lat), tried, pct, 1000 * quantile(lat, 0.5), 1000 * quantile(lat, 0.99),
           "ok" if met else "MISS", extra), flush=True)


def goal(tried, lat):
    return tried > 0 and len(lat) >= 0.95 * tried and quantile(lat, 0.99) < 2.5


def main():
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 40.0
    only = sys.argv[3].split(",") if len(sys.argv) > 3 else [""]
    ke.KEYSERV = os.path.join(build, "keyserv", "krel_keyserv")
    ke.SETUP = os.path.join(build, "krel", "krel_setup")
    ke.CERTMILL = os.path.join(build, "certmill", "certmill")
    ke.keep_pid_file()
    ke.become_subreaper()
    global LIB
    lib_path = os.path.join(build, "krel", "libkrel.so")
    i = ke.Install()
    try:
        i.start()
        if os.path.exists(lib_path):
            os.environ["KREL_INST_HOME"] = i.inst
            LIB = ctypes.CDLL(lib_path)
            LIB.krelChannelConnect.argtypes = [ctypes.c_int, ctypes.c_char_p]
        want = ke.file_pair(i, "db", ke.DB_PW)[0]
        port, psk = i.port, i.psk
        replayed = capture(port, psk)
        old = agent.frame(agent.old_hello())
        four = ["127.70.0.%d" % (a + 1) for a in range(4)]
        sixteen = ["127.71.0.%d" % (a + 1) for a in range(16)]
        loads = [
            ("idle", {}),
            ("16x4 silent", dict(sources=["127.50.0.%d" % (a + 1) for a in range(16)] * 4)),
            ("16x4 old late", dict(sources=["127.51.0.%d" % (a + 1) for a in range(16)] * 4,
                                   hello_at=HELLO_AT)),
            ("own 4", dict(sources=[HOST] * 4)),
            ("own 36", dict(sources=[HOST] * 36)),
            ("4x36 silent", dict(sources=["127.60.0.%d" % (a + 1) for a in range(4)] * 36)),
            ("old 4", dict(flood=(four, old, False))),
            ("old 16", dict(flood=(sixteen, old, False))),
            ("replay 16", dict(flood=(sixteen, replayed, False))),
            ("replay late", dict(flood=(sixteen, replayed, True))),
            ("own 4 hold", dict(sources=[HOST] * 4, frames=[old, replayed])),
            ("own 36 hold", dict(sources=[HOST] * 36, frames=[old, replayed])),
        ]
        fill254 = ["127.0.1.%d" % (a + 1) for a in range(254)]
        fill63 = ["127.0.2.%d" % (a + 1) for a in range(63)] * 4
        for fill, fname in ((fill254, "254x1"), (fill63, "63x4")):
            for rate, also, rname in ((2000, False, "2000"), (None, False, "max"),
                                      (2000, True, "2000+max")):
                for kind in ("py", "lib"):
                    loads.append(("%s %s %s" % (fname, rname, kind),
                                  dict(sources=fill, rate=rate, also=also, lib=kind == "lib")))
        print("agent of %s, a fetch every %.2f s, %.0f s a load; captured frame 1: %d bytes" %
              (HOST, PERIOD, seconds, len(replayed)), flush=True)
        idle_p50 = None
        for name, how in loads:
            if not any(o in name for o in only) and name != "idle":
                continue
            lib = how.pop("lib", False)
            if lib and LIB is None:
                continue
            load = Load(port, **how)
            tried, lat = load.run(lambda: agent_run(port, psk, want, seconds, lib))
            extra = ""
            if "rate" in how:
                extra = "  stream: %d connections (%.0f/s)" % (
                    load.made.value, load.made.value / load.seconds)
            if "flood" in how:
                extra = "  flood: %d connections (%.0f/s)" % (
                    load.made.value, load.made.value / load.seconds)
            row(name, tried, lat, goal(tried, lat), extra)
            if name == "idle":
                idle_p50 = quantile(lat, 0.5)
            pause = PAUSE
            if "flood" in how:
                time.sleep(AFTER_FLOOD)
                pause -= AFTER_FLOOD
                d = fetch(port, psk, want)
                bound = max(10 * idle_p50, 0.5)
                print("%-14s first fetch %.0f s after the flood: %s (goal: 10 x idle p50 %.1f "
                      "ms, or 500 ms)  %s" % (
                          "", AFTER_FLOOD, "not served" if d is None else "%.1f ms" % (1000 * d),
                          10000 * idle_p50, "ok" if d is not None and d <= bound else "MISS"),
                      flush=True)
            time.sleep(pause)
        held = [("8 at once", dict(sources=["127.60.0.%d" % (a + 1) for a in range(4)] * 36)),
                ("8 once replay", dict(sources=["127.61.0.%d" % (a + 1) for a in range(4)] * 36,
                                      frames=[replayed]))]
        held += [("8 2000 " + kind, dict(sources=fill254, rate=2000, lib=kind == "lib"))
                 for kind in ("py", "lib")]
        for name, how in held:
            if not any(o in name for o in only):
                continue
            lib = how.pop("lib", False)
            if lib and LIB is None:
                continue
            need = 19 if "rate" in how else 20
            tried, lat, whole = Load(port, **how).run(
                lambda: at_once(port, psk, want, lib=lib))
            row(name, tried, lat, whole >= need, "  rounds all served: %d of 20" % whole)
            time.sleep(PAUSE)
        out, _, rc = i.stop()
        if rc != 0:
            print("stop failed: " + out)
    finally:
        i.close()


if __name__ == "__main__":
    main()
