/*
 * CAST-128 (RFC 2144) with a 128-bit key and 16 rounds; 64-bit blocks. Exactly 16 key bytes
 * are read (the RFC's shorter-key forms are not offered); shorter keys are refused.
 * Round keys: 128 bytes (Km1..Km16, then Kr1..Kr16 reduced to 5 bits).
 */
#ifndef OXU_CC_CAST128_H
#define OXU_CC_CAST128_H

#include "cc_define.h"

OXU_BEGIN_DECLS

OXU_API extern const SymmAlgDesc cast128;

/* 0, or -1 (round keys zeroed) for keyLen < 16. */
OXU_API int CAST128_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen);
OXU_API void CAST128_EncryptBlock(BYTE *block, const void *roundKey);
OXU_API void CAST128_DecryptBlock(BYTE *block, const void *roundKey);

OXU_END_DECLS

#endif
