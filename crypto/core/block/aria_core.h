// ARIA (RFC 5794) shared by aria.cpp, aria_192.cpp and aria_256.cpp; see aria.h. Each unit
// instantiates the key schedule and block routine with its round count R and constant order.
#ifndef OXU_CC_ARIA_CORE_H
#define OXU_CC_ARIA_CORE_H

#include "oxu_cc-3.2/base_define.h"
#include "block_io.h"
#include "util.h"

namespace oxu {

extern const BYTE ARIA_S[4][256];  // S1, S2, S1^-1, S2^-1
extern const BYTE ARIA_C[3][16];   // C1, C2, C3
extern const BT32 ARIA_T1[256], ARIA_T2[256], ARIA_T3[256], ARIA_T4[256];
extern const BT32 ARIA_T5[256], ARIA_T6[256], ARIA_T7[256], ARIA_T8[256];

namespace aria {

// Diffusion layer A (RFC 5794, 2.4.3), an involution.
inline void diffuse(BYTE *y, const BYTE *x) {
    BYTE t[16];
    t[0] = x[3] ^ x[4] ^ x[6] ^ x[8] ^ x[9] ^ x[13] ^ x[14];
    t[1] = x[2] ^ x[5] ^ x[7] ^ x[8] ^ x[9] ^ x[12] ^ x[15];
    t[2] = x[1] ^ x[4] ^ x[6] ^ x[10] ^ x[11] ^ x[12] ^ x[15];
    t[3] = x[0] ^ x[5] ^ x[7] ^ x[10] ^ x[11] ^ x[13] ^ x[14];
    t[4] = x[0] ^ x[2] ^ x[5] ^ x[8] ^ x[11] ^ x[14] ^ x[15];
    t[5] = x[1] ^ x[3] ^ x[4] ^ x[9] ^ x[10] ^ x[14] ^ x[15];
    t[6] = x[0] ^ x[2] ^ x[7] ^ x[9] ^ x[10] ^ x[12] ^ x[13];
    t[7] = x[1] ^ x[3] ^ x[6] ^ x[8] ^ x[11] ^ x[12] ^ x[13];
    t[8] = x[0] ^ x[1] ^ x[4] ^ x[7] ^ x[10] ^ x[13] ^ x[15];
    t[9] = x[0] ^ x[1] ^ x[5] ^ x[6] ^ x[11] ^ x[12] ^ x[14];
    t[10] = x[2] ^ x[3] ^ x[5] ^ x[6] ^ x[8] ^ x[13] ^ x[15];
    t[11] = x[2] ^ x[3] ^ x[4] ^ x[7] ^ x[9] ^ x[12] ^ x[14];
    t[12] = x[1] ^ x[2] ^ x[6] ^ x[7] ^ x[9] ^ x[11] ^ x[12];
    t[13] = x[0] ^ x[3] ^ x[6] ^ x[7] ^ x[8] ^ x[10] ^ x[13];
    t[14] = x[0] ^ x[3] ^ x[4] ^ x[5] ^ x[9] ^ x[11] ^ x[14];
    t[15] = x[1] ^ x[2] ^ x[4] ^ x[5] ^ x[8] ^ x[10] ^ x[15];
    memcpy(y, t, 16);
}

// FO (odd, substitution layer S1 S2 S1^-1 S2^-1) or FE (even, S1^-1 S2^-1 S1 S2), then A.
inline void round_fn(BYTE *out, const BYTE *d, const BYTE *k, bool odd) {
    static const int kOdd[4] = {0, 1, 2, 3}, kEven[4] = {2, 3, 0, 1};
    const int *box = odd ? kOdd : kEven;
    BYTE t[16];
    for (int i = 0; i < 16; ++i) t[i] = ARIA_S[box[i & 3]][d[i] ^ k[i]];
    diffuse(out, t);
}

// out = x rotated right by n bits as a 128-bit big-endian number.
inline void rotr128(BYTE *out, const BYTE *x, unsigned n) {
    unsigned q = n / 8, r = n % 8;
    for (unsigned i = 0; i < 16; ++i) {
        unsigned hi = x[(i + 16 - q) % 16], lo = x[(i + 15 - q) % 16];
        out[i] = (BYTE)(r ? (hi >> r) | (lo << (8 - r)) : hi);
    }
}

// RFC 5794 2.2: W0..W3 from KL, KR and the unit's constants, then ek1..ek(R+1) and the
// decryption keys dk1 = ek(R+1), dk(i) = A(ek(R+2-i)), dk(R+1) = ek1 behind them.
// KEYLEN bytes of key are read whatever length the caller declares.
template <int R, int KEYLEN, int CK1>
void make_round_key(void *roundKey, const BYTE *key) {
    BYTE w[4][16], kr[16] = {0};
    memcpy(w[0], key, 16);
    memcpy(kr, key + 16, KEYLEN - 16);
    const BYTE *ck1 = ARIA_C[CK1], *ck2 = ARIA_C[(CK1 + 1) % 3], *ck3 = ARIA_C[(CK1 + 2) % 3];
    round_fn(w[1], w[0], ck1, true);
    for (int i = 0; i < 16; ++i) w[1][i] ^= kr[i];
    round_fn(w[2], w[1], ck2, false);
    for (int i = 0; i < 16; ++i) w[2][i] ^= w[0][i];
    round_fn(w[3], w[2], ck3, true);
    for (int i = 0; i < 16; ++i) w[3][i] ^= w[1][i];

    static const unsigned kRot[5] = {19, 31, 67, 97, 109};  // right rotations; 67 = left 61
    BYTE *ek = static_cast<BYTE *>(roundKey);
    for (int k = 0; k <= R; ++k) {
        BYTE *out = ek + 16 * k;
        rotr128(out, w[(k + 1) % 4], kRot[k / 4]);
        for (int i = 0; i < 16; ++i) out[i] ^= w[k % 4][i];
    }
    BYTE *dk = ek + 16 * (R + 1);
    memcpy(dk, ek + 16 * R, 16);
    for (int i = 1; i < R; ++i) diffuse(dk + 16 * i, ek + 16 * (R - i));
    memcpy(dk + 16 * R, ek, 16);
    wipe(w, sizeof w);
    wipe(kr, sizeof kr);
}

#define OXU_ARIA_B(w, n) (((w) >> (8 * (n))) & 0xff)

// One substitution-and-diffusion round on little-endian words, then the next round key.
#define OXU_ARIA_ROUND(Ta, Tb, Tc, Td)                                                            \
    do {                                                                                          \
        rk += 16;                                                                                 \
        BT32 t0 =                                                                                 \
            Ta[OXU_ARIA_B(w0, 0)] ^ Tb[OXU_ARIA_B(w0, 1)] ^ Tc[OXU_ARIA_B(w0, 2)] ^ Td[w0 >> 24]; \
        BT32 t1 =                                                                                 \
            Ta[OXU_ARIA_B(w1, 0)] ^ Tb[OXU_ARIA_B(w1, 1)] ^ Tc[OXU_ARIA_B(w1, 2)] ^ Td[w1 >> 24]; \
        BT32 t2 =                                                                                 \
            Ta[OXU_ARIA_B(w2, 0)] ^ Tb[OXU_ARIA_B(w2, 1)] ^ Tc[OXU_ARIA_B(w2, 2)] ^ Td[w2 >> 24]; \
        BT32 t3 =                                                                                 \
            Ta[OXU_ARIA_B(w3, 0)] ^ Tb[OXU_ARIA_B(w3, 1)] ^ Tc[OXU_ARIA_B(w3, 2)] ^ Td[w3 >> 24]; \
        BT32 u = t1 ^ t2 ^ t3;                                                                    \
        BT32 r = __builtin_bswap32(t0 ^ t1 ^ t2);                                                 \
        BT32 h = rotl32(t0 ^ t2 ^ t3, 16);                                                        \
        BT32 s = t0 ^ t1 ^ t3;                                                                    \
        s = ((s & 0x00ff00ffu) << 8) | ((s >> 8) & 0x00ff00ffu);                                  \
        w0 = r ^ h ^ s ^ load_le32(rk);                                                           \
        w1 = r ^ s ^ u ^ load_le32(rk + 4);                                                       \
        w2 = r ^ h ^ u ^ load_le32(rk + 8);                                                       \
        w3 = u ^ h ^ s ^ load_le32(rk + 12);                                                      \
    } while (0)

// The block routine over R + 1 round keys; encryption and decryption differ only in the keys.
template <int R>
inline void crypt(BYTE *block, const BYTE *rk) {
    BT32 w0 = load_le32(block) ^ load_le32(rk);
    BT32 w1 = load_le32(block + 4) ^ load_le32(rk + 4);
    BT32 w2 = load_le32(block + 8) ^ load_le32(rk + 8);
    BT32 w3 = load_le32(block + 12) ^ load_le32(rk + 12);
#pragma GCC unroll 8
    for (int i = 0; i < R / 2 - 1; ++i) {
        OXU_ARIA_ROUND(ARIA_T1, ARIA_T2, ARIA_T3, ARIA_T4);
        OXU_ARIA_ROUND(ARIA_T5, ARIA_T6, ARIA_T7, ARIA_T8);
    }
    OXU_ARIA_ROUND(ARIA_T1, ARIA_T2, ARIA_T3, ARIA_T4);
    rk += 16;
    // Last round: substitution layer of the even rounds, no diffusion.
#define OXU_ARIA_LAST(w)                                                          \
    ((BT32)ARIA_S[2][OXU_ARIA_B(w, 0)] | (BT32)ARIA_S[3][OXU_ARIA_B(w, 1)] << 8 | \
     (BT32)ARIA_S[0][OXU_ARIA_B(w, 2)] << 16 | (BT32)ARIA_S[1][(w) >> 24] << 24)
    store_block_le32(block, OXU_ARIA_LAST(w0) ^ load_le32(rk),
                     OXU_ARIA_LAST(w1) ^ load_le32(rk + 4), OXU_ARIA_LAST(w2) ^ load_le32(rk + 8),
                     OXU_ARIA_LAST(w3) ^ load_le32(rk + 12));
#undef OXU_ARIA_LAST
}

#undef OXU_ARIA_ROUND
#undef OXU_ARIA_B

}  // namespace aria
}  // namespace oxu

#endif
