/*
 * ANSI X9.17 generator on Triple DES (three keys) with a context in caller storage.
 *
 * One 8-byte block: DT = the 32-bit words time + clock and -(time + clock) read again, in host
 * byte order; I = E(DT), R = E(V xor I) is the output, V becomes E(R xor I). E is Triple DES
 * encryption under the context's round keys (des.h).
 */
#ifndef OXU_CC_RAND_ANSI_H
#define OXU_CC_RAND_ANSI_H

#include "base_define.h"

OXU_BEGIN_DECLS

typedef struct RandAnsiContext {
    BYTE roundKey[384]; /* as TDES_MakeRoundKey fills them */
    BYTE V[8];          /* the seed */
} RandAnsiContext;

/* Writes len bytes (successive 8-byte blocks, the last cut to size) and advances V; len 0 still
 * advances it. */
OXU_API void RANDANSI_GetRandomNum(BYTE *out, BT32 len, RandAnsiContext *ctx);

/* Keys the context and sets V: a key and V drawn from the library's Hash_DRBG, then three
 * output blocks become the 24-byte key and one more block the new V. Whatever the storage held
 * does not matter. 0, or the random generator's code (rng_seed.h) when the DRBG could not be
 * seeded: the context is then zeroed and must not be used for secrets. */
OXU_API int RANDANSI_Initialize(RandAnsiContext *ctx);

OXU_END_DECLS

#endif
