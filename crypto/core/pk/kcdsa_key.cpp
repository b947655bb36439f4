// KCDSA keys: generation (random, extended, or from caller data), the checks and the pair-wise
// test of a fresh pair; see oxu_cc-3.2/kcdsa.h.
#include <string.h>

#include "dsa_rng_internal.h"
#include "kcdsa_internal.h"
#include "oxu_cc-3.2/dsa_rng.h"
#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_cc-3.2/mint_rand.h"
#include "oxu_cc-3.2/sha.h"
#include "pk_internal.h"
#include "util.h"

using namespace oxu::pk;

namespace {

// Makes and checks key pairs in which y = g^(x^-1 mod q) mod p. The three generators differ in
// where x comes from, but each first turns the parameters into a KcdsaDomain, works on local
// numbers and copies x and y out only once y has been computed. KCDSA_GenKey then signs and
// verifies a fixed message with the new pair, while KCDSA_CheckKey and KCDSA_CheckKeyPair
// recompute y from x and compare.
const char kPairMessage[] = "This is a test message for KCDSA usage!";  // 39 octets, no zero

// y = g^(x^-1) mod p.
int public_of(MINT *y, const MINT *x_inv, const KcdsaDomain &d) {
    // The result goes through a local, so y keeps its old value when the exponentiation fails.
    MINT t;
    int rc = MINT_mont_exp_mod(&t, &d.g, x_inv, &d.p);
    if (rc == 0) {
        normalise(&t);
        *y = t;
    }
    return rc;
}

// 0 when y = g^(x^-1 mod q) mod p.
int pair_matches(const void *x, const void *y, const KcdsaDomain &d) {
    MINT xv, yv, inv, expect;
    if (!kcdsa_copy(&xv, x) || !kcdsa_copy(&yv, y)) return -1;
    int rc = MINT_ModClassic(&xv, &d.q);
    if (rc == 0) rc = MINT_Inverse(&inv, &xv, &d.q) == 0 ? 0 : -1;
    if (rc == 0) rc = public_of(&expect, &inv, d);
    if (rc == 0) rc = MINT_Compare(&expect, &yv) == 0 ? 0 : -1;
    oxu::wipe(&xv, sizeof xv);
    oxu::wipe(&inv, sizeof inv);
    return rc;
}

}  // namespace

