// FF1 round functions (NIST SP 800-38G, 6.2 steps 6.i-6.vi), plain and EX.
#include <string.h>

#include "fpe_internal.h"

namespace {

// Zero bytes that make tweak, zeros, round byte and b number bytes fill whole 16-byte blocks: t =
// 8, b = 5 gives 2, since 8 + 2 + 1 + 5 = 16. The sum is taken in 64 bits so a huge t cannot wrap.
BWT ff1_pad(BWT t, BWT b) { return (BWT)((16 - ((uint64_t)t + b + 1) % 16) % 16); }

// The tweak as bytes: 16-bit units give their low bytes.
void absorb_tweak(FpeCbcMac *mac, const void *tweak, BWT width, BWT t) {
    if (width == 1) {
        mac->absorb((const BYTE *)tweak, t);
        return;
    }
    const BT16 *units = (const BT16 *)tweak;
    BYTE chunk[64];
    for (BWT j = 0; j < t;) {
        BWT take = t - j < sizeof chunk ? t - j : (BWT)sizeof chunk;
        for (BWT e = 0; e < take; e++) chunk[e] = (BYTE)units[j + e];
        mac->absorb(chunk, take);
        j += take;
    }
}

int plain_round(BWT width, void *out, BWT *m, const void *B, BWT lenB, BWT n, BWT radix,
                AlgDesc cipherAlg, const BCipherKey *key, const void *tweak, BWT tweakLen,
                const BYTE *counterStart, BWT u, BWT rounds, BWT i) {
    FpeCipher c;
    if (fpe_cipher(&c, cipherAlg, key) != 0) return -1;
    BWT v = n - n / 2;
    BWT bits;
    if (fpe_ceil_bits(radix, v, &bits) != 0) return -1;
    BWT b = (bits + 7) / 8;
    // Four bytes beyond b rounded up to a multiple of 4 keep the bias of the later reduction
    // small. Radix 10, n = 16: v = 8 needs 27 bits, so b = 4 and d = 8.
    BWT d = 4 * ((b + 3) / 4) + 4;
    BWT mm = (i % 2 == 0) ? n / 2 : v;

    MINT x, mod, y;
    BYTE num_b[4 * MINT_MAX_WORDS];
    if (b > sizeof num_b || fpe_num(&x, B, width, lenB, radix) != 0) return -1;
    fpe_write_bytes(num_b, b, &x);
    BYTE P[16];
    fpe_ff1_header(P, radix, u, n, tweakLen, rounds);
    FpeCbcMac mac;
    mac.start(&c, nullptr);
    mac.absorb(P, 16);
    absorb_tweak(&mac, tweak, width, tweakLen);
    // The padding makes the MAC end exactly on a block boundary; otherwise mac.x would hold input
    // not yet encrypted.
    mac.absorb_zeros(ff1_pad(tweakLen, b));
    BYTE ib = (BYTE)i;
    mac.absorb(&ib, 1);
    mac.absorb(num_b, b);
    int rc = -1;
    if (fpe_power(&mod, radix, mm) == 0 &&
        fpe_expand_reduce(&y, &c, mac.x, d, counterStart, &mod) == 0) {
        fpe_str(out, width, mm, &y, radix);
        *m = mm;
        rc = 0;
    }
    fpe_wipe(mac.x, sizeof mac.x);
    fpe_wipe(num_b, b);
    fpe_clear(&x, b / 4 + 2);
    fpe_clear(&y, d / 4 + 1);
    return rc;
}

}  // namespace

int F4ARBBYTE(FPE_PLAIN_ROUND_ARGS) {
    (void)hashAlg;
    return plain_round(1, out, m, B, lenB, n, radix, cipherAlg, key, tweak, tweakLen, counterStart,
                       u, rounds, i);
}

int F4ARBBT16(FPE_PLAIN_ROUND_ARGS) {
    (void)hashAlg;
    return plain_round(2, out, m, B, lenB, n, radix, cipherAlg, key, tweak, tweakLen, counterStart,
                       u, rounds, i);
}

// E_K(P) was computed at initialisation: CBC over Q continues from its last block.
int F4ARBEX(FPE_EX_ROUND_ARGS) {
    (void)lenB;
    (void)tweak;
    FpeCipher c;
    if (fpe_cipher(&c, ps->cipherAlg, key) != 0 || ps->precomputedLen != 16) return -1;
    BWT mm = (i % 2 == 0) ? n / 2 : n - n / 2;
    // work must already hold the tweak and its zero padding in the first `at` bytes. Only the
    // round byte and the number after them change from round to round, so only those are written
    // here.
    BWT at = tweakLen + ff1_pad(tweakLen, b);
    work[at] = (BYTE)i;
    fpe_write_bytes(work + at + 1, b, B);
    FpeCbcMac mac;
    // The last cipher block of the precomputed header is the chaining value: offset 0 for 16-byte
    // blocks, offset 8 for 8-byte blocks.
    mac.start(&c, ps->precomputed + 16 - c.bs);
    mac.absorb(work, at + 1 + b);
    int rc = -1;
    if (fpe_power(modulus, ps->radix, mm) == 0 &&
        fpe_expand_reduce(y, &c, mac.x, dPrime + 4, counterStart, modulus) == 0) {
        *m = mm;
        rc = 0;
    }
    fpe_wipe(mac.x, sizeof mac.x);
    return rc;
}
