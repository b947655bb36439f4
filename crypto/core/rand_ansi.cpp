// ANSI X9.17 generator on Triple DES: see oxu_cc-3.2/rand_ansi.h.
#include "oxu_cc-3.2/rand_ansi.h"

#include <string.h>
#include <time.h>

#include "oxu_cc-3.2/des.h"
#include "oxu_cc-3.2/hash_drbg.h"
#include "util.h"

namespace {

void block(BYTE *r, RandAnsiContext *ctx) {
    const BT32 t1 = (BT32)time(nullptr), c1 = (BT32)clock();
    const BT32 t2 = (BT32)time(nullptr), c2 = (BT32)clock();
    const BT32 dt[2] = {t1 + c1, 0u - (t2 + c2)};
    BYTE in[8];
    memcpy(in, dt, 8);  // host byte order
    TDES_EncryptBlock(in, ctx->roundKey);  // I
    for (int i = 0; i < 8; ++i) r[i] = ctx->V[i] ^ in[i];
    TDES_EncryptBlock(r, ctx->roundKey);  // R
    for (int i = 0; i < 8; ++i) ctx->V[i] = r[i] ^ in[i];
    TDES_EncryptBlock(ctx->V, ctx->roundKey);
    oxu::wipe(in, sizeof in);
}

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
