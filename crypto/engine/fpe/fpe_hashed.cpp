// The hash-tweaked Feistel rounds: ms (one block a round, short strings) and ml (FF1's counter
// expansion, any length). Both mask the keyed part with H = Hash(prefix).
#include <string.h>

#include "fpe_internal.h"
#include "oxu_cc-3.2/hash_op.h"

namespace {

// One-shot hash; out needs room for the whole digest. The context is wiped because for ml it has
// seen the half being encrypted.
void hash(BYTE *out, AlgDesc alg, const BYTE *p, BWT len) {
    HashContext ctx;
    HASH_Initialize(&ctx, alg);
    HASH_Update_KOXU(&ctx, p, len);
    BWT outLen = 0;
    HASH_Finalize(out, &outLen, &ctx);
    fpe_wipe(&ctx, sizeof ctx);
}

// Both rounds need a digest at least a block long, ms a 16-byte block.
int check_hash(const FpeCipher &c, AlgDesc hashAlg, bool ms) {
    if (hashAlg == nullptr) return -1;
    BWT hs = ((const HashAlgDesc *)hashAlg)->digestLen;
    // The cipher reads a whole block from digest-sized data, and the buffers hold at most
    // HASH_MAX_DIGEST_LEN bytes.
    if (hs < c.bs || hs > HASH_MAX_DIGEST_LEN) return -1;
    return ms && c.bs != 16 ? -1 : 0;
}

// ms: y = E_K(([i] || NUM(B) in 15 bytes) ^ H) mod r^m.
int ms_round(MINT *y, MINT *modulus, BWT mm, const FpeCipher &c, const BYTE *H, const MINT *num_b,
             BWT radix, BWT i, BYTE *Q) {
    MINT limit;
    // The number has to be below 2^120 to fit 15 bytes. Without the test fpe_write_bytes would
    // keep only the low bytes, different halves would give the same block, and the mistake would
    // go unseen.
    MINT_SetBy2ExpN(&limit, 8 * 15);
    if (MINT_Compare(num_b, &limit) >= 0) return -1;
    Q[0] = (BYTE)i;
    fpe_write_bytes(Q + 1, 15, num_b);
    for (BWT j = 0; j < c.bs; j++) Q[j] ^= H[j];
    c.encrypt(Q);
    int rc = -1;
    // The whole encrypted block is read as one number and reduced to the output half's range;
    // three decimal digits, for example, mean modulo 1000.
    if (MINT_SetByByteArray(y, Q, c.bs) == 0 && fpe_power(modulus, radix, mm) == 0 &&
        MINT_ModClassic(y, modulus) == 0) {
        rc = 0;
    }
    fpe_wipe(Q, 16);
    return rc;
}

// ml: R = E_K((Hash([i] || NUM(B) in b bytes) ^ H)[0..bs)), then FF1's expansion to d bytes.
int ml_round(MINT *y, MINT *modulus, BWT mm, const FpeCipher &c, AlgDesc hashAlg, const BYTE *H,
             const MINT *num_b, BWT radix, BWT i, BWT b, BWT d, const BYTE *counterStart, BYTE *Q) {
    // Q needs b + 1 bytes: the round byte, then the number at a fixed width so that its leading
    // zeros are hashed too.
    Q[0] = (BYTE)i;
    fpe_write_bytes(Q + 1, b, num_b);
    BYTE G[HASH_MAX_DIGEST_LEN];
    hash(G, hashAlg, Q, b + 1);
    BWT hs = ((const HashAlgDesc *)hashAlg)->digestLen;
    // The full digest is masked, but only its first block is encrypted and used; the rest of G is
    // ignored by the expansion.
    for (BWT j = 0; j < hs; j++) G[j] ^= H[j];
    c.encrypt(G);
    int rc = -1;
    if (fpe_power(modulus, radix, mm) == 0 &&
        fpe_expand_reduce(y, &c, G, d, counterStart, modulus) == 0) {
        rc = 0;
    }
    fpe_wipe(G, sizeof G);
    return rc;
}

// One round from digits to digits. The prefix is rebuilt and hashed on every call, because the
// plain forms keep nothing between rounds. m is written only on success.
int plain_round(bool ms, BWT width, void *out, BWT *m, const void *B, BWT lenB, BWT n, BWT radix,
                AlgDesc cipherAlg, AlgDesc hashAlg, const BCipherKey *key, const void *tweak,
                BWT tweakLen, const BYTE *counterStart, BWT i) {
    FpeCipher c;
    if (fpe_cipher(&c, cipherAlg, key) != 0 || check_hash(c, hashAlg, ms) != 0) return -1;
    // Even rounds produce the shorter half: n = 7 gives 3 digits in even rounds and 4 in odd ones.
    BWT mm = (i % 2 == 0) ? n / 2 : n - n / 2;
    BWT x_len = 0, bits = 0;
    if (fpe_prefix_len(radix, tweakLen, &x_len) != 0 ||
        fpe_ceil_bits(radix, n - n / 2, &bits) != 0) {
        return -1;
    }
    BYTE X[4 + 4 * MINT_MAX_WORDS];
    // The byte forms hash 0 for the radix's high byte (radix 256 differs from the EX forms).
    BWT high = width == 1 ? 0 : radix >> 8;
    BYTE H[HASH_MAX_DIGEST_LEN];
    MINT num_b, y, mod;
    if (fpe_hash_prefix(X, &x_len, high, radix, tweak, width, tweakLen, n) != 0 ||
        fpe_num(&num_b, B, width, lenB, radix) != 0) {
        return -1;
    }
    hash(H, hashAlg, X, x_len);
    BWT b = (bits + 7) / 8;
    BYTE Q[1 + 4 * MINT_MAX_WORDS];
    int rc;
    if (ms) {
        rc = ms_round(&y, &mod, mm, c, H, &num_b, radix, i, Q);
    } else {
        // d is b rounded up to a multiple of 4, plus 4: b = 5 gives 12.
        rc = ml_round(&y, &mod, mm, c, hashAlg, H, &num_b, radix, i, b, 4 * ((b + 3) / 4) + 4,
                      counterStart, Q);
    }
    if (rc == 0) {
        fpe_str(out, width, mm, &y, radix);
        *m = mm;
    }
    fpe_wipe(H, sizeof H);
    fpe_clear(&num_b, b / 4 + 2);
    fpe_clear(&y, 4 * ((b + 3) / 4) / 4 + 3);
    return rc;
}

}  // namespace

