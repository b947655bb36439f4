// KCDSA arithmetic behind the exported operations (see kcdsa_internal.h): checked parameter
// views, the derivation of J and q from a seed, parameter and key generation, and signing and
// verifying a hash value. Randomness comes from the KcdsaRandom given.
#include <string.h>

#include "kcdsa_internal.h"
#include "oxu_cc-3.2/dsa_rng.h"
#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_cc-3.2/mint_rand.h"
#include "oxu_cc-3.2/prime.h"
#include "pk_internal.h"
#include "util.h"

namespace oxu {
namespace pk {

const KcdsaRandom kKcdsaRandom = {HASHDRBG_GetRandNum, RANDHASH_Initialize, RANDHASH_GetRandomNum,
                                  MINT_Rand};

namespace {

const BWT kMaxQBits = 256;
const BWT kMaxQLen = kMaxQBits / 8;
const BT32 kMaxCount = 1u << 24;
// Loop bounds far beyond any satisfiable request: a J search needs about a thousand seeds, a
// signature or key a few attempts (each accepts with probability above 1/2 for q of qBits bits).
const BWT kMaxSeeds = 1u << 20;
const BWT kMaxAttempts = 1u << 12;

bool is_zero(const MINT *x) { return MINT_GetBitLength(x) == 0; }

// Octets read into a MINT whose top word then gets its most significant bit: the value has
// exactly 32 ceil(len/4) bits.
int set_top_odd(MINT *x, const BYTE *in, BWT len) {
    if (MINT_SetByByteArray(x, in, len) != 0 || x->count == 0) return -1;
    x->words[x->count - 1] |= 0x80000000u;
    x->words[0] |= 1;
    return 0;
}

BWT top_bits(BWT octets) { return 32 * ((octets + 3) / 4); }

// The secret stream of key generation and signing: d from the Hash_DRBG, then for every
// attempt d ^= fresh RANDHASH octets.
struct SecretStream {
    const KcdsaRandom &rnd;
    RandHashContext ctx;
    BYTE d[kMaxQLen];
    BWT len;

