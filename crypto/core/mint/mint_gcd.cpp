// MINT binary gcd, binary extended gcd and modular inverse; see oxu_cc-3.2/mint.h.
// Only subtractions and one-bit shifts (HAC 14.54 and 14.61). All working values are private
// stack records one word wider than a MINT, so operands of the full 130 words are accepted.
#include "mint_internal.h"
#include "util.h"

using namespace oxu::mint;

namespace {

// A signed magnitude: count, sign (1, 0, -1) and words.
struct SNum {
    BWT n;
    int s;
    BT32 w[kWork];
};

void snum_set(SNum &x, const BT32 *w, BWT n) {
    n = norm(n, w);
    copy_words(x.w, w, n);
    x.n = n;
    x.s = n ? 1 : 0;
}

bool snum_even(const SNum &x) { return x.n == 0 || (x.w[0] & 1) == 0; }

void snum_half(SNum &x) {
    shr_bits(x.w, x.w, x.n, 1);
    x.n = norm(x.n, x.w);
    if (x.n == 0) x.s = 0;
}

// a = a + op * c, op = 1 or -1, on magnitudes and signs.
void snum_addsub(SNum &a, const SNum &c, int op) {
    if (c.s == 0) return;
    int sc = c.s * op;
    if (a.s == 0) {
        copy_words(a.w, c.w, c.n);
        a.n = c.n;
        a.s = sc;
        return;
    }
    if (a.s == sc) {
        BT32 carry;
        BWT n;
        if (a.n >= c.n) {
            carry = add_words(a.w, a.w, a.n, c.w, c.n);
            n = a.n;
        } else {
            carry = add_words(a.w, c.w, c.n, a.w, a.n);
            n = c.n;
        }
        if (carry) a.w[n++] = 1;
        a.n = n;
        return;
    }
    int d = cmp_words(a.n, a.w, c.n, c.w);
    if (d == 0) {
        a.n = 0;
        a.s = 0;
        return;
    }
    if (d > 0) {
        sub_words(a.w, a.w, a.n, c.w, c.n);
    } else {
        sub_words(a.w, c.w, c.n, a.w, a.n);
        a.n = c.n;
    }
    a.n = norm(a.n, a.w);
    a.s = d * a.s;
}

// Removes the trailing zero bits of x (x non-zero).
void strip_twos(SNum &x) {
    BWT k = 0;
    while (x.w[k] == 0) ++k;
    unsigned t = (unsigned)__builtin_ctz(x.w[k]);
    shr_bits(x.w, x.w + k, x.n - k, t);
    x.n = norm(x.n - k, x.w);
}

// Number of low zero bits the two non-zero numbers share; both are shifted right by it.
BWT common_twos(SNum &u, SNum &v) {
    BWT k = 0;
    while (u.w[k] == 0 && v.w[k] == 0) ++k;
    unsigned t = (unsigned)__builtin_ctz(u.w[k] | v.w[k]);
    shr_bits(u.w, u.w + k, u.n - k, t);
    u.n = norm(u.n - k, u.w);
    shr_bits(v.w, v.w + k, v.n - k, t);
    v.n = norm(v.n - k, v.w);
    return 32 * k + t;
}

// out = v << shift (the result is known to fit the caller's storage).
void put_shifted(BWT *out_count, BT32 *out, const SNum &v, BWT shift) {
    BWT k = shift / 32, s = shift % 32;
    BWT n = v.n + k + (s ? 1 : 0);
    BT32 t[kWork + kMax];
    zero_words(t, n);
    for (BWT i = 0; i < v.n; ++i) {
        t[i + k] |= v.w[i] << s;
        if (s) t[i + k + 1] |= v.w[i] >> (32 - s);
    }
    n = norm(n, t);
    copy_words(out, t, n);
    *out_count = n;
}

void put(BWT *out_count, BT32 *out, const SNum &x) {
    copy_words(out, x.w, x.n);
    *out_count = x.n;
}

}  // namespace

void MINT_BinGCD_Core(BWT *gCount, BT32 *g, BWT aCount, const BT32 *a, BWT bCount, const BT32 *b) {
    SNum u, v;
    snum_set(u, a, aCount > kMax ? kMax : aCount);
    snum_set(v, b, bCount > kMax ? kMax : bCount);
    if (u.n == 0 || v.n == 0) {
        put(gCount, g, u.n ? u : v);
        return;
    }
    BWT shift = common_twos(u, v);
    while (u.n != 0) {
        strip_twos(u);
        strip_twos(v);
        int c = cmp_words(u.n, u.w, v.n, v.w);
        SNum &big = c >= 0 ? u : v;
        const SNum &small = c >= 0 ? v : u;
        sub_words(big.w, big.w, big.n, small.w, small.n);
        big.n = norm(big.n, big.w);
        snum_half(big);
    }
    put_shifted(gCount, g, v, shift);
    oxu::wipe(&u, sizeof u);
    oxu::wipe(&v, sizeof v);
}

void MINT_BinGCD(MINT *g, const MINT *a, const MINT *b) {
    if (MINT_Compare(a, b) == 0) {
        set_record(g, a);
        return;
    }
    bool a_big = MINT_Compare(a, b) > 0;
    const MINT *l = a_big ? a : b, *s = a_big ? b : a;
    // The core works on private copies, so g may be a or b.
    MINT_BinGCD_Core(&g->count, g->words, used(l), l->words, used(s), s->words);
}

