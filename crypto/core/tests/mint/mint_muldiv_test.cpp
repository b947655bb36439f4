// MINT multiplication, squaring (schoolbook and Karatsuba) and division: exact word counts of
// edge cases, Karatsuba against schoolbook at every depth on awkward shapes, the record limit,
// and divisors that stay untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "hexutil.h"
#include "mint_test_util.h"

using namespace mint_test;

namespace {

using W = std::vector<BT32>;

// The words come straight from a byte stream, so the top word can turn out zero. Tests that depend
// on the exact length set a bit in it themselves.
MINT random_words(BWT n, uint64_t &seed) {
    krel_test::Bytes b = krel_test::random_bytes(4 * n, seed);
    W w(n);
    memcpy(w.data(), b.data(), 4 * n);
    return words(w);
}

// A product's count is the sum of the operand counts, even when the top word is zero: 1 * 1 gives
// {1, 0}. A zero operand is the exception and gives count 0.
TEST(MintMult, Edges) {
    MINT r;
    MINT f = words({0xFFFFFFFF});
    ASSERT_EQ(MINT_Mult(&r, &f, &f), 0);
    // (2^32 - 1)^2 = 2^64 - 2^33 + 1, so the low word is 1 and the high word 0xFFFFFFFE.
    EXPECT_EQ(words_of(r), (W{1, 0xFFFFFFFE}));
    MINT one = words({1});
    ASSERT_EQ(MINT_Mult(&r, &one, &one), 0);
    EXPECT_EQ(words_of(r), (W{1, 0}));
    MINT x = words({0x89ABCDEF, 0x1234});
    ASSERT_EQ(MINT_Mult(&x, &x, &x), 0);  // the local-record path
    // x now holds its own square, so the comparison with MINT_Square needs a fresh copy of the
    // operand.
    MINT y = words({0x89ABCDEF, 0x1234});
    MINT sq;
    ASSERT_EQ(MINT_Square(&sq, &y), 0);
    EXPECT_EQ(words_of(x), words_of(sq));
    EXPECT_EQ(sq.count, 4u);
    ASSERT_EQ(MINT_MultInteger(&r, &f, 2), 0);
    // The product 0x1FFFFFFFE carries out of the single word, and the count grows by one to hold
    // the carry.
    EXPECT_EQ(words_of(r), (W{0xFFFFFFFE, 1}));
    MINT two = words({2, 0});
    ASSERT_EQ(MINT_MultInteger(&r, &two, 1), 0);
    // Without a carry the operand's count stays as it is: the zero top word is neither trimmed nor
    // extended.
    EXPECT_EQ(words_of(r), (W{2, 0}));
    ASSERT_EQ(MINT_MultInteger(&r, &two, 0), 0);
    EXPECT_EQ(r.count, 0u);
    MINT three = words({5, 6, 7});
    ASSERT_EQ(MINT_Square(&r, &three), 0);
    EXPECT_EQ(r.count, 6u);
    MINT z = words({});
    ASSERT_EQ(MINT_Mult(&r, &z, &three), 0);
    EXPECT_EQ(r.count, 0u);
    BT32 out[4];
    BWT n = 9;
    // A zero count comes with a null word pointer, so the core has to finish without reading that
    // operand. Starting n at 9 shows that the 0 was really written.
    ASSERT_EQ(MINT_Mult_Core(&n, out, 0, nullptr, 2, three.words), 0);
    EXPECT_EQ(n, 0u);
}

TEST(MintMult, ProductLimit) {
    uint64_t seed = 3;
    MINT a = random_words(66, seed), b = random_words(65, seed), r = words({42});
    // A zero top word would shorten the operand. Setting the low bit keeps the significant lengths
    // at 66 and 65 words, which sum to 131, one more than a record holds.
    a.words[65] |= 1;
    b.words[64] |= 1;
    EXPECT_EQ(MINT_Mult(&r, &a, &b), -1);
    EXPECT_EQ(MINT_KMult(&r, &a, &b, 3), -1);
    MINT big = words(W(65, 0xFFFFFFFF)), top = words(W(66, 0));
    top.words[65] = 1;  // 2^(32*65) * (2^(32*65) - 1) fits 130 words
    ASSERT_EQ(MINT_Mult(&r, &top, &big), 0);
    // The lengths again sum to 131, but the value is 2^(32*130) - 2^(32*65): words 65 to 129 are
    // all ones and words 0 to 64 are zero. The refusal must therefore depend on the real product,
    // not on the lengths alone.
    EXPECT_EQ(r.count, 130u);
    EXPECT_EQ(r.words[129], 0xFFFFFFFFu);
    EXPECT_EQ(r.words[64], 0u);
    // Doubling the top factor pushes the same product past 2^(32*130). The 42 placed in r shows
    // that a refused call leaves the result record alone.
    top.words[65] = 2;
    r = words({42});
    EXPECT_EQ(MINT_Mult(&r, &top, &big), -1);
    EXPECT_EQ(words_of(r), (W{42}));
    EXPECT_EQ(MINT_Square(&r, &a), -1);
    EXPECT_EQ(MINT_KSquare(&r, &a, 2), -1);
    EXPECT_EQ(words_of(r), (W{42}));
    BT32 out[MINT_MAX_WORDS];
    BWT n;
    EXPECT_EQ(MINT_Mult_Core(&n, out, 66, a.words, 65, b.words), -1);
    EXPECT_EQ(MINT_Square_Core(&n, out, 66, a.words), -1);
    // Exactly 130 words fits.
    MINT c = random_words(65, seed);
    ASSERT_EQ(MINT_Mult(&r, &b, &c), 0);
    EXPECT_EQ(r.count, 130u);
    ASSERT_EQ(MINT_Square(&r, &b), 0);
    EXPECT_EQ(r.count, 130u);
    // Counts above the record with zero top words fall back to the significant words.
    MINT p = words({3}), q = words({5});
    // Raising the count brings words 1 to 69 into the value, so they are cleared below. The counts
    // now sum to 140, yet 3 * 5 must still succeed, with the two-word count of a one-by-one
    // product.
    p.count = 70;
    q.count = 70;
    memset(p.words + 1, 0, 69 * 4);
    memset(q.words + 1, 0, 69 * 4);
    ASSERT_EQ(MINT_Mult(&r, &p, &q), 0);
    EXPECT_EQ(words_of(r), (W{15, 0}));
    ASSERT_EQ(MINT_Square(&r, &p), 0);
    EXPECT_EQ(words_of(r), (W{9, 0}));
    // The word-by-integer product refuses a carry out of a full record.
    MINT full = words(W(MINT_MAX_WORDS, 0xFFFFFFFF));
    // Doubling 130 words of ones would need a 131st word, while multiplying by 1 carries nothing
    // and must still be accepted.
    r = words({42});
    EXPECT_EQ(MINT_MultInteger(&r, &full, 2), -1);
    EXPECT_EQ(words_of(r), (W{42}));
    ASSERT_EQ(MINT_MultInteger(&r, &full, 1), 0);
    EXPECT_EQ(r.count, MINT_MAX_WORDS);
}

// Karatsuba equals schoolbook at every depth, on shapes that exercise the splits.
TEST(MintMult, KaratsubaEqualsSchoolbook) {
    uint64_t seed = 11;
    // The order matters: the checks after the loop pick pairs[6], the 8 by 8 shape, and pairs[7],
    // the 65 by 65 one. New shapes belong after those two.
    std::vector<std::pair<MINT, MINT>> pairs;
    for (auto [na, nb] : std::vector<std::pair<BWT, BWT>>{{1, 1},
                                                          {2, 1},
                                                          {1, 2},
                                                          {3, 3},
                                                          {2, 7},
                                                          {7, 2},
                                                          {8, 8},
                                                          {65, 65},
                                                          {129, 1},
                                                          {1, 129},
                                                          {100, 30},
                                                          {30, 100},
                                                          {64, 3},
                                                          {5, 60},
                                                          {33, 31},
                                                          {17, 16}}) {
        pairs.push_back({random_words(na, seed), random_words(nb, seed)});
    }
    // Halves equal (zero differences), all-ones words, zero words inside.
    MINT h = words({9, 9, 9, 9, 9, 9}), ones = words(W(40, 0xFFFFFFFF));
    pairs.push_back({h, h});
    pairs.push_back({ones, ones});
    pairs.push_back({words({0, 0, 1, 0, 0, 1}), ones});
    pairs.push_back({words({5, 0, 0, 0}), words({0, 0, 0, 7})});
    for (auto &pr : pairs) {
        MINT s, k, ss, ks;
        ASSERT_EQ(MINT_Mult(&s, &pr.first, &pr.second), 0);
        // Halving with rounding up takes even 129 words down to one in eight steps, so depth 10
        // also covers recursion that runs out of words before it runs out of depth.
        for (BWT depth = 0; depth <= 10; ++depth) {
            ASSERT_EQ(MINT_KMult(&k, &pr.first, &pr.second, depth), 0);
            ASSERT_EQ(hexv(k), hexv(s))
                << pr.first.count << "x" << pr.second.count << " depth " << depth;
            EXPECT_EQ(k.count, s.count);
        }
        // A square needs twice the operand's count. 65 words just fit with 130, while the operands
        // of 100 and 129 words are left out because the schoolbook reference could be refused.
        if (2 * pr.first.count <= MINT_MAX_WORDS) {
            ASSERT_EQ(MINT_Square(&ss, &pr.first), 0);
            for (BWT depth = 0; depth <= 10; ++depth) {
                ASSERT_EQ(MINT_KSquare(&ks, &pr.first, depth), 0);
                ASSERT_EQ(hexv(ks), hexv(ss)) << pr.first.count << " depth " << depth;
            }
        }
    }
    // An absurd depth stops at one-word pieces instead of recursing on.
    MINT k;
    ASSERT_EQ(MINT_KMult(&k, &pairs[7].first, &pairs[7].second, 0xFFFFFFFF), 0);
    MINT s;
    MINT_Mult(&s, &pairs[7].first, &pairs[7].second);
    EXPECT_EQ(hexv(k), hexv(s));
    // A caller's own base case is used at the leaves.
    BT32 out[MINT_MAX_WORDS];
    BWT n;
    // The core works on raw arrays, so the result is wrapped back into a record from out and n
    // before it is compared.
    ASSERT_EQ(MINT_KMult_Core(&n, out, pairs[6].first.count, pairs[6].first.words,
                              pairs[6].second.count, pairs[6].second.words, 2, MINT_Mult_Core),
              0);
    MINT o = words(W(out, out + n));
    MINT_Mult(&s, &pairs[6].first, &pairs[6].second);
    EXPECT_EQ(hexv(o), hexv(s));
}

TEST(MintDiv, Edges) {
    // The remainder replaces the dividend in x. As 4 leaves 1 modulo 3, 2^64 = 4^32 leaves 1 as
    // well.
    MINT x = words({0, 0, 1}), m3 = words({3});
    ASSERT_EQ(MINT_ModClassic(&x, &m3), 0);
    EXPECT_EQ(words_of(x), (W{1}));
    MINT five = words({5}), seven = words({7});
    ASSERT_EQ(MINT_ModClassic(&five, &seven), 0);
    EXPECT_EQ(words_of(five), (W{5}));
    MINT s = words({7});
    ASSERT_EQ(MINT_ModClassic(&s, &seven), 0);
    EXPECT_EQ(s.count, 0u);
    // Since the remainder overwrites the first argument, passing one record as both value and
    // modulus would destroy the modulus. The call is refused and the record keeps its 7.
    EXPECT_EQ(MINT_ModClassic(&seven, &seven), -1);
    EXPECT_EQ(words_of(seven), (W{7}));
    MINT small = words({5, 0, 0});  // below m: value kept, count normalised
    ASSERT_EQ(MINT_ModClassic(&small, &seven), 0);
    EXPECT_EQ(words_of(small), (W{5}));

    // (2^96 + 5) / (2^64 + 1)
    MINT a = words({5, 0, 0, 1}), m = words({1, 0, 1}), q, r;
    ASSERT_EQ(MINT_Div(&q, &r, &a, &m), 0);
    // (2^32 - 1)(2^64 + 1) = 2^96 - 2^64 + 2^32 - 1, which leaves 2^64 - 2^32 + 6. The quotient
    // drops its zero top word, but the remainder is padded to the divisor's three words.
    EXPECT_EQ(words_of(q), (W{0xFFFFFFFF}));
    EXPECT_EQ(words_of(r), (W{6, 0xFFFFFFFF, 0}));
    MINT a2 = a;
    // The quotient may overwrite the dividend; a2 is a copy so that a can serve the refused calls
    // below. Those would write over the divisor or put both results in one record.
    ASSERT_EQ(MINT_Div(&a2, &r, &a2, &m), 0);  // q = a
    EXPECT_EQ(words_of(a2), (W{0xFFFFFFFF}));
    EXPECT_EQ(MINT_Div(&q, &m, &a, &m), -1);  // r = m
    EXPECT_EQ(MINT_Div(&m, &r, &a, &m), -1);  // q = m
    EXPECT_EQ(MINT_Div(&q, &q, &a, &m), -1);  // q = r
    EXPECT_EQ(words_of(m), (W{1, 0, 1}));

    // 2^97 / (2^64 + 1): the first estimate is one too large (add-back step).
    MINT b = words({0, 0, 0, 2});
    ASSERT_EQ(MINT_Div(&q, &r, &b, &m), 0);
    // The quotient is 2^33 - 1 and the remainder 2^64 - 2^33 + 1. Multiplying back and adding the
    // remainder then has to rebuild 2^97.
    EXPECT_EQ(words_of(q), (W{0xFFFFFFFF, 1}));
    EXPECT_EQ(words_of(r), (W{1, 0xFFFFFFFE, 0}));
    MINT back, qm;
    MINT_Mult(&qm, &q, &m);
    MINT_Add(&back, &qm, &r);
    EXPECT_EQ(hexv(back), hexv(b));

    // Trivial quotients.
    MINT z = words({});
    ASSERT_EQ(MINT_Div(&q, &r, &z, &m), 0);
    // Counts are unsigned, so a zero sum means that both are zero.
    EXPECT_EQ(q.count + r.count, 0u);
    ASSERT_EQ(MINT_Div(&q, &r, &m, &m), 0);
    EXPECT_EQ(words_of(q), (W{1}));
    EXPECT_EQ(r.count, 0u);
    MINT lo = words({4});
    ASSERT_EQ(MINT_Div(&q, &r, &lo, &m), 0);
    EXPECT_EQ(q.count, 0u);
    // With a dividend below the divisor the remainder is the dividend with its own count, not
    // padded to the divisor's length as after a real division.
    EXPECT_EQ(words_of(r), (W{4}));

    // (2^64 + 7) / 10
    MINT d = words({7, 0, 1});
    BWT rem = 0;
    ASSERT_EQ(MINT_DivInteger(&q, &rem, &d, 10), 0);
    // 2^64 + 7 = 10 * 0x199999999999999A + 3. Unlike MINT_Div, the integer division keeps the
    // dividend's count, zero top word included.
    EXPECT_EQ(words_of(q), (W{0x9999999A, 0x19999999, 0}));
    EXPECT_EQ(rem, 3u);
    ASSERT_EQ(MINT_ModInteger(&rem, &d, 10), 0);
    EXPECT_EQ(rem, 3u);

    MINT e = words({0x123, 0x100});  // 2^40 + 0x123
    ASSERT_EQ(MINT_Mod2ExpN(&e, 36), 0);
    // 36 bits take two words, of which the upper keeps its low 4 bits. Bit 40 lies above them and
    // is dropped, and the count stays 2 although that word is now zero.
    EXPECT_EQ(words_of(e), (W{0x123, 0}));
    MINT f = words({5});
    ASSERT_EQ(MINT_Mod2ExpN(&f, 160), 0);
    // The count follows the exponent even when the value is shorter: 160 bits give five words,
    // padded with zeros. One bit more than the record holds is refused and leaves that count at 5.
    EXPECT_EQ(words_of(f), (W{5, 0, 0, 0, 0}));
    EXPECT_EQ(MINT_Mod2ExpN(&f, 32 * MINT_MAX_WORDS + 1), -1);
    EXPECT_EQ(f.count, 5u);
    ASSERT_EQ(MINT_Mod2ExpN(&f, 32 * MINT_MAX_WORDS), 0);
    EXPECT_EQ(f.count, MINT_MAX_WORDS);
}

TEST(MintDiv, ZeroDivisors) {
    MINT a = words({5, 6}), q = words({42}), r = words({43});
    BWT rem = 99;
    EXPECT_EQ(MINT_DivInteger(&q, &rem, &a, 0), -1);
    EXPECT_EQ(MINT_ModInteger(&rem, &a, 0), -1);
    EXPECT_EQ(rem, 99u);
    // Zero comes in two forms, no words at all and two words that are both zero, so a check of the
    // count alone would miss the second.
    MINT z = words({}), zw = words({0, 0});
    EXPECT_EQ(MINT_ModClassic(&a, &z), -1);
    EXPECT_EQ(MINT_ModClassic(&a, &zw), -1);
    EXPECT_EQ(MINT_Div(&q, &r, &a, &z), -1);
    EXPECT_EQ(MINT_Div(&q, &r, &a, &zw), -1);
    EXPECT_EQ(words_of(a), (W{5, 6}));
    EXPECT_EQ(words_of(q), (W{42}));
    EXPECT_EQ(words_of(r), (W{43}));
    BT32 x[2] = {1, 2};
    BWT xn = 2;
    EXPECT_EQ(MINT_ModClassic_Core(&xn, x, 2, zw.words), -1);
}

// Full 130-word dividends need no spare word, and divisors of every size stay untouched.
TEST(MintDiv, FullRecordsAndReadOnlyDivisor) {
    uint64_t seed = 5;
    MINT a = random_words(MINT_MAX_WORDS, seed);
    // An all-ones top word keeps the dividend at or above the divisors, even the 130-word one, so
    // the quotient is never zero.
    a.words[MINT_MAX_WORDS - 1] = 0xFFFFFFFF;
    for (BWT mn : {1u, 2u, 64u, 65u, 129u, 130u}) {
        MINT m = random_words(mn, seed);
        m.words[mn - 1] |= 0x1000;  // a normalising shift is needed
        const MINT m0 = m;
        MINT q, r;
        ASSERT_EQ(MINT_Div(&q, &r, &a, &m), 0);
        // The whole record is compared, including the words above its count, so scratch use of the
        // unused part would show up too.
        EXPECT_EQ(memcmp(&m, &m0, sizeof m), 0);
        EXPECT_EQ(r.count, mn);
        MINT qm, back;
        ASSERT_EQ(MINT_Mult(&qm, &q, &m), 0);  // fits, though the counts sum to 131
        ASSERT_EQ(MINT_Add(&back, &qm, &r), 0);
        EXPECT_EQ(hexv(back), hexv(a)) << mn;
        // A remainder below the divisor, together with q * m + r = a, leaves only one possible
        // quotient and remainder.
        EXPECT_LT(MINT_Compare(&r, &m), 0);
    }
}

// Two threads reduce by the same modulus record at once: it is only ever read.
TEST(MintDiv, SharedModulus) {
    uint64_t seed = 9;
    const MINT m = random_words(64, seed);
    std::vector<MINT> xs;
    for (int i = 0; i < 8; ++i) xs.push_back(random_words(128, seed));
    std::vector<std::string> want;
    // Taking x by value matters: the reduction works in place, and the threads still need the
    // unreduced dividends in xs.
    for (auto x : xs) {
        MINT_ModClassic(&x, &m);
        want.push_back(hexv(x));
    }
    // Each thread writes only its own slot, and ok is read after both joins, so the flags need no
    // lock.
    bool ok[2] = {true, true};
    auto work = [&](int t) {
        for (int rep = 0; rep < 200; ++rep)
            for (size_t i = 0; i < xs.size(); ++i) {
                // Each reduction works on a local copy, which leaves m, xs and want as shared data
                // that is only read.
                MINT x = xs[i];
                MINT_ModClassic(&x, &m);
                if (hexv(x) != want[i]) ok[t] = false;
            }
    };
    std::thread t1(work, 0), t2(work, 1);
    t1.join();
    t2.join();
    EXPECT_TRUE(ok[0] && ok[1]);
}

}  // namespace
