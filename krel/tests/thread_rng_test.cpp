// The per-thread generator behind per-value IVs and generated column keys. Each behaviour is
// checked on this program's own copy of the generator (reached through its seams) and, where the
// public interface shows it, on the library's copy through the IVs and keys it produces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hexutil.h"
#include "krel/k3_policy.h"
#include "oxu_cc-3.2/rng_seed.h"
#include "thread_rng.h"

using krel_test::Bytes;
using krel_test::to_hex;

namespace {

const size_t kDraw = 32;

Bytes ownDraw() {
    Bytes b(kDraw);
    EXPECT_EQ(krel::threadRandom(b.data(), b.size()), 0);
    return b;
}

// A variable-IV policy row whose raw output starts with the IV (no flag, CFB or RC4: no padding).
struct Policy {
    K3EncPolicyInfo row;
    BCipherKey *key = nullptr;
    int ivLen = 0;
    explicit Policy(int alg, int ivMode = K3_IV_VARIABLE) {
        int block = alg == K3_ALG_RC4 ? K3_BLOCK_RC4 : K3_BLOCK_CFB;
        EXPECT_TRUE(K3_AddPolicyInfo(&row, &key, "P1", alg, ivMode, nullptr, 0xFFFFFFFFu, 0, 0,
                                     block, K3_STR_RAW, nullptr));
    }
    ~Policy() { BCIPHER_DelKey(key); }
    // Encrypts value; returns the output, or an empty vector with *rc set on failure.
    Bytes encrypt(const Bytes &value, int *rc = nullptr) const {
        Bytes out(K3_MAX_BINARY_OUT);
        int n = -1;
        int r = K3_EncryptBinaryExt(out.data(), &n, value.data(), (int)value.size(), &row, key);
        if (rc)
            *rc = r;
        else
            EXPECT_EQ(r, 0);
        out.resize(r == 0 ? (size_t)n : 0);
        return out;
    }
};

// The library's generator, seen through the IV of an AES policy.
Bytes libraryDraw(const Policy &p) {
    Bytes c = p.encrypt(Bytes(16, 0x5a));
    return Bytes(c.begin(), c.begin() + std::min<size_t>(16, c.size()));
}

// Runs fn in a child process; returns the lines it wrote to the pipe it was given.
std::vector<std::string> inChild(const std::function<void(FILE *)> &fn) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        FILE *out = fdopen(fds[1], "w");
        fn(out);
        fclose(out);
        _exit(0);
    }
    close(fds[1]);
    std::vector<std::string> lines;
    FILE *in = fdopen(fds[0], "r");
    char line[512];
    while (fgets(line, sizeof line, in)) lines.push_back(std::string(line, strcspn(line, "\n")));
    fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return lines;
}

struct Source {
    const char *name;
    std::function<Bytes()> draw;
};

std::vector<Source> sources(const Policy &aes) {
    return {{"own copy", ownDraw}, {"library IV", [&aes] { return libraryDraw(aes); }}};
}

}  // namespace

TEST(ThreadRng, EachThreadHasItsOwnStream) {
    Policy aes(K3_ALG_AES);
    for (const Source &src : sources(aes)) {
        src.draw();  // the main thread's state exists before the others start
        const int kThreads = 6, kPerThread = 20;
        std::vector<std::vector<Bytes>> got(kThreads);
        std::vector<BT32> firstCounter(kThreads, 99);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                firstCounter[t] = krel::threadRngSeam::reseedCounter();
                for (int i = 0; i < kPerThread; ++i) got[t].push_back(src.draw());
            });
        for (std::thread &t : threads) t.join();
        std::set<Bytes> all;
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(firstCounter[t], 0u) << "a new thread must not share a state";
            all.insert(got[t].begin(), got[t].end());
        }
        EXPECT_EQ(all.size(), (size_t)(kThreads * kPerThread)) << src.name;
    }
}

TEST(ThreadRng, ChildAfterForkNeverContinuesTheParentsStream) {
    Policy aes(K3_ALG_AES);
    const int kDraws = 8;
    for (const Source &src : sources(aes)) {
        for (bool fromThread : {false, true}) {
            std::vector<std::string> child, parent;
            auto run = [&] {
                src.draw();  // instantiated before the fork
                child = inChild([&](FILE *out) {
                    for (int i = 0; i < kDraws; ++i)
                        fprintf(out, "%s\n", to_hex(src.draw()).c_str());
                });
                for (int i = 0; i < kDraws; ++i) parent.push_back(to_hex(src.draw()));
            };
            if (fromThread)
                std::thread(run).join();
            else
                run();
            ASSERT_EQ(child.size(), (size_t)kDraws) << src.name;
            std::set<std::string> both(parent.begin(), parent.end());
            both.insert(child.begin(), child.end());
            EXPECT_EQ(both.size(), (size_t)(2 * kDraws))
                << src.name << (fromThread ? " (fork from a thread)" : "")
                << ": the child repeated the parent";
        }
    }
}

