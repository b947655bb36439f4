/*
 * QEVA: 128-bit block cipher with 128-bit keys, a 16-round Feistel network on two 64-bit
 * halves. Two descriptors share the block functions and tables:
 *   qeva     standard padding of the block-cipher modes;
 *   qevaold  older key schedule variant and its own padding (pad byte = number of message
 *            bytes in the last block, 0 for a full block), kept so stored data still decrypts.
 * The key is 16 bytes (longer keys contribute their first 16); shorter keys are refused.
 * Round keys fill a 256-byte buffer; one buffer serves both directions.
 */
#ifndef OXU_CC_QEVA_H
#define OXU_CC_QEVA_H

#include "cc_define.h"

OXU_BEGIN_DECLS

OXU_API extern const SymmAlgDesc qeva;    /* 16-byte blocks, 256-byte round keys */
OXU_API extern const SymmAlgDesc qevaold; /* 16-byte blocks, own padding */

/* 0, or -1 (round keys zeroed) when keyLen < 16. */
OXU_API int QEVA_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen);
OXU_API void QEVA_EncryptBlock(BYTE *block, const void *roundKey);
OXU_API void QEVA_DecryptBlock(BYTE *block, const void *roundKey);

OXU_API int QEVAOLD_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen);
OXU_API void QEVAOLD_EncryptBlock(BYTE *block, const void *roundKey);
OXU_API void QEVAOLD_DecryptBlock(BYTE *block, const void *roundKey);
/* Appends 16 - len % 16 bytes of value len % 16; out needs len + 16 bytes. Returns the new
 * length. out may equal in. */
OXU_API BWT QEVAOLD_AddPadding(BYTE *out, const BYTE *in, BWT len);
/* Returns len - 16 + last byte and copies that many bytes; never more than len. */
OXU_API BWT QEVAOLD_RemovePadding(BYTE *out, const BYTE *in, BWT len);

OXU_END_DECLS

#endif
