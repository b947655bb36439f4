// SEED (RFC 4269): key schedule and block functions over the generated SS tables; see seed.h.
#include "oxu_cc-3.2/seed.h"

#include "block_io.h"
#include "util.h"

namespace {

#include "gen/seed_tables.inc"

// The XORs are paired so the three G calls of a round, which run in sequence, stay short.
inline BT32 G(BT32 x) {
    return (SEED_SS0[x & 0xff] ^ SEED_SS1[(x >> 8) & 0xff]) ^
           (SEED_SS2[(x >> 16) & 0xff] ^ SEED_SS3[x >> 24]);
}

inline BT32 rk_word(const BYTE *rk, int i) {
    BT32 v;
    memcpy(&v, rk + 4 * i, 4);  // machine order; the buffer may lie at any address
    return v;
}

// One round: F over the right half with subkeys k0, k1, XORed into the left half (RFC 4269, 2.2).
// R1 arrives a step before R0 from the previous round, so the key words are folded into it
// first: G's input (R0 ^ K0) ^ (R1 ^ K1) is taken as R0 ^ (R1 ^ K0 ^ K1).
#define SEED_ROUND(L0, L1, R0, R1, rk, i)                              \
    do {                                                               \
        BT32 k0 = rk_word(rk, 2 * (i)), k1 = rk_word(rk, 2 * (i) + 1); \
        BT32 c = (R0) ^ k0;                                            \
        BT32 d = G(((R1) ^ (k0 ^ k1)) ^ (R0));                         \
        c = G(c + d);                                                  \
        d = G(d + c);                                                  \
        c += d;                                                        \
        (L0) ^= c;                                                     \
        (L1) ^= d;                                                     \
    } while (0)

// The halves alternate roles instead of being swapped each round.
#define SEED_16(rk, K)                     \
    SEED_ROUND(L0, L1, R0, R1, rk, K(0));  \
    SEED_ROUND(R0, R1, L0, L1, rk, K(1));  \
    SEED_ROUND(L0, L1, R0, R1, rk, K(2));  \
    SEED_ROUND(R0, R1, L0, L1, rk, K(3));  \
    SEED_ROUND(L0, L1, R0, R1, rk, K(4));  \
    SEED_ROUND(R0, R1, L0, L1, rk, K(5));  \
    SEED_ROUND(L0, L1, R0, R1, rk, K(6));  \
    SEED_ROUND(R0, R1, L0, L1, rk, K(7));  \
    SEED_ROUND(L0, L1, R0, R1, rk, K(8));  \
    SEED_ROUND(R0, R1, L0, L1, rk, K(9));  \
    SEED_ROUND(L0, L1, R0, R1, rk, K(10)); \
    SEED_ROUND(R0, R1, L0, L1, rk, K(11)); \
    SEED_ROUND(L0, L1, R0, R1, rk, K(12)); \
    SEED_ROUND(R0, R1, L0, L1, rk, K(13)); \
    SEED_ROUND(L0, L1, R0, R1, rk, K(14)); \
    SEED_ROUND(R0, R1, L0, L1, rk, K(15))

#define SEED_FWD(i) (i)
#define SEED_REV(i) (15 - (i))

template <bool ENC>
inline void crypt(BYTE *block, const void *roundKey) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    BT32 L0 = oxu::load_be32(block), L1 = oxu::load_be32(block + 4);
    BT32 R0 = oxu::load_be32(block + 8), R1 = oxu::load_be32(block + 12);
    if (ENC) {
        SEED_16(rk, SEED_FWD);
    } else {
        SEED_16(rk, SEED_REV);
    }
    // Sixteen rounds leave the last result in R; the final round has no swap, so R goes first.
    oxu::store_block_be32(block, R0, R1, L0, L1);
}

}  // namespace

extern "C" {

OXU_API int SEED_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen) {
    if (key == nullptr || keyLen < 16) return -1;
    BT32 A = oxu::load_be32(key), B = oxu::load_be32(key + 4);
    BT32 C = oxu::load_be32(key + 8), D = oxu::load_be32(key + 12);
    BT32 kc = 0x9e3779b9u;  // KC0; each next constant is the previous rotated left by one
    BYTE *rk = static_cast<BYTE *>(roundKey);
    for (int i = 0; i < 16; ++i) {
        BT32 k[2] = {G(A + C - kc), G(B - D + kc)};
        memcpy(rk + 8 * i, k, 8);
        if (i % 2 == 0) {  // rounds 1, 3, ...: A||B rotated right by 8 bits
            BT32 t = A;
            A = (A >> 8) | (B << 24);
            B = (B >> 8) | (t << 24);
        } else {  // rounds 2, 4, ...: C||D rotated left by 8 bits
            BT32 t = C;
            C = (C << 8) | (D >> 24);
            D = (D << 8) | (t >> 24);
        }
        kc = oxu::rotl32(kc, 1);
    }
    return 0;
}

OXU_API void SEED_EncryptBlock(BYTE *block, const void *roundKey) { crypt<true>(block, roundKey); }
OXU_API void SEED_DecryptBlock(BYTE *block, const void *roundKey) { crypt<false>(block, roundKey); }

}  // extern "C"

extern "C" OXU_API const SymmAlgDesc seed = {
    16, 128, SEED_MakeRoundKey, SEED_EncryptBlock, SEED_DecryptBlock, nullptr, nullptr};
