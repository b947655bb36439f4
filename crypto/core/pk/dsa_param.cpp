// DSA parameters and keys: generation from random primes, and the checks; see oxu_cc-3.2/dsa.h.
#include "dsa_internal.h"
#include "mint_internal.h"
#include "oxu_cc-3.2/mint_rand.h"
#include "oxu_cc-3.2/prime.h"
#include "util.h"

using namespace oxu::mint;
using namespace oxu::pk;

namespace {

// Restarts happen with probability about 1/q each; the bounds only stop a broken generator.
const int kMaxRestarts = 16;
const int kMaxBases = 64;

bool is_one(const MINT *x) { return MINT_GetBitLength(x) == 1; }

bool probable_prime(const MINT *x) {
    MINT t = *x;
    return PRIME_MRTest(&t, PRIME_SelectMRIter(MINT_GetBitLength(x))) == 1;
}

// j = (p - 1) div q; 0 when j is a multiple of q.
int cofactor(MINT *j, const MINT *p, const MINT *q, bool *multiple_of_q) {
    MINT p1, rem, jr;
    MINT_SubInteger(&p1, p, 1);
    if (MINT_Div(j, &rem, &p1, q) != 0) return -1;
    MINT_Div(&jr, &rem, j, q);  // j mod q
    *multiple_of_q = sig(&rem) == 0;
    return 0;
}

int gen_param(DSAParam *out, BWT pBits, BWT qBits) {
    MINT q, p, j, one, pm1, h, g;
    MINT_SetByInteger(&one, 1);
    for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
        int rc = PRIME_GeneratePrime(&q, qBits, qBits, nullptr);
        if (rc == 0) rc = PRIME_GeneratePrimeCongruence(&p, &one, &q, pBits, pBits, nullptr);
        if (rc != 0) return rc;
        bool multiple = false;
        if (cofactor(&j, &p, &q, &multiple) != 0) return -1;
        if (multiple) continue;
        MINT_RandInit();
        MINT_SubInteger(&pm1, &p, 1);
        for (int i = 0; i < kMaxBases; ++i) {
            // h in [2, p - 2]: h = 0 would pass as g = 0.
            rc = MINT_RandWithinMINT(&h, &one, &pm1);
            if (rc != 0) return rc;
            if (MINT_mont_exp_mod(&g, &h, &j, &p) != 0) return -1;
            g.count = sig(&g);
            if (is_one(&g)) continue;
            set_record(&out->p, &p);
            set_record(&out->q, &q);
            set_record(&out->g, &g);
            return 0;
        }
        return -1;
    }
    return -1;
}

}  // namespace

extern "C" {

OXU_API int DSA_GenParam(void *param, BWT pBits, BWT qBits) {
    if (param == nullptr || !dsa_sizes_ok(pBits, qBits)) return -1;
    DSAParam out;
    int rc = gen_param(&out, pBits, qBits);
    if (rc == 0) *static_cast<DSAParam *>(param) = out;
    return rc;
}

OXU_API int DSA_CheckParam(const void *param) {
    DsaDomain d;
    if (dsa_domain(&d, param) != 0) return -1;
    if (!probable_prime(&d.p) || !probable_prime(&d.q)) return -1;
    MINT t, j;
    if (MINT_mont_exp_mod(&t, &d.g, &d.q, &d.p) != 0 || !is_one(&t)) return -1;
    // The quotient (p - 1) div q is tested, not the remainder: g^q = 1 with g != 1 already
    // makes q divide p - 1.
    bool multiple = false;
    if (cofactor(&j, &d.p, &d.q, &multiple) != 0 || multiple) return -1;
    return 0;
}

OXU_API int DSA_GenKey(void *x, void *y, const void *param) {
    DsaDomain d;
    if (x == nullptr || y == nullptr || dsa_domain(&d, param) != 0) return -1;
    MINT sx, sy;
    int rc = dsa_secret(&sx, d, kDsaRandom);
    if (rc == 0 && MINT_mont_exp_mod(&sy, &d.g, &sx, &d.p) != 0) rc = -1;
    if (rc == 0) {
        sy.count = sig(&sy);
        set_record(static_cast<MINT *>(x), &sx);
        set_record(static_cast<MINT *>(y), &sy);
    }
    oxu::wipe(&sx, sizeof sx);
    return rc;
}

}  // extern "C"

namespace {

// y = g^x mod p, after the view's checks; with all, also 1 <= x < q, y < p and y^q = 1.
int check_key(const void *x_data, const void *y_data, const void *param, bool all) {
    DsaDomain d;
    if (x_data == nullptr || y_data == nullptr || dsa_domain(&d, param) != 0) return -1;
    const MINT *x = static_cast<const MINT *>(x_data), *y = static_cast<const MINT *>(y_data);
    if (bad(x) || bad(y)) return -1;
    MINT t;
    if (all) {
        if (sig(x) == 0 || MINT_Compare(x, &d.q) >= 0 || MINT_Compare(y, &d.p) >= 0) return -1;
        if (MINT_mont_exp_mod(&t, y, &d.q, &d.p) != 0 || !is_one(&t)) return -1;
    }
    int rc = MINT_mont_exp_mod(&t, &d.g, x, &d.p) == 0 && MINT_Compare(&t, y) == 0 ? 0 : -1;
    oxu::wipe(&t, sizeof t);
    return rc;
}

}  // namespace

extern "C" {

OXU_API int DSA_CheckKey(const void *x, const void *y, const void *param) {
    return check_key(x, y, param, true);
}

OXU_API int DSA_CheckKeyPair(const void *x, const void *y, const void *param) {
    return check_key(x, y, param, false);
}

}  // extern "C"
