/*
 * SHA-0, the hash of FIPS 180 (1993): 20-octet digest, 64-octet blocks. Use the descriptor `sha`
 * with the crypto core's hash interface (oxu_cc-3.2/hash_op.h), which buffers, pads and counts;
 * the four operations are its slots.
 *
 * SHA_CompressBlock turns the caller's block into host-order words in place (on a little-endian
 * host each word's four octets end up reversed): keep a copy if the block is needed afterwards.
 */
#ifndef OXU_CE_SHA0_H
#define OXU_CE_SHA0_H

#include "oxu_cc-3.2/cc_define.h"

OXU_BEGIN_DECLS

OXU_API extern const HashAlgDesc sha; /* 20-byte digest, 64-byte blocks */

/* state: five 32-bit words H0..H4. */
OXU_API void SHA_Initialize(void *state);
OXU_API void SHA_CompressBlock(void *state, BYTE *block);
/* bitCount: the message length in bits, low word first; written big-endian to octets 56..63. */
OXU_API void SHA_PadLength(BYTE *block, const BT32 *bitCount);
OXU_API void SHA_DumpDigest(BYTE *out, const void *state);

OXU_END_DECLS

#endif
