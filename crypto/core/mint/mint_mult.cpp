// MINT schoolbook multiplication and squaring; see oxu_cc-3.2/mint.h.
// Every product is 32 x 32 -> 64 bits with a one-word carry; the row loops are unrolled four
// times since they carry the whole cost of modular exponentiation.
#include "mint_internal.h"

using namespace oxu::mint;

namespace {

// rp[0..n) = ap[0..n) * w; returns the carry word.
inline BT32 mul_row(BT32 *rp, const BT32 *ap, BWT n, BT32 w) {
    uint64_t c = 0;
    for (; n >= 4; n -= 4, ap += 4, rp += 4) {
        uint64_t t0 = (uint64_t)ap[0] * w + c;
        rp[0] = (BT32)t0;
        uint64_t t1 = (uint64_t)ap[1] * w + (t0 >> 32);
        rp[1] = (BT32)t1;
        uint64_t t2 = (uint64_t)ap[2] * w + (t1 >> 32);
        rp[2] = (BT32)t2;
        uint64_t t3 = (uint64_t)ap[3] * w + (t2 >> 32);
        rp[3] = (BT32)t3;
        c = t3 >> 32;
    }
    for (; n > 0; --n, ++ap, ++rp) {
        uint64_t t = (uint64_t)*ap * w + c;
        *rp = (BT32)t;
        c = t >> 32;
    }
    return (BT32)c;
}

// rp[0..n) += ap[0..n) * w; returns the carry word. (2^32-1)^2 + 2 (2^32-1) fits 64 bits.
inline BT32 mul_add_row(BT32 *rp, const BT32 *ap, BWT n, BT32 w) {
    uint64_t c = 0;
    for (; n >= 4; n -= 4, ap += 4, rp += 4) {
        uint64_t t0 = (uint64_t)ap[0] * w + rp[0] + c;
        rp[0] = (BT32)t0;
        uint64_t t1 = (uint64_t)ap[1] * w + rp[1] + (t0 >> 32);
        rp[1] = (BT32)t1;
        uint64_t t2 = (uint64_t)ap[2] * w + rp[2] + (t1 >> 32);
        rp[2] = (BT32)t2;
        uint64_t t3 = (uint64_t)ap[3] * w + rp[3] + (t2 >> 32);
        rp[3] = (BT32)t3;
        c = t3 >> 32;
    }
    for (; n > 0; --n, ++ap, ++rp) {
        uint64_t t = (uint64_t)*ap * w + *rp + c;
        *rp = (BT32)t;
        c = t >> 32;
    }
    return (BT32)c;
}

// Result count of a product whose natural count may exceed a record: the natural count when it
// fits, else the normalised operands' count when that fits, else 0 (refused).
BWT product_count(BWT an, BWT sa, BWT bn, BWT sb) {
    if (an + bn <= kMax) return an + bn;
    if (sa + sb <= kMax) return sa + sb;
    return 0;
}

}  // namespace

namespace oxu {
namespace mint {

void mul_words(BT32 *r, const BT32 *a, BWT an, const BT32 *b, BWT bn) {
    r[bn] = mul_row(r, b, bn, a[0]);
    for (BWT j = 1; j < an; ++j) r[j + bn] = mul_add_row(r + j, b, bn, a[j]);
}

void sqr_words(BT32 *r, const BT32 *a, BWT n) {
    zero_words(r, 2 * n);
    // Cross products a[i] a[j], j < i.
    for (BWT i = 1; i < n; ++i) r[2 * i] = mul_add_row(r + i, a, i, a[i]);
    // Double words 1 .. 2n-2 (the top word is still zero, word 0 has no cross product).
    BT32 top = 0;
    for (BWT i = 1; i < 2 * n; ++i) {
        BT32 w = r[i];
        r[i] = w << 1 | top;
        top = w >> 31;
    }
    // Add the squares a[i]^2 at words 2i, 2i+1.
    uint64_t c = 0;
    for (BWT i = 0; i < n; ++i) {
        uint64_t sq = (uint64_t)a[i] * a[i];
        uint64_t lo = (uint64_t)r[2 * i] + (BT32)sq + c;
        r[2 * i] = (BT32)lo;
        uint64_t hi = (uint64_t)r[2 * i + 1] + (sq >> 32) + (lo >> 32);
        r[2 * i + 1] = (BT32)hi;
        c = hi >> 32;
    }
}

BT32 mul_add_words_n(BT32 *rp, const BT32 *ap, BWT n, BT32 w) { return mul_add_row(rp, ap, n, w); }

}  // namespace mint
}  // namespace oxu

