// Random MINTs from the Hash_DRBG: see oxu_cc-3.2/mint_rand.h.
#include "oxu_cc-3.2/mint_rand.h"

#include <string.h>

#include "mint_internal.h"
#include "mint_rand_internal.h"
#include "util.h"

namespace oxu {

namespace {

const BWT kMaxBits = 32 * MINT_MAX_WORDS;
// Each rejection loop below accepts a draw with probability at least 1/2; 128 refusals in a
// row mean a broken generator, not bad luck (2^-128).
const int kMaxTries = 128;

void set_zero(MINT *x) { x->count = 0; }

}  // namespace

int rand_open(RandSource *src) {
    src->live = 0;
    int rc = HASHDRBG_Instantiate(&src->st, 1, 128, 0, nullptr, 0, nullptr, 0);
    if (rc != 0) {
        wipe(&src->st, sizeof src->st);
        return rc;
    }
    src->live = 1;
    return 0;
}

void rand_close(RandSource *src) {
    wipe(&src->st, sizeof src->st);
    src->live = 0;
}

int rand_fill(RandSource *src, BYTE *out, BT32 n) {
    if (n == 0) return 0;
    if (n > 65536) return -1;
    int rc;
    if (src == nullptr) {
        rc = HASHDRBG_GetRandNum(out, 8 * n);
    } else if (!src->live) {
        rc = -1;
    } else {
        rc = HASHDRBG_GenerateRand(out, &src->st, 8 * n, 128, nullptr, 0, 0);
    }
    if (rc != 0) wipe(out, n);
    return rc;
}

int mint_rand(RandSource *src, MINT *x, BWT bits) {
    if (bits > kMaxBits) {
        set_zero(x);
        return -1;
    }
    BWT n = (bits + 31) / 32;
    BYTE buf[4 * MINT_MAX_WORDS];
    int rc = rand_fill(src, buf, 4 * n);
    if (rc != 0) {
        set_zero(x);
        return rc;
    }
    for (BWT i = 0; i < n; ++i) x->words[i] = load_le32(buf + 4 * i);
    if (bits % 32 != 0) x->words[n - 1] &= (1u << (bits % 32)) - 1;
    x->count = n;
    wipe(buf, 4 * n);
    return 0;
}

int mint_rand_range(RandSource *src, MINT *x, BWT minBits, BWT maxBits) {
    if (minBits > maxBits || maxBits > kMaxBits) {
        set_zero(x);
        return -1;
    }
    // Uniform over [2^(minBits-1), 2^maxBits) by rejection from [0, 2^maxBits).
    for (int i = 0; i < kMaxTries; ++i) {
        int rc = mint_rand(src, x, maxBits);
        if (rc != 0) return rc;
        x->count = mint::norm(x->count, x->words);
        if (MINT_GetBitLength(x) >= minBits) return 0;
    }
    MINT_ClearSecurely(x);
    return -1;
}

int mint_rand_between(RandSource *src, MINT *x, const MINT *lo, const MINT *hi) {
    // d uniform in [0, w) with w = hi - lo - 1, then x = lo + 1 + d.
    MINT w, base, d;
    if (MINT_Compare(hi, lo) <= 0) {
        set_zero(x);
        return -1;
    }
    MINT_Sub(&w, hi, lo);
    if (MINT_SubInteger(&w, &w, 1) != 1 || MINT_GetBitLength(&w) == 0) {
        set_zero(x);
        return -1;
    }
    if (MINT_AddInteger(&base, lo, 1) != 0) {
        set_zero(x);
        return -1;
    }
    BWT bl = MINT_GetBitLength(&w);
    for (int i = 0; i < kMaxTries; ++i) {
        int rc = mint_rand(src, &d, bl);
        if (rc != 0) {
            set_zero(x);
            return rc;
        }
        if (MINT_Compare(&d, &w) < 0) {
            rc = MINT_Add(x, &base, &d);
            MINT_ClearSecurely(&d);
            if (rc != 0) {
                set_zero(x);
                return -1;
            }
            x->count = mint::norm(x->count, x->words);
            return 0;
        }
    }
    MINT_ClearSecurely(&d);
    set_zero(x);
    return -1;
}

}  // namespace oxu

extern "C" {

OXU_API void MINT_RandInit(void) {}

OXU_API int MINT_Rand(MINT *x, BWT bits) { return oxu::mint_rand(nullptr, x, bits); }

OXU_API int MINT_RandWithinRange(MINT *x, BWT minBits, BWT maxBits) {
    // One generator for the whole rejection loop.
    oxu::RandSource src;
    int rc = oxu::rand_open(&src);
    if (rc != 0) {
        x->count = 0;
        return rc;
    }
    rc = oxu::mint_rand_range(&src, x, minBits, maxBits);
    oxu::rand_close(&src);
    return rc;
}

OXU_API int MINT_RandWithinMINT(MINT *x, const MINT *lo, const MINT *hi) {
    oxu::RandSource src;
    int rc = oxu::rand_open(&src);
    if (rc != 0) {
        x->count = 0;
        return rc;
    }
    rc = oxu::mint_rand_between(&src, x, lo, hi);
    oxu::rand_close(&src);
    return rc;
}

OXU_API int MINT_RandOnes(MINT *x, BWT bits, BWT ones) {
    if (ones > bits) {
        x->count = 0;
        return -1;
    }
    int rc = MINT_Rand(x, bits);
    if (rc != 0) return rc;
    for (BWT i = bits - ones; i < bits; ++i) x->words[i / 32] |= 1u << (i % 32);
    return 0;
}

}  // extern "C"
