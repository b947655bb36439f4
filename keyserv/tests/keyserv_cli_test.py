"""krel_keyserv's command line and life cycle: every exit status with its text, stream and
audit record, starts and stops of a real daemon, signals, stale and foreign segments."""
import os
import pwd
import shutil
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent  # noqa: E402
import keyserv_env as ke  # noqa: E402
from keyserv_env import START_LINE, STOP_LINE, STOPPED, USAGE  # noqa: E402

ke.take_args(sys.argv)
NOT_OPERATING = "\nSoftware ZirUzevidi is not operating. \n"
NOT_VALID = "\nSoftware ZirUzevidi's Usage is not valid.\n"
LEFTOVER = ("\nThe shared memory segment of key 0x%08x (id %d) was left by process %d, which is no "
            "running software ZirUzevidi. Run \"krel_keyserv -stop\" to remove it, then start "
            "software ZirUzevidi again.\n")
FOREIGN = ("\nThe shared memory segment of key 0x%08x (id %d) belongs to uid 65534 (creator pid "
           "%d), not to this user: it is no key manager of this install. Remove it (\"krel_keyserv "
           "-stop\" as root, or ipcrm -m %d as its owner) and start software ZirUzevidi again.\n")
FOREIGN_RECORD = "The shared memory of key 0x%08x is not held by software ZirUzevidi. Start refused."
PID_RECORD = "The PID file /tmp/pid_ora cannot be used. Start refused."
TERMINATED = "Software ZirUzevidi terminated."
CFG_HOLDS = (" It must hold a [COMMON] section with LISTEN_PORT=<port, 1-65535> and may name "
             "LISTEN_IP=<IPv4 address; empty or absent: every local address> and "
             "SHM_KEY=<shared memory key>.\n")


