// CFB in its four forms (NIST SP 800-38A, 6.3): full-block feedback (mode 3), 8-bit (mode 4),
// 1-bit (mode 8) and full-block with a kept keystream position (mode 10). See bcipher_op.h.
#include "mode_internal.h"
#include "util.h"

namespace oxu {

namespace {

const size_t kBatch = 32;

// Whole-block CFB over nb blocks with register r (B bytes), which ends as the last ciphertext
// block.
void cfb_blocks(const ModeCipher &c, BYTE *buf, size_t nb, bool encrypt, BYTE *r) {
    const BWT B = c.B;
    if (!encrypt && c.paths.ecb_enc != nullptr && nb > 1) {
        // Deciphering needs E of the register and of every ciphertext block but the last: all
        // known in advance, so a batch goes through the multi-block cipher at once.
        BYTE ks[kBatch * 16];
        while (nb != 0) {
            size_t n = nb < kBatch ? nb : kBatch;
            memcpy(ks, r, 16);
            memcpy(ks + 16, buf, (n - 1) * 16);
            memcpy(r, buf + (n - 1) * 16, 16);
            c.paths.ecb_enc(c.paths.rounds, c.rk, ks, ks, n);
            xor_bytes(buf, ks, n * 16);
            buf += n * 16;
            nb -= n;
        }
        wipe(ks, sizeof ks);
        return;
    }
    BYTE ct[16];
    for (size_t i = 0; i < nb; ++i, buf += B) {
        c.enc(r);
        if (encrypt) {
            xor_block(buf, r, B);
            memcpy(r, buf, B);
        } else {
            memcpy(ct, buf, B);
            xor_block(buf, r, B);
            memcpy(r, ct, B);
        }
    }
}

// Shifts a B-byte register left by one bit and enters bit as its lowest bit.
void shift_in_bit(BYTE *reg, BWT B, unsigned bit) {
    for (BWT i = 0; i + 1 < B; ++i) reg[i] = (BYTE)(reg[i] << 1 | reg[i + 1] >> 7);
    reg[B - 1] = (BYTE)(reg[B - 1] << 1 | bit);
}

}  // namespace

int mode_cfb(const ModeCipher &c, BYTE *buf, BWT len, bool encrypt, BYTE *iv) {
    const BWT B = c.B;
    BYTE r[16];
    memcpy(r, iv, B);
    size_t nb = len / B;
    cfb_blocks(c, buf, nb, encrypt, r);
    memcpy(iv, r, B);
    BWT rem = len % B;
    if (rem != 0) {
        buf += nb * B;
        BYTE k[16];
        memcpy(k, r, B);
        c.enc(k);
        xor_bytes(buf, k, rem);
        // The register becomes its unused bytes followed by the keystream bytes just used (not
        // the ciphertext): stored data depends on this, so a stream resumes correctly only after
        // whole blocks.
        memmove(iv, r + rem, B - rem);
        memcpy(iv + (B - rem), k, rem);
        wipe(k, sizeof k);
    }
    wipe(r, sizeof r);
    return 0;
}

int mode_cfb8(const ModeCipher &c, BYTE *buf, BWT len, bool encrypt, BYTE *iv) {
    const BWT B = c.B;
    BYTE r[16];
    for (BWT i = 0; i < len; ++i) {
        memcpy(r, iv, B);
        c.enc(r);
        BYTE in = buf[i];
        buf[i] = (BYTE)(in ^ r[0]);
        memmove(iv, iv + 1, B - 1);
        iv[B - 1] = encrypt ? buf[i] : in;
    }
    wipe(r, sizeof r);
    return 0;
}

int mode_cfb1(const ModeCipher &c, BYTE *buf, BWT len, bool encrypt, BYTE *iv) {
    const BWT B = c.B;
    BYTE r[16];
    for (BWT i = 0; i < len; ++i) {
        BYTE in = buf[i], out = 0;
        for (int bit = 7; bit >= 0; --bit) {
            memcpy(r, iv, B);
            c.enc(r);
            unsigned x = (in >> bit) & 1u;
            unsigned y = x ^ (r[0] >> 7);
            out = (BYTE)(out | y << bit);
            shift_in_bit(iv, B, encrypt ? y : x);
        }
        buf[i] = out;
    }
    wipe(r, sizeof r);
    return 0;
}

int mode_cfb_stream(const ModeCipher &c, BYTE *buf, BWT len, bool encrypt, BYTE *iv, BYTE *num) {
    const BWT B = c.B;
    BYTE r[16];
    memcpy(r, iv, B);
    BWT p = *num % B;
    // The rest of a register that an earlier call began.
    if (p != 0) {
        while (p < B && p < sizeof r && len != 0) {
            BYTE in = *buf;
            *buf = (BYTE)(in ^ r[p]);
            r[p] = encrypt ? *buf : in;
            ++p;
            ++buf;
            --len;
        }
    }
    if (len != 0) {
        size_t nb = (len - 1) / B;  // the last 1..B bytes go below
        cfb_blocks(c, buf, nb, encrypt, r);
        buf += nb * B;
        len -= (BWT)(nb * B);
        c.enc(r);
        for (BWT j = 0; j < len; ++j) {
            BYTE in = buf[j];
            buf[j] = (BYTE)(in ^ r[j]);
            r[j] = encrypt ? buf[j] : in;
        }
        p = len;
    }
    memcpy(iv, r, B);
    *num = (BYTE)(p % B);
    wipe(r, sizeof r);
    return 0;
}

}  // namespace oxu
