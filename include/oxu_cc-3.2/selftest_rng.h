/*
 * Self-tests of the random generators. Each returns 0 when it passes and a negative code when
 * it fails; a failure also reports the error state to the module-state interface (cc_define.h).
 * A generator that cannot seed (no system entropy) fails its test.
 */
#ifndef OXU_CC_SELFTEST_RNG_H
#define OXU_CC_SELFTEST_RNG_H

#include "base_define.h"

OXU_BEGIN_DECLS

/* Two 512-bit seeds from the entropy source differ: 0, else -9165. */
OXU_API int SELFTEST_EntropyHeathTest(void);

/* A fresh DRBG of the named kind and hash gives two different outputs of one digest length:
 * 0, else -9166. */
OXU_API int SELFTEST_HASH_DRBG224(void);
OXU_API int SELFTEST_HASH_DRBG256(void);
OXU_API int SELFTEST_HASH_DRBG384(void);
OXU_API int SELFTEST_HASH_DRBG512(void);
OXU_API int SELFTEST_HMAC_DRBG224(void);
OXU_API int SELFTEST_HMAC_DRBG256(void);
OXU_API int SELFTEST_HMAC_DRBG384(void);
OXU_API int SELFTEST_HMAC_DRBG512(void);

/* The eight DRBG tests above in order, stopping at the first failure: 0, else -9166. */
OXU_API int SELFTEST_SequentialRNGTest(void);

/* The first block of the DSA (FIPS 186-2) and KCDSA generator loops from fixed seeds equals
 * its known answer: 0, else -9162 (DSA) / -9161 (KCDSA). */
OXU_API int SELFTEST_DSA_RNG_SHA1(void);
OXU_API int SELFTEST_KCDSA_RNG_HAS160(void);

OXU_END_DECLS

#endif
