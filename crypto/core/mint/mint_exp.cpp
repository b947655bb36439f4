// MINT modular exponentiation: sliding windows with classic reduction (any modulus) and in
// Montgomery form (odd moduli); see oxu_cc-3.2/mint.h.
#include <stdlib.h>

#include "cpu_features.h"
#include "mint_internal.h"
#include "util.h"

using namespace oxu::mint;

namespace {

// Bit i of e, counted from the least significant; there is no range check, so i must lie below 32
// times the number of valid words.
inline int bit_of(const MINT *e, BWT i) { return (int)((e->words[i / 32] >> (i % 32)) & 1); }

// acc = acc * f mod m (f == acc squares).
void mul_mod(MINT *acc, const MINT *f, const MINT *m) {
    // Pointer identity, not equal value, selects the squaring routine, so callers pass acc itself
    // as f to square.
    if (f == acc)
        MINT_Square(acc, acc);
    else
        MINT_Mult(acc, acc, f);
    MINT_ModClassic(acc, m);
}

// Picks the window width from the exponent length. Each extra bit of width doubles the table of
// odd powers but saves multiplications: 256 bits give w = 5 and 16 entries, while under 24 bits
// the table is just the base.
int mont_window(BWT bits) {
    if (bits >= 672) return 6;
    if (bits >= 240) return 5;
    if (bits >= 80) return 4;
    if (bits >= 24) return 3;
    return 1;
}

}  // namespace

int MINT_ExpWin(MINT *r, const MINT *base, const MINT *exp, const MINT *mod, BWT w) {
    // r may be base or exp, because the result builds up in acc and r is written last; mod is read
    // throughout and so must be a separate record.
    if (exp == mod || base == exp || base == mod || r == mod) return -1;
    // The cap on w bounds the table: w = 16 already needs 2^15 = 32768 records.
    if (bad(base) || bad(exp) || bad(mod) || w == 0 || w > 16) return -1;
    BWT ml = sig(mod);
    if (ml == 0 || ml > MINT_MAX_MODULUS_WORDS) return -1;
    // The zero base is tested before the zero exponent, so a base and exponent that both have
    // count 0 give 0 here, whereas MINT_mont_exp_mod tests the exponent first and gives 1.
    if (base->count == 0 || (ml == 1 && mod->words[0] == 1)) {
        r->count = 0;
        return 0;
    }
    if (exp->count == 0) {
        MINT_SetByInteger(r, 1);
        return 0;
    }
    // The comparison serves twice: equality means the result is 0, and further down only c > 0
    // makes the first table entry need a reduction.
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
        // The odd powers are a factor base^2 apart, so one square is enough to fill the table.
        // With w = 1 only tab[0] is used and sq stays unset.
        MINT_Square(&sq, &tab[0]);
        MINT_ModClassic(&sq, mod);
        for (BWT i = 1; i < entries; ++i) {
            MINT_Mult(&tab[i], &tab[i - 1], &sq);
            MINT_ModClassic(&tab[i], mod);
        }
    }
    MINT_SetByInteger(&acc, 1);
    BWT b = MINT_GetBitLength(exp);
    // Scans the exponent from the top, b being the number of bits still to process. For exponent
    // 11 (1011) and w = 3, the first window is bits 3 to 1 with val = 5: three squarings of 1,
    // then times tab[2] = base^5. Bit 0 is left: one squaring and tab[0] give base^(5*2+1) =
    // base^11.
    while (b > 0) {
        BWT i = b - 1;
        if (!bit_of(exp, i)) {
            mul_mod(&acc, &acc, mod);
            b = i;
            continue;
        }
        // BWT is used as an unsigned count, so the window's lower end is clamped to 0 before
        // subtracting. The search for a set bit that follows must stop, at the latest at bit i,
        // which is known to be set.
        BWT lo = i + 1 >= w ? i + 1 - w : 0;
        BWT j = lo;
        while (!bit_of(exp, j)) ++j;  // the lowest set bit of the window
        BWT val = 0;
        for (BWT k = i + 1; k-- > j;) val = val << 1 | (BWT)bit_of(exp, k);
        for (BWT k = 0; k < i - j + 1; ++k) mul_mod(&acc, &acc, mod);
        // val is odd since the window ends on a set bit, so val / 2 is the index of base^val.
        mul_mod(&acc, &tab[val / 2], mod);
        b = j;
    }
    acc.count = sig(&acc);
    set_record(r, &acc);
    // Table, accumulator and square are all derived from the base, so they are cleared before
    // their memory is given up.
    oxu::wipe(tab, sizeof(MINT) * entries);
    free(tab);
    oxu::wipe(&acc, sizeof acc);
    oxu::wipe(&sq, sizeof sq);
    return 0;
}

