// Digit strings and their numbers, and the modular addition of the plain drivers.
#include <string.h>

#include "fpe_internal.h"

namespace {

// Largest k with r^k < 2^32, and r^k: digits are moved k at a time through one word.
BWT chunk_digits(BWT radix, BWT *power) {
    uint64_t p = radix;
    BWT k = 1;
    while (p * radix <= 0xFFFFFFFFu) {
        p *= radix;
        k++;
    }
    *power = (BWT)p;
    return k;
}

// r^take for a chunk of take <= k digits (full = r^k).
BWT chunk_power(BWT radix, BWT take, BWT k, BWT full) {
    if (take == k) return full;
    BWT p = 1;
    for (BWT e = 0; e < take; e++) p *= radix;
    return p;
}

// Drops zero top words, so counts (and the cost of every operation) stay minimal.
void trim(MINT *x) {
    while (x->count > 0 && x->words[x->count - 1] == 0) x->count--;
}

int add_sub(void *a, BWT aLen, const void *b, BWT bLen, BWT radix, BWT width, bool add) {
    if (aLen != bLen) return FPE_ERR_OPERAND_LENGTH;
    if (radix < 2) return FPE_ERR_RADIX;
    if (uint64_t M = fpe_pow64(radix, aLen)) {
        // machine words when r^aLen fits: both operands are below M
        uint64_t x = 0, y = 0;
        for (BWT j = 0; j < aLen; j++) {
            x = x * radix + fpe_digit(a, width, j);
            y = y * radix + fpe_digit(b, width, j);
        }
        uint64_t r;
        if (add) {
            r = x + y;
            if (r < x || r >= M) r -= M;  // the carry past 2^64 is undone by the wrap
        } else {
            r = x >= y ? x - y : M - (y - x);
        }
        for (BWT j = aLen; j-- > 0;) {
            fpe_set_digit(a, width, j, (BWT)(r % radix));
            r /= radix;
        }
        return 0;
    }
    MINT x, y, mod;
    if (fpe_num(&x, a, width, aLen, radix) != 0 || fpe_num(&y, b, width, bLen, radix) != 0 ||
        fpe_power(&mod, radix, aLen) != 0) {
        return -1;
    }
    if (add) {
        if (MINT_Add(&x, &x, &y) != 0) return -1;
        if (MINT_Compare(&x, &mod) >= 0) MINT_Sub(&x, &x, &mod);
    } else if (MINT_Compare(&x, &y) >= 0) {
        MINT_Sub(&x, &x, &y);
    } else {
        // the subtraction gives |x - y|: adding the modulus first keeps the difference positive
        if (MINT_Add(&x, &x, &mod) != 0) return -1;
        MINT_Sub(&x, &x, &y);
    }
    fpe_str(a, width, aLen, &x, radix);
    fpe_clear(&x, mod.count + 1);
    fpe_clear(&y, mod.count + 1);
    return 0;
}

}  // namespace

uint64_t fpe_pow64(BWT radix, BWT k) {
    uint64_t p = 1;
    for (BWT j = 0; j < k; j++) {
        if (p > UINT64_MAX / radix) return 0;
        p *= radix;
    }
    return p;
}

int fpe_check_digits(const void *s, BWT width, BWT len, BWT radix) {
    for (BWT j = 0; j < len; j++) {
        if (fpe_digit(s, width, j) >= radix) return -1;
    }
    return 0;
}

int fpe_num(MINT *x, const void *s, BWT width, BWT len, BWT radix) {
    BWT full;
    BWT k = chunk_digits(radix, &full);
    MINT_SetByInteger(x, 0);
    BWT j = 0;
    while (j < len) {
        BWT take = len - j < k ? len - j : k;
        BWT chunk = 0;
        for (BWT e = 0; e < take; e++) chunk = chunk * radix + fpe_digit(s, width, j + e);
        if (MINT_MultInteger(x, x, chunk_power(radix, take, k, full)) != 0 ||
            MINT_AddInteger(x, x, chunk) != 0) {
            return -1;
        }
        trim(x);
        j += take;
    }
    return 0;
}

void fpe_str(void *s, BWT width, BWT len, const MINT *x, BWT radix) {
    BWT full;
    BWT k = chunk_digits(radix, &full);
    // only the words in use: a whole record is 524 bytes
    MINT q;
    q.count = x->count;
    memcpy(q.words, x->words, 4 * (size_t)x->count);
    BWT used = x->count;
    BWT j = len;
    while (j > 0) {
        BWT take = j < k ? j : k;
        BWT rem = 0;
        MINT_DivInteger(&q, &rem, &q, chunk_power(radix, take, k, full));
        trim(&q);
        for (BWT e = 0; e < take; e++) {
            fpe_set_digit(s, width, --j, rem % radix);
            rem /= radix;
        }
    }
    fpe_clear(&q, used);
}

int fpe_power(MINT *x, BWT radix, BWT m) {
    BWT full;
    BWT k = chunk_digits(radix, &full);
    MINT_SetByInteger(x, 1);
    while (m > 0) {
        BWT take = m < k ? m : k;
        if (MINT_MultInteger(x, x, chunk_power(radix, take, k, full)) != 0) return -1;
        trim(x);
        m -= take;
    }
    return 0;
}

void fpe_write_bytes(BYTE *out, BWT len, const MINT *x) {
    MINT_WriteLSNByteInByteArray(out, len, x);
}

void fpe_wipe(void *p, BWT len) {
    memset(p, 0, len);
    // the stores must stay although the memory is not read again
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

void fpe_clear(MINT *x, BWT words) {
    if (words > MINT_MAX_WORDS) words = MINT_MAX_WORDS;
    fpe_wipe(x->words, 4 * words);
    x->count = 0;
}

int BLOCK_ADDBYTE(void *a, BWT aLen, const void *b, BWT bLen, BWT radix) {
    return add_sub(a, aLen, b, bLen, radix, 1, true);
}
int BLOCK_SUBBYTE(void *a, BWT aLen, const void *b, BWT bLen, BWT radix) {
    return add_sub(a, aLen, b, bLen, radix, 1, false);
}
int BLOCK_ADDBT16(void *a, BWT aLen, const void *b, BWT bLen, BWT radix) {
    return add_sub(a, aLen, b, bLen, radix, 2, true);
}
int BLOCK_SUBBT16(void *a, BWT aLen, const void *b, BWT bLen, BWT radix) {
    return add_sub(a, aLen, b, bLen, radix, 2, false);
}