TEST(ThreadRng, ReseedsOnItsInterval) {
    // Block-sized requests go to the DRBG one each; 1 after instantiation and after each reseed,
    // +1 per request, and the fourth request reseeds.
    krel::threadRngSeam::setReseedInterval(4);
    std::vector<BT32> counters;
    std::thread([&] {
        Bytes b(krel::kThreadRngBlock);
        for (int i = 0; i < 7; ++i) {
            ASSERT_EQ(krel::threadRandom(b.data(), b.size()), 0);
            counters.push_back(krel::threadRngSeam::reseedCounter());
        }
    }).join();
    krel::threadRngSeam::setReseedInterval(0);
    EXPECT_EQ(counters, (std::vector<BT32>{2, 3, 4, 2, 3, 4, 2}));
    // Short requests share one request per block; the interval is back to its default.
    const size_t perBlock = krel::kThreadRngBlock / kDraw;
    counters.clear();
    std::vector<BT32> want;
    std::thread([&] {
        for (size_t i = 0; i < 2 * perBlock + 1; ++i) {
            ownDraw();
            counters.push_back(krel::threadRngSeam::reseedCounter());
            want.push_back((BT32)(2 + i / perBlock));
        }
    }).join();
    EXPECT_EQ(counters, want);
}

namespace {
std::atomic<int> g_wipes{0}, g_dirtyWipes{0};
int g_hookFd = -1;

void countWipe(const void *state, size_t size) {
    const unsigned char *p = static_cast<const unsigned char *>(state);
    bool zero = true;
    for (size_t i = 0; i < size; ++i) zero = zero && p[i] == 0;
    ++g_wipes;
    if (!zero) ++g_dirtyWipes;
    if (g_hookFd >= 0) {
        char c = zero ? 'z' : 'x';
        if (write(g_hookFd, &c, 1) != 1) {}
    }
}
}  // namespace

TEST(ThreadRng, StateIsWipedWhenItsThreadEnds) {
    g_wipes = g_dirtyWipes = 0;
    krel::threadRngSeam::setWipeHook(countWipe);
    std::thread([] { ownDraw(); }).join();
    EXPECT_EQ(g_wipes.load(), 1);
    std::thread([] {}).join();  // a thread that never drew has nothing to wipe
    EXPECT_EQ(g_wipes.load(), 1);
    krel::threadRngSeam::setWipeHook(nullptr);
    EXPECT_EQ(g_dirtyWipes.load(), 0);
}

TEST(ThreadRng, EveryLiveStateIsWipedAtProcessExit) {
    std::vector<std::string> lines = inChild([](FILE *out) {
        ownDraw();
        int gate[2];
        if (pipe(gate) != 0) return;
        std::thread([&] {
            ownDraw();
            char c = 0;
            if (write(gate[1], &c, 1) != 1) {}
            pause();  // still alive when the process exits
        }).detach();
        char c;
        if (read(gate[0], &c, 1) != 1) return;
        fflush(out);
        g_hookFd = fileno(out);
        krel::threadRngSeam::setWipeHook(countWipe);
        exit(0);
    });
    // Both states, the exiting thread's and the live one's, wiped: one 'z' each.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "zz");
}

TEST(ThreadRng, IvAndKeyLengthsFollowTheAlgorithm) {
    struct Case {
        int alg, ivLen, keyLen;
    };
    // clang-format off
    const Case cases[] = {
        {K3_ALG_SEED, 16, 16},     {K3_ALG_TDES, 8, 24},     {K3_ALG_AES, 16, 16},
        {K3_ALG_AES256, 16, 32},   {K3_ALG_ARIA, 16, 16},    {K3_ALG_ARIA256, 16, 32},
        {K3_ALG_BLOWFISH, 8, 16},  {K3_ALG_BLOWFISH256, 8, 32}, {K3_ALG_RC4, 16, 16},
    };
    // clang-format on
    const Bytes value(kDraw, 0x33);
    for (const Case &c : cases) {
        std::set<Bytes> ivs, keys;
        for (int i = 0; i < 4; ++i) {
            Policy p(c.alg);
            ASSERT_EQ(p.row.keyLength, c.keyLen) << c.alg;
            keys.insert(Bytes(p.row.columnKey, p.row.columnKey + c.keyLen));
            // Nothing past the key length is written.
            EXPECT_EQ(Bytes(p.row.columnKey + c.keyLen, p.row.columnKey + sizeof p.row.columnKey),
                      Bytes(sizeof p.row.columnKey - c.keyLen, 0))
                << c.alg;
            for (int j = 0; j < 4; ++j) {
                Bytes ct = p.encrypt(value);
                ASSERT_EQ(ct.size(), value.size() + (size_t)c.ivLen) << c.alg;
                ivs.insert(Bytes(ct.begin(), ct.begin() + c.ivLen));
                Bytes back(K3_MAX_BINARY_OUT);
                int n = 0;
                ASSERT_EQ(
                    K3_DecryptBinaryExt(back.data(), &n, ct.data(), (int)ct.size(), &p.row, p.key),
                    0);
                back.resize((size_t)n);
                EXPECT_EQ(back, value) << c.alg;
            }
        }
        EXPECT_EQ(keys.size(), 4u) << c.alg;
        EXPECT_EQ(ivs.size(), 16u) << c.alg;
    }
}

