// GHASH (SP 800-38D, 6.4) for GCM without tables: carry-less multiplication through PCLMULQDQ
// (VPCLMULQDQ on ZMM registers, sixteen blocks per reduction, where AVX-512 has it)
// when the processor has it, otherwise a constant-time 64-bit integer-multiply path. Both give
// identical results; neither indexes memory with secret data.
#ifndef OXU_CC_GHASH_INTERNAL_H
#define OXU_CC_GHASH_INTERNAL_H

#include <stddef.h>

#include "oxu_cc-3.2/base_define.h"

namespace oxu {

struct GHashKey {
    BYTE h[16];        // H as a block
    BYTE hpow[8][16];  // clmul path: H^1..H^8, byte-reversed, for eight blocks per reduction
    BYTE hkar[8][16];  // clmul path: low half ^ high half of each power (Karatsuba middle term)
    // VPCLMULQDQ paths: H^32 down to H^1, byte-reversed, four to a 512-bit register; GHASH alone
    // reads the last sixteen (the clmul path makes only those), the stitched AES-GCM all 32 with
    // their Karatsuba terms (each power's halves XORed, in both halves).
    BYTE hwide[32][16];
    BYTE hwide_kar[32][16];
    bool clmul, wide;
};

void ghash_init(GHashKey *k, const BYTE h[16]);
// y = (...((y ^ x1) * H) ^ x2) * H ...) over nblocks whole blocks of x.
void ghash_blocks(const GHashKey *k, BYTE y[16], const BYTE *x, size_t nblocks);
// Portable product z = x * y in GF(2^128) with the GCM bit order; z may alias x or y.
void gf128_mul(BYTE z[16], const BYTE x[16], const BYTE y[16]);
void ghash_wipe(GHashKey *k);

}  // namespace oxu

#endif