namespace {

struct ExtResult {
    SNum C, D, g;  // C a + D b = g; C and D may exceed the operands (below twice them)
    int sign;      // sign of D, or minus that of C when D is zero
};

// HAC 14.61 on a and b (both non-zero, at most 130 words).
void ext_gcd(ExtResult &res, const SNum &a, const SNum &b) {
    SNum X = a, Y = b;
    BWT shift = common_twos(X, Y);
    // Invariants: A X + B Y = u and C X + D Y = v.
    SNum u = X, v = Y, A, B;
    SNum &C = res.C, &D = res.D;
    A.n = 1, A.s = 1, A.w[0] = 1;
    B.n = 0, B.s = 0;
    C.n = 0, C.s = 0;
    D.n = 1, D.s = 1, D.w[0] = 1;
    for (;;) {
        while (snum_even(u)) {
            snum_half(u);
            if (!snum_even(A) || !snum_even(B)) {
                snum_addsub(A, Y, 1);
                snum_addsub(B, X, -1);
            }
            snum_half(A);
            snum_half(B);
        }
        while (snum_even(v)) {
            snum_half(v);
            if (!snum_even(C) || !snum_even(D)) {
                snum_addsub(C, Y, 1);
                snum_addsub(D, X, -1);
            }
            snum_half(C);
            snum_half(D);
        }
        if (cmp_words(u.n, u.w, v.n, v.w) >= 0) {
            snum_addsub(u, v, -1);
            snum_addsub(A, C, -1);
            snum_addsub(B, D, -1);
        } else {
            snum_addsub(v, u, -1);
            snum_addsub(C, A, -1);
            snum_addsub(D, B, -1);
        }
        if (u.n == 0) break;
    }
    BWT gn;
    put_shifted(&gn, res.g.w, v, shift);
    res.g.n = gn;
    res.g.s = gn ? 1 : 0;
    res.sign = D.s != 0 ? D.s : (C.s != 0 ? -C.s : 0);
    oxu::wipe(&A, sizeof A);
    oxu::wipe(&B, sizeof B);
    oxu::wipe(&u, sizeof u);
    oxu::wipe(&v, sizeof v);
    oxu::wipe(&X, sizeof X);
    oxu::wipe(&Y, sizeof Y);
}

}  // namespace

int MINT_BinExtGCD_Core(BWT *xCount, BT32 *x, BWT *yCount, BT32 *y, BWT *gCount, BT32 *g,
                        BWT aCount, const BT32 *a, BWT bCount, const BT32 *b) {
    SNum X, Y;
    snum_set(X, a, aCount > kMax ? kMax : aCount);
    snum_set(Y, b, bCount > kMax ? kMax : bCount);
    if (X.n == 0 && Y.n == 0) {
        *xCount = *yCount = *gCount = 0;
        return 0;
    }
    if (X.n == 0) {  // g = b = 0 a + 1 b
        put(gCount, g, Y);
        *xCount = 0;
        y[0] = 1;
        *yCount = 1;
        return 1;
    }
    if (Y.n == 0) {  // g = a = 1 a + 0 b
        put(gCount, g, X);
        x[0] = 1;
        *xCount = 1;
        *yCount = 0;
        return 0;
    }
    // The coefficients stay below twice the operands: 129 words keep them within a record.
    if (X.n > kMax - 1 || Y.n > kMax - 1) {
        *xCount = *yCount = *gCount = 0;
        return 0;
    }
    ExtResult res;
    ext_gcd(res, X, Y);
    put(gCount, g, res.g);
    put(xCount, x, res.C);
    put(yCount, y, res.D);
    int sign = res.sign;
    oxu::wipe(&res, sizeof res);
    return sign;
}

int MINT_BinExtGCD(MINT *x, MINT *y, MINT *g, const MINT *a, const MINT *b) {
    if (x == y || x == g || y == g) return 0;
    if (a == b) {
        set_record(g, a);
        MINT_SetByInteger(y, 1);
        x->count = 0;
        return 1;
    }
    // Private copies of the operands: an output may be an operand.
    MINT ca, cb;
    set_record(&ca, a);
    set_record(&cb, b);
    int s = MINT_BinExtGCD_Core(&x->count, x->words, &y->count, y->words, &g->count, g->words,
                                used(&ca), ca.words, used(&cb), cb.words);
    oxu::wipe(&ca, sizeof ca);
    oxu::wipe(&cb, sizeof cb);
    return s;
}

int MINT_Inverse(MINT *r, const MINT *a, const MINT *m) {
    if (r == m || a == m || bad(a) || bad(m) || sig(m) == 0) return -1;
    SNum M, A;
    snum_set(M, m->words, m->count);
    snum_set(A, a->words, a->count);
    if (A.n == 0) {  // gcd(m, 0) = m: only m = 1 has an inverse (0)
        if (M.n == 1 && M.w[0] == 1) {
            r->count = 0;
            return 0;
        }
        return MINT_ERR_NO_INVERSE;
    }
    ExtResult res;
    ext_gcd(res, M, A);
    int rc = MINT_ERR_NO_INVERSE;
    if (res.g.n == 1 && res.g.w[0] == 1) {
        // The coefficient of a, reduced modulo m (it may exceed m, even a record).
        SNum &D = res.D;
        if (cmp_words(D.n, D.w, M.n, M.w) >= 0) {
            divmod_words(nullptr, D.w, D.n, M.w, M.n);
            D.n = norm(M.n, D.w);
        }
        copy_words(r->words, D.w, D.n);
        r->count = D.n;
        if (res.sign < 0 && r->count != 0) {
            // A negative coefficient: the inverse is m - |coefficient|, with m's count.
            sub_words(r->words, M.w, M.n, r->words, r->count);
            zero_words(r->words + M.n, used(m) - M.n);
            r->count = used(m);
        }
        rc = 0;
    }
    oxu::wipe(&res, sizeof res);
    oxu::wipe(&A, sizeof A);
    return rc;
}