namespace {

// The Montgomery exponentiation runs on one of two engines with the same four operations:
// 32-bit words (portable) or 28-bit digits with AVX2. Values are `len` elements each.
struct WordEngine {
    typedef BT32 Elem;
    // Borrowed: the modulus words must outlive the engine. This engine has no constructor, so the
    // caller fills in N, nl, n0, rr and len before any operation.
    const BT32 *N;
    BWT nl;
    BT32 n0;
    BT32 rr[MINT_MAX_MODULUS_WORDS];  // R^2 mod N
    size_t len;
    void mul(BT32 *r, const BT32 *a, const BT32 *b) const { mont_mul_words(r, a, b, N, nl, n0); }
    void enter(BT32 *r, const BT32 *x) const { mont_mul_words(r, x, rr, N, nl, n0); }
    // Reducing x, widened with nl zero words, divides it by R and so takes it out of Montgomery
    // form.
    void leave(BT32 *r, const BT32 *x) const {
        BT32 t[2 * MINT_MAX_MODULUS_WORDS];
        copy_words(t, x, nl);
        zero_words(t + nl, nl);
        mont_reduce_words(r, t, N, nl, n0);
    }
};

// The vector engines: digits of kBits bits in 64-bit lanes, one "almost Montgomery" product
// (mint_mont_avx2.cpp, mint_mont_ifma.cpp) and its digit conversions.
struct Avx2Digits {
    static const size_t kLanes = kMaxDigits + kDigitPad;
    static const unsigned kBits = 28;
    static size_t digits(BWT nl) { return digits_for(nl); }
    static size_t lanes(size_t D) { return D + kDigitPad; }
    static void to(uint64_t *d, size_t D, const BT32 *w, BWT nl) { to_digits(d, D, w, nl); }
    static void from(BT32 *w, BWT n, const uint64_t *d, size_t D) { from_digits(w, n, d, D); }
    static void mul(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *N, size_t D,
                    uint64_t n0) {
        amm_avx2(r, a, b, N, D, n0);
    }
};

struct IfmaDigits {
    static const size_t kLanes = kMaxLanes52;
    static const unsigned kBits = 52;
    static size_t digits(BWT nl) { return digits52_for(nl); }
    static size_t lanes(size_t D) { return ifma_lanes(D); }
    static void to(uint64_t *d, size_t D, const BT32 *w, BWT nl) { to_digits52(d, D, w, nl); }
    static void from(BT32 *w, BWT n, const uint64_t *d, size_t D) { from_digits52(w, n, d, D); }
    static void mul(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *N, size_t D,
                    uint64_t n0) {
        amm_ifma(r, a, b, N, D, n0);
    }
};

// Declared ahead because the VectorEngine constructor calls it with arguments whose types do not
// depend on K, so the name must be known when the template is parsed.
void r_squared(BT32 *out, const MINT *n, BWT nl, BWT rbits);

// K supplies digit size, conversions and product as static members, so the choice of instruction
// set is fixed at compile time. Nw points into the record given to the constructor, which must
// stay alive and unchanged as long as the engine.
template <class K>
struct VectorEngine {
    typedef uint64_t Elem;
    const BT32 *Nw;
    BWT nl;
    size_t D, len;
    uint64_t n0;
    uint64_t N[K::kLanes], rr[K::kLanes];  // rr = R'^2 mod N, R' = 2^(kBits D)

