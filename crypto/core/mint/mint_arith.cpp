// MINT addition, subtraction and bitwise operations; see oxu_cc-3.2/mint.h.
#include "mint_internal.h"

using namespace oxu::mint;

namespace oxu {
namespace mint {

// Needs an >= bn; writes an words and returns the carry, 0 or 1. Each index is read before it is
// written, so r may be a or b.
BT32 add_words(BT32 *r, const BT32 *a, BWT an, const BT32 *b, BWT bn) {
    BT32 c = 0;
    BWT i = 0;
    for (; i < bn; ++i) {
        uint64_t t = (uint64_t)a[i] + b[i] + c;
        r[i] = (BT32)t;
        c = (BT32)(t >> 32);
    }
    for (; i < an; ++i) {
        uint64_t t = (uint64_t)a[i] + c;
        r[i] = (BT32)t;
        c = (BT32)(t >> 32);
    }
    return c;
}

// Needs an >= bn. The returned borrow is 0 when a >= b; callers order the operands by value first
// and so ignore it.
BT32 sub_words(BT32 *r, const BT32 *a, BWT an, const BT32 *b, BWT bn) {
    BT32 borrow = 0;
    BWT i = 0;
    for (; i < bn; ++i) {
        uint64_t t = (uint64_t)a[i] - b[i] - borrow;
        r[i] = (BT32)t;
        // A negative difference wraps in 64 bits and sets the top bit: 0 - 1 stores 0xFFFFFFFF and
        // borrows 1.
        borrow = (BT32)(t >> 63);
    }
    for (; i < an; ++i) {
        uint64_t t = (uint64_t)a[i] - borrow;
        r[i] = (BT32)t;
        borrow = (BT32)(t >> 63);
    }
    return borrow;
}

}  // namespace mint
}  // namespace oxu

// Returns 0, or -1 when a count exceeds kMax or the sum needs more than kMax words. Below full
// width, r needs room for one word more than the longer operand.
int MINT_Add_Core(BWT *rCount, BT32 *r, BWT aCount, const BT32 *a, BWT bCount, const BT32 *b) {
    if (aCount > kMax || bCount > kMax) return -1;
    if (aCount == 0 || bCount == 0) {
        const BT32 *src = aCount ? a : b;
        BWT n = aCount ? aCount : bCount;
        copy_words(r, src, n);
        *rCount = n;
        return 0;
    }
    // The shorter operand is the one with the smaller count (b when equal).
    const BT32 *l = a, *s = b;
    BWT ln = aCount, sn = bCount;
    if (aCount < bCount) {
        l = b, s = a, ln = bCount, sn = aCount;
    }
    if (ln < kMax) {
        BT32 c = add_words(r, l, ln, s, sn);
        if (c) r[ln] = 1;
        *rCount = ln + c;
        return 0;
    }
    // A full-width sum may not fit: form it aside so that r is untouched on failure.
    BT32 t[kMax];
    if (add_words(t, l, ln, s, sn)) return -1;
    memcpy(r, t, sizeof t);
    *rCount = ln;
    return 0;
}

// Stores the magnitude of a - b and returns its sign: 5 - 7 stores 2 and returns -1. Counts above
// kMax are cut to kMax, not rejected as in MINT_Add_Core. The resulting count may include zero top
// words.
int MINT_Sub_Core(BWT *rCount, BT32 *r, BWT aCount, const BT32 *a, BWT bCount, const BT32 *b) {
    if (aCount > kMax) aCount = kMax;
    if (bCount > kMax) bCount = kMax;
    int c = cmp_words(aCount, a, bCount, b);
    if (c == 0) {
        *rCount = 0;
        return 0;
    }
    const BT32 *l = c > 0 ? a : b, *s = c > 0 ? b : a;
    BWT ln = c > 0 ? aCount : bCount, sn = c > 0 ? bCount : aCount;
    // The smaller value has no significant word above the larger's count.
    if (sn > ln) sn = ln;
    sub_words(r, l, ln, s, sn);
    *rCount = ln;
    return c;
}

// r may be a or b, and it is changed only when the call succeeds.
int MINT_Add(MINT *r, const MINT *a, const MINT *b) {
    if (bad(a) || bad(b)) return -1;
    if (a->count == 0) {
        set_record(r, b);
        return 0;
    }
    if (b->count == 0) {
        set_record(r, a);
        return 0;
    }
    BWT n;
    if (MINT_Add_Core(&n, r->words, a->count, a->words, b->count, b->words) != 0) return -1;
    r->count = n;
    return 0;
}

