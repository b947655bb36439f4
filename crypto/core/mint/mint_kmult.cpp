// Karatsuba multiplication and squaring of MINTs; see oxu_cc-3.2/mint.h.
// Intermediates live in stack buffers one level each; no level splits a one-word operand, which
// bounds the recursion by log2(130) whatever depth the caller asks for.
#include "mint_internal.h"

using namespace oxu::mint;

namespace {

// acc[off ..) += t (tn words), carry running up to acc_len. Everything is modulo B^acc_len: a
// piece of the middle term may reach past the product's words, the final sum never does.
void add_at(BT32 *acc, BWT acc_len, BWT off, const BT32 *t, BWT tn) {
    if (off >= acc_len) return;
    tn = norm(tn, t);
    if (tn > acc_len - off) tn = acc_len - off;
    if (tn == 0) return;
    add_words(acc + off, acc + off, acc_len - off, t, tn);
}

void sub_at(BT32 *acc, BWT acc_len, BWT off, const BT32 *t, BWT tn) {
    if (off >= acc_len) return;
    tn = norm(tn, t);
    if (tn > acc_len - off) tn = acc_len - off;
    if (tn == 0) return;
    sub_words(acc + off, acc + off, acc_len - off, t, tn);
}

// Signed |x - y| with its sign, both as word arrays.
int diff(BT32 *d, BWT *dn, const BT32 *x, BWT xn, const BT32 *y, BWT yn) {
    return MINT_Sub_Core(dn, d, xn, x, yn, y);
}

// r (an + bn words, zero-extended) = a * b.
void kmul(BT32 *r, const BT32 *a, BWT an, const BT32 *b, BWT bn, BWT depth,
          MINT_MultCoreFunc base) {
    BWT rn = an + bn;
    zero_words(r, rn);
    if (an == 0 || bn == 0) return;
    // X is the operand with the larger count (a when equal).
    const BT32 *x = a, *y = b;
    BWT p = an, q = bn;
    if (an < bn) x = b, y = a, p = bn, q = an;
    if (depth == 0 || p < 2) {
        BWT c;
        base(&c, r, an, a, bn, b);
        return;
    }
    BWT L = p - p / 2, m = q < L ? q : L;
    BT32 z0[kWork], z1[kWork], z2[kWork], dx[kWork], dy[kWork];
    kmul(z0, x, L, y, m, depth - 1, base);
    BWT z0n = L + m;
    kmul(z2, x + L, p - L, y + m, q - m, depth - 1, base);
    BWT z2n = (q > m) ? (p - L) + (q - m) : 0;
    BWT dxn, dyn;
    int sx = diff(dx, &dxn, x, L, x + L, p - L);
    int sy = diff(dy, &dyn, y, m, y + m, q - m);
    BWT z1n = 0;
    if (sx != 0 && sy != 0) {
        kmul(z1, dx, dxn, dy, dyn, depth - 1, base);
        z1n = dxn + dyn;
    }
    // r = z0 + z2 B^2L + (z0 + z2 - sx sy z1) B^L. The middle term is X0 Y1 + X1 Y0 >= 0, so
    // it is added as three pieces, subtracting last.
    copy_words(r, z0, z0n);
    add_at(r, rn, 2 * L, z2, z2n);
    add_at(r, rn, L, z0, z0n);
    add_at(r, rn, L, z2, z2n);
    if (z1n) {
        if (sx * sy > 0)
            sub_at(r, rn, L, z1, z1n);
        else
            add_at(r, rn, L, z1, z1n);
    }
}

void ksqr(BT32 *r, const BT32 *a, BWT n, BWT depth, MINT_SquareCoreFunc base) {
    BWT rn = 2 * n;
    zero_words(r, rn);
    if (n == 0) return;
    if (n < 2 || depth == 0) {
        BWT c;
        base(&c, r, n, a);
        return;
    }
    BWT L = n - n / 2, h = n / 2;
    BT32 z0[kWork], z1[kWork], z2[kWork], d[kWork];
    ksqr(z0, a, L, depth - 1, base);
    ksqr(z2, a + L, h, depth - 1, base);
    BWT dn;
    int sd = diff(d, &dn, a, L, a + L, h);
    BWT z1n = 0;
    if (sd != 0) {
        ksqr(z1, d, dn, depth - 1, base);
        z1n = 2 * dn;
    }
    copy_words(r, z0, 2 * L);
    add_at(r, rn, 2 * L, z2, 2 * h);
    add_at(r, rn, L, z0, 2 * L);
    add_at(r, rn, L, z2, 2 * h);
    if (z1n) sub_at(r, rn, L, z1, z1n);
}

}  // namespace

int MINT_KMult_Core(BWT *rCount, BT32 *r, BWT aCount, const BT32 *a, BWT bCount, const BT32 *b,
                    BWT depth, MINT_MultCoreFunc base) {
    if (aCount + (uint64_t)bCount > kMax) return -1;
    if (aCount == 0 || bCount == 0) {
        *rCount = 0;
        return 0;
    }
    kmul(r, a, aCount, b, bCount, depth, base);
    *rCount = aCount + bCount;
    return 0;
}

int MINT_KSquare_Core(BWT *rCount, BT32 *r, BWT n, const BT32 *a, BWT depth,
                      MINT_SquareCoreFunc base) {
    if (2 * (uint64_t)n > kMax) return -1;
    if (n == 0) {
        *rCount = 0;
        return 0;
    }
    ksqr(r, a, n, depth, base);
    *rCount = 2 * n;
    return 0;
}

int MINT_KMult(MINT *r, const MINT *a, const MINT *b, BWT depth) {
    if (bad(a) || bad(b)) return -1;
    BWT an = a->count, bn = b->count;
    if (an == 0 || bn == 0) {
        r->count = 0;
        return 0;
    }
    if (an + bn > kMax) {
        an = sig(a), bn = sig(b);
        if (an + bn > kMax) return -1;
        if (an == 0 || bn == 0) {
            r->count = 0;
            return 0;
        }
    }
    BT32 t[kMax];
    BWT rc;
    kmul(t, a->words, an, b->words, bn, depth, MINT_Mult_Core);
    rc = an + bn;
    memcpy(r->words, t, (size_t)rc * 4);
    r->count = rc;
    return 0;
}

int MINT_KSquare(MINT *r, const MINT *a, BWT depth) {
    if (bad(a)) return -1;
    BWT n = a->count;
    if (n == 0) {
        r->count = 0;
        return 0;
    }
    if (2 * n > kMax) {
        n = sig(a);
        if (2 * n > kMax) return -1;
        if (n == 0) {
            r->count = 0;
            return 0;
        }
    }
    BT32 t[kMax];
    ksqr(t, a->words, n, depth, MINT_Square_Core);
    memcpy(r->words, t, (size_t)(2 * n) * 4);
    r->count = 2 * n;
    return 0;
}
