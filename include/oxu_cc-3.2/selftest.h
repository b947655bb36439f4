/*
 * Self-tests of the approved algorithms. Each runs its primitive through the library's public
 * interface on built-in inputs and compares the result with an expected value taken from a
 * published vector or an independent implementation: 0 when everything matches, the test's
 * own code otherwise. They keep no state and may run on any thread; nothing runs them at start.
 */
#ifndef OXU_CC_SELFTEST_H
#define OXU_CC_SELFTEST_H

#include "base_define.h"

OXU_BEGIN_DECLS

/* Block ciphers in ECB, CBC, OFB, CFB-8, CFB and CTR, each mode's encryption and decryption
 * checked before the next mode runs. */
OXU_API int SELFTEST_ARIA_128K(void); /* -9102 */
OXU_API int SELFTEST_ARIA_192K(void); /* -9103 */
OXU_API int SELFTEST_ARIA_256K(void); /* -9104 */
OXU_API int SELFTEST_SEED(void);      /* -9105 */

/* Hashes ("abc"; SHA-224 over F2 F9 FD). */
OXU_API int SELFTEST_HAS160(void); /* -9121 */
OXU_API int SELFTEST_SHA1(void);   /* -9122 */
OXU_API int SELFTEST_SHA224(void); /* -9123 */
OXU_API int SELFTEST_SHA256(void); /* -9124 */
OXU_API int SELFTEST_SHA384(void); /* -9125 */
OXU_API int SELFTEST_SHA512(void); /* -9126 */

/* HMAC: RFC 4231 test case 1; HMAC-SHA1 the FIPS 198 example A.2. */
OXU_API int SELFTEST_HMAC_HAS160(void); /* -9141 */
OXU_API int SELFTEST_HMAC_SHA1(void);   /* -9142 */
OXU_API int SELFTEST_HMAC_SHA224(void); /* -9143 */
OXU_API int SELFTEST_HMAC_SHA256(void); /* -9144 */
OXU_API int SELFTEST_HMAC_SHA384(void); /* -9145 */
OXU_API int SELFTEST_HMAC_SHA512(void); /* -9146 */

/* CMAC, 8-byte tag. */
OXU_API int SELFTEST_CMAC_ARIA128(void); /* -9147 */
OXU_API int SELFTEST_CMAC_ARIA192(void); /* -9148 */
OXU_API int SELFTEST_CMAC_ARIA256(void); /* -9149 */
OXU_API int SELFTEST_CMAC_SEED(void);    /* -9150 */

/* GCM (12-byte tag) and CCM (16-byte tag), encrypting direction only. */
OXU_API int SELFTEST_GMAC_ARIA128(void); /* -9151 */
OXU_API int SELFTEST_GMAC_ARIA192(void); /* -9152 */
OXU_API int SELFTEST_GMAC_ARIA256(void); /* -9153 */
OXU_API int SELFTEST_GMAC_SEED(void);    /* -9154 */
OXU_API int SELFTEST_CCM_ARIA128(void);  /* -9155 */
OXU_API int SELFTEST_CCM_ARIA192(void);  /* -9156 */
OXU_API int SELFTEST_CCM_ARIA256(void);  /* -9157 */
OXU_API int SELFTEST_CCM_SEED(void);     /* -9158 */

/* Public-key tests with built-in key pairs (signatures are checked by verifying, not compared:
 * PSS and KCDSA signatures are randomised). */
OXU_API int SELFTEST_KCDSA(void);            /* KCDSA 1024/160, SHA-224: -9201 */
OXU_API int SELFTEST_RSASSA_PKCS1_V15(void); /* RSA-1024, e = 17, SHA-1: -9203 */
OXU_API int SELFTEST_RSASSA_PSS(void);       /* RSA-2048, SHA-224 then SHA-256: -9204 */
OXU_API int SELFTEST_RSAES_OAEP(void);       /* RSA-2048, SHA-224 then SHA-256: -9182 */

/* The approved-algorithm battery: ciphers, SHA-2, HMAC-SHA-2, CMAC, CCM, GCM, the entropy and
 * DRBG tests (selftest_rng.h), OAEP, KCDSA and PSS, in that order; the first failing test's
 * code, or 0. SHA-1, HAS-160, their HMACs and RSASSA-PKCS1-v1_5 are not part of it. */
OXU_API int SELFTEST_VerifiedAlgorithm(void);

OXU_END_DECLS

#endif
