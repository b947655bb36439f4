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
void aesni_cbc_encrypt(AlgDesc alg, const void *roundKey, BYTE *data, size_t nblocks,
                       BYTE iv[16]);

#endif
