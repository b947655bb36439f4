// MINT arithmetic against Python integers on random operands of 1 word up to the record limit
// (cases from mint_cases.py, fixed seeds). MINT_DIFF_CASES sets the number of cases per
// operation (the defaults keep a sanitizer run short, fewer for the bit-serial gcd and inverse,
// and fewer again under an emulator; 100000 for a full run).
#include <gtest/gtest.h>

#include <cstring>

#include "mint_test_util.h"

using namespace mint_test;

namespace {

// Scaled per test, so a change here moves every operation: gcd runs 1500 * 2 / 3 = 1000 cases,
// extended gcd 750, exponentiation 500 and inverse 375.
const int kDefault = 1500;

// A copy of x with its count raised by up to three zero top words (when there is room):
// every operation must read values, not counts.
MINT padded(const MINT &x, int i) {
    MINT t = x;
    // Callers pass i for one operand and i plus 1, 2 or 3 for the other, so the two get different
    // padding in the same case: with i = 3 and i + 1 = 4, the first may gain three words and the
    // second none.
    BWT extra = (BWT)(i % 4);
    while (extra-- > 0 && t.count < MINT_MAX_WORDS) t.words[t.count++] = 0;
    return t;
}

BWT maxc(BWT a, BWT b) { return a > b ? a : b; }

// Each case holds two operands and the expected sum in hex, or "-" where the sum must be refused
// with -1.
TEST(MintDiff, Add) {
    int i = 0;
    for (auto &c : load_cases("add", case_count(kDefault), 1)) {
        MINT a = padded(mint_hex(c[0]), i), b = padded(mint_hex(c[1]), i + 1), r;
        ++i;
        // Taken before any call so that the memcmp in the refusal branch covers the whole record,
        // count and words above the count included.
        MINT before = a;
        int rc = MINT_Add(&r, &a, &b);
        if (c[2] == "-") {
            EXPECT_EQ(rc, -1);
            // In place: refused without touching the record.
            EXPECT_EQ(MINT_Add(&a, &a, &b), -1);
            EXPECT_EQ(memcmp(&a, &before, sizeof a), 0);
            continue;
        }
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(hexv(r), c[2]) << c[0] << " + " << c[1];
        // The count follows the longer operand as written, padding included, plus one word at most
        // for the carry: counts 3 and 5 give 5 or 6. The sum is therefore not trimmed.
        BWT longer = maxc(a.count, b.count);
        EXPECT_TRUE(r.count == longer || r.count == longer + 1);
        // From here the result shares a record first with the left operand and then with the right
        // one. Fresh copies keep a and b intact for the second call.
        MINT x = a;
        ASSERT_EQ(MINT_Add(&x, &x, &b), 0);
        EXPECT_EQ(hexv(x), c[2]);
        MINT y = b;
        ASSERT_EQ(MINT_Add(&y, &a, &y), 0);
        EXPECT_EQ(hexv(y), c[2]);
    }
}

TEST(MintDiff, Sub) {
    int i = 0;
    for (auto &c : load_cases("sub", case_count(kDefault), 2)) {
        MINT a = padded(mint_hex(c[0]), i), b = padded(mint_hex(c[1]), i + 2), r;
        ++i;
        // The case file stores the sign of a - b raised by one, so "0", "1" and "2" become -1, 0
        // and 1. The expected value in c[2] is the magnitude: 3 - 5 would be 2 with sign -1.
        int sign = std::stoi(c[3]) - 1;
        ASSERT_EQ(MINT_Sub(&r, &a, &b), sign);
        ASSERT_EQ(hexv(r), c[2]);
        // Equal values give an empty record even when the operands are padded. Otherwise the
        // larger operand count is kept, zero top words and all.
        EXPECT_EQ(r.count, sign == 0 ? 0u : maxc(a.count, b.count));
        MINT x = a;
        EXPECT_EQ(MINT_Sub(&x, &x, &b), sign);
        EXPECT_EQ(hexv(x), c[2]);
        MINT y = b;
        EXPECT_EQ(MINT_Sub(&y, &a, &y), sign);
        EXPECT_EQ(hexv(y), c[2]);
        BWT n;
        BT32 w[MINT_MAX_WORDS];
        // The core takes counts and bare word arrays instead of records. Its output is put in a
        // MINT afterwards just so that hexv can format it for the comparison.
        EXPECT_EQ(MINT_Sub_Core(&n, w, a.count, a.words, b.count, b.words), sign);
        MINT z;
        z.count = n;
        memcpy(z.words, w, sizeof w);
        EXPECT_EQ(hexv(z), c[2]);
    }
}

TEST(MintDiff, MultAndKaratsuba) {
    int i = 0;
    for (auto &c : load_cases("mul", case_count(kDefault), 3)) {
        MINT a = mint_hex(c[0]), b = mint_hex(c[1]), r;
        ++i;
        ASSERT_EQ(MINT_Mult(&r, &a, &b), 0) << a.count << " " << b.count;
        ASSERT_EQ(hexv(r), c[2]);
        // The product's count is the sum of the operand counts even when the top word is zero: 2
        // times 3 in one word each is 6 with count 2.
        EXPECT_EQ(r.count, a.count + b.count);
        MINT k;
        // The depth cycles through 0 to 8, and the aliased call below uses one more, so 1 to 9.
        // The product must not depend on it, which is why both compare with the same expected
        // value.
        BWT depth = (BWT)(i % 9);
        ASSERT_EQ(MINT_KMult(&k, &a, &b, depth), 0);
        ASSERT_EQ(hexv(k), c[2]) << "depth " << depth;
        MINT x = a;
        ASSERT_EQ(MINT_Mult(&x, &x, &b), 0);
        EXPECT_EQ(hexv(x), c[2]);
        MINT y = b;
        ASSERT_EQ(MINT_KMult(&y, &a, &y, depth + 1), 0);
        EXPECT_EQ(hexv(y), c[2]);
    }
}

TEST(MintDiff, SquareAndKaratsuba) {
    int i = 0;
    for (auto &c : load_cases("sqr", case_count(kDefault), 4)) {
        MINT a = mint_hex(c[0]), r;
        ++i;
        ASSERT_EQ(MINT_Square(&r, &a), 0);
        ASSERT_EQ(hexv(r), c[1]);
        EXPECT_EQ(r.count, 2 * a.count);
        MINT k, x = a;
        ASSERT_EQ(MINT_KSquare(&k, &a, (BWT)(i % 9)), 0);
        ASSERT_EQ(hexv(k), c[1]) << "depth " << i % 9;
        ASSERT_EQ(MINT_Square(&x, &x), 0);
        EXPECT_EQ(hexv(x), c[1]);
        // Passing one record as both factors of the general multiplication must agree with the
        // dedicated squaring.
        ASSERT_EQ(MINT_Mult(&x, &a, &a), 0);
        EXPECT_EQ(hexv(x), c[1]);
    }
}

TEST(MintDiff, DivAndReduce) {
    int i = 0;
    // Cases hold dividend, divisor, quotient and remainder, in that order.
    for (auto &c : load_cases("div", case_count(kDefault), 5)) {
        MINT a = padded(mint_hex(c[0]), i), m = padded(mint_hex(c[1]), i + 1), q, r;
        ++i;
        // A full copy of the divisor, compared bytewise after the calls, so a division that shifts
        // or trims the divisor in its own record has to restore it exactly.
        const MINT m0 = m;
        ASSERT_EQ(MINT_Div(&q, &r, &a, &m), 0) << c[0] << " / " << c[1];
        ASSERT_EQ(hexv(q), c[2]) << c[0] << " / " << c[1];
        ASSERT_EQ(hexv(r), c[3]) << c[0] << " / " << c[1];
        ASSERT_EQ(memcmp(&m, &m0, sizeof m), 0) << "divisor changed";
        // q = a and r = a.
        MINT x = a;
        ASSERT_EQ(MINT_Div(&x, &r, &x, &m), 0);
        EXPECT_EQ(hexv(x), c[2]);
        x = a;
        ASSERT_EQ(MINT_Div(&q, &x, &x, &m), 0);
        EXPECT_EQ(hexv(x), c[3]);
        x = a;
        ASSERT_EQ(MINT_ModClassic(&x, &m), 0);
        EXPECT_EQ(hexv(x), c[3]);
        // The padded dividend enters with up to three zero top words, so this also shows that the
        // in-place reduction trims the count to the value.
        EXPECT_TRUE(x.count == 0 || x.words[x.count - 1] != 0) << "not normalised";
        ASSERT_EQ(memcmp(&m, &m0, sizeof m), 0);
    }
}

TEST(MintDiff, DivInteger) {
    for (auto &c : load_cases("divint", case_count(kDefault), 6)) {
        MINT a = mint_hex(c[0]), q;
        BWT w = (BWT)std::stoul(c[1], nullptr, 16), rem = 0, rem2 = 0;
        ASSERT_EQ(MINT_DivInteger(&q, &rem, &a, w), 0);
        // The quotient keeps the dividend's count untrimmed: 2^32 in two words divided by 2 is
        // 0x80000000 with a zero top word.
        EXPECT_EQ(q.count, a.count);
        ASSERT_EQ(hexv(q), c[2]);
        ASSERT_EQ(rem, (BWT)std::stoul(c[3], nullptr, 16));
        ASSERT_EQ(MINT_ModInteger(&rem2, &a, w), 0);
        EXPECT_EQ(rem2, rem);
        // This must stay the last call, since it replaces the dividend that MINT_ModInteger above
        // still needs.
        ASSERT_EQ(MINT_DivInteger(&a, &rem, &a, w), 0);  // q = a
        EXPECT_EQ(hexv(a), c[2]);
    }
}

TEST(MintDiff, Gcd) {
    int i = 0;
    for (auto &c : load_cases("gcd", case_count(kDefault * 2 / 3), 7)) {
        MINT a = padded(mint_hex(c[0]), i), b = padded(mint_hex(c[1]), i + 3), g;
        ++i;
        MINT_BinGCD(&g, &a, &b);
        ASSERT_EQ(hexv(g), c[2]);
        // The gcd comes back trimmed, except when both operands have the same value: that result
        // may keep an operand's zero top words, so the last condition lets it through.
        EXPECT_TRUE(g.count == 0 || g.words[g.count - 1] != 0 || MINT_Compare(&a, &b) == 0);
        MINT x = a;
        MINT_BinGCD(&x, &x, &b);
        EXPECT_EQ(hexv(x), c[2]);
        MINT y = b;
        MINT_BinGCD(&y, &a, &y);
        EXPECT_EQ(hexv(y), c[2]);
    }
}

TEST(MintDiff, ExtendedGcd) {
    // Bezout coefficients are not unique, so the case file gives only the gcd, and x and y are
    // checked through the identity and their bounds.
    for (auto &c : load_cases("egcd", case_count(kDefault / 2), 8)) {
        MINT a = mint_hex(c[0]), b = mint_hex(c[1]), x, y, g;
        int s = MINT_BinExtGCD(&x, &y, &g, &a, &b);
        ASSERT_EQ(hexv(g), c[2]);
        // x a + y b = g with opposite signs: the positive product minus the other is g.
        MINT xa, yb, d;
        ASSERT_EQ(MINT_Mult(&xa, &x, &a), 0);
        ASSERT_EQ(MINT_Mult(&yb, &y, &b), 0);
        // The return value tells which product is larger: s >= 0 means g = y b - x a, and a
        // negative s means g = x a - y b. MINT_Sub returning -1 would show the sign to be the
        // wrong way round.
        if (s >= 0)
            EXPECT_GE(MINT_Sub(&d, &yb, &xa), 0);
        else
            EXPECT_GE(MINT_Sub(&d, &xa, &yb), 0);
        ASSERT_EQ(hexv(d), c[2]) << c[0] << " " << c[1];
        // The coefficients stay below twice the operands.
        MINT b2x, a2x;
        MINT_LeftShift2(&b2x, &b, 1);
        MINT_LeftShift2(&a2x, &a, 1);
        // Both bounds are strict, so a zero operand in the case file would fail here: no unsigned
        // x is below 2 * 0.
        EXPECT_LT(MINT_Compare(&x, &b2x), 0);
        EXPECT_LT(MINT_Compare(&y, &a2x), 0);
        // Outputs aliasing the operands.
        MINT a2 = a, b2 = b;
        EXPECT_EQ(MINT_BinExtGCD(&a2, &b2, &g, &a2, &b2), s);
        // Compared with the coefficients of the first call, because the aliased run must follow
        // the same path and not just find another valid pair.
        EXPECT_EQ(hexv(a2), hexv(x));
        EXPECT_EQ(hexv(b2), hexv(y));
    }
}

TEST(MintDiff, Inverse) {
    int i = 0;
    for (auto &c : load_cases("inv", case_count(kDefault / 4), 9)) {
        MINT a = padded(mint_hex(c[0]), i), m = padded(mint_hex(c[1]), i + 1), r;
        ++i;
        const MINT m0 = m;
        int rc = MINT_Inverse(&r, &a, &m);
        // Checked ahead of the "-" branch, so the modulus has to survive a failed inversion as
        // well as a successful one.
        ASSERT_EQ(memcmp(&m, &m0, sizeof m), 0);
        if (c[2] == "-") {
            ASSERT_EQ(rc, MINT_ERR_NO_INVERSE) << c[0] << " mod " << c[1];
            continue;
        }
        ASSERT_EQ(rc, 0) << c[0] << " mod " << c[1];
        ASSERT_EQ(hexv(r), c[2]) << c[0] << " mod " << c[1];
        // The inverse must be fully reduced, not merely congruent to the right value.
        EXPECT_LT(MINT_Compare(&r, &m), 0);
        MINT x = a;
        ASSERT_EQ(MINT_Inverse(&x, &x, &m), 0);
        EXPECT_EQ(hexv(x), c[2]);
    }
}

TEST(MintDiff, Shifts) {
    for (auto &c : load_cases("shift", case_count(kDefault), 10)) {
        MINT a = mint_hex(c[0]), r;
        BWT n = (BWT)std::stoul(c[1], nullptr, 16);
        // A "-" here refuses only the left shift. The right shift of the same operand is checked
        // in either case, and the in-place right shift comes last because it overwrites a.
        int rc = MINT_LeftShift2(&r, &a, n);
        if (c[2] == "-") {
            EXPECT_EQ(rc, -1);
        } else {
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(hexv(r), c[2]);
            EXPECT_TRUE(r.count == 0 || r.words[r.count - 1] != 0);
            MINT x = a;
            ASSERT_EQ(MINT_LeftShift(&x, n), 0);
            EXPECT_EQ(hexv(x), c[2]);
        }
        MINT_RightShift2(&r, &a, n);
        ASSERT_EQ(hexv(r), c[3]);
        EXPECT_TRUE(r.count == 0 || r.words[r.count - 1] != 0);
        MINT_RightShift(&a, n);
        EXPECT_EQ(hexv(a), c[3]);
    }
}

TEST(MintDiff, ModularExponentiation) {
    int i = 0;
    for (auto &c : load_cases("pow", case_count(kDefault / 3), 11)) {
        MINT b = mint_hex(c[0]), e = mint_hex(c[1]), m = mint_hex(c[2]), r;
        ++i;
        const MINT m0 = m;
        ASSERT_EQ(MINT_mont_exp_mod(&r, &b, &e, &m), 0);
        ASSERT_EQ(hexv(r), c[3]) << c[0] << " ^ " << c[1] << " mod " << c[2];
        // The modulus's count, except for a base that is 0 modulo m (then count 0).
        MINT bm = b;
        MINT_ModClassic(&bm, &m);
        EXPECT_EQ(r.count, hexv(bm) == "0" ? 0u : m.count);
        // Windows of 1 to 6 bits are cycled by case number, and the result must equal that of the
        // Montgomery path whatever the window.
        BWT w = 1 + (BWT)(i % 6);
        ASSERT_EQ(MINT_ExpWin(&r, &b, &e, &m, w), 0);
        ASSERT_EQ(hexv(r), c[3]) << "window " << w;
        // The result in the exponent's or the base's record.
        MINT x = e;
        ASSERT_EQ(MINT_ExpWin(&x, &b, &x, &m, 4), 0);
        EXPECT_EQ(hexv(x), c[3]);
        x = b;
        ASSERT_EQ(MINT_mont_exp_mod(&x, &x, &e, &m), 0);
        EXPECT_EQ(hexv(x), c[3]);
        ASSERT_EQ(memcmp(&m, &m0, sizeof m), 0);
    }
}

}  // namespace
