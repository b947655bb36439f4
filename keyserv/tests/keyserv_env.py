"""A throwaway install with its key pairs and a key manager daemon on loopback, for the tests.

The test process makes itself a child subreaper: a daemon forked by its launcher becomes the
test's child, so its exit status is seen and nothing outlives the test."""
import ctypes
import errno
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

import agent

KEYSERV, SETUP, CERTMILL, SEAMS = None, None, None, None
# Where the programs run under an emulator (i386 on a kernel without 32-bit support), KEYSERV is
# a wrapper: the program file is KEYSERV_FILE, and /proc/PID/exe of its processes names the
# emulator.
EMULATOR = os.environ.get("KREL_TEST_EMULATOR")
KEYSERV_FILE = None
PID_FILE = "/tmp/pid_ora"
SITE_PW, CONSOLE_PW, DB_PW = "site-Passw0rd1", "console-Pw1x", "db-Passw0rd1"
GUARD = 300  # seconds: a guard against a hung child, never a measure
BOUND = 600  # polls of 0.1 s for something another process does
USAGE = ("ziruzevidi_oxu-3.2 -start       : Execute Daemon of Corvane software ZirUzevidi\n"
         "ziruzevidi_oxu-3.2 -stop        : Stop Daemon of Corvane software ZirUzevidi\n"
         "ziruzevidi_oxu-3.2 -v           : Corvane software ZirUzevidi Version\n")
START_LINE = "\nLog in to start software ZirUzevidi.\n"
STOP_LINE = "\nStopping software ZirUzevidi.\n"
STOPPED = "Succeeded to stop software ZirUzevidi.\n"

_libc = ctypes.CDLL(None, use_errno=True)
_counter = [0]


def take_args(argv):
    """The programs: the key manager, krel_setup, certmill, and the key manager's seam build
    (whose bounds the environment may lower)."""
    global KEYSERV, SETUP, CERTMILL, SEAMS, KEYSERV_FILE
    KEYSERV, SETUP, CERTMILL, SEAMS = argv.pop(1), argv.pop(1), argv.pop(1), argv.pop(1)
    KEYSERV_FILE = os.environ.get("KREL_KEYSERV_FILE", KEYSERV)
    keep_pid_file()


def keep_pid_file():
    """The daemons write the host's PID file; the test leaves it as it found it."""
    import atexit
    before = None
    if os.path.lexists(PID_FILE) and not os.path.islink(PID_FILE):
        with open(PID_FILE, "rb") as f:
            before = f.read()

    def restore():
        if before is None:
            if os.path.lexists(PID_FILE):
                os.unlink(PID_FILE)
        else:
            with open(PID_FILE, "wb") as f:
                f.write(before)
    atexit.register(restore)


def become_subreaper():
    PR_SET_CHILD_SUBREAPER = 36
    if _libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl")


def free_port():
    """A free port below the ephemeral range, so no outgoing connection of the host takes it
    between this check and the daemon's bind."""
    import random
    low = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError):
        pass
    while True:
        port = random.randrange(10000, max(low, 10001))
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port


def unused_shm_key():
    """A key no segment uses, different for each install of each test process."""
    while True:
        _counter[0] += 1
        key = 0x4B000000 | ((os.getpid() & 0xFFFF) << 8) | (_counter[0] & 0xFF)
        if agent.shm_probe(key) < 0:
            return key


def poll(cond):
    import time
    for _ in range(BOUND):
        if cond():
            return True
        time.sleep(0.1)
    return cond()


def segments():
    """{key: (id, perms, bytes, creator pid)} from ipcs."""
    out = {}
    lines = subprocess.run(["ipcs", "-m"], capture_output=True, text=True).stdout.splitlines()
    for line in lines:
        f = line.split()
        if len(f) >= 6 and f[0].startswith("0x"):
            out[int(f[0], 16)] = [int(f[1]), f[3], int(f[4]), None]
    pids = subprocess.run(["ipcs", "-m", "-p"], capture_output=True, text=True).stdout
    by_id = {v[0]: v for v in out.values()}
    for line in pids.splitlines():
        f = line.split()
        if len(f) >= 4 and f[0].isdigit() and int(f[0]) in by_id:
            by_id[int(f[0])][3] = int(f[2])
    return {k: tuple(v) for k, v in out.items()}


