/*
 * IDEA: 64-bit blocks, 128-bit key (16 bytes read; shorter keys are refused).
 * Round keys: 224 bytes, two arrays of 56 16-bit words (encryption, then decryption subkeys).
 */
#ifndef OXU_CC_IDEA_H
#define OXU_CC_IDEA_H

#include "cc_define.h"

OXU_BEGIN_DECLS

OXU_API extern const SymmAlgDesc idea;

/* 0, or -1 (round keys zeroed) for keyLen < 16. */
OXU_API int IDEA_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen);
OXU_API void IDEA_EncryptBlock(BYTE *block, const void *roundKey);
OXU_API void IDEA_DecryptBlock(BYTE *block, const void *roundKey);

OXU_END_DECLS

#endif
