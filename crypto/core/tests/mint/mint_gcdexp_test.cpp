// MINT gcd, inverse, exponentiation and Montgomery layer: exact edge cases, the modulus limit,
// and OpenSSL's BIGNUM as a second oracle at RSA sizes.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>

#include <cstring>
#include <vector>

#include "hexutil.h"
#include "mint_test_util.h"

using namespace mint_test;

namespace {

using W = std::vector<BT32>;

// The top word is left as it falls and may have leading zero bits or be zero, so callers that need
// an exact width set a bit in it themselves.
MINT random_words(BWT n, uint64_t &seed) {
    krel_test::Bytes b = krel_test::random_bytes(4 * n, seed);
    W w(n);
    memcpy(w.data(), b.data(), 4 * n);
    return words(w);
}

// BN_hex2bn allocates the number because b starts as null. The caller owns it and must release it
// with BN_free.
BIGNUM *to_bn(const MINT &x) {
    BIGNUM *b = nullptr;
    std::string h = hexv(x);
    BN_hex2bn(&b, h.c_str());
    return b;
}

// Gives the same form as hexv so that results can be compared as strings. The buffer from
// BN_bn2hex belongs to the caller, so it is copied and then freed.
std::string bn_hex(const BIGNUM *b) {
    char *s = BN_bn2hex(b);
    std::string r = s;
    OPENSSL_free(s);
    // Stops before the last digit, so "0F" becomes "F" while zero stays "0" and not an empty
    // string.
    size_t i = 0;
    while (i + 1 < r.size() && r[i] == '0') ++i;  // OpenSSL pads to whole bytes
    return r.substr(i);
}

TEST(MintGcd, Inverse) {
    // r is compared by value and only when rc is 0. An empty r therefore stands for the value
    // zero, as in the modulus 1 case, where every residue is 0 and the call still succeeds.
    struct Case {
        W a, m;
        int rc;
        W r;
    } cases[] = {
        {{3}, {7}, 0, {5}},  // coefficient -2: 7 - 2
        {{5}, {7}, 0, {3}},  // coefficient -4
        {{2}, {4}, MINT_ERR_NO_INVERSE, {}},
        {{10}, {7}, 0, {5}},
        {{1}, {0, 0, 1}, 0, {1}},
        {{0}, {7}, MINT_ERR_NO_INVERSE, {}},
        {{5}, {1}, 0, {}},
    };
    // The operand need not be below the modulus: 10 is 3 modulo 7, and 3 * 5 = 15 = 2 * 7 + 1
    // gives the inverse 5.
    for (const Case &c : cases) {
        MINT a = words(c.a), m = words(c.m), r;
        int rc = MINT_Inverse(&r, &a, &m);
        ASSERT_EQ(rc, c.rc) << c.a[0];
        if (rc == 0) {
            EXPECT_EQ(hexv(r), hexv(words(c.r))) << c.a[0];
        }
    }
    // A negative coefficient gives m - r with m's count.
    MINT a = words({3}), m = words({7, 0}), r;
    ASSERT_EQ(MINT_Inverse(&r, &a, &m), 0);
    EXPECT_EQ(words_of(r), (W{5, 0}));
    MINT x = words({3});
    ASSERT_EQ(MINT_Inverse(&x, &x, &m), 0);
    EXPECT_EQ(hexv(x), "5");
    // The modulus may not share a record with the result or with the operand. Both forms are
    // refused with -1, which is kept apart from MINT_ERR_NO_INVERSE.
    EXPECT_EQ(MINT_Inverse(&m, &a, &m), -1);
    EXPECT_EQ(MINT_Inverse(&r, &m, &m), -1);
    // A zero modulus is refused by value, whether it is an empty record or one with zero words.
    MINT z = words({}), zw = words({0, 0});
    EXPECT_EQ(MINT_Inverse(&r, &a, &z), -1);
    EXPECT_EQ(MINT_Inverse(&r, &a, &zw), -1);
}

TEST(MintGcd, GcdEdges) {
    MINT g;
    MINT a = words({12}), b = words({18});
    MINT_BinGCD(&g, &a, &b);
    EXPECT_EQ(words_of(g), (W{6}));
    MINT z = words({}), seven = words({7});
    MINT_BinGCD(&g, &z, &seven);
    EXPECT_EQ(words_of(g), (W{7}));
    MINT_BinGCD(&g, &seven, &z);
    EXPECT_EQ(words_of(g), (W{7}));
    // Words are stored lowest first, so these are 2^64 and 2^32, and their gcd is the smaller one.
    // Only powers of two are involved, with no odd part beyond 1.
    MINT p64 = words({0, 0, 1}), p32 = words({0, 1});
    MINT_BinGCD(&g, &p64, &p32);
    EXPECT_EQ(words_of(g), (W{0, 1}));
    MINT same = words({9, 0, 0});
    MINT_BinGCD(&g, &same, &same);
    EXPECT_EQ(words_of(g), (W{9, 0, 0}));  // whole-record copy keeps the count
    MINT_BinGCD(&g, &z, &z);
    EXPECT_EQ(g.count, 0u);
    // Full-width operands.
    MINT full = words(W(MINT_MAX_WORDS, 0xFFFFFFFF)), f2 = full;
    // Leaves f2 exactly 2 below full. Both are odd and a common divisor must divide their
    // difference 2, so the gcd is 1 at the full record width.
    f2.words[0] = 0xFFFFFFFD;
    MINT_BinGCD(&g, &full, &f2);
    EXPECT_EQ(words_of(g), (W{1}));
}

TEST(MintGcd, ExtendedGcdEdges) {
    MINT x, y, g;
    MINT a = words({240}), b = words({46});
    // 14 * 240 = 3360 and 73 * 46 = 3358 differ by 2, the gcd. The product with a is the larger
    // one, hence -1.
    EXPECT_EQ(MINT_BinExtGCD(&x, &y, &g, &a, &b), -1);
    EXPECT_EQ(words_of(g), (W{2}));
    EXPECT_EQ(words_of(x), (W{14}));
    EXPECT_EQ(words_of(y), (W{73}));
    MINT five = words({5}), z = words({});
    // With a zero second operand the return is 0 although g = 1 * 5 - 0 * 0, so the rule that s >=
    // 0 means y b - x a does not carry over to this case.
    EXPECT_EQ(MINT_BinExtGCD(&x, &y, &g, &five, &z), 0);
    EXPECT_EQ(words_of(g), (W{5}));
    EXPECT_EQ(words_of(x), (W{1}));
    EXPECT_EQ(y.count, 0u);
    EXPECT_EQ(MINT_BinExtGCD(&x, &y, &g, &z, &five), 1);
    EXPECT_EQ(words_of(g), (W{5}));
    EXPECT_EQ(x.count, 0u);
    EXPECT_EQ(words_of(y), (W{1}));
    // For equal operands x is 0 and y is 1, so g = 1 * 240 - 0 and the sign is 1.
    EXPECT_EQ(MINT_BinExtGCD(&x, &y, &g, &a, &a), 1);  // same record
    EXPECT_EQ(words_of(g), (W{240}));
    EXPECT_EQ(x.count, 0u);
    EXPECT_EQ(words_of(y), (W{1}));
    // A marker value: the two refused calls below return 0, which a valid call can also return, so
    // only an unchanged g shows that nothing was written.
    g = words({77});
    EXPECT_EQ(MINT_BinExtGCD(&x, &x, &g, &a, &b), 0);  // two outputs the same: nothing done
    EXPECT_EQ(MINT_BinExtGCD(&g, &y, &g, &a, &b), 0);
    EXPECT_EQ(words_of(g), (W{77}));
    // An operand too wide for its coefficient is refused.
    MINT full = words(W(MINT_MAX_WORDS, 0xFFFFFFFF));
    // This refusal also returns 0 but empties g, which still held the 77 from before. A caller can
    // tell it by the zero count, unlike the refusal for shared outputs.
    EXPECT_EQ(MINT_BinExtGCD(&x, &y, &g, &full, &b), 0);
    EXPECT_EQ(g.count, 0u);
}

// 129-word operands, the widest whose coefficients always fit a record; OpenSSL checks
// x a + y b = g (with opposite signs) and the gcd.
TEST(MintGcd, ExtendedGcdAtTheLimit) {
    uint64_t seed = 17;
    BN_CTX *ctx = BN_CTX_new();
    for (int i = 0; i < 4; ++i) {
        // Each coefficient is below twice the other operand, so it can need one bit more than 129
        // words. That bit goes into the record's last word.
        MINT a = random_words(MINT_MAX_WORDS - 1, seed), b = random_words(MINT_MAX_WORDS - 1, seed);
        // Clears three low bits of a and two of b, so the gcd is a multiple of at least 4 and the
        // shared factors of two have to be put back into the result.
        if (i == 1) a.words[0] &= ~7u, b.words[0] &= ~3u;  // a common power of two
        MINT x, y, g;
        int s = MINT_BinExtGCD(&x, &y, &g, &a, &b);
        BIGNUM *ba = to_bn(a), *bb = to_bn(b), *bx = to_bn(x), *by = to_bn(y);
        BIGNUM *xa = BN_new(), *yb = BN_new(), *d = BN_new(), *bg = BN_new();
        BN_mul(xa, bx, ba, ctx);
        BN_mul(yb, by, bb, ctx);
        // Same sign rule as in the differential test, but the products go through BIGNUM because
        // they are about twice as wide as a MINT record.
        if (s >= 0)
            BN_sub(d, yb, xa);
        else
            BN_sub(d, xa, yb);
        BN_gcd(bg, ba, bb, ctx);
        // The first check proves the coefficients, the second the returned gcd. Either could be
        // wrong while the other holds.
        EXPECT_EQ(bn_hex(d), bn_hex(bg));
        EXPECT_EQ(hexv(g), bn_hex(bg));
        for (BIGNUM *p : {ba, bb, bx, by, xa, yb, d, bg}) BN_free(p);
    }
    BN_CTX_free(ctx);
}

// Inverses modulo full 130-word moduli: the coefficient may pass the record before reduction.
TEST(MintGcd, InverseAtTheLimit) {
    uint64_t seed = 21;
    BN_CTX *ctx = BN_CTX_new();
    for (int i = 0; i < 6; ++i) {
        MINT m = random_words(MINT_MAX_WORDS, seed), a = random_words(MINT_MAX_WORDS, seed), r;
        m.words[0] |= 1;
        // The top bit makes the modulus use all of its words, so a coefficient has no spare word
        // to grow into.
        m.words[MINT_MAX_WORDS - 1] |= 0x80000000u;
        BIGNUM *bm = to_bn(m), *ba = to_bn(a), *br = BN_new();
        // OpenSSL decides whether an inverse exists, as random operands may share an odd factor.
        // It reports that case with a null result and an entry in its error queue, which is
        // cleared so that it does not linger for later calls.
        bool has = BN_mod_inverse(br, ba, bm, ctx) != nullptr;
        ERR_clear_error();
        int rc = MINT_Inverse(&r, &a, &m);
        if (!has) {
            EXPECT_EQ(rc, MINT_ERR_NO_INVERSE);
        } else {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(hexv(r), bn_hex(br));
        }
        BN_free(bm);
        BN_free(ba);
        BN_free(br);
    }
    BN_CTX_free(ctx);
}

TEST(MintExp, ExpWinEdges) {
    MINT r;
    MINT four = words({4}), e13 = words({13}), m497 = words({497});
    // 4^13 = 67108864 = 135027 * 497 + 445.
    ASSERT_EQ(MINT_ExpWin(&r, &four, &e13, &m497, 4), 0);
    EXPECT_EQ(words_of(r), (W{445}));
    MINT z = words({}), five = words({5}), seven = words({7}), three = words({3});
    ASSERT_EQ(MINT_ExpWin(&r, &z, &five, &seven, 4), 0);
    EXPECT_EQ(r.count, 0u);
    ASSERT_EQ(MINT_ExpWin(&r, &three, &z, &seven, 4), 0);
    EXPECT_EQ(words_of(r), (W{1}));
    // A second zero record is needed because base and exponent in one record are refused. With
    // both zero the answer is 0, not the 1 that a zero exponent gives otherwise.
    MINT z2 = words({});
    ASSERT_EQ(MINT_ExpWin(&r, &z, &z2, &seven, 4), 0);  // zero base tested first
    EXPECT_EQ(r.count, 0u);
    MINT one = words({1});
    // Modulo 1 every value is 0, and the result is an empty record.
    ASSERT_EQ(MINT_ExpWin(&r, &three, &five, &one, 4), 0);
    EXPECT_EQ(r.count, 0u);
    MINT e = words({13});
    ASSERT_EQ(MINT_ExpWin(&e, &four, &e, &m497, 4), 0);  // result in the exponent's record
    EXPECT_EQ(words_of(e), (W{445}));
    // The refusal goes by record, not by value: the same 7 held in another record is accepted
    // below and gives 7^5 mod 7 = 0.
    EXPECT_EQ(MINT_ExpWin(&r, &seven, &five, &seven, 4), -1);  // base is mod
    MINT s7 = words({7});
    ASSERT_EQ(MINT_ExpWin(&r, &s7, &five, &seven, 4), 0);  // equal by value
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(MINT_ExpWin(&r, &three, &seven, &seven, 4), -1);     // exp is mod
    EXPECT_EQ(MINT_ExpWin(&r, &three, &three, &seven, 4), -1);     // base is exp
    EXPECT_EQ(MINT_ExpWin(&seven, &three, &five, &seven, 4), -1);  // result is mod
    // A zero modulus and a window of 0 bits are refused with -1, like the shared records above.
    EXPECT_EQ(MINT_ExpWin(&r, &three, &five, &z, 4), -1);
    EXPECT_EQ(MINT_ExpWin(&r, &three, &five, &seven, 0), -1);
    // Every window size gives the same value; a base above the modulus is reduced first.
    MINT big = words({0x12345678, 0x9ABCDEF0, 0x13579BDF}), ex = words({0xFEDCBA98, 0x7});
    // The exponent has 35 bits, so most of these widths do not divide it evenly and leave a short
    // window at one end. The modulus 497 is odd, which the Montgomery call used for comparison
    // requires.
    for (BWT w = 1; w <= 8; ++w) {
        ASSERT_EQ(MINT_ExpWin(&r, &big, &ex, &m497, w), 0);
        MINT r2;
        ASSERT_EQ(MINT_mont_exp_mod(&r2, &big, &ex, &m497), 0);
        EXPECT_EQ(hexv(r), hexv(r2)) << w;
    }
}

TEST(MintExp, MontgomeryEdges) {
    // 2^(p-1) mod p for p = 2^127 - 1: 1 with the modulus's count.
    MINT p = words({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF}), e, two = words({2}), r;
    // By Fermat's little theorem 2^(p-1) is 1 modulo a prime p. The expected record keeps three
    // zero words above the 1.
    MINT_SubInteger(&e, &p, 1);
    ASSERT_EQ(MINT_mont_exp_mod(&r, &two, &e, &p), 0);
    EXPECT_EQ(words_of(r), (W{1, 0, 0, 0}));
    // Window 1 (23-bit exponent) and 3 (24 bits) against the classic form.
    MINT m = words({0x87654321, 0x0FEDCBA9, 0x1}), b = words({0xABCDEF, 0x1234});
    // Each length comes once with all bits set and once with only its top and bottom bits set, so
    // both dense and sparse exponents cross the change of window.
    for (BT32 ev : {0x7FFFFFu, 0xFFFFFFu, 0x400001u, 0x800001u}) {
        MINT ee = words({ev}), r1, r2;
        ASSERT_EQ(MINT_mont_exp_mod(&r1, &b, &ee, &m), 0);
        ASSERT_EQ(MINT_ExpWin(&r2, &b, &ee, &m, 4), 0);
        EXPECT_EQ(hexv(r1), hexv(r2));
        EXPECT_EQ(r1.count, 3u);
    }
    MINT z = words({}), seven = words({7}), three = words({3});
    ASSERT_EQ(MINT_mont_exp_mod(&r, &three, &z, &seven), 0);
    EXPECT_EQ(words_of(r), (W{1}));
    MINT zw = words({0, 0});  // a zero exponent written with zero words
    ASSERT_EQ(MINT_mont_exp_mod(&r, &three, &zw, &seven), 0);
    EXPECT_EQ(words_of(r), (W{1}));
    ASSERT_EQ(MINT_ExpWin(&r, &three, &zw, &seven, 4), 0);
    EXPECT_EQ(words_of(r), (W{1}));
    MINT nine = words({9, 0}), sq = words({2});
    // The base 3 is not 0 modulo 9, so the zero result keeps the modulus's two words. Below, 14 is
    // 0 modulo 7 already and the result is empty.
    ASSERT_EQ(MINT_mont_exp_mod(&r, &three, &sq, &nine), 0);  // 3^2 = 0 mod 9: a zero word
    EXPECT_EQ(words_of(r), (W{0, 0}));
    MINT s14 = words({14});
    ASSERT_EQ(MINT_mont_exp_mod(&r, &s14, &three, &seven), 0);  // base = 0 mod 7
    EXPECT_EQ(r.count, 0u);
    MINT x = words({3});
    // 3^3 = 27 = 3 * 7 + 6. The base and exponent must both be read before the result overwrites
    // them.
    ASSERT_EQ(MINT_mont_exp_mod(&x, &x, &x, &seven), 0);  // every operand the result
    EXPECT_EQ(words_of(x), (W{6}));
    MINT even = words({8});
    // Montgomery reduction needs the modulus to be invertible modulo a power of two, so an even
    // one is refused, as is zero.
    EXPECT_EQ(MINT_mont_exp_mod(&r, &three, &three, &even), -1);
    EXPECT_EQ(MINT_mont_exp_mod(&r, &three, &three, &z), -1);
}

TEST(MintExp, MontgomeryLayer) {
    MINTMontContext ctx;
    MINT seven = words({7});
    ASSERT_EQ(MINT_mont_set(&ctx, &seven), 0);
    // The negated inverse of 7 modulo 2^32: 7 * 0x49249249 = 2^33 - 1, so adding 1 gives 0 in the
    // low word.
    EXPECT_EQ(ctx.wordInverse[0], 0x49249249u);
    EXPECT_EQ(ctx.wordInverse[1], 0u);
    // R is 2^32 here, which is 4 modulo 7, and 4 * 4 = 16 leaves 2.
    EXPECT_EQ(words_of(ctx.rSquared), (W{2}));
    EXPECT_EQ(ctx.bits, 32u);
    // The cast lets the address of a temporary be taken. It lives until the end of this statement,
    // so the pointer must not be kept longer.
    EXPECT_EQ(MINT_mont_set(&ctx, &(const MINT &)words({8})), -1);

    uint64_t seed = 4;
    // Eight words with the low and top bits set below: odd, as the context demands, and exactly
    // 256 bits, so R is 2^256.
    MINT n = random_words(8, seed);
    n.words[0] |= 1;
    n.words[7] |= 0x80000000u;
    ASSERT_EQ(MINT_mont_set(&ctx, &n), 0);
    // fullInverse = -N^-1 mod R: N * fullInverse + 1 = 0 mod 2^256.
    MINT t, one = words({1});
    MINT_Mult(&t, &n, &ctx.fullInverse);
    MINT_Add(&t, &t, &one);
    MINT_Mod2ExpN(&t, 256);
    EXPECT_EQ(hexv(t), "0");
    // mont_mul_mod(a, b) * R = a b mod N; from_mont_word and from_mont agree.
    MINT a = random_words(8, seed), b = random_words(7, seed), r, ab, rr;
    MINT_ModClassic(&a, &n);
    // Success is 1 here, while MINT_mont_set and the two from_mont calls return 0. Both factors
    // are below N: a is reduced first, and b has only seven words.
    ASSERT_EQ(MINT_mont_mul_mod(&r, &a, &b, &ctx), 1);
    MINT_Mult(&ab, &a, &b);
    MINT_ModClassic(&ab, &n);
    MINT_LeftShift2(&rr, &r, 256);
    MINT_ModClassic(&rr, &n);
    EXPECT_EQ(hexv(rr), hexv(ab));
    // MINT_from_mont_word uses its input as working storage, so it gets a copy and ab stays
    // available for the other conversion.
    MINT w = ab, out1, out2;
    ASSERT_EQ(MINT_from_mont(&out2, &ab, &ctx), 0);
    ASSERT_EQ(MINT_from_mont_word(&out1, &w, &ctx), 0);
    EXPECT_EQ(out1.count, 8u);
    EXPECT_EQ(w.count, 16u);
    for (BWT i = 0; i < 16; ++i) EXPECT_EQ(w.words[i], 0u);  // working storage cleared
    EXPECT_EQ(hexv(out1), hexv(out2));
    ASSERT_EQ(MINT_mont_mul_mod(&r, &a, &a, &ctx), 1);  // squaring path
    MINT_Square(&ab, &a);
    // The square goes in unreduced. As a is below N and N below R, it is below N * R, the range
    // that one Montgomery reduction covers.
    ASSERT_EQ(MINT_from_mont(&out2, &ab, &ctx), 0);
    EXPECT_EQ(hexv(r), hexv(out2));

    BT32 rp[4] = {1, 2, 3, 0xFFFFFFFF}, ap[4] = {0xFFFFFFFF, 0xFFFFFFFF, 1, 1};
    // Zero and negative lengths must return no carry and leave rp alone, because the values
    // checked after the next call start from its initial contents.
    EXPECT_EQ(MINT_mul_add_words(rp, ap, 0, 5), 0u);
    EXPECT_EQ(MINT_mul_add_words(rp, ap, -1, 5), 0u);
    EXPECT_EQ(MINT_mul_add_words(rp, ap, 4, 2), 1u);
    EXPECT_EQ(rp[0], 0xFFFFFFFFu);  // 1 + 2 (2^32 - 1) = 2^33 - 1, carry 1
    EXPECT_EQ(rp[1], 1u);           // 2 + 2 (2^32 - 1) + 1, carry 2
    // 3 + 2 * 1 plus the carry 2 is 7 with no carry. The last word is then 2^32 - 1 + 2 = 2^32 +
    // 1, which leaves 1 and returns the carry 1.
    EXPECT_EQ(rp[2], 7u);
    EXPECT_EQ(rp[3], 1u);
    EXPECT_EQ(MINT_sub_words(rp, ap, ap, 0), 0u);
    // Subtracts {0xFFFFFFFF, 0xFFFFFFFF} from {1, 1}, so a borrow leaves the top word. The empty
    // subtraction before it returns none.
    EXPECT_EQ(MINT_sub_words(rp, ap + 2, ap, 2), 1u);
}

// The largest modulus (65 words) works; one word more is refused. All-ones operands push the
// hardware path's lane sums to their maximum. OpenSSL checks the values.
TEST(MintExp, ModulusLimitAgainstOpenSSL) {
    BN_CTX *ctx = BN_CTX_new();
    uint64_t seed = 31;
    for (BWT nl : {33u, 64u, 65u}) {
        // Shape 0 takes an all-ones modulus and exponent with base m - 2, shape 1 random values
        // with base m - 1, and shape 2 a base three words wider than the modulus, which has to be
        // reduced first.
        for (int shape = 0; shape < 3; ++shape) {
            MINT m = shape == 0 ? words(W(nl, 0xFFFFFFFF)) : random_words(nl, seed);
            m.words[0] |= 1;
            m.words[nl - 1] |= 0x80000000u;
            MINT b, e = shape == 0 ? words(W(nl, 0xFFFFFFFF)) : random_words(nl, seed);
            MINT_SubInteger(&b, &m, shape == 0 ? 2 : 1);
            if (shape == 2) b = random_words(nl + 3, seed);
            MINT r1, r2;
            ASSERT_EQ(MINT_mont_exp_mod(&r1, &b, &e, &m), 0);
            ASSERT_EQ(MINT_ExpWin(&r2, &b, &e, &m, 4), 0);
            BIGNUM *bb = to_bn(b), *be = to_bn(e), *bm = to_bn(m), *br = BN_new();
            ASSERT_EQ(BN_mod_exp(br, bb, be, bm, ctx), 1);
            EXPECT_EQ(hexv(r1), bn_hex(br)) << nl << " " << shape;
            EXPECT_EQ(hexv(r2), bn_hex(br)) << nl << " " << shape;
            EXPECT_EQ(r1.count, nl);
            BN_free(bb);
            BN_free(be);
            BN_free(bm);
            BN_free(br);
        }
    }
    // The 42 in r is a marker that the refused calls must leave unchanged.
    MINT m66 = random_words(66, seed), b = words({3}), e = words({5}), r = words({42});
    m66.words[0] |= 1;
    // Makes the 66th word nonzero, since the limit counts the words of the value and a zero top
    // word would bring the modulus back within it.
    m66.words[65] |= 1;
    EXPECT_EQ(MINT_mont_exp_mod(&r, &b, &e, &m66), -1);
    EXPECT_EQ(MINT_ExpWin(&r, &b, &e, &m66, 4), -1);
    MINTMontContext mc;
    EXPECT_EQ(MINT_mont_set(&mc, &m66), -1);
    EXPECT_EQ(words_of(r), (W{42}));
    // A 65-word modulus written with zero top words is still 65 words.
    MINT m65 = random_words(65, seed);
    m65.words[0] |= 1;
    m65.words[64] |= 1;
    MINT padded = m65;
    // The new top word is zeroed before the count takes it in. The value still has 65 words and is
    // accepted, yet the result takes the written count of 66.
    padded.words[65] = 0;
    padded.count = 66;
    ASSERT_EQ(MINT_mont_exp_mod(&r, &b, &e, &padded), 0);
    EXPECT_EQ(r.count, 66u);
    BN_CTX_free(ctx);
}

}  // namespace
