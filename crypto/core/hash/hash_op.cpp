// Hash interface: see hash_op.h.
#include "oxu_cc-3.2/hash_op.h"

#include <string.h>

#include "hash_internal.h"
#include "util.h"
#include "oxu_cc-3.2/sha.h"

namespace {

inline const HashAlgDesc *desc(AlgDesc a) { return static_cast<const HashAlgDesc *>(a); }

inline bool is_wide(AlgDesc a) { return a == &sha384 || a == &sha512; }

inline bool is_self_buffering(const HashAlgDesc *d) { return d->PadLength == nullptr; }

// Block-kind update over one area: buffer, chaining state and byte count.
void update_blocks(const HashAlgDesc *d, HashBlocksFn multi, void *state, BYTE *buf, BT32 *count,
                   int count_words, BWT blockSize, const BYTE *data, BWT len) {
    BWT n = count[0] % blockSize;
    // Byte count: 64-bit (first area) or 128-bit (second area), words least significant first.
    BT32 lo = count[0];
    count[0] = lo + len;
    if (count[0] < lo) {
        for (int i = 1; i < count_words && ++count[i] == 0; ++i) {}
    }
    if (n != 0) {
        BWT take = blockSize - n;
        if (len < take) {
            memcpy(buf + n, data, len);
            return;
        }
        memcpy(buf + n, data, take);
        d->CompressBlock(state, buf);
        data += take;
        len -= take;
    }
    BWT whole = len / blockSize;
    if (whole != 0) {
        if (multi != nullptr) {
            multi(state, data, whole);
        } else {
            // Each block goes through our own buffer: CompressBlock rewrites what it is given.
            for (BWT i = 0; i < whole; ++i) {
                memcpy(buf, data + (size_t)i * blockSize, blockSize);
                d->CompressBlock(state, buf);
            }
        }
        data += (size_t)whole * blockSize;
        len -= whole * blockSize;
    }
    memcpy(buf, data, len);
}

// buf is the caller's scratch copy: the multi-block path may read it in place of the slot.
void final_blocks(const HashAlgDesc *d, HashBlocksFn multi, void *state, BYTE *buf,
                  const BT32 *count, int count_words, BWT blockSize, BYTE *out) {
    const BWT len_field = count_words == 2 ? 8 : 16;
    BWT n = count[0] % blockSize;
    buf[n] = 0x80;
    if (n + 1 > blockSize - len_field) {
        memset(buf + n + 1, 0, blockSize - n - 1);
        if (multi != nullptr)
            multi(state, buf, 1);
        else
            d->CompressBlock(state, buf);
        memset(buf, 0, blockSize - len_field);
    } else {
        memset(buf + n + 1, 0, blockSize - len_field - n - 1);
    }
    // Bytes to bits across the whole count; bits beyond the field are lost.
    BT32 bits[4] = {0, 0, 0, 0};
    for (int i = count_words - 1; i >= 0; --i) {
        bits[i] = count[i] << 3;
        if (i > 0) bits[i] |= count[i - 1] >> 29;
    }
    d->PadLength(buf, bits);
    if (multi != nullptr)
        multi(state, buf, 1);
    else
        d->CompressBlock(state, buf);
    d->DumpDigest(out, state);
}

}  // namespace

extern "C" {

OXU_API void HASH_Initialize(HashContext *ctx, AlgDesc hash) {
    const HashAlgDesc *d = desc(hash);
    ctx->alg = hash;
    if (is_self_buffering(d)) {
        d->Initialize(ctx);
    } else if (is_wide(hash)) {
        d->Initialize(ctx->state512);
        memset(ctx->block512, 0, 128);
        memset(ctx->byteCount512, 0, sizeof ctx->byteCount512);
    } else {
        d->Initialize(ctx->state);
        memset(ctx->block, 0, sizeof ctx->block);
        memset(ctx->byteCount, 0, sizeof ctx->byteCount);
    }
}

OXU_API int HASH_InitializeEx(HashContext *ctx, AlgDesc hash) {
    HASH_Initialize(ctx, hash);
    return 0;
}

OXU_API void HASH_Update_KOXU(HashContext *ctx, const BYTE *data, BWT len) {
    if (len == 0) return;
    const HashAlgDesc *d = desc(ctx->alg);
    if (is_self_buffering(d)) {
        d->Update(ctx, data, len);
    } else if (is_wide(ctx->alg)) {
        update_blocks(d, oxu_hash_blocks_for(ctx->alg), ctx->state512, ctx->block512,
                      ctx->byteCount512, 4, 128, data, len);
    } else {
        update_blocks(d, oxu_hash_blocks_for(ctx->alg), ctx->state, ctx->block, ctx->byteCount, 2,
                      64, data, len);
    }
}

OXU_API void HASH_Update_clone(HashContext *ctx, const BYTE *data, BWT len) {
    HASH_Update_KOXU(ctx, data, len);
}

OXU_API void HASH_Update(HashContext *ctx, const BYTE *data, BWT len) {
    HASH_Update_KOXU(ctx, data, len);
}

OXU_API void HASH_Finalize(BYTE *out, BWT *outLen, const HashContext *ctx) {
    const HashAlgDesc *d = desc(ctx->alg);
    if (is_self_buffering(d)) {
        d->Finalize(out, ctx);
        *outLen = 16;
        return;
    }
    // Work on a copy so the caller's context stays usable.
    // Only the chaining state and one block are used; both are wiped after, as the state may be
    // keyed (HMAC).
    HashContext w;
    HashBlocksFn multi = oxu_hash_blocks_for(ctx->alg);
    if (is_wide(ctx->alg)) {
        memcpy(w.state512, ctx->state512, sizeof w.state512);
        memcpy(w.block512, ctx->block512, 128);
        final_blocks(d, multi, w.state512, w.block512, ctx->byteCount512, 4, 128, out);
        oxu::wipe(w.state512, sizeof w.state512);
        oxu::wipe(w.block512, 128);
    } else {
        memcpy(w.state, ctx->state, sizeof w.state);
        memcpy(w.block, ctx->block, 64);
        final_blocks(d, multi, w.state, w.block, ctx->byteCount, 2, 64, out);
        oxu::wipe(w.state, sizeof w.state);
        oxu::wipe(w.block, 64);
    }
    *outLen = d->digestLen;
}

}  // extern "C"
