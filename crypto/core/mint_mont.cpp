// MINT Montgomery arithmetic (Montgomery 1985; HAC 14.32); see oxu_cc-3.2/mint.h.
// Reduction is word by word with an inner multiply-accumulate unrolled four times; the final
// subtraction is chosen by a mask, never by a branch, so its timing does not depend on the
// (secret) value being reduced.
#include "mint_internal.h"
#include "util.h"

using namespace oxu::mint;

namespace oxu {
namespace mint {

void mont_reduce_words(BT32 *r, BT32 *t, const BT32 *N, BWT nl, BT32 n0) {
    BT32 top = 0;
    for (BWT i = 0; i < nl; ++i) {
        BT32 u = t[i] * n0;
        BT32 c = mul_add_words_n(t + i, N, nl, u);
        uint64_t s = (uint64_t)t[i + nl] + c + top;
        t[i + nl] = (BT32)s;
        top = (BT32)(s >> 32);
    }
    // t' = t[nl..2nl) + top B^nl < 2N: subtract N once when t' >= N, by mask.
    BT32 *hi = t + nl;
    BT32 borrow = sub_words(r, hi, nl, N, nl);
    BT32 mask = top - borrow;  // all ones: keep t' (t' < N); zero: keep t' - N
    BWT i = 0;
    for (; i + 4 <= nl; i += 4) {
        r[i] = (hi[i] & mask) | (r[i] & ~mask);
        r[i + 1] = (hi[i + 1] & mask) | (r[i + 1] & ~mask);
        r[i + 2] = (hi[i + 2] & mask) | (r[i + 2] & ~mask);
        r[i + 3] = (hi[i + 3] & mask) | (r[i + 3] & ~mask);
        hi[i] = hi[i + 1] = hi[i + 2] = hi[i + 3] = 0;
    }
    for (; i < nl; ++i) {
        r[i] = (hi[i] & mask) | (r[i] & ~mask);
        hi[i] = 0;
    }
}

void mont_mul_words(BT32 *r, const BT32 *a, const BT32 *b, const BT32 *N, BWT nl, BT32 n0) {
    BT32 t[2 * MINT_MAX_MODULUS_WORDS];
    if (a == b)
        sqr_words(t, a, nl);
    else
        mul_words(t, a, nl, b, nl);
    mont_reduce_words(r, t, N, nl, n0);
}

}  // namespace mint
}  // namespace oxu

namespace {

// -N^-1 mod 2^32 for odd n0: Newton's iteration doubles the correct low bits each step.
BT32 neg_inverse_word(BT32 n0) {
    BT32 x = n0;  // correct to 3 bits for odd n0
    for (int i = 0; i < 4; ++i) x *= 2 - n0 * x;
    return (BT32)0 - x;
}

// inv = N^-1 mod B^nl by Hensel lifting from the one-word inverse.
void inverse_mod_r(BT32 *inv, const BT32 *N, BWT nl) {
    BT32 e[2 * MINT_MAX_MODULUS_WORDS], f[MINT_MAX_MODULUS_WORDS], x[2 * MINT_MAX_MODULUS_WORDS];
    zero_words(inv, nl);
    inv[0] = (BT32)0 - neg_inverse_word(N[0]);
    for (BWT p = 1; p < nl;) {
        BWT p2 = 2 * p < nl ? 2 * p : nl;
        // e = N inv mod B^p2, then f = 2 - e = ~e + 3, inv = inv f mod B^p2.
        mul_words(e, N, p2, inv, p2);
        for (BWT i = 0; i < p2; ++i) f[i] = ~e[i];
        BT32 three = 3;
        add_words(f, f, p2, &three, 1);
        mul_words(x, inv, p2, f, p2);
        copy_words(inv, x, p2);
        p = p2;
    }
}

}  // namespace

