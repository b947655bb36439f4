// Internal interface between the block-cipher operations (bcipher_op.cpp) and the mode units.
#ifndef OXU_CC_MODE_INTERNAL_H
#define OXU_CC_MODE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "block_paths.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "util.h"

namespace oxu {

// One keyed cipher as the modes see it.
struct ModeCipher {
    const SymmAlgDesc *d;
    AlgDesc alg;
    const void *rk;
    BWT B;             // block size, 8 or 16
    BlockPaths paths;  // the descriptor's multi-block paths, null where it has none
    void enc(BYTE *b) const { d->EncryptBlock(b, rk); }
    void dec(BYTE *b) const { d->DecryptBlock(b, rk); }
};

// dst ^= src over n bytes; whole 8-byte words first.
inline void xor_bytes(BYTE *dst, const BYTE *src, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        memcpy(&a, dst + i, 8);
        memcpy(&b, src + i, 8);
        a ^= b;
        memcpy(dst + i, &a, 8);
    }
    for (; i < n; ++i) dst[i] ^= src[i];
}

// One whole block (8 or 16 bytes).
inline void xor_block(BYTE *dst, const BYTE *src, BWT B) {
    uint64_t a, b;
    memcpy(&a, dst, 8);
    memcpy(&b, src, 8);
    a ^= b;
    memcpy(dst, &a, 8);
    if (B == 16) {
        memcpy(&a, dst + 8, 8);
        memcpy(&b, src + 8, 8);
        a ^= b;
        memcpy(dst + 8, &a, 8);
    }
}

// Padding (padding.cpp). n-of-n (PKCS #7) padding of len bytes into out, which holds len + B;
// returns the new length.
BWT AddPadding(BYTE *out, const BYTE *in, BWT len, BWT blockSize);
// Pads with the descriptor's own slot or the n-of-n rule; -1 when the result would not fit a BWT.
int pad_message(const ModeCipher &c, BYTE *buf, BWT len, BWT *outLen);
// Unpads deciphered data: sets *outLen and returns 0 or -1001.
int unpad_message(const ModeCipher &c, BYTE *buf, BWT len, BWT *outLen);

// Whole-block CBC from in to out (the same buffer or not overlapping); iv ends as the last
// ciphertext block (mode_ecb_cbc.cpp).
void cbc_encrypt_blocks(const ModeCipher &c, const BYTE *in, BYTE *out, size_t nb, BYTE *iv);
void cbc_decrypt_blocks(const ModeCipher &c, const BYTE *in, BYTE *out, size_t nb, BYTE *iv);

// Modes; iv is the context's chaining value. ECB, CBC and CTR read in and write out in one pass
// (the same buffer or not overlapping; out holds len + B for padded encryption), the others
// work in place on buf.
int mode_ecb(const ModeCipher &c, const BYTE *in, BYTE *out, BWT len, bool encrypt, BYTE padFlag,
             BWT *outLen);
int mode_cbc(const ModeCipher &c, const BYTE *in, BYTE *out, BWT len, bool encrypt, BYTE padFlag,
             BWT *outLen, BYTE *iv);
int mode_cfb(const ModeCipher &c, BYTE *buf, BWT len, bool encrypt, BYTE *iv);
int mode_cfb8(const ModeCipher &c, BYTE *buf, BWT len, bool encrypt, BYTE *iv);
int mode_cfb1(const ModeCipher &c, BYTE *buf, BWT len, bool encrypt, BYTE *iv);
int mode_cfb_stream(const ModeCipher &c, BYTE *buf, BWT len, bool encrypt, BYTE *iv, BYTE *num);
int BCIPHER_EncryptOFB(const ModeCipher &c, BYTE *buf, BWT len, BYTE *reg);
int mode_ofb8(const ModeCipher &c, BYTE *buf, BWT len, const BYTE *iv);
int mode_cts(const ModeCipher &c, BYTE *buf, BWT len, bool encrypt, const BYTE *iv);
int BCIPHER_EncryptCTR(const ModeCipher &c, const BYTE *in, BYTE *out, BWT len, BYTE *counter);

}  // namespace oxu

#endif
