// SHA-1 generator with the time mixed in: see oxu_cc-3.2/rand_hash.h.
#include "oxu_cc-3.2/rand_hash.h"

#include <string.h>
#include <time.h>

#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/sha.h"
#include "util.h"

namespace {

// Generates random bytes in 20-byte SHA-1 blocks from a seed kept in the caller's context.
// Initialization draws the seed from the hash DRBG, then replaces it with one generated block. A
// block step hashes a time word, mixes that hash with the old seed into the output, and then
// advances the seed.
void sha1_of(BYTE *out, const BYTE *a, BT32 aLen, const BYTE *b, BT32 bLen, const BYTE *c,
             BT32 cLen) {
    HashContext ctx;
    HASH_Initialize(&ctx, &sha1);
    HASH_Update(&ctx, a, aLen);
    HASH_Update(&ctx, b, bLen);
    HASH_Update(&ctx, c, cLen);
    BWT n = 0;
    HASH_Finalize(out, &n, &ctx);
    oxu::wipe(&ctx, sizeof ctx);
}

// One block: R into r, the state advanced.
void block(BYTE *r, RandHashContext *ctx) {
    const BT32 tv = (BT32)time(nullptr) + (BT32)clock();
    BYTE tb[4], t[20], s[20];
    memcpy(tb, &tv, 4);  // host byte order
    sha1_of(t, tb, 4, nullptr, 0, nullptr, 0);
    memcpy(s, ctx->seed, 20);
    sha1_of(r, s, 20, t, 20, s, 20);
    // Runs after R is ready: the next seed is SHA-1 of T, R, T, so the old seed enters it only
    // through R.
    sha1_of(ctx->seed, t, 20, r, 20, t, 20);
    oxu::wipe(s, sizeof s);
    oxu::wipe(t, sizeof t);
}

}  // namespace

extern "C" {

OXU_API void RANDHASH_GetRandomNum(BYTE *out, BT32 len, RandHashContext *ctx) {
    oxu::fill_from_steps<20>(out, len, [ctx](BYTE *r) { block(r, ctx); });
}

OXU_API int RANDHASH_Initialize(RandHashContext *ctx) {
    int rc = HASHDRBG_GetRandNum(ctx->seed, 160);
    if (rc != 0) oxu::wipe(ctx->seed, 20);
    BYTE r[20];
    block(r, ctx);
    memcpy(ctx->seed, r, 20);
    oxu::wipe(r, sizeof r);
    return rc;
}

}  // extern "C"
