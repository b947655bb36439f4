// QEVA key schedule and block functions, and the qeva descriptor (see oxu_cc-3.2/qeva.h).
//
// Layout choices: each 8-byte half holds four 16-bit lanes, lane j little-endian in bytes
// 2j and 2j+1 (the round key's own halfword order). The sBox index, a sum of two 16-bit
// values, is taken modulo 65536.
#include "qeva_internal.h"
#include "util.h"

namespace {

using oxu::qeva_sBox;

inline void set_rk_word(BYTE *rk, int j, BT32 v) { oxu::store_le32(rk + 4 * j, v); }
inline BT32 half16(const BYTE *p, int i) { return (BT32)p[2 * i] | (BT32)p[2 * i + 1] << 8; }
inline void set_half16(BYTE *p, int i, BT32 v) {
    p[2 * i] = (BYTE)v;
    p[2 * i + 1] = (BYTE)(v >> 8);
}

// Multiplication modulo 65537 with 0 standing for 65536, written without a data-dependent
// branch: low half minus high half of the product, or 1 - x - y when the product is 0.
inline BT32 mul(BT32 x, BT32 y) {
    BT32 p = x * y;
    BT32 lo = p & 0xffff, hi = p >> 16;
    BT32 nz = lo - hi + (lo < hi);
    BT32 z = 1 - x - y;
    BT32 mask = (BT32)0 - (BT32)(p == 0);
    return ((nz & ~mask) | (z & mask)) & 0xffff;
}

// One round: XOR F_g(src) into dst. k points at the round group's six halfwords, T at the
// key-dependent table h[16..31].
#define QEVA_F(d0, d1, d2, d3, s0_, s1_, s2_, s3_, g)                              \
    do {                                                                           \
        const BYTE *k = rk + 64 + 12 * (g);                                        \
        BT32 i0 = (s0_) ^ half16(k, 0), i1 = (s1_) ^ half16(k, 1);                 \
        BT32 i2 = (s2_) ^ half16(k, 2), i3 = (s3_) ^ half16(k, 3);                 \
        BT32 p = mul((i0 + i2) & 0xffff, half16(k, 4));                            \
        BT32 q = mul((i1 + i3) & 0xffff, half16(k, 5));                            \
        BT32 t0 = qeva_sBox[(p + i2) & 0xffff], t1 = qeva_sBox[(p + i0) & 0xffff]; \
        BT32 t2 = qeva_sBox[(q + i1) & 0xffff], t3 = qeva_sBox[(q + i3) & 0xffff]; \
        BT32 ua = T[t1 >> 12] ^ t2, ub = T[t3 >> 12] ^ t1;                         \
        BT32 uc = T[t0 >> 12] ^ t3, ud = T[t2 >> 12] ^ t0;                         \
        BT32 w = ua ^ ub ^ uc ^ ud;                                                \
        d0 ^= ub ^ w;                                                              \
        d1 ^= ua ^ w;                                                              \
        d2 ^= ud ^ w;                                                              \
        d3 ^= uc ^ w;                                                              \
        d0 &= 0xffff;                                                              \
        d1 &= 0xffff;                                                              \
        d2 &= 0xffff;                                                              \
        d3 &= 0xffff;                                                              \
    } while (0)

#define QEVA_XY(g) QEVA_F(x0, x1, x2, x3, y0, y1, y2, y3, g)
#define QEVA_YX(g) QEVA_F(y0, y1, y2, y3, x0, x1, x2, x3, g)

// The two directions differ only in the order of the round groups.
inline void qeva_crypt(BYTE *block, const BYTE *rk, bool decrypt) {
    BT32 T[16];
    for (int i = 0; i < 16; ++i) T[i] = half16(rk, 16 + i);
    BT32 x0 = half16(block, 0), x1 = half16(block, 1), x2 = half16(block, 2), x3 = half16(block, 3);
    BT32 y0 = half16(block, 4), y1 = half16(block, 5), y2 = half16(block, 6), y3 = half16(block, 7);
    if (!decrypt) {
        QEVA_XY(0);
        QEVA_YX(1);
        QEVA_XY(2);
        QEVA_YX(3);
        QEVA_XY(4);
        QEVA_YX(5);
        QEVA_XY(6);
        QEVA_YX(7);
        QEVA_XY(8);
        QEVA_YX(9);
        QEVA_XY(10);
        QEVA_YX(11);
        QEVA_XY(12);
        QEVA_YX(13);
        QEVA_XY(14);
        QEVA_YX(15);
    } else {
        QEVA_XY(15);
        QEVA_YX(14);
        QEVA_XY(13);
        QEVA_YX(12);
        QEVA_XY(11);
        QEVA_YX(10);
        QEVA_XY(9);
        QEVA_YX(8);
        QEVA_XY(7);
        QEVA_YX(6);
        QEVA_XY(5);
        QEVA_YX(4);
        QEVA_XY(3);
        QEVA_YX(2);
        QEVA_XY(1);
        QEVA_YX(0);
    }
    // The half changed by the last round comes first.
    set_half16(block, 0, y0);
    set_half16(block, 1, y1);
    set_half16(block, 2, y2);
    set_half16(block, 3, y3);
    set_half16(block, 4, x0);
    set_half16(block, 5, x1);
    set_half16(block, 6, x2);
    set_half16(block, 7, x3);
}

}  // namespace