def reap(pid):
    """The exit status of a child (a daemon adopted by this subreaper)."""
    try:
        return os.waitpid(pid, 0)[1]
    except ChildProcessError:
        return None


def reap_any():
    """Reaps finished adopted processes; {pid: status}."""
    done = {}
    while True:
        try:
            pid, st = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return done
        if pid == 0:
            return done
        done[pid] = st


# The process name of the daemon's record writer (a child that writes its audit records).
WRITER = "krel_ks_audit"


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def programs_of(inst, program=None, writers=False):
    """Live processes of the program on this install (zombies have no executable link); the
    daemon's record writer only when writers is set."""
    want = os.path.realpath(EMULATOR or program or KEYSERV)
    mark = ("KREL_INST_HOME=" + inst).encode()
    pids = set()
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % d) != want:
                continue
            with open("/proc/%s/environ" % d, "rb") as f:
                if mark in f.read().split(b"\0"):
                    pids.add(int(d))
        except OSError:
            pass
    return pids if writers else {p for p in pids if comm(p) != WRITER}


def children_of(pid):
    """The children of pid, ended ones it has not reaped yet included, but its record writer."""
    kids = set()
    for d in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % d) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[1]) == pid and comm(int(d)) != WRITER:
            kids.add(int(d))
    return kids