    // Needs only -N^-1 mod 2^kBits and R'^2 mod N, not the whole Montgomery context.
    explicit VectorEngine(const MINT &n) : Nw(n.words), nl(n.count) {
        D = K::digits(nl);
        len = K::lanes(D);
        // Reads two words whatever nl is; the callers build this engine only for moduli of at
        // least 8 words.
        uint64_t n64 = n.words[0] | (uint64_t)n.words[1] << 32;
        // An inverse modulo 2^64 is also one modulo any smaller power of two, so masking to the
        // low kBits bits is enough.
        n0 = neg_inverse_u64(n64) & (((uint64_t)1 << K::kBits) - 1);
        K::to(N, D, n.words, nl);
        BT32 rrw[MINT_MAX_MODULUS_WORDS];
        // R' depends on the digit layout and need not equal 2^(32 nl): 20 digits of 52 bits give
        // R' = 2^1040. The constant therefore has to be computed for each engine.
        r_squared(rrw, &n, nl, (BWT)(K::kBits * D));
        K::to(rr, D, rrw, nl);
        oxu::wipe(rrw, sizeof rrw);
    }
    void mul(uint64_t *r, const uint64_t *a, const uint64_t *b) const { K::mul(r, a, b, N, D, n0); }
    // The product divides by R', so x * R'^2 / R' leaves x * R', the Montgomery form of x.
    void enter(uint64_t *r, const BT32 *x) const {
        uint64_t d[K::kLanes];
        K::to(d, D, x, nl);
        K::mul(r, d, rr, N, D, n0);
    }
    // Out of Montgomery form: below N + 1; a masked subtraction maps N to 0.
    void leave(BT32 *r, const uint64_t *x) const {
        uint64_t one[K::kLanes], v[K::kLanes];
        // Converting zero words clears all D digits; with the lowest set to 1, the product by one
        // just divides x by R'.
        K::to(one, D, nullptr, 0);
        one[0] = 1;
        K::mul(v, x, one, N, D, n0);
        BT32 w[MINT_MAX_MODULUS_WORDS + 1];
        K::from(w, nl + 1, v, D);
        BT32 s[MINT_MAX_MODULUS_WORDS + 1];
        // Both w and w - N are formed and the mask picks one without a branch. If w equals N there
        // is no borrow, the mask is 0 and the difference 0 is taken.
        BT32 borrow = sub_words(s, w, nl + 1, Nw, nl);
        BT32 mask = (BT32)0 - borrow;  // all ones: w < N, keep w
        for (BWT i = 0; i < nl; ++i) r[i] = (w[i] & mask) | (s[i] & ~mask);
    }
};

// R^2 mod N for R = 2^rbits, into nl words (R^2 itself may not fit a record).
void r_squared(BT32 *out, const MINT *n, BWT nl, BWT rbits) {
    MINT t;
    // Reducing 2^rbits before squaring keeps the intermediate value below N^2. With R = 16 and N =
    // 13: 16 mod 13 = 3, and 3^2 = 9 = 256 mod 13.
    MINT_SetBy2ExpN(&t, rbits);
    MINT_ModClassic(&t, n);
    MINT_Square(&t, &t);
    MINT_ModClassic(&t, n);
    zero_words(out, nl);
    copy_words(out, t.words, sig(&t));
    oxu::wipe(&t, sizeof t);
}

// r (nl words) = base^exp mod N; base has nl words and is below N. -1 on allocation failure.
template <class E>
int mont_exp(const E &e, BT32 *r, const BT32 *base, const MINT *exp) {
    typedef typename E::Elem T;
    const size_t len = e.len;
    BWT bits = MINT_GetBitLength(exp);
    int w = mont_window(bits);
    BWT entries = (BWT)1 << (w - 1);
    // Table entry i = base^(2i+1); then the square and the accumulator.
    T *val = (T *)malloc(sizeof(T) * len * (entries + 2));
    if (val == nullptr) return -1;
    // The square d and the accumulator sit behind the table in the same block, so one wipe and one
    // free cover them all.
    T *d = val + len * entries, *acc = d + len;
    e.enter(val, base);
    if (entries > 1) {
        e.mul(d, val, val);
        for (BWT i = 1; i < entries; ++i) e.mul(val + i * len, val + (i - 1) * len, d);
    }
    BT32 one[MINT_MAX_MODULUS_WORDS];
    zero_words(one, e.nl);
    one[0] = 1;
    // Entering 1 gives R mod N, the neutral element for e.mul.
    e.enter(acc, one);

    // Until the first window is multiplied in, acc stands for 1 and squaring it would be wasted
    // work.
    bool first = true;
    // Signed, because a window that ends at bit 0 takes wstart to -1, which ends the loop. The
    // exponent must be non-zero, or the first bit read would already be at -1.
    long wstart = (long)bits - 1;
    for (;;) {
        if (!bit_of(exp, (BWT)wstart)) {
            if (!first) e.mul(acc, acc, acc);
            if (wstart == 0) break;
            --wstart;
            continue;
        }
        // The window: from wstart down to the lowest set bit within w bits.
        BWT wvalue = 1;
        long wend = 0;
        // wend is the offset of the last set bit taken so far, and wvalue shifts by the distance
        // to the next one. Bits 1101 with w = 4: offset 1 gives 3, offset 2 is skipped, offset 3
        // gives 3 << 2 | 1 = 13, found at table index 6.
        for (long i = 1; i < w; ++i) {
            if (wstart - i < 0) break;
            if (bit_of(exp, (BWT)(wstart - i))) {
                wvalue <<= (i - wend);
                wvalue |= 1;
                wend = i;
            }
        }
        if (!first)
            for (long k = 0; k <= wend; ++k) e.mul(acc, acc, acc);
        e.mul(acc, acc, val + (wvalue >> 1) * len);
        first = false;
        wstart -= wend + 1;
        if (wstart < 0) break;
    }
    e.leave(r, acc);
    oxu::wipe(val, sizeof(T) * len * (entries + 2));
    free(val);
    return 0;
}

}  // namespace

