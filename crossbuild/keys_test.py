"""Key pairs across the x86-64 and i386 builds: a pair made by one build's certmill is served by
the other build's key manager to an agent, both ways; the agent gets the pair from the files.
   keys_test.py KEYSERV SETUP CERTMILL I386_BUILD_DIR   (the x86-64 programs first)"""
import os
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "keyserv", "tests"))
import agent  # noqa: E402
import keyserv_env as ke  # noqa: E402

X86 = dict(zip(("keyserv", "setup", "certmill"), sys.argv[1:4]))
I386_DIR = sys.argv[4]
del sys.argv[1:5]


def i386_program(target, subdir):
    """The i386 program, through its emulator wrapper where that build runs them emulated."""
    wrapper = os.path.join(I386_DIR, "emulated", target)
    return wrapper if os.path.exists(wrapper) else os.path.join(I386_DIR, subdir, target)


I386 = {"keyserv": i386_program("krel_keyserv", "keyserv"),
        "setup": i386_program("krel_setup", "krel"),
        "certmill": i386_program("certmill", "certmill")}
HOST = "127.0.0.1"


class AcrossBuilds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ke.keep_pid_file()
        ke.become_subreaper()

    def serve(self, made_by, served_by):
        """certmill of made_by makes the install's keys, krel_keyserv of served_by serves them."""
        print("keys made by the %s certmill, served by the %s krel_keyserv" % (made_by, served_by),
              flush=True)
        builds = {"x86-64": X86, "i386": I386}
        ke.SETUP, ke.CERTMILL = builds[made_by]["setup"], builds[made_by]["certmill"]
        ke.KEYSERV = builds[served_by]["keyserv"]
        i = ke.Install("certmill")
        try:
            i.start()
            db, site = ke.file_pair(i, "db", ke.DB_PW), ke.file_pair(i, "site", ke.SITE_PW)
            for mode, want in ((1, db), (2, site)):
                cert, key, _ = agent.fetch(HOST, i.port, i.psk, mode)
                self.assertEqual(cert, want[0], (made_by, served_by, mode))
                self.assertEqual(ke.normal_key(key), want[1], (made_by, served_by, mode))
            out, err, rc = i.stop()
            self.assertEqual(rc, 0, out)
        finally:
            i.close()

    def test_i386_keys_served_by_x86_64(self):
        self.serve("i386", "x86-64")

    def test_x86_64_keys_served_by_i386(self):
        self.serve("x86-64", "i386")


if __name__ == "__main__":
    missing = [p for p in I386.values() if not os.path.exists(p)]
    if missing:  # reported as skipped by CTest (77), never as passed
        print("no i386 build in %s (missing %s): build it first, as scripts/test.sh does"
              % (I386_DIR, ", ".join(missing)), flush=True)
        sys.exit(77)
    unittest.main(verbosity=2)