def state(pid):
    """The process state letter of /proc/PID/stat ("T": stopped), or None when gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def stopped(pid):
    """Waits until pid has stopped (state "T"); False when it ends first. A SIGCONT that comes
    before a process stops itself (raise(SIGSTOP) at a seam, late on a loaded host or under an
    emulator) is lost and leaves it stopped for good, so a test continues one only once this
    holds."""
    return poll(lambda: state(pid) in ("T", "Z", None)) and state(pid) == "T"


def let_go(pid):
    """Continues pid once it has stopped; False when it ended instead."""
    if not stopped(pid):
        return False
    try:
        os.kill(pid, signal.SIGCONT)
    except ProcessLookupError:
        return False
    return True


def loopback(i):
    """The i-th of many distinct loopback addresses (all of 127/8 is on lo)."""
    return "127.20.%d.%d" % (i // 250, i % 250 + 1)


def connect_close(port, source):
    """One connection from source that sends nothing and closes."""
    with socket.socket() as s:
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))


def alive(pid):
    return os.path.exists("/proc/%d/exe" % pid)


def openssl(*args, stdin=None):
    return subprocess.run(("openssl",) + args, input=stdin, capture_output=True, timeout=GUARD)


def normal_key(der):
    """A private key in one canonical form, to compare keys as keys."""
    p = openssl("pkey", "-inform", "DER", "-outform", "DER", stdin=der)
    assert p.returncode == 0, p.stderr
    return p.stdout


def file_pair(i, role, password):
    """(certificate DER, canonical private key) of a key set, as openssl reads the files."""
    cert = openssl("x509", "-inform", "DER", "-in", os.path.join(i.key_dir, "krel_%s.cer" % role),
                   "-outform", "DER").stdout
    p = openssl("pkcs8", "-inform", "DER", "-in", os.path.join(i.key_dir, "krel_%s.key" % role),
                "-passin", "pass:" + password, "-outform", "DER")
    assert p.returncode == 0, p.stderr
    return cert, normal_key(p.stdout)


# certmill's three RSA key pairs are the costly part of an install (most of all under an
# emulator): every certmill install of a test process after the first made by the same krel_setup
# and certmill is a copy of that one as certmill left it (key pairs, stored passwords, install
# secrets) in a directory of its own, with its own port, segment key and daemon. The installs of
# a process are used one after another. {(SETUP, CERTMILL): directory holding the template}
_TEMPLATES = {}


def _drop_templates():
    for top in _TEMPLATES.values():
        shutil.rmtree(top, ignore_errors=True)


def copy_install(source, inst):
    """A copy of the install source at inst, its logging configurations naming inst."""
    shutil.copytree(source, inst, symlinks=True)
    for name in ("plume.xml", "plume-thread.xml"):
        path = os.path.join(inst, "conf", name)
        with open(path) as f:
            conf = f.read()
        assert source in conf, name
        with open(path, "w") as f:
            f.write(conf.replace(source, inst))


class Install:
    """An install with certmill-made keys (DB and site passwords stored for automatic load),
    thread-mode logging, and a configuration for loopback."""

    def __init__(self, keys="certmill"):
        self.top = tempfile.mkdtemp(prefix="kks.", dir="/tmp")
        self.inst = os.path.join(self.top, "inst")
        self.key_dir = os.path.join(self.inst, "key")
        self.port = free_port()
        self.shm_key = unused_shm_key()
        self.daemon = None
        self.keyserv = KEYSERV
        self.plume_conf = os.path.join(self.inst, "conf", "plume-thread.xml")
        if keys == "certmill" and (SETUP, CERTMILL) in _TEMPLATES:
            self.copy_template()
            self.write_cfg()
        else:
            self.setup()
            self.write_cfg()
            if keys == "certmill":
                self.certmill_keys()
                self.keep_as_template()
            else:
                self.openssl_keys()
        with open(os.path.join(self.key_dir, "krel_agent.psk"), "rb") as f:
            self.psk = f.read()
        with open(os.path.join(self.key_dir, "krel_segment.key"), "rb") as f:
            self.segment_secret = f.read()

    # ---- set-up ----------------------------------------------------------------------------
    def setup(self):
        """krel_setup's install, with a logging configuration of thread mode beside its own."""
        p = subprocess.run([SETUP, self.inst], env=dict(os.environ, KREL_ADMIN_PASSWORD="first-admin-pw1"),
                           capture_output=True, timeout=GUARD)
        assert p.returncode == 0, p.stdout + p.stderr
        with open(os.path.join(self.inst, "conf", "plume.xml")) as f:
            conf = f.read()
        thread = conf.replace('<logq storage="posix-shm" sync="sem"/>', '<logq storage="mem" sync="cond"/>') \
                     .replace('<plumed name="process"/>', '<plumed name="thread"/>')
        assert 'plumed name="thread"' in thread
        with open(self.plume_conf, "w") as f:
            f.write(thread)

    def keep_as_template(self):
        import atexit
        top = tempfile.mkdtemp(prefix="kks-template.", dir="/tmp")
        copy_install(self.inst, os.path.join(top, "inst"))
        if not _TEMPLATES:
            atexit.register(_drop_templates)
        _TEMPLATES[(SETUP, CERTMILL)] = top

    def copy_template(self):
        copy_install(os.path.join(_TEMPLATES[(SETUP, CERTMILL)], "inst"), self.inst)

    def write_cfg(self, ip="127.0.0.1", port=None, extra=""):
        port = self.port if port is None else port
        lines = ["[COMMON]", "SHM_KEY=%d" % self.shm_key]
        if ip is not None:
            lines.append("LISTEN_IP=%s" % ip)
        if port != "":
            lines.append("LISTEN_PORT=%s" % port)
        with open(os.path.join(self.inst, "krelserver.cfg"), "w") as f:
            f.write("\n".join(lines) + "\n" + extra)

    def env(self, **changes):
        e = dict(os.environ, KREL_INST_HOME=self.inst, OXU_CC_HMAC_PATH=self.inst,
                 KREL_PLUME_CONF=self.plume_conf)
        e.pop("KREL_PASSWORD_FD", None)
        for k, v in changes.items():
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
        return e

    def certmill(self, args, stdin=""):
        p = subprocess.run([CERTMILL] + args, input=stdin.encode(), capture_output=True,
                           env=self.env(), timeout=GUARD)
        assert p.returncode == 0, (args, p.stdout.decode(), p.stderr.decode())

    def certmill_keys(self):
        stdin = "".join("%s\n%s\n" % (pw, pw) for pw in (SITE_PW, CONSOLE_PW, DB_PW))
        self.certmill(["-a", "-L", "-p", self.key_dir, "-N", "Data", "-B", "ORCL1"], stdin)

    def openssl_keys(self):
        """Site CA and DB pair made by openssl, key files in PKCS #8 with PBE-SHA1-3DES; their
        passwords then stored for automatic load by certmill."""
        d, w = self.key_dir, self.top
        ext = os.path.join(w, "ext.cnf")
        with open(ext, "w") as f:
            f.write("[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                    "subjectKeyIdentifier=hash\n"
                    "[db]\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                    "authorityKeyIdentifier=keyid\nsubjectKeyIdentifier=hash\n")
        for role in ("site", "db"):
            pem = os.path.join(w, role + ".pem")
            assert openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                           "-out", pem).returncode == 0
        site_pem, db_pem = os.path.join(w, "site.pem"), os.path.join(w, "db.pem")
        site_crt = os.path.join(w, "site.crt")
        p = openssl("req", "-new", "-x509", "-key", site_pem, "-subj", "/C=KR/O=Ossl/CN=ossl site CA",
                    "-days", "3650", "-sha256", "-extensions", "ca", "-config", ext_config(w, ext),
                    "-out", site_crt)
        assert p.returncode == 0, p.stderr
        csr = os.path.join(w, "db.csr")
        assert openssl("req", "-new", "-key", db_pem, "-subj", "/C=KR/O=Ossl/CN=ORCL2",
                       "-config", ext_config(w, ext), "-out", csr).returncode == 0
        db_crt = os.path.join(w, "db.crt")
        p = openssl("x509", "-req", "-in", csr, "-CA", site_crt, "-CAkey", site_pem,
                    "-CAcreateserial", "-days", "3650", "-sha256", "-extfile", ext,
                    "-extensions", "db", "-out", db_crt)
        assert p.returncode == 0, p.stderr
        old = {"site": "ossl-Site9x", "db": "ossl-Db9xy"}
        for role, crt, pem in (("site", site_crt, site_pem), ("db", db_crt, db_pem)):
            assert openssl("x509", "-in", crt, "-outform", "DER",
                           "-out", os.path.join(d, "krel_%s.cer" % role)).returncode == 0
            key = os.path.join(d, "krel_%s.key" % role)
            p = openssl("pkcs8", "-topk8", "-v1", "PBE-SHA1-3DES", "-in", pem, "-outform", "DER",
                        "-passout", "pass:" + old[role], "-out", key)
            assert p.returncode == 0, p.stderr
            os.chmod(key, 0o600)
        self.certmill(["-e", "-L", "-I", os.path.join(d, "krel_site.key"), "-O", old["site"],
                       "-A", SITE_PW])
        self.certmill(["-e", "-L", "-I", os.path.join(d, "krel_db.key"), "-O", old["db"],
                       "-A", DB_PW])

    # ---- running the program ---------------------------------------------------------------
    def run(self, args, env=None, pass_fds=(), files=None, may_raise=False):
        """The launcher with its output in files (a daemon keeps them): (stdout, stderr, status).
        It runs in a session of its own, without a terminal to ask for passwords, wherever the
        tests are started from. files: its limit of open files (soft and hard), which it may not
        raise (without CAP_SYS_RESOURCE, as an account other than root) unless may_raise."""
        _counter[0] += 1
        out_path = os.path.join(self.top, "out.%d" % _counter[0])
        err_path = os.path.join(self.top, "err.%d" % _counter[0])
        command, limit = [self.keyserv] + args, None
        if files is not None:
            if not may_raise:
                command = ["setpriv", "--bounding-set", "-sys_resource", "--inh-caps",
                           "-sys_resource", "--"] + command

            def limit():
                resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))
        with open(out_path, "wb") as o, open(err_path, "wb") as e:
            p = subprocess.run(command, stdout=o, stderr=e, stdin=subprocess.DEVNULL,
                               env=env or self.env(), pass_fds=pass_fds, timeout=GUARD,
                               start_new_session=True, preexec_fn=limit)
        self.last_out, self.last_err = out_path, err_path
        return read(out_path), read(err_path), p.returncode

    def start(self, env=None, files=None, may_raise=False):
        """The launcher answers "started" only once its daemon published the segment and wrote
        the PID file: both are there when it returns."""
        out, err, rc = self.run(["-start"], env, files=files, may_raise=may_raise)
        assert rc == 2, (out, err, rc)
        assert agent.shm_probe(self.shm_key) >= 0, (read(self.last_err), self.audit())
        self.daemon = segments()[self.shm_key][3]
        with open(PID_FILE) as f:
            assert f.read() == str(self.daemon)
        self.daemon_out, self.daemon_err = self.last_out, self.last_err
        return out, err

    def stop(self):
        out, err, rc = self.run(["-stop"])
        if self.daemon is not None:
            reap(self.daemon)
            self.daemon = None
        return out, err, rc

    def failed_daemon_gone(self, keep=()):
        """A daemon that fails early ends: none but keep is left, and any exit status this
        subreaper sees is 1 (one that ends before its launcher is reaped by the launcher)."""
        keep = set(keep)
        ok = poll(lambda: programs_of(self.inst, self.keyserv, writers=True) == keep)
        statuses = list(reap_any().values())
        return ok and all(os.WIFEXITED(s) and os.WEXITSTATUS(s) == 1 for s in statuses)

    def audit(self):
        text = ""
        log = os.path.join(self.inst, "log")
        for name in sorted(os.listdir(log)) if os.path.isdir(log) else []:
            if name.startswith("audit-"):
                text += read(os.path.join(log, name))
        return text

    def audit_count(self, text):
        return self.audit().count(text)

    def wait_audit(self, text, count=1):
        return poll(lambda: self.audit_count(text) >= count)

    def close(self):
        """Stops what is left (the test failed): daemon, segment, files."""
        if self.daemon is not None and alive(self.daemon):
            os.kill(self.daemon, signal.SIGKILL)
            reap(self.daemon)
        for pid in programs_of(self.inst, self.keyserv, writers=True):
            os.kill(pid, signal.SIGKILL)
        remove_segment(self.shm_key)
        reap_any()
        shutil.rmtree(self.top, ignore_errors=True)


