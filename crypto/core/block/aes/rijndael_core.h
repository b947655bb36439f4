// Table-driven AES shared by rijndael.cpp (AES-128) and rijndael_256.cpp (AES-256); see aes.h.
//
// Columns are handled as little-endian words (byte i of a column in bits 8i..8i+7), matching the
// generated tables, so the round-key buffer keeps FIPS 197 byte order on any host.
#ifndef OXU_CC_RIJNDAEL_CORE_H
#define OXU_CC_RIJNDAEL_CORE_H

#include "oxu_cc-3.2/base_define.h"
#include "block_io.h"
#include "util.h"

namespace oxu {

extern const BYTE AES_S[256], AES_S5[256], AES_RCON[30];
extern const BT32 AES_T1[256], AES_T2[256], AES_T3[256], AES_T4[256];
extern const BT32 AES_T5[256], AES_T6[256], AES_T7[256], AES_T8[256];
extern const BT32 AES_U1[256], AES_U2[256], AES_U3[256], AES_U4[256];

namespace aes_table {

// Runs each byte of w through the S-box and puts it back in its own position.
inline BT32 sub_word(BT32 w) {
    return (BT32)AES_S[w & 0xff] | (BT32)AES_S[(w >> 8) & 0xff] << 8 |
           (BT32)AES_S[(w >> 16) & 0xff] << 16 | (BT32)AES_S[w >> 24] << 24;
}

// FIPS 197 5.2 key expansion of an NK-word key, then the equivalent-inverse-cipher schedule
// (5.3.5) behind it. Refuses a key shorter than NK words before reading it.
template <int NK, int NR>
int make_round_key(void *roundKey, const BYTE *key, BWT keyLen) {
    // On refusal roundKey is left untouched; a longer key is accepted, but just its first 4 * NK
    // bytes count.
    if (key == nullptr || keyLen < 4 * NK) return -1;
    BYTE *rk = static_cast<BYTE *>(roundKey);
    // The encryption schedule as words: 44 for AES-128, 60 for AES-256.
    BT32 w[4 * (NR + 1)];
    for (int i = 0; i < NK; ++i) w[i] = load_le32(key + 4 * i);
    for (int i = NK; i < 4 * (NR + 1); ++i) {
        BT32 t = w[i - 1];
        // With byte 0 in the low bits, rotating right by 8 moves byte 1 to the front, and the
        // round constant lands on that first byte. The index starts at 0 (i = NK) and reaches 9
        // for NK = 4 (i = 40) or 6 for NK = 8 (i = 56). The other branch, a substitution without
        // rotation halfway through each key length, applies to AES-256 and not to AES-128.
        if (i % NK == 0)
            t = sub_word(rotr32(t, 8)) ^ AES_RCON[i / NK - 1];  // RotWord is a byte rotation
        else if (NK > 6 && i % NK == 4)
            t = sub_word(t);
        w[i] = w[i - NK] ^ t;
    }
    for (int i = 0; i < 4 * (NR + 1); ++i) store_le32(rk + 4 * i, w[i]);
    // The decryption keys start right behind the encryption keys, at byte 176 for AES-128 or 240
    // for AES-256; decrypt computes the same offset.
    BYTE *dk = rk + 16 * (NR + 1);
    // The first and last round keys are copied unchanged, since no InvMixColumns stands between
    // them and the data; the loop below transforms just the round keys in between.
    memcpy(dk, rk, 16);
    for (int i = 4; i < 4 * NR; ++i) {
        BT32 v = w[i];
        store_le32(dk + 4 * i, AES_U1[v & 0xff] ^ AES_U2[(v >> 8) & 0xff] ^
                                   AES_U3[(v >> 16) & 0xff] ^ AES_U4[v >> 24]);
    }
    memcpy(dk + 16 * NR, rk + 16 * NR, 16);
    // w holds the expanded key, so it is cleared before the stack frame is given up.
    wipe(w, sizeof w);
    return 0;
}

#define OXU_AES_B(w, n) (((w) >> (8 * (n))) & 0xff)

// Enciphers one block in place, reading the first NR + 1 round keys of the buffer. Each table load
// does SubBytes and MixColumns for one byte, and taking the four bytes from successive columns
// does ShiftRows.
template <int NR>
inline void encrypt(BYTE *block, const void *roundKey) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    BT32 s0 = load_le32(block) ^ load_le32(rk);
    BT32 s1 = load_le32(block + 4) ^ load_le32(rk + 4);
    BT32 s2 = load_le32(block + 8) ^ load_le32(rk + 8);
    BT32 s3 = load_le32(block + 12) ^ load_le32(rk + 12);
#pragma GCC unroll 14
    for (int r = 1; r < NR; ++r) {
        rk += 16;
        BT32 t0 = AES_T1[OXU_AES_B(s0, 0)] ^ AES_T2[OXU_AES_B(s1, 1)] ^ AES_T3[OXU_AES_B(s2, 2)] ^
                  AES_T4[s3 >> 24] ^ load_le32(rk);
        BT32 t1 = AES_T1[OXU_AES_B(s1, 0)] ^ AES_T2[OXU_AES_B(s2, 1)] ^ AES_T3[OXU_AES_B(s3, 2)] ^
                  AES_T4[s0 >> 24] ^ load_le32(rk + 4);
        BT32 t2 = AES_T1[OXU_AES_B(s2, 0)] ^ AES_T2[OXU_AES_B(s3, 1)] ^ AES_T3[OXU_AES_B(s0, 2)] ^
                  AES_T4[s1 >> 24] ^ load_le32(rk + 8);
        BT32 t3 = AES_T1[OXU_AES_B(s3, 0)] ^ AES_T2[OXU_AES_B(s0, 1)] ^ AES_T3[OXU_AES_B(s1, 2)] ^
                  AES_T4[s2 >> 24] ^ load_le32(rk + 12);
        // Every new column reads all four old ones, so the state is replaced only once t0..t3 are
        // complete.
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 16;
// The last round has no MixColumns, so plain S-box bytes are put in place. The casts keep a shift
// by 24 out of the sign bit of int.
#define OXU_AES_LAST(a, b, c, d)                                        \
    ((BT32)AES_S[OXU_AES_B(a, 0)] | (BT32)AES_S[OXU_AES_B(b, 1)] << 8 | \
     (BT32)AES_S[OXU_AES_B(c, 2)] << 16 | (BT32)AES_S[(d) >> 24] << 24)
    store_block_le32(block, OXU_AES_LAST(s0, s1, s2, s3) ^ load_le32(rk),
                     OXU_AES_LAST(s1, s2, s3, s0) ^ load_le32(rk + 4),
                     OXU_AES_LAST(s2, s3, s0, s1) ^ load_le32(rk + 8),
                     OXU_AES_LAST(s3, s0, s1, s2) ^ load_le32(rk + 12));
#undef OXU_AES_LAST
}

// Equivalent inverse cipher over dk[NR] .. dk[0], which start 16 * (NR + 1) bytes in.
template <int NR>
inline void decrypt(BYTE *block, const void *roundKey) {
    // Points at dk[NR], the last 16 bytes of the buffer: 176 + 160 = 336 of 352 for NR = 10.
    const BYTE *dk = static_cast<const BYTE *>(roundKey) + 16 * (NR + 1) + 16 * NR;
    BT32 s0 = load_le32(block) ^ load_le32(dk);
    BT32 s1 = load_le32(block + 4) ^ load_le32(dk + 4);
    BT32 s2 = load_le32(block + 8) ^ load_le32(dk + 8);
    BT32 s3 = load_le32(block + 12) ^ load_le32(dk + 12);
#pragma GCC unroll 14
    for (int r = NR - 1; r > 0; --r) {
        dk -= 16;
        // InvShiftRows turns the rows the other way, so the columns are taken in descending order:
        // 0, 3, 2, 1 here, against 0, 1, 2, 3 in encrypt.
        BT32 t0 = AES_T5[OXU_AES_B(s0, 0)] ^ AES_T6[OXU_AES_B(s3, 1)] ^ AES_T7[OXU_AES_B(s2, 2)] ^
                  AES_T8[s1 >> 24] ^ load_le32(dk);
        BT32 t1 = AES_T5[OXU_AES_B(s1, 0)] ^ AES_T6[OXU_AES_B(s0, 1)] ^ AES_T7[OXU_AES_B(s3, 2)] ^
                  AES_T8[s2 >> 24] ^ load_le32(dk + 4);
        BT32 t2 = AES_T5[OXU_AES_B(s2, 0)] ^ AES_T6[OXU_AES_B(s1, 1)] ^ AES_T7[OXU_AES_B(s0, 2)] ^
                  AES_T8[s3 >> 24] ^ load_le32(dk + 8);
        BT32 t3 = AES_T5[OXU_AES_B(s3, 0)] ^ AES_T6[OXU_AES_B(s2, 1)] ^ AES_T7[OXU_AES_B(s1, 2)] ^
                  AES_T8[s0 >> 24] ^ load_le32(dk + 12);
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // The loop stops at dk[1]; this step reaches dk[0], the copy of the first encryption round
    // key.
    dk -= 16;
#define OXU_AES_LAST(a, b, c, d)                                          \
    ((BT32)AES_S5[OXU_AES_B(a, 0)] | (BT32)AES_S5[OXU_AES_B(b, 1)] << 8 | \
     (BT32)AES_S5[OXU_AES_B(c, 2)] << 16 | (BT32)AES_S5[(d) >> 24] << 24)
    store_block_le32(block, OXU_AES_LAST(s0, s3, s2, s1) ^ load_le32(dk),
                     OXU_AES_LAST(s1, s0, s3, s2) ^ load_le32(dk + 4),
                     OXU_AES_LAST(s2, s1, s0, s3) ^ load_le32(dk + 8),
                     OXU_AES_LAST(s3, s2, s1, s0) ^ load_le32(dk + 12));
#undef OXU_AES_LAST
}

#undef OXU_AES_B

}  // namespace aes_table
}  // namespace oxu

#endif
