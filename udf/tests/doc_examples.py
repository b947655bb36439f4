#!/usr/bin/env python3
"""Runs the examples of Markdown documents as printed, and compares what they print.

An example is a fenced block right after a marker line:

  <!-- examples: with=TEXT:VAR,... -->   from here on, in this file, TEXT in every example is
                                         replaced by the value of the environment variable VAR
                                         (and in what the examples print, the value by TEXT)
  <!-- example: shell [input=VAR,...] [feeds=sql] [with=TEXT:VAR,...] -->
                                         shell lines, run in order in one shell; input: the
                                         values of these variables, one a line, on standard
                                         input; feeds=sql: the sql examples of every file, in
                                         order, on standard input
  <!-- example: sql [log-line=TEXT] -->   statements for the client a feeds=sql example starts;
                                         log-line: first waits (bounded) until a line of
                                         today's audit log holds TEXT, as the log writer puts
                                         records on disk a moment after the calls that made them
  <!-- example: server-env -->           a systemd unit's Environment= lines: the shell calls
                                         example_server_env with them
  <!-- example: file PATH [with=...] -->  the shell calls example_file PATH with the block on
                                         standard input
  <!-- prints -->                        the block after it is what the example before prints
                                         (a sql example without one prints nothing)
  <!-- values -->                        after a prints block (prose may come between): the
                                         block after it is each field of the printed
                                         audit-log lines, "name: value",
                                         the value undone as the functions' reference says
                                         (log_values)

Every fenced block of a file, or of the section that holds its `examples:` marker (from the
marker on), must be an example or what one prints: a block no test runs is refused, and so is an
indented code block there.

  doc_examples.py script OUT FILE...   writes OUT/run.sh (to be sourced by a shell that defines
                                       example_server_env and example_file) and its inputs
  doc_examples.py check OUT FILE...    compares what the examples printed; exit status 1 on any
                                       difference
"""
import difflib
import os
import re
import shlex
import sys

MARKER = re.compile(r"^<!-- (examples?|prints|values)(?::\s*(.*?))?\s*-->$")
FIELD = re.compile(r"(?:^| )([^ =]+)=")
FENCE = re.compile(r"^(```+|~~~+)")
SAFE_VALUE = re.compile(r"^[A-Za-z0-9/._:-]+$")


class DocError(Exception):
    pass


class Example:
    def __init__(self, doc, line, kind, attrs, args, text, subs):
        self.doc, self.line, self.kind, self.attrs, self.args = doc, line, kind, attrs, args
        self.text, self.subs, self.prints, self.index = text, subs, None, 0
        self.values = None

    def where(self):
        return "%s:%d" % (os.path.basename(self.doc), self.line)


def unescape(value):
    r"""A value of a line krel_conf_get_log gives, as it was logged: the escapes of the backslash
    and of '=' undone in one pass from left to right (plk_unescape), so that what one gives is
    never read again ("a\\x3db" is "a\x3db", not "a=b")."""
    out, i = [], 0
    while i < len(value):
        if value.startswith("\\\\", i):
            out.append("\\")
            i += 2
        elif value.startswith("\\x3d", i):
            out.append("=")
            i += 4
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


def log_values(text):
    """Each field of audit-log lines as "name: value": a line split at its '=' (a field's name
    is the word before it), each value unescaped."""
    out = []
    for line in text.split("\n"):
        fields = list(FIELD.finditer(line))
        for n, m in enumerate(fields):
            end = fields[n + 1].start() if n + 1 < len(fields) else len(line)
            out.append("%s: %s" % (m.group(1), unescape(line[m.end():end])))
    return "\n".join(out)


def parse_attrs(text, doc, line):
    """Words of a marker: the kind, then positional arguments and key=value attributes."""
    words = shlex.split(text or "")
    kind, args, attrs = (words[0] if words else ""), [], {}
    for w in words[1:]:
        if "=" in w:
            k, v = w.split("=", 1)
            attrs[k] = v
        else:
            args.append(w)
    for k in attrs:
        if k not in ("input", "feeds", "with", "log-line"):
            raise DocError("%s:%d: unknown attribute %s" % (doc, line, k))
    return kind, args, attrs


def substitutions(pairs, doc, line):
    """TEXT:VAR pairs, with each variable's value from the environment."""
    subs = []
    for pair in filter(None, (pairs or "").split(",")):
        text, _, var = pair.rpartition(":")
        value = os.environ.get(var)
        if not text or value is None:
            raise DocError("%s:%d: substitution %s needs %s set" % (doc, line, pair, var))
        if not SAFE_VALUE.match(value):
            raise DocError("%s:%d: %s holds characters an example cannot take" % (doc, line, var))
        subs.append((text, value))
    return subs


