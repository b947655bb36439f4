// The exported self-tests: each runs its entry; see oxu_cc-3.2/selftest.h.
#include "oxu_cc-3.2/selftest.h"

#include "selftest_table.h"

using namespace oxu::selftest;

extern "C" {

// Each wrapper passes one constant entry to run, which returns 0 or a non-zero failure code; the
// test data stays in the entry, so a new vector needs no change here. Neither these functions nor
// run sets the library state directly.
OXU_API int SELFTEST_ARIA_128K(void) { return run(kAria128); }
OXU_API int SELFTEST_ARIA_192K(void) { return run(kAria192); }
OXU_API int SELFTEST_ARIA_256K(void) { return run(kAria256); }
OXU_API int SELFTEST_SEED(void) { return run(kSeed); }

// The HAS-160 and SHA-1 entries, like their HMAC forms below, are not in kBattery, so only a
// direct call runs them.
OXU_API int SELFTEST_HAS160(void) { return run(kHas160); }
OXU_API int SELFTEST_SHA1(void) { return run(kSha1); }
OXU_API int SELFTEST_SHA224(void) { return run(kSha224); }
OXU_API int SELFTEST_SHA256(void) { return run(kSha256); }
OXU_API int SELFTEST_SHA384(void) { return run(kSha384); }
OXU_API int SELFTEST_SHA512(void) { return run(kSha512); }

OXU_API int SELFTEST_HMAC_HAS160(void) { return run(kHmacHas160); }
OXU_API int SELFTEST_HMAC_SHA1(void) { return run(kHmacSha1); }
OXU_API int SELFTEST_HMAC_SHA224(void) { return run(kHmacSha224); }
OXU_API int SELFTEST_HMAC_SHA256(void) { return run(kHmacSha256); }
OXU_API int SELFTEST_HMAC_SHA384(void) { return run(kHmacSha384); }
OXU_API int SELFTEST_HMAC_SHA512(void) { return run(kHmacSha512); }

OXU_API int SELFTEST_CMAC_ARIA128(void) { return run(kCmacAria128); }
OXU_API int SELFTEST_CMAC_ARIA192(void) { return run(kCmacAria192); }
OXU_API int SELFTEST_CMAC_ARIA256(void) { return run(kCmacAria256); }
OXU_API int SELFTEST_CMAC_SEED(void) { return run(kCmacSeed); }

// The GMAC names run the GCM entries, the same objects the battery uses.
OXU_API int SELFTEST_GMAC_ARIA128(void) { return run(kGcmAria128); }
OXU_API int SELFTEST_GMAC_ARIA192(void) { return run(kGcmAria192); }
OXU_API int SELFTEST_GMAC_ARIA256(void) { return run(kGcmAria256); }
OXU_API int SELFTEST_GMAC_SEED(void) { return run(kGcmSeed); }
OXU_API int SELFTEST_CCM_ARIA128(void) { return run(kCcmAria128); }
OXU_API int SELFTEST_CCM_ARIA192(void) { return run(kCcmAria192); }
OXU_API int SELFTEST_CCM_ARIA256(void) { return run(kCcmAria256); }
OXU_API int SELFTEST_CCM_SEED(void) { return run(kCcmSeed); }

OXU_API int SELFTEST_KCDSA(void) { return run(kKcdsa); }
// This entry is not in kBattery either; the battery covers RSA through OAEP and PSS.
OXU_API int SELFTEST_RSASSA_PKCS1_V15(void) { return run(kRsaPkcs1); }
OXU_API int SELFTEST_RSASSA_PSS(void) { return run(kRsaPss); }
OXU_API int SELFTEST_RSAES_OAEP(void) { return run(kRsaOaep); }

// Stops at the first entry that fails and returns its result, so if a CCM and a GCM entry would
// both fail, the CCM code is reported.
OXU_API int SELFTEST_VerifiedAlgorithm(void) { return run_all(kBattery, kBatteryLength); }

}  // extern "C"