extern "C" {

OXU_API int CONDITIONAL_SELFTEST_KEYPAIR_KCDSA(const void *x, const void *y, const void *param) {
    KcdsaDomain d;
    if (kcdsa_domain(&d, param) != 0) return KCDSA_ERR_SELFTEST_PAIR;
    // A 224-bit q is tested with SHA-224 and any other size, 160 bits included, with SHA-256; both
    // calls below must get the same hash.
    AlgDesc hash = d.qBits == 224 ? &sha224 : &sha256;
    const BYTE *msg = reinterpret_cast<const BYTE *>(kPairMessage);
    const BWT len = sizeof kPairMessage - 1;
    KCDSASignature sig;
    // Signing gives s = x(k - e) mod q, so with a matching y the verifier's y^s g^e is g^(k - e)
    // g^e = g^k, the signer's W. A y that does not belong to x breaks this, and a failure of
    // either call is reported as the one self-test code.
    int rc = KCDSA_SSA_S(&sig, msg, len, x, param, hash, y);
    if (rc == 0) rc = KCDSA_SSA_V(&sig, msg, len, y, param, hash);
    return rc == 0 ? 0 : KCDSA_ERR_SELFTEST_PAIR;
}

OXU_API int KCDSA_GenKey(void *x, void *y, const void *param) {
    KcdsaDomain d;
    if (x == nullptr || y == nullptr || kcdsa_domain(&d, param) != 0) return -1;
    MINT xv, inv, yv;
    int rc = kcdsa_gen_x(&xv, &inv, d, kKcdsaRandom);
    if (rc == 0) rc = public_of(&yv, &inv, d);
    if (rc == 0) {
        // The pair test works on the caller's records, so the copy comes first; the pair may be
        // used only when the return value is 0.
        memcpy(x, &xv, sizeof xv);
        memcpy(y, &yv, sizeof yv);
        rc = CONDITIONAL_SELFTEST_KEYPAIR_KCDSA(x, y, param);
    }
    oxu::wipe(&xv, sizeof xv);
    oxu::wipe(&inv, sizeof inv);
    return rc;
}

OXU_API int KCDSA_GenKey_UDK(void *x, void *y, const void *param, const BYTE *data, BWT dataLen) {
    KcdsaDomain d;
    if (x == nullptr || y == nullptr || data == nullptr || dataLen == 0 ||
        kcdsa_domain(&d, param) != 0)
        return -1;
    BYTE h[20];
    // No randomness enters: the same data and parameters give the same pair. The digest is a
    // 160-bit number and can exceed a 160-bit q, hence the reduction below.
    digest2(h, &has160, data, dataLen, nullptr, 0);
    MINT xv, inv, yv;
    MINT_SetByByteArray(&xv, h, sizeof h);
    oxu::wipe(h, sizeof h);
    int rc = MINT_ModClassic(&xv, &d.q);
    // x = 0 has no inverse: no key rather than a meaningless y.
    if (rc == 0) rc = MINT_GetBitLength(&xv) != 0 && MINT_Inverse(&inv, &xv, &d.q) == 0 ? 0 : -1;
    if (rc == 0) rc = public_of(&yv, &inv, d);
    if (rc == 0) {
        memcpy(x, &xv, sizeof xv);
        memcpy(y, &yv, sizeof yv);
    }
    oxu::wipe(&xv, sizeof xv);
    oxu::wipe(&inv, sizeof inv);
    return rc;
}

OXU_API int KCDSA_GenKeyEx(void *x, void *y, KCDSAParamEx *ex) {
    if (x == nullptr || y == nullptr || ex == nullptr) return -1;
    // kcdsa_domain reads only p, q and g, so the seed evidence can stay zero.
    KCDSAParam param;
    memset(&param, 0, sizeof param);
    param.p = ex->p;
    param.q = ex->q;
    param.g = ex->g;
    KcdsaDomain d;
    if (kcdsa_domain(&d, &param) != 0) return -1;
    const BWT qLen = d.qLen, qBits = d.qBits;
    const KcdsaPrng prng = kcdsa_prng(qBits);
    // 32 octets are enough because kcdsa_domain limits q to 256 bits, which keeps qLen at 32 or
    // less.
    BYTE xseed[32], xkey[32], t[32], xval[32];
    MINT xkeyv, xv, inv, yv;
    int rc = -1;
    for (int n = 0; n < 4096; ++n) {
        rc = MINT_Rand(&xkeyv, qBits);
        if (rc == 0) rc = HASHDRBG_GetRandNum(xseed, qBits);
        if (rc == 0) rc = prng(t, qBits, xseed, qBits);
        // A failing generator ends the loop at once; only an x without an inverse leads to another
        // attempt.
        if (rc != 0) break;
        // XVAL = (XKEY + PRNG(XSEED)) mod 2^qBits, then x = PRNG(XVAL) mod q.
        MINT_WriteLSNByteInByteArray(xkey, qLen, &xkeyv);
        memcpy(xval, xkey, qLen);
        oxu::add_be_mod(xval, qLen, t, qLen);
        // The addition wraps at whole octets, so the surplus top bits go here. For qBits = 163,
        // qLen is 21 and the mask is 0xFF >> 5 = 0x07, leaving 3 + 160 bits.
        if (qBits % 8 != 0) xval[0] &= (BYTE)(0xFF >> (8 - qBits % 8));
        rc = prng(t, qBits, xval, qBits);
        if (rc != 0) break;
        MINT_SetByByteArray(&xv, t, qLen);
        MINT_ModClassic(&xv, &d.q);
        if (MINT_GetBitLength(&xv) != 0 && MINT_Inverse(&inv, &xv, &d.q) == 0) break;
        // Set again on each rejected x, so that running out of attempts ends as a failure.
        rc = -1;
    }
    if (rc == 0) rc = public_of(&yv, &inv, d);
    if (rc == 0) {
        // XKEY is stored without leading zero octets, so a 150-bit value takes (150 + 7) / 8 = 19,
        // while XSEED keeps all qLen octets. With the parameters, the two let x be derived again.
        BWT n = (MINT_GetBitLength(&xkeyv) + 7) / 8;
        memset(ex->XKEY, 0, sizeof ex->XKEY);
        MINT_WriteLSNByteInByteArray(ex->XKEY, n, &xkeyv);
        memset(ex->XSEED, 0, sizeof ex->XSEED);
        memcpy(ex->XSEED, xseed, qLen);
        memcpy(x, &xv, sizeof xv);
        memcpy(y, &yv, sizeof yv);
    }
    oxu::wipe(xkey, sizeof xkey);
    oxu::wipe(xval, sizeof xval);
    oxu::wipe(t, sizeof t);
    oxu::wipe(&xv, sizeof xv);
    oxu::wipe(&inv, sizeof inv);
    return rc;
}

OXU_API int KCDSA_CheckKey(const void *x, const void *y, const void *param) {
    KcdsaDomain d;
    MINT yv, t, one;
    if (x == nullptr || kcdsa_domain(&d, param) != 0 || !kcdsa_copy(&yv, y)) return -1;
    if (MINT_Compare(&yv, &d.p) >= 0) return -1;
    // y^q = 1 mod p holds only when the order of y divides q, as it does for powers of g; y = 0
    // gives 0 and is refused.
    if (MINT_mont_exp_mod(&t, &yv, &d.q, &d.p) != 0) return -1;
    normalise(&t);
    MINT_SetByInteger(&one, 1);
    if (MINT_Compare(&t, &one) != 0) return -1;
    return pair_matches(x, y, d);
}

// Leaves out the order test of KCDSA_CheckKey and relies on the comparison with the recomputed y.
// Neither function tests p and q for primality; KCDSA_CheckParam does that.
OXU_API int KCDSA_CheckKeyPair(const void *x, const void *y, const void *param) {
    KcdsaDomain d;
    if (x == nullptr || y == nullptr || kcdsa_domain(&d, param) != 0) return -1;
    return pair_matches(x, y, d);
}

}  // extern "C"
