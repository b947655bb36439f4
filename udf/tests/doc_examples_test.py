"""doc_examples.py: what it runs of a document, and the documents it refuses (a block no test
would run, an output block that belongs to no example), so that no printed example escapes the
deployment test."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "doc_examples.py")

GOOD = """# Title

## Deploying

<!-- examples: with=/srv/app:APP -->

Make it:

<!-- example: shell input=SECRET -->
```sh
read -r pw
echo "made /srv/app with $pw"
```
<!-- prints -->
```text
made /srv/app with s3cret
```

<!-- example: file /srv/app/app.cfg with=7001:PORT -->
```ini
PORT=7001
```

<!-- example: shell feeds=sql -->
```sh
sed -n "s/^SELECT '\\{0,1\\}\\([^']*\\)'\\{0,1\\};$/\\1/p"
```

## Other

    indented, outside the section

```sh
a block outside the section
```
"""

REFERENCE = """# Reference

<!-- example: sql -->
```sql
SELECT 1;
```
<!-- prints -->
```text
1
```

<!-- example: sql -->
```sql
SET @a = 1;
```
"""


LOG_LINE = r"""# Reference

<!-- example: shell -->
```sh
printf '%s\n' 'owner=a\\x3db table=c\x3dd x=\\\x3d\\\\'
```
<!-- prints -->
```text
owner=a\\x3db table=c\x3dd x=\\\x3d\\\\
```
<!-- values -->
```text
VALUES
```
"""


class DocExamples(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.env = dict(os.environ, APP="/tmp/x/app", PORT="40001", SECRET="s3cret")

    def tearDown(self):
        self.dir.cleanup()

    def doc(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def tool(self, *args):
        return subprocess.run([sys.executable, TOOL] + list(args), env=self.env,
                              capture_output=True, text=True)

    def run_docs(self, *docs):
        out = os.path.join(self.dir.name, "out")
        r = self.tool("script", out, *docs)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        shell = ("example_file() { cat >\"$1\"; }\n. %s\n" % os.path.join(out, "run.sh"))
        subprocess.run(["bash", "-c", shell], env=self.env, cwd=self.dir.name, check=True)
        return self.tool("check", out, *docs)

    def test_runs_and_compares_with_paths_moved(self):
        self.env["APP"] = os.path.join(self.dir.name, "app")
        os.makedirs(self.env["APP"])
        r = self.run_docs(self.doc("README.md", GOOD), self.doc("ref.md", REFERENCE))
        self.assertEqual(r.returncode, 0, r.stdout)
        # The path the file example names is moved, and so is the port inside it.
        with open(os.path.join(self.env["APP"], "app.cfg")) as f:
            self.assertEqual(f.read(), "PORT=40001\n")
        self.assertIn("ok: 0 example(s) differ", r.stdout)

    def test_a_difference_fails(self):
        self.env["APP"] = os.path.join(self.dir.name, "app")
        os.makedirs(self.env["APP"])
        self.env["SECRET"] = "other"
        r = self.run_docs(self.doc("README.md", GOOD), self.doc("ref.md", REFERENCE))
        self.assertEqual(r.returncode, 1)
        self.assertIn("+made /srv/app with other", r.stdout)

    def test_a_log_line_is_waited_for_before_its_example(self):
        ref = self.doc("ref.md", REFERENCE.replace("<!-- example: sql -->\n```sql\nSET",
                                                   "<!-- example: sql log-line=\"it's a\\\\b\" -->\n```sql\nSET"))
        out = os.path.join(self.dir.name, "out")
        r = self.tool("script", out, self.doc("README.md", GOOD), ref)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        fed = [f for f in os.listdir(out) if f.endswith(".in")]
        with open(os.path.join(out, [f for f in fed if "SELECT '@@example" in
                                     open(os.path.join(out, f)).read()][0])) as f:
            text = f.read()
        wait = text.index("LOCATE('it''s a\\\\b', krel_conf_get_log(@S, 0, CURDATE(), i))")
        # Right before the example it serves, after the one before it, and only once.
        self.assertLess(text.index("SELECT 1;"), wait)
        self.assertLess(wait, text.index("SET @a = 1;"))
        self.assertEqual(text.count("DELIMITER //"), 1)
        self.assertTrue(text[wait:].split("DELIMITER ;\n", 1)[1].startswith("SELECT '@@example"))

    def test_values_are_undone_in_one_pass(self):
        # One pass from left to right: a backslash read with what follows it, never read again.
        r = self.run_docs(self.doc("ref.md", LOG_LINE.replace(
            "VALUES", "owner: a\\x3db\ntable: c=d\nx: \\=\\\\")))
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("values as shown", r.stdout)
        # What replacing one escape throughout and then the other would give is not it.
        for wrong in ("owner: a=b\ntable: c=d\nx: \\=\\\\",
                      "owner: a\\=b\ntable: c=d\nx: \\=\\\\"):
            with self.subTest(wrong):
                r = self.run_docs(self.doc("ref.md", LOG_LINE.replace("VALUES", wrong)))
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("values otherwise", r.stdout)

    def test_refused_documents(self):
        body = "<!-- examples: with=/srv/app:APP -->\n\n"
        cases = {
            "unmarked block": body + "```sh\nls\n```\n",
            "indented block": body + "text\n\n    ls /srv/app\n",
            "prints alone": body + "<!-- prints -->\n```text\n1\n```\n",
            "prints after prose": body + "<!-- example: shell -->\n```sh\necho 1\n```\n"
                                  "words\n<!-- prints -->\n```text\n1\n```\n",
            "marker without block": body + "<!-- example: shell -->\nwords\n",
            "unclosed block": body + "<!-- example: shell -->\n```sh\necho 1\n",
            "unknown kind": body + "<!-- example: perl -->\n```sh\necho 1\n```\n",
            "unknown attribute": body + "<!-- example: shell status=2 -->\n```sh\necho 1\n```\n",
            "unset variable": "<!-- examples: with=/srv:NOT_SET_ANYWHERE -->\n",
            "sql without a client": "<!-- example: sql -->\n```sql\nSELECT 1;\n```\n",
            "values without prints": body + "<!-- example: shell -->\n```sh\necho a=1\n```\n"
                                     "<!-- values -->\n```text\na: 1\n```\n",
        }
        for name, text in cases.items():
            with self.subTest(name):
                r = self.tool("script", os.path.join(self.dir.name, "out"),
                              self.doc("d.md", "## S\n\n" + text))
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertTrue(r.stdout.startswith("FAIL: "), r.stdout)

    def test_a_value_a_shell_would_split_is_refused(self):
        self.env["APP"] = "/tmp/a b"
        r = self.tool("script", os.path.join(self.dir.name, "out"), self.doc("README.md", GOOD))
        self.assertEqual(r.returncode, 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
