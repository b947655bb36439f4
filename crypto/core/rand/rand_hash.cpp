// SHA-1 generator with the time mixed in: see oxu_cc-3.2/rand_hash.h.
#include "oxu_cc-3.2/rand_hash.h"

#include <string.h>

#include "oxu_cc-3.2/hash_drbg.h"
#include "rand_time_blocks.h"
#include "util.h"

namespace {

// Builds output from 20-byte SHA-1 blocks, each stirring a new time reading into the context's
// seed, which initialization must have set before the first request; seeding itself ends with one
// such block as the new seed.
void block(BYTE *r, RandHashContext *ctx) { oxu::sha1_time_block(r, ctx, oxu::time_word); }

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
