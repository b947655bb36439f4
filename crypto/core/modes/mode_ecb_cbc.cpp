// ECB and CBC (NIST SP 800-38A, 6.1 and 6.2) with optional padding: see bcipher_op.h.
#include "mode_internal.h"

namespace oxu {

namespace {

// What a descriptor without a multi-block path then works on in place.
inline void take_input(const BYTE *in, BYTE *out, size_t n) {
    if (in != out && n != 0) memcpy(out, in, n);
}

void ecb_blocks(const ModeCipher &c, const BYTE *in, BYTE *out, size_t nb, bool encrypt) {
    if (EcbPath path = encrypt ? c.paths.ecb_enc : c.paths.ecb_dec) {
        path(c.paths.rounds, c.rk, in, out, nb);
        return;
    }
    take_input(in, out, nb * c.B);
    BlockFn f = encrypt ? c.d->EncryptBlock : c.d->DecryptBlock;
    for (size_t i = 0; i < nb; ++i) f(out + i * c.B, c.rk);
}

}  // namespace

void cbc_decrypt_blocks(const ModeCipher &c, const BYTE *in, BYTE *out, size_t nb, BYTE *iv) {
    const BWT B = c.B;
    if (c.paths.cbc_dec != nullptr) {
        c.paths.cbc_dec(c.paths.rounds, c.rk, in, out, nb, iv);
        return;
    }
    take_input(in, out, nb * B);
    BYTE r[16], ct[16];
    memcpy(r, iv, B);
    for (size_t i = 0; i < nb; ++i, out += B) {
        memcpy(ct, out, B);
        c.dec(out);
        xor_block(out, r, B);
        memcpy(r, ct, B);
    }
    memcpy(iv, r, B);
}

void cbc_encrypt_blocks(const ModeCipher &c, const BYTE *in, BYTE *out, size_t nb, BYTE *iv) {
    if (c.paths.cbc_enc != nullptr) {
        c.paths.cbc_enc(c.paths.rounds, c.rk, in, out, nb, iv);
        return;
    }
    take_input(in, out, nb * c.B);
    const BWT B = c.B;
    const BYTE *r = iv;
    for (size_t i = 0; i < nb; ++i, out += B) {
        xor_block(out, r, B);
        c.enc(out);
        r = out;
    }
    if (nb != 0) memcpy(iv, r, B);
}

namespace {

// The whole blocks go from in to out in one pass. Padding is laid out in out beyond the
// message first (it depends only on the length), and those last blocks follow in place. A
// ragged length leaves its trailing partial block as given and is refused before any padding
// is read, since its last byte is not the end of a deciphered block.
template <typename Blocks>
int run_blocks(const ModeCipher &c, const BYTE *in, BYTE *out, BWT len, bool encrypt, BYTE padFlag,
               BWT *outLen, Blocks blocks) {
    const BWT B = c.B;
    const BWT whole = len - len % B;
    if (encrypt && padFlag == 1) {
        take_input(in + whole, out + whole, len - whole);
        if (pad_message(c, out, len, outLen) != 0) {
            take_input(in, out, whole);
            *outLen = len;
            return -1;
        }
        blocks(in, out, whole / B);
        blocks(out + whole, out + whole, (*outLen - whole) / B);
        return *outLen % B != 0 ? -1 : 0;
    }
    *outLen = len;
    blocks(in, out, whole / B);
    if (whole != len) {
        take_input(in + whole, out + whole, len - whole);
        return -1;
    }
    if (!encrypt && padFlag == 1) return unpad_message(c, out, len, outLen);
    return 0;
}

}  // namespace

int mode_ecb(const ModeCipher &c, const BYTE *in, BYTE *out, BWT len, bool encrypt, BYTE padFlag,
             BWT *outLen) {
    return run_blocks(c, in, out, len, encrypt, padFlag, outLen,
                      [&](const BYTE *i, BYTE *o, size_t nb) { ecb_blocks(c, i, o, nb, encrypt); });
}

int mode_cbc(const ModeCipher &c, const BYTE *in, BYTE *out, BWT len, bool encrypt, BYTE padFlag,
             BWT *outLen, BYTE *iv) {
    return run_blocks(c, in, out, len, encrypt, padFlag, outLen,
                      [&](const BYTE *i, BYTE *o, size_t nb) {
                          if (encrypt) {
                              cbc_encrypt_blocks(c, i, o, nb, iv);
                          } else {
                              cbc_decrypt_blocks(c, i, o, nb, iv);
                          }
                      });
}

}  // namespace oxu
