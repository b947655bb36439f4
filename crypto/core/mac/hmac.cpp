// HMAC (RFC 2104): see hmac.h.
#include "oxu_cc-3.2/hmac.h"

#include <stddef.h>
#include <string.h>

#include "hash_internal.h"
#include "oxu_cc-3.2/sha.h"
#include "util.h"

namespace {

const BWT kMaxBlock = 128;

// The block length decides the pad width. It follows the descriptor's address, not its
// real block size: md2 (16-byte blocks) gets 64 bytes like every other non-SHA-512 hash,
// which is what existing MACs were computed with.
inline BWT key_block(AlgDesc hash) { return hash == &sha384 || hash == &sha512 ? 128 : 64; }

// Feeds one whole padded-key block. A block-kind hash leaves a copy of it in the context's
// buffer; with a whole block consumed that buffer holds nothing the hash still needs.
void feed_pad(HashContext *c, AlgDesc hash, const BYTE *pad, BWT b) {
    HASH_Initialize(c, hash);
    HASH_Update_KOXU(c, pad, b);
    if (static_cast<const HashAlgDesc *>(hash)->PadLength != nullptr) {
        if (b == 128)
            oxu::wipe(c->block512, sizeof c->block512);
        else
            oxu::wipe(c->block, sizeof c->block);
    }
}

// The part of a HashContext after alg that its hash uses: one of the two block-kind areas, or
// all of it for a self-buffering hash. Copying only that keeps a finalisation cheap.
struct Area {
    size_t from, to;
};
inline Area live_area(AlgDesc hash) {
    if (static_cast<const HashAlgDesc *>(hash)->PadLength == nullptr)
        return {offsetof(HashContext, state), sizeof(HashContext)};
    if (hash == &sha384 || hash == &sha512)
        return {offsetof(HashContext, state512), sizeof(HashContext)};
    return {offsetof(HashContext, state), offsetof(HashContext, state512)};
}

}  // namespace

extern "C" {

OXU_API void HMAC_Initialize(HMACContext *ctx, const BYTE *key, BWT keyLen, AlgDesc hash) {
    const BWT b = key_block(hash);
    BYTE pad[kMaxBlock];
    memset(pad, 0, b);
    if (keyLen > b) {
        // RFC 2104 section 2: a key longer than the block is hashed first. The second
        // context is scratch space here; it is initialised again below.
        BWT n = 0;
        HASH_Initialize(&ctx->outer, hash);
        HASH_Update_KOXU(&ctx->outer, key, keyLen);
        HASH_Finalize(pad, &n, &ctx->outer);
    } else if (keyLen != 0) {
        memcpy(pad, key, keyLen);
    }

    HashBlocks2Fn two = b == 64 ? oxu_hash_blocks2_for(hash) : nullptr;
    if (two != nullptr) {
        // Both keyed blocks at once; the contexts end as one whole-block update leaves them.
        BYTE opad[kMaxBlock];
        for (BWT i = 0; i < b; ++i) {
            opad[i] = pad[i] ^ 0x5c;
            pad[i] ^= 0x36;
        }
        HASH_Initialize(&ctx->inner, hash);
        HASH_Initialize(&ctx->outer, hash);
        two(ctx->inner.state, pad, ctx->outer.state, opad, 1);
        ctx->inner.byteCount[0] = ctx->outer.byteCount[0] = b;
        oxu::wipe(opad, sizeof opad);
    } else {
        for (BWT i = 0; i < b; ++i) pad[i] ^= 0x36;
        feed_pad(&ctx->inner, hash, pad, b);
        for (BWT i = 0; i < b; ++i) pad[i] ^= 0x36 ^ 0x5c;
        feed_pad(&ctx->outer, hash, pad, b);
    }

    oxu::wipe(pad, sizeof pad);
}

OXU_API int HMAC_InitializeEx(HMACContext *ctx, const BYTE *key, BWT keyLen, AlgDesc hash) {
    HMAC_Initialize(ctx, key, keyLen, hash);
    return 0;
}

OXU_API void __HMAC_Update(HMACContext *ctx, const BYTE *data, BWT len) {
    HASH_Update_KOXU(&ctx->inner, data, len);
}

OXU_API void HMAC_Finalize(BYTE *out, BWT *outLen, const HMACContext *ctx) {
    BYTE inner_digest[HASH_MAX_DIGEST_LEN];
    BWT n = 0;
    HASH_Finalize(inner_digest, &n, &ctx->inner);
    // Finish a copy of the outer context; it holds keyed state, so it is wiped after.
    HashContext outer;
    const Area a = live_area(ctx->outer.alg);
    outer.alg = ctx->outer.alg;
    memcpy(reinterpret_cast<BYTE *>(&outer) + a.from,
           reinterpret_cast<const BYTE *>(&ctx->outer) + a.from, a.to - a.from);
    HASH_Update_KOXU(&outer, inner_digest, n);
    HASH_Finalize(out, outLen, &outer);
    oxu::wipe(reinterpret_cast<BYTE *>(&outer) + a.from, a.to - a.from);
    oxu::wipe(inner_digest, sizeof inner_digest);
}

}  // extern "C"
