/*
 * GCM (NIST SP 800-38D) over a 16-byte block cipher given as its round keys and EncryptBlock
 * slot, and GCM's building blocks. BCIPHER_EncryptAuth/BCIPHER_DecryptAuth (bcipher_auth.h) are
 * the usual way in; these are exported for self-tests and callers that hold round keys.
 *
 * GHASH uses no lookup tables: carry-less multiplication instructions when the processor has
 * them, else a constant-time integer path; the results are identical.
 */
#ifndef OXU_CC_GMAC_H
#define OXU_CC_GMAC_H

#include "cc_define.h"

OXU_BEGIN_DECLS

typedef void (*BCipherBlockFn)(BYTE *block, const void *roundKey);

/*
 * Enciphers len bytes of buf in place and writes the full 16-byte tag. The IV may have any
 * length from 1 byte (12 bytes takes the direct J0 = IV || 00000001 path). Returns 0, or -1,
 * touching nothing, for a block size other than 16, a NULL tag/roundKey/encryptBlock, NULL data
 * with a length, or an empty IV (which would give every message the same counter blocks).
 */
OXU_API int GMAC_Encrypt(BYTE *buf, BWT len, BYTE *tag, const BYTE *aad, BWT aadLen,
                         const void *roundKey, const BYTE *iv, BWT ivLen, BWT blockSize,
                         BCipherBlockFn encryptBlock);
/* Computes the 16-byte tag over the ciphertext in buf, then replaces buf by the plaintext. The
 * caller compares tags (and must not release the plaintext when they differ). Results as above. */
OXU_API int GMAC_Decrypt(BYTE *buf, BWT len, BYTE *tag, const BYTE *aad, BWT aadLen,
                         const void *roundKey, const BYTE *iv, BWT ivLen, BWT blockSize,
                         BCipherBlockFn encryptBlock);

/* z = x * y in GF(2^128) with GCM's bit order (len must be 16). z may alias x or y. Returns 0,
 * or -1 for another length. */
OXU_API int GMAC_Mult(BYTE *z, const BYTE *x, const BYTE *y, BWT len);
/* y = GHASH_h of the len / blockSize whole blocks of x, starting from zero. Returns 0, or -1 for
 * a block size other than 16. */
OXU_API int GMAC_GHash(BYTE *y, const BYTE *x, BWT len, const BYTE *h, BWT blockSize);
/* Adds one to the last n bytes (n <= blockSize) of block as a big-endian number modulo 2^(8n);
 * GCM uses n = 4. Returns 0, or -1 for n beyond the block. */
OXU_API int GMAC_Inc(BYTE *block, BWT blockSize, BWT n);
/* GCTR: out = in ^ E(counter), E(inc32(counter)), ...; counterBlock is advanced in place, ending
 * one past the last block used. out may equal in. len >= 1. Returns 0, or -1 as above. */
OXU_API int GMAC_GCTR(BYTE *out, BYTE *counterBlock, const BYTE *in, BWT len, BWT blockSize,
                      const void *roundKey, BCipherBlockFn encryptBlock);

OXU_END_DECLS

#endif