def fenced_block(lines, i, doc):
    """The text of the fenced block opening at line i, and the index after it."""
    m = FENCE.match(lines[i])
    if not m:
        raise DocError("%s:%d: a marker must be followed by a fenced block" % (doc, i + 1))
    fence, body = m.group(1), []
    for j in range(i + 1, len(lines)):
        if lines[j].startswith(fence):
            return "".join(body), j + 1
        body.append(lines[j])
    raise DocError("%s:%d: fenced block not closed" % (doc, i + 1))


def read_doc(doc):
    with open(doc, encoding="utf-8") as f:
        lines = f.readlines()
    # A file with an examples: marker is checked from it to the end of its section; any other
    # file whole.
    sectioned = any(l.startswith("<!-- examples:") for l in lines)
    examples, subs = [], []
    checked_from = None if sectioned else 0
    i = 0
    while i < len(lines):
        raw = lines[i].rstrip("\n")
        m = MARKER.match(raw.strip())
        if m and raw == raw.strip():
            what, rest = m.group(1), m.group(2)
            if checked_from is None and what == "examples":
                checked_from = i
            if what == "examples":
                _, _, attrs = parse_attrs("examples " + (rest or ""), doc, i + 1)
                subs = substitutions(attrs.get("with"), doc, i + 1)
                i += 1
                continue
            j = i + 1
            while j < len(lines) and not lines[j].strip():
                j += 1
            if j == len(lines):
                raise DocError("%s:%d: a marker must be followed by a fenced block" % (doc, i + 1))
            text, after = fenced_block(lines, j, doc)
            if what == "values":
                last = examples[-1] if examples else None
                if last is None or last.prints is None or last.values is not None:
                    raise DocError("%s:%d: values without a prints block before them" %
                                   (doc, i + 1))
                last.values = text
                last.end = after
                i = after
                continue
            if what == "prints":
                last = examples[-1] if examples else None
                if last is None or last.prints is not None or \
                        any(l.strip() for l in lines[last.end:i]):
                    raise DocError("%s:%d: prints without the example right before it" %
                                   (doc, i + 1))
                last.prints = text
                last.end = after
            else:
                kind, args, attrs = parse_attrs(rest, doc, i + 1)
                if kind not in ("shell", "sql", "server-env", "file"):
                    raise DocError("%s:%d: unknown example kind %r" % (doc, i + 1, kind))
                block_subs = subs + substitutions(attrs.get("with"), doc, i + 1)
                e = Example(doc, j + 1, kind, attrs, args, text, block_subs)
                e.end = after
                examples.append(e)
            i = after
            continue
        if checked_from is not None:
            if sectioned and raw.startswith("## ") and i > checked_from:
                break
            if FENCE.match(raw):
                raise DocError("%s:%d: a block no example marker names" % (doc, i + 1))
            prev_blank = i > 0 and not lines[i - 1].strip()
            if raw.startswith("    ") and raw.strip() and prev_blank:
                raise DocError("%s:%d: an indented code block: fence it and mark it" % (doc, i + 1))
        i += 1
    return examples


def substitute(text, subs):
    for old, new in subs:
        text = text.replace(old, new)
    return text


def unsubstitute(text, subs):
    for old, new in sorted(subs, key=lambda s: -len(s[1])):
        text = text.replace(new, old)
    return text


def load(docs):
    examples = []
    for doc in docs:
        examples.extend(read_doc(doc))
    for n, e in enumerate(examples):
        e.index = n
    if not examples:
        raise DocError("no examples in " + " ".join(docs))
    return examples


def separator(e):
    return "@@example %d@@" % e.index


# Polls today's audit log through the functions (0.1 s apart, 60 s at most) until a line holds
# the text; prints nothing, whatever comes of it: the example after it shows the outcome.
WAIT_FOR_LOG_LINE = """DELIMITER //
BEGIN NOT ATOMIC
  DECLARE tries INT DEFAULT 0;
  WHILE tries < 600 AND NOT EXISTS (
      WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n
          WHERE i + 1 < krel_conf_get_log(@S, 0, CURDATE()))
      SELECT 1 FROM n WHERE LOCATE(%s, krel_conf_get_log(@S, 0, CURDATE(), i)) > 0) DO
    DO SLEEP(0.1);
    SET tries = tries + 1;
  END WHILE;
END//
DELIMITER ;
"""


def sql_literal(text):
    return "'%s'" % text.replace("\\", "\\\\").replace("'", "''")


