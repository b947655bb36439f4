// Multi-block table-driven AES for the modes: several independent blocks go through each round
// together, so the table loads of one block overlap another's, with results identical to the
// rijndael/rijndael256 block functions applied one block at a time. Longer CTR and CBC
// decryption runs go to the bit-sliced eight-block AES (aes_bitslice.h) where the processor
// has SSSE3 and the hardware paths are on.
//
// alg is &rijndael or &rijndael256 and selects 10 or 14 rounds; roundKey is a buffer filled by
// that descriptor's MakeRoundKey. Data is processed in place and needs no alignment.
#ifndef OXU_CC_RIJNDAEL_BLOCKS_H
#define OXU_CC_RIJNDAEL_BLOCKS_H

#include <stddef.h>

#include "oxu_cc-3.2/cc_define.h"

namespace oxu {

// alg is one of the two table-driven AES descriptors.
bool table_blocks_usable(AlgDesc alg);
// ECB over nblocks 16-byte blocks.
void table_ecb(AlgDesc alg, const void *roundKey, BYTE *data, size_t nblocks, bool encrypt);
// CBC; iv ends as the last ciphertext block (unchanged for no blocks).
void table_cbc_enc(AlgDesc alg, const void *roundKey, BYTE *data, size_t nblocks, BYTE *iv);
void table_cbc_dec(AlgDesc alg, const void *roundKey, BYTE *data, size_t nblocks, BYTE *iv);
// CTR with the whole 16-byte block as one big-endian counter, advanced by nblocks.
void table_ctr(AlgDesc alg, const void *roundKey, BYTE *data, size_t nblocks, BYTE *counter);

}  // namespace oxu

#endif
