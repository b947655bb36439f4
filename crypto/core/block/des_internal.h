// DES rounds shared by des.cpp and tdes.cpp: merged S-box/P tables, IP and IP^-1 as masked
// exchanges, and a fully unrolled 16-round pass.
#ifndef OXU_CC_DES_INTERNAL_H
#define OXU_CC_DES_INTERNAL_H

#include "oxu_cc-3.2/des.h"
#include "util.h"

namespace oxu {

extern const BYTE PC1[56];
extern const BYTE PC2[48];
extern const BT32 SBOX0[64], SBOX1[64], SBOX2[64], SBOX3[64], SBOX4[64], SBOX5[64], SBOX6[64],
    SBOX7[64];

// Fills 128 bytes of subkeys from key bytes 0-7.
void des_key_schedule(BYTE *rk, const BYTE *key);

// t = ((a >> s) ^ b) & m; b ^= t; a ^= t << s: swaps the masked bit groups of a and b.
#define DES_EXCH(a, b, s, m)                  \
    do {                                      \
        BT32 t_ = (((a) >> (s)) ^ (b)) & (m); \
        (b) ^= t_;                            \
        (a) ^= t_ << (s);                     \
    } while (0)

inline void des_ip(BT32 &l, BT32 &r) {
    DES_EXCH(l, r, 4, 0x0F0F0F0Fu);
    DES_EXCH(l, r, 16, 0x0000FFFFu);
    DES_EXCH(r, l, 2, 0x33333333u);
    DES_EXCH(r, l, 8, 0x00FF00FFu);
    DES_EXCH(l, r, 1, 0x55555555u);
}

// On the preoutput (a = R16, b = L16); a then goes to bytes 0-3.
inline void des_fp(BT32 &a, BT32 &b) {
    DES_EXCH(a, b, 1, 0x55555555u);
    DES_EXCH(b, a, 8, 0x00FF00FFu);
    DES_EXCH(b, a, 2, 0x33333333u);
    DES_EXCH(a, b, 16, 0x0000FFFFu);
    DES_EXCH(a, b, 4, 0x0F0F0F0Fu);
}

// f(R, K): the expansion E is never built; each 6-bit group is cut from R (group 1 wraps
// around to bit 32, group 8 to bit 1).
inline BT32 des_f(BT32 r, const BYTE *k) {
    return SBOX0[(rotl32(r, 5) ^ k[0]) & 63] ^ SBOX1[((r >> 23) ^ k[1]) & 63] ^
           SBOX2[((r >> 19) ^ k[2]) & 63] ^ SBOX3[((r >> 15) ^ k[3]) & 63] ^
           SBOX4[((r >> 11) ^ k[4]) & 63] ^ SBOX5[((r >> 7) ^ k[5]) & 63] ^
           SBOX6[((r >> 3) ^ k[6]) & 63] ^ SBOX7[(rotl32(r, 1) ^ k[7]) & 63];
}

// Two rounds; the halves trade roles instead of being swapped. DIR +1 forward, -1 backward.
#define DES_2ROUNDS(l, r, rk, i, DIR)                \
    do {                                             \
        (l) ^= des_f((r), (rk) + 8 * (i));           \
        (r) ^= des_f((l), (rk) + 8 * ((i) + (DIR))); \
    } while (0)

// 16 rounds between IP and IP^-1; the last exchange is left out by ending on (r, l).
template <bool ENC>
inline void des_rounds(BT32 &l, BT32 &r, const BYTE *rk) {
    if (ENC) {
        DES_2ROUNDS(l, r, rk, 0, 1);
        DES_2ROUNDS(l, r, rk, 2, 1);
        DES_2ROUNDS(l, r, rk, 4, 1);
        DES_2ROUNDS(l, r, rk, 6, 1);
        DES_2ROUNDS(l, r, rk, 8, 1);
        DES_2ROUNDS(l, r, rk, 10, 1);
        DES_2ROUNDS(l, r, rk, 12, 1);
        DES_2ROUNDS(l, r, rk, 14, 1);
    } else {
        DES_2ROUNDS(l, r, rk, 15, -1);
        DES_2ROUNDS(l, r, rk, 13, -1);
        DES_2ROUNDS(l, r, rk, 11, -1);
        DES_2ROUNDS(l, r, rk, 9, -1);
        DES_2ROUNDS(l, r, rk, 7, -1);
        DES_2ROUNDS(l, r, rk, 5, -1);
        DES_2ROUNDS(l, r, rk, 3, -1);
        DES_2ROUNDS(l, r, rk, 1, -1);
    }
}

// One complete DES operation on words already loaded: IP, 16 rounds, IP^-1. On return (l, r)
// hold the output words in block order.
template <bool ENC>
inline void des_words(BT32 &l, BT32 &r, const BYTE *rk) {
    des_ip(l, r);
    des_rounds<ENC>(l, r, rk);
    BT32 a = r, b = l;  // preoutput R16 || L16
    des_fp(a, b);
    l = a;
    r = b;
}

}  // namespace oxu

#endif
