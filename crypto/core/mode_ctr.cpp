// CTR (NIST SP 800-38A, 6.5, mode 9) with the whole block as one big-endian counter.
// See bcipher_op.h.
#include "mode_internal.h"
#include "util.h"

namespace oxu {

namespace {

const size_t kBatch = 32;

// Adds 1 to the B-byte big-endian counter; all 0xFF bytes wrap to zero.
void increment(BYTE *ctr, BWT B) {
    for (BWT i = B; i-- > 0;) {
        if (++ctr[i] != 0) break;
    }
}

// Whole blocks through the pipelined cipher: counters of a batch are written out, enciphered
// together and XORed in.
void ctr_aesni(const ModeCipher &c, BYTE *buf, size_t nb, BYTE *counter) {
    BYTE ks[kBatch * 16];
    uint64_t hi = load_be64(counter), lo = load_be64(counter + 8);
    while (nb != 0) {
        size_t n = nb < kBatch ? nb : kBatch;
        for (size_t i = 0; i < n; ++i) {
            store_be64(ks + 16 * i, hi);
            store_be64(ks + 16 * i + 8, lo);
            if (++lo == 0) ++hi;
        }
        aesni_ecb(c, ks, n, true);
        xor_bytes(buf, ks, n * 16);
        buf += n * 16;
        nb -= n;
    }
    store_be64(counter, hi);
    store_be64(counter + 8, lo);
    wipe(ks, sizeof ks);
}

}  // namespace

// The counter advances once per started block: the unused keystream of a partial block is
// dropped and an empty call still advances it by one. Stored data depends on this.
int BCIPHER_EncryptCTR(const ModeCipher &c, BYTE *buf, BWT len, BYTE *counter) {
    const BWT B = c.B;
    BYTE k[16];
    if (c.aesni && len > B) {
        size_t nb = (len - 1) / B;
        ctr_aesni(c, buf, nb, counter);
        buf += nb * B;
        len -= (BWT)(nb * B);
    }
    while (len > B) {
        memcpy(k, counter, B);
        c.enc(k);
        xor_block(buf, k, B);
        increment(counter, B);
        buf += B;
        len -= B;
    }
    memcpy(k, counter, B);
    c.enc(k);
    xor_bytes(buf, k, len);
    increment(counter, B);
    wipe(k, sizeof k);
    return 0;
}

}  // namespace oxu
