"""A process that got the pid of a killed key manager is never taken for it: not a launcher of
the same install (which would answer "already running" with nothing listening), and not another
process of the same user (which the stop command would then kill). Runs as the first process of
a PID namespace of its own, where it chooses the next pid through ns_last_pid:
   unshare --pid --fork --mount-proc python3 pid_reuse.py KEYSERV SETUP CERTMILL SEAMS"""
import ctypes
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent  # noqa: E402
import keyserv_env as ke  # noqa: E402

ke.take_args(sys.argv)
LEFTOVER = ("\nThe shared memory segment of key 0x%08x (id %d) was left by process %d, which is no "
            "running software ZirUzevidi. Run \"krel_keyserv -stop\" to remove it, then start "
            "software ZirUzevidi again.\n")
_libc = ctypes.CDLL(None, use_errno=True)


def check(cond, what):
    if not cond:
        raise AssertionError(what)
    print("ok: " + what.split("\n")[0])


def next_pid(pid):
    """The next process made gets pid: it is free (reaped) and comes next."""
    def free():
        ke.reap_any()
        return not os.path.exists("/proc/%d" % pid)
    if not ke.poll(free):
        raise AssertionError("pid %d stays taken: %s" % (pid, processes()))
    with open("/proc/sys/kernel/ns_last_pid", "w") as f:
        f.write(str(pid - 1))


def processes():
    """The processes of this namespace, for a failure message."""
    return sorted((int(d), ke.comm(int(d)), ke.state(int(d))) for d in os.listdir("/proc")
                  if d.isdigit())


def launcher_with_pid(i, pid):
    """Runs "-start" of the install as a process with the given pid: (stdout, status)."""
    for _ in range(20):
        out = os.path.join(i.top, "launcher.out")
        with open(out, "wb") as o:
            next_pid(pid)
            p = subprocess.Popen([i.keyserv, "-start"], stdout=o, stderr=subprocess.DEVNULL,
                                 stdin=subprocess.DEVNULL, env=i.env())
            rc = p.wait(ke.GUARD)
        if p.pid == pid:
            return ke.read(out), rc
    raise AssertionError("no launcher got pid %d (last %d; processes %s)" % (pid, p.pid, processes()))


def holder_with_pid(pid):
    """A live process of this user named krel_keyserv with the given pid; its release pipe."""
    for _ in range(20):
        r, w = os.pipe()
        next_pid(pid)
        child = os.fork()
        if child == 0:
            os.close(w)
            _libc.prctl(15, b"krel_keyserv", 0, 0, 0)  # PR_SET_NAME
            os.read(r, 1)
            os._exit(0)
        os.close(r)
        if child == pid:
            check(ke.poll(lambda: ke.comm(pid) == "krel_keyserv"), "the holder is named")
            return w
        os.close(w)
        os.waitpid(child, 0)
    raise AssertionError("no process got pid %d" % pid)


def main():
    i = ke.Install()
    try:
        i.start()
        pid, made = i.daemon, time.time()
        sid = agent.shm_probe(i.shm_key)
        os.kill(pid, signal.SIGKILL)
        ke.reap(pid)
        i.daemon = None
        ke.poll(lambda: not ke.programs_of(i.inst, writers=True))
        ke.reap_any()
        # The segment's change time has whole seconds: the newcomers start well after it.
        ke.poll(lambda: time.time() > made + 1.5)

        out, rc = launcher_with_pid(i, pid)
        check((out, rc) == (ke.START_LINE + LEFTOVER % (i.shm_key, sid, pid), 1),
              "a launcher with the dead daemon's pid names the leftover\n%r %d" % (out, rc))

        release = holder_with_pid(pid)
        out, err, rc = i.run(["-start"])
        check((out, rc) == (ke.START_LINE + LEFTOVER % (i.shm_key, sid, pid), 1),
              "a younger process with the daemon's pid is no running daemon\n%r %d" % (out, rc))
        out, err, rc = i.run(["-stop"])
        check(rc == 0 and "is not running" in out and ke.STOPPED not in out,
              "the stop removes the segment only\n%r %d" % (out, rc))
        check(ke.alive(pid), "the stop leaves the process with that pid alone")
        check(agent.shm_probe(i.shm_key) < 0, "the segment is gone")
        os.close(release)
        os.waitpid(pid, 0)
    finally:
        i.close()


if __name__ == "__main__":
    ke.become_subreaper()
    try:
        main()
    except AssertionError as e:
        print("FAILED: %s" % e)
        sys.exit(1)