class ExitStatusTable(unittest.TestCase):
    """One row a situation: arguments, what the row changes, stdout, stderr, status, record."""

    @classmethod
    def setUpClass(cls):
        ke.become_subreaper()
        cls.i = ke.Install()

    @classmethod
    def tearDownClass(cls):
        cls.i.close()

    def mode_for_row(self, name, mode):
        """Sets a key-directory file's mode for one row; returns the undo."""
        path = os.path.join(self.i.key_dir, name)
        before = os.stat(path).st_mode & 0o7777
        os.chmod(path, mode)
        return lambda: os.chmod(path, before)

    def moved(self, name):
        """Moves a key-directory file away for one row; returns the undo."""
        path = os.path.join(self.i.key_dir, name)
        shutil.move(path, path + ".away")
        return lambda: shutil.move(path + ".away", path)

    def chain_broken(self):
        site = os.path.join(self.i.key_dir, "krel_site.cer")
        shutil.copy(site, site + ".keep")
        shutil.copy(os.path.join(self.i.key_dir, "krel_db.cer"), site)
        return lambda: shutil.move(site + ".keep", site)

    def cfg(self, **kw):
        self.i.write_cfg(**kw)
        return self.i.write_cfg

    def cfg_long_key(self):
        with open(os.path.join(self.i.inst, "krelserver.cfg"), "w") as f:
            f.write("[COMMON]\nSHM_KEY=%s\nLISTEN_IP=127.0.0.1\nLISTEN_PORT=%d\n"
                    % ("1" * 40, self.i.port))
        return self.i.write_cfg

    def cfg_open_to_others(self):
        path = os.path.join(self.i.inst, "krelserver.cfg")
        mode = os.stat(path).st_mode & 0o7777
        os.chmod(path, mode | 0o002)
        return lambda: os.chmod(path, mode)

    def owned_by_another(self):
        """The install of another account (65534), run by root outside its group."""
        inst, cfg = self.i.inst, os.path.join(self.i.inst, "krelserver.cfg")
        kept = [(p, os.stat(p)) for p in (inst, cfg)]
        for p, _ in kept:
            os.chown(p, 65534, 65534)
        return lambda: [os.chown(p, st.st_uid, st.st_gid) for p, st in kept]

    def cfg_missing(self):
        os.unlink(os.path.join(self.i.inst, "krelserver.cfg"))
        return self.i.write_cfg

    def cfg_text(self, text):
        """krelserver.cfg as given, for one row."""
        with open(os.path.join(self.i.inst, "krelserver.cfg"), "w") as f:
            f.write(text)
        return self.i.write_cfg

    def passwords(self, lines):
        """No stored passwords; lines (None: a descriptor that is not open) on KREL_PASSWORD_FD."""
        def prepare():
            undo = self.moved("krel_autoload")
            if lines is None:
                self.env_changes = {"KREL_PASSWORD_FD": "3"}  # not passed: closed in the child
                return undo
            r, w = os.pipe()
            os.write(w, lines.encode())
            os.close(w)
            self.fds = (r,)
            self.env_changes = {"KREL_PASSWORD_FD": str(r)}
            self.fd_text = str(r)

            def done():
                os.close(r)
                undo()
            return done
        return prepare

    def test_rows(self):
        i = self.i
        inst = i.inst
        site = os.path.join(inst, "key", "krel_site.cer")
        db = os.path.join(inst, "key", "krel_db.cer")
        chain = "Invalid key chain (%s, %s).\n" % (site, db)
        long_home = "/tmp/" + "d" * 489  # 494 characters
        cfg = inst + "/krelserver.cfg"
        bad_cfg = "Invalid listen address or port in %s. Start refused." % cfg
        refused_cfg = "The configuration %s is refused." % cfg
        # Line 5 (after every key the program reads) too long to be read as a line: named.
        long_line = lambda: self.cfg(extra="# " + "x" * 4093 + "\nLISTEN_IP_R=1.2.3.4\n")
        long_line_text = "\nLine 5 of %s is longer than 4094 characters: the file is refused.\n" % cfg
        long_key = self.cfg_long_key
        refused_by_reader = "\n%s is refused: another account could have written it.\n" % cfg
        try:
            nobody = "uid 65534 (%s)" % pwd.getpwuid(65534).pw_name
        except KeyError:
            nobody = "uid 65534"
        not_the_owner = ("\n%s belongs to %s, the install's owner, not to this user (root): run "
                         "this as that user.\n" % (cfg, nobody))
        common = "[COMMON]\nSHM_KEY=%d\n" % i.shm_key
        not_ipv4 = ("\nLISTEN_IP [%s] in " + cfg + " is not an IPv4 address: write four decimal "
                    "numbers, such as 127.0.0.1 (empty or absent: every local address).\n")
        db_key = "the DB key %s/key/krel_db.key" % inst
        psk = os.path.join(i.key_dir, "krel_agent.psk")
        site_key = "the site key %s/key/krel_site.key" % inst
        sa_key = "Failed to get SA Key: %s.\n"
        sa_record = "PASSWD of DB-key is not valid. %s."
        no_password = lambda key, source: ("no password for %s: none is stored in "
                                           "key/krel_autoload; %s" % (key, source))
        cap = lambda text: text[:1].upper() + text[1:]
        no_source = "there is no terminal and KREL_PASSWORD_FD is not set"
        not_open = ("descriptor 3 (KREL_PASSWORD_FD) cannot be read: it was not open when the "
                    "program started")
        used_up = "descriptor {fd} (KREL_PASSWORD_FD) has no password line left"
        # name, args, env changes, preparation, stdout, stderr (None: not compared), status,
        # audit record (None: none expected)
        rows = [
            ("no argument", [], {}, None, "", USAGE, 1, None),
            ("two arguments", ["-start", "-stop"], {}, None, "", USAGE, 1, None),
            ("KREL_INST_HOME undefined", ["-start"], {"KREL_INST_HOME": None}, None,
             "\n$KREL_INST_HOME Variable is not defined\n", "", 1, None),
            ("KREL_INST_HOME empty", ["-start"], {"KREL_INST_HOME": ""}, None,
             "\n$KREL_INST_HOME Variable is not defined\n", "", 1, None),
            ("install directory over 493", ["-start"], {"KREL_INST_HOME": long_home}, None,
             "\n$KREL_INST_HOME is longer than 493 characters.\n", "", 1,
             "The install directory is too long. Start refused."),
            ("OXU_CC_HMAC_PATH undefined", ["-start"], {"OXU_CC_HMAC_PATH": None}, None,
             "\n$OXU_CC_HMAC_PATH Variable is not defined\n", "", 1, None),
            ("-v", ["-v"], {}, None, "\nSoftware ZirUzevidi version [2.3.2.0]\n\n", "", 1, None),
            ("-v without OXU_CC_HMAC_PATH", ["-v"], {"OXU_CC_HMAC_PATH": None}, None,
             "\n$OXU_CC_HMAC_PATH Variable is not defined\n", "", 1, None),
            ("trailing blank", ["-start "], {}, None, NOT_VALID, "", 1, None),
            ("upper case", ["-START"], {}, None, NOT_VALID, "", 1, None),
            ("prefix", ["-sta"], {}, None, NOT_VALID, "", 1, None),
            ("empty argument", [""], {}, None, NOT_VALID, "", 1, None),
            ("stop without a daemon", ["-stop"], {}, None, STOP_LINE + NOT_OPERATING, "", 255,
             "Failed to allocate shared memory, that key is already in use."),
            ("tray stop without a daemon", ["-stop_tray_internal"], {}, None, NOT_OPERATING, "",
             255, "Failed to allocate shared memory, that key is already in use."),
            ("start: key chain invalid", ["-start"], {}, self.chain_broken, START_LINE + chain,
             "", 255, "Invalid key chain (%s, %s)."),
            ("stop: key chain invalid", ["-stop"], {}, self.chain_broken, STOP_LINE + chain, "",
             255, "Invalid key chain (%s, %s)."),
            ("LISTEN_PORT missing", ["-start"], {}, lambda: self.cfg(port=""),
             START_LINE + "\nLISTEN_PORT is missing from the [COMMON] section of %s: it must name "
             "the port, 1-65535.\n" % cfg, "", 1, bad_cfg),
            ("LISTEN_PORT empty", ["-start"], {}, lambda: self.cfg(port=" "),
             START_LINE + "\nLISTEN_PORT [] in %s is not a port number (1-65535).\n" % cfg, "", 1,
             bad_cfg),
            ("LISTEN_PORT in lower case", ["-start"], {},
             lambda: self.cfg_text(common + "listen_port=%d\n" % i.port),
             START_LINE + "\nLISTEN_PORT is missing from the [COMMON] section of %s: listen_port "
             "is not read (key names are upper case).\n" % cfg, "", 1, bad_cfg),
            ("no [COMMON] line", ["-start"], {},
             lambda: self.cfg_text("LISTEN_IP=127.0.0.1\nLISTEN_PORT=%d\n" % i.port),
             START_LINE + "\nThere is no [COMMON] section in %s: LISTEN_PORT=<port, 1-65535> and "
             "the other keys must follow a line [COMMON].\n" % cfg, "", 1, bad_cfg),
            ("[common] in lower case", ["-start"], {},
             lambda: self.cfg_text(common.replace("COMMON", "common") + "LISTEN_PORT=%d\n" % i.port),
             START_LINE + "\nThere is no [COMMON] section in %s ([common] is not read: section "
             "names are upper case).\n" % cfg, "", 1, bad_cfg),
            ("LISTEN_IP in lower case", ["-start"], {},
             lambda: self.cfg_text(common + "listen_ip=127.0.0.1\nLISTEN_PORT=%d\n" % i.port),
             START_LINE + "\nlisten_ip in %s is not read (key names are upper case: LISTEN_IP).\n"
             % cfg, "", 1, bad_cfg),
            ("LISTEN_IP a host name", ["-start"], {}, lambda: self.cfg(ip="localhost"),
             START_LINE + not_ipv4 % "localhost", "", 1, bad_cfg),
            ("LISTEN_IP of three numbers", ["-start"], {}, lambda: self.cfg(ip="1.2.3"),
             START_LINE + not_ipv4 % "1.2.3", "", 1, bad_cfg),
            ("LISTEN_IP with a port", ["-start"], {}, lambda: self.cfg(ip="127.0.0.1:80"),
             START_LINE + not_ipv4 % "127.0.0.1:80", "", 1, bad_cfg),
            ("LISTEN_PORT no number", ["-start"], {}, lambda: self.cfg(port="80x"), None, "", 1,
             bad_cfg),
            ("LISTEN_PORT 0", ["-start"], {}, lambda: self.cfg(port="0"), None, "", 1, bad_cfg),
            ("LISTEN_PORT 65536", ["-start"], {}, lambda: self.cfg(port="65536"), None, "", 1,
             bad_cfg),
            ("LISTEN_PORT negative", ["-start"], {}, lambda: self.cfg(port="-1"), None, "", 1,
             bad_cfg),
            ("LISTEN_IP of 48 characters", ["-start"], {}, lambda: self.cfg(ip="1" * 48),
             START_LINE + "\nLISTEN_IP in %s/krelserver.cfg is longer than 47 characters.\n" % inst,
             "", 1, bad_cfg),
            ("krelserver.cfg missing", ["-start"], {}, self.cfg_missing,
             START_LINE + "\n%s is missing." % cfg + CFG_HOLDS, "", 1, bad_cfg),
            ("stop: krelserver.cfg missing", ["-stop"], {}, self.cfg_missing,
             STOP_LINE + "\n%s is missing." % cfg + CFG_HOLDS, "", 255, refused_cfg),
            ("krelserver.cfg with a line too long", ["-start"], {}, long_line,
             START_LINE + long_line_text, "", 1, bad_cfg),
            ("stop: krelserver.cfg with a line too long", ["-stop"], {}, long_line,
             STOP_LINE + long_line_text, "", 255, refused_cfg),
            ("SHM_KEY too long", ["-start"], {}, long_key,
             START_LINE + "\nThe SHM_KEY value in %s is too long: the file is refused.\n" % cfg,
             "", 1, refused_cfg),
            ("stop: SHM_KEY too long", ["-stop"], {}, long_key,
             STOP_LINE + "\nThe SHM_KEY value in %s is too long: the file is refused.\n" % cfg,
             "", 255, refused_cfg),
            ("SHM_KEY in lower case", ["-start"], {},
             lambda: self.cfg_text("[COMMON]\nshm_key=%d\nLISTEN_PORT=%d\n" % (i.shm_key, i.port)),
             START_LINE + "\nshm_key in %s is not read (key names are upper case: SHM_KEY): the "
             "file is refused.\n" % cfg, "", 1, refused_cfg),
            ("krelserver.cfg writable by others", ["-start"], {}, self.cfg_open_to_others,
             START_LINE + refused_by_reader, None, 1, bad_cfg),
            ("stop: krelserver.cfg writable by others", ["-stop"], {}, self.cfg_open_to_others,
             STOP_LINE + refused_by_reader, None, 255, refused_cfg),
            ("run by root, the install another account's", ["-start"], {}, self.owned_by_another,
             START_LINE + not_the_owner, None, 1, bad_cfg),
            ("segment key file missing", ["-start"], {}, lambda: self.moved("krel_segment.key"),
             START_LINE + "\nThe segment key file key/krel_segment.key of the install cannot be "
             "read.\n", "", 1, "The segment key file cannot be read. Start refused."),
            ("agent credential missing", ["-start"], {}, lambda: self.moved("krel_agent.psk"),
             START_LINE + "\nThe agent credential key/krel_agent.psk of the install cannot be "
             "used: %s/krel_agent.psk does not exist.\n" % i.key_dir, "", 1,
             "The agent credential cannot be used. Start refused."),
            # Anyone who can read it passes the daemon's proof.
            ("agent credential readable by others", ["-start"], {},
             lambda: self.mode_for_row("krel_agent.psk", 0o644),
             START_LINE + "\nThe agent credential key/krel_agent.psk of the install cannot be "
             "used: {0} can be read by other accounts (mode 0644); make it theirs no more: "
             "chmod o-rwx {0}.\n".format(psk), "", 1,
             "The agent credential cannot be used. Start refused."),
            ("wrong passwords", ["-start"], {}, self.passwords("wrong-Passw0rd1\n" * 8),
             START_LINE + sa_key % ("the password does not open " + db_key), "", 1,
             sa_record % ("The password does not open " + db_key)),
            ("passwords in the wrong order", ["-start"], {},
             self.passwords("%s\n%s\n" % (ke.SITE_PW, ke.DB_PW)),
             START_LINE + sa_key % ("the password does not open " + db_key), "", 1,
             sa_record % ("The password does not open " + db_key)),
            ("no password source", ["-start"], {}, lambda: self.moved("krel_autoload"),
             START_LINE + sa_key % no_password(db_key, no_source), "", 1,
             sa_record % cap(no_password(db_key, no_source))),
            ("password descriptor not open", ["-start"], {}, self.passwords(None),
             START_LINE + sa_key % no_password(db_key, not_open), "", 1,
             sa_record % cap(no_password(db_key, not_open))),
            ("site password missing", ["-start"], {}, self.passwords(ke.DB_PW + "\n"),
             START_LINE + sa_key % no_password(site_key, used_up), "", 1,
             sa_record % cap(no_password(site_key, used_up))),
            ("--help", ["--help"], {}, None, NOT_VALID, "", 1, None),
        ]
        for value in ("abc", "1099511627776", "0x1a0968999", "-5", "12x", "0", "010"):
            text = ("\nSHM_KEY [%s] in %s is not a shared memory key (1 to 4294967295, decimal or "
                    "0x hexadecimal): the file is refused.\n" % (value, cfg))
            write = lambda value=value: self.cfg_text(
                "[COMMON]\nSHM_KEY=%s\nLISTEN_IP=127.0.0.1\nLISTEN_PORT=%d\n" % (value, i.port))
            rows += [("SHM_KEY " + value, ["-start"], {}, write, START_LINE + text, "", 1,
                      refused_cfg),
                     ("stop: SHM_KEY " + value, ["-stop"], {}, write, STOP_LINE + text, "", 255,
                      refused_cfg)]
        for name, args, env, prep, out_want, err_want, status, record in rows:
            with self.subTest(name):
                self.fds, self.env_changes, self.fd_text = (), {}, None
                undo = prep() if prep else None
                if self.fd_text:  # the descriptor the row's passwords come on
                    out_want = out_want.replace("{fd}", self.fd_text)
                    record = record.replace("{fd}", self.fd_text)
                try:
                    before = i.audit_count(record) if record else 0
                    everything = i.audit()
                    out, err, rc = i.run(args, i.env(**dict(env, **self.env_changes)),
                                         pass_fds=self.fds)
                finally:
                    if undo:
                        undo()
                self.assertEqual(rc, status, (out, err))
                if out_want is not None:
                    self.assertEqual(out, out_want)
                else:
                    self.assertTrue(out.startswith(START_LINE + "\nLISTEN_PORT ["), out)
                if err_want is None:  # the reader's own reason, naming the file
                    self.assertTrue(err.startswith("libkrel: ") and cfg in err, err)
                else:
                    self.assertEqual(err, err_want)
                if record:
                    self.assertEqual(i.audit_count(record), before + 1, i.audit())
                else:
                    self.assertEqual(i.audit(), everything, "no record")
                self.assertLess(agent.shm_probe(i.shm_key), 0, "no segment is left")
                for secret in (ke.DB_PW, ke.SITE_PW):
                    self.assertNotIn(secret, out + err + i.audit())


