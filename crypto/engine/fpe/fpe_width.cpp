// Exact digit widths from powers of the radix (see fpe_internal.h).
#include "fpe_internal.h"

void fpe_walk_start(FpePowerWalk *w, BWT radix) {
    MINT_SetByInteger(&w->power, 1);
    w->radix = radix;
    w->k = 0;
    w->radix_is_pow2 = radix != 0 && (radix & (radix - 1)) == 0;
}

int fpe_walk_step(FpePowerWalk *w) {
    // In place: a product that does not fit leaves the record untouched.
    if (MINT_MultInteger(&w->power, &w->power, w->radix) != 0) return -1;
    while (w->power.count > 0 && w->power.words[w->power.count - 1] == 0) w->power.count--;
    w->k++;
    return 0;
}

BWT fpe_walk_bits(const FpePowerWalk *w) {
    if (w->k == 0) return 0;
    // r^k is a power of two only when r is: then r^k - 1 is one bit shorter.
    BWT bits = MINT_GetBitLength(&w->power);
    return w->radix_is_pow2 ? bits - 1 : bits;
}

int fpe_ceil_bits(BWT radix, BWT k, BWT *bits) {
    if (radix < 2) return -1;
    if (k > 32 * MINT_MAX_WORDS) return -1;  // r^k >= 2^k
    // small powers in a machine word, the rest on the big integers
    uint64_t p = 1;
    BWT j = 0;
    while (j < k && p <= UINT64_MAX / radix) {
        p *= radix;
        j++;
    }
    if (j == k) {
        BWT n = 0;
        for (uint64_t x = p - 1; x != 0; x >>= 1) n++;
        *bits = n;
        return 0;
    }
    FpePowerWalk w;
    fpe_walk_start(&w, radix);
    while (w.k < k) {
        if (fpe_walk_step(&w) != 0) return -1;
    }
    *bits = fpe_walk_bits(&w);
    return 0;
}

BWT fpe_max_digits(BWT radix, BWT bits) {
    FpePowerWalk w;
    fpe_walk_start(&w, radix);
    for (;;) {
        if (fpe_walk_step(&w) != 0) return w.k;
        if (fpe_walk_bits(&w) > bits) return w.k - 1;
    }
}