int MINT_mont_set(MINTMontContext *ctx, const MINT *N) {
    memset(ctx, 0, sizeof *ctx);
    if (bad(N)) return -1;
    BWT nl = sig(N);
    if (nl == 0 || nl > MINT_MAX_MODULUS_WORDS || (N->words[0] & 1) == 0) return -1;
    copy_words(ctx->modulus.words, N->words, nl);
    ctx->modulus.count = nl;
    ctx->bits = 32 * nl;
    ctx->wordInverse[0] = neg_inverse_word(N->words[0]);
    ctx->wordInverse[1] = 0;
    // R^2 mod N as (R mod N)^2 mod N: R^2 itself would need 131 words for the largest modulus.
    MINT r;
    zero_words(r.words, nl);
    r.words[nl] = 1;
    r.count = nl + 1;
    MINT_ModClassic(&r, &ctx->modulus);
    MINT_Square(&ctx->rSquared, &r);
    MINT_ModClassic(&ctx->rSquared, &ctx->modulus);
    // fullInverse = -N^-1 mod R = R - N^-1 (N^-1 is odd, so never zero).
    BT32 *fi = ctx->fullInverse.words;
    inverse_mod_r(fi, N->words, nl);
    for (BWT i = 0; i < nl; ++i) fi[i] = ~fi[i];
    BT32 one = 1;
    add_words(fi, fi, nl, &one, 1);
    ctx->fullInverse.count = norm(nl, fi);
    return 0;
}

int MINT_mont_mul_mod(MINT *r, const MINT *a, const MINT *b, const MINTMontContext *ctx) {
    MINT t;
    int rc = (a == b) ? MINT_Square(&t, a) : MINT_Mult(&t, a, b);
    if (rc != 0) return -1;
    if (MINT_from_mont_word(r, &t, ctx) != 0) return -1;
    r->count = sig(r);
    return 1;
}

int MINT_from_mont_word(MINT *r, MINT *a, const MINTMontContext *ctx) {
    BWT nl = ctx->modulus.count;
    if (nl == 0) {
        r->count = 0;
        return 0;
    }
    if (bad(a) || nl > MINT_MAX_MODULUS_WORDS || sig(a) > 2 * nl) return -1;
    if (a->count < 2 * nl) zero_words(a->words + a->count, 2 * nl - a->count);
    a->count = 2 * nl;
    BT32 out[MINT_MAX_MODULUS_WORDS];
    mont_reduce_words(out, a->words, ctx->modulus.words, nl, ctx->wordInverse[0]);
    copy_words(r->words, out, nl);
    r->count = nl;
    return 0;
}

BT32 MINT_mul_add_words(BT32 *rp, const BT32 *ap, int num, BT32 w) {
    if (num <= 0) return 0;
    return mul_add_words_n(rp, ap, (BWT)num, w);
}

BT32 MINT_sub_words(BT32 *rp, const BT32 *ap, const BT32 *bp, int num) {
    if (num <= 0) return 0;
    return sub_words(rp, ap, (BWT)num, bp, (BWT)num);
}

int MINT_from_mont(MINT *r, const MINT *a, const MINTMontContext *ctx) {
    BWT nl = ctx->modulus.count;
    if (bad(a) || nl == 0 || nl > MINT_MAX_MODULUS_WORDS) return -1;
    BWT an = sig(a);
    if (an > 2 * nl) return -1;
    const BT32 *N = ctx->modulus.words;
    // s = a + ((a mod R) fullInverse mod R) N, exactly divisible by R.
    BT32 lo[MINT_MAX_MODULUS_WORDS], fi[MINT_MAX_MODULUS_WORDS], m[2 * MINT_MAX_MODULUS_WORDS];
    BT32 s[2 * MINT_MAX_MODULUS_WORDS + 2];
    zero_words(lo, nl);
    copy_words(lo, a->words, an < nl ? an : nl);
    zero_words(fi, nl);
    copy_words(fi, ctx->fullInverse.words, used(&ctx->fullInverse));
    mul_words(m, lo, nl, fi, nl);
    mul_words(s, m, nl, N, nl);  // m mod R times N
    s[2 * nl] = 0;
    s[2 * nl] = add_words(s, s, 2 * nl, a->words, an);
    // r = s / R, then minus N once when at least N.
    BT32 *q = s + nl;
    if (cmp_words(nl + 1, q, nl, N) >= 0) sub_words(q, q, nl + 1, N, nl);
    copy_words(r->words, q, nl);
    r->count = norm(nl, r->words);
    oxu::wipe(lo, sizeof lo);
    oxu::wipe(m, sizeof m);
    oxu::wipe(s, sizeof s);
    return 0;
}
