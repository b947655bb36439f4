// The test-support units themselves: commands, scratch directories, whole files, a private /tmp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "files.h"
#include "private_tmp.h"
#include "process.h"
#include "scratch.h"

namespace {

using namespace krel_test;

bool exists(const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

TEST(Process, StatusOutputAndErrorApart) {
    struct Case {
        const char *cmd;
        int status;
        const char *out, *err;
    } cases[] = {
        {"echo out; echo err >&2", 0, "out\n", "err\n"},
        {"printf 'a\\nb'; exit 3", 3, "a\nb", ""},
        {"kill -TERM $$", 128 + 15, "", ""},  // killed: 128 + signal
        {"cat", 0, "", ""},                   // no input given: /dev/null, not the test's stdin
    };
    for (const Case &c : cases) {
        RunResult r = run_shell(c.cmd);
        EXPECT_EQ(r.status, c.status) << c.cmd;
        EXPECT_EQ(r.out, c.out) << c.cmd;
        EXPECT_EQ(r.err, c.err) << c.cmd;
    }
}

TEST(Process, LargeInputAndOutputDoNotBlock) {
    // Far beyond a pipe's buffer both ways: writing all input before reading would deadlock.
    std::string in(4 << 20, 'x');
    for (size_t i = 0; i < in.size(); i += 1000) in[i] = '\n';
    RunResult r = run_shell("cat; cat >&2 </dev/null; echo done >&2", in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, in);
    EXPECT_EQ(r.err, "done\n");
    // A reader that stops early leaves the rest unwritten, and the test alive.
    r = run_shell("head -c 10", in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, in.substr(0, 10));
    EXPECT_EQ(run_shell("wc -c", std::string()).out, "0\n");  // empty input: end at once
}

TEST(Process, ChildLinesThenStatus) {
    Child c("echo 4711; echo tail; exit 2");
    ASSERT_TRUE(c.started());
    std::string line;
    ASSERT_TRUE(c.read_line(line));
    EXPECT_EQ(line, "4711");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "4711\ntail\n");
    EXPECT_EQ(split_lines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
}

TEST(Scratch, RemovesTreeButNotWhatLinksPointAt) {
    ScratchDir outside("krel-outside");
    ASSERT_TRUE(write_text(outside.file("keep"), "kept"));
    std::string path;
    {
        ScratchDir s;
        path = s.path();
        ASSERT_FALSE(path.empty());
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(mkdir(s.file("a").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(s.file("a/b").c_str(), 0000), 0);  // not searchable: made so first
        ASSERT_TRUE(write_bytes(s.file("a/f"), {1, 2, 3}));
        ASSERT_EQ(symlink(outside.path().c_str(), s.file("a/link").c_str()), 0);
        ASSERT_EQ(symlink(outside.file("keep").c_str(), s.file("flink").c_str()), 0);
    }
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(read_text(outside.file("keep")), "kept");
}

TEST(Files, RoundTripAndMissing) {
    ScratchDir s;
    std::vector<uint8_t> data = {0, 255, '\n', 0};
    ASSERT_TRUE(write_bytes(s.file("x"), data));
    bool ok = false;
    EXPECT_EQ(read_bytes(s.file("x"), &ok), data);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(write_text(s.file("x"), "short"));  // replaces, never appends
    EXPECT_EQ(read_text(s.file("x")), "short");
    EXPECT_EQ(read_text(s.file("missing"), &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(write_text(s.file("no/such/dir"), "x"));
    ASSERT_TRUE(write_text(s.file("a"), ""));
    EXPECT_EQ(dir_entries(s.path()), (std::vector<std::string>{"a", "x"}));  // sorted, no . ..
    EXPECT_EQ(dir_entries(s.file("missing")), std::vector<std::string>());
}

// A private /tmp is fresh but for the places kept, which are the real ones: what the command
// writes there stays, what it makes elsewhere in /tmp and /dev/shm ends with it, and the
// caller's own mounts are never touched.
TEST(PrivateTmp, KeepsOnlyTheNamedPlaces) {
    if (geteuid() != 0) GTEST_SKIP() << "private mount namespaces need root";
    ScratchDir kept("krel-kept"), hidden("krel-hidden");
    ASSERT_TRUE(write_text(kept.file("f"), "kept"));
    const std::string script = std::string(KREL_TESTDATA_DIR) + "/testsupport/private_tmp.sh";
    const std::string lost = hidden.path() + "-lost";
    RunResult r = run_shell("'" + script + "' --ipc --keep '" + kept.path() + "' -- sh -c 'cat " +
                            kept.file("f") + "; echo; ls -A /dev/shm; ls -A /tmp; echo new >" +
                            kept.file("g") + "; echo x >" + lost +
                            "; echo x >/dev/shm/krel-lost; echo $KREL_PRIVATE_TMP'");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines.front(), "kept");
    EXPECT_EQ(lines.back(), "1");
    const std::string keptName = kept.path().substr(5), hiddenName = hidden.path().substr(5);
    EXPECT_NE(std::find(lines.begin(), lines.end(), keptName), lines.end()) << r.out;
    EXPECT_EQ(std::find(lines.begin(), lines.end(), hiddenName), lines.end()) << r.out;
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "krel-lost"), lines.end()) << r.out;
    EXPECT_EQ(read_text(kept.file("g")), "new\n");
    EXPECT_FALSE(exists(lost));
    EXPECT_FALSE(exists("/dev/shm/krel-lost"));

    // From C++, in a forked child: the same mounts.
    pid_t child = fork();
    if (child == 0) {
        std::string why = enter_private_tmp(true);
        _exit(!why.empty() ? 2 : exists(hidden.path()) ? 3 : 0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_TRUE(exists(hidden.path()));
}

// The mounts are made only in a namespace of the caller's own: named the namespace it left is
// the one it is in, the script refuses (tried inside a throwaway namespace, so that a fault here
// could not reach the host's /tmp).
TEST(PrivateTmp, RefusesTheNamespaceItWasNotGiven) {
    if (geteuid() != 0) GTEST_SKIP() << "private mount namespaces need root";
    ScratchDir probe("krel-probe");
    const std::string script = std::string(KREL_TESTDATA_DIR) + "/testsupport/private_tmp.sh";
    RunResult r = run_shell(
        "unshare -m --propagation private sh -c '\"$0\" --inside $$; echo $?; "
        "test -d " +
        probe.path() + " && echo still' '" + script + "'");
    EXPECT_EQ(r.out, "77\nstill\n") << r.err;
    EXPECT_NE(r.err.find("not in a mount namespace of its own"), std::string::npos) << r.err;
}

}  // namespace
