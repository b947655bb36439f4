/*
 * Random number generators of two signature standards:
 *  - FIPS 186-2 Appendix 3.1 with the SHA-1 based G function of Appendix 3.3 (DSARNGSHA1_*);
 *  - the hash-based generator of the KCDSA standard (TTAS.KO-12.0001) over HAS-160, SHA-224
 *    and SHA-256 (KCDSARNG*), with the generator loop over HAS-160.
 *
 * Seeds XSEED and XKEY are big-endian byte strings. The loops write block j at out + 20 j and
 * a length into outLens[j]; each block passes a continuous test against the previous one (the
 * first against 20 zero bytes). Equal seeds are refused before anything is written.
 * A refusal or failure also reports the error state to the module-state interface.
 */
#ifndef OXU_CC_DSA_RNG_H
#define OXU_CC_DSA_RNG_H

#include "base_define.h"

OXU_BEGIN_DECLS

#define DSARNG_ERR_EQUAL_SEEDS (-1050)   /* DSA loop: XSEED equals XKEY */
#define KCDSARNG_ERR_EQUAL_SEEDS (-1051) /* KCDSA loop: XSEED equals XKEY */

/* G(t, c): one SHA-1 compression of the first ceil(cBits/8) bytes of c, zero-padded to 64
 * bytes, from the chaining value t (20 bytes, five big-endian words); no padding, no length.
 * 0, or -1 when cBits exceeds 512. */
OXU_API int DSARNGSHA1_G(BYTE *out, const BYTE *t, const BYTE *c, BT32 cBits);

/* count blocks of w = G(t, (XSEED + XKEY) mod 2^b), b = 8 xseedLen (at most 64 bytes), with
 * XKEY = (XKEY + 1 + w mod q) mod 2^b after each; outLens[j] = xseedLen. 0, -1050 (equal
 * seeds), or -1 (a repeated block, or bad arguments: xseedLen above 64, q zero or longer than
 * 520 bytes, a missing buffer). */
OXU_API int DSARNGSHA1_GenerateX(BYTE *out, BT32 *outLens, const BYTE *xseed, BT32 xseedLen,
                                 const BYTE *xkey, BT32 xkeyLen, const BYTE *t, const BYTE *q,
                                 BT32 qLen, BT32 count);

/* len random bytes from the loop above with fresh system seeds, the SHA-1 initial value as t
 * and a fresh 160-bit prime q. 0 (len 0 writes nothing), or -1 on any failure. */
OXU_API int DSARNGSHA1_GetRandomNum(BYTE *out, BT32 len);

/* -1 when the first len bytes of previous and current are equal (len 0 included); otherwise
 * copies them into previous and returns 0. */
OXU_API int CONDITIONAL_SELFTEST_DSA_RNG_SHA1(BYTE *previous, const BYTE *current, BT32 len);
OXU_API int CONDITIONAL_SELFTEST_KCDSA_RNG_HAS160(BYTE *previous, const BYTE *current, BT32 len);

/* PRNG(seed, outBits): the rightmost ceil(outBits/8) bytes of H(seed||k) ... H(seed||0),
 * k = ceil(outBits/n) - 1 as one byte (n the digest size in bits), with the surplus leading
 * bits of the first byte cleared. The seed is its first ceil(seedBits/8) bytes and may overlap
 * out. 0, or -1 for outBits 0 or above 128 n. */
OXU_API int KCDSARNGHAS160_PRNG(BYTE *out, BT32 outBits, const BYTE *seed, BT32 seedBits);
OXU_API int KCDSARNGSHA224_PRNG(BYTE *out, BT32 outBits, const BYTE *seed, BT32 seedBits);
OXU_API int KCDSARNGSHA256_PRNG(BYTE *out, BT32 outBits, const BYTE *seed, BT32 seedBits);

/* With b = 8 xkeyLen and XSEED' = PRNG(XSEED, b): for each block, XVAL = (XSEED' + XKEY) mod
 * 2^b, x = PRNG(XVAL, b) mod q written in its shortest form at the start of the 20-byte block
 * (the rest of the block zeroed) with its length in outLens[j], then XKEY += PRNG(x + XSEED',
 * b). 0, -1051 (equal seeds), or -1 (a repeated block, or bad arguments: xkeyLen 0 or above
 * 256, q zero or of more than 20 significant bytes, a missing buffer). */
OXU_API int KCDSARNGHAS160_GenerateX(BYTE *out, BT32 *outLens, const BYTE *xseed, BT32 xseedLen,
                                     const BYTE *xkey, BT32 xkeyLen, const BYTE *q, BT32 qLen,
                                     BT32 count);

OXU_END_DECLS

#endif
