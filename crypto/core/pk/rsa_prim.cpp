// RSA primitives (RFC 3447 5.1, 5.2): the public operation and the private operation on the
// Chinese-remainder values, both by Montgomery exponentiation (the two private halves together
// where they can be); and the key views they check.
#include "mint_internal.h"
#include "oxu_cc-3.2/mint_rand.h"
#include "pk_internal.h"
#include "util.h"

using namespace oxu::mint;

namespace oxu {
namespace pk {

namespace {

// An RSA modulus: odd and of 1 to 2080 bits (the largest Montgomery modulus).
bool usable_modulus(const MINT *n) {
    if (bad(n)) return false;
    BWT bits = MINT_GetBitLength(n);
    return bits >= 2 && bits <= MINT_MAX_MODULUS_BITS && (n->words[0] & 1) != 0;
}

}  // namespace

const RsaPub *pub_view(const void *pub) {
    const RsaPub *k = static_cast<const RsaPub *>(pub);
    if (k == nullptr || !usable_modulus(&k->n) || bad(&k->e)) return nullptr;
    return k;
}

const RsaPri *pri_view(const void *pri) {
    const RsaPri *k = static_cast<const RsaPri *>(pri);
    if (k == nullptr || !usable_modulus(&k->n)) return nullptr;
    const MINT *all[] = {&k->e, &k->d, &k->p, &k->q, &k->dP, &k->dQ, &k->qInv};
    for (const MINT *x : all)
        if (bad(x)) return nullptr;
    return k;
}

int rsa_public(MINT *out, const MINT *s, const MINT *n, const MINT *e) {
    if (bad(s)) return -1;
    if (MINT_Compare(s, n) >= 0) return RSA_ERR_SIG_RANGE;
    MINT r;
    if (MINT_mont_exp_mod(&r, s, e, n) != 0) return -1;
    r.count = sig(&r);
    set_record(out, &r);
    return 0;
}

int rand_octets(BYTE *out, BWT len) {
    if (len == 0) return 0;
    MINT x;
    int rc = MINT_Rand(&x, 8 * len);
    if (rc == 0) MINT_WriteLSNByteInByteArray(out, len, &x);
    wipe(&x, sizeof x);
    return rc;
}

}  // namespace pk
}  // namespace oxu

using namespace oxu::pk;

extern "C" {

OXU_API int RSA_I2OSP(BYTE *out, BWT *outLen, const MINT *x) {
    if (outLen == nullptr) return -1;
    *outLen = 0;
    if (out == nullptr || x == nullptr || sig(x) == 0) return -1;
    BWT n = used(x);
    for (BWT i = 0; i < n; ++i) oxu::store_be32(out + 4 * i, x->words[n - 1 - i]);
    *outLen = 4 * n;
    return 0;
}

OXU_API int RSA_VP1(MINT *out, const MINT *s, const void *pub) {
    const RsaPub *k = pub_view(pub);
    if (out == nullptr || s == nullptr || k == nullptr) return -1;
    return rsa_public(out, s, &k->n, &k->e);
}

// m1 = m^dP mod p, m2 = m^dQ mod q, then Garner's recombination m2 + q ((m1 - m2) qInv mod p).
OXU_API int RSA_SP1(MINT *out, const MINT *m, const void *pri) {
    const RsaPri *k = pri_view(pri);
    if (out == nullptr || m == nullptr || k == nullptr || bad(m)) return -1;
    MINT m1, m2, h, t;
    int rc = -1;
    // The two halves run interleaved where the processor and the key allow it.
    MINT *const halves[2] = {&m1, &m2};
    const MINT *const exps[2] = {&k->dP, &k->dQ}, *const mods[2] = {&k->p, &k->q};
    int dual = mont_exp_mod2(halves, m, exps, mods);
    if (dual == 0 || (dual > 0 && MINT_mont_exp_mod(&m1, m, &k->dP, &k->p) == 0 &&
                      MINT_mont_exp_mod(&m2, m, &k->dQ, &k->q) == 0)) {
        m1.count = sig(&m1);
        m2.count = sig(&m2);
        rc = 0;
        for (int i = 0; rc == 0 && MINT_Compare(&m1, &m2) < 0; ++i)
            rc = (i < 4 && MINT_Add(&m1, &m1, &k->p) == 0) ? 0 : -1;
        if (rc == 0) {
            MINT_Sub(&h, &m1, &m2);
            if (sig(&h) == 0) {
                set_record(&t, &m2);
            } else if (MINT_Mult(&t, &k->qInv, &h) != 0 || MINT_ModClassic(&t, &k->p) != 0 ||
                       MINT_Mult(&t, &t, &k->q) != 0 || MINT_Add(&t, &t, &m2) != 0) {
                rc = -1;
            }
        }
        if (rc == 0) {
            t.count = sig(&t);
            set_record(out, &t);
        }
    }
    oxu::wipe(&m1, sizeof m1);
    oxu::wipe(&m2, sizeof m2);
    oxu::wipe(&h, sizeof h);
    oxu::wipe(&t, sizeof t);
    return rc;
}

OXU_API int RSA20_I2OSP(BYTE *out, BWT *outLen, const MINT *x) { return RSA_I2OSP(out, outLen, x); }
OXU_API int RSA20_VP1(MINT *out, const MINT *s, const void *pub) { return RSA_VP1(out, s, pub); }
// The same Chinese-remainder path as v2.1: the exponentiation method does not change results.
OXU_API int RSA20_SP1(MINT *out, const MINT *m, const void *pri) { return RSA_SP1(out, m, pri); }

}  // extern "C"
