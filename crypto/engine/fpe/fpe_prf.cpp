// Block-cipher pieces shared by the round functions: CBC-MAC and FF1's counter expansion.
#include <string.h>

#include "fpe_internal.h"

// Fills c only after all checks pass. c borrows the key's round keys, so the key must outlive it.
int fpe_cipher(FpeCipher *c, AlgDesc cipherAlg, const BCipherKey *key) {
    const SymmAlgDesc *alg = (const SymmAlgDesc *)cipherAlg;
    if (alg == nullptr || key == nullptr || key->alg == nullptr || key->roundKey == nullptr) {
        return -1;
    }
    const SymmAlgDesc *key_alg = (const SymmAlgDesc *)key->alg;
    // A key of another cipher would have its round keys misread or read past their end; the
    // table and instruction forms of one cipher share block and round-key sizes.
    if (key_alg != alg &&
        (key_alg->blockSize != alg->blockSize || key_alg->roundKeySize != alg->roundKeySize)) {
        return -1;
    }
    // Callers index 16-byte buffers by whole blocks, so only block sizes that divide 16 are
    // accepted.
    if (alg->blockSize != 8 && alg->blockSize != 16) return -1;
    c->alg = alg;
    c->roundKey = key->roundKey;
    c->bs = alg->blockSize;
    return 0;
}

// Keeps a pointer to the cipher, which must stay alive while the MAC is in use. iv, when given,
// must supply a full block.
void FpeCbcMac::start(const FpeCipher *cipher, const BYTE *iv) {
    c = cipher;
    if (iv) {
        memcpy(x, iv, c->bs);
    } else {
        memset(x, 0, c->bs);
    }
    fill = 0;
}

// XORs input straight into the chaining value and encrypts as soon as a block is full. There is no
// final step: a partial block stays unencrypted in x, so callers must absorb a multiple of the
// block size before reading it.
void FpeCbcMac::absorb(const BYTE *p, BWT len) {
    while (len > 0) {
        BWT take = c->bs - fill < len ? c->bs - fill : len;
        for (BWT j = 0; j < take; j++) x[fill + j] ^= p[j];
        fill += take;
        p += take;
        len -= take;
        if (fill == c->bs) {
            c->encrypt(x);
            fill = 0;
        }
    }
}

// XOR with zero changes nothing, so only the fill position moves; full blocks are still encrypted.
void FpeCbcMac::absorb_zeros(BWT len) {
    while (len > 0) {
        BWT take = c->bs - fill < len ? c->bs - fill : len;
        fill += take;
        len -= take;
        if (fill == c->bs) {
            c->encrypt(x);
            fill = 0;
        }
    }
}

int fpe_expand_reduce(MINT *y, const FpeCipher *c, const BYTE *R, BWT d, const BYTE *counterStart,
                      const MINT *modulus) {
    BYTE S[4 * MINT_MAX_WORDS];
    if (d > sizeof S) return -1;
    BWT bs = c->bs;
    BWT have = d < bs ? d : bs;
    memcpy(S, R, have);
    // Skipped when R alone is enough. With 16-byte blocks, d = 8 uses half of R, while d = 36
    // takes R, one full counter block and 4 bytes of the next.
    if (have < d) {
        BYTE ctr[BCIPHER_MAX_BLOCK_SIZE];
        if (counterStart) {
            memcpy(ctr, counterStart, bs);
        } else {
            memset(ctr, 0, bs);
            ctr[bs - 1] = 1;
        }
        while (have < d) {
            BYTE blk[BCIPHER_MAX_BLOCK_SIZE];
            for (BWT j = 0; j < bs; j++) blk[j] = R[j] ^ ctr[j];
            c->encrypt(blk);
            BWT take = d - have < bs ? d - have : bs;
            memcpy(S + have, blk, take);
            have += take;
            // big-endian increment; a counter at the top wraps to zero within the block
            for (BWT j = bs; j-- > 0;) {
                // Stops at the first byte that did not wrap, so 00 FF becomes 01 00.
                if (++ctr[j] != 0) break;
            }
        }
        fpe_wipe(ctr, sizeof ctr);
    }
    int rc = MINT_SetByByteArray(y, S, d);
    fpe_wipe(S, d);
    if (rc != 0) return -1;
    return MINT_ModClassic(y, modulus) == 0 ? 0 : -1;
}

void fpe_ff1_header(BYTE P[16], BWT radix, BWT u, BWT n, BWT t, BWT rounds) {
    P[0] = 1;
    P[1] = 2;
    P[2] = 1;
    // The radix takes three bytes because 65536 does not fit two: it is written 01 00 00.
    P[3] = (BYTE)(radix >> 16);
    P[4] = (BYTE)(radix >> 8);
    P[5] = (BYTE)radix;
    P[6] = (BYTE)rounds;
    P[7] = (BYTE)u;
    for (int j = 0; j < 4; j++) {
        // Both lengths go in as 32-bit big-endian values; n = 300 becomes 00 00 01 2C.
        P[8 + j] = (BYTE)(n >> (24 - 8 * j));
        P[12 + j] = (BYTE)(t >> (24 - 8 * j));
    }
}