class LifeCycle(ke.InstallCase):
    """A real daemon per test."""

    def tearDown(self):
        super().tearDown()
        self.assertLess(agent.shm_probe(self.i.shm_key), 0)

    def test_start_serve_stop_then_stop_again(self):
        i = self.i
        old = os.umask(0o077)  # the PID file's mode does not depend on it
        try:
            out, err = i.start()
        finally:
            os.umask(old)
        self.assertEqual(out, START_LINE)
        # The launcher and the daemon it forked share the stream: either may write first.
        self.assertEqual(err.splitlines().count("parent end"), 1, err)
        self.assertTrue(i.wait_audit("Software ZirUzevidi will start."))
        pid = i.daemon
        with open(ke.PID_FILE) as f:
            self.assertEqual(f.read(), str(pid), "the PID file holds the creator, no newline")
        self.assertEqual(os.stat(ke.PID_FILE).st_mode & 0o777, 0o644)
        self.assertTrue(ke.alive(pid))
        for name in ("krel_keyserv_major_version", "cpKrelservercfgPath", "randKey", "randiv"):
            self.assertIn(name, ke.subprocess.run(["nm", "-D", "--defined-only", ke.KEYSERV_FILE],
                                                  capture_output=True, text=True).stdout)
        self.assertNotIn("krel_keyserv_minor_version",
                         ke.subprocess.run(["nm", "-D", ke.KEYSERV_FILE], capture_output=True,
                                           text=True).stdout)
        cert, _, _ = agent.fetch("127.0.0.1", i.port, i.psk, 1)
        self.assertGreater(len(cert), 0)

        out, err, rc = i.run(["-stop"])
        self.assertEqual((out, rc), (STOP_LINE + STOPPED, 0), err)
        # Asked to stop (SIGTERM), the daemon ends with its record and status 1.
        st = ke.reap(pid)
        self.assertTrue(os.WIFEXITED(st) and os.WEXITSTATUS(st) == 1, st)
        i.daemon = None
        self.assertTrue(i.wait_audit("Stopped software ZirUzevidi"))
        self.assertEqual(i.audit_count(TERMINATED), 1)
        self.assertTrue(ke.poll(lambda: not ke.programs_of(i.inst, writers=True)),
                        "the record writer ended")
        self.assertLess(agent.shm_probe(i.shm_key), 0)

        out, err, rc = i.run(["-stop"])
        self.assertEqual((out, rc), (STOP_LINE + NOT_OPERATING, 255))

    def test_second_start_leaves_the_first_alone(self):
        # On the same port and on another: the launcher finds the running daemon, answers
        # "started" and forks nothing.
        i = self.i
        i.start()
        first = i.daemon
        seg = agent.read_segment(i.shm_key)
        for port in (i.port, ke.free_port()):
            with self.subTest(port=port):
                i.write_cfg(port=port)
                out, err, rc = i.run(["-start"])
                self.assertEqual((out, rc), (START_LINE + "\nSoftware ZirUzevidi is already running "
                                             "(pid %d).\n" % first, 2), err)
                self.assertEqual(ke.programs_of(i.inst), {first})
                self.assertTrue(ke.alive(first))
                self.assertEqual(agent.read_segment(i.shm_key), seg)
                with open(ke.PID_FILE) as f:
                    self.assertEqual(f.read(), str(first))
        i.write_cfg()
        agent.fetch("127.0.0.1", i.port, i.psk, 0)
        self.assertEqual(i.stop()[2], 0)

    def test_sigterm_keeps_the_segment_for_the_next_stop(self):
        i = self.i
        i.start()
        pid = i.daemon
        os.kill(pid, signal.SIGTERM)
        st = ke.reap(pid)
        i.daemon = None
        self.assertTrue(os.WIFEXITED(st) and os.WEXITSTATUS(st) == 1, st)
        self.assertTrue(i.wait_audit("Software ZirUzevidi terminated."))
        self.assertIn(STOPPED, ke.read(i.daemon_out))
        sid = agent.shm_probe(i.shm_key)
        self.assertGreaterEqual(sid, 0, "the segment stays")
        # A start names the leftover and the way out, and forks no daemon.
        out, err, rc = i.run(["-start"])
        self.assertEqual((out, rc), (START_LINE + LEFTOVER % (i.shm_key, sid, pid), 1), err)
        self.assertEqual(i.audit_count(FOREIGN_RECORD % i.shm_key), 1)
        self.assertEqual(ke.programs_of(i.inst), set())
        out, err, rc = i.run(["-stop"])
        self.assertEqual(rc, 0, out)
        self.assertNotIn(STOPPED, out, "nothing was killed")
        self.assertLess(agent.shm_probe(i.shm_key), 0)
        i.start()
        self.assertEqual(i.stop()[2], 0)

    def test_a_fault_signal_is_no_stop(self):
        i = self.i
        i.start()
        pid = i.daemon
        os.kill(pid, signal.SIGSEGV)
        st = ke.reap(pid)
        i.daemon = None
        self.assertTrue(os.WIFSIGNALED(st) and os.WTERMSIG(st) == signal.SIGSEGV, st)
        if ke.EMULATOR:
            # qemu keeps a SIGSEGV sent from outside for itself (it ends the program without
            # the program's handler), and a kernel that needs the emulator cannot start the fresh
            # 32-bit copy that writes the record: the crash report is checked in native runs.
            print("emulated: crash report not expected (checked in native runs)", file=sys.stderr)
        else:
            self.assertTrue(i.wait_audit("Software ZirUzevidi ended on signal 11 (pid %d)." % pid))
            self.assertIn("Software ZirUzevidi ended on signal 11.", ke.read(i.daemon_err))
        self.assertNotIn("Software ZirUzevidi terminated.", i.audit())
        self.assertNotIn(STOPPED, ke.read(i.daemon_out))
        self.assertEqual(i.run(["-stop"])[2], 0)
        self.assertLess(agent.shm_probe(i.shm_key), 0)

    def test_forged_crash_report_is_an_ordinary_run(self):
        out, err, rc = self.i.run(["-v"], self.i.env(KREL_KEYSERV_CRASH="11 %d" % os.getpid()))
        self.assertEqual((out, rc), ("\nSoftware ZirUzevidi version [2.3.2.0]\n\n", 1))
        self.assertNotIn("ended on signal", self.i.audit())

    def test_foreign_segment_is_named_and_its_creator_survives(self):
        # Another process of ours (alive, no key manager) and another user's segment (its maker
        # gone): the start refuses, naming it; "-stop" removes it and kills nothing.
        i = self.i
        cases = {
            "ours, creator alive": lambda: (agent._libc.shmget(i.shm_key, 4108, agent.IPC_CREAT | 0o600),
                                            os.getpid()),
            "another user's": lambda: (ke.foreign_segment(i.shm_key), None),
        }
        for name, make in cases.items():
            with self.subTest(name):
                sid, creator = make()
                self.assertGreaterEqual(sid, 0)
                creator = creator or ke.segments()[i.shm_key][3]
                before = i.audit_count(FOREIGN_RECORD % i.shm_key)
                out, err, rc = i.run(["-start"])
                self.assertEqual(rc, 1, (out, err))
                if name.startswith("ours"):
                    self.assertEqual(out, START_LINE + LEFTOVER % (i.shm_key, sid, creator))
                else:
                    self.assertEqual(out, START_LINE + (FOREIGN % (i.shm_key, sid, creator, sid)))
                self.assertEqual(i.audit_count(FOREIGN_RECORD % i.shm_key), before + 1)
                self.assertEqual(ke.programs_of(i.inst), set())
                out, err, rc = i.run(["-stop"])
                self.assertEqual(rc, 0, out)
                self.assertNotIn(STOPPED, out)
                self.assertIn("is not running", out)
                self.assertLess(agent.shm_probe(i.shm_key), 0)
        self.assertTrue(i.wait_audit("Stopped software ZirUzevidi"))
        i.start()
        self.assertEqual(i.stop()[2], 0)

    def planted(self, plant):
        """Runs plant (as another user) with /tmp/pid_ora moved away; returns the undo."""
        saved = None
        if os.path.lexists(ke.PID_FILE):
            saved = os.path.join(self.i.top, "pid_ora.saved")
            shutil.move(ke.PID_FILE, saved)
        plant()

        def undo():
            if os.path.isdir(ke.PID_FILE) and not os.path.islink(ke.PID_FILE):
                shutil.rmtree(ke.PID_FILE)
            elif os.path.lexists(ke.PID_FILE):
                os.unlink(ke.PID_FILE)
            if saved:
                shutil.move(saved, ke.PID_FILE)
        return undo

    def test_planted_pid_file_is_refused(self):
        # Whatever another user put at the PID file's place first: the launcher answers 1 with
        # the daemon's reason and a record, nothing is written through it, nothing is left.
        i = self.i
        target = os.path.join(i.top, "victim")
        os.chmod(i.top, 0o755)
        cases = [
            ("FIFO", lambda: ke.as_nobody("mkfifo", "-m", "0666", ke.PID_FILE), "a FIFO"),
            ("directory", lambda: ke.as_nobody("mkdir", "-m", "0777", ke.PID_FILE), "a directory"),
            ("symbolic link", lambda: ke.as_nobody("ln", "-s", target, ke.PID_FILE),
             "a symbolic link"),
            ("another user's file", lambda: ke.as_nobody(
                "sh", "-c", "umask 0; echo 1 > %s" % ke.PID_FILE), "owned by uid 65534"),
            # A second name of a file of ours: writing the PID file would write that file.
            ("hard link", lambda: os.link(victim, ke.PID_FILE), "a file with 2 hard links"),
        ]
        victim = os.path.join("/tmp", "kks-victim.%d" % os.getpid())
        with open(victim, "w") as f:
            f.write("precious\n")
        self.addCleanup(os.unlink, victim)
        for name, plant, reason in cases:
            with self.subTest(name):
                before = i.audit_count(PID_RECORD)
                undo = self.planted(plant)
                try:
                    out, err, rc = i.run(["-start"])
                    self.assertEqual(rc, 1, (out, err))
                    self.assertTrue(out.startswith(START_LINE + "\nThe PID file /tmp/pid_ora cannot "
                                                   "be used ("), out)
                    self.assertTrue(out.endswith("): remove it and start software ZirUzevidi "
                                                 "again.\n"), out)
                    if reason:
                        self.assertIn("(%s)" % reason, out)
                    self.assertNotIn("parent end", err)
                    self.assertEqual(i.audit_count(PID_RECORD), before + 1)
                    self.assertTrue(i.failed_daemon_gone())
                    self.assertLess(agent.shm_probe(i.shm_key), 0)
                    self.assertFalse(os.path.lexists(target))
                    with open(victim) as f:
                        self.assertEqual(f.read(), "precious\n")
                    if name == "another user's file":
                        with open(ke.PID_FILE) as f:
                            self.assertEqual(f.read(), "1\n")
                finally:
                    undo()
        i.start()
        self.assertEqual(i.stop()[2], 0)

    def test_detached_and_other_stop_signals(self):
        # The daemon runs in a session of its own (no terminal's signals reach it); the other
        # signals that would end it silently are stops with their record.
        i = self.i
        for sig in (signal.SIGHUP, signal.SIGUSR1, signal.SIGALRM):
            with self.subTest(signal=sig.name):
                i.start()
                pid = i.daemon
                self.assertEqual(os.getsid(pid), pid)
                self.assertNotEqual(os.getsid(pid), os.getsid(0))
                before = i.audit_count(TERMINATED)
                os.kill(pid, sig)
                st = ke.reap(pid)
                i.daemon = None
                self.assertTrue(os.WIFEXITED(st) and os.WEXITSTATUS(st) == 1, st)
                self.assertTrue(i.wait_audit(TERMINATED, before + 1))
                self.assertEqual(i.run(["-stop"])[2], 0)
                self.assertLess(agent.shm_probe(i.shm_key), 0)

    def _stop_a_stopped_daemon(self, **seams):
        # Starts a daemon, stops it with SIGSTOP so that it cannot act on SIGTERM, and runs the
        # seam build's stop with a short wait: (daemon pid, (out, err, status)).
        i = self.i
        i.start()
        pid = i.daemon
        os.kill(pid, signal.SIGSTOP)
        # Stopped before the stop command's SIGTERM, which it would otherwise take first.
        self.assertTrue(ke.stopped(pid))
        i.keyserv = ke.SEAMS
        return pid, i.run(["-stop"], i.env(KREL_KEYSERV_STOP_WAIT_SECONDS="1", **seams))

    def test_stop_kills_a_daemon_that_does_not_end(self):
        # A daemon that cannot act on SIGTERM (stopped here) is killed once the stop command's
        # wait runs out; the seam build's wait is short.
        i = self.i
        pid, (out, err, rc) = self._stop_a_stopped_daemon()
        self.assertEqual((out, rc), (STOP_LINE + STOPPED, 0), err)
        st = ke.reap(pid)
        i.daemon = None
        self.assertTrue(os.WIFSIGNALED(st) and os.WTERMSIG(st) == signal.SIGKILL, st)
        self.assertLess(agent.shm_probe(i.shm_key), 0)
        # Its record writer ends with it.
        self.assertTrue(ke.poll(lambda: not ke.programs_of(i.inst, writers=True)))
        ke.reap_any()

    def test_stop_fails_when_the_daemon_outlives_its_kill(self):
        # A daemon that survives even SIGKILL (the seam skips the kill): the stop says so with
        # status 255 and keeps the segment of the daemon that still runs.
        i = self.i
        pid, (out, err, rc) = self._stop_a_stopped_daemon(KREL_KEYSERV_STOP_NO_KILL="1")
        self.assertEqual((out, rc), (STOP_LINE + "\nERROR: software ZirUzevidi (pid %d) did not "
                                     "end.\n" % pid, 255), err)
        self.assertTrue(i.wait_audit("Software ZirUzevidi did not end; its shared memory is kept."))
        self.assertTrue(ke.alive(pid))
        self.assertGreaterEqual(agent.shm_probe(i.shm_key), 0)
        # Let go, it acts on the SIGTERM it was sent and leaves its segment to the next stop.
        self.assertTrue(ke.let_go(pid))
        st = ke.reap(pid)
        i.daemon = None
        self.assertTrue(os.WIFEXITED(st) and os.WEXITSTATUS(st) == 1, st)
        self.assertEqual(i.run(["-stop"])[2], 0)
        self.assertLess(agent.shm_probe(i.shm_key), 0)
        self.assertTrue(ke.poll(lambda: not ke.programs_of(i.inst, writers=True)))
        ke.reap_any()

    def test_pid_reuse(self):
        # In a PID namespace of its own, where the test chooses the next pid: a process that got
        # the pid of a killed daemon is not taken for it (pid_reuse.py).
        here = os.path.dirname(os.path.abspath(__file__))
        cmd = ["unshare", "--pid", "--fork", "--mount-proc", sys.executable,
               os.path.join(here, "pid_reuse.py"), ke.KEYSERV, ke.SETUP, ke.CERTMILL, ke.SEAMS]
        probe = ke.subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "true"],
                                  capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no PID namespace: " + probe.stderr.decode(errors="replace"))
        p = ke.subprocess.run(cmd, capture_output=True, text=True, timeout=ke.GUARD)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        print(p.stdout, file=sys.stderr, end="")

    def test_bad_listen_address(self):
        # An IPv4 address of no local interface: the daemon's bind fails, named (text that is
        # no address is refused before, by the configuration's reader).
        i = self.i
        for ip in ("192.0.2.1",):
            i.write_cfg(ip=ip)
            before = i.audit_count("Failed to BIND socket. termination.")
            out, err, rc = i.run(["-start"])
            self.assertEqual(rc, 1, (out, err))
            self.assertIn("\nFailed to BIND socket. termination. (%s port %d: " % (ip, i.port), out)
            self.assertEqual(i.audit_count("Failed to BIND socket. termination."), before + 1, ip)
            self.assertTrue(i.failed_daemon_gone())
            self.assertLess(agent.shm_probe(i.shm_key), 0)

if __name__ == "__main__":
    unittest.main(verbosity=2)
