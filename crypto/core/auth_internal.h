// Shared by the authenticated modes (gmac.cpp, ccm.cpp): a block cipher given as round keys and
// an EncryptBlock slot, with the pipelined AES-NI path when the slot is an AES-NI one.
#ifndef OXU_CC_AUTH_INTERNAL_H
#define OXU_CC_AUTH_INTERNAL_H

#include "mode_internal.h"
#include "util.h"
#include "oxu_cc-3.2/aes.h"

namespace oxu {

// Counter blocks per keystream batch (bytes = 16 times this, on the stack).
enum { AUTH_BATCH = 32 };

struct AuthCipher;
// AES-NI paths (auth_aesni.cpp). auth_aesni_rounds: 10 or 14 when they can serve the cipher,
// else 0. auth_ctr32_aesni: data ^= keystream, counter advanced in its last four bytes.
// auth_ccm_aesni: CCM over whole blocks, MAC state and counter carried in and out.
int auth_aesni_rounds(const AuthCipher &c);
void auth_ctr32_aesni(const AuthCipher &c, int rounds, BYTE *data, size_t len, BYTE ctr[16]);
void auth_ccm_aesni(const AuthCipher &c, int rounds, BYTE *data, size_t nblocks, BYTE mac[16],
                    BYTE ctr[16], bool encrypt);

struct AuthCipher {
    const void *rk;
    BlockFn enc;
    ModeCipher mc;  // filled for the pipelined path only
    bool pipelined;
    int rounds;     // non-zero when the AES-NI paths of auth_aesni.cpp serve this cipher

    AuthCipher(const void *roundKey, BlockFn encryptBlock) : rk(roundKey), enc(encryptBlock) {
        memset(&mc, 0, sizeof mc);
        AlgDesc alg = nullptr;
        if (encryptBlock == RIJNDAEL_EncryptBlock_AESNI) alg = &aesni;
        if (encryptBlock == RIJNDAEL256_EncryptBlock_AESNI) alg = &aesni256;
        pipelined = alg != nullptr && aesni_blocks_usable(alg);
        if (pipelined) {
            mc.d = static_cast<const SymmAlgDesc *>(alg);
            mc.alg = alg;
            mc.rk = roundKey;
            mc.B = 16;
            mc.aesni = true;
        }
        rounds = auth_aesni_rounds(*this);
    }
    void block(BYTE *b) const { enc(b, rk); }
    // Enciphers nb 16-byte blocks in place.
    void blocks(BYTE *b, size_t nb) const {
        if (pipelined) {
            aesni_ecb(mc, b, nb, true);
            return;
        }
        for (size_t i = 0; i < nb; ++i) enc(b + 16 * i, rk);
    }
};

// Adds one to the last n bytes of a 16-byte block as a big-endian number modulo 2^(8n).
inline void inc_tail(BYTE *b, unsigned n) {
    for (unsigned i = 16; i > 16 - n;) {
        --i;
        if (++b[i] != 0) break;
    }
}

// data ^= keystream from counter blocks (counter advanced by inc_tail(.., n) per block),
// len bytes; the counter ends one past the last block used.
inline void ctr_xor(const AuthCipher &c, BYTE *data, size_t len, BYTE ctr[16], unsigned n) {
    if (n == 4 && c.rounds != 0) {
        auth_ctr32_aesni(c, c.rounds, data, len, ctr);
        return;
    }
    BYTE ks[16 * AUTH_BATCH];
    while (len > 0) {
        size_t nb = (len + 15) / 16;
        if (nb > AUTH_BATCH) nb = AUTH_BATCH;
        for (size_t i = 0; i < nb; ++i) {
            memcpy(ks + 16 * i, ctr, 16);
            inc_tail(ctr, n);
        }
        c.blocks(ks, nb);
        const size_t take = len < 16 * nb ? len : 16 * nb;
        xor_bytes(data, ks, take);
        data += take;
        len -= take;
    }
    wipe(ks, sizeof ks);
}

}  // namespace oxu

#endif
