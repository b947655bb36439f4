"""The key service end to end: the segment read through System V calls and reversed by
openssl, key requests of a Python agent written from the wire formats, parallel agents, and
hostile peers that get no key byte while the daemon keeps serving."""
import concurrent.futures
import os
import re
import select
import signal
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent  # noqa: E402
import keyserv_env as ke  # noqa: E402

ke.take_args(sys.argv)
HOST = "127.0.0.1"
CHANNEL_FAIL = "Failure to establish an encrypted channel for the key pair transfer."
HEADER_FAIL = "Failed to receive the key pair request header. "
REPLY_FAIL = "key pair data transmission failure."
REFUSED = "Connection closed unserved: the key manager serves a limited number of connections at once."
MORE_REFUSED = "More connections closed unserved at the connection limit."
MORE_FAILURES = "More failures to establish an encrypted channel for the key pair transfer."
TERMINATED = "Software ZirUzevidi terminated."
LOW_LIMIT = ("\nThe hard limit of open files (%d) leaves software ZirUzevidi %d of its 16384 "
             "places for connections waiting for their agent's answer: raise it to 16640 "
             "(ulimit -Hn 16640 before the start, or LimitNOFILE=16640 in its systemd unit).\n")
LOW_LIMIT_RECORD = ("The hard limit of open files leaves fewer places for connections waiting for "
                    "their agent's answer; raise it (ulimit -Hn, systemd's LimitNOFILE).")
FIRST_RECORDS = 16  # addresses whose first failure of an interval is recorded at once
ACCEPTS_PER_ROUND = 32


def counts(lines, record):
    """The counts of the summary records of one kind."""
    return [int(re.search(r" count=(\d+)", l).group(1)) for l in lines if record in l]


def connect_from(port, source=HOST):
    s = socket.socket()
    s.settimeout(agent.GUARD)
    s.bind((source, 0))
    s.connect((HOST, port))
    return s


def drain(s):
    """Everything the daemon sends until it closes."""
    data = b""
    while True:
        try:
            piece = s.recv(4096)
        except ConnectionResetError:
            return data
        if not piece:
            return data
        data += piece


def send_and_drain(s, data):
    """Sends data and ends the stream (the daemon may have closed already), then drains."""
    try:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    return drain(s)


def unserved(data):
    """What the daemon sends a connection it closes unserved: nothing, or its frame 0 alone."""
    return data == b"" or (len(data) == 4 + agent.CHALLENGE_BYTES and data[4:8] == agent.TAG)


def answer_and_fetch(i, sock, a, challenge):
    """The agent's answer to its held frame 0, then its request: the certificate served."""
    hello = agent.hello_body(challenge, i.psk, a)
    sock.sendall(agent.frame(hello))
    session = agent.finish(sock, i.psk, a, challenge, hello)
    sock.sendall(struct.pack(">I", 1))
    cert, _ = agent.decrypt_reply(session, *agent.read_reply(sock))
    return cert


def still_open(s):
    """True while the daemon has not closed s and sent nothing but its frame 0 (left unread)."""
    p = select.poll()
    p.register(s, select.POLLRDHUP)
    if p.poll(0):
        return False
    timeout = s.gettimeout()
    s.setblocking(False)
    try:
        data = s.recv(4096, socket.MSG_PEEK)
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        s.settimeout(timeout)
    return bool(data) and unserved(data)


def may_raise_limits():
    """True when this process holds CAP_SYS_RESOURCE (a root of the host, not of a container that
    dropped it)."""
    with open("/proc/self/status") as f:
        eff = [int(l.split()[1], 16) for l in f if l.startswith("CapEff:")][0]
    return bool(eff >> 24 & 1)


def public_of_key(der):
    return ke.openssl("pkey", "-inform", "DER", "-pubout", stdin=der).stdout


def public_of_cert(der):
    return ke.openssl("x509", "-inform", "DER", "-noout", "-pubkey", stdin=der).stdout


