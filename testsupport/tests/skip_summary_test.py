#!/usr/bin/env python3
"""skip_summary.py over JUnit files as CTest writes them, with the outputs of GoogleTest and
unittest programs as those print them."""

import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "skip_summary.py")

# Two cases skipped for one reason, one for another of two lines, one passed; what TearDown
# prints after a report, and the list of skipped cases at the end, are no reasons or cases.
GTEST_SOME = """Running main() from gmock_main.cc
[==========] Running 4 tests from 2 test suites.
[ RUN      ] Glue.First
/src/glue_test.cpp:40: Skipped
needs a private IPC and mount namespace: root with CAP_SYS_ADMIN (unshare: Operation not permitted)

torn down
[  SKIPPED ] Glue.First (0 ms)
[ RUN      ] Glue.Second
a child's line before the report
/src/glue_test.cpp:60: Skipped
needs a private IPC and mount namespace: root with CAP_SYS_ADMIN (unshare: Operation not permitted)

[  SKIPPED ] Glue.Second (1 ms)
[ RUN      ] Files.Owners
/src/files_test.cpp:9: Skipped
needs to give files to another account:
chown to another account failed: Invalid argument
Google Test trace:
/src/files_test.cpp:7: a case of the table

[  SKIPPED ] Files.Owners (0 ms)
[ RUN      ] Files.Plain
[       OK ] Files.Plain (2 ms)
[==========] 4 tests from 2 test suites ran. (5 ms total)
[  PASSED  ] 1 test.
[  SKIPPED ] 3 tests, listed below:
[  SKIPPED ] Glue.First
[  SKIPPED ] Glue.Second
[  SKIPPED ] Files.Owners
"""

GTEST_ALL = """[==========] Running 1 test from 1 test suite.
[ RUN      ] Only.Case
/src/only_test.cpp:3: Skipped


[  SKIPPED ] Only.Case (0 ms)
[==========] 1 test from 1 test suite ran. (0 ms total)
[  PASSED  ] 0 tests.
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] Only.Case
"""

GTEST_NONE = """[ RUN      ] A.B
[       OK ] A.B (0 ms)
[==========] 1 test from 1 test suite ran. (0 ms total)
[  PASSED  ] 1 test.
"""

UNITTEST = """test_a (__main__.Cli.test_a) ... ok
test_b (__main__.Cli.test_b)
The docstring's first line ... skipped 'needs root to act as another user'
test_c (__main__.Cli.test_c) ... a line the test printed
skipped "no PID namespace: unshare: it's refused\\n"
test_d (__main__.Cli.test_d) ... skipped 'needs root to act as another user'

----------------------------------------------------------------------
Ran 4 tests in 0.012s

OK (skipped=3)
"""

# The same program at the default verbosity: the skips are counted in the last line alone, and a
# failed run counts its skips there too.
UNITTEST_QUIET = """.s.s
----------------------------------------------------------------------
Ran 4 tests in 0.010s

OK (skipped=2)
"""

UNITTEST_QUIET_FAILED = """F.s
======================================================================
FAIL: test_a (__main__.Doc.test_a)
----------------------------------------------------------------------
AssertionError: 1 != 2

----------------------------------------------------------------------
Ran 3 tests in 0.010s

FAILED (failures=1, skipped=1)
"""


def junit(path, cases):
    """cases: (name, status, output, message of <skipped> or None)."""
    suite = ET.Element("testsuite", name="(empty)", tests=str(len(cases)))
    for name, status, output, skipped in cases:
        case = ET.SubElement(suite, "testcase", name=name, classname=name, status=status)
        if skipped is not None:
            ET.SubElement(case, "skipped", message=skipped)
        if status == "fail":
            ET.SubElement(case, "failure", message="")
        ET.SubElement(case, "system-out").text = output
    ET.ElementTree(suite).write(path)


class SkipSummary(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="krel-skips-")
        self.addCleanup(self.dir.cleanup)

    def summary(self, *args):
        p = subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout.splitlines()

    def test_each_program_with_skips_and_its_reasons_once(self):
        path = os.path.join(self.dir.name, "tree.xml")
        junit(path, [
            ("zeta_test", "fail", GTEST_SOME.replace("[  PASSED  ] 1 test.", "[  FAILED  ] 1 test"),
             None),
            ("alpha_test", "run", GTEST_ALL, None),
            ("quiet_test", "run", GTEST_NONE, None),
            ("cli", "run", UNITTEST, None),
            ("cross", "notrun", "checking\nno i386 build in /b (missing x): build it first\n",
             "SKIP_RETURN_CODE=77"),
            ("script", "run", "all fine\n", None),
        ])
        self.assertEqual(self.summary("x86_64-asan=" + path), [
            "x86_64-asan: 4 test programs skipped cases",
            "  alpha_test: its one case skipped",
            "    1 case: (no reason given)",
            "  cli: 3 of 4 cases skipped",
            "    2 cases: needs root to act as another user",
            "    1 case: no PID namespace: unshare: it's refused",
            "  cross: skipped whole (exit 77: no i386 build in /b (missing x): build it first)",
            "  zeta_test: 3 of 4 cases skipped",
            "    2 cases: needs a private IPC and mount namespace: root with CAP_SYS_ADMIN "
            "(unshare: Operation not permitted)",
            "    1 case: needs to give files to another account: / chown to another account "
            "failed: Invalid argument",
        ])

    def test_unittest_at_its_default_verbosity_counts_its_skips(self):
        path = os.path.join(self.dir.name, "quiet.xml")
        junit(path, [
            ("doc", "run", UNITTEST_QUIET, None),
            ("doc_failed", "fail", UNITTEST_QUIET_FAILED, None),
            ("doc_none", "run", "....\n" + UNITTEST_QUIET.split("\n", 1)[1].replace(
                " (skipped=2)", ""), None),
        ])
        unprinted = "(no reason printed: unittest ran at its default verbosity)"
        self.assertEqual(self.summary("x86_64-asan=" + path), [
            "x86_64-asan: 2 test programs skipped cases",
            "  doc: 2 of 4 cases skipped",
            "    2 cases: " + unprinted,
            "  doc_failed: 1 of 3 cases skipped",
            "    1 case: " + unprinted,
        ])

    def test_trees_without_skips_or_results_say_so(self):
        quiet = os.path.join(self.dir.name, "quiet.xml")
        junit(quiet, [("quiet_test", "run", GTEST_NONE, None), ("empty", "run", "", None)])
        missing = os.path.join(self.dir.name, "missing.xml")
        self.assertEqual(self.summary("i386=" + quiet, "fuzz=" + missing), [
            "i386: no case skipped",
            "fuzz: no results (%s was not written)" % missing,
        ])


if __name__ == "__main__":
    unittest.main(verbosity=2)
