// Data authentication code: zero-IV CBC-MAC over the zero-filled message; see dac.h.
#include "oxu_cc-3.2/dac.h"

#include <string.h>

#include "util.h"

namespace {

BWT block_size(const DACContext *ctx) {
    return static_cast<const SymmAlgDesc *>(ctx->key->alg)->blockSize;
}

// chain = E(pending ^ previous chain); the CBC context carries the chain.
void encipher(DACContext *ctx, BWT B) {
    BWT outLen = 0;
    BCIPHER_Encrypt(ctx->chain, &outLen, ctx->pending, B, &ctx->info, ctx->key, 0);
}

}  // namespace

OXU_API int DAC_Initialize(DACContext *ctx, const BYTE *key, BWT keyLen, AlgDesc alg) {
    if (ctx == nullptr) return -1;
    memset(ctx, 0, sizeof *ctx);
    int r = BCIPHER_Initialize(&ctx->info, BCIPHER_MODE_CBC, nullptr, alg);
    if (r != 0) return r;
    if (key == nullptr) return -1;
    BCipherKey *k = BCIPHER_NewKey(alg);
    if (k == nullptr) return -1;
    if (BCIPHER_MakeKey(k, key, keyLen, alg) != 0) {
        BCIPHER_DelKey(k);
        return -1;
    }
    ctx->key = k;
    return 0;
}

OXU_API void DAC_Update(DACContext *ctx, const BYTE *data, BWT len) {
    if (ctx == nullptr || ctx->key == nullptr || data == nullptr) return;
    const BWT B = block_size(ctx);
    // A complete block is enciphered at once; only a partial one stays pending.
    while (len > 0) {
        const BWT take = len < B - ctx->count ? len : B - ctx->count;
        memcpy(ctx->pending + ctx->count, data, take);
        ctx->count += take;
        data += take;
        len -= take;
        if (ctx->count == B) {
            encipher(ctx, B);
            ctx->count = 0;
        }
    }
}

OXU_API void DAC_Finalize(BYTE *out, BWT outLen, DACContext *ctx) {
    if (ctx == nullptr || ctx->key == nullptr) return;
    const BWT B = block_size(ctx);
    // Zero-fill the last partial block. An empty message is one zero block, so its MAC still
    // depends on the key; a chain still at the zero IV means no block was enciphered (a
    // real chain is zero with probability 2^-(8B)).
    static const BYTE kZero[16] = {0};
    if (ctx->count > 0 || memcmp(ctx->info.iv, kZero, B) == 0) {
        memset(ctx->pending + ctx->count, 0, B - ctx->count);
        encipher(ctx, B);
    }
    if (out != nullptr) memcpy(out, ctx->chain, outLen < B ? outLen : B);
    BCIPHER_WipeKey(ctx->key);
    BCIPHER_DelKey(ctx->key);
    ctx->key = nullptr;
    oxu::wipe(ctx->pending, sizeof ctx->pending);
    oxu::wipe(ctx->chain, sizeof ctx->chain);
    oxu::wipe(ctx->info.iv, sizeof ctx->info.iv);
    ctx->count = 0;
}