class SeedOracle(unittest.TestCase):
    def test_agent_seed_matches_openssl(self):
        from cryptography.hazmat.primitives.ciphers import Cipher, modes
        for n in (16, 48, 1024):
            key, data = os.urandom(16), os.urandom(n)
            p = ke.openssl("enc", "-seed-ecb", "-nopad", "-K", key.hex(), "-provider", "legacy",
                           "-provider", "default", stdin=data)
            if p.returncode != 0:
                self.skipTest("openssl has no SEED: " + p.stderr.decode())
            e = Cipher(agent.SEED(key), modes.ECB()).encryptor()
            self.assertEqual(e.update(data) + e.finalize(), p.stdout)


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ke.become_subreaper()

    def run_install(self, keys):
        i = ke.Install(keys)
        try:
            self.check(i)
        finally:
            i.close()
        self.assertLess(agent.shm_probe(i.shm_key), 0)

    def test_certmill_keys(self):
        self.run_install("certmill")

    def test_openssl_keys(self):
        self.run_install("openssl")

    def check(self, i):
        i.start()
        db, site = ke.file_pair(i, "db", ke.DB_PW), ke.file_pair(i, "site", ke.SITE_PW)
        self.assertNotEqual(db[0], site[0])

        # The segment: size, mode, creator, layout, blobs.
        sid, perms, size, creator = ke.segments()[i.shm_key]
        self.assertEqual((perms, size), ("640", 4108))
        with open(ke.PID_FILE) as f:
            self.assertEqual(int(f.read()), creator)
        self.assertEqual(creator, i.daemon)
        self.assertTrue(ke.alive(creator))
        seg = agent.read_segment(i.shm_key)
        kblob, cblob, rest = agent.segment_blobs(seg)
        self.assertEqual(rest, bytes(len(rest)), "zeros after each blob")
        self.assertEqual((len(kblob) % 16, len(cblob) % 16), (0, 0))
        self.assertEqual(agent.reverse_blob(cblob, i.segment_secret), db[0])
        self.assertEqual(ke.normal_key(agent.reverse_blob(kblob, i.segment_secret)), db[1])
        self.other_user_sees_but_cannot_attach(i.shm_key)

        # Requests: 2 the site pair, every other mode the DB pair.
        for mode, want in ((0, db), (1, db), (3, db), (0xFFFFFFFF, db), (2, site)):
            with self.subTest(mode=mode):
                cert, key, (session, c1, c2) = agent.fetch(HOST, i.port, i.psk, mode)
                self.assertEqual(cert, want[0])
                self.assertEqual(ke.normal_key(key), want[1])
                self.assertEqual(public_of_key(key), public_of_cert(cert))
                self.assertGreater(len(c1), len(cert))
                # The key piece continues the certificate's chain.
                alone = agent.seed_cbc_decrypt(session[:16], bytes(16), c2)
                self.assertNotEqual(alone[:16], key[:16])
        self.assertIn("Request mode [2] dhkey [14]", ke.read(i.daemon_err))

        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            got = list(pool.map(lambda m: agent.fetch(HOST, i.port, i.psk, m)[:2], [1] * 16))
        self.assertEqual([(c, ke.normal_key(k)) for c, k in got], [db] * 16)

        out, err, rc = i.stop()
        self.assertEqual(rc, 0, out)
        self.assertLess(agent.shm_probe(i.shm_key), 0)
        self.assertFalse(ke.alive(creator))
        for secret in (ke.DB_PW, ke.SITE_PW, i.segment_secret.hex()):
            self.assertNotIn(secret, ke.read(i.daemon_out) + ke.read(i.daemon_err) + i.audit())

    def other_user_sees_but_cannot_attach(self, key):
        pid = os.fork()
        if pid == 0:
            code = 10
            try:
                os.setgid(65534)
                os.setuid(65534)
                sid = agent.shm_probe(key)
                addr = agent._libc.shmat(sid, None, agent.SHM_RDONLY) if sid >= 0 else None
                code = 1 if sid < 0 else (0 if addr in (None, 2**64 - 1) else 2)
            finally:
                os._exit(code)
        st = ke.reap(pid)
        self.assertEqual(os.WEXITSTATUS(st), 0, "1: probe failed, 2: attached")


