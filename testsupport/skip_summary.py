#!/usr/bin/env python3
"""What a test run skipped, from the JUnit files of CTest (ctest --output-junit, with a
--test-output-size-passed that keeps the whole output of passed tests): for each test program that skipped cases, how many of how many and
why, the reasons counted once each. CTest shows a program whose every case skipped as passed;
this is where that shows.

    skip_summary.py LABEL=JUNIT_FILE...

Cases are those of GoogleTest (the "Skipped" report before each "[  SKIPPED ]" line) and of
Python's unittest: with verbosity 2 each skip with its reason ("... skipped 'reason'"), at the
default verbosity only their number in the last line ("OK (skipped=2)"), counted without a
reason. A test that CTest itself did not run (its SKIP_RETURN_CODE) counts as skipped whole, with
the last line it printed as the reason. Always exits 0 once it has printed: skips never fail a
run."""

import ast
import os
import re
import sys
import xml.etree.ElementTree as ET
from collections import Counter

GTEST_RUN = re.compile(r"^\[ RUN      \] \S+$")
GTEST_SKIP_REPORT = re.compile(r"^.*:(\d+:)? Skipped$")
GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] \S+ \(\d+ ms\)$")
GTEST_RAN = re.compile(r"^\[==========\] (\d+) tests? from \d+ test suites? ran\.")
UNITTEST_SKIPPED = re.compile(r"\bskipped ('(?:[^'\\]|\\.)*'|\"(?:[^\"\\]|\\.)*\")$")
UNITTEST_RAN = re.compile(r"^Ran (\d+) tests? in ")
UNITTEST_TOTAL = re.compile(r"^(?:OK|FAILED) \((?:[^)]*, )?skipped=(\d+)")
UNPRINTED = "(no reason printed: unittest ran at its default verbosity)"


def one_line(lines):
    return " / ".join(l.strip() for l in lines if l.strip()) or "(no reason given)"


def gtest_skips(lines):
    """(cases run, [reason per skipped case]) of GoogleTest output, or None when it is none."""
    ran, runs, reasons = None, 0, []
    report, reading = [], False  # the last "Skipped" report of the running case
    for line in lines:
        if GTEST_RUN.match(line):
            runs, report, reading = runs + 1, [], False
        elif GTEST_SKIP_REPORT.match(line):
            report, reading = [], True
        elif GTEST_SKIPPED.match(line):
            reasons.append(one_line(report))
            report, reading = [], False
        elif (m := GTEST_RAN.match(line)) is not None:
            ran = int(m.group(1))
        elif reading:
            # A blank line ends the report, and what SCOPED_TRACE adds is where, not why.
            reading = bool(line.strip()) and line != "Google Test trace:"
            if reading:
                report.append(line)
    if ran is None and runs == 0:
        return None
    return (ran if ran is not None else runs), reasons


def unittest_skips(lines):
    """(cases run, [reason per skipped case]) of unittest output, or None when it is none."""
    ran, total, reasons = None, 0, []
    for line in lines:
        if (m := UNITTEST_SKIPPED.search(line)) is not None:
            try:
                reasons.append(one_line([ast.literal_eval(m.group(1))]))
            except (SyntaxError, ValueError):
                reasons.append(m.group(1))
        elif (m := UNITTEST_RAN.match(line)) is not None:
            ran = int(m.group(1))
        elif (m := UNITTEST_TOTAL.match(line)) is not None:
            total = int(m.group(1))
    # Below verbosity 2 the skips are counted in the last line alone.
    reasons += [UNPRINTED] * (total - len(reasons))
    return None if ran is None else (ran, reasons)


def program_skips(case):
    """A line on a test that skipped, then its reasons with their counts; None when none."""
    out = case.find("system-out")
    lines = (out.text or "").splitlines() if out is not None else []
    skipped = case.find("skipped")
    if case.get("status") == "notrun" and skipped is not None:
        why = skipped.get("message", "")
        if why.startswith("SKIP_RETURN_CODE="):
            printed = [l for l in lines if l.strip()]
            last = ": " + printed[-1].strip() if printed else ""
            why = "exit " + why.split("=", 1)[1] + last
        return "skipped whole (%s)" % (why or "no reason given"), []
    found = gtest_skips(lines) or unittest_skips(lines)
    if not found or not found[1]:
        return None
    ran, reasons = found
    counted = sorted(Counter(reasons).items(), key=lambda kv: (-kv[1], kv[0]))
    if len(reasons) < ran:
        head = "%d of %d cases skipped" % (len(reasons), ran)
    else:
        head = "all %d cases skipped" % ran if ran > 1 else "its one case skipped"
    return head, [(n, why) for why, n in counted]


def summarise(label, path):
    if not os.path.exists(path):
        return ["%s: no results (%s was not written)" % (label, path)]
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        return ["%s: results unreadable (%s: %s)" % (label, path, e)]
    found = []
    for case in sorted(root.iter("testcase"), key=lambda c: c.get("name", "")):
        skips = program_skips(case)
        if skips is not None:
            found.append((case.get("name", "?"), skips))
    if not found:
        return ["%s: no case skipped" % label]
    programs = "1 test program" if len(found) == 1 else "%d test programs" % len(found)
    out = ["%s: %s skipped cases" % (label, programs)]
    for name, (head, reasons) in found:
        out.append("  %s: %s" % (name, head))
        for n, why in reasons:
            out.append("    %d %s: %s" % (n, "case" if n == 1 else "cases", why))
    return out


def main(argv):
    if not argv or any("=" not in a for a in argv):
        print(__doc__.split("\n\n")[1].strip(), file=sys.stderr)
        return 2
    for arg in argv:
        label, path = arg.split("=", 1)
        print("\n".join(summarise(label, path)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