int MINT_MultInteger(MINT *r, const MINT *a, BWT w) {
    if (bad(a)) return -1;
    BWT n = a->count;
    if (w == 0 || n == 0) {
        r->count = 0;
        return 0;
    }
    if (n == kMax) {
        BT32 t[kMax];
        if (mul_row(t, a->words, n, w) != 0) return -1;
        memcpy(r->words, t, sizeof t);
        r->count = n;
        return 0;
    }
    BT32 c = mul_row(r->words, a->words, n, w);
    if (c) r->words[n++] = c;
    r->count = n;
    return 0;
}

int MINT_Mult_Core(BWT *rCount, BT32 *r, BWT aCount, const BT32 *a, BWT bCount, const BT32 *b) {
    if (aCount + (uint64_t)bCount > kMax) return -1;
    if (aCount == 0 || bCount == 0) {
        *rCount = 0;
        return 0;
    }
    mul_words(r, a, aCount, b, bCount);
    *rCount = aCount + bCount;
    return 0;
}

int MINT_Mult(MINT *r, const MINT *a, const MINT *b) {
    if (bad(a) || bad(b)) return -1;
    BWT an = a->count, bn = b->count;
    if (an == 0 || bn == 0) {
        r->count = 0;
        return 0;
    }
    BWT rc = product_count(an, sig(a), bn, sig(b));
    if (rc == 0) {
        // Significant words one over the record: the product itself may still fit.
        an = sig(a), bn = sig(b);
        if (an + bn != kMax + 1) return -1;
        BT32 t[kMax + 1];
        mul_words(t, a->words, an, b->words, bn);
        if (t[kMax] != 0) return -1;
        memcpy(r->words, t, kMax * 4);
        r->count = kMax;
        return 0;
    }
    if (rc < an + bn) {
        an = sig(a);
        bn = sig(b);
        if (an == 0 || bn == 0) {
            r->count = 0;
            return 0;
        }
    }
    if (r != a && r != b) {
        mul_words(r->words, a->words, an, b->words, bn);
    } else {
        BT32 t[kMax];
        mul_words(t, a->words, an, b->words, bn);
        memcpy(r->words, t, (size_t)rc * 4);
    }
    r->count = rc;
    return 0;
}

int MINT_Square_Core(BWT *rCount, BT32 *r, BWT n, const BT32 *a) {
    if (2 * (uint64_t)n > kMax) return -1;
    if (n == 0) {
        *rCount = 0;
        return 0;
    }
    sqr_words(r, a, n);
    *rCount = 2 * n;
    return 0;
}

int MINT_Square(MINT *r, const MINT *a) {
    if (bad(a)) return -1;
    BWT n = a->count;
    if (n == 0) {
        r->count = 0;
        return 0;
    }
    BWT rc = product_count(n, sig(a), n, sig(a));
    if (rc == 0) return -1;
    if (rc < 2 * n) {
        n = sig(a);
        if (n == 0) {
            r->count = 0;
            return 0;
        }
    }
    if (r != a) {
        sqr_words(r->words, a->words, n);
    } else {
        BT32 t[kMax];
        sqr_words(t, a->words, n);
        memcpy(r->words, t, (size_t)rc * 4);
    }
    r->count = rc;
    return 0;
}
