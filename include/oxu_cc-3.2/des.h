/*
 * DES (FIPS 46-3) and Triple DES (SP 800-67, encrypt-decrypt-encrypt) block-cipher descriptors,
 * for use with the key objects and modes of bcipher_op.h: 8-byte blocks, keys and blocks as byte
 * strings with bit 1 of the standard the most significant bit of byte 0.
 *
 * DES round keys (128 bytes): subkeys 1..16 in encryption order, 8 bytes each; byte j holds the
 * six subkey bits that meet S-box j+1, first bit at value 32, so every byte is below 64.
 * Decryption reads them backwards. Triple DES round keys (384 bytes): the DES schedules of keys
 * 1, 2 and 3 back to back.
 *
 * DES_MakeRoundKey reads key bytes 0-7 (parity bits ignored, no weak-key check) and refuses a
 * declared length below 8 with -1. TDES_MakeRoundKey takes 24 bytes (three keys) or 16 bytes
 * (key 3 = key 1); any other length is refused with -1 and nothing is written.
 */
#ifndef OXU_CC_DES_H
#define OXU_CC_DES_H

#include "cc_define.h"

OXU_BEGIN_DECLS

OXU_API extern const SymmAlgDesc des;  /* 8-byte blocks, round keys 128 bytes */
OXU_API extern const SymmAlgDesc tdes; /* 8-byte blocks, round keys 384 bytes */

OXU_API int DES_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen);
OXU_API void DES_EncryptBlock(BYTE *block, const void *roundKey);
OXU_API void DES_DecryptBlock(BYTE *block, const void *roundKey);
/* C = E(key 3, D(key 2, E(key 1, P))); decryption the inverse. */
OXU_API int TDES_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen);
OXU_API void TDES_EncryptBlock(BYTE *block, const void *roundKey);
OXU_API void TDES_DecryptBlock(BYTE *block, const void *roundKey);

OXU_END_DECLS

#endif
