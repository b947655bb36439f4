// MINT modular exponentiation: sliding windows with classic reduction (any modulus) and in
// Montgomery form (odd moduli); see oxu_cc-3.2/mint.h.
#include <stdlib.h>

#include "mint_internal.h"
#include "util.h"

using namespace oxu::mint;

namespace {

// Reads the word holding bit i without checking it against e->count, so callers must keep i below
// the bit length. Bit 37, for example, is bit 5 of word 1.
inline int bit_of(const MINT *e, BWT i) { return (int)((e->words[i / 32] >> (i % 32)) & 1); }

// acc = acc * f mod m (f == acc squares).
void mul_mod(MINT *acc, const MINT *f, const MINT *m) {
    if (f == acc)
        MINT_Square(acc, acc);
    else
        MINT_Mult(acc, acc, f);
    MINT_ModClassic(acc, m);
}

// A wider window saves multiplications but doubles the table with each extra bit, so it pays only
// for longer exponents. A 256-bit exponent gets 5, hence 16 table entries.
int mont_window(BWT bits) {
    if (bits >= 672) return 6;
    if (bits >= 240) return 5;
    if (bits >= 80) return 4;
    if (bits >= 24) return 3;
    return 1;
}

}  // namespace

int MINT_ExpWin(MINT *r, const MINT *base, const MINT *exp, const MINT *mod, BWT w) {
    // r may be the same object as base or exp, because it is written only after both have been
    // read for the last time.
    if (exp == mod || base == exp || base == mod || r == mod) return -1;
    if (bad(base) || bad(exp) || bad(mod) || w == 0 || w > 16) return -1;
    BWT ml = sig(mod);
    if (ml == 0 || ml > MINT_MAX_MODULUS_WORDS) return -1;
    if (base->count == 0 || (ml == 1 && mod->words[0] == 1)) {
        r->count = 0;
        return 0;
    }
    if (exp->count == 0) {
        MINT_SetByInteger(r, 1);
        return 0;
    }
    int c = MINT_Compare(base, mod);
    if (c == 0) {
        r->count = 0;
        return 0;
    }
    BWT entries = (BWT)1 << (w - 1);
    MINT *tab = (MINT *)malloc(sizeof(MINT) * entries);
    if (tab == nullptr) return -1;
    // tab[i] = base^(2i+1) mod m.
    set_record(&tab[0], base);
    if (c > 0) MINT_ModClassic(&tab[0], mod);
    tab[0].count = sig(&tab[0]);
    MINT sq, acc;
    if (entries > 1) {
        MINT_Square(&sq, &tab[0]);
        MINT_ModClassic(&sq, mod);
        for (BWT i = 1; i < entries; ++i) {
            MINT_Mult(&tab[i], &tab[i - 1], &sq);
            MINT_ModClassic(&tab[i], mod);
        }
    }
    MINT_SetByInteger(&acc, 1);
    BWT b = MINT_GetBitLength(exp);
    // b counts the exponent bits still to be read, from the top. Exponent 22 (binary 10110) with w
    // = 4 takes the window 1011 from bits 4 to 1, squares four times, multiplies by tab[5] =
    // base^11 and leaves b = 1; the last zero bit then squares that to base^22.
    while (b > 0) {
        BWT i = b - 1;
        if (!bit_of(exp, i)) {
            mul_mod(&acc, &acc, mod);
            b = i;
            continue;
        }
        BWT lo = i + 1 >= w ? i + 1 - w : 0;
        BWT j = lo;
        while (!bit_of(exp, j)) ++j;  // the lowest set bit of the window
        BWT val = 0;
        for (BWT k = i + 1; k-- > j;) val = val << 1 | (BWT)bit_of(exp, k);
        for (BWT k = 0; k < i - j + 1; ++k) mul_mod(&acc, &acc, mod);
        // val is odd because bit j is set, so val / 2 is the index of base^val in a table of odd
        // powers.
        mul_mod(&acc, &tab[val / 2], mod);
        b = j;
    }
    acc.count = sig(&acc);
    set_record(r, &acc);
    oxu::wipe(tab, sizeof(MINT) * entries);
    free(tab);
    oxu::wipe(&acc, sizeof acc);
    oxu::wipe(&sq, sizeof sq);
    return 0;
}

