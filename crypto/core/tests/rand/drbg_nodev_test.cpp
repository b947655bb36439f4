// A failing system entropy source is never silent: with "/dev/urandom" hidden, replaced by a
// device that ends at once, or replaced by a regular file, every generator that seeds from the
// system returns a negative code and writes nothing. The library reads only the device (no
// getrandom fallback), so these real failures need no test switch inside the library.
//
// Each scenario runs in a forked child inside its own mount namespace (unshare + a private
// mount tree), so the host's /dev is never touched; this needs root, as the tests run in CI.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_cc-3.2/hmac_drbg.h"
#include "oxu_cc-3.2/rng_seed.h"
#include "oxu_cc-3.2/selftest_rng.h"

namespace {

enum class Scenario { Hidden, EndsAtOnce, RegularFile };

struct Outcome {
    int rc;
    bool untouched;  // output buffer and state as they were before the call
};

// What the child reports, by call name; "skip" when the namespace could not be set up.
using Report = std::map<std::string, Outcome>;

bool setUp(Scenario s) {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    switch (s) {
    case Scenario::Hidden: return mount("none", "/dev", "tmpfs", 0, "size=64k") == 0;
    case Scenario::EndsAtOnce:
        return mount("/dev/null", "/dev/urandom", nullptr, MS_BIND, nullptr) == 0;
    case Scenario::RegularFile: {
        char path[] = "/tmp/krel_urandom_XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return false;
        char block[4096];
        memset(block, 0x42, sizeof block);
        bool ok = write(fd, block, sizeof block) == (ssize_t)sizeof block;
        close(fd);
        ok = ok && mount(path, "/dev/urandom", nullptr, MS_BIND, nullptr) == 0;
        unlink(path);  // the bind mount keeps the file alive in this namespace
        return ok;
    }
    }
    return false;
}

// Every call that draws system entropy, on states instantiated before the source went away.
// Each line: the call's name, its result, and whether its output and state are as before.
void run_calls(FILE *out, HashDRBGState hs, HMACDRBGState ms) {
    BYTE buf[128], mark[128];
    memset(mark, 0x6b, sizeof mark);
    HashDRBGState hb = hs;
    HMACDRBGState mb = ms;
    auto run = [&](const char *name, auto call, auto check) {
        memcpy(buf, mark, sizeof buf);
        hb = hs;
        mb = ms;
        int rc = call();
        fprintf(out, "%s %d %d\n", name, rc, check() ? 1 : 0);
    };
    auto clean = [&] { return memcmp(buf, mark, sizeof buf) == 0; };
    auto hash_same = [&] { return clean() && memcmp(&hb, &hs, sizeof hs) == 0; };
    auto hmac_same = [&] { return clean() && memcmp(&mb, &ms, sizeof ms) == 0; };
    auto yes = [] { return true; };

    BYTE ent[RNGSEED_ENTROPY_BUF_SIZE];
    BT32 len = 7, mk = 7;
    run(
        "GetEntropyData", [&] { return RNGSEED_GetEntropyData(ent, &len, &mk); },
        [&] { return len == 0 && mk == 0; });
    len = 7;
    run(
        "GetSeed", [&] { return RNGSEED_GetSeed(buf, &len, 512); },
        [&] { return clean() && len == 0; });
    len = 7;
    run(
        "GetSeedKey", [&] { return RNGSEED_GetSeedKey(buf, &len, 160); },
        [&] { return clean() && len == 0; });

    HashDRBGState h2;
    run(
        "HASHDRBG_Instantiate", [&] { return HASHDRBG_Instantiate(&h2, 1, 128, 0, 0, 0, 0, 0); },
        yes);
    run(
        "HASHDRBG_Reseed", [&] { return HASHDRBG_Reseed(&hs, nullptr, 0); }, hash_same);
    run(
        "HASHDRBG_GenerateRand/pr",
        [&] { return HASHDRBG_GenerateRand(buf, &hs, 256, 128, 0, 0, 1); }, hash_same);
    hs.reseedInterval = hs.reseedCounter;
    run(
        "HASHDRBG_GenerateRand/interval",
        [&] { return HASHDRBG_GenerateRand(buf, &hs, 256, 128, 0, 0, 0); }, hash_same);
    run(
        "HASHDRBG_GetRandNum", [&] { return HASHDRBG_GetRandNum(buf, 256); }, clean);

    HMACDRBGState m2;
    run(
        "HMACDRBG_Instantiate", [&] { return HMACDRBG_Instantiate(&m2, 1, 128, 0, 0, 0, 0, 0); },
        yes);
    run(
        "HMACDRBG_Reseed", [&] { return HMACDRBG_Reseed(&ms, nullptr, 0); }, hmac_same);
    run(
        "HMACDRBG_GenerateRand/pr",
        [&] { return HMACDRBG_GenerateRand(buf, &ms, 256, 128, 0, 0, 1); }, hmac_same);
    ms.reseedInterval = ms.reseedCounter;
    run(
        "HMACDRBG_GenerateRand/interval",
        [&] { return HMACDRBG_GenerateRand(buf, &ms, 256, 128, 0, 0, 0); }, hmac_same);
    run(
        "HMACDRBG_GetRandNum", [&] { return HMACDRBG_GetRandNum(buf, 256); }, clean);

    run(
        "SELFTEST_EntropyHeathTest", [] { return SELFTEST_EntropyHeathTest(); }, yes);
    run(
        "SELFTEST_SequentialRNGTest", [] { return SELFTEST_SequentialRNGTest(); }, yes);
    run(
        "SELFTEST_HASH_DRBG256", [] { return SELFTEST_HASH_DRBG256(); }, yes);
    run(
        "SELFTEST_HMAC_DRBG512", [] { return SELFTEST_HMAC_DRBG512(); }, yes);

    // Caller-supplied entropy does not need the device.
    const BYTE seed[32] = {1, 2, 3};
    run(
        "HASHDRBG_RNG", [&] { return HASHDRBG_RNG(buf, 256, seed, sizeof seed); }, yes);
    run(
        "HMACDRBG_RNG", [&] { return HMACDRBG_RNG(buf, 256, seed, sizeof seed); }, yes);
}

Report run_scenario(Scenario s) {
    HashDRBGState hs;
    HMACDRBGState ms;
    EXPECT_EQ(HASHDRBG_Instantiate(&hs, 0, 128, 1, 0, 0, 0, 0), 0);
    EXPECT_EQ(HMACDRBG_Instantiate(&ms, 0, 128, 1, 0, 0, 0, 0), 0);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        FILE *out = fdopen(fds[1], "w");
        if (!setUp(s)) {
            fprintf(out, "skip %d 0\n", errno);
        } else {
            run_calls(out, hs, ms);
        }
        fclose(out);
        _exit(0);
    }
    close(fds[1]);
    Report r;
    FILE *in = fdopen(fds[0], "r");
    char name[64];
    int rc, untouched;
    while (fscanf(in, "%63s %d %d", name, &rc, &untouched) == 3) r[name] = {rc, untouched != 0};
    fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return r;
}