int MINT_AddInteger(MINT *r, const MINT *a, BWT w) {
    if (bad(a)) return -1;
    if (w == 0) {
        set_record(r, a);
        return 0;
    }
    if (a->count == 0) {
        MINT_SetByInteger(r, w);
        return 0;
    }
    BWT n = a->count;
    // Would the carry run off the top of a full record?
    if (n == kMax) {
        BWT i = 1;
        // An unsigned sum smaller than w has wrapped: 0xFFFFFFFF + 2 gives 1. The carry then
        // climbs only through words that are all ones. Testing this before any write keeps r
        // intact on failure, even when r is a.
        bool carry = (BT32)(a->words[0] + w) < w;
        while (carry && i < n) carry = a->words[i++] == 0xFFFFFFFFu;
        if (carry) return -1;
    }
    BT32 c = add_words(r->words, a->words, n, &w, 1);
    // A carry here implies n < kMax, since the check above has already turned away a full record
    // that overflows.
    if (c) r->words[n++] = 1;
    r->count = n;
    return 0;
}

// Stores the magnitude of a - b and returns its sign. Unless the values are equal, the count is
// the larger of the two operand counts, so it can cover zero top words.
int MINT_Sub(MINT *r, const MINT *a, const MINT *b) {
    BWT an = used(a), bn = used(b);
    int c = cmp_words(an, a->words, bn, b->words);
    if (c == 0) {
        r->count = 0;
        return 0;
    }
    const MINT *l = c > 0 ? a : b, *s = c > 0 ? b : a;
    BWT ln = c > 0 ? an : bn, sn = c > 0 ? bn : an;
    BWT rc = an > bn ? an : bn;
    // The smaller value can have the larger count through zero top words: for a = {1, 0, 0} and b
    // = {5}, ln is 1 and sn drops from 3 to 1, as sub_words requires.
    if (sn > ln) sn = ln;
    sub_words(r->words, l->words, ln, s->words, sn);
    // sub_words wrote only ln words, but the count will be rc; the words between must not keep old
    // contents.
    zero_words(r->words + ln, rc - ln);
    r->count = rc;
    return c;
}

// Returns -1 when a is below w, with the magnitude in r, and otherwise 1, even for a zero
// difference such as 5 - 5. Only an empty a with w = 0 returns 0.
int MINT_SubInteger(MINT *r, const MINT *a, BWT w) {
    BWT n = used(a);
    if (w == 0) {
        if (n == 0) {
            r->count = 0;
            return 0;
        }
        set_record(r, a);
        return 1;
    }
    // Leading zero words are left out of the comparison, so {3, 0} minus 5 is still seen as
    // negative.
    BWT s = norm(n, a->words);
    if (n == 0 || (s <= 1 && (s == 0 ? 0 : a->words[0]) < w)) {
        // a below w: the magnitude of the difference, negative.
        BT32 v = s == 0 ? 0 : a->words[0];
        MINT_SetByInteger(r, w - v);
        return -1;
    }
    sub_words(r->words, a->words, n, &w, 1);
    r->count = n;
    return 1;
}

// An empty operand counts as zero, so the result is a copy of the other one.
void MINT_OR(MINT *r, const MINT *a, const MINT *b) {
    BWT an = used(a), bn = used(b);
    if (an == 0 || bn == 0) {
        set_record(r, an ? a : b);
        return;
    }
    const MINT *l = an >= bn ? a : b;
    BWT small = an < bn ? an : bn, large = an >= bn ? an : bn;
    for (BWT i = 0; i < small; ++i) r->words[i] = a->words[i] | b->words[i];
    // Above the shorter operand the missing words count as zero, and OR with zero leaves the
    // longer operand's words as they are.
    copy_words(r->words + small, l->words + small, large - small);
    r->count = large;
}

// The count stays that of the longer operand even if words cancel: x XOR x gives zero words, not
// an empty record.
void MINT_XOR(MINT *r, const MINT *a, const MINT *b) {
    BWT an = used(a), bn = used(b);
    if (an == 0 || bn == 0) {
        set_record(r, an ? a : b);
        return;
    }
    const MINT *l = an >= bn ? a : b;
    BWT small = an < bn ? an : bn, large = an >= bn ? an : bn;
    for (BWT i = 0; i < small; ++i) r->words[i] = a->words[i] ^ b->words[i];
    copy_words(r->words + small, l->words + small, large - small);
    r->count = large;
}

void MINT_AND(MINT *r, const MINT *a, const MINT *b) {
    BWT an = used(a), bn = used(b);
    if (an == 0 || bn == 0) {
        r->count = 0;
        return;
    }
    BWT small = an < bn ? an : bn, large = an >= bn ? an : bn;
    for (BWT i = 0; i < small; ++i) r->words[i] = a->words[i] & b->words[i];
    // Words above the shorter operand are cleared, not trimmed: three words AND one word gives
    // count 3 with the upper two zero.
    zero_words(r->words + small, large - small);
    r->count = large;
}