int MINT_mont_exp_mod(MINT *r, const MINT *base, const MINT *exp, const MINT *mod) {
    if (bad(base) || bad(exp) || bad(mod)) return -1;
    BWT nl = sig(mod);
    if (nl == 0 || nl > MINT_MAX_MODULUS_WORDS || (mod->words[0] & 1) == 0) return -1;
    // rn is read before r is written, and the arithmetic below uses the modulus copy in ctx, so r
    // may be the same object as mod.
    BWT rn = used(mod);
    if (nl == 1 && mod->words[0] == 1) {  // everything is 0 modulo 1
        r->count = 0;
        return 0;
    }
    if (exp->count == 0) {
        MINT_SetByInteger(r, 1);
        return 0;
    }
    MINTMontContext ctx;
    // mod has already passed each test that MINT_mont_set applies, so its return value is not
    // needed here.
    MINT_mont_set(&ctx, mod);
    const BT32 *N = ctx.modulus.words;
    const BT32 n0 = ctx.wordInverse[0];

    MINT b;
    set_record(&b, base);
    if (MINT_Compare(&b, &ctx.modulus) >= 0) MINT_ModClassic(&b, &ctx.modulus);
    BWT bn = sig(&b);
    if (bn == 0) {
        r->count = 0;
        return 0;
    }
    zero_words(b.words + bn, nl - bn);
    BT32 rr[MINT_MAX_MODULUS_WORDS];
    zero_words(rr, nl);
    copy_words(rr, ctx.rSquared.words, sig(&ctx.rSquared));

    BWT bits = MINT_GetBitLength(exp);
    int w = mont_window(bits);
    BWT entries = (BWT)1 << (w - 1);
    // Every value is kept as nl words in Montgomery form; table entry i = base^(2i+1).
    BT32 *val = (BT32 *)malloc(sizeof(BT32) * nl * entries);
    if (val == nullptr) {
        oxu::wipe(&b, sizeof b);
        return -1;
    }
    // mont_mul_words gives a b / R mod N with R = 2^(32 nl), so multiplying by R^2 turns b into b
    // R.
    mont_mul_words(val, b.words, rr, N, nl, n0);
    BT32 d[MINT_MAX_MODULUS_WORDS], acc[MINT_MAX_MODULUS_WORDS];
    if (entries > 1) {
        mont_mul_words(d, val, val, N, nl, n0);
        for (BWT i = 1; i < entries; ++i)
            mont_mul_words(val + i * nl, val + (i - 1) * nl, d, N, nl, n0);
    }
    // acc = R mod N, the Montgomery form of 1.
    BT32 one[MINT_MAX_MODULUS_WORDS];
    zero_words(one, nl);
    one[0] = 1;
    mont_mul_words(acc, one, rr, N, nl, n0);

    bool first = true;
    long wstart = (long)bits - 1;
    for (;;) {
        if (!bit_of(exp, (BWT)wstart)) {
            if (!first) mont_mul_words(acc, acc, acc, N, nl, n0);
            if (wstart == 0) break;
            --wstart;
            continue;
        }
        // The window: from wstart down to the lowest set bit within w bits.
        BWT wvalue = 1;
        // wend is the distance from wstart down to the lowest set bit found so far. With w = 3,
        // bits 101 give wvalue 5 and wend 2, hence table entry 2 = base^5, after three squarings
        // unless this is the first window. Bits 100 give wvalue 1 and wend 0, and the two zeros
        // are then squared one at a time.
        long wend = 0;
        for (long i = 1; i < w; ++i) {
            if (wstart - i < 0) break;
            if (bit_of(exp, (BWT)(wstart - i))) {
                wvalue <<= (i - wend);
                wvalue |= 1;
                wend = i;
            }
        }
        if (!first)
            for (long k = 0; k <= wend; ++k) mont_mul_words(acc, acc, acc, N, nl, n0);
        mont_mul_words(acc, acc, val + (wvalue >> 1) * nl, N, nl, n0);
        first = false;
        wstart -= wend + 1;
        if (wstart < 0) break;
    }
    // Leave Montgomery form: reduce acc as a 2nl-word number.
    BT32 t[2 * MINT_MAX_MODULUS_WORDS];
    // With zeros above acc, the reduction divides by R once more, which removes the Montgomery
    // factor.
    copy_words(t, acc, nl);
    zero_words(t + nl, nl);
    mont_reduce_words(r->words, t, N, nl, n0);
    // The result keeps rn words with zeros on top, so its count does not shrink when the value is
    // small.
    zero_words(r->words + nl, rn - nl);
    r->count = rn;

    oxu::wipe(val, sizeof(BT32) * nl * entries);
    free(val);
    oxu::wipe(acc, sizeof acc);
    oxu::wipe(d, sizeof d);
    oxu::wipe(&b, sizeof b);
    return 0;
}