def write_script(out, docs):
    examples = load(docs)
    sql = [e for e in examples if e.kind == "sql"]
    feeders = [e for e in examples if e.attrs.get("feeds") == "sql"]
    if sql and len(feeders) != 1:
        raise DocError("the sql examples need exactly one shell example with feeds=sql")
    os.makedirs(out, exist_ok=True)
    run = ["# Made by doc_examples.py from " + " ".join(docs)]
    for e in examples:
        if e.kind == "sql":
            continue
        base = os.path.join(out, str(e.index))
        q = shlex.quote
        text = substitute(e.text, e.subs)
        if e.kind == "shell":
            stdin = "/dev/null"
            if e.attrs.get("feeds") == "sql":
                with open(base + ".in", "w") as f:
                    for s in sql:
                        if "log-line" in s.attrs:
                            f.write(WAIT_FOR_LOG_LINE % sql_literal(s.attrs["log-line"]))
                        f.write("SELECT '%s';\n%s" % (separator(s), s.text))
                stdin = base + ".in"
            elif "input" in e.attrs:
                names = [n for n in e.attrs["input"].split(",") if n]
                run.append("printf '%%s\\n' %s >%s" %
                           (" ".join('"${%s:?}"' % n for n in names), q(base + ".in")))
                stdin = base + ".in"
            body = text
        elif e.kind == "server-env":
            settings = [l.split("=", 1)[1] for l in text.splitlines()
                        if l.startswith("Environment=")]
            body = "example_server_env " + " ".join(q(s) for s in settings) + "\n"
            stdin = "/dev/null"
        else:
            if len(e.args) != 1:
                raise DocError("%s: a file example names one path" % e.where())
            body = "example_file %s <<'EXAMPLE_END'\n%sEXAMPLE_END\n" % (
                q(substitute(e.args[0], e.subs)), text)
            stdin = None
        run.append("# %s" % e.where())
        redirect = "" if stdin is None else " <" + q(stdin)
        run.append("{\n%s}%s >%s 2>&1" % (body, redirect, q(base + ".out")))
        run.append("echo $? >%s" % q(base + ".status"))
    with open(os.path.join(out, "run.sh"), "w") as f:
        f.write("\n".join(run) + "\n")


def differ(e, got, want, what, failures):
    """Prints whether what an example gave is as the document shows it; False when not."""
    if got == want:
        print("ok: %s %s as shown" % (e.where(), what))
        return False
    failures.append(e)
    print("FAIL: %s %s otherwise:" % (e.where(), what))
    for l in difflib.unified_diff(want.split("\n"), got.split("\n"), "shown", what,
                                  lineterm=""):
        print("  " + l)
    return True


def compare(e, got, want, failures):
    got = unsubstitute(got, e.subs).rstrip("\n")
    if not differ(e, got, want.rstrip("\n"), "prints", failures) and e.values is not None:
        differ(e, log_values(got), e.values.rstrip("\n"), "values", failures)


def check(out, docs):
    examples = load(docs)
    failures = []
    segments = {}
    for e in examples:
        if e.kind == "sql":
            continue
        base = os.path.join(out, str(e.index))
        try:
            with open(base + ".status") as f:
                status = f.read().strip()
            with open(base + ".out", errors="replace") as f:
                printed = f.read()
        except OSError:
            failures.append(e)
            print("FAIL: %s was not run" % e.where())
            continue
        if status != "0":
            failures.append(e)
            print("FAIL: %s ended with status %s:\n%s" % (e.where(), status, printed))
            continue
        if e.attrs.get("feeds") == "sql":
            current = None
            for line in printed.split("\n"):
                m = re.match(r"^@@example (\d+)@@$", line)
                if m:
                    current = int(m.group(1))
                    segments[current] = []
                elif current is not None:
                    segments[current].append(line)
                elif line:
                    segments.setdefault(-1, []).append(line)
            if segments.get(-1):
                failures.append(e)
                print("FAIL: %s printed before the first example: %s" % (e.where(), segments[-1]))
        if e.prints is not None:
            compare(e, printed, e.prints, failures)
        else:
            print("ok: %s ran" % e.where())
    for e in examples:
        if e.kind != "sql":
            continue
        if e.index not in segments:
            failures.append(e)
            print("FAIL: %s was not run" % e.where())
            continue
        compare(e, "\n".join(segments[e.index]), e.prints or "", failures)
    print("%s: %d example(s) differ" % ("FAIL" if failures else "ok", len(failures)))
    return 1 if failures else 0


def main(argv):
    if len(argv) < 4 or argv[1] not in ("script", "check"):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        if argv[1] == "script":
            write_script(argv[2], argv[3:])
            return 0
        return check(argv[2], argv[3:])
    except DocError as e:
        print("FAIL: %s" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
