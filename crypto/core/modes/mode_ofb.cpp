// OFB (NIST SP 800-38A, 6.4, mode 5) and byte-wise OFB (mode 6). See bcipher_op.h.
#include "mode_internal.h"
#include "util.h"

namespace oxu {

// Every call starts a fresh keystream block, so the register advances once per started block:
// the unused keystream of a partial block is dropped and an empty call still advances it.
// Stored data depends on this.
int BCIPHER_EncryptOFB(const ModeCipher &c, BYTE *buf, BWT len, BYTE *reg) {
    const BWT B = c.B;
    BYTE r[16];
    memcpy(r, reg, B);
    while (len > B) {
        c.enc(r);
        xor_block(buf, r, B);
        buf += B;
        len -= B;
    }
    c.enc(r);
    xor_bytes(buf, r, len);
    memcpy(reg, r, B);
    wipe(r, sizeof r);
    return 0;
}

// One block operation per byte, using only the first keystream byte; the context is not
// written, so every call starts again from the same IV.
int mode_ofb8(const ModeCipher &c, BYTE *buf, BWT len, const BYTE *iv) {
    BYTE r[16];
    memcpy(r, iv, c.B);
    for (BWT i = 0; i < len; ++i) {
        c.enc(r);
        buf[i] ^= r[0];
    }
    wipe(r, sizeof r);
    return 0;
}

}  // namespace oxu