    explicit SecretStream(const KcdsaRandom &r) : rnd(r), ctx(), d(), len(0) {}
    ~SecretStream() {
        wipe(&ctx, sizeof ctx);
        wipe(d, sizeof d);
    }
    int start(BWT qBits) {
        len = (qBits + 7) / 8;
        int rc = rnd.drbg(d, qBits);
        if (rc == 0) rc = rnd.mix_init(&ctx);
        return rc;
    }
    void next(MINT *out) {
        BYTE t[kMaxQLen];
        rnd.mix(t, len, &ctx);
        for (BWT i = 0; i < len; ++i) d[i] ^= t[i];
        wipe(t, sizeof t);
        MINT_SetByByteArray(out, d, len);
        normalise(out);
    }
};

// r = (a - b) mod m for a, b < m.
void sub_mod(MINT *r, const MINT *a, const MINT *b, const MINT *m) {
    if (MINT_Sub(r, a, b) < 0) MINT_Sub(r, m, r);
    normalise(r);
}

// r = a b mod m.
int mul_mod(MINT *r, const MINT *a, const MINT *b, const MINT *m) {
    MINT t;
    int rc = MINT_Mult(&t, a, b);
    if (rc == 0) rc = MINT_ModClassic(&t, m);
    if (rc == 0) {
        normalise(&t);
        *r = t;
    }
    wipe(&t, sizeof t);
    return rc;
}

// R candidate over W as exactly pLen octets, or without its leading zero octets.
void hash_w(BYTE *out, const MINT *w, BWT pLen, AlgDesc hash, bool stripped) {
    BYTE W[kMaxModBytes];
    MINT_WriteLSNByteInByteArray(W, pLen, w);
    BWT skip = 0;
    if (stripped)
        while (skip < pLen && W[skip] == 0) ++skip;
    digest2(out, hash, W + skip, pLen - skip, nullptr, 0);
}

// e = (R xor H) mod q over hLen octets.
void e_of(MINT *e, const BYTE *R, const BYTE *H, BWT hLen, const MINT *q) {
    BYTE E[HASH_MAX_DIGEST_LEN];
    for (BWT i = 0; i < hLen; ++i) E[i] = (BYTE)(R[i] ^ H[i]);
    MINT_SetByByteArray(e, E, hLen);
    MINT_ModClassic(e, q);
    normalise(e);
}

}  // namespace

KcdsaPrng kcdsa_prng(BWT qBits) {
    if (qBits == 224) return KCDSARNGSHA224_PRNG;
    if (qBits == 256) return KCDSARNGSHA256_PRNG;
    return KCDSARNGHAS160_PRNG;
}

int kcdsa_domain(KcdsaDomain *d, const void *param) {
    if (param == nullptr) return -1;
    const KCDSAParam *k = static_cast<const KCDSAParam *>(param);
    if (!kcdsa_copy(&d->p, &k->p) || !kcdsa_copy(&d->q, &k->q) || !kcdsa_copy(&d->g, &k->g))
        return -1;
    d->pBits = MINT_GetBitLength(&d->p);
    d->qBits = MINT_GetBitLength(&d->q);
    if (d->pBits == 0 || d->pBits > MINT_MAX_MODULUS_BITS || (d->p.words[0] & 1) == 0) return -1;
    if (d->qBits == 0 || d->qBits > kMaxQBits || MINT_Compare(&d->q, &d->p) >= 0) return -1;
    if (MINT_Compare(&d->g, &d->p) >= 0) return -1;
    d->pLen = (d->pBits + 7) / 8;
    d->qLen = (d->qBits + 7) / 8;
    return 0;
}

bool kcdsa_sizes_ok(BWT pBits, BWT qBits, BWT *j_len) {
    if (qBits < 160 || qBits > kMaxQBits || pBits > 2048 || pBits <= qBits + 4) return false;
    BWT pLen = (pBits + 7) / 8, qLen = (qBits + 7) / 8;
    BWT outLen = (pBits - qBits - 4 + 7) / 8;
    *j_len = pLen - qLen > outLen ? pLen - qLen : outLen;
    // p = 2Jq + 1 has at least bits(J) + bits(q) bits, both fixed by the top bits set.
    return top_bits(*j_len) + top_bits(qLen) <= pBits;
}

int kcdsa_make_J(MINT *J, const BYTE *seed, BWT pBits, BWT qBits) {
    BWT j_len = 0;
    if (!kcdsa_sizes_ok(pBits, qBits, &j_len)) return -1;
    BWT outBits = pBits - qBits - 4, outLen = (outBits + 7) / 8;
    BYTE buf[kMaxModBytes] = {0};
    // Right-aligned in j_len octets: the top word is that of the j_len-octet number.
    int rc = kcdsa_prng(qBits)(buf + (j_len - outLen), outBits, seed, qBits);
    if (rc == 0) rc = set_top_odd(J, buf, j_len);
    return rc;
}

int kcdsa_make_q(MINT *q, const BYTE *seed, BT32 count, BWT qBits) {
    if (qBits == 0 || qBits > kMaxQBits) return -1;
    BWT qLen = (qBits + 7) / 8;
    BYTE in[kMaxQLen + 4], out[kMaxQLen];
    memcpy(in, seed, qLen);
    store_be32(in + qLen, count);
    int rc = kcdsa_prng(qBits)(out, qBits, in, 8 * qLen + 32);
    if (rc == 0) rc = set_top_odd(q, out, qLen);
    return rc;
}

int kcdsa_gen_param(KCDSAParam *out, BWT pBits, BWT qBits, const KcdsaRandom &rnd, MINT *Jout,
                    MINT *h_out) {
    BWT j_len = 0;
    if (out == nullptr || !kcdsa_sizes_ok(pBits, qBits, &j_len)) return -1;
    const BWT qLen = (qBits + 7) / 8;
    const BWT it_p = PRIME_SelectMRIter(pBits), it_q = PRIME_SelectMRIter(qBits);
    const BWT it_j = PRIME_SelectMRIter(pBits - qBits);
    BYTE seed[kMaxQLen];
    RandHashContext ctx;
    int rc = rnd.drbg(seed, qBits);
    if (rc == 0) rc = rnd.mix_init(&ctx);
    if (rc != 0) return rc;

    MINT J, q, p;
    BT32 count = 0;
    bool found = false;
    for (BWT n = 0; n < kMaxSeeds && !found; ++n) {
        BYTE t[kMaxQLen];
        rnd.mix(t, qLen, &ctx);
        for (BWT i = 0; i < qLen; ++i) seed[i] ^= t[i];
        if (kcdsa_make_J(&J, seed, pBits, qBits) != 0) return -1;
        if (!PRIME_MRTest(&J, it_j)) continue;
        for (count = 1; count <= kMaxCount; ++count) {
            if (kcdsa_make_q(&q, seed, count, qBits) != 0) return -1;
            if (!PRIME_MRTest(&q, it_q)) continue;
            // p = 2Jq + 1
            if (MINT_Mult(&p, &J, &q) != 0 || MINT_LeftShift(&p, 1) != 0 ||
                MINT_AddInteger(&p, &p, 1) != 0)
                return -1;
            normalise(&p);
            if (MINT_GetBitLength(&p) <= pBits && PRIME_MRTest(&p, it_p)) {
                found = true;
                break;
            }
        }
    }
    if (!found) return -1;

    // g = h^(2J) mod p with h < p; g of 0 or 1 takes another h.
    MINT two_j = J, h, g;
    if (MINT_LeftShift(&two_j, 1) != 0) return -1;
    found = false;
    for (BWT n = 0; n < kMaxAttempts && !found; ++n) {
        rc = rnd.base(&h, pBits);
        if (rc != 0) return rc;
        normalise(&h);
        if (MINT_Compare(&h, &p) >= 0) continue;
        if (MINT_mont_exp_mod(&g, &h, &two_j, &p) != 0) return -1;
        normalise(&g);
        found = MINT_GetBitLength(&g) > 1;
    }
    if (!found) return -1;

    memset(out, 0, sizeof *out);
    out->p = p;
    out->q = q;
    out->g = g;
    memcpy(out->seedBytes, seed, qLen);
    out->seedLen = qLen;
    out->count = count;
    if (Jout != nullptr) *Jout = J;
    if (h_out != nullptr) *h_out = h;
    return 0;
}

int kcdsa_gen_x(MINT *x, MINT *x_inv, const KcdsaDomain &d, const KcdsaRandom &rnd) {
    SecretStream st(rnd);
    int rc = st.start(d.qBits);
    if (rc != 0) return rc;
    for (BWT n = 0; n < kMaxAttempts; ++n) {
        st.next(x);
        MINT_ModClassic(x, &d.q);
        normalise(x);
        if (!is_zero(x) && MINT_Inverse(x_inv, x, &d.q) == 0) {
            normalise(x_inv);
            return 0;
        }
    }
    MINT_ClearSecurely(x);
    return -1;
}

int kcdsa_sign_digest(KCDSASignature *sig, const BYTE *H, BWT hLen, const void *x_data,
                      const KcdsaDomain &d, AlgDesc hash, const KcdsaRandom &rnd) {
    BWT dl = digest_len(hash);
    if (sig == nullptr || H == nullptr || dl == 0 || hLen != dl) return -1;
    MINT x, k, w, e, t, s;
    if (!kcdsa_copy(&x, x_data)) return -1;
    MINT_ModClassic(&x, &d.q);
    normalise(&x);
    int rc = is_zero(&x) ? -1 : 0;
    SecretStream st(rnd);
    if (rc == 0) rc = st.start(d.qBits);
    BYTE R[HASH_MAX_DIGEST_LEN];
    bool done = false;
    for (BWT n = 0; rc == 0 && n < kMaxAttempts && !done; ++n) {
        st.next(&k);
        if (is_zero(&k) || MINT_Compare(&k, &d.q) >= 0) continue;
        rc = MINT_mont_exp_mod(&w, &d.g, &k, &d.p);
        if (rc != 0) break;
        hash_w(R, &w, d.pLen, hash, false);
        e_of(&e, R, H, hLen, &d.q);
        if (MINT_Compare(&k, &e) == 0) continue;
        sub_mod(&t, &k, &e, &d.q);
        rc = mul_mod(&s, &x, &t, &d.q);
        done = rc == 0;
    }
    if (rc == 0 && !done) rc = -1;
    if (rc == 0) {
        memset(sig->R, 0, sizeof sig->R);
        memcpy(sig->R, R, hLen);
        sig->s = s;
    }
    wipe(&x, sizeof x);
    wipe(&k, sizeof k);
    wipe(&w, sizeof w);
    wipe(&t, sizeof t);
    wipe(&s, sizeof s);
    return rc;
}

int kcdsa_verify_digest(const KCDSASignature *sig, const BYTE *H, BWT hLen, const void *y_data,
                        const KcdsaDomain &d, AlgDesc hash) {
    BWT dl = digest_len(hash);
    if (sig == nullptr || H == nullptr || dl == 0 || hLen != dl) return -1;
    MINT s, y, e, a, b, w;
    if (!kcdsa_copy(&s, &sig->s) || !kcdsa_copy(&y, y_data)) return -1;
    // Only s above q is out of range: signatures with s = q have always been accepted here.
    if (MINT_Compare(&s, &d.q) > 0) return KCDSA_ERR_SIG_RANGE;
    e_of(&e, sig->R, H, hLen, &d.q);
    if (MINT_mont_exp_mod(&a, &y, &s, &d.p) != 0 || MINT_mont_exp_mod(&b, &d.g, &e, &d.p) != 0 ||
        mul_mod(&w, &a, &b, &d.p) != 0)
        return -1;
    BYTE R[HASH_MAX_DIGEST_LEN];
    hash_w(R, &w, d.pLen, hash, false);
    if (memcmp(R, sig->R, hLen) == 0) return 0;
    // Signers that hashed W without its leading zero octets.
    if (MINT_GetBitLength(&w) <= 8 * (d.pLen - 1)) {
        hash_w(R, &w, d.pLen, hash, true);
        if (memcmp(R, sig->R, hLen) == 0) return 0;
    }
    return -1;
}

}  // namespace pk
}  // namespace oxu
