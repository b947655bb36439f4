/*
 * Random MINTs (see mint.h for the record).
 *
 * Every bit comes from the library's Hash_DRBG (hash_drbg.h), freshly seeded from the system's
 * entropy source, never from the C library's rand(): these numbers become private keys, primes,
 * padding and salts. Nothing here touches rand()/srand() or keeps process-wide state, so a
 * forked child never repeats its parent's numbers.
 *
 * Results: 0, -1 for a request outside the limits stated per function, or the random
 * generator's code (rng_seed.h) when no random bytes could be drawn. On any failure the result
 * record is set to zero (count 0), never to predictable non-zero digits.
 */
#ifndef OXU_CC_MINT_RAND_H
#define OXU_CC_MINT_RAND_H

#include "mint.h"

OXU_BEGIN_DECLS

/* Kept for callers that seed before drawing; every draw seeds itself, so this does nothing. */
OXU_API void MINT_RandInit(void);

/* A uniform number of at most bits bits (bits <= 4160); count ceil(bits/32), not normalised
 * (the top word may be zero). bits 0 gives zero. */
OXU_API int MINT_Rand(MINT *x, BWT bits);

/* A uniform number whose bit length lies in [minBits, maxBits] (maxBits <= 4160,
 * minBits <= maxBits); normalised. Zero is possible only with minBits 0. */
OXU_API int MINT_RandWithinRange(MINT *x, BWT minBits, BWT maxBits);

/* A uniform number with lo < x < hi; -1 when no such number exists (hi <= lo + 1). x may be
 * the same record as lo or hi. Normalised. */
OXU_API int MINT_RandWithinMINT(MINT *x, const MINT *lo, const MINT *hi);

/* MINT_Rand(x, bits), then the top `ones` bits of the bits-bit field set (ones <= bits), so
 * that with ones >= 1 x has exactly bits bits and a normalised count. */
OXU_API int MINT_RandOnes(MINT *x, BWT bits, BWT ones);

OXU_END_DECLS

#endif