// Length of the hash prefix: 4 fixed bytes plus the tweak's number. An empty tweak still takes one
// zero byte, giving 5; 8 decimal digits need 27 bits, so 4 bytes, giving 8.
int fpe_prefix_len(BWT radix, BWT t, BWT *len) {
    BWT bits;
    if (fpe_ceil_bits(radix, t, &bits) != 0) return -1;
    *len = 4 + (t == 0 ? 1 : (bits + 7) / 8);
    return 0;
}

int fpe_hash_prefix(BYTE *out, BWT *len, BWT radix_high, BWT radix, const void *tweak,
                    BWT tweak_width, BWT t, BWT n) {
    BWT x_len;
    MINT x;
    if (fpe_prefix_len(radix, t, &x_len) != 0 || fpe_num(&x, tweak, tweak_width, t, radix) != 0) {
        return -1;
    }
    out[0] = (BYTE)radix_high;
    out[1] = (BYTE)radix;
    out[2] = (BYTE)t;
    out[3] = (BYTE)n;
    // The width depends on radix and digit count alone, not on the value, so the prefix length
    // reveals nothing about leading zero digits and matches what fpe_prefix_len told the caller to
    // allocate.
    fpe_write_bytes(out + 4, x_len - 4, &x);
    MINT_ClearSecurely(&x);
    *len = x_len;
    return 0;
}

int F4SBYTE(FPE_PLAIN_ROUND_ARGS) {
    (void)u, (void)rounds, (void)counterStart;
    return plain_round(true, 1, out, m, B, lenB, n, radix, cipherAlg, hashAlg, key, tweak, tweakLen,
                       nullptr, i);
}
int F4SBT16(FPE_PLAIN_ROUND_ARGS) {
    (void)u, (void)rounds, (void)counterStart;
    return plain_round(true, 2, out, m, B, lenB, n, radix, cipherAlg, hashAlg, key, tweak, tweakLen,
                       nullptr, i);
}
int F4LBYTE(FPE_PLAIN_ROUND_ARGS) {
    (void)u, (void)rounds;
    return plain_round(false, 1, out, m, B, lenB, n, radix, cipherAlg, hashAlg, key, tweak,
                       tweakLen, counterStart, i);
}
int F4LBT16(FPE_PLAIN_ROUND_ARGS) {
    (void)u, (void)rounds;
    return plain_round(false, 2, out, m, B, lenB, n, radix, cipherAlg, hashAlg, key, tweak,
                       tweakLen, counterStart, i);
}

// The EX forms hash the prefix kept in the set; the call's tweak is not read.
int F4SEX(FPE_EX_ROUND_ARGS) {
    (void)lenB, (void)tweak, (void)tweakLen, (void)counterStart, (void)b, (void)dPrime;
    FpeCipher c;
    if (fpe_cipher(&c, ps->cipherAlg, key) != 0 || check_hash(c, ps->hashAlg, true) != 0) {
        return -1;
    }
    BYTE H[HASH_MAX_DIGEST_LEN];
    // The prefix is kept unhashed, so each round hashes it again to get the mask.
    hash(H, ps->hashAlg, ps->precomputed, ps->precomputedLen);
    BWT mm = (i % 2 == 0) ? n / 2 : n - n / 2;
    // B is already an integer here, and work serves as the 16-byte cipher block, which ms_round
    // wipes.
    int rc = ms_round(y, modulus, mm, c, H, B, ps->radix, i, work);
    if (rc == 0) *m = mm;
    fpe_wipe(H, sizeof H);
    return rc;
}

// The ml round on the stored prefix. y and modulus go back as integers, and work must have room
// for b + 1 bytes. Unlike in F4SEX, counterStart is used, since the output may need more than one
// block.
int F4LEX(FPE_EX_ROUND_ARGS) {
    (void)lenB, (void)tweak, (void)tweakLen;
    FpeCipher c;
    if (fpe_cipher(&c, ps->cipherAlg, key) != 0 || check_hash(c, ps->hashAlg, false) != 0) {
        return -1;
    }
    BYTE H[HASH_MAX_DIGEST_LEN];
    hash(H, ps->hashAlg, ps->precomputed, ps->precomputedLen);
    BWT mm = (i % 2 == 0) ? n / 2 : n - n / 2;
    // dPrime plus 4 is the same expansion length that plain_round computes for ml.
    int rc = ml_round(y, modulus, mm, c, ps->hashAlg, H, B, ps->radix, i, b, dPrime + 4,
                      counterStart, work);
    if (rc == 0) *m = mm;
    fpe_wipe(H, sizeof H);
    return rc;
}
