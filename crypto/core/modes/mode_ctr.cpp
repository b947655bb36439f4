// CTR (NIST SP 800-38A, 6.5, mode 9) with the whole block as one big-endian counter.
// See bcipher_op.h.
#include "mode_internal.h"
#include "util.h"

namespace oxu {

namespace {

// Adds 1 to the B-byte big-endian counter; all 0xFF bytes wrap to zero.
void increment(BYTE *ctr, BWT B) {
    for (BWT i = B; i-- > 0;) {
        if (++ctr[i] != 0) break;
    }
}

// Writes the 16-byte big-endian counter block with two 8-byte stores: byte stores read back by
// the cipher's word loads would stall store forwarding on every block.
inline void put_counter(BYTE *p, uint64_t hi, uint64_t lo) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    hi = __builtin_bswap64(hi);
    lo = __builtin_bswap64(lo);
    memcpy(p, &hi, 8);
    memcpy(p + 8, &lo, 8);
#else
    store_be64(p, hi);
    store_be64(p + 8, lo);
#endif
}

}  // namespace

// The counter advances once per started block: the unused keystream of a partial block is
// dropped and an empty call still advances it by one. Stored data depends on this.
int BCIPHER_EncryptCTR(const ModeCipher &c, const BYTE *in, BYTE *out, BWT len, BYTE *counter) {
    const BWT B = c.B;
    BYTE k[16];
    if (c.paths.ctr != nullptr && len >= B) {
        // Every whole block, the last included: the same as the steps below.
        size_t nb = len / B;
        c.paths.ctr(c.paths.rounds, c.rk, in, out, nb, counter);
        in += nb * B;
        out += nb * B;
        len -= (BWT)(nb * B);
        if (len == 0) return 0;
    }
    // What is left works in place.
    if (in != out && len != 0) memcpy(out, in, len);
    BYTE *buf = out;
    if (B == 16 && len > B) {
        // The counter in two 64-bit halves rather than byte by byte.
        uint64_t hi = load_be64(counter), lo = load_be64(counter + 8);
        while (len > B) {
            put_counter(k, hi, lo);
            if (++lo == 0) ++hi;
            c.enc(k);
            xor_block(buf, k, 16);
            buf += 16;
            len -= 16;
        }
        store_be64(counter, hi);
        store_be64(counter + 8, lo);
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
