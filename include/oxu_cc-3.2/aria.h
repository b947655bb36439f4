/*
 * ARIA (RFC 5794, KS X 1213) block-cipher descriptors, for use with the key objects and modes
 * of bcipher_op.h: 16-byte blocks, one descriptor per key size.
 *
 *   descriptor  key bytes read  rounds  round keys  decryption keys start at
 *   aria        16              12      416 bytes   208
 *   aria192     24              14      480 bytes   240
 *   aria256     32              16      544 bytes   272
 *
 * The buffer holds the encryption round keys ek1..ek(R+1) of RFC 5794, then the decryption keys
 * dk1 = ek(R+1), dk(i) = A(ek(R+2-i)), dk(R+1) = ek1, all as 16-byte strings.
 *
 * MakeRoundKey always reads exactly the descriptor's key size and never consults keyLen (stored
 * self-test data relies on that), so the key buffer must hold that many bytes; it returns 0
 * (-1 only for a null key).
 */
#ifndef OXU_CC_ARIA_H
#define OXU_CC_ARIA_H

#include "cc_define.h"

OXU_BEGIN_DECLS

OXU_API extern const SymmAlgDesc aria;
OXU_API extern const SymmAlgDesc aria192;
OXU_API extern const SymmAlgDesc aria256;

OXU_API int ARIA_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen);
OXU_API void ARIA_EncryptBlock(BYTE *block, const void *roundKey);
OXU_API void ARIA_DecryptBlock(BYTE *block, const void *roundKey);
OXU_API int ARIA192_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen);
OXU_API void ARIA192_EncryptBlock(BYTE *block, const void *roundKey);
OXU_API void ARIA192_DecryptBlock(BYTE *block, const void *roundKey);
OXU_API int ARIA256_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen);
OXU_API void ARIA256_EncryptBlock(BYTE *block, const void *roundKey);
OXU_API void ARIA256_DecryptBlock(BYTE *block, const void *roundKey);

OXU_END_DECLS

#endif
