/*
 * DSA (FIPS 186) behind the public-key descriptor dsa (see pkcrypt.h).
 *
 * Data blocks: parameters p, q, g (DSAParam); private key x and public key y = g^x mod p (one
 * MINT each); signature r, s (DSASignature). Parameters are made from random primes of the
 * requested sizes, not by the seeded procedure of FIPS 186, and carry no seed.
 *
 * Sizes: p of at most 2048 bits, q of 160 to 256 bits and shorter than p; parameters outside
 * these, an even p or q, or g outside [2, p - 1] are refused with -1 by every operation before
 * any arithmetic.
 *
 * The message representative is the whole digest as one big-endian integer (reduced modulo q by
 * the arithmetic), not its leftmost qBits bits: with a digest longer than q (SHA-256 with a
 * 160-bit q) signatures differ from those of later FIPS 186 editions, as stored signatures need.
 *
 * Secret values (x, and k per signature) are uniform in [1, q - 1], drawn from a fresh RANDHASH
 * context (rand_hash.h); a generator that cannot be seeded returns its code (rng_seed.h) and
 * nothing is written. The bases of parameter generation come from MINT_Rand.
 *
 * Results: 0; -1 for a null or out-of-range argument, unusable parameters, a failed check or
 * verification, a file read error, or a search that did not end within its bound; -1001 for a
 * signature whose r or s exceeds q; a random generator's code.
 */
#ifndef OXU_CC_DSA_H
#define OXU_CC_DSA_H

#include <stdio.h>

#include "mint.h"
#include "pkcrypt.h"

OXU_BEGIN_DECLS

OXU_API extern const PKAlgDesc dsa;

#define DSA_ERR_SIG_RANGE (-1001) /* r or s larger than q */

typedef struct DSAParam {
    MINT p, q, g;
} DSAParam;

typedef struct DSASignature {
    MINT r, s;
} DSASignature;

/* ---- Parameters and keys (data blocks) ---- */
/* q a random prime of qBits bits, p = 1 + kq (k even) a prime of pBits bits with (p - 1)/q not
 * a multiple of q, g = h^((p - 1)/q) mod p != 1. param is written only on success. */
OXU_API int DSA_GenParam(void *param, BWT pBits, BWT qBits);
/* 0 when p and q are probable primes, g^q mod p = 1 and ((p - 1) div q) mod q != 0. */
OXU_API int DSA_CheckParam(const void *param);
/* x uniform in [1, q - 1], y = g^x mod p. */
OXU_API int DSA_GenKey(void *x, void *y, const void *param);
/* CheckKey: 1 <= x < q, y < p, y^q mod p = 1 and y = g^x mod p. CheckKeyPair: y = g^x mod p. */
OXU_API int DSA_CheckKey(const void *x, const void *y, const void *param);
OXU_API int DSA_CheckKeyPair(const void *x, const void *y, const void *param);

/* ---- Signatures: every argument required; sig is written only on success ----
 * The hash variants take a value of exactly the hash's digest length (else -1); the file
 * variants hash len octets of the stream (0xFFFFFFFF: to its end; see pkcrypt.h). */
OXU_API int DSA_SSA_S(void *sig, const BYTE *msg, BWT msgLen, const void *x, const void *param,
                      AlgDesc hash);
OXU_API int DSA_SSA_V(const void *sig, const BYTE *msg, BWT msgLen, const void *y,
                      const void *param, AlgDesc hash);
OXU_API int DSA_SSA_S_Hash(void *sig, const BYTE *hashValue, BWT hashLen, const void *x,
                           const void *param, AlgDesc hash);
OXU_API int DSA_SSA_V_Hash(const void *sig, const BYTE *hashValue, BWT hashLen, const void *y,
                           const void *param, AlgDesc hash);
OXU_API int DSA_SSA_S_File(void *sig, FILE *fp, BWT len, const void *x, const void *param,
                           AlgDesc hash);
OXU_API int DSA_SSA_V_File(const void *sig, FILE *fp, BWT len, const void *y, const void *param,
                           AlgDesc hash);

OXU_END_DECLS

#endif
