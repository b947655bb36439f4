// Multi-block AES-NI paths for the modes: several blocks in flight per instruction, with results
// identical to the aesni/aesni256 block functions applied one block at a time.
//
// alg is &aesni or &aesni256 and selects 10 or 14 rounds (&rijndael and &rijndael256, whose
// round-key buffers are byte-identical, select the same). roundKey is a buffer filled by the
// MakeRoundKey of either form of that key size. The caller must have checked
// oxu::cpu_has(oxu::CPU_AESNI). Data is processed in place and needs no alignment.
#ifndef OXU_CC_AES_NI_BLOCKS_H
#define OXU_CC_AES_NI_BLOCKS_H

#include <stddef.h>

#include "oxu_cc-3.2/cc_define.h"

// ECB over nblocks 16-byte blocks.
void aesni_encrypt_blocks(AlgDesc alg, const void *roundKey, BYTE *data, size_t nblocks);
void aesni_decrypt_blocks(AlgDesc alg, const void *roundKey, BYTE *data, size_t nblocks);
// CBC encryption; iv is updated to the last ciphertext block.
void aesni_cbc_encrypt(AlgDesc alg, const void *roundKey, BYTE *data, size_t nblocks, BYTE iv[16]);

namespace oxu {
// The same by round count (10 or 14): the AES-NI rows of block_paths.cpp, from in to out (the
// same buffer or not overlapping).
void aesni_ecb_enc(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks);
void aesni_ecb_dec(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks);
void aesni_cbc_enc(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
                   BYTE *iv);
// In mode_aesni.cpp: CBC decryption (iv ends as the last ciphertext block) and CTR over the
// whole block as one big-endian counter.
void aesni_cbc_dec(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
                   BYTE *iv);
void aesni_ctr(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
               BYTE *counter);
// In auth_aesni.cpp (SSE4.1 too): CTR over the last four bytes, and CCM in place (see
// block_paths.h).
void aesni_ctr32(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
                 BYTE *counter);
void aesni_ccm(int nr, const void *roundKey, BYTE *data, size_t nblocks, BYTE mac[16], BYTE ctr[16],
               bool encrypt);
}  // namespace oxu

#endif
