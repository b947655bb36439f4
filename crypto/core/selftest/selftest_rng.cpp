// Self-tests of the entropy source and the DRBGs: see selftest_rng.h.
#include "oxu_cc-3.2/selftest_rng.h"

#include <string.h>

#include "oxu_cc-3.2/cc_define.h"
#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_cc-3.2/hmac_drbg.h"
#include "oxu_cc-3.2/rng_seed.h"
#include "util.h"

namespace {

// Keep both codes equal to those of kEntropy and kDrbg in selftest_battery.cpp: a Call entry hands
// on the function's own result and uses the entry's code only when its pointer is null.
const int kEntropyFailed = -9165;
const int kDrbgFailed = -9166;

// A fresh state, two requests of one digest length into zeroed buffers one byte longer; the
// calls' results count too, so a generator that cannot seed fails instead of comparing zeros.
int drbg_test(bool hmac, int hashIndex, BT32 bits) {
    // 64 bytes hold the largest request, 512 bits.
    BYTE a[64 + 1], b[64 + 1];
    memset(a, 0, sizeof a);
    memset(b, 0, sizeof b);
    int rc;
    if (hmac) {
        HMACDRBGState st;
        // Each later call runs only while rc is 0, and the state is wiped on failure as well.
        rc = HMACDRBG_Instantiate(&st, hashIndex, 128, 0, nullptr, 0, nullptr, 0);
        if (rc == 0) rc = HMACDRBG_GenerateRand(a, &st, bits, 128, nullptr, 0, 0);
        if (rc == 0) rc = HMACDRBG_GenerateRand(b, &st, bits, 128, nullptr, 0, 0);
        oxu::wipe(&st, sizeof st);
    } else {
        HashDRBGState st;
        rc = HASHDRBG_Instantiate(&st, hashIndex, 128, 0, nullptr, 0, nullptr, 0);
        if (rc == 0) rc = HASHDRBG_GenerateRand(a, &st, bits, 128, nullptr, 0, 0);
        if (rc == 0) rc = HASHDRBG_GenerateRand(b, &st, bits, 128, nullptr, 0, 0);
        oxu::wipe(&st, sizeof st);
    }
    // For 224 bits this compares 29 bytes: the 28 requested and one that is still zero in both
    // buffers if the calls write only what was asked.
    bool same = memcmp(a, b, bits / 8 + 1) == 0;
    oxu::wipe(a, sizeof a);
    oxu::wipe(b, sizeof b);
    return rc != 0 || same ? kDrbgFailed : 0;
}

}  // namespace

extern "C" {

OXU_API int SELFTEST_EntropyHeathTest(void) {
    // Success ends with the matching SetPreState call; failure sets the error state and skips it.
    KOXU_CC_SetStateConditionalSelfTest();
    BYTE s1[64], s2[64];
    BT32 n1 = 0, n2 = 0;
    int rc = RNGSEED_GetSeed(s1, &n1, 512);
    if (rc == 0) rc = RNGSEED_GetSeed(s2, &n2, 512);
    // A failed call counts as a match, and the short circuit keeps memcmp off buffers that were
    // not filled. Equal first 32 bytes fail the test even if later bytes differ.
    bool same = rc != 0 || memcmp(s1, s2, 32) == 0;
    oxu::wipe(s1, sizeof s1);
    oxu::wipe(s2, sizeof s2);
    if (same) {
        KOXU_CC_SetState(KOXU_CC_STATE_ERROR);
        return kEntropyFailed;
    }
    KOXU_CC_SetPreStateConditionalSelfTest();
    return 0;
}

// The index selects the hash and must agree with the bit count, 0 to 3 for 224 to 512. These eight
// leave the library state alone.
OXU_API int SELFTEST_HASH_DRBG224(void) { return drbg_test(false, 0, 224); }
OXU_API int SELFTEST_HASH_DRBG256(void) { return drbg_test(false, 1, 256); }
OXU_API int SELFTEST_HASH_DRBG384(void) { return drbg_test(false, 2, 384); }
OXU_API int SELFTEST_HASH_DRBG512(void) { return drbg_test(false, 3, 512); }
OXU_API int SELFTEST_HMAC_DRBG224(void) { return drbg_test(true, 0, 224); }
OXU_API int SELFTEST_HMAC_DRBG256(void) { return drbg_test(true, 1, 256); }
OXU_API int SELFTEST_HMAC_DRBG384(void) { return drbg_test(true, 2, 384); }
OXU_API int SELFTEST_HMAC_DRBG512(void) { return drbg_test(true, 3, 512); }

OXU_API int SELFTEST_SequentialRNGTest(void) {
    KOXU_CC_SetStateConditionalSelfTest();
    int (*const tests[])(void) = {
        SELFTEST_HASH_DRBG224, SELFTEST_HASH_DRBG256, SELFTEST_HASH_DRBG384, SELFTEST_HASH_DRBG512,
        SELFTEST_HMAC_DRBG224, SELFTEST_HMAC_DRBG256, SELFTEST_HMAC_DRBG384, SELFTEST_HMAC_DRBG512};
    for (auto t : tests) {
        // drbg_test returns 0 or -9166, so the first failing generator ends the loop.
        if (t() < 0) {
            KOXU_CC_SetState(KOXU_CC_STATE_ERROR);
            return kDrbgFailed;
        }
    }
    KOXU_CC_SetPreStateConditionalSelfTest();
    return 0;
}

}  // extern "C"
