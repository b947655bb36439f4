/*
 * HMAC_DRBG of NIST SP 800-90A (section 10.1.2) over HMAC with SHA-224, SHA-256, SHA-384 or
 * SHA-512. The family mirrors hash_drbg.h operation by operation: lengths of output in bits,
 * optional inputs as pointer and byte count (0 = absent), hash index 0 SHA-224 .. 3 SHA-512,
 * strengths rounded up to 80, 112, 128, 192 or 256, result codes in rng_seed.h.
 *
 * A state lives in caller storage and belongs to one caller at a time; the one-shots keep theirs
 * on their own stack and may run in many threads at once. Instantiation sets reseedInterval to
 * RNG_RESEED_INTERVAL: a generate request reseeds first when reseedCounter has reached it.
 * Callers that drop a state holding live output should wipe it (V and Key are secret).
 */
#ifndef OXU_CC_HMAC_DRBG_H
#define OXU_CC_HMAC_DRBG_H

#include "cc_define.h"
#include "rng_seed.h"

OXU_BEGIN_DECLS

typedef struct HMACDRBGState {
    BYTE V[64];                /* the first outLen / 8 bytes are used */
    BYTE Key[64];              /* the HMAC key, outLen / 8 bytes */
    BT32 outLen;               /* bits: 224, 256, 384 or 512 */
    BT32 reseedCounter;        /* 1 after instantiate and reseed, +1 per generate request */
    BT32 reseedInterval;       /* RNG_RESEED_INTERVAL after instantiation */
    BT32 securityStrength;     /* 80, 112, 128, 192 or 256 */
    BT32 predictionResistance; /* 1 when the state may serve prediction-resistance requests */
    AlgDesc hash;              /* sha224, sha256, sha384 or sha512 */
} HMACDRBGState;

/* Instantiate from the caller's entropy input / from 1024 bits of RNGSEED_GetSeed. */
OXU_API int HMACDRBG_InstantiateEntIn(HMACDRBGState *st, int hashIndex, BT32 strength,
                                      int predictionResistance, const BYTE *entropy,
                                      BT32 entropyLen, const BYTE *nonce, BT32 nonceLen,
                                      const BYTE *pers, BT32 persLen);
OXU_API int HMACDRBG_Instantiate(HMACDRBGState *st, int hashIndex, BT32 strength,
                                 int predictionResistance, const BYTE *nonce, BT32 nonceLen,
                                 const BYTE *pers, BT32 persLen);

/* Reseed from the caller's entropy input / from 1024 bits of RNGSEED_GetSeed. A failure leaves
 * the state unchanged. */
OXU_API int HMACDRBG_ReseedEntIn(HMACDRBGState *st, const BYTE *entropy, BT32 entropyLen,
                                 const BYTE *addIn, BT32 addInLen);
OXU_API int HMACDRBG_Reseed(HMACDRBGState *st, const BYTE *addIn, BT32 addInLen);

/* Generate bits bits into out; same rules as HASHDRBG_GenerateRandEntIn. A 0-bit request still
 * updates the state and counts as a request. */
OXU_API int HMACDRBG_GenerateRandEntIn(BYTE *out, HMACDRBGState *st, BT32 bits, BT32 strength,
                                       const BYTE *entropy, BT32 entropyLen, const BYTE *addIn,
                                       BT32 addInLen, int predictionResistance);
OXU_API int HMACDRBG_GenerateRand(BYTE *out, HMACDRBGState *st, BT32 bits, BT32 strength,
                                  const BYTE *addIn, BT32 addInLen, int predictionResistance);

/* The update function HMAC_DRBG_Update. 0, or RNG_ERR_HASH for a state of no known hash. */
OXU_API int HMACDRBG_Update(HMACDRBGState *st, const BYTE *provided, BT32 providedLen);

/* One-shots: as HASHDRBG_GetRandNum and HASHDRBG_RNG (SHA-224, strength 128, two requests
 * compared over bits / 8 bytes, RNG_MAX_REQUEST_BITS at most, state wiped before return). */
OXU_API int HMACDRBG_GetRandNum(BYTE *out, BT32 bits);
OXU_API int HMACDRBG_RNG(BYTE *out, BT32 bits, const BYTE *entropy, BT32 entropyLen);

/* Repeated-output test of the one-shots: 0 when the strings differ within len bytes, -1 when
 * they are equal (len 0 included). */
OXU_API int CONDITIONAL_SELFTEST_HMACDRBG(const BYTE *first, const BYTE *second, BT32 len);

OXU_END_DECLS

#endif
