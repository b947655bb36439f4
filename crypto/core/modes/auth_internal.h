// Shared by the authenticated modes (gcm.cpp, ccm.cpp): a block cipher given as round keys and
// an EncryptBlock slot, with the multi-block paths of the descriptor that slot belongs to.
#ifndef OXU_CC_AUTH_INTERNAL_H
#define OXU_CC_AUTH_INTERNAL_H

#include "block_paths.h"
#include "mode_internal.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "oxu_cc-3.2/gmac.h"
#include "util.h"

namespace oxu {

// Counter blocks per keystream batch (bytes = 16 times this, on the stack).
enum { AUTH_BATCH = 32 };

struct AuthCipher {
    const void *rk;
    BlockFn enc;
    BlockPaths paths;

    AuthCipher(const void *roundKey, BlockFn encryptBlock)
        : rk(roundKey), enc(encryptBlock), paths(block_paths_for_slot(encryptBlock)) {}
    void block(BYTE *b) const { enc(b, rk); }
    // Enciphers nb 16-byte blocks in place.
    void blocks(BYTE *b, size_t nb) const {
        if (paths.ecb_enc != nullptr) {
            paths.ecb_enc(paths.rounds, rk, b, b, nb);
            return;
        }
        for (size_t i = 0; i < nb; ++i) enc(b + 16 * i, rk);
    }
};

// GCM from in to out (the same buffer or not overlapping): see gmac.h's GMAC_Encrypt and
// GMAC_Decrypt, which work in place (gcm.cpp).
int gcm_crypt(bool encrypt, const BYTE *in, BYTE *out, BWT len, BYTE *tag, const BYTE *aad,
              BWT aadLen, const void *roundKey, const BYTE *iv, BWT ivLen, BWT blockSize,
              BCipherBlockFn encryptBlock);
// The same through a key object, whose GHASH key (H and its powers) is made once and kept with
// it (key_object.h).
int gcm_keyed(bool encrypt, const BCipherKey *key, const BYTE *in, BYTE *out, BWT len, BYTE *tag,
              const BYTE *aad, BWT aadLen, const BYTE *iv, BWT ivLen);

// Adds one to the last n bytes of a 16-byte block as a big-endian number modulo 2^(8n).
inline void inc_tail(BYTE *b, unsigned n) {
    for (unsigned i = 16; i > 16 - n;) {
        --i;
        if (++b[i] != 0) break;
    }
}

// out = in ^ keystream from counter blocks (counter advanced by inc_tail(.., n) per block),
// len bytes; the counter ends one past the last block used. in and out are the same buffer or
// do not overlap.
inline void ctr_xor(const AuthCipher &c, const BYTE *in, BYTE *out, size_t len, BYTE ctr[16],
                    unsigned n) {
    if (n == 4 && len >= 16 && ctr32_blocks(c.paths, c.rk, in, out, len / 16, ctr)) {
        in += len & ~(size_t)15;
        out += len & ~(size_t)15;
        len &= 15;
    }
    if (in != out && len != 0) memcpy(out, in, len);
    BYTE *data = out;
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
