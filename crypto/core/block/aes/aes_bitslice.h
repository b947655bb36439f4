// Bit-sliced AES over eight blocks at once in SSSE3 registers (after Käsper and Schwabe, "Faster
// and Timing-Attack Resistant AES-GCM", CHES 2009), for the parallel modes of the table-driven
// descriptors. Results are those of the rijndael/rijndael256 block functions; the S-box is the
// Boyar-Peralta circuit, so there are no data- or key-dependent loads.
//
// rk is a round-key buffer filled by rijndael's or rijndael256's MakeRoundKey (only its FIPS 197
// encryption schedule is read); nr is 10 or 14. Data needs no alignment; in and out are the same
// buffer or do not overlap.
// The caller has checked for SSSE3 (the bit-sliced rows of block_paths.cpp require it).
#ifndef OXU_CC_AES_BITSLICE_H
#define OXU_CC_AES_BITSLICE_H

#include <stddef.h>

#include "oxu_cc-3.2/base_define.h"

// The x86 processors (32- and 64-bit) are the ones with the instructions.
#if defined(__x86_64__) || defined(__i386__)
#define OXU_CC_BS_AES 1
#endif

#ifdef OXU_CC_BS_AES
namespace oxu {

// CTR with the whole 16-byte block as one big-endian counter, advanced by nblocks.
void bs_aes_ctr(int nr, const BYTE *rk, const BYTE *in, BYTE *out, size_t nblocks, BYTE *counter);
// CBC decryption; iv ends as the last ciphertext block (unchanged for no blocks).
void bs_aes_cbc_dec(int nr, const BYTE *rk, const BYTE *in, BYTE *out, size_t nblocks, BYTE *iv);

}  // namespace oxu
#endif

#endif
