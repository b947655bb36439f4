// The digit widths are computed from powers of the radix; a floating-point formula
// (ceil(k * ln r / ln 2), 120 / log2 r rounded down) depends on the FPU: x87 gives other values.
// On SSE and x86-64 the formula and the integers agree for every radix and every length the
// big integers can hold, so replacing it changed no ciphertext.
#include <gtest/gtest.h>
#include <math.h>

#include "fpe_width.cpp"

namespace {

TEST(FpeWidth, IntegersEqualFloatFormulaEverywhere) {
    const double ln2 = 0.6931471805599453;
    uint64_t pairs = 0;
    for (BWT r = 2; r <= 65536; r++) {
        double log2r = log((double)r) / ln2;
        FpePowerWalk w;
        fpe_walk_start(&w, r);
        for (;;) {
            if (fpe_walk_step(&w) != 0) break;
            BWT bits = fpe_walk_bits(&w);
            if (bits > 32 * MINT_MAX_WORDS) break;
            double fbits = ceil((double)w.k * log2r);
            ASSERT_EQ((double)bits, fbits) << "radix " << r << " length " << w.k;
            // b = ceil(bits / 8) with the single-precision 0.125 of the formula
            ASSERT_EQ((double)((bits + 7) / 8), ceil(fbits * 0.125f));
            pairs++;
        }
        BWT ms_half = fpe_max_digits(r, kFpeShortBits);
        ASSERT_EQ(ms_half, (BWT)floor(120.0f / log2r)) << "radix " << r;
    }
    // the walk must not stop early: every (radix, length) whose power fits the 4160-bit integers
    EXPECT_EQ(pairs, 18951769u);
}

// Spot values of the exact widths, where the radix is a power of two (exact products) and not.
TEST(FpeWidth, KnownValues) {
    struct Case {
        BWT radix, k, bits;
    };
    const Case cases[] = {{2, 1, 1},    {2, 8, 8},          {10, 1, 4}, {10, 3, 10}, {10, 8, 27},
                          {256, 3, 24}, {65536, 258, 4128}, {3, 1, 2},  {10, 0, 0}};
    for (const Case &c : cases) {
        BWT bits = 0;
        ASSERT_EQ(fpe_ceil_bits(c.radix, c.k, &bits), 0);
        EXPECT_EQ(bits, c.bits) << c.radix << "^" << c.k;
    }
    BWT bits;
    EXPECT_EQ(fpe_ceil_bits(65536, 261, &bits), -1) << "beyond the 4160-bit integers";
    EXPECT_EQ(fpe_max_digits(10, 120), 36u);
    EXPECT_EQ(fpe_max_digits(256, 120), 15u);
    EXPECT_EQ(fpe_max_digits(65536, 120), 7u);
    EXPECT_EQ(fpe_max_digits(8, 120), 40u);
    EXPECT_EQ(fpe_max_digits(2, 120), 120u);
}

}  // namespace
