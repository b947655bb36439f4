// The test-support units themselves: commands, scratch directories, whole files, a private /tmp,
// OpenSSL's keys and checks made in the process and by the host's command.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <linux/capability.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "emulation.h"
#include "files.h"
#include "openssl_keys.h"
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
    if (std::string why = namespaces_unavailable(true); !why.empty()) GTEST_SKIP() << why;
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
// the one it is in, the script refuses, as a fault and not as a missing privilege (tried inside a
// throwaway namespace, so that a fault here could not reach the host's /tmp).
TEST(PrivateTmp, RefusesTheNamespaceItWasNotGiven) {
    if (std::string why = namespaces_unavailable(false); !why.empty()) GTEST_SKIP() << why;
    ScratchDir probe("krel-probe");
    const std::string script = std::string(KREL_TESTDATA_DIR) + "/testsupport/private_tmp.sh";
    RunResult r = run_shell(
        "unshare -m --propagation private sh -c '\"$0\" --inside $$; echo $?; "
        "test -d " +
        probe.path() + " && echo still' '" + script + "'");
    EXPECT_EQ(r.out, "1\nstill\n") << r.err;
    EXPECT_NE(r.err.find("not in a mount namespace of its own"), std::string::npos) << r.err;
}

// Root of a user namespace of its own that maps this account alone, for a forked child (one
// thread): "" or what failed.
std::string enter_user_namespace() {
    const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
    if (unshare(CLONE_NEWUSER) != 0)
        return std::string("unshare(CLONE_NEWUSER): ") + strerror(errno);
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + uid + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + gid + " 1"))
        return "cannot map the account";
    return "";
}

// Root without CAP_SYS_ADMIN, for a forked child and the programs it runs: "" or what failed.
std::string drop_sys_admin() {
    if (prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) != 0)
        return std::string("PR_CAPBSET_DROP: ") + strerror(errno);
    __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2];
    if (syscall(SYS_capget, &head, caps) != 0) return std::string("capget: ") + strerror(errno);
    const uint32_t bit = 1u << (CAP_SYS_ADMIN % 32);
    __user_cap_data_struct &c = caps[CAP_SYS_ADMIN / 32];
    c.effective &= ~bit;
    c.permitted &= ~bit;
    c.inheritable &= ~bit;
    if (syscall(SYS_capset, &head, caps) != 0) return std::string("capset: ") + strerror(errno);
    return "";
}