def remove_segment(key):
    sid = agent.shm_probe(key)
    if sid >= 0:
        subprocess.run(["ipcrm", "-m", str(sid)], capture_output=True)


def ext_config(w, ext):
    """A minimal request configuration that names the extension sections."""
    cnf = os.path.join(w, "req.cnf")
    if not os.path.exists(cnf):
        with open(ext) as f:
            body = f.read()
        with open(cnf, "w") as f:
            f.write("[req]\ndistinguished_name=dn\n[dn]\n" + body)
    return cnf


def read(path):
    with open(path, "rb") as f:
        return f.read().decode(errors="replace")


def as_nobody(*argv):
    """Runs a command as user nobody (another local user than the tests' root)."""
    p = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] +
                       list(argv), capture_output=True, text=True, timeout=GUARD)
    assert p.returncode == 0, (argv, p.stdout, p.stderr)
    return p.stdout


def foreign_segment(key, mode=0o666):
    """A segment under key made by user nobody, whose maker has ended: its id."""
    out = as_nobody(sys.executable, "-c",
                    "import ctypes; l = ctypes.CDLL(None); print(l.shmget(%d, 4108, %d))"
                    % (key, agent.IPC_CREAT | agent.IPC_EXCL | mode))
    sid = int(out)
    assert sid >= 0
    return sid


class InstallCase(unittest.TestCase):
    """A fresh install per test, its daemon a child of this process."""

    @classmethod
    def setUpClass(cls):
        become_subreaper()

    def setUp(self):
        self.i = Install()

    def tearDown(self):
        self.i.close()
