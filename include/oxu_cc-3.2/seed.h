/*
 * SEED (RFC 4269) block-cipher descriptor, for use with the key objects and modes of
 * bcipher_op.h: 16-byte blocks and keys, 16 rounds.
 *
 * The 128-byte round-key buffer holds the 32 subkeys K1,0, K1,1, ..., K16,1 as 32-bit words in
 * the machine's byte order. MakeRoundKey reads the first 16 key bytes and ignores the rest; a key
 * shorter than 16 bytes is refused with -1 before it is read.
 */
#ifndef OXU_CC_SEED_H
#define OXU_CC_SEED_H

#include "cc_define.h"

OXU_BEGIN_DECLS

OXU_API extern const SymmAlgDesc seed; /* 16-byte blocks, round keys 128 bytes */

OXU_API int SEED_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen);
OXU_API void SEED_EncryptBlock(BYTE *block, const void *roundKey);
OXU_API void SEED_DecryptBlock(BYTE *block, const void *roundKey);

OXU_END_DECLS

#endif
