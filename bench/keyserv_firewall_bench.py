#!/usr/bin/env python3
"""An agent's key fetches under a flood of new connections, with the host firewall's rules in
place, for the rules that the README gives against such floods.

    bench/keyserv_firewall_bench.py BUILD_DIR RULES ADDRESSES [SECONDS [FLOOD_USER [AGENT_USER]]]

As root. The run makes a network namespace, a mount namespace with /tmp and /dev/shm of its own
and an IPC namespace (testsupport/private_tmp.sh), so neither the rules nor the daemon touch the
host. There: lo up, more source ports (net.ipv4.ip_local_port_range "10000 65000"), the shell
lines of the file RULES run in order ("-": none; the rules as printed, the port being 7010), a
throwaway install and its daemon on 127.0.0.1:7010 (as the service tests make them). Then
FLOOD_USER's processes (default nobody) connect without waiting from ADDRESSES addresses of
127/8 as fast as they can, each connection closed at once (a FIN: the daemon sends its frame 0
and reads the end, the costlier flood; a reset costs it less), while AGENT_USER
(default root) fetches the DB pair every 0.25 s for SECONDS (default 20), each fetch given 12 s,
as bench/keyserv_silent_bench.py's agent. Printed: the fetches served and their p50/p99, the
flood's connects a second, and the connection tracker's drops where the rules track
connections. Not part of CI."""
# Loaded before the agent becomes an account that may not read the interpreter's library.
import encodings.idna  # noqa: F401
import multiprocessing
import os
import pwd
import socket
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import keyserv_silent_bench as sb  # noqa: E402

ke = sb.ke
PORT = 7010
FLOODERS = 6  # processes of the flood: more than the daemon's one core can take from one
IP_BIND_ADDRESS_NO_PORT = 24


def flood(sources, user, stop, made):
    drop_to(user)
    n = k = 0
    while not stop.is_set():
        s = socket.socket()
        try:
            # The port is chosen at the connect, which may reuse one left in TIME_WAIT on
            # loopback: a bind's own choice runs out of ports within seconds.
            s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
            s.setblocking(False)
            s.bind((sources[k % len(sources)], 0))
            s.connect_ex((sb.HOST, PORT))
            n += 1
        except OSError:
            pass
        s.close()
        k += 1
    with made.get_lock():
        made.value += n


def drop_to(user):
    pw = pwd.getpwnam(user)
    os.setgroups([])
    os.setgid(pw.pw_gid)
    os.setuid(pw.pw_uid)


def agent(user, psk, want, seconds, out):
    drop_to(user)
    out.send(sb.agent_run(PORT, psk, want, seconds))


def tracker_drops():
    """Connections the tracker refused for a full table (drop), and the entries it gave up
    (early_drop), summed over the processors."""
    try:
        with open("/proc/net/stat/nf_conntrack") as f:
            head, *rows = [line.split() for line in f]
    except OSError:
        return None
    at = {name: head.index(name) for name in ("drop", "early_drop")}
    return {name: sum(int(r[i], 16) for r in rows) for name, i in at.items()}


def listen_drops():
    """SYNs the kernel dropped for a full listen queue."""
    with open("/proc/net/netstat") as f:
        head, vals = [line.split() for line in f][:2]
    return int(vals[head.index("ListenDrops")])


def inside(build, rules, addresses, seconds, flood_user, agent_user):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["sysctl", "-q", "-w", "net.ipv4.ip_local_port_range=10000 65000"], check=True)
    for line in rules.splitlines():
        if line.strip() and not line.lstrip().startswith("#"):
            subprocess.run(line, shell=True, check=True)
    ke.KEYSERV = os.path.join(build, "keyserv", "krel_keyserv")
    ke.SETUP = os.path.join(build, "krel", "krel_setup")
    ke.CERTMILL = os.path.join(build, "certmill", "certmill")
    ke.become_subreaper()
    i = ke.Install()
    try:
        i.port = PORT
        i.write_cfg()
        i.start()
        want = ke.file_pair(i, "db", ke.DB_PW)[0]
        sources = ["127.72.%d.%d" % (a // 250, a % 250 + 1) for a in range(addresses)]
        stop, made = multiprocessing.Event(), multiprocessing.Value("l", 0)
        procs = [multiprocessing.Process(target=flood, args=(sources[k:] + sources[:k],
                                                             flood_user, stop, made))
                 for k in range(FLOODERS)]
        before, dropped = tracker_drops(), listen_drops()
        for p in procs:
            p.start()
        t0 = time.monotonic()
        time.sleep(1.0)  # the flood is in place before the agent starts
        mine, theirs = multiprocessing.Pipe()
        a = multiprocessing.Process(target=agent, args=(agent_user, i.psk, want, seconds, theirs))
        a.start()
        theirs.close()
        try:
            tried, lat = mine.recv()
        except EOFError:  # the agent failed: its error is on standard error
            tried, lat = 0, []
        a.join()
        stop.set()
        for p in procs:
            p.join()
        rate = made.value / (time.monotonic() - t0)
        after, dropped = tracker_drops(), listen_drops() - dropped
        tracked = ", listen queue drops %d" % dropped
        if before is not None and after is not None:
            tracked += ", tracker: drop %d, early_drop %d" % tuple(
                after[k] - before[k] for k in ("drop", "early_drop"))
        sb.row("%d addr" % addresses, tried, lat, sb.goal(tried, lat),
               "  flood as %s: %.0f/s; agent as %s%s" % (flood_user, rate, agent_user, tracked))
        i.stop()
    finally:
        i.close()


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    addresses = int(sys.argv[3])
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 20.0
    flood_user = sys.argv[5] if len(sys.argv) > 5 else "nobody"
    agent_user = sys.argv[6] if len(sys.argv) > 6 else "root"
    if os.environ.get("KREL_FIREWALL_BENCH") != "inside":
        rules = "" if sys.argv[2] == "-" else open(sys.argv[2]).read()
        env = dict(os.environ, KREL_FIREWALL_BENCH="inside", KREL_FIREWALL_RULES=rules)
        tmp = os.path.join(here, "..", "testsupport", "private_tmp.sh")
        # The build tree may lie under /tmp: it is bound back into the private one.
        cmd = ["unshare", "-n", tmp, "--ipc", "--keep", build, "--",
               sys.executable] + sys.argv
        sys.exit(subprocess.run(cmd, env=env).returncode)
    inside(build, os.environ["KREL_FIREWALL_RULES"], addresses, seconds, flood_user, agent_user)


if __name__ == "__main__":
    main()
