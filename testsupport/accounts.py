"""Whether a Python test may act for another account, for a skip by name: where it may not, the
reason in the words of the C++ tests' krel_test::chown_refused() (files.h), so that both kinds of
program are skipped for one reason.

The tests import it by path: their directory is what Python searches, not this one."""
import os
import tempfile

OTHER = 65534  # nobody's uid, and nogroup's gid


def chown_refused():
    """"" when this process can give a file to another account (uid and gid 65534), tried on a
    file of its own in /tmp; otherwise why not. Only root can, and not in a user namespace that
    maps no other account."""
    with tempfile.NamedTemporaryFile(prefix="krel-chown-", dir="/tmp") as f:
        try:
            os.fchown(f.fileno(), OTHER, OTHER)
        except OSError as e:
            return ("needs root that may give files to another account: chown to another "
                    "account failed: " + os.strerror(e.errno))
    return ""


def setuid_refused():
    """"" when a child of this process can become another account (gid, then uid 65534, as
    setpriv --regid --reuid does); otherwise why not, naming the call that failed."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        why = ""
        for name, call in (("setresgid", os.setresgid), ("setresuid", os.setresuid)):
            try:
                call(OTHER, OTHER, OTHER)
            except OSError as e:
                why = "%s to another account failed: %s" % (name, os.strerror(e.errno))
                break
        os.write(w, why.encode())
        os._exit(0)
    os.close(w)
    with os.fdopen(r, "rb") as f:
        why = f.read().decode()
    os.waitpid(pid, 0)
    return "needs root that may act as another account: " + why if why else ""