int MINT_mont_exp_mod(MINT *r, const MINT *base, const MINT *exp, const MINT *mod) {
    if (bad(base) || bad(exp) || bad(mod)) return -1;
    BWT nl = sig(mod);
    // Montgomery reduction needs an inverse of the modulus modulo a power of two, which exists
    // only for odd moduli.
    if (nl == 0 || nl > MINT_MAX_MODULUS_WORDS || (mod->words[0] & 1) == 0) return -1;
    // The result is padded with zeros to this many words, so its count follows the modulus record
    // and not the size of the value.
    BWT rn = used(mod);
    if (nl == 1 && mod->words[0] == 1) {  // everything is 0 modulo 1
        r->count = 0;
        return 0;
    }
    if (sig(exp) == 0) {  // count 0, or only zero words
        MINT_SetByInteger(r, 1);
        return 0;
    }
    MINT n;
    copy_words(n.words, mod->words, nl);
    n.count = nl;
    MINT b;
    set_record(&b, base);
    if (MINT_Compare(&b, &n) >= 0) MINT_ModClassic(&b, &n);
    BWT bn = sig(&b);
    if (bn == 0) {
        r->count = 0;
        return 0;
    }
    // The engines read exactly nl words of the base, so the words above its significant part must
    // be zero.
    zero_words(b.words + bn, nl - bn);
    BT32 out[MINT_MAX_MODULUS_WORDS];
    int rc;
    // The vector engines pay off from a few words up; below that the word engine is as fast.
    if (nl >= 8 && ifma_usable()) {
        VectorEngine<IfmaDigits> e(n);
        rc = mont_exp(e, out, b.words, exp);
    } else if (nl >= 8 && oxu::cpu_has(oxu::CPU_AVX2)) {
        VectorEngine<Avx2Digits> e(n);
        rc = mont_exp(e, out, b.words, exp);
    } else {
        WordEngine e;
        MINTMontContext ctx;
        MINT_mont_set(&ctx, &n);
        e.N = n.words;
        e.nl = nl;
        e.n0 = ctx.wordInverse[0];
        e.len = nl;
        zero_words(e.rr, nl);
        copy_words(e.rr, ctx.rSquared.words, sig(&ctx.rSquared));
        rc = mont_exp(e, out, b.words, exp);
    }
    // r is written only on success, and after the last read of the operands, so it may share a
    // record with any of them.
    if (rc == 0) {
        copy_words(r->words, out, nl);
        zero_words(r->words + nl, rn - nl);
        r->count = rn;
    }
    oxu::wipe(out, sizeof out);
    oxu::wipe(&b, sizeof b);
    return rc;
}

