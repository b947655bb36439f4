// MINT long division and reduction; see oxu_cc-3.2/mint.h.
// Knuth's Algorithm D (TAOCP vol. 2, 4.3.1) with base 2^32. The normalised divisor and the
// shifted dividend are private copies, so the divisor record is never written: callers may
// share one modulus between threads.
#include "mint_internal.h"
#include "util.h"

using namespace oxu::mint;

namespace oxu {
namespace mint {

void divmod_words(BT32 *q, BT32 *x, BWT xn, const BT32 *m, BWT mn) {
    if (mn == 1) {
        uint64_t rem = 0;
        for (BWT i = xn; i-- > 0;) {
            uint64_t cur = rem << 32 | x[i];
            if (q) q[i] = (BT32)(cur / m[0]);
            rem = cur % m[0];
        }
        x[0] = (BT32)rem;
        zero_words(x + 1, xn - 1);
        return;
    }
    const unsigned s = (unsigned)__builtin_clz(m[mn - 1]);
    BT32 d[kWork];
    BT32 u[kWork + 1];
    for (BWT i = mn; i-- > 0;) d[i] = (m[i] << s) | (s && i ? m[i - 1] >> (32 - s) : 0);
    u[xn] = s ? x[xn - 1] >> (32 - s) : 0;
    for (BWT i = xn; i-- > 0;) u[i] = (x[i] << s) | (s && i ? x[i - 1] >> (32 - s) : 0);

    const BT32 dtop = d[mn - 1], dnext = d[mn - 2];
    for (BWT j = xn - mn + 1; j-- > 0;) {
        // Estimate the digit from the top two words, then correct it with the third (the
        // estimate is then at most one too large).
        uint64_t num = (uint64_t)u[j + mn] << 32 | u[j + mn - 1];
        uint64_t qhat, rhat;
        if (u[j + mn] >= dtop) {
            qhat = 0xFFFFFFFFu;
            rhat = num - qhat * dtop;
        } else {
            qhat = num / dtop;
            rhat = num % dtop;
        }
        while (rhat <= 0xFFFFFFFFu && qhat * dnext > (rhat << 32 | u[j + mn - 2])) {
            --qhat;
            rhat += dtop;
        }
        // Multiply and subtract.
        uint64_t k = 0, br = 0;
        for (BWT i = 0; i < mn; ++i) {
            uint64_t p = qhat * d[i] + k;
            k = p >> 32;
            uint64_t t = (uint64_t)u[i + j] - (BT32)p - br;
            u[i + j] = (BT32)t;
            br = t >> 63;
        }
        uint64_t t = (uint64_t)u[j + mn] - k - br;
        u[j + mn] = (BT32)t;
        if (t >> 63) {
            // Went negative: the estimate was one too large; add the divisor back.
            --qhat;
            uint64_t c = 0;
            for (BWT i = 0; i < mn; ++i) {
                uint64_t v = (uint64_t)u[i + j] + d[i] + c;
                u[i + j] = (BT32)v;
                c = v >> 32;
            }
            u[j + mn] += (BT32)c;
        }
        if (q) q[j] = (BT32)qhat;
    }
    shr_bits(x, u, mn, s);
    zero_words(x + mn, xn - mn);
    oxu::wipe(u, sizeof u);
    oxu::wipe(d, sizeof d);
}

}  // namespace mint
}  // namespace oxu

int MINT_DivInteger(MINT *q, BWT *rem, const MINT *a, BWT w) {
    if (w == 0 || bad(a)) return -1;
    BWT n = a->count;
    uint64_t r = 0;
    for (BWT i = n; i-- > 0;) {
        uint64_t cur = r << 32 | a->words[i];
        q->words[i] = (BT32)(cur / w);
        r = cur % w;
    }
    q->count = n;
    *rem = (BWT)r;
    return 0;
}

int MINT_ModInteger(BWT *rem, const MINT *a, BWT w) {
    if (w == 0 || bad(a)) return -1;
    uint64_t r = 0;
    for (BWT i = a->count; i-- > 0;) r = (r << 32 | a->words[i]) % w;
    *rem = (BWT)r;
    return 0;
}

int MINT_Mod2ExpN(MINT *x, BWT n) {
    if (n > 32 * kMax || bad(x)) return -1;
    BWT k = n / 32, b = n % 32;
    BWT nc = k + (b ? 1 : 0);
    if (nc > x->count) zero_words(x->words + x->count, nc - x->count);
    if (b) x->words[k] &= ((BT32)1 << b) - 1;
    x->count = nc;
    return 0;
}

int MINT_ModClassic_Core(BWT *xCount, BT32 *x, BWT mCount, const BT32 *m) {
    if (*xCount > kMax || mCount > kMax) return -1;
    BWT mn = norm(mCount, m);
    if (mn == 0) return -1;
    BWT xn = norm(*xCount, x);
    if (xn >= mn) divmod_words(nullptr, x, xn, m, mn);
    *xCount = norm(xn < mn ? xn : mn, x);
    return 0;
}

int MINT_ModClassic(MINT *x, const MINT *m) {
    if (x == m || bad(x) || bad(m) || sig(m) == 0) return -1;
    int c = MINT_Compare(x, m);
    if (c < 0) {
        x->count = sig(x);
        return 0;
    }
    if (c == 0) {
        x->count = 0;
        return 0;
    }
    return MINT_ModClassic_Core(&x->count, x->words, m->count, m->words);
}

int MINT_Div_Core(BWT *qCount, BT32 *q, BWT *rCount, BT32 *r, BWT mCount, const BT32 *m) {
    if (*rCount > kMax || mCount > kMax) return -1;
    BWT mn = norm(mCount, m);
    if (mn == 0) return -1;
    BWT rn = *rCount;
    if (rn < mn) {
        zero_words(r + rn, mn - rn);
        *qCount = 0;
    } else {
        divmod_words(q, r, rn, m, mn);
        *qCount = norm(rn - mn + 1, q);
    }
    *rCount = mn;
    return 0;
}

int MINT_Div(MINT *q, MINT *r, const MINT *a, const MINT *m) {
    if (q == m || q == r || r == m) return -1;
    if (bad(a) || bad(m) || sig(m) == 0) return -1;
    int c = MINT_Compare(a, m);
    if (a->count == 0) {
        q->count = 0;
        r->count = 0;
        return 0;
    }
    if (c < 0) {
        set_record(r, a);
        q->count = 0;
        return 0;
    }
    if (c == 0) {
        MINT_SetByInteger(q, 1);
        r->count = 0;
        return 0;
    }
    // The quotient is formed aside so that q may be a; r may be a (it takes a's value first).
    MINT qt;
    set_record(r, a);
    if (MINT_Div_Core(&qt.count, qt.words, &r->count, r->words, m->count, m->words) != 0) return -1;
    memcpy(q->words, qt.words, (size_t)qt.count * 4);
    q->count = qt.count;
    return 0;
}
