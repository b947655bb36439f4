"""certmill driven as a program: the command-line table, password prompts through a pipe and a
pseudo-terminal, the argument list seen by other users, and openssl judging the files made."""
import os
import pty
import re
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "testsupport"))
from accounts import chown_refused, setuid_refused  # noqa: E402

CERTMILL = sys.argv.pop(1)
KREL_SETUP = sys.argv.pop(1)
# The same program on the seam build of libkrel: KREL_SEAM_<STEP>_<N> runs a shell command
# at that step of the files it writes (STAGE or PLACE the n-th file, NAME just before its name is
# made, NAMED just after; PLACED all of them).
CERTMILL_SEAMS = sys.argv.pop(1)
# Loads the install's key sets from the stored passwords alone, as the key manager's start does:
# silent with status 0, else the reason.
SA_KEY = sys.argv.pop(1)
# Set where the tool runs under an emulator: the program that shows its own argument list.
ARGV_VIEW = os.environ.get("CERTMILL_ARGV_VIEW")
# The program itself (CERTMILL may be a script that runs it under an emulator), and the
# emulator's command line where there is one.
PROGRAM = os.environ.get("CERTMILL_PROGRAM", CERTMILL)
EMULATOR = shlex.split(os.environ.get("CERTMILL_EMULATOR", ""))

BANNER = ("=" * 69 + "\n"
          " Warning:\n"
          " Incorrect handling of certmill may lead to a malfunction of Corvane.\n"
          " Please check the manual before attempting to make any changes.\n"
          + "=" * 69 + "\n\n")

HELP_HEAD = """Corvane Certificate/Key Management Program

Usage:  
 1.Site Key Creation
   certmill -i [OPTION] -N [Department Name]
   ex) # certmill -i -N Corvane

 2.Console Key Creation (after 1)
   certmill -c [OPTION] -N [Department Name]
                  -S [Site Key Password] [-D [Site Key Directory Path]]
   ex) # certmill -c -N Corvane

 3.DB Key Creation (after 1)
   certmill -d [OPTION] -B [DB SID] -N [Department Name] [-D [Site Key Directory Path]]
   ex) # certmill -d -B ZOZ5EVOV -N Corvane

 4.Password Change
   certmill -e -I [Site Key File(.key) Full Path]
   ex) # certmill -e -I "$KREL_INST_HOME/key/krel_site.key"
 5.All Key Creation (instead of 1 to 3)
   certmill -a [OPTION] -B [DB SID] -N [Department Name]
   ex) # certmill -a -B ZOZ5EVOV -N Corvane 



Allowed options:
"""

# Registration order, with the description texts.
OPTIONS = [
    ("h", "help", "Option Help"),
    ("p", "path", "Select Directory Path to save Key Pair"),
    ("n", "country-name", "Specify Country Name of Certificate DN"),
    ("s", "silent", "Message Slient Mode"),
    ("t", "validity",
     "Specify a Term of Validity (Unit:Year from today, ending by the year 9999 at the latest)"),
    ("e", "chnage-pin-mode", "Changing Password Mode"),
    ("i", "create-sitekey-mode", "Site Key Pair Generation Mode"),
    ("c", "create-consolekey-mode", "Console Key Pair Generation Mode"),
    ("d", "create-dbkey-mode", "DB Key Pair Generation Mode"),
    ("a", "create-all", "All Key Pair Generation Mode"),
    ("P", "password", "Default Password Applied for create-all"),
    ("N", "department-name", "Sepcify Department Name of Certificate DN"),
    ("D", "sitekey-directory", "Site Key Directory Path[DBKey mode, ConsoleKey mode]"),
    ("S", "sitekey-password", "Site Password[DBKey mode, ConsoleKey mode]"),
    ("O", "old-password", "Old Password[Change Password mode]"),
    ("A", "new-password", "New Password[Change Password mode]"),
    ("I", "key-filepath", "Key File(.key) Full Path[Change Password mode]"),
    ("B", "dbsid", "Database name[DBKey mode]"),
    ("L", "loading-automation", "Automatic Load DB Key[DBKey mode, All mode]"),
]

INVALID = "Invalid operation. Try 'certmill -h' or 'certmill --help' for more information.\n"
# The line that names each password rule a word breaks.
SHORT = "Password must be longer than 8 characters."
TOO_LONG = "Password must be at most 63 characters long."
ONE_WORD = "Password must be one word of letters, digits and signs, without blanks."
LETTER_DIGIT = "Password must include at least one letter and one digit."
RUN = ("Password must not have three equal or consecutive characters in a row (such as aaa, abc "
       "or 321).")
RULE_LINES = (SHORT, TOO_LONG, ONE_WORD, LETTER_DIGIT, RUN)
SITE_PW, CONSOLE_PW, DB_PW, NEW_PW = "site-Passw0rd", "console-Pw1", "db-Passw0rd", "New-Passw0rd"
NOT_STORED = ("No password was stored for automatic load: %s is not the install's DB or site key "
              "file.\n")
# The same for a key whose password a store this run does not rewrite still holds.
KEPT = ("No password was stored for automatic load: %s is not the install's DB or site key "
        "file; %s still holds its old password.\n")
DEFAULT_PW = "Dflt-Pw2468"  # 11 characters, as the install setting is
GUARD = 300  # seconds: a guard against a hung child, never a measure


def openssl(*args, stdin=None, password=None):
    """Runs openssl; a password goes through a pipe, named by "-passin fd:" in args."""
    fds = ()
    if password is not None:
        r, w = os.pipe()
        os.write(w, password.encode() + b"\n")
        os.close(w)
        fds = (r,)
        args = [a.replace("fd:", "fd:%d" % r) for a in args]
    try:
        return subprocess.run(("openssl",) + tuple(args), input=stdin, capture_output=True,
                              pass_fds=fds, timeout=GUARD)
    finally:
        for f in fds:
            os.close(f)


def elf_dynamic(path):
    """The libraries an ELF file needs and the directories its run path names."""
    out = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True,
                         check=True, timeout=GUARD).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)
    paths = re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\]", out)
    origin = os.path.dirname(os.path.realpath(path))
    return needed, [d.replace("$ORIGIN", origin) for p in paths for d in p.split(":") if d]


def reachable_copy(program, env):
    """A copy of program with the libraries of the build it loads (those its run path finds,
    each with its .hmac where it has one) in a fresh directory under /tmp that every account may
    enter: the build tree may lie where only its owner can go. The copy's directory (for the
    caller to remove), the command line and the environment that run the copy."""
    top = tempfile.mkdtemp(prefix="certmill-copy-", dir="/tmp")
    os.chmod(top, 0o755)
    todo, copied = [program], set()
    while todo:
        needed, dirs = elf_dynamic(todo.pop())
        for lib in needed:
            found = [os.path.join(d, lib) for d in dirs if os.path.exists(os.path.join(d, lib))]
            if not found or lib in copied:
                continue  # a system library, found where every account finds it
            copied.add(lib)
            for ext in ("", ".hmac"):
                if os.path.exists(found[0] + ext):
                    shutil.copy(found[0] + ext, os.path.join(top, lib + ext))
            todo.append(found[0])
    copy = os.path.join(top, os.path.basename(program))
    shutil.copy(program, copy)
    # For the program's loader alone: an emulator gets it as the program's, as the tree's
    # runner gives LD_PRELOAD.
    command = EMULATOR + ["-E", "LD_LIBRARY_PATH=" + top, copy] if EMULATOR else [copy]
    env = dict(env) if EMULATOR else dict(env, LD_LIBRARY_PATH=top)
    # The leak checker reads its suppressions at the end of the run.
    m = re.search(r"suppressions=([^:]+)", env.get("LSAN_OPTIONS", ""))
    if m:
        shutil.copy(m.group(1), os.path.join(top, "lsan.supp"))
        env["LSAN_OPTIONS"] = env["LSAN_OPTIONS"].replace(
            m.group(0), "suppressions=%s/lsan.supp" % top)
    return top, command, env


class CertmillTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="certmill-")
        cls.home = os.path.join(cls.top, "inst")
        os.makedirs(os.path.join(cls.home, "key"))
        pin = os.path.join(cls.home, "key", "krel_default.pin")
        with open(pin, "w") as f:
            f.write(DEFAULT_PW + "\n")
        os.chmod(pin, 0o600)
        # The install's site key pair: modes that need one are refused before any prompt
        # without it.
        env = dict(os.environ, KREL_INST_HOME=cls.home)
        cls.site_key = os.path.join(cls.home, "key", "krel_site.key")
        subprocess.run([CERTMILL, "-i", "-s"], input=("%s\n%s\n" % (SITE_PW, SITE_PW)).encode(),
                       env=env, capture_output=True, timeout=GUARD, check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def env(self, home=True):
        env = dict(os.environ)
        env.pop("KREL_INST_HOME", None)
        if home:
            env["KREL_INST_HOME"] = self.home if home is True else home
        return env

    def fresh_dir(self, name):
        d = os.path.join(self.top, name)
        os.makedirs(d)
        return d

    def run_tool(self, args, stdin="", home=True):
        p = subprocess.run([CERTMILL] + args, input=stdin.encode(), capture_output=True,
                           env=self.env(home), timeout=GUARD)
        out = p.stdout.decode()
        self.assertTrue(out.startswith(BANNER), out)
        return out[len(BANNER):], p.stderr.decode(), p.returncode

    def test_help_lists_every_option_in_order(self):
        d = self.fresh_dir("help")
        out, err, rc = self.run_tool(["-h", "-i", "-p", d], "%s\n%s\n" % (SITE_PW, SITE_PW),
                                     home=False)
        self.assertEqual(rc, 0, err)
        self.assertEqual(os.listdir(d), [], "help wins: no key is made")
        self.assertTrue(out.startswith(HELP_HEAD), out)
        self.assertTrue(out.endswith("\n\n"), "an empty line follows the option list")
        table = out[len(HELP_HEAD):].rstrip("\n").split("\n")
        entries = []  # (option column, description with wrapped lines joined)
        for line in table:
            self.assertLessEqual(len(line), 80, line)
            if line.startswith("  -"):
                m = re.match(r"  (-\w \[ --[\w-]+ \](?: arg)?(?: \(=[^)]*\))?) +(.*)$", line)
                self.assertIsNotNone(m, line)
                entries.append([m.group(1), m.group(2).strip()])
            else:
                entries[-1][1] += " " + line.strip()
        self.assertEqual(len(entries), len(OPTIONS))
        for (column, text), (short, long_name, want) in zip(entries, OPTIONS):
            self.assertTrue(column.startswith("-%s [ --%s ]" % (short, long_name)), column)
            self.assertEqual(re.sub(r"\s+", " ", text), want)
        defaults = {c.split()[0]: c for c, _ in entries}
        self.assertIn("(=US)", defaults["-n"])
        self.assertIn("(=10)", defaults["-t"])

    def test_command_lines(self):
        site = self.fresh_dir("cl-site")
        pair = "%s\n%s\n" % (SITE_PW, SITE_PW)
        # (arguments, standard input, status, text the output holds, text it must not hold)
        cases = [
            ([], "", 1, INVALID, "Password"),
            (["-s", "-t", "5", "-p", site], "", 1, INVALID, "Password"),
            (["-t", "abc", "-i"], pair,
             1, "the argument ('abc') for option '--validity' is invalid", "Password"),
            (["--no-such-option"], "", 1, "unrecognised option '--no-such-option'", "Invalid"),
            (["-p"], "", 1, "the required argument for option '--path' is missing", "Invalid"),
            # -1 becomes 4294967295 years, which the generator refuses.
            (["-i", "-t", "-1", "-p", site], pair, 1, "Error: the validity ends after", None),
            (["-c", "-D", site, "-p", site], "", 1,
             "Error: the site key pair in %s cannot be read" % site, "Password"),
            (["-c", "-p", site], "", 1, "Error: Pin is not correct", None),
            # A new password given on the command line is tested; the mode ends before a prompt.
            (["-e", "-I", self.site_key, "-O", SITE_PW, "-A", "short1"], "",
             1, SHORT + "\nError: Pin is not correct\n", "Password:"),
            (["-e", "-I", self.site_key, "-O", SITE_PW, "-A", "abcdefg12345"], "",
             1, RUN + "\nError: Pin is not correct\n", SHORT),
            # A 64-character password is too long, not too short.
            (["-e", "-I", self.site_key, "-O", SITE_PW, "-A", "x1" * 32], "",
             1, TOO_LONG + "\nError: Pin is not correct\n", SHORT),
            # The install has no default password file: it says so.
            (["-a", "-P", "-p", site, "-B", "S"], "", 1,
             "Error: the default password file %s/key/krel_default.pin does not exist\n" % self.top,
             "Pin is not correct"),
        ]
        for args, stdin, status, holds, lacks in cases:
            with self.subTest(args=args):
                home = True if args[:2] != ["-a", "-P"] else self.top  # no default password there
                out, err, rc = self.run_tool(args, stdin, home=home)
                self.assertEqual(rc, status, out + err)
                self.assertIn(holds, out)
                if lacks:
                    self.assertNotIn(lacks, out)
                self.assertEqual(os.listdir(site), [])

    def test_prompts_through_a_pipe(self):
        d = self.fresh_dir("pipe")
        # (mode, standard input, output lines after the banner)
        cases = [
            # A rejected word restarts the pair; a mismatch restarts it; then end of input.
            (["-i", "-p", d],
             "aaa111bbbccc\nshort1\n%s\nOther-Passw0rd\n" % SITE_PW,
             ["Password: ", RUN, "Password: ", SHORT, "Password: ", "Confirm password: ",
              "Password is not same. Reenter password please!", "Password: ",
              "Error: Pin is not correct"]),
            # A line over 255 characters is refused whole, as too long.
            (["-i", "-p", d], "x1" * 200 + " " + SITE_PW + "\n",
             ["Password: ", TOO_LONG, "Password: ", "Error: Pin is not correct"]),
            # 64 characters are one too many; 63 are taken.
            (["-i", "-p", d], "%s\n%s\n" % ("x1" * 32, "x1" * 31 + "x"),
             ["Password: ", TOO_LONG, "Password: ", "Confirm password: ",
              "Error: Pin is not correct"]),
            # One prompt for the site key password; a rejected one ends the mode at once.
            (["-d", "-B", "ORCL1", "-p", d], "short1\n" + SITE_PW + "\n",
             ["Sitekey password: ", SHORT, "Error: Pin is not correct"]),
            (["-e", "-I", self.site_key], "",
             ["Password: ", "Error: Pin is not correct"]),
            (["-a", "-p", d, "-B", "S"], "%s\n%s\n" % (SITE_PW, SITE_PW),
             ["Sitekey password: ", "Sitekey Confirm password: ", "Console Password: ",
              "Error: Pin is not correct"]),
        ]
        for args, stdin, lines in cases:
            with self.subTest(args=args, stdin=stdin[:20]):
                out, err, rc = self.run_tool(args, stdin)
                self.assertEqual(rc, 1, out + err)
                self.assertEqual(out.split("\n")[:-1], lines)
                self.assertNotIn(SITE_PW, out)
                self.assertEqual(os.listdir(d), [])


    def test_each_password_rule_is_named_at_every_prompt(self):
        d, site = self.fresh_dir("rules"), os.path.dirname(self.site_key)
        home = self.fresh_dir("rules-home")
        os.makedirs(home + "/key")
        pin = home + "/key/krel_default.pin"
        end = "Error: Pin is not correct"
        # A word that breaks each rule (and no rule before it), with the line that names it.
        rules = [("short1", SHORT), ("x1" * 32, TOO_LONG), ("Pass word1", ONE_WORD),
                 ("Password-only", LETTER_DIGIT), ("Newpass123x", RUN)]
        pairs = "".join("%s\n%s\n" % (pw, pw) for pw in (SITE_PW, CONSOLE_PW))
        # (prompt, arguments, input before the word, lines before the rule's, lines after it);
        # "@" in the arguments stands for the word itself.
        kinds = [
            ("Password", ["-i", "-p", d], "", ["Password: "], ["Password: ", end]),
            ("Confirm password", ["-i", "-p", d], SITE_PW + "\n",
             ["Password: ", "Confirm password: "], ["Password: ", end]),
            ("Sitekey password", ["-d", "-B", "S", "-D", site, "-p", d], "",
             ["Sitekey password: "], [end]),
            ("old Password", ["-e", "-I", self.site_key], "", ["Password: "], [end]),
            ("New Password", ["-e", "-I", self.site_key], SITE_PW + "\n",
             ["Password: ", "New Password: "], ["New Password: ", end]),
            ("Confirm New Password", ["-e", "-I", self.site_key], "%s\n%s\n" % (SITE_PW, NEW_PW),
             ["Password: ", "New Password: ", "Confirm New Password: "],
             ["New Password: ", end]),
            ("-A", ["-e", "-I", self.site_key, "-A", "@"], "", [], [end]),
            ("Sitekey password (-a)", ["-a", "-p", d, "-B", "S"], "",
             ["Sitekey password: "], ["Sitekey password: ", end]),
            ("Console Confirm Password", ["-a", "-p", d, "-B", "S"],
             "%s\n%s\n%s\n" % (SITE_PW, SITE_PW, CONSOLE_PW),
             ["Sitekey password: ", "Sitekey Confirm password: ", "Console Password: ",
              "Console Confirm Password: "], ["Console Password: ", end]),
            ("DB Password", ["-a", "-p", d, "-B", "S"], pairs,
             ["Sitekey password: ", "Sitekey Confirm password: ", "Console Password: ",
              "Console Confirm Password: ", "DB Password: "], ["DB Password: ", end]),
            ("-P", ["-a", "-P", "-p", d, "-B", "S"], None, [],
             ["Error: Default Pin is not correct."]),
        ]
        for word, line in rules:
            for prompt, args, before, head, tail in kinds:
                with self.subTest(prompt=prompt, word=word):
                    given = "@" in args
                    args = [word if a == "@" else a for a in args]
                    if before is None:  # the install's default password
                        with open(pin, "w") as f:
                            f.write(word + "\n")
                        os.chmod(pin, 0o600)
                        out, err, rc = self.run_tool(args, home=home)
                    else:
                        stdin = before + ("" if given else word + "\n")
                        out, err, rc = self.run_tool(args, stdin)
                    self.assertEqual(rc, 1, out + err)
                    self.assertEqual(out.split("\n")[:-1], head + [line] + tail)
                    self.assertEqual(os.listdir(d), [])
        self.assertIsNotNone(self.opens(self.site_key, SITE_PW))

    def read_until(self, fd, text, seen=b""):
        """Reads fd until text appears (or the output ends); returns everything read."""
        while text.encode() not in seen:
            ready, _, _ = select.select([fd], [], [], GUARD)
            self.assertTrue(ready, "no output in time; so far: %r" % seen)
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the terminal's other side is closed
                chunk = b""
            if not chunk:
                break
            seen += chunk
        return seen

    def certmill_on_pty(self, *args):
        """certmill with ARGS on a new terminal: (pid, the terminal's master side)."""
        pid, fd = pty.fork()
        if pid == 0:
            os.environ.update(self.env())
            try:
                os.execv(CERTMILL, [CERTMILL, *args])
            finally:
                os._exit(127)
        return pid, fd

    def test_prompts_on_a_terminal(self):
        d = self.fresh_dir("tty")
        pid, fd = self.certmill_on_pty("-i", "-p", d)
        typed = [SITE_PW, "Other-Passw0rd", "short1"]
        seen = self.read_until(fd, "Password: ")
        os.write(fd, (typed[0] + "\n").encode())
        seen = self.read_until(fd, "Confirm password: ", seen)
        os.write(fd, (typed[1] + "\n").encode())
        seen = self.read_until(fd, "please!\r\nPassword: ", seen)
        os.write(fd, (typed[2] + "\n").encode())
        seen = self.read_until(fd, SHORT + "\r\nPassword: ", seen)
        os.write(fd, b"\x04")  # end of input at the start of a line
        seen = self.read_until(fd, "\0", seen)  # to the end of the output
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        out = seen.decode().replace("\r\n", "\n")
        self.assertEqual(os.waitstatus_to_exitcode(status), 1, out)
        self.assertTrue(out.endswith("Password: \nError: Pin is not correct\n"), out)
        for word in typed:
            self.assertNotIn(word, out, "echo was on")
        self.assertEqual(os.listdir(d), [])

    def argument_list(self, pid, args):
        """The argument list other users see, as its NUL-separated words."""
        if not ARGV_VIEW:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                return f.read().split(b"\0")
        # Emulated: /proc/PID/cmdline is the emulator's own argument list, which keeps the typed
        # words whatever the program does to its own copy. The same parser, run on the same
        # arguments, shows the program's view of its argument list after parsing.
        view = subprocess.run([ARGV_VIEW] + args, capture_output=True, env=self.env(),
                              timeout=GUARD)
        self.assertEqual(view.returncode, 0, view.stderr)
        return view.stdout.split(b"\0")

    def test_passwords_leave_the_argument_list(self):
        secret = "Secr3tWord9"
        # (arguments, the prompt the tool then waits at, copies of the secret left visible)
        cases = [
            (["-d", "-S", secret, "-B", "ORCL1"], "Password: ", 0),
            (["-d", "-S" + secret, "-BS"], "Password: ", 0),
            (["-dS", secret, "-B", secret], "Password: ", 1),  # the DB name is no password
            (["-c", "--sitekey-password=" + secret], "Password: ", 0),
            (["-c", "--sitekey-pass", secret], "Password: ", 0),
            (["-e", "-O", secret, "-I", self.site_key], "New Password: ", 0),
            (["-e", "--new-password", secret, "-I", self.site_key], "Password: ", 0),
        ]
        for args, prompt, visible in cases:
            with self.subTest(args=args):
                p = subprocess.Popen([CERTMILL] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=self.env())
                try:
                    out = self.read_until(p.stdout.fileno(), BANNER + prompt)
                    self.assertTrue(out.endswith(prompt.encode()), out)
                    cmdline = self.argument_list(p.pid, args)
                    self.assertEqual(b" ".join(cmdline).count(secret.encode()), visible)
                    self.assertEqual(len(cmdline) - 2, len(args))  # same words, values starred
                    self.assertIn(b"*" * len(secret), b" ".join(cmdline))
                finally:
                    p.stdin.close()
                    rest = p.stdout.read()
                    err = p.stderr.read().decode()
                    p.wait(GUARD)
                    p.stdout.close()
                    p.stderr.close()
                self.assertEqual(p.returncode, 1)
                self.assertIn(b"Error: Pin is not correct", rest)
                self.assertIn("Warning: passwords given on the command line", err)


    def opens(self, key, password):
        """The public key of the decrypted key file, or None when the password does not open it."""
        dec = openssl("pkcs8", "-inform", "DER", "-in", key, "-passin", "fd:",
                      password=password)
        if dec.returncode != 0:
            return None
        return openssl("pkey", "-pubout", stdin=dec.stdout).stdout

    def check_pairs(self, d, passwords):
        """Each key opens with its password and is its certificate's; the site certificate
        issues the others."""
        pems = {}
        for role, pw in passwords.items():
            cert = os.path.join(d, "krel_%s.cer" % role)
            pems[role] = os.path.join(d, role + ".pem")
            self.assertEqual(openssl("x509", "-inform", "DER", "-in", cert,
                                     "-out", pems[role]).returncode, 0, role)
            from_cert = openssl("x509", "-noout", "-pubkey", "-in", pems[role]).stdout
            self.assertIn(b"BEGIN PUBLIC KEY", from_cert)
            self.assertEqual(self.opens(os.path.join(d, "krel_%s.key" % role), pw), from_cert,
                             role)
        others = [pems[r] for r in passwords if r != "site"]
        if others:
            v = openssl("verify", "-CAfile", pems["site"], *others)
            self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
            self.assertEqual(v.stdout.decode().count(": OK"), len(others))

    def test_all_keys_then_a_password_change(self):
        d = self.fresh_dir("all")
        stdin = "".join("%s\n%s\n" % (pw, pw) for pw in (SITE_PW, CONSOLE_PW, DB_PW))
        out, err, rc = self.run_tool(["-a", "-p", d, "-N", "Data", "-B", "ORCL1"], stdin)
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(out.count(": "), 6, out)
        self.check_pairs(d, {"site": SITE_PW, "console": CONSOLE_PW, "db": DB_PW})

        # With -a too, only the change runs; afterwards only the new password opens the file.
        key = os.path.join(d, "krel_console.key")
        files = sorted(os.listdir(d))
        out, err, rc = self.run_tool(["-e", "-a", "-I", key],
                                     "%s\n%s\n%s\n" % (CONSOLE_PW, NEW_PW, NEW_PW))
        self.assertEqual(rc, 0, out + err)
        self.assertTrue(out.startswith("Password: \nNew Password: \nConfirm New Password: \n"),
                        out)
        self.assertNotIn("Sitekey", out)
        self.assertEqual(sorted(os.listdir(d)), files)
        self.assertIsNone(self.opens(key, CONSOLE_PW))
        self.check_pairs(d, {"site": SITE_PW, "console": NEW_PW})

        # The old password on the command line is taken untested, and a wrong one fails.
        out, err, rc = self.run_tool(["-e", "-I", key, "-O", CONSOLE_PW, "-A", SITE_PW])
        self.assertEqual(rc, 1, out + err)
        self.assertIn("Error: ", out)
        self.assertIsNotNone(self.opens(key, NEW_PW))

    def test_all_keys_with_the_default_password(self):
        d = self.fresh_dir("default")
        out, err, rc = self.run_tool(["-a", "-P", "-p", d, "-B", "ORCL1"])
        self.assertEqual(rc, 0, out + err)
        self.assertNotIn(": ", out.replace("Error: ", ""))  # no prompt at all
        self.assertNotIn(DEFAULT_PW, out + err)
        self.check_pairs(d, {"site": DEFAULT_PW, "console": DEFAULT_PW, "db": DEFAULT_PW})

    def test_single_modes(self):
        site, other = self.fresh_dir("one-site"), self.fresh_dir("one-other")
        # -i wins over -d; a validity of 3000 years passes unchanged, "--valid" as a prefix.
        out, err, rc = self.run_tool(["-i", "-d", "--valid", "3000", "-p", site],
                                     "%s\n%s\n" % (SITE_PW, SITE_PW))
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(sorted(os.listdir(site)), ["krel_site.cer", "krel_site.key"])
        end = openssl("x509", "-inform", "DER", "-noout", "-enddate", "-in",
                      site + "/krel_site.cer").stdout.decode()
        start = openssl("x509", "-inform", "DER", "-noout", "-startdate", "-in",
                        site + "/krel_site.cer").stdout.decode()
        self.assertEqual(int(end.split()[-2]) - int(start.split()[-2]), 3000, end)

        # A site key password from the command line is passed on untested (no rule line).
        out, err, rc = self.run_tool(["-d", "-S", "bad", "-D", site, "-p", other, "-B", "ORCL1"],
                                     "%s\n%s\n" % (DB_PW, DB_PW))
        self.assertEqual(rc, 1, out + err)
        self.assertEqual(out.split("\n")[:2], ["Password: ", "Confirm password: "])
        self.assertIn("Error: ", out)
        for line in RULE_LINES:
            self.assertNotIn(line, out)
        self.assertEqual(os.listdir(other), [])

        out, err, rc = self.run_tool(["-d", "-D", site, "-p", other, "-B", "ORCL1"],
                                     "%s\n%s\n%s\n" % (SITE_PW, DB_PW, DB_PW))
        self.assertEqual(rc, 0, out + err)
        self.assertTrue(out.startswith("Sitekey password: \nPassword: \nConfirm password: \n"))
        out, err, rc = self.run_tool(["-c", "-S", SITE_PW, "-D", site, "-p", other],
                                     "%s\n%s\n" % (CONSOLE_PW, CONSOLE_PW))
        self.assertEqual(rc, 0, out + err)
        shutil.copy(site + "/krel_site.cer", other)
        shutil.copy(site + "/krel_site.key", other)
        self.check_pairs(other, {"site": SITE_PW, "db": DB_PW, "console": CONSOLE_PW})


    # ---- one password a line, options checked before any prompt, links, signals ----

    def test_a_password_line_is_one_word(self):
        d, site = self.fresh_dir("one-word"), os.path.dirname(self.site_key)
        pw, one, ask, end = "Kx7-Qw2zP", ONE_WORD, "Password: ", "Error: Pin is not correct"
        # (arguments, standard input, output lines after the banner)
        cases = [
            # Two words on each line: the first words agree, yet nothing is made.
            (["-i", "-s", "-p", d], "%s more\n%s other\n" % (pw, pw),
             [ask, one, ask, one, ask, end]),
            # A blank in the confirmation alone; a tab, a control byte, a leading blank.
            (["-i", "-p", d], "%s\n%s x\n" % (pw, pw), [ask, "Confirm password: ", one, ask, end]),
            (["-i", "-p", d], "%s\tx\n \x01%s\n %s\n" % (pw, pw, pw),
             [ask, one, ask, one, ask, one, ask, end]),
            # Bytes beyond ASCII are no password characters either.
            (["-i", "-p", d], "Kx7-Qw2z\u00e9\n", [ask, one, ask, end]),
            # The one prompt of an existing key's password ends the mode at once.
            (["-d", "-B", "ORCL1", "-D", site, "-p", d], "%s %s\n" % (SITE_PW, SITE_PW),
             ["Sitekey password: ", one, end]),
            (["-e", "-I", site + "/krel_site.key"], "%s x\n" % SITE_PW, [ask, one, end]),
        ]
        for args, stdin, lines in cases:
            with self.subTest(args=args, stdin=stdin):
                out, err, rc = self.run_tool(args, stdin)
                self.assertEqual(rc, 1, out + err)
                self.assertEqual(out.split("\n")[:-1], lines)
                self.assertEqual(os.listdir(d), [])
        self.assertIsNotNone(self.opens(site + "/krel_site.key", SITE_PW))

        # CR LF line ends still give the word; an empty line is passed over.
        out, err, rc = self.run_tool(["-i", "-s", "-p", d], "\n%s\r\n%s\r\n" % (pw, pw))
        self.assertEqual(rc, 0, out + err)
        self.assertIsNotNone(self.opens(d + "/krel_site.key", pw))

    def test_a_password_with_a_blank_on_a_terminal(self):
        d = self.fresh_dir("tty-blank")
        pid, fd = self.certmill_on_pty("-i", "-p", d)
        seen = self.read_until(fd, "Password: ")
        os.write(fd, b"Kx7-Qw2zP more\n")
        seen = self.read_until(fd, ONE_WORD + "\r\nPassword: ", seen)
        os.write(fd, b"\x04")
        seen = self.read_until(fd, "\0", seen)
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        self.assertEqual(os.waitstatus_to_exitcode(status), 1, seen)
        self.assertNotIn(b"Kx7", seen, "echo was on")
        self.assertEqual(os.listdir(d), [])

    def test_options_are_checked_before_the_first_prompt(self):
        d, empty = os.path.dirname(self.site_key), self.fresh_dir("early-empty")
        os.symlink(d, os.path.join(self.top, "early-link"))
        loop = os.path.join(self.top, "early-loop.key")
        os.symlink(loop, loop)
        linked = self.fresh_dir("early-hard")
        shutil.copy(self.site_key, linked + "/krel_site.key")
        os.link(linked + "/krel_site.key", linked + "/other-name.key")
        no_sid = os.path.join(self.top, "early-home")  # an install without DB_SID
        os.makedirs(no_sid + "/key")
        with open(no_sid + "/krelserver.cfg", "w") as f:
            f.write("[COMMON]\nLISTEN_PORT=17000\n")
        many = "".join("%s\n" % SITE_PW for _ in range(8))
        NO_SID = "the database name is missing: name it with -B or as DB_SID in krelserver.cfg"
        # (arguments, the error after the banner)
        cases = [
            (["-i", "-t", "0", "-p", empty], "the validity must be at least one year"),
            (["-a", "-t", "8000", "-p", empty, "-B", "S"], "the validity ends after the year 9999"),
            (["-c", "-t", "4294967295", "-D", d, "-p", empty],
             "the validity ends after the year 9999"),
            (["-i", "-n", "USA", "-p", empty], "the country name must be two letters"),
            (["-d", "-n", "1X", "-B", "S", "-D", d, "-p", empty],
             "the country name must be two letters"),
            (["-i", "-p", empty + "/none"], "the key directory %s/none does not exist" % empty),
            (["-i", "-p", d], "the key file %s/krel_site.key exists already" % d),
            (["-a", "-p", d, "-B", "S"], "the key file %s/krel_site.key exists already" % d),
            (["-c", "-D", empty, "-p", empty], "the site key pair in %s cannot be read" % empty),
            (["-d", "-B", "S", "-D", empty, "-p", empty],
             "the site key pair in %s cannot be read" % empty),
            (["-d", "-D", d, "-p", empty], NO_SID),
            (["-a", "-p", empty], NO_SID),
            (["-e"], "the key file is missing: name it with -I"),
            (["-e", "-I", empty + "/none.key"], "the key file %s/none.key does not exist" % empty),
            (["-e", "-I", self.top + "/early-link"], "%s is not a regular file" % d),
            (["-e", "-I", loop], "the key file %s is a loop of symbolic links" % loop),
            # A new file renamed over one name would leave the old password under the other.
            (["-e", "-I", linked + "/other-name.key"],
             "%s/other-name.key has 2 names (hard links): a new password would reach this one "
             "only" % linked),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                out, err, rc = self.run_tool(args, many, home=no_sid)
                self.assertEqual(rc, 1, out + err)
                self.assertEqual(out, "Error: %s\n" % error)
                self.assertEqual(os.listdir(empty), [])
        self.assertIsNotNone(self.opens(linked + "/krel_site.key", SITE_PW))
        # Without KREL_INST_HOME a directory option has no default: that is what is reported.
        no_home = [
            (["-i"], "no key directory: KREL_INST_HOME is not set; name one with -p"),
            (["-a", "-B", "S"], "no key directory: KREL_INST_HOME is not set; name one with -p"),
            (["-c", "-p", empty], "no site key directory: KREL_INST_HOME is not set; name one "
             "with -D"),
            (["-a", "-P", "-p", empty, "-B", "S"],
             "no default password: KREL_INST_HOME is not set"),
        ]
        for args, error in no_home:
            with self.subTest(args=args, home=None):
                out, err, rc = self.run_tool(args, many, home=False)
                self.assertEqual(rc, 1, out + err)
                self.assertEqual(out, "Error: %s\n" % error)
                self.assertEqual(os.listdir(empty), [])
        # A new password on the command line is tested before the old one is asked.
        out, err, rc = self.run_tool(["-e", "-I", self.site_key, "-A", "short1"], many)
        self.assertEqual(rc, 1, out + err)
        self.assertEqual(out, SHORT + "\nError: Pin is not correct\n")

    def test_the_validity_text_says_what_the_option_does(self):
        out, _, rc = self.run_tool(["-h"])
        self.assertEqual(rc, 0)
        text = re.sub(r"\s+", " ", out[out.index("-t [ --validity ]"):out.index("-e [ --")])
        self.assertNotIn("Max Valid Year:2037", text)
        self.assertIn("Specify a Term of Validity (Unit:Year from today, ending by the year "
                      "9999 at the latest)", text)
        # 2037 is a number of years, not a last year.
        d = self.fresh_dir("years")
        out, err, rc = self.run_tool(["-i", "-s", "-t", "2037", "-p", d],
                                     "%s\n%s\n" % (SITE_PW, SITE_PW))
        self.assertEqual(rc, 0, out + err)
        dates = [openssl("x509", "-inform", "DER", "-noout", opt, "-in",
                         d + "/krel_site.cer").stdout.decode() for opt in ("-startdate", "-enddate")]
        self.assertEqual(int(dates[1].split()[-2]) - int(dates[0].split()[-2]), 2037)

    def subject(self, cert):
        return openssl("x509", "-inform", "DER", "-noout", "-subject", "-nameopt", "RFC2253",
                       "-in", cert).stdout.decode()

    def fresh_install(self, name):
        """An install as krel_setup makes it (no krelserver.cfg, no DB_SID)."""
        home = os.path.join(self.top, name)
        env = dict(os.environ, KREL_ADMIN_PASSWORD="first-admin-pw1")
        p = subprocess.run([KREL_SETUP, home], env=env, capture_output=True, timeout=GUARD)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        return home

    def test_every_help_example_runs_as_printed(self):
        out, _, rc = self.run_tool(["-h"])
        self.assertEqual(rc, 0)
        examples = [line.split("ex) # ", 1)[1] for line in out.split("\n") if "ex) # " in line]
        self.assertEqual([shlex.split(e)[1] for e in examples], ["-i", "-c", "-d", "-e", "-a"])
        # Each example line goes to a shell as printed, with certmill found on the PATH: 1 to 4
        # on a fresh install in their order, 5 on a fresh install of its own.
        bin_dir = self.fresh_dir("examples-bin")
        os.symlink(CERTMILL, os.path.join(bin_dir, "certmill"))
        stdin = {
            "-i": "%s\n%s\n" % (SITE_PW, SITE_PW),
            "-c": "%s\n%s\n%s\n" % (SITE_PW, CONSOLE_PW, CONSOLE_PW),
            "-d": "%s\n%s\n%s\n" % (SITE_PW, DB_PW, DB_PW),
            "-e": "%s\n%s\n%s\n" % (SITE_PW, NEW_PW, NEW_PW),
            "-a": "".join("%s\n%s\n" % (pw, pw) for pw in (SITE_PW, CONSOLE_PW, DB_PW)),
        }
        homes = {"first": self.fresh_install("examples"), "all": self.fresh_install("examples-all")}
        for example in examples:
            mode = shlex.split(example)[1]
            home = homes["all" if mode == "-a" else "first"]
            with self.subTest(example=example):
                env = dict(self.env(home), PATH=bin_dir + os.pathsep + os.environ["PATH"])
                p = subprocess.run(["sh", "-c", example], input=stdin[mode].encode(),
                                   capture_output=True, env=env, timeout=GUARD)
                text = p.stdout.decode()
                self.assertEqual(p.returncode, 0, text + p.stderr.decode())
                self.assertNotIn("Error", text)
        key = homes["first"] + "/key"
        self.assertIsNone(self.opens(key + "/krel_site.key", SITE_PW))
        self.check_pairs(key, {"site": NEW_PW, "console": CONSOLE_PW, "db": DB_PW})
        self.assertIn("CN=ZOZ5EVOV,OU=Corvane", self.subject(key + "/krel_db.cer"))
        key = homes["all"] + "/key"
        self.check_pairs(key, {"site": SITE_PW, "console": CONSOLE_PW, "db": DB_PW})
        self.assertIn("CN=ZOZ5EVOV,OU=Corvane", self.subject(key + "/krel_db.cer"))

    def test_default_password_problems_are_named(self):
        d = self.fresh_dir("default-problems")
        home = self.fresh_dir("default-home")
        os.makedirs(home + "/key")
        pin = home + "/key/krel_default.pin"
        # (pin file text, its mode, the output after the banner)
        cases = [
            (None, None, "Error: the default password file %s does not exist\n" % pin),
            (DEFAULT_PW + "\n", 0o644,
             "Error: the default password file %s must be a regular file of mode 0600\n" % pin),
            ("x" * 300, 0o600,
             "Error: the default password file %s does not hold one password line\n" % pin),
            ("short1\n", 0o600, SHORT + "\nError: Default Pin is not correct.\n"),
        ]
        for text, mode, want in cases:
            with self.subTest(text=text, mode=mode):
                if os.path.exists(pin):
                    os.unlink(pin)
                if text is not None:
                    with open(pin, "w") as f:
                        f.write(text)
                    os.chmod(pin, mode)
                out, err, rc = self.run_tool(["-a", "-P", "-p", d, "-B", "S"], home=home)
                self.assertEqual(rc, 1, out + err)
                self.assertEqual(out, want)
                self.assertEqual(os.listdir(d), [])

    def test_a_refused_iteration_count_is_not_a_wrong_password(self):
        d = self.fresh_dir("iterations")
        out, err, rc = self.run_tool(["-i", "-s", "-p", d], "%s\n%s\n" % (SITE_PW, SITE_PW))
        self.assertEqual(rc, 0, out + err)
        key = d + "/krel_site.key"
        with open(key, "rb") as f:
            der = f.read()
        # pkcs-12PbeParams { salt OCTET STRING (16 octets), iterations 10000 }: made negative,
        # which the reader refuses before any derivation.
        patched, n = re.subn(rb"(\x30\x16\x04\x10.{16}\x02\x02)\x27\x10",
                             lambda m: m.group(1) + b"\x80\x00", der, flags=re.DOTALL)
        self.assertEqual(n, 1)
        with open(key, "wb") as f:
            f.write(patched)
        out, err, rc = self.run_tool(["-e", "-I", key], "%s\n%s\n%s\n" % (SITE_PW, NEW_PW, NEW_PW))
        self.assertEqual(rc, 1, out + err)
        self.assertIn("Error: the key file %s states an iteration count that is refused (0, "
                      "negative or above 10000000)\n" % key, out)
        self.assertNotIn("old password", out)
        with open(key, "rb") as f:
            self.assertEqual(f.read(), patched)

    # ---- the account that runs certmill, and no half-made key set ----

    STORE_REFUSED = ("the key passwords cannot be stored for automatic load: {k}/krel_autoload "
                     "cannot be used: {k}/krel_autoload is not a regular file")
    SIX = "".join("%s\n%s\n" % (pw, pw) for pw in (SITE_PW, CONSOLE_PW, DB_PW))

    def key_files(self, key_dir):
        return sorted(os.listdir(key_dir))

    def store(self, key_dir):
        """The bytes of the store of passwords for automatic load."""
        with open(key_dir + "/krel_autoload", "rb") as f:
            return f.read()

    def keyed_install(self, name):
        """A fresh install with all three key pairs, their passwords stored (-a -L): the
        install and its key directory."""
        home = self.fresh_install(name)
        out, err, rc = self.run_tool(["-a", "-L", "-s", "-B", "S"], self.SIX, home=home)
        self.assertEqual(rc, 0, out + err)
        return home, home + "/key"

    def test_another_users_install_is_refused_before_any_prompt(self):
        if why := chown_refused():
            self.skipTest(why)
        import pwd
        home = self.fresh_install("other-owner")
        key, mine = home + "/key", self.fresh_dir("other-owner-mine")
        # The install's own site key, whose stored password a change with -L would rewrite.
        own_site_key = key + "/krel_site.key"
        shutil.copy(self.site_key, own_site_key)
        for root, dirs, files in os.walk(home):
            for name in [root] + [os.path.join(root, f) for f in dirs + files]:
                os.lchown(name, 65534, 65534)
        try:
            who = "uid 65534 (%s)" % pwd.getpwuid(65534).pw_name
        except KeyError:
            who = "uid 65534"
        owner = "belongs to %s, not to this user (root): run this as that user" % who
        before = self.key_files(key)
        # (arguments, the error after the banner): the database server's install, root at the
        # keyboard, as the keys, or the stored password of its own key, would go into it.
        cases = [
            (["-a", "-L", "-B", "S"], "the key directory %s %s" % (key, owner)),
            (["-a", "-B", "S"], "the key directory %s %s" % (key, owner)),
            (["-i"], "the key directory %s %s" % (key, owner)),
            (["-e", "-L", "-I", own_site_key],
             "the directory of the key file %s %s" % (own_site_key, owner)),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                out, err, rc = self.run_tool(args, self.SIX, home=home)
                self.assertEqual(rc, 1, out + err)
                self.assertEqual(out, "Error: %s\n" % error)
                self.assertEqual(self.key_files(key), before)
        self.assertIsNotNone(self.opens(own_site_key, SITE_PW))
        # Keys made elsewhere store no password: the install is neither needed nor written.
        out, err, rc = self.run_tool(["-a", "-L", "-B", "S", "-p", mine], self.SIX, home=home)
        self.assertEqual(rc, 0, out + err)
        self.assertTrue(out.endswith(NOT_STORED % (mine + "/krel_db.key")), out)
        self.assertEqual(self.key_files(key), before)
        # Run as the install's owner (here: the install given back to root), it succeeds.
        for root, dirs, files in os.walk(home):
            for name in [root] + [os.path.join(root, f) for f in dirs + files]:
                os.lchown(name, 0, 0)
        os.unlink(own_site_key)
        out, err, rc = self.run_tool(["-a", "-L", "-s", "-B", "S"], self.SIX, home=home)
        self.assertEqual(rc, 0, out + err)
        self.check_pairs(key, {"site": SITE_PW, "console": CONSOLE_PW, "db": DB_PW})

    def run_interrupted(self, args, prompt, stdin, home, plant):
        """certmill at its first prompt (every check done), then plant(), then the input."""
        p = subprocess.Popen([CERTMILL] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=self.env(home))
        try:
            seen = self.read_until(p.stdout.fileno(), BANNER + prompt)
            self.assertTrue(seen.endswith(prompt.encode()), seen)
            plant()
            p.stdin.write(stdin.encode())
            p.stdin.close()
            seen += p.stdout.read()
            err = p.stderr.read().decode()
            p.wait(GUARD)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()
            p.stderr.close()
        return seen.decode()[len(BANNER):], err, p.returncode

    def test_a_run_that_fails_leaves_no_key_behind(self):
        """Each failure once the passwords are in: the keys are made in memory and written
        together, so none is left behind and the next run finds its way clear."""
        def make_dir(path):
            return lambda: os.mkdir(path)

        # (what fails, mode, the obstacle put in place once the checks are done, the error). A
        # directory where a certificate is to be replaced is found only when the files are put
        # in place, after the pairs before it; the store when it is read.
        cases = [
            ("the DB certificate after the site pair and the DB key", ["-a", "-L", "-s", "-B", "S"],
             "krel_db.cer", make_dir,
             "the file {k}/krel_db.cer cannot be written: Is a directory; nothing was written"),
            ("the console certificate after the site pair", ["-a", "-s", "-B", "S"],
             "krel_console.cer", make_dir, "the file {k}/krel_console.cer cannot be written: Is a "
             "directory; nothing was written"),
            ("the store of passwords after every pair", ["-a", "-L", "-s", "-B", "S"],
             "krel_autoload", make_dir, self.STORE_REFUSED),
            ("the DB key's store of passwords", ["-d", "-L", "-s", "-B", "S"],
             "krel_autoload", make_dir, self.STORE_REFUSED),
        ]
        n = 0
        for what, args, obstacle, plant, error in cases:
            with self.subTest(what):
                n += 1
                home = self.fresh_install("half-%d" % n)
                key = home + "/key"
                stdin = self.SIX
                if "-d" in args:
                    out, err, rc = self.run_tool(["-i", "-s"], "%s\n%s\n" % (SITE_PW, SITE_PW),
                                                 home=home)
                    self.assertEqual(rc, 0, out + err)
                    stdin = "%s\n%s\n%s\n" % (SITE_PW, DB_PW, DB_PW)
                before = self.key_files(key)
                path = os.path.join(key, obstacle)
                prompt = "Sitekey password: "
                out, err, rc = self.run_interrupted(args, prompt, stdin, home, plant(path))
                self.assertEqual(self.key_files(key), sorted(before + [obstacle]),
                                 "no key, certificate, stored password or temporary file")
                self.assertEqual(rc, 1, out + err)
                self.assertTrue(out.endswith("Error: %s\n" % error.format(k=key)), out)
                if os.path.isdir(path):
                    os.rmdir(path)
                else:
                    os.unlink(path)
                # Nothing stands in the way of the next run.
                out, err, rc = self.run_tool(args, stdin, home=home)
                self.assertEqual(rc, 0, out + err)
                if "-d" in args:
                    self.check_pairs(key, {"site": SITE_PW, "db": DB_PW})
                else:
                    self.check_pairs(key, {"site": SITE_PW, "console": CONSOLE_PW, "db": DB_PW})
                self.assertEqual("krel_autoload" in self.key_files(key), "-L" in args)

    def test_a_password_change_that_fails_changes_nothing(self):
        home, key = self.keyed_install("change-fails")
        store = self.store(key)
        before = self.key_files(key)
        db_key = key + "/krel_db.key"

        def swap_store():  # the store replaced by something that cannot be rewritten
            os.rename(key + "/krel_autoload", key + "/saved")
            os.mkdir(key + "/krel_autoload")

        out, err, rc = self.run_interrupted(["-e", "-I", db_key], "Password: ",
                                            "%s\n%s\n%s\n" % (DB_PW, NEW_PW, NEW_PW), home,
                                            swap_store)
        self.assertEqual(rc, 1, out + err)
        self.assertTrue(out.endswith("Error: %s\n" % self.STORE_REFUSED.format(k=key)), out)
        os.rmdir(key + "/krel_autoload")
        os.rename(key + "/saved", key + "/krel_autoload")
        self.assertEqual(self.key_files(key), before)
        self.assertIsNotNone(self.opens(db_key, DB_PW), "the key keeps its password")
        self.assertEqual(self.store(key), store)
        out, err, rc = self.run_tool(["-e", "-I", db_key], "%s\n%s\n%s\n" % (DB_PW, NEW_PW, NEW_PW),
                                     home=home)
        self.assertEqual(rc, 0, out + err)
        self.assertIsNotNone(self.opens(db_key, NEW_PW))
        self.assertNotEqual(self.store(key), store, "the stored password follows the key")

    # ---- a run stopped while its files are put in place ----

    KEY_SET = ["krel_autoload", "krel_console.cer", "krel_console.key", "krel_db.cer",
               "krel_db.key", "krel_site.cer", "krel_site.key"]

    def run_seam(self, args, stdin, home, **steps):
        """certmill_seams with a shell command at each step named (PLACE_2="kill ... $PPID")."""
        env = dict(self.env(home), **{"KREL_SEAM_" + k: v for k, v in steps.items()})
        p = subprocess.run([CERTMILL_SEAMS] + args, input=stdin.encode(), capture_output=True,
                           env=env, timeout=GUARD)
        out = p.stdout.decode()
        self.assertTrue(out.startswith(BANNER), out)
        return out[len(BANNER):], p.stderr.decode(), p.returncode

    def test_a_stop_signal_waits_until_the_files_are_in_place(self):
        import signal
        for n, sig in enumerate((signal.SIGINT, signal.SIGTERM, signal.SIGHUP)):
            with self.subTest(signal=sig.name):
                home = self.fresh_install("stopped-%d" % n)
                key = home + "/key"
                before = self.key_files(key)
                # Between the site key and its certificate.
                out, err, rc = self.run_seam(["-a", "-L", "-s", "-B", "S"], self.SIX, home,
                                             PLACE_2="kill -%s $PPID" % sig.name[3:])
                self.assertEqual(rc, -sig, out + err)
                self.assertEqual(self.key_files(key), sorted(before + self.KEY_SET))
                self.check_pairs(key, {"site": SITE_PW, "console": CONSOLE_PW, "db": DB_PW})
        # A password change stopped between the key and the store changes both.
        store = self.store(key)
        before = self.key_files(key)
        out, err, rc = self.run_seam(["-e", "-I", key + "/krel_db.key"],
                                     "%s\n%s\n%s\n" % (DB_PW, NEW_PW, NEW_PW), home,
                                     PLACE_2="kill -TERM $PPID")
        self.assertEqual(rc, -signal.SIGTERM, out + err)
        self.assertEqual(self.key_files(key), before)
        self.assertIsNotNone(self.opens(key + "/krel_db.key", NEW_PW))
        self.assertNotEqual(self.store(key), store)

    def follow(self, said):
        """Does what a refusal says to undo a stopped run, in its order: "remove A", "rename A
        to B", then "remove what it left (A, B and C)"."""
        text = said.rstrip("\n").rsplit(", then run this again", 1)[0]
        head, left = re.match(r"(.*?)(?:, |: )remove what it left \(([^)]*)\)$", text).groups()
        steps = head.split("; to undo it, ", 1)[1].split(", ") if "; to undo it, " in head else []
        for step in steps:
            words = step.split(" ")
            if words[0] == "rename":
                os.rename(words[1], words[3])
            else:
                self.assertEqual(words[0], "remove", step)
                os.unlink(words[1])
        for path in re.split(r", | and ", left):
            os.unlink(path)

    def test_a_killed_run_is_named_by_the_next(self):
        home = self.fresh_install("killed")
        key = home + "/key"
        before = self.key_files(key)
        # Killed after the site pair, before the console key.
        out, err, rc = self.run_seam(["-a", "-L", "-s", "-B", "S"], self.SIX, home,
                                     PLACE_3="kill -KILL $PPID")
        self.assertEqual(rc, -9, out + err)
        out, err, rc = self.run_tool(["-a", "-L", "-s", "-B", "S"], self.SIX, home=home)
        self.assertEqual(rc, 1, out + err)
        m = re.search(r"an earlier run \(process (\d+)\)", out)
        self.assertIsNotNone(m, out)
        pid, k = m.group(1), key + "/krel_"
        left = ", ".join("%s%s.tmp.%s" % (k, f, pid) for f in (
            "console.key", "console.cer", "db.key", "db.cer")) + ", %sautoload.tmp.%s" % (k, pid)
        self.assertEqual(out, (
            "Error: in the key directory {key}, an earlier run (process {pid}) was stopped while "
            "it put its files in place: {k}site.key and {k}site.cer are in place, "
            "{k}console.key, {k}console.cer, {k}db.key, {k}db.cer and {k}autoload are not; to "
            "undo it, remove {k}site.key, remove {k}site.cer, remove what it left ({left} and "
            "{key}/krel_commit.{pid}), then run this again\n").format(
                key=key, k=k, pid=pid, left=left))
        # Done as said, the next run finds its way clear.
        self.follow(out)
        self.assertEqual(self.key_files(key), before)
        out, err, rc = self.run_tool(["-a", "-L", "-s", "-B", "S"], self.SIX, home=home)
        self.assertEqual(rc, 0, out + err)
        self.check_pairs(key, {"site": SITE_PW, "console": CONSOLE_PW, "db": DB_PW})

        # A password change killed between the key and the store, or as the key takes its kept
        # name (a second name of the key file): undone, the key has its old password and the
        # store is as it was.
        store = self.store(key)
        db_key = key + "/krel_db.key"
        change = (["-e", "-I", db_key], "%s\n%s\n%s\n" % (DB_PW, NEW_PW, NEW_PW))
        cases = [
            ("PLACE_2",
             "was stopped while it put its files in place: {db} is in place, {k}autoload is not; "
             "to undo it, rename {db}.old.{pid} to {db}, remove what it left "
             "({k}autoload.tmp.{pid} and {key}/krel_commit.{pid}), then run this again"),
            ("NAME_1",
             "was stopped before it put any of its files in place: remove what it left "
             "({db}.tmp.{pid}, {db}.old.{pid}, {k}autoload.tmp.{pid} and "
             "{key}/krel_commit.{pid}), then run this again"),
        ]
        for at, said in cases:
            with self.subTest(change_killed_at=at):
                out, err, rc = self.run_seam(*change, home, **{at: "kill -KILL $PPID"})
                self.assertEqual(rc, -9, out + err)
                out, err, rc = self.run_tool(*change, home=home)
                self.assertEqual(rc, 1, out + err)
                m = re.search(r"an earlier run \(process (\d+)\)", out)
                self.assertIsNotNone(m, out)
                self.assertEqual(out, (
                    "Error: in the directory of the key file {db}, an earlier run (process {pid}) "
                    + said + "\n").format(db=db_key, key=key, k=k, pid=m.group(1)))
                self.follow(out)
                self.assertIsNotNone(self.opens(db_key, DB_PW))
                self.assertEqual(self.store(key), store)

    def test_password_changes_that_cross(self):
        """A change that read the key before a second change put its own in place refuses
        to put its key over that one, and changes nothing: only the second says the password
        was changed, and its password opens the key."""
        home, key = self.keyed_install("crossed")
        db_key, second = key + "/krel_db.key", "Second-Pw7x"
        with open(home + "/second.in", "w") as f:
            f.write("%s\n%s\n%s\n" % (DB_PW, second, second))
        # The first has read the key and taken its password, and has staged nothing yet.
        out2, store2 = home + "/second.out", home + "/second.store"
        command = "%s -e -I %s <%s >%s 2>&1; echo $? >%s.rc; cp %s %s" % tuple(
            shlex.quote(a) for a in (CERTMILL, db_key, home + "/second.in", out2, out2,
                                     key + "/krel_autoload", store2))
        before = self.key_files(key)
        out, err, rc = self.run_seam(["-e", "-I", db_key], "%s\n%s\n%s\n" % (
            DB_PW, NEW_PW, NEW_PW), home, STAGE_1=command)
        with open(out2) as f, open(out2 + ".rc") as status:
            said, rc2 = f.read(), int(status.read())
        self.assertEqual(rc2, 0, said)
        self.assertTrue(said.endswith("The password of %s was changed.\n" % db_key
                                      + "The password stored for automatic load in %s/"
                                      "krel_autoload was changed with it.\n" % key), said)
        self.assertEqual(rc, 1, out + err)
        self.assertTrue(out.endswith("\nError: the key file %s was changed by another run "
                                     "meanwhile: run this again\n" % db_key), out)
        self.assertNotIn("was changed.", out)
        self.assertEqual(self.key_files(key), before)
        self.assertIsNone(self.opens(db_key, NEW_PW))
        self.check_pairs(key, {"site": SITE_PW, "db": second})
        with open(store2, "rb") as f:
            self.assertEqual(self.store(key), f.read(), "as the second left it")

    def automatic_load(self, home):
        """The key manager's automatic load of the install's keys: its status and reason. In a
        session of its own, with no terminal to ask on."""
        p = subprocess.run([SA_KEY, home], stdin=subprocess.DEVNULL, capture_output=True,
                           env=self.env(home), start_new_session=True, timeout=GUARD)
        return p.returncode, p.stdout.decode() + p.stderr.decode()

    def start_held(self, args, stdin, home, at):
        """certmill_seams with ARGS, held at the step AT (as run_seam names it) until the go() it
        returns lets it on; go() gives its output after the banner and its status."""
        ready_r, ready_w = os.pipe()
        go_r, go_w = os.pipe()
        env = dict(self.env(home), **{
            "KREL_SEAM_" + at: "echo >&%d; read line <&%d" % (ready_w, go_r)})
        with tempfile.TemporaryFile() as given:
            given.write(stdin.encode())
            given.seek(0)
            p = subprocess.Popen([CERTMILL_SEAMS] + args, stdin=given, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, env=env, pass_fds=(ready_w, go_r))
        os.close(ready_w)
        os.close(go_r)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.communicate()))
        # A line once it is at the step; the end of the pipe when it ended before.
        at_step = self.read_until(ready_r, "\n")
        os.close(ready_r)

        def go():
            os.close(go_w)
            out = p.communicate(timeout=GUARD)[0].decode()
            self.assertTrue(out.startswith(BANNER), out)
            return out[len(BANNER):], p.returncode
        if at_step != b"\n":
            self.fail("ended before %s: %r" % (at, go()))
        return go

    def automatic_load(self, home):
        """The key manager's automatic load of the install's keys: its status and reason. In a
        session of its own, with no terminal to ask on."""
        p = subprocess.run([SA_KEY, home], stdin=subprocess.DEVNULL, capture_output=True,
                           env=self.env(home), start_new_session=True, timeout=GUARD)
        return p.returncode, p.stdout.decode() + p.stderr.decode()

    def test_changes_of_the_stored_passwords_that_cross(self):
        """Two runs that each rewrite the store, started together: the first has read the store
        and goes on only once the other has put its own in place. The first puts nothing in
        place, and the store keeps the password the other said it stored, so automatic load
        opens both keys. A store that was missing when the first read it and that the other
        made is no less refused. Run again, the first does its work."""
        second = "Second-Pw7x"
        # (what, whether the install has every key and a store, the first run, its input and
        # the step where it has read the store, the other run and its input, the first's input
        # when run again and the passwords of the keys after it)
        cases = [
            ("the DB key's and the site key's at once", True, ["-e", "-I", "{k}/krel_db.key"],
             (DB_PW, NEW_PW, NEW_PW), "STAGE_2", ["-e", "-I", "{k}/krel_site.key"],
             (SITE_PW, second, second), (DB_PW, NEW_PW, NEW_PW), {"site": second, "db": NEW_PW}),
            ("a DB key made as the site key changes", False, ["-d", "-L", "-s", "-B", "S"],
             (SITE_PW, DB_PW, DB_PW), "STAGE_3", ["-e", "-L", "-I", "{k}/krel_site.key"],
             (SITE_PW, second, second), (second, DB_PW, DB_PW), {"site": second, "db": DB_PW}),
        ]
        lines = lambda passwords: "".join(pw + "\n" for pw in passwords)
        for n, (what, keyed, first, first_in, at, other, other_in, again, after) in enumerate(
                cases):
            with self.subTest(what):
                if keyed:
                    home, key = self.keyed_install("crossed-store-%d" % n)
                else:
                    home = self.fresh_install("crossed-store-%d" % n)
                    key = home + "/key"
                    out, err, rc = self.run_tool(["-i", "-s"], lines((SITE_PW, SITE_PW)),
                                                 home=home)
                    self.assertEqual(rc, 0, out + err)
                first = [a.format(k=key) for a in first]
                other = [a.format(k=key) for a in other]
                before = self.key_files(key)
                # Both past their checks: the other before it stages anything (its store not
                # read yet), the first once it has read the store.
                other_go = self.start_held(other, lines(other_in), home, "STAGE_1")
                first_go = self.start_held(first, lines(first_in), home, at)
                said, rc = other_go()
                self.assertEqual(rc, 0, said)
                self.assertTrue(said.endswith("The password stored for automatic load in %s/"
                                              "krel_autoload was changed with it.\n" % key), said)
                store = self.store(key)
                out, rc = first_go()
                self.assertEqual(rc, 1, out)
                self.assertTrue(out.endswith(
                    "Error: the password store file %s/krel_autoload was changed by another run "
                    "meanwhile: run this again\n" % key), out)
                self.assertNotIn("was changed.", out)
                self.assertEqual(self.key_files(key), sorted(set(before + ["krel_autoload"])))
                self.assertEqual(self.store(key), store, "as the other left it")
                if keyed:
                    self.check_pairs(key, {"site": second, "db": DB_PW})
                    self.assertEqual(self.automatic_load(home), (0, ""))
                else:
                    self.check_pairs(key, {"site": second})
                out, err, rc = self.run_tool(first, lines(again), home=home)
                self.assertEqual(rc, 0, out + err)
                self.check_pairs(key, after)
                self.assertEqual(self.automatic_load(home), (0, ""))

    def test_a_run_that_lives_is_no_stopped_run(self):
        """A run stopped (SIGTSTP) or still at work while it puts its files in place is named so
        by the next, with nothing to undo; let go on, it puts the whole set in place. The site
        certificate (0644) stays its owner's alone until its name is in place, and the site key
        leaves no second name as it takes its own, so a run stopped at either is no less live. A
        password change stopped as its key takes its kept name, a second name of the key file, is
        named by that run too, not refused for the key's two names."""
        import signal
        make = ["-a", "-L", "-s", "-B", "S"]
        stopped = ("a run (process {pid}) is stopped while it writes its files: let it go on (kill "
                   "-CONT {pid}) and wait for it to end, or end it (kill -KILL {pid}), then run "
                   "this again")
        # (what the first run does between the site key and its certificate, just after the
        # key's name or just before the certificate's, or (a change) just before the DB key's
        # name: stop, or run the next certmill itself, which its output file keeps; the mode;
        # the seam's step; the next run's error)
        cases = [
            ("stopped", "-a", "PLACE_2", "kill -TSTP $PPID", stopped),
            ("stopped-at-key-name", "-a", "NAMED_1", "kill -TSTP $PPID", stopped),
            ("stopped-at-name", "-a", "NAME_2", "kill -TSTP $PPID", stopped),
            ("working", "-a", "PLACE_2", "{next} </dev/null >{out} 2>&1; echo $? >{out}.rc",
             "a run (process {pid}) is still writing its files: wait for it to end, or end it "
             "(kill {pid}), then run this again"),
            ("change-stopped-at-name", "-e", "NAME_1", "kill -TSTP $PPID", stopped),
        ]
        for what, mode, at, step, error in cases:
            with self.subTest(what):
                if mode == "-e":
                    home, key = self.keyed_install("live-" + what)
                    db_key, store = key + "/krel_db.key", self.store(key)
                    args, stdin = ["-e", "-I", db_key], "%s\n%s\n%s\n" % (DB_PW, NEW_PW, NEW_PW)
                    where = "the directory of the key file " + db_key
                else:
                    home = self.fresh_install("live-" + what)
                    key, args, stdin = home + "/key", make, self.SIX
                    where = "the key directory " + key
                out = home + "/next.out"
                before = self.key_files(key)
                command = " ".join(shlex.quote(a) for a in [CERTMILL] + args)
                env = dict(self.env(home), **{
                    "KREL_SEAM_" + at: step.format(next=command, out=shlex.quote(out))})
                with tempfile.TemporaryFile() as first_in, tempfile.TemporaryFile() as output:
                    first_in.write(stdin.encode())
                    first_in.seek(0)
                    # A process group of its own below this one, so that SIGTSTP stops it.
                    p = subprocess.Popen([CERTMILL_SEAMS] + args, stdin=first_in, stdout=output,
                                         stderr=subprocess.STDOUT, env=env,
                                         preexec_fn=os.setpgrp)
                    try:
                        if what != "working":
                            _, status = os.waitpid(p.pid, os.WUNTRACED)
                            self.assertTrue(os.WIFSTOPPED(status))
                            said, err, rc = self.run_tool(args, stdin, home=home)
                            os.kill(p.pid, signal.SIGCONT)
                        rc_first = p.wait(GUARD)
                    finally:
                        if p.poll() is None:
                            p.kill()
                            p.wait()
                    output.seek(0)
                    first = output.read().decode()
                if what == "working":
                    with open(out) as f, open(out + ".rc") as status:
                        said, rc = f.read(), int(status.read())
                    self.assertTrue(said.startswith(BANNER), said)
                    said = said[len(BANNER):]
                    os.unlink(out)
                    os.unlink(out + ".rc")
                self.assertEqual(rc, 1, said)
                self.assertEqual(said, "Error: in %s, %s\n" % (where, error.format(pid=p.pid)))
                self.assertEqual(rc_first, 0, first)
                if mode == "-e":
                    self.assertEqual(self.key_files(key), before)
                    self.assertIsNotNone(self.opens(db_key, NEW_PW))
                    self.assertNotEqual(self.store(key), store, "the stored password follows")
                    continue
                self.assertEqual(self.key_files(key), sorted(before + self.KEY_SET))
                self.assertEqual(os.stat(key + "/krel_site.cer").st_mode & 0o7777, 0o644)
                self.check_pairs(key, {"site": SITE_PW, "console": CONSOLE_PW, "db": DB_PW})

    def test_a_stopped_runs_names_are_read_only_where_none_but_this_user_writes(self):
        """Key files go nowhere another account may write or owns, and what a stopped run left is
        read only from this user's own lists and names, within the directories its lists are in:
        a list planted to name another file never makes it a step, nor a lock that another holds
        on a name it may open or linked in a live run."""
        import fcntl
        import pwd
        d, elsewhere = self.fresh_dir("planted"), self.fresh_dir("planted-elsewhere")
        shutil.copy(self.site_key, d + "/krel_site.key")
        os.chmod(d + "/krel_site.key", 0o600)
        passwd = os.stat("/etc/passwd")
        planted = "new %d %d /etc/passwd\nnew 1 2 %s/krel_x.key\n" % (
            passwd.st_dev, passwd.st_ino, d)
        why = "; key files go only to a directory no other account can write in"
        not_alone = ("in the directory of the key file {d}/krel_site.key, {d}/%s is not this "
                     "user's alone: it is not read; remove it, then run this again")
        try:
            who = "uid 65534 (%s)" % pwd.getpwuid(65534).pw_name
        except KeyError:
            who = "uid 65534"
        held = []  # the files whose lock a holder keeps through the run

        def plant(owner, mode=0o755, name="krel_commit.4242", list_mode=0o600, linked=False,
                  locked=False):
            def do():
                path = os.path.join(elsewhere if linked else d, name)
                with open(path, "w") as f:
                    f.write(planted)
                os.chmod(path, list_mode)
                os.chown(path, owner, owner)
                if linked:
                    os.link(path, os.path.join(d, name))
                if locked:
                    held.append(open(path))
                    fcntl.flock(held[-1], fcntl.LOCK_EX)
                os.chmod(d, mode)
            return do

        def give_directory():  # to another account, which may write in it as its owner
            os.chown(d, 65534, 65534)

        # (gives files to another account, what is set up, arguments, the error)
        cases = [
            (True, plant(65534, 0o1777), ["-e", "-I", d + "/krel_site.key"],
             "the directory of the key file {d}/krel_site.key cannot be used: {d} is writable by "
             "its group and others (mode 1777)" + why),
            (True, plant(65534, 0o1777), ["-i", "-p", d],
             "the key directory {d} cannot be used: {d} is writable by its group and others (mode "
             "1777)" + why),
            (True, plant(65534), ["-e", "-I", d + "/krel_site.key"],
             "in the directory of the key file {d}/krel_site.key, {d}/krel_commit.4242 (uid "
             "65534) is another account's: it is not read; remove it, then run this again"),
            (False, plant(os.geteuid()), ["-i", "-p", d],
             "in the key directory {d}, {d}/krel_commit.4242 names /etc/passwd, outside {d}, "
             "which no list of that run there confirms: the list is not followed; remove it, "
             "then run this again"),
            (True, give_directory, ["-e", "-I", d + "/krel_site.key"],
             "the directory of the key file {d}/krel_site.key belongs to %s, not to this user "
             "(root): run this as that user" % who),
            # Linked in from elsewhere (as another account links a file of ours it may write) and
            # locked by its holder: neither a list nor a live run.
            (False, plant(os.geteuid(), linked=True, locked=True),
             ["-e", "-I", d + "/krel_site.key"],
             not_alone % "krel_commit.4242 (2 hard links)"),
            (False, plant(os.geteuid(), list_mode=0o644), ["-e", "-I", d + "/krel_site.key"],
             not_alone % "krel_commit.4242 (mode 0644)"),
            (False, plant(os.geteuid(), name="krel_site.key.tmp.4242", list_mode=0o640,
                          locked=True), ["-e", "-I", d + "/krel_site.key"],
             not_alone % "krel_site.key.tmp.4242 (mode 0640)"),
        ]
        refused = chown_refused()
        for gives, setup, args, error in cases:
            with self.subTest(args=args, error=error.replace("{d}", "D")[:90]):
                if gives and refused:
                    self.skipTest(refused)
                setup()
                before = self.key_files(d)
                try:
                    out, err, rc = self.run_tool(args,
                                                 "%s\n%s\n%s\n" % (SITE_PW, NEW_PW, NEW_PW))
                    self.assertEqual(rc, 1, out + err)
                    self.assertEqual(out, "Error: %s\n" % error.format(d=d))
                    self.assertEqual(self.key_files(d), before)
                    self.assertEqual(os.stat("/etc/passwd").st_ino, passwd.st_ino)
                finally:
                    while held:
                        held.pop().close()
                    os.chown(d, os.geteuid(), os.getegid())
                    os.chmod(d, 0o755)
                    for name in set(self.key_files(d)) - {"krel_site.key"}:
                        os.unlink(os.path.join(d, name))
                    for name in os.listdir(elsewhere):
                        os.unlink(os.path.join(elsewhere, name))
        self.assertIsNotNone(self.opens(d + "/krel_site.key", SITE_PW))

    def test_a_copy_of_the_db_key_keeps_the_stored_password(self):
        home, key = self.keyed_install("copied")
        store = self.store(key)
        backup = self.fresh_dir("copied-backup")
        shutil.copy(key + "/krel_db.key", backup)
        copy = backup + "/krel_db.key"
        # (arguments, old password, the line that follows the change)
        cases = [
            ([], DB_PW, None),
            (["-L"], NEW_PW, NOT_STORED % copy),
        ]
        pw = {DB_PW: NEW_PW, NEW_PW: DEFAULT_PW}
        for args, old, line in cases:
            with self.subTest(args=args):
                out, err, rc = self.run_tool(["-e", "-I", copy] + args,
                                             "%s\n%s\n%s\n" % (old, pw[old], pw[old]),
                                             home=home)
                self.assertEqual(rc, 0, out + err)
                self.assertTrue(out.endswith("The password of %s was changed.\n%s" % (
                    copy, line or "")), out)
                self.assertIsNotNone(self.opens(copy, pw[old]))
                self.assertEqual(self.store(key), store, "the install's stored password stays")
        self.assertIsNotNone(self.opens(key + "/krel_db.key", DB_PW))
        # The install's own key, reached through a link: the store follows, and says so.
        os.symlink(key + "/krel_db.key", backup + "/own.key")
        out, err, rc = self.run_tool(["-e", "-I", backup + "/own.key"],
                                     "%s\n%s\n%s\n" % (DB_PW, NEW_PW, NEW_PW), home=home)
        self.assertEqual(rc, 0, out + err)
        self.assertTrue(out.endswith(
            "The password of {k}/krel_db.key was changed.\nThe password stored for automatic "
            "load in {k}/krel_autoload was changed with it.\n".format(k=key)), out)
        self.assertNotEqual(self.store(key), store)

    def test_a_key_changed_from_outside_its_install_names_the_store_left(self):
        """-e on the DB or site key of an install, run with KREL_INST_HOME unset or naming another
        install: the store beside the key, which this run does not rewrite, keeps the old
        password, and certmill says so with -L and without. Run again with KREL_INST_HOME naming
        the key's install, the store follows and automatic load works again."""
        home, key = self.keyed_install("changed-outside")
        other = self.fresh_install("changed-outside-other")
        store = key + "/krel_autoload"
        pw = {"db": DB_PW, "site": SITE_PW}
        # (KREL_INST_HOME, the key's set, more arguments)
        cases = [
            (False, "db", []),
            (other, "site", []),
            (other, "db", ["-L"]),
            (False, "site", ["-L"]),
        ]
        for inst, role, args in cases:
            with self.subTest(home=inst, role=role, args=args):
                key_file = "%s/krel_%s.key" % (key, role)
                new = NEW_PW if pw[role] != NEW_PW else DEFAULT_PW
                before = self.store(key)
                out, err, rc = self.run_tool(["-e", "-I", key_file] + args,
                                             "%s\n%s\n%s\n" % (pw[role], new, new),
                                             home=inst)
                self.assertEqual(rc, 0, out + err)
                self.assertTrue(out.endswith("The password of %s was changed.\n" % key_file
                                             + KEPT % (key_file, store)), out)
                self.assertIsNotNone(self.opens(key_file, new))
                self.assertEqual(self.store(key), before, "the store was not rewritten")
                self.assertNotEqual(self.automatic_load(home)[0], 0)
                pw[role] = new
                # From the install, the stored password follows the key again.
                out, err, rc = self.run_tool(["-e", "-I", key_file],
                                             "%s\n%s\n%s\n" % (new, new, new), home=home)
                self.assertEqual(rc, 0, out + err)
                self.assertTrue(out.endswith("The password stored for automatic load in %s was "
                                             "changed with it.\n" % store), out)
                self.assertEqual(self.automatic_load(home), (0, ""))

    def stored_rows(self, key_dir):
        """The store's rows by key set: each set's password wrapped."""
        return dict(line.split(b"\t", 1) for line in self.store(key_dir).splitlines())

    def test_keys_made_elsewhere_keep_the_stored_passwords(self):
        """The store follows only the install's own DB and site key files, as for a password
        change: a DB key made elsewhere with -L stores nothing and says so, and the install's keys
        still load from the store. A DB key made in the install's key directory, issued by a site
        key elsewhere, stores its own password, not that site key's."""
        home, key = self.keyed_install("made-elsewhere")
        store = self.store(key)
        db2, all2 = self.fresh_dir("made-elsewhere-db2"), self.fresh_dir("made-elsewhere-all")
        written = "The {what} key pair was written to {d}/krel_{role}.key and {d}/krel_{role}.cer.\n"
        db_written = written.format(what="DB", role="db", d=db2)
        # (arguments, input, the end of the output)
        cases = [
            (["-d", "-L", "-B", "DB2", "-N", "Bars", "-D", key, "-p", db2],
             "%s\n%s\n%s\n" % (SITE_PW, NEW_PW, NEW_PW),
             db_written + NOT_STORED % (db2 + "/krel_db.key")),
            (["-a", "-L", "-B", "S", "-p", all2], self.SIX,
             "".join(written.format(what=w, role=r, d=all2)
                     for w, r in (("site", "site"), ("console", "console"), ("DB", "db")))
             + NOT_STORED % (all2 + "/krel_db.key")),
        ]
        for args, stdin, end in cases:
            with self.subTest(args=args):
                out, err, rc = self.run_tool(args, stdin, home=home)
                self.assertEqual(rc, 0, out + err)
                self.assertTrue(out.endswith(end), out)
                self.assertEqual(self.store(key), store)
                self.assertEqual(self.automatic_load(home), (0, ""))
        self.assertIsNotNone(self.opens(db2 + "/krel_db.key", NEW_PW))
        self.check_pairs(all2, {"site": SITE_PW, "console": CONSOLE_PW, "db": DB_PW})

        other = self.fresh_dir("made-elsewhere-site")
        out, err, rc = self.run_tool(["-i", "-s", "-p", other], "%s\n%s\n" % (NEW_PW, NEW_PW))
        self.assertEqual(rc, 0, out + err)
        for ext in (".key", ".cer"):
            os.unlink(key + "/krel_db" + ext)
        rows = self.stored_rows(key)
        out, err, rc = self.run_tool(["-d", "-L", "-B", "S", "-D", other],
                                     "%s\n%s\n%s\n" % (NEW_PW, DEFAULT_PW, DEFAULT_PW), home=home)
        self.assertEqual(rc, 0, out + err)
        self.assertTrue(out.endswith(written.format(what="DB", role="db", d=key) +
                                     NOT_STORED % (other + "/krel_site.key")), out)
        now = self.stored_rows(key)
        self.assertEqual(now[b"site"], rows[b"site"])
        self.assertNotEqual(now[b"db"], rows[b"db"], "the new DB key's password is stored")
        self.assertEqual(self.automatic_load(home), (0, ""))

    # ---- the key directory and who may reach it ----

    def test_the_key_directory_is_the_one_checked(self):
        if why := chown_refused():
            self.skipTest(why)
        sticky = self.fresh_dir("held-sticky")
        os.chmod(sticky, 0o1777)
        mine, theirs = self.fresh_dir("held-mine"), self.fresh_dir("held-theirs")
        os.chmod(theirs, 0o777)
        os.chown(theirs, 65534, 65534)
        link = sticky + "/keys"
        os.symlink(mine, link)
        # Another account's link, which it may point elsewhere at any time, is refused.
        os.lchown(link, 65534, 65534)
        out, err, rc = self.run_tool(["-i", "-s", "-p", link], "%s\n%s\n" % (SITE_PW, SITE_PW))
        self.assertEqual(rc, 1, out + err)
        self.assertEqual(out, "Error: the key directory %s cannot be used: the symbolic link %s "
                         "belongs to uid 65534, not to this user (root)\n" % (link, link))
        self.assertEqual(os.listdir(mine), [])
        # Root's own link passes; swapped for one to the other account's directory once the
        # directory is checked, it leads the files nowhere else.
        os.lchown(link, 0, 0)
        swap = "ln -sfn %s %s.new && mv -T %s.new %s" % (theirs, link, link, link)
        out, err, rc = self.run_seam(["-i", "-s", "-p", link], "%s\n%s\n" % (SITE_PW, SITE_PW),
                                     True, STAGE_1=swap)
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(os.readlink(link), theirs, "the link was swapped")
        self.assertEqual(os.listdir(theirs), [])
        self.assertEqual(sorted(os.listdir(mine)), ["krel_site.cer", "krel_site.key"])

    def test_a_user_who_cannot_reach_the_install_is_told_why(self):
        if why := setuid_refused():
            self.skipTest(why)
        home = self.fresh_install("unreachable")
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
        # The scratch directory above the install is root's alone (0700).
        self.assertEqual(os.stat(self.top).st_mode & 0o777, 0o700)
        # A copy of the program that nobody can reach and load, wherever the build tree lies.
        top, command, env = reachable_copy(PROGRAM, self.env(home))
        self.addCleanup(shutil.rmtree, top, ignore_errors=True)
        p = subprocess.run(as_nobody + command + ["-i"], input=b"", capture_output=True,
                           env=env, cwd=top, timeout=GUARD)
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 1, out + p.stderr.decode())
        self.assertEqual(out[len(BANNER):], (
            "Error: the key directory %s/key cannot be reached: permission denied at %s, which "
            "belongs to uid 0 (root), not to this user (uid 65534): run this as that user\n")
            % (home, self.top))

    def test_without_b_the_database_name_comes_from_the_install(self):
        home = self.fresh_install("db-sid")
        with open(home + "/krelserver.cfg", "w") as f:
            f.write("[COMMON]\nLISTEN_PORT=17000\nDB_SID=EXAMPLEDB\n")
        stdin = "".join("%s\n%s\n" % (pw, pw) for pw in (SITE_PW, CONSOLE_PW, DB_PW))
        out, err, rc = self.run_tool(["-a", "-s"], stdin, home=home)
        self.assertEqual(rc, 0, out + err)
        self.assertIn("CN=EXAMPLEDB,", self.subject(home + "/key/krel_db.cer"))

    def test_a_password_change_through_a_link_changes_the_file_it_names(self):
        d, links = self.fresh_dir("link-keys"), self.fresh_dir("link-links")
        self.run_tool(["-i", "-s", "-p", d], "%s\n%s\n" % (SITE_PW, SITE_PW))
        key = d + "/krel_site.key"
        os.chmod(key, 0o640)
        owner = 65534 if not chown_refused() else os.geteuid()  # another user where one may
        os.chown(key, owner, -1)
        os.symlink(os.path.relpath(key, links), links + "/site.key")  # relative to the link
        os.symlink(links + "/site.key", links + "/chain.key")  # a link to a link
        inode = os.stat(key).st_ino
        out, err, rc = self.run_tool(["-e", "-I", links + "/chain.key"],
                                     "%s\n%s\n%s\n" % (SITE_PW, NEW_PW, NEW_PW))
        self.assertEqual(rc, 0, out + err)
        self.assertIn("The password of %s was changed." % key, out)
        self.assertEqual(sorted(os.listdir(links)), ["chain.key", "site.key"])
        self.assertTrue(os.path.islink(links + "/site.key") and
                        os.path.islink(links + "/chain.key"))
        self.assertEqual(sorted(os.listdir(d)), ["krel_site.cer", "krel_site.key"])
        st = os.stat(key)
        self.assertNotEqual(st.st_ino, inode, "a new file renamed over the old one")
        self.assertEqual((st.st_mode & 0o7777, st.st_uid), (0o640, owner))
        self.assertIsNone(self.opens(key, SITE_PW))
        self.check_pairs(d, {"site": NEW_PW})

    def test_a_signal_at_a_prompt_restores_the_echo(self):
        import fcntl
        import signal
        import termios
        import resource
        d = self.fresh_dir("signal")
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                master, slave = os.openpty()

                def own_terminal():
                    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
                    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT dumps no core

                p = subprocess.Popen([CERTMILL, "-i", "-p", d], stdin=slave, stdout=slave,
                                     stderr=slave, env=self.env(), start_new_session=True,
                                     preexec_fn=own_terminal)
                try:
                    self.read_until(master, "Password: ")
                    self.assertFalse(termios.tcgetattr(slave)[3] & termios.ECHO)
                    if sig == signal.SIGINT:
                        os.write(master, b"\x03")  # Ctrl-C, through the terminal
                    elif sig == signal.SIGQUIT:
                        os.write(master, b"\x1c")  # Ctrl-\\, through the terminal
                    else:
                        p.send_signal(sig)
                    self.assertEqual(p.wait(GUARD), -sig)
                    self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO, "echo left off")
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                    os.close(master)
                    os.close(slave)
                self.assertEqual(os.listdir(d), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