// Where the namespaces, the mounts or a chown cannot be had, the answer says why: the missing
// privilege by name, anything else by its own error first, so that neither is taken for the
// other. private_tmp.sh, which the programs' tests run under, ends with status 77 (skipped)
// only for the missing privilege, and with 1 (failed) for a host that has it but fails. Each
// host is made in a forked child; the user namespace comes last, as an emulator's own thread in
// each process keeps a child from making one.
TEST(PrivateTmp, SaysWhyItCannotBeHad) {
    if (std::string why = namespaces_unavailable(true); !why.empty()) GTEST_SKIP() << why;
    if (geteuid() != 0) GTEST_SKIP() << "needs root to take another account";
    const std::string eperm =
        std::string(needs_namespaces(true)) + " (unshare: " + strerror(EPERM) + ")";
    const std::string chown_failed =
        "needs root that may give files to another account: chown to another account failed: ";
    const std::string script = std::string(KREL_TESTDATA_DIR) + "/testsupport/private_tmp.sh";
    struct {
        const char *host;
        std::function<std::string()> make;  // "" or why the host could not be made
        std::string probe, entered, chown;  // the answers; `entered` is a beginning
        // The script's status and first line of error, a beginning; "" where not run: another
        // account may not reach the tree.
        std::string ran;
    } cases[] = {
        {"another account, without privilege",
         [] {
             return setresuid(65534, 65534, 65534) == 0
                        ? std::string()
                        : std::string("setresuid: ") + strerror(errno);
         },
         eperm, eperm, chown_failed + strerror(EPERM), ""},
        {"root without CAP_SYS_ADMIN", drop_sys_admin, eperm, eperm, "",
         "77 private_tmp.sh: " + eperm},
        {"root whose /dev has no shm",
         [] {
             // A /dev of the child's own with only what the shell needs.
             if (unshare(CLONE_NEWNS) != 0 ||
                 mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0 ||
                 mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) != 0 ||
                 symlink("/proc/self/fd", "/dev/fd") != 0)
                 return std::string("cannot hide /dev/shm: ") + strerror(errno);
             return std::string();
         },
         "", "private_tmp.sh: cannot mount /dev/shm: mount: /dev/shm", "",
         "1 private_tmp.sh: cannot mount /dev/shm: mount: /dev/shm"},
        {"root of a user namespace that allows no IPC namespace",
         [] {
             std::string e = enter_user_namespace();
             if (e.empty() && !write_text("/proc/sys/user/max_ipc_namespaces", "0"))
                 e = "cannot lower the namespace limit";
             return e;
         },
         std::string("unshare of a private IPC and mount namespace failed: ") + strerror(ENOSPC),
         std::string("unshare of a private IPC and mount namespace failed: ") + strerror(ENOSPC),
         chown_failed + strerror(EINVAL),
         std::string("1 private_tmp.sh: unshare of a private IPC and mount namespace failed: ") +
             strerror(ENOSPC)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.host);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_t child = fork();
        if (child == 0) {
            close(out[0]);
            std::string said = c.make();
            if (said.empty()) {
                std::string ran;
                if (!c.ran.empty()) {
                    RunResult r = run_shell("'" + script + "' --ipc -- true");
                    ran = std::to_string(r.status) + " " + split_lines(r.err + "\n")[0];
                }
                said = namespaces_unavailable(true) + "\n" + chown_refused() + "\n" + ran + "\n" +
                       enter_private_tmp(true);
            } else {
                said = "cannot make the host: " + said;
            }
            _exit(write(out[1], said.data(), said.size()) == (ssize_t)said.size() ? 0 : 1);
        }
        close(out[1]);
        std::string said;
        char buf[4096];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, (size_t)n);
        close(out[0]);
        int st = 0;
        ASSERT_EQ(waitpid(child, &st, 0), child);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        if (said.rfind("cannot make the host: ", 0) == 0) GTEST_SKIP() << said;
        std::vector<std::string> answers = split_lines(said + "\n");
        ASSERT_EQ(answers.size(), 4u) << said;
        EXPECT_EQ(answers[0], c.probe);
        EXPECT_EQ(answers[1], c.chown);
        EXPECT_EQ(answers[2].substr(0, c.ran.size()), c.ran);
        EXPECT_EQ(answers[3].substr(0, c.entered.size()), c.entered);
    }
}

// Keys and checks both ways: in the process (native runs) and through the host's openssl
// command (what an emulated run takes), with the same results.
class OpensslKeys : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        const char *v = getenv("KREL_TEST_EMULATED");
        saved_ = v ? std::optional<std::string>(v) : std::nullopt;
        if (!GetParam() && emulated())
            GTEST_SKIP() << "the in-process way is too slow under the emulator";
        if (GetParam())
            setenv("KREL_TEST_EMULATED", "1", 1);
        else
            unsetenv("KREL_TEST_EMULATED");
    }
    void TearDown() override {
        if (saved_)
            setenv("KREL_TEST_EMULATED", saved_->c_str(), 1);
        else
            unsetenv("KREL_TEST_EMULATED");
    }
    std::optional<std::string> saved_;
};

Bn param(EVP_PKEY *k, const char *name) {
    BIGNUM *b = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(k, name, &b), 1) << name;
    return Bn(b);
}

// A DSA key or parameters from its numbers (OpenSSL checks nothing on import).
Pkey dsa_of(const BIGNUM *p, const BIGNUM *q, const BIGNUM *g, const BIGNUM *y = nullptr,
            const BIGNUM *x = nullptr) {
    OSSL_PARAM_BLD *b = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_P, p);
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_Q, q);
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_G, g);
    if (y) OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_PUB_KEY, y);
    if (x) OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_PRIV_KEY, x);
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(b);
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    EVP_PKEY *k = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(c), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(c, &k, x ? EVP_PKEY_KEYPAIR : EVP_PKEY_KEY_PARAMETERS, params), 1);
    EVP_PKEY_CTX_free(c);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(b);
    return Pkey(k);
}

