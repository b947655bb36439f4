// RSA key generation with strong primes, and the key checks; see oxu_cc-3.2/rsa.h.
#include <stdio.h>

#include "mint_internal.h"
#include "oxu_cc-3.2/prime.h"
#include "pk_internal.h"
#include "util.h"

using namespace oxu::mint;

namespace oxu {
namespace pk {

namespace {

// Makes RSA keys from two strong primes and checks existing ones. generate draws the primes,
// assemble derives the other key values from them, and the outputs are written last; check_key
// goes the other way and recomputes the values from the stored primes. The lambda flag selects the
// modulus for d: the least common multiple of p-1 and q-1 for the RSA_ functions, their full
// product for the RSA20_ ones. RSA_GenKeyEx adds the pair-wise tests, and RSA_GenKey_Exact repeats
// it until the modulus has the full length.
const BWT kMinBits = 512;
// The OAEP pair-wise test encrypts 16 octets with SHA-224: k >= 16 + 2 * 28 + 2 octets.
const BWT kMinPairwiseBits = 592;
const int kExactAttempts = 64;

void normalise(MINT *x) { x->count = sig(x); }

bool is_one(const MINT *x) { return sig(x) == 1 && x->words[0] == 1; }

// g = gcd(a, b) == 1.
bool coprime(const MINT *a, const MINT *b) {
    MINT g;
    MINT_BinGCD(&g, a, b);
    return is_one(&g);
}

// lambda = (p-1)(q-1) / gcd(p-1, q-1), or phi = (p-1)(q-1).
int totient(MINT *out, const MINT *p1, const MINT *q1, bool lambda) {
    MINT phi, g, rem;
    if (MINT_Mult(&phi, p1, q1) != 0) return -1;
    if (!lambda) {
        set_record(out, &phi);
        normalise(out);
        return 0;
    }
    // For odd primes p-1 and q-1 are both even, so the gcd is at least 2 and the division is
    // exact: p = 11, q = 7 give 60 / 2 = 30.
    MINT_BinGCD(&g, p1, q1);
    int rc = MINT_Div(out, &rem, &phi, &g);
    wipe(&phi, sizeof phi);
    return rc;
}

// The key from two primes; 0 or -1.
int assemble(RsaPri *k, const MINT *p, const MINT *q, const MINT *e, bool lambda) {
    MINT p1, q1, L, quot;
    int rc = -1;
    MINT_SubInteger(&p1, p, 1);
    MINT_SubInteger(&q1, q, 1);
    // The order matters: L is needed for d, and d for dP and dQ. With p = 11, q = 7, e = 7 and
    // lambda = 30, d = 13 (7 * 13 = 91 = 3 * 30 + 1), dP = 13 mod 10 = 3, dQ = 13 mod 6 = 1, qInv
    // = 8 (7 * 8 = 56 = 5 * 11 + 1).
    if (MINT_Mult(&k->n, p, q) == 0 && totient(&L, &p1, &q1, lambda) == 0 &&
        MINT_Inverse(&k->d, e, &L) == 0 && MINT_Div(&quot, &k->dP, &k->d, &p1) == 0 &&
        MINT_Div(&quot, &k->dQ, &k->d, &q1) == 0 && MINT_Inverse(&k->qInv, q, p) == 0) {
        set_record(&k->e, e);
        set_record(&k->p, p);
        set_record(&k->q, q);
        MINT *all[] = {&k->n, &k->e, &k->d, &k->p, &k->q, &k->dP, &k->dQ, &k->qInv};
        for (MINT *x : all) normalise(x);
        rc = 0;
    }
    wipe(&p1, sizeof p1);
    wipe(&q1, sizeof q1);
    wipe(&L, sizeof L);
    wipe(&quot, sizeof quot);
    return rc;
}

}  // namespace

int generate(void *pri, void *pub, BWT bits, BT32 e, bool lambda) {
    if (pri == nullptr || pub == nullptr) return -1;
    // An even e shares the factor 2 with p-1 and could have no inverse.
    if (bits < kMinBits || bits > MINT_MAX_MODULUS_BITS || e < 3 || (e & 1) == 0) return -1;
    MINT E, p, q;
    MINT_SetByInteger(&E, e);
    // Prime sizes: half the modulus each, auxiliary primes of r, r and t bits.
    BWT half = bits / 2, r = bits / 4 - bits / 32, t = r - bits / 16;
    // For bits = 1024: half = 512, r = 256 - 32 = 224, t = 224 - 64 = 160.
    int rc = PRIME_GenerateStrongPrime(&p, half, half, &E, r, r, t);
    for (int i = 0; rc == 0 && i < 8; ++i) {
        rc = PRIME_GenerateStrongPrime(&q, half, half, &E, r, r, t);
        if (rc == 0 && MINT_Compare(&p, &q) != 0) break;
        // Without this, an eighth draw equal to p would leave the loop with rc still 0 and both
        // primes the same.
        if (rc == 0 && i == 7) rc = -1;
    }
    RsaPri k;
    if (rc == 0) rc = assemble(&k, &p, &q, &E, lambda);
    // pri and pub are written only after the whole key is derived, so a failure up to here leaves
    // them as they were.
    if (rc == 0) {
        RsaPub *pk = static_cast<RsaPub *>(pub);
        set_record(&pk->n, &k.n);
        set_record(&pk->e, &k.e);
        *static_cast<RsaPri *>(pri) = k;
    }
    wipe(&k, sizeof k);
    wipe(&p, sizeof p);
    wipe(&q, sizeof q);
    return rc;
}

int check_key(const void *pri, const void *pub, bool lambda) {
    const RsaPri *k = pri_view(pri);
    const RsaPub *pk = pub_view(pub);
    if (k == nullptr || pk == nullptr) return -1;
    MINT p, q, t, p1, q1, L, quot, rem;
    int rc = -1;
    set_record(&p, &k->p);
    set_record(&q, &k->q);
    // A block run once: each failed check breaks out with rc still -1 and passes through the
    // wiping below.
    do {
        if (!PRIME_MRTest(&p, PRIME_SelectMRIter(MINT_GetBitLength(&p)))) break;
        if (!PRIME_MRTest(&q, PRIME_SelectMRIter(MINT_GetBitLength(&q)))) break;
        if (MINT_Mult(&t, &p, &q) != 0 || MINT_Compare(&t, &k->n) != 0) break;
        MINT_SubInteger(&p1, &p, 1);
        MINT_SubInteger(&q1, &q, 1);
        if (!coprime(&k->e, &p1) || !coprime(&k->e, &q1)) break;
        if (totient(&L, &p1, &q1, lambda) != 0) break;
        if (lambda) {
            if (!coprime(&k->e, &L) || MINT_Compare(&pk->n, &k->n) != 0) break;
            if (MINT_Compare(&pk->e, &k->e) != 0) break;
        } else {
            // Full-product case: e * d must leave 1. With e = 7 and (p-1)(q-1) = 60, d = 43 gives
            // 301 = 5 * 60 + 1 and passes, while d = 13 gives 91 = 60 + 31 and is refused.
            if (MINT_Mult(&t, &k->e, &k->d) != 0 || MINT_Div(&quot, &rem, &t, &L) != 0 ||
                !is_one(&rem))
                break;
            if (MINT_Compare(&pk->n, &k->n) != 0 || MINT_Compare(&pk->e, &k->e) != 0) break;
        }
        if (MINT_Div(&quot, &rem, &k->d, &p1) != 0 || MINT_Compare(&rem, &k->dP) != 0) break;
        if (MINT_Div(&quot, &rem, &k->d, &q1) != 0 || MINT_Compare(&rem, &k->dQ) != 0) break;
        if (MINT_Inverse(&t, &q, &p) != 0 || MINT_Compare(&t, &k->qInv) != 0) break;
        rc = 0;
    } while (false);
    MINT *all[] = {&p, &q, &t, &p1, &q1, &L, &quot, &rem};
    for (MINT *x : all) wipe(x, sizeof *x);
    return rc;
}

// Compares only the modulus and exponent that both records carry; the primes, d and the
// Chinese-remainder values are not looked at.
int check_pair(const void *pri, const void *pub) {
    const RsaPri *k = static_cast<const RsaPri *>(pri);
    const RsaPub *pk = static_cast<const RsaPub *>(pub);
    if (k == nullptr || pk == nullptr) return -1;
    if (bad(&k->n) || bad(&k->e) || bad(&pk->n) || bad(&pk->e)) return -1;
    return MINT_Compare(&k->n, &pk->n) == 0 && MINT_Compare(&k->e, &pk->e) == 0 ? 0 : -1;
}

}  // namespace pk
}  // namespace oxu

