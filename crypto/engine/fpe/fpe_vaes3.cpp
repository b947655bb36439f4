// VAES3: ten Feistel rounds of one block each under a subkey E_K([r][t][n][tweak field]).
#include <string.h>

#include "fpe_internal.h"

// The tweak field holds the tweak's base-16 value right-aligned in 13 bytes, so a tweak of up
// to 26 base-16 digits changes the subkey.
int fpe_vaes3_block(BYTE T[16], const BYTE *tweak, BWT t, BWT n, BWT radix) {
    if (t > 26 || (t > 0 && tweak == nullptr)) return -1;
    memset(T, 0, 16);
    T[0] = (BYTE)radix;
    T[1] = (BYTE)t;
    T[2] = (BYTE)n;
    for (BWT j = 0; j < t; j++) {
        if (tweak[j] > 15) return -1;
        BWT pos = 26 - t + j;  // nibble index within the field, most significant first
        T[3 + pos / 2] |= (BYTE)(pos % 2 == 0 ? tweak[j] << 4 : tweak[j]);
    }
    return 0;
}

int VAES3_KENGEN(BCipherKey *key, const BYTE *tweak, BWT tweakLen, BWT n, BWT radix,
                 AlgDesc cipherAlg) {
    if (key == nullptr || cipherAlg == nullptr || key->alg != cipherAlg ||
        key->roundKey == nullptr || ((const SymmAlgDesc *)cipherAlg)->blockSize != 16) {
        return -1;
    }
    BYTE T[16];
    if (fpe_vaes3_block(T, tweak, tweakLen, n, radix) != 0) return -1;
    ((const SymmAlgDesc *)cipherAlg)->EncryptBlock(T, key->roundKey);
    int rc = BCIPHER_MakeKey(key, T, 16, cipherAlg);
    fpe_wipe(T, sizeof T);
    return rc == 0 ? 0 : -1;
}

int VAES3_ENCRYPTION(FPE_EX_ROUND_ARGS) {
    (void)lenB, (void)key, (void)tweak, (void)tweakLen, (void)counterStart, (void)b, (void)dPrime,
        (void)work;
    FpeCipher c;
    if (fpe_cipher(&c, ps->cipherAlg, ps->subKey) != 0 || c.bs != 16) return -1;
    MINT limit;
    MINT_SetBy2ExpN(&limit, 8 * 15);
    if (MINT_Compare(B, &limit) >= 0) return -1;
    BWT mm = (i % 2 == 0) ? n / 2 : n - n / 2;
    BYTE Q[16];
    Q[0] = (BYTE)i;
    fpe_write_bytes(Q + 1, 15, B);
    c.encrypt(Q);
    int rc = -1;
    if (MINT_SetByByteArray(y, Q, 16) == 0 && fpe_power(modulus, ps->radix, mm) == 0 &&
        MINT_ModClassic(y, modulus) == 0) {
        *m = mm;
        rc = 0;
    }
    fpe_wipe(Q, sizeof Q);
    return rc;
}
