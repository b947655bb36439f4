// Random MINTs: sizes, counts, ranges and refusals; and that no draw depends on, or disturbs,
// the C library's rand() state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "oxu_cc-3.2/mint_rand.h"

namespace {

MINT stale() {
    MINT x;
    memset(&x, 0xA5, sizeof x);
    return x;
}

bool same(const MINT &a, const MINT &b) { return MINT_Compare(&a, &b) == 0; }

TEST(MintRand, SizesAndCounts) {
    const struct {
        BWT bits, count;
    } cases[] = {{0, 0},  {1, 1},  {16, 1},    {17, 1},    {32, 1},
                 {33, 2}, {64, 2}, {1000, 32}, {4160, 130}};
    for (const auto &c : cases) {
        BT32 or_top = 0;
        for (int rep = 0; rep < 40; ++rep) {
            MINT x = stale();
            ASSERT_EQ(MINT_Rand(&x, c.bits), 0);
            ASSERT_EQ(x.count, c.count) << c.bits;
            EXPECT_LE(MINT_GetBitLength(&x), c.bits);
            if (c.count) or_top |= x.words[c.count - 1];
        }
        // Over 40 draws the top bit of the field shows up (probability 1 - 2^-40).
        if (c.bits % 32) {
            EXPECT_TRUE(or_top >> (c.bits % 32 - 1) & 1) << c.bits;
        }
    }
    MINT x = stale();
    EXPECT_EQ(MINT_Rand(&x, 4161), -1);
    EXPECT_EQ(x.count, 0u);
}

TEST(MintRand, WithinRange) {
    const struct {
        BWT lo, hi;
    } cases[] = {{160, 160}, {1, 1}, {0, 0}, {0, 8}, {2, 3}, {100, 200}, {4160, 4160}};
    for (const auto &c : cases) {
        std::set<BWT> seen;
        for (int rep = 0; rep < 60; ++rep) {
            MINT x = stale();
            ASSERT_EQ(MINT_RandWithinRange(&x, c.lo, c.hi), 0);
            BWT bl = MINT_GetBitLength(&x);
            EXPECT_GE(bl, c.lo);
            EXPECT_LE(bl, c.hi);
            EXPECT_TRUE(x.count == 0 || x.words[x.count - 1] != 0) << "normalised";
            seen.insert(bl);
        }
        if (c.hi == c.lo + 1) {
            EXPECT_EQ(seen.size(), 2u);
        }
    }
    MINT x = stale();
    EXPECT_EQ(MINT_RandWithinRange(&x, 9, 8), -1);
    EXPECT_EQ(x.count, 0u);
    EXPECT_EQ(MINT_RandWithinRange(&x, 0, 4161), -1);
}

TEST(MintRand, WithinMint) {
    MINT lo, hi;
    MINT_SetByInteger(&lo, 10);
    MINT_SetByInteger(&hi, 1000);
    BT32 mn = 1000, mx = 0;
    for (int rep = 0; rep < 20000; ++rep) {
        MINT x = stale();
        ASSERT_EQ(MINT_RandWithinMINT(&x, &lo, &hi), 0);
        ASSERT_EQ(x.count, 1u);
        mn = std::min(mn, x.words[0]);
        mx = std::max(mx, x.words[0]);
    }
    EXPECT_EQ(mn, 11u);
    EXPECT_EQ(mx, 999u);
    // hi below 2 lo (an OR with lo could overshoot here): every draw stays inside.
    MINT_SetByHexString(&lo, "F000000000000000000000000000000000");
    MINT_SetByHexString(&hi, "F000000000000000000000000000000005");
    for (int rep = 0; rep < 200; ++rep) {
        MINT x = stale();
        ASSERT_EQ(MINT_RandWithinMINT(&x, &lo, &hi), 0);
        EXPECT_GT(MINT_Compare(&x, &lo), 0);
        EXPECT_LT(MINT_Compare(&x, &hi), 0);
    }
    // The result may be one of the bounds' records.
    MINT a = lo, b = hi;
    ASSERT_EQ(MINT_RandWithinMINT(&a, &a, &b), 0);
    EXPECT_GT(MINT_Compare(&a, &lo), 0);
    EXPECT_LT(MINT_Compare(&a, &hi), 0);
    // No number strictly between: refused.
    MINT x = stale();
    MINT_SetByInteger(&lo, 7);
    MINT_SetByInteger(&hi, 8);
    EXPECT_EQ(MINT_RandWithinMINT(&x, &lo, &hi), -1);
    EXPECT_EQ(x.count, 0u);
    EXPECT_EQ(MINT_RandWithinMINT(&x, &hi, &lo), -1);
    EXPECT_EQ(MINT_RandWithinMINT(&x, &lo, &lo), -1);
}

TEST(MintRand, Ones) {
    for (int rep = 0; rep < 50; ++rep) {
        MINT x = stale();
        ASSERT_EQ(MINT_RandOnes(&x, 100, 2), 0);
        EXPECT_EQ(MINT_GetBitLength(&x), 100u);
        EXPECT_EQ(x.words[3] >> 2 & 3, 3u);  // bits 99 and 98
        ASSERT_EQ(MINT_RandOnes(&x, 64, 64), 0);
        EXPECT_EQ(x.words[0], 0xFFFFFFFFu);
        EXPECT_EQ(x.words[1], 0xFFFFFFFFu);
    }
    MINT x = stale();
    ASSERT_EQ(MINT_RandOnes(&x, 40, 0), 0);
    EXPECT_EQ(x.count, 2u);
    EXPECT_EQ(MINT_RandOnes(&x, 8, 9), -1);
}

// Key material must not be a function of the C library's generator, and drawing it must not
// move that generator under the application.
TEST(MintRand, IndependentOfLibcRand) {
    srand(1);
    int first = rand();
    srand(1);
    MINT_RandInit();
    MINT a, b, c;
    ASSERT_EQ(MINT_Rand(&a, 256), 0);
    ASSERT_EQ(MINT_RandWithinRange(&c, 256, 256), 0);
    EXPECT_EQ(rand(), first);
    srand(1);
    MINT_RandInit();
    ASSERT_EQ(MINT_Rand(&b, 256), 0);
    EXPECT_FALSE(same(a, b));
}

}  // namespace
