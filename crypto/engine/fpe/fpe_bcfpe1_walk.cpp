// Cycle walking over BCFPE1: a digit string is a number below N = r^length, enciphered at the
// bit length n of N and again until the result is below N. N >= 2^(n-1), so the walk takes
// fewer than two block operations on average.
#include <string.h>

#include "fpe_internal.h"

namespace {

using BlockOp = void (*)(BYTE block[16], const Bcfpe1Context *ctx, BWT n);

int length_error(bool encrypt) { return encrypt ? FPE_ERR_ENCRYPT_LENGTH : FPE_ERR_DECRYPT_LENGTH; }

// The big-endian number in the first len bytes compared with limit: negative when below it.
int compare(const BYTE *block, BWT len, const MINT *limit) {
    MINT x;
    MINT_SetByByteArray(&x, block, len);
    int c = MINT_Compare(&x, limit);
    fpe_clear(&x, 5);
    return c;
}

// The number of byteLen bytes at the start of block, walked under limit; the count of block
// operations, or a refusal.
int cycle_walk(BYTE block[16], BWT byteLen, const MINT *limit, const Bcfpe1Context *ctx,
               bool encrypt) {
    if (ctx == nullptr || ctx->rounds == 0) return FPE_ERR_ALGORITHM;
    if (block == nullptr || limit == nullptr) return length_error(encrypt);
    BWT n = MINT_GetBitLength(limit);
    if (n != ctx->width || byteLen != (n + 7) / 8) return length_error(encrypt);
    // A start at or above the limit may sit on a cycle that never comes below it.
    if (compare(block, byteLen, limit) >= 0) return FPE_ERR_DIGIT;
    BlockOp op = encrypt ? BCFPE1_EncryptWord : BCFPE1_DecryptWord;
    // s spare low bits of the last byte: shifted out, the number's n bits sit at the top of t
    // as the cipher's block layout wants them.
    BWT s = (8 - n % 8) % 8;
    BYTE t[16];
    if (s == 0) {
        memcpy(t, block, 16);
    } else {
        for (int i = 0; i < 15; i++) t[i] = (BYTE)(block[i] << s | block[i + 1] >> (8 - s));
        t[15] = (BYTE)(block[15] << s);
    }
    int ops = 0;
    do {
        op(t, ctx, n);
        ++ops;
        if (s == 0) {
            memcpy(block, t, 16);
        } else {
            block[0] = (BYTE)(t[0] >> s);
            for (int i = 1; i < 16; i++) block[i] = (BYTE)(t[i] >> s | t[i - 1] << (8 - s));
        }
    } while (compare(block, byteLen, limit) >= 0);
    fpe_wipe(t, sizeof t);
    return ops;
}

int walk_digits(BYTE *out, BWT *outLen, const BYTE *in, BWT length, void *context, bool encrypt) {
    const Bcfpe1Context *ctx = (const Bcfpe1Context *)context;
    if (ctx == nullptr || ctx->rounds == 0 || ctx->radix < 2) return FPE_ERR_ALGORITHM;
    if (length != ctx->length || out == nullptr || outLen == nullptr || in == nullptr) {
        return length_error(encrypt);
    }
    if (fpe_check_digits(in, 1, length, ctx->radix) != 0) return FPE_ERR_DIGIT;
    MINT N, x;
    // both below 2^128 for an initialised length
    fpe_power(&N, ctx->radix, length);
    fpe_num(&x, in, 1, length, ctx->radix);
    BWT L = (MINT_GetBitLength(&N) + 7) / 8;
    BYTE block[16] = {0};
    fpe_write_bytes(block, L, &x);
    int rc = cycle_walk(block, L, &N, ctx, encrypt);
    if (rc > 0) {
        MINT_SetByByteArray(&x, block, L);
        fpe_str(out, 1, length, &x, ctx->radix);
        *outLen = length;
        rc = 0;
    }
    fpe_clear(&x, 5);
    fpe_wipe(block, sizeof block);
    return rc;
}

}  // namespace

int CycleWalking_Encrypt(BYTE block[16], BWT byteLen, const MINT *limit, const Bcfpe1Context *ctx) {
    return cycle_walk(block, byteLen, limit, ctx, true);
}

int CycleWalking_Decrypt(BYTE block[16], BWT byteLen, const MINT *limit, const Bcfpe1Context *ctx) {
    return cycle_walk(block, byteLen, limit, ctx, false);
}

int BCFPE1_CW_Initialize(void *context, const BYTE *key, BWT keyLen, const BYTE *tweak,
                         BWT tweakLen, BWT radix, BWT length) {
    Bcfpe1Context *ctx = (Bcfpe1Context *)context;
    if (ctx == nullptr) return FPE_ERR_NULL_SET;
    ctx->rounds = 0;
    if (radix < 2 || radix > 256) return FPE_ERR_RADIX;
    // r >= 2: 128 digits reach 2^128 already
    MINT N;
    if (length == 0 || length > 128 || fpe_power(&N, radix, length) != 0) {
        return FPE_ERR_ENCRYPT_LENGTH;
    }
    BWT n = MINT_GetBitLength(&N);
    if (n < 8 || n > 128) return FPE_ERR_ENCRYPT_LENGTH;
    int rc = BCFPE1_Initialize(ctx, key, keyLen, tweak, tweakLen, n);
    if (rc != 0) return rc;
    ctx->radix = radix;
    ctx->length = length;
    return 0;
}

int BCFPE1_CW_Encrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT length, void *ctx) {
    return walk_digits(out, outLen, in, length, ctx, true);
}

int BCFPE1_CW_Decrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT length, void *ctx) {
    return walk_digits(out, outLen, in, length, ctx, false);
}
