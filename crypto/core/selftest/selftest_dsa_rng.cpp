// Known-answer tests of the DSA and KCDSA generator loops: see selftest_rng.h.
#include <stdlib.h>
#include <string.h>

#include "oxu_cc-3.2/cc_define.h"
#include "oxu_cc-3.2/dsa_rng.h"
#include "oxu_cc-3.2/selftest_rng.h"
#include "util.h"

namespace {

const int kKcdsaFailed = -9161;
const int kDsaFailed = -9162;
const BT32 kBlocks = 160;

const BYTE kXseed[20] = {0};
const BYTE kXkey[20] = {0x80};
const BYTE kSha1Iv[20] = {0x67, 0x45, 0x23, 0x01, 0xef, 0xcd, 0xab, 0x89, 0x98, 0xba,
                          0xdc, 0xfe, 0x10, 0x32, 0x54, 0x76, 0xc3, 0xd2, 0xe1, 0xf0};
// The FIPS 186-2 example q; block 0 does not depend on it.
const BYTE kDsaQ[20] = {0xc7, 0x73, 0x21, 0x8c, 0x73, 0x7e, 0xc8, 0xee, 0x99, 0x3b,
                        0x4f, 0x2d, 0xed, 0x30, 0xf4, 0x8e, 0xda, 0xce, 0x91, 0x5f};
// XVAL = 0x80 || 19 zero bytes is SHA-1's final block of the empty message: block 0 is
// SHA-1("") (FIPS 180-4).
const BYTE kDsaBlock0[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                             0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};
// A 160-bit prime whose top 32 bits are ones, so x0 is below it and left unreduced.
const BYTE kKcdsaQ[20] = {0xff, 0xff, 0xff, 0xff, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
                          0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xce, 0x3b};
// x0 = PRNG(PRNG(XSEED) + XKEY) over HAS-160, computed by the test tree's independent model
// (HAS-160 digests from rhash).
const BYTE kKcdsaBlock0[20] = {0xfe, 0x4a, 0xb1, 0xe4, 0x3e, 0xfe, 0xff, 0xf3, 0x83, 0xb2,
                               0x40, 0xdb, 0xb0, 0xfd, 0x60, 0xd4, 0x1e, 0x42, 0x92, 0xd8};

int run(bool kcdsa) {
    KOXU_CC_SetStateConditionalSelfTest();
    BYTE *out = static_cast<BYTE *>(malloc(20 * kBlocks));
    BT32 *lens = static_cast<BT32 *>(malloc(4 * kBlocks));
    bool ok = out != nullptr && lens != nullptr;
    if (ok) {
        int rc =
            kcdsa ? KCDSARNGHAS160_GenerateX(out, lens, kXseed, 20, kXkey, 20, kKcdsaQ, 20, kBlocks)
                  : DSARNGSHA1_GenerateX(out, lens, kXseed, 20, kXkey, 20, kSha1Iv, kDsaQ, 20,
                                         kBlocks);
        ok = rc == 0 && memcmp(out, kcdsa ? kKcdsaBlock0 : kDsaBlock0, 20) == 0;
    }
    free(out);
    free(lens);
    if (!ok) {
        KOXU_CC_SetState(KOXU_CC_STATE_ERROR);
        return kcdsa ? kKcdsaFailed : kDsaFailed;
    }
    KOXU_CC_SetPreStateConditionalSelfTest();
    return 0;
}

}  // namespace

extern "C" {

OXU_API int SELFTEST_DSA_RNG_SHA1(void) { return run(false); }
OXU_API int SELFTEST_KCDSA_RNG_HAS160(void) { return run(true); }

}  // extern "C"
