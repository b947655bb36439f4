/*
 * Probable primes: trial division by the odd primes below 2000, then Miller-Rabin with random
 * bases (FIPS 186-4 C.3.1), and random prime generation (plain, in a residue class, and strong
 * primes for RSA).
 *
 * All randomness (candidates and bases) comes from the library's Hash_DRBG; see mint_rand.h.
 * Numbers up to MINT_MAX_MODULUS_BITS (2080) bits can be tested and generated.
 *
 * The generators try a bounded number of candidates (far beyond what any satisfiable request
 * needs) and report failure instead of looping forever. Results: 0, -1 for a request that
 * cannot be met (bad sizes, an even residue class, no prime found within the bound), or the
 * random generator's code (rng_seed.h) when no random bytes could be drawn. On failure the
 * result is zero.
 */
#ifndef OXU_CC_PRIME_H
#define OXU_CC_PRIME_H

#include "mint.h"

OXU_BEGIN_DECLS

/* Miller-Rabin rounds for a candidate of the given bit length:
 * 1024: 4, 512: 8, 160: 34; otherwise >1853: 2, 1233-1853: 3, 927-1232: 4, 747-926: 5,
 * 627-746: 6, 543-626: 7, 480-542: 8, 253-479: 17, 191-252: 25, 160-190: 34, below 160: 50. */
OXU_API BWT PRIME_SelectMRIter(BWT bits);

/* 1 when x is a probable prime after `rounds` Miller-Rabin rounds, else 0. Even numbers
 * (2 included) give 0; odd numbers up to 1999 are answered exactly from the prime table.
 * x's count is normalised in place (the value does not change). 0 also when x has more than
 * 2080 bits or no random base could be drawn. */
OXU_API BWT PRIME_MRTest(MINT *x, BWT rounds);

/* A random prime p with minBits <= bit length <= maxBits (2 <= maxBits <= 2080); when e is
 * given and is not 1, also gcd(p - 1, e) = 1. e may be NULL. p is normalised. */
OXU_API int PRIME_GeneratePrime(MINT *p, BWT minBits, BWT maxBits, const MINT *e);

/* A random prime p = r' (mod 2m) of that bit range, r' = r when r is odd, r + m when r is even
 * (zero counts as even); r' must be odd. Optional gcd(p - 1, e) = 1 as above. */
OXU_API int PRIME_GeneratePrimeCongruence(MINT *p, const MINT *r, const MINT *m, BWT minBits,
                                          BWT maxBits, const MINT *e);

/* A strong prime: auxiliary primes p3 (bits3 bits), p2 (bits2 bits) and p1 (bits1 bits) with
 * p1 = 1 (mod 2 p3), and p = 1 (mod p1), p = -1 (mod p2), bit length within the range; optional
 * gcd(p - 1, e) = 1. */
OXU_API int PRIME_GenerateStrongPrime(MINT *p, BWT minBits, BWT maxBits, const MINT *e, BWT bits1,
                                      BWT bits2, BWT bits3);

/* x = 2^bits - 1, count ceil(bits/32) / x = 2^(bits-1); bits 0 gives zero. 0, or -1 (x zero)
 * when bits exceeds 4160. */
OXU_API int p_max(MINT *x, BWT bits);
OXU_API int p_min(MINT *x, BWT bits);

OXU_END_DECLS

#endif
