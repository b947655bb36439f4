/*
 * Authenticated encryption with associated data through the block-cipher key objects: a
 * BCipherInfo prepared by BCIPHER_Initialize for mode 11 (BCIPHER_MODE_GCM) or 12
 * (BCIPHER_MODE_CCM) over a 16-byte block cipher. The context gives only the mode and the
 * descriptor; nonce (CCM) or IV (GCM), associated data and tag length come with every call.
 *
 * Layout: ciphertext (as long as the plaintext) immediately followed by the tag. Encryption's
 * out must hold inLen + tagLen bytes; decryption's in is ciphertext and tag, inLen counting both.
 * in and out must be the same buffer or must not overlap.
 *
 * Results: 0; -1 for NULL or mismatched objects, an 8-byte block cipher, and parameters outside
 * the mode's ranges (GCM IV of at least one byte, tag 1..16 bytes and input at least the tag on
 * decryption; CCM nonce 7..13, tag 4..16 and even, payload within 2^(8q)), all refused before
 * out is touched; -1002 for another mode (out has then received the copy of in); -10 when the
 * tag does not verify.
 * After -10 *outLen is not set: a GCM output buffer is zeroed, a CCM one holds the ciphertext.
 * Tags are compared in constant time.
 */
#ifndef OXU_CC_BCIPHER_AUTH_H
#define OXU_CC_BCIPHER_AUTH_H

#include "bcipher_op.h"
#include "ccm.h"
#include "gmac.h"

OXU_BEGIN_DECLS

OXU_API int BCIPHER_EncryptAuth(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, const BYTE *aad,
                                BWT aadLen, const BYTE *nonce, BWT nonceLen, BCipherInfo *info,
                                const BCipherKey *key, BWT tagLen);
OXU_API int BCIPHER_DecryptAuth(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, const BYTE *aad,
                                BWT aadLen, const BYTE *nonce, BWT nonceLen, BCipherInfo *info,
                                const BCipherKey *key, BWT tagLen);

OXU_END_DECLS

#endif
