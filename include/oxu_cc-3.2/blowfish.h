/*
 * Blowfish: 64-bit blocks, keys of 4 to 56 bytes. The key is read as floor(keyLen / 4)
 * big-endian words: lengths that are a multiple of 4 give the published results, and the
 * trailing keyLen % 4 bytes are ignored (a 5-byte key encrypts like its first 4 bytes).
 * Round keys: 4168 bytes (P-array of 18 words, then S0..S3 of 256 words, native order).
 */
#ifndef OXU_CC_BLOWFISH_H
#define OXU_CC_BLOWFISH_H

#include "cc_define.h"

OXU_BEGIN_DECLS

OXU_API extern const SymmAlgDesc blowfish;

/* 0, or -1 (round keys zeroed) for keyLen < 4 or > 56. */
OXU_API int BLOWFISH_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen);
OXU_API void BLOWFISH_EncryptBlock(BYTE *block, const void *roundKey);
OXU_API void BLOWFISH_DecryptBlock(BYTE *block, const void *roundKey);

OXU_END_DECLS

#endif
