/*
 * HMAC (RFC 2104) over any hash descriptor of the hash interface (hash_op.h).
 *
 * The context lives in caller storage. Initialise it with a key and a hash, feed the message in
 * pieces of any size with __HMAC_Update, and finalise as often as needed: finalising works on
 * copies, so the context stays usable and later updates continue the same message.
 *
 * Key block: 128 bytes for the exported sha384 and sha512 objects (compared by address),
 * 64 bytes for every other hash, md2 and caller-defined descriptors included. A key longer
 * than the block is replaced by its digest; a key of exactly the block length is used as is.
 */
#ifndef OXU_CC_HMAC_H
#define OXU_CC_HMAC_H

#include "hash_op.h"

OXU_BEGIN_DECLS

typedef struct HMACContext {
    HashContext inner; /* inner padded key, then the message */
    HashContext outer; /* outer padded key; a copy of it takes the inner digest */
} HMACContext;

/* Any key length is accepted; with keyLen 0 the key is not read. */
OXU_API void HMAC_Initialize(HMACContext *ctx, const BYTE *key, BWT keyLen, AlgDesc hash);
OXU_API int HMAC_InitializeEx(HMACContext *ctx, const BYTE *key, BWT keyLen, AlgDesc hash); /* 0 */
/* len 0 does nothing and does not read data. */
OXU_API void __HMAC_Update(HMACContext *ctx, const BYTE *data, BWT len);
/* Writes the MAC of everything fed so far (the hash's digest length); ctx is not changed. */
OXU_API void HMAC_Finalize(BYTE *out, BWT *outLen, const HMACContext *ctx);

OXU_END_DECLS

#endif
