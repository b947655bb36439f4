// Multi-block table-driven AES for the modes: several independent blocks go through each round
// together, so the table loads of one block overlap another's, with results identical to the
// rijndael/rijndael256 block functions applied one block at a time. The bitslice_ forms hand
// the longer runs to the bit-sliced eight-block AES (aes_bitslice.h, SSSE3 required) and the
// rest to the tables. These are the table-AES rows of block_paths.cpp, with its contracts.
//
// nr is 10 (rijndael) or 14 (rijndael256); roundKey is a buffer filled by that descriptor's
// MakeRoundKey. Data needs no alignment; in and out are the same buffer or do not overlap (CCM
// works in place).
#ifndef OXU_CC_RIJNDAEL_BLOCKS_H
#define OXU_CC_RIJNDAEL_BLOCKS_H

#include <stddef.h>

#include "aes_bitslice.h"
#include "oxu_cc-3.2/cc_define.h"

namespace oxu {

void table_ecb_enc(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks);
void table_ecb_dec(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks);
void table_cbc_enc(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
                   BYTE *iv);
void table_cbc_dec(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
                   BYTE *iv);
// CTR with the whole 16-byte block as one big-endian counter, advanced by nblocks.
void table_ctr(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
               BYTE *counter);
// CCM's MAC chain and its ctr32 keystream side by side (see block_paths.h).
void table_ccm(int nr, const void *roundKey, BYTE *data, size_t nblocks, BYTE mac[16], BYTE ctr[16],
               bool encrypt);
#ifdef OXU_CC_BS_AES
void bitslice_cbc_dec(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
                      BYTE *iv);
void bitslice_ctr(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
                  BYTE *counter);
#endif

}  // namespace oxu

#endif