using namespace oxu::pk;

extern "C" {

OXU_API int RSA_GenKey(void *pri, void *pub, BWT bits) {
    return generate(pri, pub, bits, 65537, true);
}

OXU_API int RSA_GenKeyE(void *pri, void *pub, BWT bits, BT32 e) {
    return generate(pri, pub, bits, e, true);
}

OXU_API int RSA_GenKeyEx(void *pri, void *pub, BWT bits, BT32 e) {
    if (bits < kMinPairwiseBits) return -1;
    int rc = generate(pri, pub, bits, e, true);
    // The tests read the records generate has just filled, so after a failed test pri and pub
    // still hold the refused key.
    if (rc == 0) rc = CONDITIONAL_SELFTEST_KEYPAIR_RSAES_OAEP(pri, pub);
    if (rc == 0) rc = CONDITIONAL_SELFTEST_KEYPAIR_RSASSA_PSS(pri, pub);
    return rc;
}

OXU_API int RSA_GenKey_Exact(void *pri, void *pub, BWT bits, BT32 e) {
    // generate halves bits with truncation, so 1025 would give two 512-bit primes and a product of
    // at most 1024 bits: an odd length could not be reached.
    if (bits % 2 != 0) return -1;
    for (int i = 0; i < kExactAttempts; ++i) {
        int rc = RSA_GenKeyEx(pri, pub, bits, e);
        if (rc != 0) {
            printf("RSA_GenKeyEx failed!!  Error code = %d\n", rc);
            return rc;
        }
        // The product of two 512-bit primes has 1023 or 1024 bits; only the short case leads to
        // another attempt, with a wholly new key.
        if (MINT_GetBitLength(&static_cast<RsaPub *>(pub)->n) == bits) return 0;
    }
    return -1;
}

OXU_API int RSA_CheckKey(const void *pri, const void *pub) { return check_key(pri, pub, true); }
OXU_API int RSA_CheckKeyPair(const void *pri, const void *pub) { return check_pair(pri, pub); }

OXU_API int RSA20_GenKey(void *pri, void *pub, BWT bits) {
    return generate(pri, pub, bits, 65537, false);
}
OXU_API int RSA20_CheckKey(const void *pri, const void *pub) { return check_key(pri, pub, false); }
OXU_API int RSA20_CheckKeyPair(const void *pri, const void *pub) { return check_pair(pri, pub); }

}  // extern "C"
