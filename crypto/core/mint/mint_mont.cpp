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

// The fused product below works column by column (product scanning, Koc et al. 1996 "FIPS"):
// each column's 32 x 32 -> 64-bit products are summed into a 96-bit accumulator, whose carry
// chain is a single add-with-carry per product instead of a multiply-add-shift per word.
namespace {

#if defined(__SIZEOF_INT128__)
// 64-bit targets: the 96-bit column sum in a 128-bit integer (an add and an add-with-carry).
typedef unsigned __int128 Acc;
inline void mac(Acc &c, BT32 x, BT32 y) { c += (uint64_t)x * y; }
inline BT32 shift_out(Acc &c) {
    BT32 w = (BT32)c;
    c >>= 32;
    return w;
}
inline BT32 low_word(const Acc &c) { return (BT32)c; }
inline void add_doubled(Acc &c, const Acc &x) { c += x << 1; }
#else
struct Acc {
    uint64_t lo;
    BT32 hi;
    Acc(int = 0) : lo(0), hi(0) {}
};
inline void mac(Acc &c, BT32 x, BT32 y) {
    uint64_t p = (uint64_t)x * y;
    c.lo += p;
    c.hi += (BT32)(c.lo < p);
}
inline BT32 shift_out(Acc &c) {
    BT32 w = (BT32)c.lo;
    c.lo = (c.lo >> 32) | ((uint64_t)c.hi << 32);
    c.hi = 0;
    return w;
}
inline BT32 low_word(const Acc &c) { return (BT32)c.lo; }
inline void add_doubled(Acc &c, const Acc &x) {
    uint64_t lo = x.lo << 1;
    BT32 hi = x.hi << 1 | (BT32)(x.lo >> 63);
    c.lo += lo;
    c.hi += hi + (BT32)(c.lo < lo);
}
#endif

// Sum of a[j] b[k-j] for j = lo .. hi (pa = a + lo, pb = b + k - lo, n = hi - lo + 1).
inline void column(Acc &c, const BT32 *pa, const BT32 *pb, size_t n) {
    for (; n >= 4; n -= 4, pa += 4, pb -= 4) {
        mac(c, pa[0], pb[0]);
        mac(c, pa[1], pb[-1]);
        mac(c, pa[2], pb[-2]);
        mac(c, pa[3], pb[-3]);
    }
    for (; n > 0; --n, ++pa, --pb) mac(c, *pa, *pb);
}

inline void column_range(Acc &c, const BT32 *a, const BT32 *b, size_t lo, size_t hi, size_t k) {
    if (lo <= hi) column(c, a + lo, b + (k - lo), hi - lo + 1);
}

// Column k of a^2 over j = lo .. hi: the cross products a[j] a[k-j] (j < k-j) doubled, plus
// a[k/2]^2 when k is even.
inline void square_column(Acc &c, const BT32 *a, size_t lo, size_t hi, size_t k) {
    if (k >= 1) {
        size_t top = (k - 1) / 2;
        if (top > hi) top = hi;
        if (lo <= top) {
            Acc x = 0;
            column(x, a + lo, a + (k - lo), top - lo + 1);
            add_doubled(c, x);
        }
    }
    if ((k & 1) == 0 && k / 2 >= lo && k / 2 <= hi) mac(c, a[k / 2], a[k / 2]);
}

}  // namespace

void mont_mul_words(BT32 *r, const BT32 *a, const BT32 *b, const BT32 *N, BWT nl, BT32 n0) {
    BT32 m[MINT_MAX_MODULUS_WORDS];
    BT32 t[MINT_MAX_MODULUS_WORDS];
    const bool sq = a == b;
    const size_t n = nl;
    Acc c = 0;
    for (size_t k = 0; k < n; ++k) {
        if (sq)
            square_column(c, a, 0, k, k);
        else
            column(c, a, b + k, k + 1);
        if (k) column(c, m, N + k, k);
        m[k] = low_word(c) * n0;  // makes the column's low word zero
        mac(c, m[k], N[0]);
        shift_out(c);
    }
    for (size_t k = n; k < 2 * n - 1; ++k) {
        size_t lo = k - n + 1;
        if (sq)
            square_column(c, a, lo, n - 1, k);
        else
            column_range(c, a, b, lo, n - 1, k);
        column_range(c, m, N, lo, n - 1, k);
        t[k - n] = shift_out(c);
    }
    t[n - 1] = shift_out(c);
    BT32 top = low_word(c);  // the result is t + top B^nl < 2N
    // Subtract N once when the result is at least N, chosen by mask.
    BT32 borrow = sub_words(r, t, nl, N, nl);
    BT32 mask = top - borrow;  // all ones: keep t
    for (size_t i = 0; i < n; ++i) r[i] = (t[i] & mask) | (r[i] & ~mask);
    oxu::wipe(m, sizeof m);
    oxu::wipe(t, sizeof t);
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
