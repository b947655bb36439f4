// Triple DES (SP 800-67), keying options 1 and 2; see des.h.
#include "des_internal.h"

OXU_API int TDES_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen) {
    if (keyLen != 16 && keyLen != 24) return -1;
    BYTE *rk = static_cast<BYTE *>(roundKey);
    oxu::des_key_schedule(rk, key);
    oxu::des_key_schedule(rk + 128, key + 8);
    if (keyLen == 24)
        oxu::des_key_schedule(rk + 256, key + 16);
    else
        memcpy(rk + 256, rk, 128);  // two-key option: key 3 = key 1
    return 0;
}

// Each of the three passes keeps its own IP and IP^-1, as the standard composes them.
OXU_API void TDES_EncryptBlock(BYTE *block, const void *roundKey) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    BT32 l = oxu::load_be32(block), r = oxu::load_be32(block + 4);
    oxu::des_words<true>(l, r, rk);
    oxu::des_words<false>(l, r, rk + 128);
    oxu::des_words<true>(l, r, rk + 256);
    oxu::store_be32(block, l);
    oxu::store_be32(block + 4, r);
}

OXU_API void TDES_DecryptBlock(BYTE *block, const void *roundKey) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    BT32 l = oxu::load_be32(block), r = oxu::load_be32(block + 4);
    oxu::des_words<false>(l, r, rk + 256);
    oxu::des_words<true>(l, r, rk + 128);
    oxu::des_words<false>(l, r, rk);
    oxu::store_be32(block, l);
    oxu::store_be32(block + 4, r);
}

extern "C" OXU_API const SymmAlgDesc tdes = {
    8, 384, TDES_MakeRoundKey, TDES_EncryptBlock, TDES_DecryptBlock, nullptr, nullptr};