namespace {

// A private mount tree for this process, set up while it has one thread (threads started later
// share it), and "/dev/urandom" hidden in it by an empty /dev.
bool privateMounts() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}
bool hideDevice() { return mount("none", "/dev", "tmpfs", 0, "size=64k") == 0; }

// "<name> <result> <output>", output "wiped" when the buffer holds zeros, "kept" when it holds
// what it held before, else "written".
void report(FILE *out, const char *name, int rc, const unsigned char *buf, size_t n,
            unsigned char before) {
    bool zero = true, kept = true;
    for (size_t i = 0; i < n; ++i) {
        zero = zero && buf[i] == 0;
        kept = kept && buf[i] == before;
    }
    fprintf(out, "%s %d %s\n", name, rc, zero ? "wiped" : kept ? "kept" : "written");
}

}  // namespace

TEST(ThreadRng, EntropyFailureIsReturnedNeverAValue) {
    Policy variable(K3_ALG_SEED), fixed(K3_ALG_SEED, 0);
    // Both copies' main-thread states exist before the fork.
    libraryDraw(variable);
    ownDraw();
    std::vector<std::string> lines = inChild([&](FILE *out) {
        if (!privateMounts()) {
            fprintf(out, "skip %d\n", errno);
            return;
        }
        // A thread instantiated while the device is there, due to reseed after one more request.
        krel::threadRngSeam::setReseedInterval(3);
        int toThread[2], fromThread[2];
        if (pipe(toThread) != 0 || pipe(fromThread) != 0) return;
        std::thread seeded([&] {
            ownDraw();
            char c = 0;
            if (write(fromThread[1], &c, 1) != 1 || read(toThread[0], &c, 1) != 1) return;
            // Block-sized requests: each one reaches the DRBG.
            Bytes buf(krel::kThreadRngBlock);
            for (const char *name : {"beforeInterval", "atInterval"}) {
                std::fill(buf.begin(), buf.end(), 0x6b);
                int rc = krel::threadRandom(buf.data(), buf.size());
                report(out, name, rc, buf.data(), buf.size(), 0x6b);
            }
        });
        char c = 0;
        bool hidden = read(fromThread[0], &c, 1) == 1 && hideDevice();
        if (!hidden) fprintf(out, "skip %d\n", errno);
        if (write(toThread[1], &c, 1) != 1) return;
        seeded.join();
        if (!hidden) return;

        unsigned char buf[kDraw];
        memset(buf, 0x6b, sizeof buf);
        int rc = krel::threadRandom(buf, sizeof buf);
        report(out, "afterFork", rc, buf, sizeof buf, 0x6b);
        std::thread([&] {
            memset(buf, 0x6b, sizeof buf);
            int r = krel::threadRandom(buf, sizeof buf);
            report(out, "newThread", r, buf, sizeof buf, 0x6b);
        }).join();

        // The library: a variable IV and a generated key fail; a fixed IV and a given key do not.
        Bytes ct(K3_MAX_BINARY_OUT, 0x6b);
        int n = -1;
        const Bytes value(kDraw, 0x33);
        rc = K3_EncryptBinaryExt(ct.data(), &n, value.data(), (int)value.size(), &variable.row,
                                 variable.key);
        report(out, "libraryIv", rc, ct.data(), ct.size(), 0x6b);
        rc = K3_EncryptBinaryExt(ct.data(), &n, value.data(), (int)value.size(), &fixed.row,
                                 fixed.key);
        fprintf(out, "libraryFixedIv %d\n", rc);
        K3EncPolicyInfo row;
        BCipherKey *key = nullptr;
        bool made = K3_AddPolicyInfo(&row, &key, "P2", K3_ALG_AES, 1, nullptr, 0xFFFFFFFFu, 0, 0,
                                     K3_BLOCK_CBC, K3_STR_RAW, nullptr);
        fprintf(out, "libraryNewKey %d\n", made ? 1 : 0);
        BCIPHER_DelKey(key);
        key = nullptr;
        made = K3_AddPolicyInfo(&row, &key, "P3", K3_ALG_AES, 1, variable.row.columnKey, 16, 0, 0,
                                K3_BLOCK_CBC, K3_STR_RAW, nullptr);
        fprintf(out, "libraryGivenKey %d\n", made ? 1 : 0);
        BCIPHER_DelKey(key);
    });
    std::map<std::string, std::string> got;
    for (const std::string &l : lines) got[l.substr(0, l.find(' '))] = l.substr(l.find(' ') + 1);
    if (got.count("skip"))
        GTEST_SKIP() << "cannot set up a mount namespace (errno " << got["skip"] << "); needs root";
    const std::string fail = std::to_string(RNG_ERR_ENTROPY_SOURCE) + " wiped";
    const std::map<std::string, std::string> want = {
        {"beforeInterval", "0 written"},
        {"atInterval", fail},
        {"afterFork", fail},
        {"newThread", fail},
        {"libraryIv", "-4 kept"},
        {"libraryFixedIv", "0"},
        {"libraryNewKey", "0"},
        {"libraryGivenKey", "1"},
    };
    EXPECT_EQ(got, want);
}
