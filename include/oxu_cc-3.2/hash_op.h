/*
 * Hash interface: one way to compute every digest of the library.
 *
 * A HashContext lives in caller storage. Initialise it with a hash descriptor, feed the message
 * in pieces of any size, and finalise as often as needed: finalising works on a copy, so the
 * context stays usable and later updates continue the same message.
 */
#ifndef OXU_CC_HASH_OP_H
#define OXU_CC_HASH_OP_H

#include "cc_define.h"

OXU_BEGIN_DECLS

#define HASH_MAX_DIGEST_LEN 64

typedef struct HashContext {
    AlgDesc alg;
    /* Block-kind hashes with 64-byte blocks (every one except sha384 and sha512). */
    BT32 state[16];
    BYTE block[128];
    BT32 byteCount[4]; /* 64-bit count in the two low words, least significant first */
    /* sha384 and sha512: 128-byte blocks and a 128-bit byte count. */
    uint64_t state512[16];
    BYTE block512[256];
    BT32 byteCount512[4];
} HashContext;
/* A self-buffering hash (md2) keeps its own fields in the storage after alg. */

OXU_API void HASH_Initialize(HashContext *ctx, AlgDesc hash);
OXU_API int HASH_InitializeEx(HashContext *ctx, AlgDesc hash); /* 0 */
/* len 0 does nothing and does not read data. The three names behave identically. */
OXU_API void HASH_Update_KOXU(HashContext *ctx, const BYTE *data, BWT len);
OXU_API void HASH_Update_clone(HashContext *ctx, const BYTE *data, BWT len);
OXU_API void HASH_Update(HashContext *ctx, const BYTE *data, BWT len);
/* Writes the digest of everything fed so far; ctx is not changed. */
OXU_API void HASH_Finalize(BYTE *out, BWT *outLen, const HashContext *ctx);

OXU_END_DECLS

#endif
