// VQL_HEADER_Read on arbitrary messages, on a client and on a server context (the first octet
// picks which), then the next write the state asks for; neither may read or write out of
// bounds, and the state must stay one of the five.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vql_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PrivateKeyInfo *key = fuzz_server_key().key;
    Certificate *cert = fuzz_server_key().cert;
    if (size < 1 || size > 4096) return 0;
    bool server = data[0] & 1;
    VqlContext *ctx = server ? VQL_Server_New(key, cert) : VQL_Client_New(cert, 2);
    fuzz_trap(ctx != nullptr);
    // The message in its own allocation, so that a read past its end is caught.
    size_t n = size - 1;
    BYTE *msg = (BYTE *)malloc(n ? n : 1);
    if (n) memcpy(msg, data + 1, n);
    VQL_HEADER_Read(ctx, msg, (int32_t)n);
    fuzz_trap(ctx->state >= 0 && ctx->state <= 4);
    fuzz_trap(ctx->dataKeyLen >= 0 && ctx->dataKeyLen <= 32 && ctx->ticketLen >= 0 &&
              ctx->ticketLen <= 512 && memchr(ctx->identity, 0, sizeof ctx->identity) != nullptr);
    BYTE out[1024];
    int32_t len = 0;
    if (VQL_HEADER_Write(out, &len, sizeof out, ctx) == 0)
        fuzz_trap(len >= 2 && len <= (int32_t)sizeof out);
    BYTE enc[64 + 16];
    int32_t encLen = 0;
    VQL_DATA_Encrypt(enc, &encLen, msg, n < 64 ? (int32_t)n : 64, ctx);
    free(msg);
    VQL_Del(ctx);
    return 0;
}
