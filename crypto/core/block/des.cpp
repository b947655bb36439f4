// DES (FIPS 46-3): key schedule and block functions over the generated tables; see des.h.
#include "des_internal.h"

namespace oxu {

#include "gen/des_tables.inc"

void des_key_schedule(BYTE *rk, const BYTE *key) {
    static const BYTE kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
    const BT32 hi = load_be32(key), lo = load_be32(key + 4);
    // C and D sit in the upper 28 bits of a word each; PC1 entries 1-28 give C, 29-56 give D.
    // The parity bits (8, 16, ..., 64) are never selected.
    BT32 c = 0, d = 0;
    for (int i = 0; i < 56; ++i) {
        const int b = PC1[i] - 1;
        const BT32 bit = (b < 32 ? hi >> (31 - b) : lo >> (63 - b)) & 1;
        if (i < 28)
            c |= bit << (31 - i);
        else
            d |= bit << (31 - (i - 28));
    }
    for (int n = 0; n < 16; ++n) {
        const unsigned s = kShifts[n];
        c = ((c << s) | (c >> (28 - s))) & 0xFFFFFFF0u;
        d = ((d << s) | (d >> (28 - s))) & 0xFFFFFFF0u;
        BYTE *k = rk + 8 * n;
        for (int j = 0; j < 8; ++j) {
            BYTE v = 0;
            for (int i = 0; i < 6; ++i) {
                const int b = PC2[6 * j + i] - 1;
                const BT32 bit = (b < 28 ? c >> (31 - b) : d >> (31 - (b - 28))) & 1;
                v = (BYTE)(v << 1 | bit);
            }
            k[j] = v;
        }
    }
    wipe(&c, sizeof c);
    wipe(&d, sizeof d);
}

}  // namespace oxu

namespace {

template <bool ENC>
inline void crypt(BYTE *block, const void *roundKey) {
    BT32 l = oxu::load_be32(block), r = oxu::load_be32(block + 4);
    oxu::des_words<ENC>(l, r, static_cast<const BYTE *>(roundKey));
    oxu::store_be32(block, l);
    oxu::store_be32(block + 4, r);
}

}  // namespace

OXU_API int DES_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen) {
    if (keyLen < 8) return -1;
    oxu::des_key_schedule(static_cast<BYTE *>(roundKey), key);
    return 0;
}

OXU_API void DES_EncryptBlock(BYTE *block, const void *roundKey) { crypt<true>(block, roundKey); }
OXU_API void DES_DecryptBlock(BYTE *block, const void *roundKey) { crypt<false>(block, roundKey); }

extern "C" OXU_API const SymmAlgDesc des = {
    8, 128, DES_MakeRoundKey, DES_EncryptBlock, DES_DecryptBlock, nullptr, nullptr};
