// VQL application data: one buffer per call, CBC with a zero IV (see the notes in vql.h).
#include <string.h>

#include "oxu_cc-3.2/seed.h"
#include "vql_internal.h"

namespace {

int transform(bool encrypt, BYTE *out, int32_t *outLen, const BYTE *in, int32_t inLen,
              VqlContext *ctx) {
    if (ctx == nullptr) return VQL_ERR_ARGUMENT;
    if (out == nullptr || outLen == nullptr || inLen < 0 || (in == nullptr && inLen > 0))
        return VQL_ERR_ARGUMENT;
    AlgDesc alg = ctx->cipher == VQL_CIPHER_SEED     ? (AlgDesc)&seed
                  : ctx->cipher == VQL_CIPHER_AES128 ? vql::aes()
                                                     : nullptr;
    if (alg == nullptr) {
        if (inLen > 0 && out != in) memmove(out, in, (size_t)inLen);
        *outLen = inLen;
        return 0;
    }
    // Right after its request a client talks under its own key; the server, having read the
    // request, deciphers with it too.
    bool client =
        ctx->state == VQL_STATE_REQUESTED || (!encrypt && ctx->state == VQL_STATE_ACCEPTED);
    if (ctx->state < VQL_STATE_READY || ctx->state > VQL_STATE_TICKET) return VQL_ERR_ARGUMENT;
    const BYTE *key = client ? ctx->clientKey : ctx->dataKey;
    int32_t keyLen = client ? ctx->clientKeyLen : ctx->dataKeyLen;
    int fail = encrypt ? VQL_ERR_ENCRYPT : VQL_ERR_DECRYPT;
    if (keyLen == 0) return fail;
    BWT n = 0;
    if (vql::cbc(encrypt, alg, key, keyLen, out, &n, in, (BWT)inLen) != 0) return fail;
    *outLen = (int32_t)n;
    return 0;
}

}  // namespace

extern "C" {

OXU_API int VQL_DATA_Encrypt(BYTE *out, int32_t *outLen, const BYTE *in, int32_t inLen,
                             VqlContext *ctx) {
    return transform(true, out, outLen, in, inLen, ctx);
}

OXU_API int VQL_DATA_Decrypt(BYTE *out, int32_t *outLen, const BYTE *in, int32_t inLen,
                             VqlContext *ctx) {
    return transform(false, out, outLen, in, inLen, ctx);
}

}  // extern "C"
