/*
 * RC2 (RFC 2268): 64-bit blocks, round keys of 128 bytes (the expanded key L[0..127]).
 * keyLen carries two 16-bit halves: the low half is the key length T in bytes (1 to 128,
 * 0 standing for 128), the high half the effective key bits T1 (1 to 1024; 0 means 8 * low
 * half). A plain byte count therefore gives full strength; 40 * 65536 + 5 gives a 5-byte key
 * with 40 effective bits.
 */
#ifndef OXU_CC_RC2_H
#define OXU_CC_RC2_H

#include "cc_define.h"

OXU_BEGIN_DECLS

OXU_API extern const SymmAlgDesc rc2;

/* 0, or -1 (round keys zeroed) for keyLen 0, a low half above 128 or T1 above 1024. */
OXU_API int RC2_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen);
OXU_API void RC2_EncryptBlock(BYTE *block, const void *roundKey);
OXU_API void RC2_DecryptBlock(BYTE *block, const void *roundKey);

OXU_END_DECLS

#endif
