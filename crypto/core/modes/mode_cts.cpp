// CBC with ciphertext stealing, mode 7: the last two blocks are always swapped (the CS3 order of
// NIST SP 800-38A Addendum), also when the message fills whole blocks. See bcipher_op.h.
#include "mode_internal.h"
#include "util.h"

namespace oxu {

// Each call is a message of its own: the context's IV is read, never written. The method needs
// a block before the last, so one block or less is refused.
int mode_cts(const ModeCipher &c, BYTE *buf, BWT len, bool encrypt, const BYTE *iv) {
    const BWT B = c.B;
    if (len <= B) return -1;
    BYTE r[16], t[16], x[16];
    memcpy(r, iv, B);
    if (encrypt) {
        size_t k = (len - 1) / B;  // CBC blocks; r bytes (1..B) remain
        BWT rem = len - (BWT)(k * B);
        cbc_encrypt_blocks(c, buf, buf, k, r);
        BYTE *cp = buf + (k - 1) * B;  // previous ciphertext block, equal to r
        memset(t, 0, B);
        memcpy(t, buf + k * B, rem);
        xor_block(t, cp, B);
        c.enc(t);
        memcpy(buf + k * B, cp, rem);
        memcpy(cp, t, B);
    } else {
        size_t k = (len - B - 1) / B;  // CBC blocks before the last B + r bytes
        BWT rem = len - (BWT)(k * B) - B;
        cbc_decrypt_blocks(c, buf, buf, k, r);
        BYTE *pen = buf + k * B;  // full block at the second-to-last position
        BYTE *last = pen + B;     // C*, rem bytes
        memcpy(x, pen, B);
        c.dec(x);
        memcpy(t, last, rem);
        memcpy(t + rem, x + rem, B - rem);
        xor_bytes(last, x, rem);
        c.dec(t);
        xor_block(t, r, B);
        memcpy(pen, t, B);
    }
    wipe(t, sizeof t);
    wipe(x, sizeof x);
    wipe(r, sizeof r);
    return 0;
}

}  // namespace oxu
