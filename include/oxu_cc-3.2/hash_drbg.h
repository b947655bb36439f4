/*
 * Hash_DRBG of NIST SP 800-90A (section 10.1.1) over SHA-224, SHA-256, SHA-384 or SHA-512, and
 * the one-shot HASHDRBG_GetRandNum, the library's main source of random bytes.
 *
 * Lengths of generated output are in bits; ceil(bits / 8) bytes are written and, when bits is not
 * a multiple of 8, the last byte keeps only its leading (bits mod 8) bits. Optional inputs (nonce,
 * personalisation string, additional input) are a pointer and a byte count, a count of 0 meaning
 * absent. Hash index: 0 SHA-224, 1 SHA-256, 2 SHA-384, 3 SHA-512. Requested strengths are rounded
 * up to 80, 112, 128, 192 or 256. Result codes: see rng_seed.h.
 *
 * A state lives in caller storage and belongs to one caller at a time; the one-shots keep theirs
 * on their own stack and may run in many threads at once. Instantiation sets reseedInterval to
 * RNG_RESEED_INTERVAL: a generate request reseeds first when reseedCounter has reached it.
 * Callers that drop a state holding live output should wipe it (V and C are secret).
 */
#ifndef OXU_CC_HASH_DRBG_H
#define OXU_CC_HASH_DRBG_H

#include "cc_define.h"
#include "rng_seed.h"

OXU_BEGIN_DECLS

typedef struct HashDRBGState {
    BYTE V[111]; /* big-endian; the first seedLen / 8 bytes (55 or 111) are used */
    BYTE C[111];
    BT32 reseedCounter;        /* 1 after instantiate and reseed, +1 per generate request */
    BT32 reseedInterval;       /* RNG_RESEED_INTERVAL after instantiation */
    BT32 securityStrength;     /* 80, 112, 128, 192 or 256 */
    BT32 seedLen;              /* bits: 440 for SHA-224/256, 888 for SHA-384/512 */
    BT32 predictionResistance; /* 1 when the state may serve prediction-resistance requests */
    AlgDesc hash;              /* sha224, sha256, sha384 or sha512 */
} HashDRBGState;

/* Instantiate from the caller's entropy input / from 1024 bits of RNGSEED_GetSeed. */
OXU_API int HASHDRBG_InstantiateEntIn(HashDRBGState *st, int hashIndex, BT32 strength,
                                      int predictionResistance, const BYTE *entropy,
                                      BT32 entropyLen, const BYTE *nonce, BT32 nonceLen,
                                      const BYTE *pers, BT32 persLen);
OXU_API int HASHDRBG_Instantiate(HashDRBGState *st, int hashIndex, BT32 strength,
                                 int predictionResistance, const BYTE *nonce, BT32 nonceLen,
                                 const BYTE *pers, BT32 persLen);

/* Reseed from the caller's entropy input / from 1024 bits of RNGSEED_GetSeed. A failure leaves
 * the state unchanged. */
OXU_API int HASHDRBG_ReseedEntIn(HashDRBGState *st, const BYTE *entropy, BT32 entropyLen,
                                 const BYTE *addIn, BT32 addInLen);
OXU_API int HASHDRBG_Reseed(HashDRBGState *st, const BYTE *addIn, BT32 addInLen);

/*
 * Generate bits bits into out. predictionResistance == 1 asks for a reseed first (the state must
 * allow it); any other value asks for none. A request that reseeds (prediction resistance or
 * the interval reached) uses the caller's entropy input when entropyLen is not 0, else system
 * entropy; the additional input then goes into the reseed. A failing reseed writes nothing and
 * leaves the state unchanged. Request lengths are not capped here; out must hold them.
 */
OXU_API int HASHDRBG_GenerateRandEntIn(BYTE *out, HashDRBGState *st, BT32 bits, BT32 strength,
                                       const BYTE *entropy, BT32 entropyLen, const BYTE *addIn,
                                       BT32 addInLen, int predictionResistance);
OXU_API int HASHDRBG_GenerateRand(BYTE *out, HashDRBGState *st, BT32 bits, BT32 strength,
                                  const BYTE *addIn, BT32 addInLen, int predictionResistance);

/* Hashgen alone: bits bits from V; the state is not changed. */
OXU_API int HASHDRBG_GenerateRandBit(BYTE *out, BT32 bits, const HashDRBGState *st);

/* Hash_df: writes outBits / 8 bytes. RNG_ERR_HASH for a hash other than the four; -1 when outBits
 * exceeds 255 digests (the 1-byte counter would repeat). */
OXU_API int HASHDRBG_DerivateFunction(BYTE *out, const BYTE *in, BT32 inLen, BT32 outBits,
                                      AlgDesc hash);

/*
 * One-shots: instantiate SHA-224 at strength 128 from system entropy (HASHDRBG_GetRandNum) or
 * from the caller's entropy input (HASHDRBG_RNG), generate the request twice and compare the
 * two outputs over bits / 8 bytes. Equal outputs (always so below 8 bits): the written bytes are
 * zeroed and RNG_ERR_REPEATED_OUTPUT is returned. Requests above RNG_MAX_REQUEST_BITS give
 * RNG_ERR_REQUEST_TOO_LONG and write nothing. The working state is wiped before return.
 */
OXU_API int HASHDRBG_GetRandNum(BYTE *out, BT32 bits);
OXU_API int HASHDRBG_RNG(BYTE *out, BT32 bits, const BYTE *entropy, BT32 entropyLen);

/* Repeated-output test of the one-shots: 0 when the strings differ within len bytes, -1 when
 * they are equal (len 0 included). */
OXU_API int CONDITIONAL_SELFTEST_HASHDRBG(const BYTE *first, const BYTE *second, BT32 len);

OXU_END_DECLS

#endif
