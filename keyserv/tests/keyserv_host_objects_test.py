"""The programs with the install's own logging (one writer process for the host) while another
user has planted FIFOs under the logging library's host names in /dev/shm and /tmp: nothing
waits on them. krel_keyserv -start and -stop and krel_cli -start each log through a writer of
their own, with a WARN record that names the refused object, and leave nothing in /dev/shm or
/tmp. Run with /tmp, /dev/shm and System V IPC of its own (testsupport/private_tmp.sh --ipc)."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import keyserv_env as ke  # noqa: E402
from keyserv_env import START_LINE, STOP_LINE, STOPPED  # noqa: E402

ke.take_args(sys.argv)
CLI = sys.argv.pop(1)
MARKER = "/dev/shm/sem.plume.proc.sem"
WRITER_PID = "/tmp/plumed.pid"
WARN = ("WARN [krel] group=status desc=The host's log writer cannot be used (" + MARKER +
        " refused: not a regular file with one link); this process writes its own records.")
NO_PASSWORD = (
    "Login failed: no password for the console key (there is no terminal and KREL_PASSWORD_FD "
    "is not set).")


def plant_fifo(path):
    """A FIFO as user nobody leaves it: open to all, with nobody writing to it."""
    os.mkfifo(path, 0o666)
    os.chown(path, 65534, 65534)


def logging_objects():
    """What the host holds in /dev/shm, and the logging library's names in /tmp."""
    return sorted(["/dev/shm/" + n for n in os.listdir("/dev/shm")] +
                  ["/tmp/" + n for n in os.listdir("/tmp") if "plume" in n])


class PlantedFifos(ke.InstallCase):
    def setUp(self):
        if os.environ.get("KREL_PRIVATE_TMP") != "1":
            self.skipTest("run through testsupport/private_tmp.sh --ipc")
        super().setUp()

    def test_programs_fall_back_without_waiting(self):
        i = self.i
        for path in (MARKER, WRITER_PID):
            plant_fifo(path)
        env = i.env(KREL_PLUME_CONF=None)  # the install's plume.xml: a writer process
        with open(os.path.join(i.inst, "conf", "plume.xml")) as f:
            self.assertIn('<plumed name="process"/>', f.read())

        out, err = i.start(env)
        self.assertEqual(out, START_LINE, err)
        self.assertTrue(i.wait_audit("Software ZirUzevidi will start."))
        self.assertTrue(i.wait_audit(WARN), i.audit())

        # The console: no password source here, so it ends after its first records.
        warned = i.audit_count(WARN)
        p = subprocess.run(["setsid", "-w", CLI, "-start"], input=b"QUIT\n", capture_output=True,
                           env=env, timeout=ke.GUARD)
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertTrue(i.wait_audit(NO_PASSWORD), i.audit())
        self.assertTrue(i.wait_audit(WARN, warned + 1), i.audit())

        warned = i.audit_count(WARN)
        out, err, rc = i.run(["-stop"], env)
        self.assertEqual((out, rc), (STOP_LINE + STOPPED, 0), err)
        ke.reap(i.daemon)
        i.daemon = None
        self.assertTrue(i.wait_audit("Stopped software ZirUzevidi"))
        self.assertTrue(i.wait_audit(WARN, warned + 1), i.audit())
        self.assertTrue(ke.poll(lambda: not ke.programs_of(i.inst, writers=True)))

        self.assertEqual(logging_objects(), sorted([MARKER, WRITER_PID]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