class HostilePeers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ke.become_subreaper()
        cls.i = ke.Install()
        # Every failed agreement recorded at once (no summary interval), so each case shows.
        cls.i.keyserv = ke.SEAMS
        cls.i.start(cls.i.env(KREL_KEYSERV_SUMMARY_SECONDS="0",
                              KREL_KEYSERV_STOP_REPLIES_TO="127.42.0.1"))
        cls.db = ke.file_pair(cls.i, "db", ke.DB_PW)

    @classmethod
    def tearDownClass(cls):
        out, err, rc = cls.i.stop()
        cls.i.close()
        assert rc == 0, out

    def connect(self):
        return socket.create_connection((HOST, self.i.port), timeout=agent.GUARD)

    def drain(self, s):
        return drain(s)

    def still_serving(self):
        cert, key, _ = agent.fetch(HOST, self.i.port, self.i.psk, 1)
        self.assertEqual((cert, ke.normal_key(key)), self.db)

    def expect(self, record, case):
        """Runs case (which returns what the peer received after its last own step) and checks
        that no key byte came, the record was written and the daemon still serves."""
        before = self.i.audit_count(record)
        got = case()
        self.assertTrue(unserved(got), got)
        self.assertTrue(self.i.wait_audit(record, before + 1), record)
        self.still_serving()

    def test_garbage_before_the_agreement(self):
        # The daemon reads the first frame itself and may close before the peer's last send.
        def send_then_drain(data):
            def case():
                with self.connect() as s:
                    return send_and_drain(s, data)
            return case
        hello_len = 4 + 32 + 256 + 32
        cases = {
            "random bytes": os.urandom(700),
            "length 0xFFFFFFFF": b"\xff\xff\xff\xff" + os.urandom(64),
            "truncated frame": struct.pack(">I", hello_len) + agent.TAG + os.urandom(100),
            "empty stream": b"",
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.expect(CHANNEL_FAIL, send_then_drain(data))

    def test_values_outside_the_group(self):
        for name, A in (("0", 0), ("1", 1), ("p-1", agent.P - 1), ("p", agent.P)):
            with self.subTest(A=name):
                def case(A=A):
                    with self.connect() as s:
                        with self.assertRaises(agent.AgentError):
                            agent.handshake(s, self.i.psk, public=A)
                        return self.drain(s)
                self.expect(CHANNEL_FAIL, case)

    def test_wrong_credential(self):
        # The daemon checks the proof itself: no reply comes, no child was started.
        def case():
            psk = bytes(b ^ 1 for b in self.i.psk)
            with self.connect() as s:
                challenge = agent.read_challenge(s)
                s.sendall(agent.frame(agent.hello_body(challenge, psk, agent.new_exponent())))
                return self.drain(s)
        self.expect(CHANNEL_FAIL, case)

    def test_short_request(self):
        def case():
            with self.connect() as s:
                agent.handshake(s, self.i.psk)
                s.sendall(b"\x00\x00")
                s.shutdown(socket.SHUT_WR)
                return self.drain(s)
        self.expect(HEADER_FAIL, case)

    def test_request_in_pieces_is_served(self):
        with self.connect() as s:
            session = agent.handshake(s, self.i.psk)
            for b in struct.pack(">I", 2):
                s.sendall(bytes([b]))
            c1, c2 = agent.read_reply(s)
        cert, _ = agent.decrypt_reply(session, c1, c2)
        self.assertEqual(cert, ke.file_pair(self.i, "site", ke.SITE_PW)[0])

    def test_silence_past_the_timeout(self):
        # Both waits run at once; each ends when the daemon's child gives up.
        results = {}

        def before_agreement():
            with self.connect() as s:
                results["before"] = self.drain(s)

        def after_agreement():
            with self.connect() as s:
                agent.handshake(s, self.i.psk)
                results["after"] = self.drain(s)
        c0, h0 = self.i.audit_count(CHANNEL_FAIL), self.i.audit_count(HEADER_FAIL)
        threads = [threading.Thread(target=f) for f in (before_agreement, after_agreement)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(agent.GUARD)
        self.assertTrue(unserved(results.pop("before")))
        self.assertEqual(results, {"after": b""})
        self.assertTrue(self.i.wait_audit(CHANNEL_FAIL, c0 + 1))
        self.assertTrue(self.i.wait_audit(HEADER_FAIL, h0 + 1))
        self.still_serving()

    def test_close_during_the_reply(self):
        # Seam: the child of this address stops once the request is in. The peer resets its
        # connection meanwhile, so the reply, built after a key-file decryption, meets a closed
        # peer: the child records it, ends, and the daemon serves on.
        source = "127.42.0.1"
        before = self.i.audit_count(REPLY_FAIL)
        s = connect_from(self.i.port, source)
        agent.handshake(s, self.i.psk)
        s.sendall(struct.pack(">I", 1))
        self.assertTrue(ke.poll(lambda: [p for p in ke.children_of(self.i.daemon)
                                         if ke.state(p) == "T"]))
        child = [p for p in ke.children_of(self.i.daemon) if ke.state(p) == "T"][0]
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        os.kill(child, signal.SIGCONT)
        self.assertTrue(self.i.wait_audit(REPLY_FAIL, before + 1))
        self.assertTrue(ke.poll(lambda: child not in ke.children_of(self.i.daemon)))
        self.assertNotIn(TERMINATED, self.i.audit(), "no stop")
        self.still_serving()


class Floods(ke.InstallCase):
    """Many connections at once: children are bounded, failed agreements summarised."""

    def children(self):
        """The daemon's connection children, until it has reaped them."""
        return ke.children_of(self.i.daemon)

    def greeted(self, source=HOST, n=1):
        """n connections from source that prove the credential and send nothing more: each
        gets a child, or waits for one. Their children stop at once when the daemon runs with
        KREL_KEYSERV_STOP_CHILDREN_OF naming source (see release)."""
        conns = []
        for _ in range(n):
            s = connect_from(self.i.port, source)
            challenge = agent.read_challenge(s)
            s.sendall(agent.frame(agent.hello_body(challenge, self.i.psk, agent.new_exponent())))
            conns.append(s)
        return conns

    def release(self):
        """Lets the stopped children go on: their agents are gone or their time is up. Each
        child of a listed address stops itself, perhaps only now; the others end."""
        for pid in self.children():
            ke.let_go(pid)

    def test_connections_beyond_the_bound_are_closed_without_a_child(self):
        i = self.i
        i.keyserv = ke.SEAMS
        i.start(i.env(KREL_KEYSERV_MAX_CHILDREN="2", KREL_KEYSERV_STOP_CHILDREN_OF=HOST))
        held = self.greeted(n=2)
        try:
            self.assertTrue(ke.poll(lambda: len(self.children()) == 2))
            for n in range(3):
                with self.greeted()[0] as s:
                    # A child would answer the hello; this one is closed at once.
                    self.assertEqual(drain(s), b"")
            self.assertTrue(i.wait_audit(REFUSED))
            self.assertEqual(i.audit_count(REFUSED), 1, "the first of the interval only")
            self.assertEqual(len(self.children()), 2)
        finally:
            for s in held:
                s.close()
            self.release()
        # Their children end; a place is free again.
        self.assertTrue(ke.poll(lambda: not self.children()))
        cert, _, _ = agent.fetch(HOST, i.port, i.psk, 1, source="127.0.0.2")
        self.assertGreater(len(cert), 0)
        # A stop signal writes what is still counted.
        os.kill(i.daemon, signal.SIGTERM)
        ke.reap(i.daemon)
        i.daemon = None
        self.assertTrue(i.wait_audit("Software ZirUzevidi terminated."))
        lines = [l for l in i.audit().splitlines() if MORE_REFUSED in l]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(" count=2 ", lines[0])
        self.assertEqual(i.run(["-stop"])[2], 0)

    def fail_agreements(self, n, source=HOST):
        """n connections whose child fails the key agreement on a proven first frame whose
        value is outside the group; each has ended."""
        for _ in range(n):
            with connect_from(self.i.port, source) as s:
                challenge = agent.read_challenge(s)
                send_and_drain(s, agent.frame(agent.hello_body(challenge, self.i.psk, 2, public=1)))

    def refuse_first_frames(self, source):
        """A connection from source whose first bytes are no agent's frame: the daemon closes
        it; it has ended."""
        with connect_from(self.i.port, source) as s:
            send_and_drain(s, b"GET / HTTP/1.0\r\n\r\n")

    def sigterm(self):
        """Stops the daemon as a signal would; its summaries and its record are written."""
        i = self.i
        os.kill(i.daemon, signal.SIGTERM)
        st = ke.reap(i.daemon)
        i.daemon = None
        self.assertTrue(i.wait_audit(TERMINATED))
        return st

    def six_failures_of_one_peer(self):
        """A daemon, six failed agreements of 127.0.0.1: the first recorded, five counted."""
        i = self.i
        i.start()
        self.fail_agreements(6)
        # The children reported before they closed: the daemon has read every report before it
        # takes this connection.
        agent.fetch(HOST, i.port, i.psk, 1)
        self.assertTrue(i.wait_audit(CHANNEL_FAIL))
        self.assertEqual(i.audit_count(CHANNEL_FAIL), 1)
        self.assertIn("peer=127.0.0.1", [l for l in i.audit().splitlines() if CHANNEL_FAIL in l][0])

    def assert_five_counted(self):
        lines = [l for l in self.i.audit().splitlines() if MORE_FAILURES in l]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("peer=127.0.0.1 count=5 ", lines[0])

    def test_failed_agreements_of_one_peer_make_one_record(self):
        self.six_failures_of_one_peer()
        self.sigterm()
        self.assert_five_counted()
        self.assertEqual(self.i.run(["-stop"])[2], 0)

    def test_stop_command_writes_what_is_counted(self):
        # The stop command asks the daemon to end: the summary still counted is written.
        i = self.i
        self.six_failures_of_one_peer()
        pid = i.daemon
        out, err, rc = i.run(["-stop"])
        self.assertEqual(rc, 0, out)
        self.assertIn(ke.STOPPED, out)
        st = ke.reap(pid)
        i.daemon = None
        self.assertTrue(os.WIFEXITED(st) and os.WEXITSTATUS(st) == 1, st)
        self.assertTrue(i.wait_audit("Stopped software ZirUzevidi"))
        self.assert_five_counted()
        self.assertEqual(i.audit_count(TERMINATED), 1)

    def test_many_addresses_cost_a_bounded_number_of_records(self):
        # One connect and close from each of 300 addresses: the loop records the first failure
        # of a bounded number of them and counts the rest, so a legitimate agent queued behind
        # them waits for no record. Every failure is counted once.
        i = self.i
        i.start()
        n = 300
        for k in range(n):
            ke.connect_close(i.port, ke.loopback(k))
        cert, _, _ = agent.fetch(HOST, i.port, i.psk, 1)
        self.assertGreater(len(cert), 0)
        self.assertTrue(ke.poll(lambda: not self.children()))
        self.sigterm()
        lines = i.audit().splitlines()
        firsts = [l for l in lines if CHANNEL_FAIL in l]
        self.assertLessEqual(len(firsts), FIRST_RECORDS)
        others = [l for l in lines if MORE_FAILURES in l and "peer=other addresses" in l]
        self.assertEqual(len(others), 1, others)
        refused = len([l for l in lines if REFUSED in l]) + sum(counts(lines, MORE_REFUSED))
        self.assertEqual(len(firsts) + sum(counts(lines, MORE_FAILURES)) + refused, n)
        self.assertEqual(i.run(["-stop"])[2], 0)

    def test_one_address_cannot_hold_every_slot(self):
        i = self.i
        i.keyserv = ke.SEAMS
        i.start(i.env(KREL_KEYSERV_MAX_CHILDREN="12",
                      KREL_KEYSERV_STOP_CHILDREN_OF="127.30.0.1 127.31.0.1"))
        held = []
        try:
            # 64 first frames of one peer: 4 get a child, 32 wait, the rest are closed.
            held += self.greeted("127.30.0.1", 64)
            self.assertTrue(i.wait_audit(REFUSED))
            self.assertIn(" limit=4 per address",
                          [l for l in i.audit().splitlines() if REFUSED in l][0])
            self.assertTrue(ke.poll(lambda: len(self.children()) == 4))
            # Another peer is served meanwhile.
            cert, _, _ = agent.fetch(HOST, i.port, i.psk, 1, source="127.0.0.2")
            self.assertGreater(len(cert), 0)
            # An agent whose address holds all of its slots waits for one, not refused.
            first = self.children()
            second = self.greeted("127.31.0.1", 4)
            held += second
            self.assertTrue(ke.poll(lambda: len(self.children()) == 8))
            known = self.children()
            with concurrent.futures.ThreadPoolExecutor(1) as pool:
                waiting = pool.submit(agent.fetch, HOST, i.port, i.psk, 1, "127.31.0.1")
                # One of that address's children ends: its slot goes to the waiting agent,
                # whose child (stopped too, by its address) is let go.
                os.kill(min(known - first), signal.SIGKILL)
                self.assertTrue(ke.poll(lambda: self.children() - known))
                self.assertTrue(ke.let_go(min(self.children() - known)))
                cert, _, _ = waiting.result(agent.GUARD)
            self.assertGreater(len(cert), 0)
        finally:
            for s in held:
                s.close()
            self.release()
        self.assertTrue(ke.poll(lambda: not self.children()))
        self.assertEqual(i.stop()[2], 0)

    def test_silent_connections_hold_no_child(self):
        # 40 connections of the agents' own address that never speak: more than the 4 children
        # and 32 waiting places of one address. They hold no child, and an agent of the same
        # address is served beside them.
        i = self.i
        i.start()
        silent = [connect_from(i.port) for _ in range(40)]
        try:
            cert, _, _ = agent.fetch(HOST, i.port, i.psk, 1)
            self.assertEqual(cert, ke.file_pair(i, "db", ke.DB_PW)[0])
            self.assertTrue(ke.poll(lambda: not self.children()))
            self.assertTrue(all(still_open(s) for s in silent))
        finally:
            for s in silent:
                s.close()
        self.assertEqual(i.stop()[2], 0)

    def test_full_pending_table_gives_the_oldest_place_of_all(self):
        # Seam: a table of 4, each place free to be taken at once. b of one address, then
        # a1..a3 of another: a fifth connection pushes out b, the oldest, whatever its address
        # holds; a1 then speaks and is served.
        i = self.i
        i.keyserv = ke.SEAMS
        i.start(i.env(KREL_KEYSERV_PENDING="4", KREL_KEYSERV_PENDING_MIN_AGE_MS="0"))
        b = connect_from(i.port, "127.40.0.2")
        a = [connect_from(i.port, "127.40.0.1") for _ in range(3)]
        c = connect_from(i.port, "127.40.0.1")
        try:
            self.assertTrue(unserved(drain(b)))
            self.assertTrue(i.wait_audit(REFUSED))
            line = [l for l in i.audit().splitlines() if REFUSED in l][0]
            self.assertIn("peer=127.40.0.2 limit=4 without a first frame", line)
            self.assertTrue(all(still_open(s) for s in a + [c]))
            session = agent.handshake(a[0], i.psk)
            a[0].sendall(struct.pack(">I", 1))
            cert, _ = agent.decrypt_reply(session, *agent.read_reply(a[0]))
            self.assertEqual(cert, ke.file_pair(i, "db", ke.DB_PW)[0])
        finally:
            for s in [b, c] + a:
                s.close()
        self.assertEqual(i.stop()[2], 0)

    def test_a_full_table_weighs_the_age_of_its_oldest_place(self):
        # Seam: a table of 4 whose places may be taken once 500 ms old. old waits 0.7 s, then 3
        # young connections fill the table: the agent's newcomer pushes out old, past that age
        # though the young are not, and is served; the young keep their places. A slow machine
        # only ages old further.
        i = self.i
        i.keyserv = ke.SEAMS
        i.start(i.env(KREL_KEYSERV_PENDING="4", KREL_KEYSERV_PENDING_MIN_AGE_MS="500"))
        old = connect_from(i.port, "127.44.0.2")
        agent.read_challenge(old)  # accepted, in the table
        time.sleep(0.7)
        young = [connect_from(i.port, "127.44.0.1") for _ in range(3)]
        for s in young:
            agent.read_challenge(s)
        mine = connect_from(i.port, "127.44.0.3")
        a = agent.new_exponent()
        challenge = agent.read_challenge(mine)
        try:
            self.assertTrue(i.wait_audit(REFUSED))
            line = [l for l in i.audit().splitlines() if REFUSED in l][0]
            self.assertIn("peer=127.44.0.2 limit=4 without a first frame", line)
            self.assertEqual(drain(old), b"")
            self.assertTrue(all(still_open(s) for s in young + [mine]))
            cert = answer_and_fetch(i, mine, a, challenge)
            self.assertEqual(cert, ke.file_pair(i, "db", ke.DB_PW)[0])
        finally:
            for s in young + [old, mine]:
                s.close()
        self.assertEqual(i.stop()[2], 0)

    def test_a_flood_from_the_agents_address_cannot_push_out_its_connection(self):
        # Seam: a table of 4 whose places none is taken from before it is a minute old, longer
        # than the test runs. An agent of 127.0.0.1 has its frame 0 and holds its answer while 3
        # silent connections of its address fill the table and 40 more arrive: each of those is
        # closed at once, the others keep their places, and the agent's answer is served.
        i = self.i
        i.keyserv = ke.SEAMS
        i.start(i.env(KREL_KEYSERV_PENDING="4", KREL_KEYSERV_PENDING_MIN_AGE_MS="60000"))
        mine = connect_from(i.port)
        a = agent.new_exponent()
        challenge = agent.read_challenge(mine)
        held = [connect_from(i.port) for _ in range(3)]
        try:
            for _ in range(40):
                with connect_from(i.port) as s:
                    self.assertTrue(unserved(drain(s)))
            self.assertTrue(all(still_open(s) for s in held + [mine]))
            cert = answer_and_fetch(i, mine, a, challenge)
            self.assertEqual(cert, ke.file_pair(i, "db", ke.DB_PW)[0])
            self.assertTrue(i.wait_audit(REFUSED))
            line = [l for l in i.audit().splitlines() if REFUSED in l][0]
            self.assertIn("peer=127.0.0.1 limit=4 without a first frame", line)
        finally:
            for s in held + [mine]:
                s.close()
        self.assertEqual(i.stop()[2], 0)

    def test_a_low_hard_limit_is_named_and_no_stream_keeps_its_places(self):
        # Started under a hard limit of 272 open files that it may not raise: 16 places are left
        # beside the 256 descriptors of the rest, which the start says and records. The age that
        # protects a place shrinks with the table, to 250 ms x 16 / 16,384: no whole millisecond.
        # Once 16 silent connections fill the table, a newcomer, the agent's, takes the oldest
        # place, where a fixed 250 ms would close it unserved.
        i = self.i
        out, _ = i.start(files=272)
        self.assertEqual(out, ke.START_LINE + LOW_LIMIT % (272, 16))
        self.assertTrue(i.wait_audit(LOW_LIMIT_RECORD))
        line = [l for l in i.audit().splitlines() if LOW_LIMIT_RECORD in l][0]
        self.assertIn("places=16 of=16384 hard_limit=272 needed=16640", line)
        silent = [connect_from(i.port, "127.43.0.2") for _ in range(16)]
        try:
            for s in silent:
                agent.read_challenge(s)  # accepted, in the table
            cert, _, _ = agent.fetch(HOST, i.port, i.psk, 1)
            self.assertEqual(cert, ke.file_pair(i, "db", ke.DB_PW)[0])
            self.assertTrue(unserved(drain(silent[0])))
            self.assertTrue(all(still_open(s) for s in silent[1:]))
            self.assertTrue(i.wait_audit(REFUSED))
            line = [l for l in i.audit().splitlines() if REFUSED in l][0]
            self.assertIn("peer=127.43.0.2 limit=16 without a first frame", line)
        finally:
            for s in silent:
                s.close()
        self.assertEqual(i.stop()[2], 0)

    @unittest.skipUnless(may_raise_limits(), "this process may not raise its hard limits")
    def test_the_daemon_raises_a_low_hard_limit_where_it_may(self):
        # With CAP_SYS_RESOURCE the start raises the hard limit of 1,024 to what the full table
        # needs, and says nothing of it.
        i = self.i
        out, _ = i.start(files=1024, may_raise=True)
        self.assertEqual(out, ke.START_LINE)
        with open("/proc/%d/limits" % i.daemon) as f:
            limit = [l.split()[3:5] for l in f if l.startswith("Max open files")][0]
        self.assertEqual(limit, ["16640", "16640"])
        self.assertNotIn(LOW_LIMIT_RECORD, i.audit())
        self.assertEqual(i.stop()[2], 0)

    def test_connections_that_never_finish_their_first_frame_are_dropped_in_time(self):
        # Seam: 2 s from the accept to the end of the key agreement. A silent connection and one
        # that sent part of its first frame are closed at that bound, each a failed agreement.
        i = self.i
        i.keyserv = ke.SEAMS
        i.start(i.env(KREL_KEYSERV_GREETING_MS="2000", KREL_KEYSERV_SUMMARY_SECONDS="0"))
        silent = connect_from(i.port, "127.41.0.1")
        partial = connect_from(i.port, "127.41.0.2")
        challenge = agent.read_challenge(partial)
        partial.sendall(agent.frame(agent.hello_body(challenge, i.psk, agent.new_exponent()))[:100])
        self.assertTrue(unserved(drain(silent)))
        self.assertEqual(drain(partial), b"")
        silent.close()
        partial.close()
        for peer in ("127.41.0.1", "127.41.0.2"):
            self.assertTrue(ke.poll(lambda: any(CHANNEL_FAIL in l and "peer=" + peer in l
                                                for l in i.audit().splitlines())), peer)
        self.assertFalse(self.children())
        self.assertEqual(i.stop()[2], 0)

    def test_summary_names_the_addresses_with_most_failures_first(self):
        # 16 decoys fail first and take the records made at once; 20 more addresses fail once
        # each; then one address fails 5 times. The summary names that one first, with its
        # count, then 15 of those that failed once; the rest go to "other addresses".
        i = self.i
        i.start()
        for k in range(36):
            self.refuse_first_frames(ke.loopback(k))
        for _ in range(5):
            self.refuse_first_frames("127.42.0.1")
        self.sigterm()
        lines = [l for l in i.audit().splitlines() if MORE_FAILURES in l]
        self.assertIn("peer=127.42.0.1 count=5 ", lines[0])
        self.assertEqual(counts(lines[1:16], MORE_FAILURES), [1] * 15)
        self.assertEqual(len(lines), 17, lines)
        self.assertIn("peer=other addresses count=5 ", lines[16])
        firsts = [l for l in i.audit().splitlines() if CHANNEL_FAIL in l]
        self.assertEqual(len(firsts), FIRST_RECORDS)
        self.assertEqual(i.run(["-stop"])[2], 0)

    def writer(self):
        """The pid of the daemon's record writer, or None."""
        for pid in ke.programs_of(self.i.inst, self.i.keyserv, writers=True):
            if ke.comm(pid) == ke.WRITER:
                return pid
        return None

    def test_a_record_writer_that_dies_is_replaced(self):
        i = self.i
        i.keyserv = ke.SEAMS
        i.start(i.env(KREL_KEYSERV_SUMMARY_SECONDS="0"))
        first = self.writer()
        self.assertIsNotNone(first)
        os.kill(first, signal.SIGKILL)
        self.assertTrue(ke.poll(lambda: self.writer() not in (None, first)))
        self.assertTrue(i.wait_audit("The audit record writer ended; a new one was started."))
        line = [l for l in i.audit().splitlines() if "a new one was started" in l][0]
        self.assertIn("signal=9 pid=%d restarts=1" % self.writer(), line)
        # The next records go through the new writer.
        before = i.audit_count(CHANNEL_FAIL)
        self.fail_agreements(1)
        self.assertTrue(i.wait_audit(CHANNEL_FAIL, before + 1))
        # Replaced a bounded number of times in a row; then the daemon writes its own records.
        for n in range(2, 6):
            w = self.writer()
            os.kill(w, signal.SIGKILL)
            self.assertTrue(ke.poll(lambda: self.writer() not in (None, w)), n)
            # A writer killed before it wrote what it was sent loses it: each in turn.
            self.assertTrue(i.wait_audit("a new one was started.", n), n)
        os.kill(self.writer(), signal.SIGKILL)
        self.assertTrue(i.wait_audit("the key manager writes its records itself from now on."))
        self.assertIsNone(self.writer())
        before = i.audit_count(CHANNEL_FAIL)
        self.fail_agreements(1)
        self.assertTrue(i.wait_audit(CHANNEL_FAIL, before + 1))
        self.assertEqual(i.audit_count("a new one was started."), 5)
        self.assertEqual(i.stop()[2], 0)

    def test_lost_reports_are_counted(self):
        # Seam: the report pipe is full and the daemon reads none. A child whose report finds
        # no room ends all the same, and its failure is counted, without an address.
        i = self.i
        i.keyserv = ke.SEAMS
        i.start(i.env(KREL_KEYSERV_REPORTS_FULL="1"))
        self.fail_agreements(1)
        self.assertTrue(ke.poll(lambda: not self.children()), "the child does not wait")
        self.sigterm()
        lines = [l for l in i.audit().splitlines() if MORE_FAILURES in l]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("peer=other addresses count=1 ", lines[0])
        self.assertEqual(i.run(["-stop"])[2], 0)


class Recording:
    """A socket that keeps what the agent sends through it: a relay's view of a real agent."""

    def __init__(self, sock):
        self.sock, self.sent = sock, []

    def sendall(self, data):
        self.sent.append(bytes(data))
        self.sock.sendall(data)

    def recv(self, n):
        return self.sock.recv(n)


class Proofs(ke.InstallCase):
    """A peer that cannot prove the agents' credential costs the daemon a read and at most one
    MAC, never a child or an exponentiation (which only children do); the seam build's counts
    say what the accept loop did."""

    def start(self, **env):
        i = self.i
        i.keyserv = ke.SEAMS
        self.counts_path = os.path.join(i.top, "counts")
        i.start(i.env(KREL_KEYSERV_COUNTS=self.counts_path, **env))

    def counts(self):
        out = {}
        with open(self.counts_path) as f:
            for line in f.read().splitlines():
                name, *values = line.split()
                out[name] = [int(v) for v in values]
        return out

    def served(self, source="127.0.0.2"):
        cert, _, _ = agent.fetch(HOST, self.i.port, self.i.psk, 1, source)
        self.assertEqual(cert, ke.file_pair(self.i, "db", ke.DB_PW)[0])

    def after(self, action, children=0):
        """What the loop did for action (which starts that many children) and one agent served
        after it: (accepted, proofs, children). The agent's child starts after everything before
        it was taken."""
        before = self.counts()
        action()
        self.served()
        want = before["children"][0] + children + 1
        self.assertTrue(ke.poll(lambda: self.counts()["children"][0] >= want))
        now = self.counts()
        return tuple(now[k][0] - before[k][0] for k in ("accepted", "proofs", "children"))

    def capture(self):
        """A real agent's first flight of bytes (its frame 1), the agent served."""
        with connect_from(self.i.port) as s:
            rec = Recording(s)
            session = agent.handshake(rec, self.i.psk)
            s.sendall(struct.pack(">I", 1))
            agent.decrypt_reply(session, *agent.read_reply(s))
        return rec.sent[0]

    def test_peers_without_the_credential_start_no_child(self):
        self.start()
        port, psk = self.i.port, self.i.psk
        replayed = self.capture()
        old = agent.frame(agent.old_hello())

        def at_once(data):
            def run():
                with connect_from(port) as s:
                    s.sendall(data)
            return run

        def after_challenge(make):
            def run():
                with connect_from(port) as s:
                    challenge = agent.read_challenge(s)
                    s.sendall(make(challenge))
                    self.assertEqual(drain(s), b"", "no reply")
            return run

        other = bytes(b ^ 0x40 for b in psk)
        cases = [
            # name, action, first frames whose proof the daemon checked
            ("gone at once", lambda: ke.connect_close(port, HOST), 0),
            ("the first version's frame at once", at_once(old), 0),
            ("the first version's frame after frame 0", after_challenge(lambda c: old), 0),
            # Taken before or after its bytes are in: refused unread, or its proof fails.
            ("a real agent's frame 1 replayed at once", at_once(replayed), (0, 1)),
            ("a real agent's frame 1 replayed after frame 0", after_challenge(lambda c: replayed), 1),
            ("proven under another credential", after_challenge(
                lambda c: agent.frame(agent.hello_body(c, other, agent.new_exponent()))), 1),
            ("proven over another frame 0", after_challenge(
                lambda c: agent.frame(agent.hello_body(agent.TAG + os.urandom(32), psk,
                                                       agent.new_exponent()))), 1),
            ("random bytes after frame 0", after_challenge(lambda c: os.urandom(328)), 0),
        ]
        for name, action, proofs in cases:
            with self.subTest(name):
                # The agent served after it accounts for one connection, proof and child.
                accepted, checked, children = self.after(action)
                self.assertEqual((accepted, children), (2, 1))
                self.assertIn(checked - 1, proofs if isinstance(proofs, tuple) else (proofs,))
        self.assertTrue(ke.poll(lambda: not ke.children_of(self.i.daemon)))
        self.assertEqual(self.i.stop()[2], 0)

    def test_holders_of_the_agents_own_address_hold_no_child(self):
        # Connections of the agents' own address that send the first version's frame at once,
        # or a real agent's frame 1 after their frame 0, and then hold: each is closed without a
        # child, and an agent of that address is served beside them.
        self.start()
        port = self.i.port
        replayed = self.capture()
        for n in (4, 36):
            with self.subTest(holders=n):
                holders = []

                def hold():
                    for k in range(n):
                        s = connect_from(port)
                        if k % 2:
                            s.sendall(agent.frame(agent.old_hello()))
                        else:
                            agent.read_challenge(s)
                            s.sendall(replayed)
                        holders.append(s)
                    self.served(HOST)
                    self.assertTrue(all(unserved(drain(s)) for s in holders))
                try:
                    accepted, proofs, children = self.after(hold, children=1)
                finally:
                    for s in holders:
                        s.close()
                self.assertEqual((accepted, children), (n + 2, 2))
                self.assertEqual(proofs, n // 2 + 2, "one MAC for each replay after frame 0")
        self.assertEqual(self.i.stop()[2], 0)

    def test_an_address_starts_a_bounded_number_of_children_a_second(self):
        # Seam: one start a second for an address. Three agents of one address at once are all
        # served, one after another, their children started a second apart by the daemon's
        # clock.
        self.start(KREL_KEYSERV_STARTS_PER_SECOND="1")
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            got = list(pool.map(lambda _: agent.fetch(HOST, self.i.port, self.i.psk, 1)[0],
                                range(3)))
        self.assertEqual(got, [ke.file_pair(self.i, "db", ke.DB_PW)[0]] * 3)
        self.assertTrue(ke.poll(lambda: self.counts()["children"][0] == 3))
        starts = self.counts()["starts"][:3]
        self.assertGreaterEqual(starts[0] - starts[1], 1000, starts)
        self.assertGreaterEqual(starts[1] - starts[2], 1000, starts)
        self.assertEqual(self.i.stop()[2], 0)

    def test_an_agent_that_stops_after_the_reply_holds_its_child_briefly(self):
        # A connection that proves nothing is closed 10 s after its accept; agents that stop
        # after the daemon's reply, before their tag or before their request, are closed
        # within the short bound after that reply: before it.
        i = self.i
        i.start()
        early = connect_from(i.port, "127.43.0.1")
        agent.read_challenge(early)
        results = {}

        def before_tag():
            with connect_from(i.port) as s:
                challenge = agent.read_challenge(s)
                s.sendall(agent.frame(agent.hello_body(challenge, i.psk, agent.new_exponent())))
                agent.recv_frame(s)
                results["tag"] = drain(s)

        def before_request():
            with connect_from(i.port) as s:
                agent.handshake(s, i.psk)
                results["request"] = drain(s)
        threads = [threading.Thread(target=f) for f in (before_tag, before_request)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(agent.GUARD)
        self.assertEqual(results, {"tag": b"", "request": b""})
        self.assertTrue(still_open(early), "closed before the agreement's own bound")
        early.close()
        self.assertEqual(i.stop()[2], 0)


class StopSignal(ke.InstallCase):
    def test_stop_signal_just_before_the_wait_ends_the_daemon(self):
        # The seam raises SIGTERM after the daemon looked for a stop signal and before it
        # waits, with no connection or child to wake it: the wait must end all the same.
        i = self.i
        i.keyserv = ke.SEAMS
        i.start(i.env(KREL_KEYSERV_STOP_BEFORE_WAIT="1"))
        # A daemon that ends before its launcher has exited is reaped by the launcher, not
        # by this subreaper: gone counts as ended too.
        ended = {}
        self.assertTrue(ke.poll(lambda: ended.update(ke.reap_any()) or i.daemon in ended or
                                not ke.alive(i.daemon)), "the daemon still waits")
        i.daemon = None
        self.assertTrue(i.wait_audit("Software ZirUzevidi terminated."))
        self.assertEqual(i.run(["-stop"])[2], 0)

    def test_stop_signal_during_a_flood_ends_the_daemon(self):
        # Seam: the daemon holds still before its first round while 200 connections queue up
        # and a stop signal waits; then it goes on. A flood that never ends looks the same to
        # the loop: the signal is taken before more than one round of connections.
        i = self.i
        i.keyserv = ke.SEAMS
        i.start(i.env(KREL_KEYSERV_HOLD_BEFORE_LOOP="1"))
        self.assertTrue(ke.stopped(i.daemon))
        for _ in range(200):
            ke.connect_close(i.port, "127.0.0.1")
        # And more than the table of connections that have not spoken holds.
        silent = [connect_from(i.port, ke.loopback(k % 16)) for k in range(300)]
        os.kill(i.daemon, signal.SIGTERM)
        os.kill(i.daemon, signal.SIGCONT)
        st = ke.reap(i.daemon)
        i.daemon = None
        self.assertTrue(os.WIFEXITED(st) and os.WEXITSTATUS(st) == 1, st)
        self.assertTrue(i.wait_audit(TERMINATED))
        lines = i.audit().splitlines()
        taken = len([l for l in lines if CHANNEL_FAIL in l]) + sum(counts(lines, MORE_FAILURES))
        self.assertLessEqual(taken, ACCEPTS_PER_ROUND)
        for s in silent:
            s.close()
        self.assertEqual(i.run(["-stop"])[2], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
