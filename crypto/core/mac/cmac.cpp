// CMAC (SP 800-38B); see cmac.h.
#include "oxu_cc-3.2/cmac.h"

#include <stdlib.h>
#include <string.h>

#include "util.h"

namespace {

const SymmAlgDesc *desc(AlgDesc alg) { return static_cast<const SymmAlgDesc *>(alg); }

// Subkey step (6.1): shift left one bit across the block, folding the carry back with Rb.
void dbl(BYTE *out, const BYTE *in, BWT B) {
    const BYTE rb = B == 16 ? 0x87 : 0x1B;
    const BYTE carry = in[0] >> 7;
    for (BWT i = 0; i + 1 < B; ++i) out[i] = (BYTE)(in[i] << 1 | in[i + 1] >> 7);
    out[B - 1] = (BYTE)(in[B - 1] << 1);
    // carry is 0 or 1, so 0 - carry is an all-zero or all-one mask: a top bit of 1 with B = 16
    // folds in 0x87, a top bit of 0 folds in nothing.
    out[B - 1] ^= (BYTE)(rb & (0 - carry));  // no branch on key-derived bits
}

// chain = E(pending ^ chain) through the CBC context with a zero chaining value.
void encipher(CMACContext *ctx, BWT B) {
    BWT outLen = 0;
    // Callers have already XORed chain into pending. A chaining value left in the CBC context
    // would be mixed in a second time.
    memset(ctx->info.iv, 0, sizeof ctx->info.iv);
    BCIPHER_Encrypt(ctx->chain, &outLen, ctx->pending, B, &ctx->info, ctx->key, 0);
}

}  // namespace

// Returns 0 or -1. The key is attached only after the last step that can fail, so a failed context
// has a null key, which Update and Finalize reject. On success the context owns the key object
// until CMAC_Finalize deletes it.
OXU_API int CMAC_Initialize(CMACContext *ctx, const BYTE *key, BWT keyLen, AlgDesc alg) {
    if (ctx == nullptr) return -1;
    memset(ctx, 0, sizeof *ctx);
    if (key == nullptr || alg == nullptr) return -1;
    const SymmAlgDesc *d = desc(alg);
    const BWT B = d->blockSize;
    BCipherKey *k = BCIPHER_NewKey(alg);
    if (k == nullptr) return -1;
    if (BCIPHER_MakeKey(k, key, keyLen, alg) != 0 ||
        BCIPHER_Initialize(&ctx->info, BCIPHER_MODE_CBC, nullptr, alg) != 0) {
        BCIPHER_DelKey(k);
        return -1;
    }
    // L = E(0^B) under the key object's own round keys.
    BYTE L[16] = {0};
    d->EncryptBlock(L, k->roundKey);
    dbl(ctx->K1, L, B);
    dbl(ctx->K2, ctx->K1, B);
    oxu::wipe(L, sizeof L);
    ctx->key = k;
    return 0;
}

OXU_API int CMAC_Update(CMACContext *ctx, const BYTE *data, BWT len) {
    if (ctx == nullptr || ctx->key == nullptr || (data == nullptr && len != 0)) return -1;
    const BWT B = desc(ctx->key->alg)->blockSize;
    // The last block, complete or not, always stays pending for CMAC_Finalize.
    while (len > 0) {
        // A full block is enciphered only once more data is known to follow. With B = 16, a
        // 32-byte update enciphers the first 16 bytes and leaves the other 16 pending.
        if (ctx->count == B) {
            for (BWT i = 0; i < B; ++i) ctx->pending[i] ^= ctx->chain[i];
            encipher(ctx, B);
            ctx->count = 0;
        }
        const BWT take = len < B - ctx->count ? len : B - ctx->count;
        memcpy(ctx->pending + ctx->count, data, take);
        ctx->count += take;
        data += take;
        len -= take;
    }
    return 0;
}

// Once a key is attached, the context is used up whatever the result: a null out or an outLen
// above B returns -1 but still destroys the key. A smaller outLen takes the leading bytes of the
// MAC.
OXU_API int CMAC_Finalize(BYTE *out, BWT outLen, CMACContext *ctx) {
    if (ctx == nullptr || ctx->key == nullptr) return -1;
    const BWT B = desc(ctx->key->alg)->blockSize;
    int r = -1;
    if (out != nullptr && outLen <= B) {
        const BYTE *k = ctx->K1;
        // A short block, including that of an empty message, is padded and takes K2; a full one
        // takes K1. With B = 16 and count = 5, byte 5 becomes 0x80 and ten zeros follow.
        if (ctx->count < B) {
            ctx->pending[ctx->count] = 0x80;
            memset(ctx->pending + ctx->count + 1, 0, B - ctx->count - 1);
            k = ctx->K2;
        }
        for (BWT i = 0; i < B; ++i) ctx->pending[i] ^= (BYTE)(k[i] ^ ctx->chain[i]);
        encipher(ctx, B);
        memcpy(out, ctx->chain, outLen);
        r = 0;
    }
    BCIPHER_WipeKey(ctx->key);
    BCIPHER_DelKey(ctx->key);
    ctx->key = nullptr;
    oxu::wipe(ctx->K1, sizeof ctx->K1);
    oxu::wipe(ctx->K2, sizeof ctx->K2);
    oxu::wipe(ctx->pending, sizeof ctx->pending);
    oxu::wipe(ctx->info.iv, sizeof ctx->info.iv);
    ctx->count = 0;
    return r;
}