namespace oxu {

void qeva_schedule(BYTE *rk, const BYTE *key, bool old) {
    BT32 K0 = load_le32(key), K1 = load_le32(key + 4), K2 = load_le32(key + 8),
         K3 = load_le32(key + 12);
    BT32 L[6];
    if (!old) {
        L[0] = K0 + K1;
        L[1] = K0;
        L[2] = K1;
        L[3] = K2;
        L[4] = K3;
        L[5] = K2 + K3;
    } else {
        L[0] = K2 + K3;
        L[1] = K0;
        L[2] = K1;
        L[3] = K2;
        L[4] = K3;
        L[5] = K0 + K1;
    }
    // Key-dependent table T (h[16..31]): initialQ16 with key-selected bit exchanges between
    // neighbouring halfwords; W[0..7] keep the same words with their halves swapped.
    BT32 h[16];
    for (int i = 0; i < 16; ++i) h[i] = qeva_initialQ16[i];
    for (int i = 0; i < 4; ++i) {
        BT32 m = L[i];
        BT32 d = (h[4 * i] ^ h[4 * i + 1]) & (m & 0xffff);
        h[4 * i] ^= d;
        h[4 * i + 1] ^= d;
        d = (h[4 * i + 2] ^ h[4 * i + 3]) & (m >> 16);
        h[4 * i + 2] ^= d;
        h[4 * i + 3] ^= d;
    }
    BT32 W[64];
    for (int i = 0; i < 8; ++i) {
        W[8 + i] = h[2 * i] | h[2 * i + 1] << 16;
        W[i] = h[2 * i] << 16 | h[2 * i + 1];
    }
    for (int j = 0; j < 6; ++j) L[j] = L[j] * qeva_a[j] + W[j];
    for (int j = 0; j < 3; ++j) {
        W[16 + j] = L[j];
        W[19 + j] = (W[3 + j] + L[3 + j]) ^ L[j];
    }
    for (int t = 2; t < 16; ++t) {
        BT32 *g2 = W + 16 + 3 * (t - 2), *g1 = W + 16 + 3 * (t - 1), *g = W + 16 + 3 * t;
        for (int m = 0; m < 3; ++m)
            g[m] = (rotl32(g2[m], g1[(m + 1) % 3] & 31) + W[(t + m) % 8]) ^ g1[m];
    }
    for (int j = 0; j < 64; ++j) set_rk_word(rk, j, W[j]);
    wipe(W, sizeof W);
    wipe(L, sizeof L);
    wipe(h, sizeof h);
}

}  // namespace oxu

int QEVA_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen) {
    if (keyLen < 16) {
        oxu::wipe(roundKey, 256);
        return -1;
    }
    oxu::qeva_schedule(static_cast<BYTE *>(roundKey), key, false);
    return 0;
}

void QEVA_EncryptBlock(BYTE *block, const void *roundKey) {
    qeva_crypt(block, static_cast<const BYTE *>(roundKey), false);
}

void QEVA_DecryptBlock(BYTE *block, const void *roundKey) {
    qeva_crypt(block, static_cast<const BYTE *>(roundKey), true);
}

const SymmAlgDesc qeva = {16,      256,    QEVA_MakeRoundKey, QEVA_EncryptBlock, QEVA_DecryptBlock,
                          nullptr, nullptr};