class NoDevice : public ::testing::TestWithParam<Scenario> {};

TEST_P(NoDevice, EveryGeneratorFailsLoudly) {
    Report r = run_scenario(GetParam());
    if (r.count("skip"))
        GTEST_SKIP() << "cannot set up a mount namespace (errno " << r["skip"].rc
                     << "); needs root";
    const std::map<std::string, int> want = {
        {"GetEntropyData", RNG_ERR_ENTROPY_SOURCE},
        {"GetSeed", RNG_ERR_ENTROPY_SOURCE},
        {"GetSeedKey", RNG_ERR_ENTROPY_SOURCE},
        {"HASHDRBG_Instantiate", RNG_ERR_ENTROPY_SOURCE},
        {"HASHDRBG_Reseed", RNG_ERR_ENTROPY_SOURCE},
        {"HASHDRBG_GenerateRand/pr", RNG_ERR_ENTROPY_SOURCE},
        {"HASHDRBG_GenerateRand/interval", RNG_ERR_ENTROPY_SOURCE},
        {"HASHDRBG_GetRandNum", RNG_ERR_ENTROPY_SOURCE},
        {"HMACDRBG_Instantiate", RNG_ERR_ENTROPY_SOURCE},
        {"HMACDRBG_Reseed", RNG_ERR_ENTROPY_SOURCE},
        {"HMACDRBG_GenerateRand/pr", RNG_ERR_ENTROPY_SOURCE},
        {"HMACDRBG_GenerateRand/interval", RNG_ERR_ENTROPY_SOURCE},
        {"HMACDRBG_GetRandNum", RNG_ERR_ENTROPY_SOURCE},
        {"SELFTEST_EntropyHeathTest", -9165},
        {"SELFTEST_SequentialRNGTest", -9166},
        {"SELFTEST_HASH_DRBG256", -9166},
        {"SELFTEST_HMAC_DRBG512", -9166},
        {"HASHDRBG_RNG", 0},
        {"HMACDRBG_RNG", 0},
    };
    ASSERT_EQ(r.size(), want.size());
    for (const auto &w : want) {
        ASSERT_TRUE(r.count(w.first)) << w.first;
        EXPECT_EQ(r[w.first].rc, w.second) << w.first;
        EXPECT_TRUE(r[w.first].untouched) << w.first << " wrote output or changed its state";
    }
}

INSTANTIATE_TEST_SUITE_P(All, NoDevice,
                         ::testing::Values(Scenario::Hidden, Scenario::EndsAtOnce,
                                           Scenario::RegularFile),
                         [](const auto &info) {
                             switch (info.param) {
                             case Scenario::Hidden: return std::string("Hidden");
                             case Scenario::EndsAtOnce: return std::string("EndsAtOnce");
                             default: return std::string("RegularFile");
                             }
                         });

// The same calls with the device in place all succeed (the child set-up itself is sound).
TEST(WithDevice, SameCallsSucceed) {
    HashDRBGState hs;
    HMACDRBGState ms;
    ASSERT_EQ(HASHDRBG_Instantiate(&hs, 0, 128, 1, 0, 0, 0, 0), 0);
    ASSERT_EQ(HMACDRBG_Instantiate(&ms, 0, 128, 1, 0, 0, 0, 0), 0);
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    run_calls(out, hs, ms);
    fclose(out);
    std::istringstream in(text);
    free(text);
    std::string name;
    int rc, untouched, n = 0;
    while (in >> name >> rc >> untouched) {
        EXPECT_EQ(rc, 0) << name;
        ++n;
    }
    EXPECT_EQ(n, 19);
}

}  // namespace
