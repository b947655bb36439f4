// Processes started in the same second draw different random MINTs, primes, DSA generator bytes
// and RANDHASH outputs: nothing is derived from the time alone or from state a fork copies.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "hexutil.h"
#include "oxu_cc-3.2/dsa_rng.h"
#include "oxu_cc-3.2/mint_rand.h"
#include "oxu_cc-3.2/prime.h"
#include "oxu_cc-3.2/rand_hash.h"

using namespace krel_test;

namespace {

std::string mint_hex(const MINT &x) {
    char buf[8 * MINT_MAX_WORDS + 2];
    MINT_WriteInHexString(buf, &x);
    return buf;
}

// The child's draws as one line: start second, then the values.
std::string draw_all(const RandHashContext &inherited) {
    std::string s = std::to_string((long long)time(nullptr));
    MINT x, p;
    MINT_RandInit();
    if (MINT_Rand(&x, 256) != 0) return "fail";
    s += " " + mint_hex(x);
    if (PRIME_GeneratePrime(&p, 128, 128, nullptr) != 0) return "fail";
    s += " " + mint_hex(p);
    BYTE b[32];
    RandHashContext ctx = inherited;  // same starting storage in both children
    if (RANDHASH_Initialize(&ctx) != 0) return "fail";
    RANDHASH_GetRandomNum(b, 32, &ctx);
    s += " " + to_hex(b, 32);
    if (DSARNGSHA1_GetRandomNum(b, 32) != 0) return "fail";
    s += " " + to_hex(b, 32);
    return s;
}

std::string run_child(const RandHashContext &ctx, pid_t *pid) {
    int fd[2];
    if (pipe(fd) != 0) return "";
    *pid = fork();
    if (*pid == 0) {
        close(fd[0]);
        std::string s = draw_all(ctx);
        ssize_t w = write(fd[1], s.data(), s.size());
        _exit(w == (ssize_t)s.size() ? 0 : 1);
    }
    close(fd[1]);
    return std::to_string(fd[0]);
}

std::string read_all(int fd) {
    std::string s;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
    close(fd);
    return s;
}

TEST(RngFork, SiblingsStartedInOneSecondDiffer) {
    RandHashContext ctx;
    memset(&ctx, 0, sizeof ctx);
    // Retry when the two children happen to straddle a second boundary.
    for (int attempt = 0; attempt < 5; ++attempt) {
        pid_t p1 = 0, p2 = 0;
        std::string f1 = run_child(ctx, &p1);
        std::string f2 = run_child(ctx, &p2);
        ASSERT_GT(p1, 0);
        ASSERT_GT(p2, 0);
        std::string a = read_all(std::stoi(f1)), b = read_all(std::stoi(f2));
        int st1 = 0, st2 = 0;
        waitpid(p1, &st1, 0);
        waitpid(p2, &st2, 0);
        ASSERT_EQ(st1, 0);
        ASSERT_EQ(st2, 0);
        size_t sa = a.find(' '), sb = b.find(' ');
        ASSERT_NE(sa, std::string::npos) << a;
        ASSERT_NE(sb, std::string::npos) << b;
        if (a.substr(0, sa) != b.substr(0, sb)) continue;
        // Every field after the second differs.
        std::vector<std::string> fa, fb;
        for (std::string *s : {&a, &b}) {
            std::vector<std::string> &f = s == &a ? fa : fb;
            size_t pos = s->find(' ') + 1;
            while (pos < s->size()) {
                size_t e = s->find(' ', pos);
                if (e == std::string::npos) e = s->size();
                f.push_back(s->substr(pos, e - pos));
                pos = e + 1;
            }
        }
        ASSERT_EQ(fa.size(), 4u) << a;
        ASSERT_EQ(fb.size(), 4u) << b;
        for (size_t i = 0; i < 4; ++i) EXPECT_NE(fa[i], fb[i]) << "field " << i;
        return;
    }
    FAIL() << "children never started within one second";
}

}  // namespace
