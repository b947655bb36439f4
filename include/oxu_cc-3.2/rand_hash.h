/*
 * A small SHA-1 generator over a 20-byte state in caller storage, with the time mixed into
 * every block. Used for login session identifiers and DSA secret numbers, so the state must be
 * unguessable: RANDHASH_Initialize fills it from the library's Hash_DRBG before the time is
 * mixed in, whatever the caller's storage held.
 *
 * One block: T = SHA-1(time value), R = SHA-1(S || T || S) is the output, and the state becomes
 * SHA-1(T || R || T); the time value is time(NULL) + clock() as a 32-bit number in host byte
 * order. Only the first 20 bytes of the context are used.
 */
#ifndef OXU_CC_RAND_HASH_H
#define OXU_CC_RAND_HASH_H

#include "base_define.h"

OXU_BEGIN_DECLS

typedef struct RandHashContext {
    BYTE seed[64]; /* the first 20 bytes are the state; the rest is never touched */
} RandHashContext;

/* Writes len bytes (successive 20-byte blocks, the last cut to size) and advances the state;
 * len 0 still advances it. */
OXU_API void RANDHASH_GetRandomNum(BYTE *out, BT32 len, RandHashContext *ctx);

/* Fills the state from the Hash_DRBG, then runs one block over it and keeps its output as the
 * state. 0, or the random generator's code (rng_seed.h) when the DRBG could not be seeded: the
 * state is then zeroed and must not be used for secrets. */
OXU_API int RANDHASH_Initialize(RandHashContext *ctx);

OXU_END_DECLS

#endif
