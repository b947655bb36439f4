// Glue between the modes and the pipelined AES-NI block functions. The modes reach a cipher one
// block at a time through its descriptor; for aesni and aesni256 on a processor with the AES
// instructions they may hand whole runs of blocks to the pipelined functions instead, with the
// same results.
#include "cpu_features.h"
#include "mode_internal.h"

#if __has_include("aes_ni_blocks.h")
#include "aes_ni_blocks.h"
#include "oxu_cc-3.2/aes.h"
#define OXU_HAVE_AESNI_BLOCKS 1
#else
#define OXU_HAVE_AESNI_BLOCKS 0
#endif

namespace oxu {

bool aesni_blocks_usable(AlgDesc alg) {
#if OXU_HAVE_AESNI_BLOCKS
    return (alg == &aesni || alg == &aesni256) && cpu_has(CPU_AESNI);
#else
    (void)alg;
    return false;
#endif
}

void aesni_ecb(const ModeCipher &c, BYTE *data, size_t nblocks, bool encrypt) {
#if OXU_HAVE_AESNI_BLOCKS
    if (encrypt) {
        aesni_encrypt_blocks(c.alg, c.rk, data, nblocks);
    } else {
        aesni_decrypt_blocks(c.alg, c.rk, data, nblocks);
    }
#else
    for (size_t i = 0; i < nblocks; ++i) encrypt ? c.enc(data + 16 * i) : c.dec(data + 16 * i);
#endif
}

void aesni_cbc_enc(const ModeCipher &c, BYTE *data, size_t nblocks, BYTE *iv) {
#if OXU_HAVE_AESNI_BLOCKS
    if (nblocks != 0) aesni_cbc_encrypt(c.alg, c.rk, data, nblocks, iv);
#else
    const BYTE *r = iv;
    for (size_t i = 0; i < nblocks; ++i, data += 16) {
        xor_block(data, r, 16);
        c.enc(data);
        r = data;
    }
    if (nblocks != 0) memcpy(iv, r, 16);
#endif
}

}  // namespace oxu
