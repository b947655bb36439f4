/*
 * RC4 stream cipher over a context in caller storage. Not a block cipher: no descriptor, no
 * key object, no mode. Every call continues the keystream where the previous one stopped.
 */
#ifndef OXU_CC_RC4_H
#define OXU_CC_RC4_H

#include "base_define.h"

OXU_BEGIN_DECLS

typedef struct RC4Context {
    BYTE S[256]; /* permutation of 0..255 */
    BT32 i;      /* 0..255 */
    BT32 j;      /* 0..255 */
} RC4Context;

/* Key set-up from floor(keyBits / 8) key bytes (at most the first 256 are used). Returns 0,
 * or -1 for keyBits below 8 (no whole key byte), leaving the context zeroed. */
OXU_API int RC4_init(RC4Context *ctx, const BYTE *key, int keyBits);
/* out[k] = in[k] XOR keystream; out may equal in, otherwise they must not overlap. */
OXU_API void RC4_crypt(BYTE *out, const BYTE *in, BWT len, RC4Context *ctx);
/* buf[k] = keystream (previous contents overwritten). */
OXU_API void RC4_crypt_core(BYTE *buf, BWT len, RC4Context *ctx);

OXU_END_DECLS

#endif
