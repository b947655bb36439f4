// RC4 stream cipher over a caller-owned context (see oxu_cc-3.2/rc4.h).
#include <stdint.h>
#include <string.h>

#include "oxu_cc-3.2/rc4.h"
#include "util.h"

namespace {

// The keystream runs on a word-sized copy of the permutation: byte-sized swaps in the
// context would cost partial-register stalls. The copy is wiped before returning.
#define RC4_STEP(ks)              \
    do {                          \
        i = (i + 1) & 0xff;       \
        BT32 si = S[i];           \
        j = (j + si) & 0xff;      \
        BT32 sj = S[j];           \
        S[i] = sj;                \
        S[j] = si;                \
        ks = S[(si + sj) & 0xff]; \
    } while (0)

template <bool kXor>
void rc4_stream(BYTE *out, const BYTE *in, BWT len, RC4Context *ctx) {
    if (len == 0) return;
    BT32 S[256];
    for (int k = 0; k < 256; ++k) S[k] = ctx->S[k];
    BT32 i = ctx->i, j = ctx->j;
    BWT k = 0;
    // Eight keystream bytes gathered into one word, combined with one load and store.
    for (; k + 8 <= len; k += 8) {
        uint64_t w = 0;
        for (int b = 0; b < 8; ++b) {
            BT32 ks;
            RC4_STEP(ks);
            w |= (uint64_t)ks << (8 * b);
        }
        if (kXor) w ^= oxu::load_le64(in + k);
        oxu::store_le64(out + k, w);
    }
    for (; k < len; ++k) {
        BT32 ks;
        RC4_STEP(ks);
        out[k] = kXor ? (BYTE)(in[k] ^ ks) : (BYTE)ks;
    }
    for (int n = 0; n < 256; ++n) ctx->S[n] = (BYTE)S[n];
    ctx->i = i;
    ctx->j = j;
    oxu::wipe(S, sizeof S);
}

}  // namespace

int RC4_init(RC4Context *ctx, const BYTE *key, int keyBits) {
    // Under one whole key byte the set-up would take the key index modulo zero.
    if (keyBits < 8) {
        oxu::wipe(ctx, sizeof *ctx);
        return -1;
    }
    BWT n = (BWT)keyBits / 8;
    for (int k = 0; k < 256; ++k) ctx->S[k] = (BYTE)k;
    BT32 j = 0;
    for (BWT i = 0; i < 256; ++i) {
        BYTE si = ctx->S[i];
        j = (j + si + key[i % n]) & 0xff;
        ctx->S[i] = ctx->S[j];
        ctx->S[j] = si;
    }
    ctx->i = 0;
    ctx->j = 0;
    return 0;
}

void RC4_crypt(BYTE *out, const BYTE *in, BWT len, RC4Context *ctx) {
    rc4_stream<true>(out, in, len, ctx);
}

void RC4_crypt_core(BYTE *buf, BWT len, RC4Context *ctx) {
    rc4_stream<false>(buf, nullptr, len, ctx);
}