namespace oxu {
namespace mint {

namespace {

// Bits [pos, pos + w) of exp, which has `bits` significant bits.
BWT window_at(const MINT *exp, BWT bits, BWT pos, BWT w) {
    BWT v = 0;
    for (BWT k = pos + w; k-- > pos;) v = v << 1 | (k < bits ? (BWT)bit_of(exp, k) : 0);
    return v;
}

}  // namespace

// Two exponentiations of one base, run in step on paired products. Returns 0 when done, 1 when the
// inputs do not suit this path and the caller has to do them singly, and -1 on allocation failure;
// r is untouched unless 0 is returned.
int mont_exp_mod2(MINT *const r[2], const MINT *base, const MINT *const exp[2],
                  const MINT *const mod[2]) {
    if (!ifma_usable() || bad(base)) return 1;
    MINT n[2], b[2];
    BWT bits[2];
    for (int s = 0; s < 2; ++s) {
        if (bad(exp[s]) || bad(mod[s])) return 1;
        BWT nl = sig(mod[s]);
        if (nl < 8 || nl > MINT_MAX_MODULUS_WORDS || (mod[s]->words[0] & 1) == 0) return 1;
        bits[s] = MINT_GetBitLength(exp[s]);
        if (bits[s] == 0) return 1;
        copy_words(n[s].words, mod[s]->words, nl);
        n[s].count = nl;
    }
    // The paired product takes a single digit count D, so both moduli must need the same number of
    // digits.
    if (digits52_for(n[0].count) != digits52_for(n[1].count)) return 1;
    int rc = 1;
    for (int s = 0; s < 2; ++s) {
        set_record(&b[s], base);
        if (MINT_Compare(&b[s], &n[s]) >= 0) MINT_ModClassic(&b[s], &n[s]);
        BWT bn = sig(&b[s]);
        if (bn == 0) goto done;  // a zero result: the single path has it
        zero_words(b[s].words + bn, n[s].count - bn);
    }
    {
        const VectorEngine<IfmaDigits> e[2] = {VectorEngine<IfmaDigits>(n[0]),
                                               VectorEngine<IfmaDigits>(n[1])};
        const size_t len = e[0].len, D = e[0].D;
        const uint64_t *const N[2] = {e[0].N, e[1].N};
        const uint64_t n0[2] = {e[0].n0, e[1].n0};
        // Fixed windows keep the two exponents in step; entry i of a table is base^i.
        const BWT w = 5, entries = (BWT)1 << w;
        // Two tables of 32 entries, two accumulators and two selected factors: 2 * (32 + 2) = 68
        // values of len lanes.
        uint64_t *buf = (uint64_t *)malloc(sizeof(uint64_t) * len * 2 * (entries + 2));
        if (buf == nullptr) {
            rc = -1;
            goto done;
        }
        uint64_t *tab[2] = {buf, buf + len * entries};
        uint64_t *acc[2] = {buf + 2 * len * entries, buf + 2 * len * entries + len};
        uint64_t *f[2] = {acc[1] + len, acc[1] + 2 * len};
        auto mul2 = [&](uint64_t *const x[2], const uint64_t *const y[2],
                        const uint64_t *const z[2]) { amm_ifma2(x, y, z, N, D, n0); };
        BT32 one[MINT_MAX_MODULUS_WORDS];
        for (int s = 0; s < 2; ++s) {
            zero_words(one, n[s].count);
            one[0] = 1;
            e[s].enter(tab[s], one);
            e[s].enter(tab[s] + len, b[s].words);
        }
        for (BWT i = 2; i < entries; ++i) {
            uint64_t *const x[2] = {tab[0] + i * len, tab[1] + i * len};
            const uint64_t *const y[2] = {tab[0] + (i - 1) * len, tab[1] + (i - 1) * len};
            const uint64_t *const z[2] = {tab[0] + len, tab[1] + len};
            mul2(x, y, z);
        }
        const BWT top = (bits[0] > bits[1] ? bits[0] : bits[1]) - 1;
        // Rounds down to a window boundary. For exponents of 512 and 500 bits, top is 511 and pos
        // 510, so the first window holds only two real bits and 102 full windows follow.
        BWT pos = top / w * w;
        for (int s = 0; s < 2; ++s)
            ifma_select(acc[s], tab[s], len, entries, window_at(exp[s], bits[s], pos, w));
        // Every round does five squarings and one multiplication for both sides; a zero window
        // multiplies by entry 0, which is 1 in Montgomery form.
        while (pos > 0) {
            pos -= w;
            for (BWT k = 0; k < w; ++k) mul2(acc, acc, acc);
            for (int s = 0; s < 2; ++s)
                ifma_select(f[s], tab[s], len, entries, window_at(exp[s], bits[s], pos, w));
            mul2(acc, acc, f);
        }
        for (int s = 0; s < 2; ++s) {
            BT32 out[MINT_MAX_MODULUS_WORDS];
            BWT nl = n[s].count, rn = used(mod[s]);
            e[s].leave(out, acc[s]);
            copy_words(r[s]->words, out, nl);
            zero_words(r[s]->words + nl, rn - nl);
            r[s]->count = rn;
            oxu::wipe(out, sizeof out);
        }
        oxu::wipe(buf, sizeof(uint64_t) * len * 2 * (entries + 2));
        free(buf);
        rc = 0;
    }
done:
    oxu::wipe(b, sizeof b);
    return rc;
}

}  // namespace mint
}  // namespace oxu
