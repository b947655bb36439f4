// Cycle walking over BCFPE1: a digit string is a number below N = r^length, enciphered at the
// bit length of N and again until the result is below N.
#include <string.h>

#include "fpe_internal.h"

namespace {

// Numbers up to 2^128 as 17 big-endian bytes.
constexpr BWT kNumBytes = 17;

void mul_add(BYTE x[kNumBytes], BWT m, BWT a) {
    BWT carry = a;
    for (int i = (int)kNumBytes - 1; i >= 0; i--) {
        BWT v = x[i] * m + carry;
        x[i] = (BYTE)v;
        carry = v >> 8;
    }
}

BWT bit_length(const BYTE x[kNumBytes]) {
    for (BWT i = 0; i < kNumBytes; i++) {
        if (x[i]) return 8 * (kNumBytes - i) - (BWT)__builtin_clz(x[i]) + 24;
    }
    return 0;
}

// N = r^length when r^length < 2^128 (else *fits = false).
void limit(BYTE N[kNumBytes], BWT radix, BWT length, bool *fits) {
    memset(N, 0, kNumBytes);
    N[kNumBytes - 1] = 1;
    *fits = true;
    for (BWT i = 0; i < length && *fits; i++) {
        mul_add(N, radix, 0);
        if (N[0] != 0) *fits = false;
    }
}

int walk(BYTE *out, BWT *outLen, const BYTE *in, BWT length, void *context, bool encrypt) {
    Bcfpe1Context *ctx = (Bcfpe1Context *)context;
    int lengthErr = encrypt ? FPE_ERR_ENCRYPT_LENGTH : FPE_ERR_DECRYPT_LENGTH;
    if (ctx == nullptr || ctx->rounds == 0 || ctx->radix < 2) return FPE_ERR_ALGORITHM;
    if (length != ctx->length) return lengthErr;
    if (out == nullptr || outLen == nullptr || in == nullptr) return lengthErr;
    if (fpe_check_digits(in, 1, length, ctx->radix) != 0) return FPE_ERR_DIGIT;
    BWT r = ctx->radix, n = ctx->width, L = (n + 7) / 8, s = (8 - n % 8) % 8;
    BYTE N[kNumBytes], X[kNumBytes] = {0};
    bool fits;
    limit(N, r, length, &fits);
    for (BWT i = 0; i < length; i++) mul_add(X, r, in[i]);
    // The number's n bits at the top of the block.
    const BYTE *lim = N + kNumBytes - L;
    BYTE t[16] = {0};
    const BYTE *x = X + kNumBytes - L;
    for (BWT i = 0; i < L; i++) {
        t[i] = (BYTE)(x[i] << s);
        if (s && i + 1 < L) t[i] |= (BYTE)(x[i + 1] >> (8 - s));
    }
    BYTE y[kNumBytes];
    do {
        if (encrypt) {
            BCFPE1_EncryptWord(t, ctx, n);
        } else {
            BCFPE1_DecryptWord(t, ctx, n);
        }
        memset(y, 0, kNumBytes);
        BYTE *yl = y + kNumBytes - L;
        for (BWT i = 0; i < L; i++) {
            yl[i] = (BYTE)(t[i] >> s);
            if (s && i > 0) yl[i] |= (BYTE)(t[i - 1] << (8 - s));
        }
    } while (memcmp(y + kNumBytes - L, lim, L) >= 0);
    for (BWT i = length; i-- > 0;) {
        // y = y div r, digit = y mod r.
        BWT rem = 0;
        for (BWT j = 0; j < kNumBytes; j++) {
            BWT v = rem * 256 + y[j];
            y[j] = (BYTE)(v / r);
            rem = v % r;
        }
        out[i] = (BYTE)rem;
    }
    *outLen = length;
    return 0;
}

}  // namespace

int BCFPE1_CW_Initialize(void *context, const BYTE *key, BWT keyLen, const BYTE *tweak,
                         BWT tweakLen, BWT radix, BWT length) {
    Bcfpe1Context *ctx = (Bcfpe1Context *)context;
    if (ctx == nullptr) return FPE_ERR_NULL_SET;
    ctx->rounds = 0;
    if (radix < 2 || radix > 256) return FPE_ERR_RADIX;
    BYTE N[kNumBytes];
    bool fits;
    limit(N, radix, length, &fits);
    BWT n = bit_length(N);
    if (!fits || n < 8 || n > 128) return FPE_ERR_ENCRYPT_LENGTH;
    int rc = BCFPE1_Initialize(ctx, key, keyLen, tweak, tweakLen, n);
    if (rc != 0) return rc;
    ctx->radix = radix;
    ctx->length = length;
    return 0;
}

int BCFPE1_CW_Encrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT length, void *ctx) {
    return walk(out, outLen, in, length, ctx, true);
}

int BCFPE1_CW_Decrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT length, void *ctx) {
    return walk(out, outLen, in, length, ctx, false);
}
