// KCDSA domain parameters: generation and the check that replays it; see oxu_cc-3.2/kcdsa.h.
#include <string.h>

#include "kcdsa_internal.h"
#include "oxu_cc-3.2/prime.h"
#include "util.h"

using namespace oxu::pk;

namespace {

// The octets of x without leading zeros, at most cap of them; false when they do not fit.
bool write_trimmed(BYTE *out, BT32 *outLen, const MINT *x, BWT cap) {
    BWT n = (MINT_GetBitLength(x) + 7) / 8;
    if (n > cap) return false;
    MINT_WriteLSNByteInByteArray(out, n, x);
    if (outLen != nullptr) *outLen = n;
    return true;
}

}  // namespace

extern "C" {

OXU_API int KCDSA_GenParam(void *param, BWT pBits, BWT qBits) {
    if (param == nullptr) return -1;
    KCDSAParam out;
    int rc = kcdsa_gen_param(&out, pBits, qBits, kKcdsaRandom, nullptr, nullptr);
    if (rc == 0) memcpy(param, &out, sizeof out);
    return rc;
}

OXU_API int KCDSA_GenParamEx(KCDSAParamEx *ex, BWT pBits, BWT qBits) {
    BWT j_len = 0;
    if (ex == nullptr || !kcdsa_sizes_ok(pBits, qBits, &j_len) || j_len > sizeof ex->J) return -1;
    KCDSAParam out;
    MINT J, h;
    int rc = kcdsa_gen_param(&out, pBits, qBits, kKcdsaRandom, &J, &h);
    if (rc != 0) return rc;
    ex->p = out.p;
    ex->q = out.q;
    ex->g = out.g;
    memset(ex->J, 0, sizeof ex->J);
    memset(ex->h, 0, sizeof ex->h);
    memcpy(ex->seedBytes, out.seedBytes, sizeof ex->seedBytes);
    ex->seedLen = out.seedLen;
    ex->count = out.count;
    BT32 hLen = 0;
    if (!write_trimmed(ex->J, &ex->JLen, &J, sizeof ex->J) ||
        !write_trimmed(ex->h, &hLen, &h, sizeof ex->h))
        return -1;
    return 0;
}

OXU_API int KCDSA_CheckParam(const void *param) {
    KcdsaDomain d;
    if (kcdsa_domain(&d, param) != 0) return -1;
    const KCDSAParam *k = static_cast<const KCDSAParam *>(param);
    // The evidence is read only when it can be what generation wrote.
    if (k->seedLen > sizeof k->seedBytes) return -1;
    if (k->seedLen != 0 && (k->count == 0 || k->count > (1u << 24))) return -1;

    // J = ((p - 1) / 2) div q, and p must be exactly 2Jq + 1.
    MINT J, rem, t;
    BWT r = 0;
    MINT_SubInteger(&t, &d.p, 1);
    MINT_DivInteger(&t, &r, &t, 2);
    if (MINT_Div(&J, &rem, &t, &d.q) != 0) return -1;
    if (MINT_Mult(&t, &J, &d.q) != 0 || MINT_LeftShift(&t, 1) != 0 ||
        MINT_AddInteger(&t, &t, 1) != 0 || MINT_Compare(&t, &d.p) != 0)
        return -1;

    if (k->seedLen != 0) {
        MINT J2, q2;
        if (kcdsa_make_J(&J2, k->seedBytes, d.pBits, d.qBits) != 0 || MINT_Compare(&J2, &J) != 0)
            return -1;
        if (kcdsa_make_q(&q2, k->seedBytes, k->count, d.qBits) != 0 || MINT_Compare(&q2, &d.q) != 0)
            return -1;
    }
    if (!PRIME_MRTest(&J, PRIME_SelectMRIter(MINT_GetBitLength(&J))) ||
        !PRIME_MRTest(&d.q, PRIME_SelectMRIter(d.qBits)) ||
        !PRIME_MRTest(&d.p, PRIME_SelectMRIter(d.pBits)))
        return -1;
    MINT one;
    MINT_SetByInteger(&one, 1);
    if (MINT_mont_exp_mod(&t, &d.g, &d.q, &d.p) != 0) return -1;
    normalise(&t);
    return MINT_Compare(&t, &one) == 0 ? 0 : -1;
}

}  // extern "C"
