// The one-shot generators and the entropy source called from many threads at once, as the
// database server calls them. Run under ThreadSanitizer too (a separate -fsanitize=thread build
// of this program); here it checks that every call succeeds and no output repeats.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hexutil.h"
#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_cc-3.2/hmac_drbg.h"
#include "oxu_cc-3.2/rng_seed.h"

using namespace krel_test;

namespace {

TEST(DrbgThreads, EightThreadsDrawingOneShots) {
    const int kThreads = 8, kRounds = 150;
    std::vector<std::vector<std::string>> outs(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([t, &outs, &failures] {
            for (int i = 0; i < kRounds; ++i) {
                BYTE a[32], b[32], s[32];
                BT32 n = 0;
                if (HASHDRBG_GetRandNum(a, 256) != 0) ++failures[t];
                if (HMACDRBG_GetRandNum(b, 256) != 0) ++failures[t];
                if (RNGSEED_GetSeed(s, &n, 256) != 0 || n != 32) ++failures[t];
                RNGSEED_GetRandomMemoryAddr((BYTE)i);
                outs[t].push_back(to_hex(a, 32));
                outs[t].push_back(to_hex(b, 32));
                outs[t].push_back(to_hex(s, 32));
            }
        });
    }
    for (auto &th : pool) th.join();
    std::set<std::string> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        all.insert(outs[t].begin(), outs[t].end());
    }
    EXPECT_EQ(all.size(), (size_t)kThreads * kRounds * 3);
}

}  // namespace