TEST_P(OpensslKeys, RsaKeysOfTheAskedKindAndSize) {
    Pkey a(openssl_rsa_keygen("RSA", 1024, 3)), b(openssl_rsa_keygen("RSA", 1024, 3));
    Pkey pss(openssl_rsa_keygen("RSA-PSS", 1032));
    ASSERT_TRUE(a && b && pss);
    EXPECT_TRUE(EVP_PKEY_is_a(a.get(), "RSA"));
    EXPECT_EQ(EVP_PKEY_get_bits(a.get()), 1024);
    EXPECT_TRUE(BN_is_word(param(a.get(), OSSL_PKEY_PARAM_RSA_E).get(), 3));
    EXPECT_NE(BN_cmp(param(a.get(), OSSL_PKEY_PARAM_RSA_N).get(),
                     param(b.get(), OSSL_PKEY_PARAM_RSA_N).get()),
              0)
        << "each call a fresh key";
    EXPECT_TRUE(EVP_PKEY_is_a(pss.get(), "RSA-PSS"));
    EXPECT_EQ(EVP_PKEY_get_bits(pss.get()), 1032);
    EXPECT_TRUE(BN_is_word(param(pss.get(), OSSL_PKEY_PARAM_RSA_E).get(), 65537));
    EXPECT_TRUE(openssl_pkey_check(a.get(), PkeyCheck::Key));
}

TEST_P(OpensslKeys, PrimesAndTheirVerdicts) {
    for (int bits : {12, 160, 1030}) {
        Bn p(openssl_prime(bits));
        ASSERT_TRUE(p) << bits;
        EXPECT_EQ(BN_num_bits(p.get()), bits);
        EXPECT_TRUE(BN_is_bit_set(p.get(), bits - 2)) << "top two bits set";
        EXPECT_TRUE(openssl_is_prime(p.get())) << bits;
    }
    // 2^1279 - 1 is a Mersenne prime; 2^1279 + 1 is a multiple of 3.
    Bn m(BN_new()), one(BN_new());
    BN_set_bit(m.get(), 1279);
    BN_one(one.get());
    BN_sub(m.get(), m.get(), one.get());
    EXPECT_TRUE(openssl_is_prime(m.get()));
    BN_add_word(m.get(), 2);
    EXPECT_FALSE(openssl_is_prime(m.get()));
    BN_set_word(m.get(), 561);  // Carmichael
    EXPECT_FALSE(openssl_is_prime(m.get()));
}

// The checks see the public value as given: a pair whose y belongs to another x fails the key
// check though y itself passes the public check; parameters with g = 1 fail theirs.
TEST_P(OpensslKeys, DsaKeysAndTheChecksOfThem) {
    Pkey k(openssl_dsa_keygen(1024, 160));
    ASSERT_TRUE(k);
    EXPECT_EQ(EVP_PKEY_get_bits(k.get()), 1024);
    Bn p = param(k.get(), OSSL_PKEY_PARAM_FFC_P), q = param(k.get(), OSSL_PKEY_PARAM_FFC_Q),
       g = param(k.get(), OSSL_PKEY_PARAM_FFC_G), x = param(k.get(), OSSL_PKEY_PARAM_PRIV_KEY),
       y = param(k.get(), OSSL_PKEY_PARAM_PUB_KEY);
    EXPECT_EQ(BN_num_bits(q.get()), 160);
    Pkey params = dsa_of(p.get(), q.get(), g.get());
    EXPECT_TRUE(openssl_pkey_check(params.get(), PkeyCheck::Params));
    EXPECT_TRUE(openssl_pkey_check(k.get(), PkeyCheck::Key));
    EXPECT_TRUE(openssl_pkey_check(k.get(), PkeyCheck::Public));

    // y' = y^2 is another valid public value on the same domain.
    Bn y2(BN_new());
    BN_CTX *ctx = BN_CTX_new();
    BN_mod_sqr(y2.get(), y.get(), p.get(), ctx);
    BN_CTX_free(ctx);
    Pkey mixed = dsa_of(p.get(), q.get(), g.get(), y2.get(), x.get());
    EXPECT_TRUE(openssl_pkey_check(mixed.get(), PkeyCheck::Public));
    EXPECT_FALSE(openssl_pkey_check(mixed.get(), PkeyCheck::Key));
    Bn one(BN_new());
    BN_one(one.get());
    Pkey bad = dsa_of(p.get(), q.get(), one.get());
    EXPECT_FALSE(openssl_pkey_check(bad.get(), PkeyCheck::Params));
}

INSTANTIATE_TEST_SUITE_P(Ways, OpensslKeys, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "HostCommand" : "InProcess");
                         });

}  // namespace
