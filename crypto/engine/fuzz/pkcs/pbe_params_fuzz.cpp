// Scheme parameters on arbitrary input: the first octet picks a scheme nid, the rest is the DER
// of its parameters. What initialises must encrypt and decrypt a short message back.
#include <stdlib.h>
#include <string.h>

#include "fuzz_check.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pbe.h"

namespace {

int pick_nid(uint8_t b) {
    // The corpus picks by position: new nids go at the end.
    static const int kNids[] = {Nid_pbeWithMD2AndDES_CBC,
                                Nid_pbeWithMD5AndDES_CBC,
                                Nid_pbeWithMD2AndRC2_CBC,
                                Nid_pbeWithMD5AndRC2_CBC,
                                Nid_pbeWithSHA1AndDES_CBC,
                                Nid_pbeWithSHA1AndRC2_CBC,
                                Nid_seedCBC,
                                Nid_seedCBCwithSHA1,
                                Nid_seedCBCWithSHA256,
                                Nid_pbewithSHA1andARIA_CBC,
                                Nid_pbeWithSHA1AndSEED_CBC_old,
                                Nid_pbeWithSHA1AndQEVA_CBC_old,
                                Nid_pbeWithSHAAnd3_KeyTripleDES_CBC,
                                Nid_pbeWithSHAAnd2_KeyTripleDES_CBC,
                                Nid_pbeWithSHAAnd128BitRC2_CBC,
                                Nid_pbewithSHAAnd40BitRC2_CBC,
                                Nid_pbeWithSHA1AndQEVA_CBC,
                                Nid_pbeWithSHA1AndSEED_CBC_old2,
                                Nid_id_PBES2,
                                Nid_pbeWithSHAAnd128BitRC4,
                                0};
    return kNids[b % (sizeof kNids / sizeof kNids[0])];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 12) return 0;
    const int nid = pick_nid(data[0]);
    // A copy of exactly the input, so a read past its end is caught.
    ASNBuf *b = ASNBuf_New((int32_t)(size - 1));
    if (b == nullptr) return 0;
    if (size > 1) memcpy(b->data, data + 1, size - 1);
    b->len = (int32_t)(size - 1);
    PBEContext ctx;
    // Counts are capped so that one input stays quick.
    if (PBE_Initialize(&ctx, nid, b, "fuzz-password") == 0 && ctx.iteration <= 64) {
        static const BYTE msg[21] = "a message to encrypt";
        BYTE ct[64], pt[64];
        BWT n = 0, m = 0;
        if (PBE_Encrypt(ct, &n, msg, sizeof msg, &ctx) == 0) {
            fuzz_trap(n <= sizeof ct && PBE_Decrypt(pt, &m, ct, n, &ctx) == 0);
            fuzz_trap(m == sizeof msg && memcmp(pt, msg, m) == 0);
        }
    }
    PBE_WipeContext(&ctx);
    free(b);
    return 0;
}
