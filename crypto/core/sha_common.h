// Slot functions shared between the SHA units (see sha.h).
#ifndef OXU_CC_SHA_COMMON_H
#define OXU_CC_SHA_COMMON_H

#include <stddef.h>

#include "oxu_cc-3.2/base_define.h"

// The 64-bit bit count (two words, least significant first) as big-endian bytes 56..63.
void SHA_PadLength64(BYTE *block, const BT32 *bitCount);
// The 128-bit bit count (four words) as big-endian bytes 112..127.
void SHA_PadLength128(BYTE *block, const BT32 *bitCount);

// Portable multi-block compressions, reading caller data without modifying it.
void sha1_blocks_portable(BT32 *state, const BYTE *data, size_t nblocks);
void sha256_blocks_portable(BT32 *state, const BYTE *data, size_t nblocks);
void sha512_blocks_portable(uint64_t *state, const BYTE *data, size_t nblocks);

#endif
