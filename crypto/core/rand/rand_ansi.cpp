// ANSI X9.17 generator on Triple DES: see oxu_cc-3.2/rand_ansi.h.
#include "oxu_cc-3.2/rand_ansi.h"

#include <string.h>

#include "oxu_cc-3.2/hash_drbg.h"
#include "rand_time_blocks.h"
#include "util.h"

namespace {

void block(BYTE *r, RandAnsiContext *ctx) { oxu::x917_block(r, ctx, oxu::time_word); }

}  // namespace

extern "C" {

OXU_API void RANDANSI_GetRandomNum(BYTE *out, BT32 len, RandAnsiContext *ctx) {
    oxu::fill_from_steps<8>(out, len, [ctx](BYTE *r) { block(r, ctx); });
}

OXU_API int RANDANSI_Initialize(RandAnsiContext *ctx) {
    BYTE key[32];
    int rc = HASHDRBG_GetRandNum(key, 256);
    if (rc != 0) {
        oxu::wipe(ctx, sizeof *ctx);
        oxu::wipe(key, sizeof key);
        return rc;
    }
    TDES_MakeRoundKey(ctx->roundKey, key, 24);
    memcpy(ctx->V, key + 24, 8);
    // The X9.17 keying on top: three blocks give the key, one more the seed.
    RANDANSI_GetRandomNum(key, 24, ctx);
    TDES_MakeRoundKey(ctx->roundKey, key, 24);
    RANDANSI_GetRandomNum(key, 8, ctx);
    memcpy(ctx->V, key, 8);
    oxu::wipe(key, sizeof key);
    return 0;
}

}  // extern "C"
