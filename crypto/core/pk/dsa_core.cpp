// DSA arithmetic behind the exported operations (see dsa_internal.h): the checked parameter
// view, the secret sampler, and signing and verifying a hash value (FIPS 186-2 section 5, 6).
#include <string.h>

#include "dsa_internal.h"
#include "mint_internal.h"
#include "oxu_cc-3.2/hash_op.h"
#include "util.h"

using namespace oxu::mint;

namespace oxu {
namespace pk {

const DsaRandom kDsaRandom = {RANDHASH_Initialize, RANDHASH_GetRandomNum};

namespace {

const BWT kMaxPBits = 2048;
const BWT kMinQBits = 160, kMaxQBits = 256;
const BWT kMaxQLen = kMaxQBits / 8;
// Each draw is accepted with probability above 1/2 (q has qBits bits, the draw qBits bits);
// this bound is only reached by a broken generator or a sampler fed a fixed value.
const BWT kMaxDraws = 1024;

bool odd(const MINT *x) { return x->count > 0 && (x->words[0] & 1) != 0; }

// a = a * b mod q for values below q.
int mul_mod(MINT *a, const MINT *b, const MINT *q) {
    if (MINT_Mult(a, a, b) != 0) return -1;
    return MINT_ModClassic(a, q);
}

// The hash value as one integer modulo q: all its octets, not the leftmost qBits bits.
int representative(MINT *e, const BYTE *h, BWT hLen, const MINT *q) {
    if (h == nullptr || hLen < 1 || hLen > HASH_MAX_DIGEST_LEN) return -1;
    if (MINT_SetByByteArray(e, h, hLen) != 0) return -1;
    e->count = sig(e);
    return MINT_ModClassic(e, q);
}

void wipe_all(MINT *a, MINT *b, MINT *c) {
    wipe(a, sizeof *a);
    wipe(b, sizeof *b);
    wipe(c, sizeof *c);
}

}  // namespace

bool dsa_sizes_ok(BWT pBits, BWT qBits) {
    return pBits <= kMaxPBits && qBits >= kMinQBits && qBits <= kMaxQBits && qBits < pBits;
}

int dsa_domain(DsaDomain *d, const void *param) {
    const DSAParam *in = static_cast<const DSAParam *>(param);
    if (in == nullptr || !copy_normalised(&d->p, &in->p) || !copy_normalised(&d->q, &in->q) ||
        !copy_normalised(&d->g, &in->g))
        return -1;
    d->pBits = MINT_GetBitLength(&d->p);
    d->qBits = MINT_GetBitLength(&d->q);
    // Montgomery arithmetic needs odd moduli (q too: k is inverted modulo q); g = 0 or 1 would
    // make r constant and every signature verify.
    if (!odd(&d->p) || !odd(&d->q) || !dsa_sizes_ok(d->pBits, d->qBits)) return -1;
    if (MINT_GetBitLength(&d->g) < 2 || MINT_Compare(&d->g, &d->p) >= 0) return -1;
    return 0;
}

int dsa_secret(MINT *out, const DsaDomain &d, const DsaRandom &rnd) {
    RandHashContext ctx;
    int rc = rnd.init(&ctx);
    BWT qLen = (d.qBits + 7) / 8;
    BYTE buf[kMaxQLen];
    MINT k;
    // Rejection from qBits-bit draws: uniform, where a reduction or a shorter draw would bias
    // k for a q of any size, and a biased k gives the key away.
    for (BWT i = 0; rc == 0; ++i) {
        if (i == kMaxDraws) {
            rc = -1;
            break;
        }
        rnd.draw(buf, qLen, &ctx);
        buf[0] &= (BYTE)(0xff >> (8 * qLen - d.qBits));
        MINT_SetByByteArray(&k, buf, qLen);
        k.count = sig(&k);
        if (k.count != 0 && MINT_Compare(&k, &d.q) < 0) {
            set_record(out, &k);
            break;
        }
    }
    wipe(buf, sizeof buf);
    wipe(&k, sizeof k);
    wipe(&ctx, sizeof ctx);
    return rc;
}

int dsa_sign_digest(DSASignature *out, const BYTE *h, BWT hLen, const void *x_data,
                    const DsaDomain &d, const DsaRandom &rnd) {
    MINT x, e, k, kInv, r, s, t;
    if (!copy_normalised(&x, static_cast<const MINT *>(x_data))) return -1;
    int rc = MINT_ModClassic(&x, &d.q);
    if (rc == 0) rc = representative(&e, h, hLen, &d.q);
    MINT q2;  // q - 2: k^-1 = k^(q-2) mod q, with no branch on k
    MINT_SubInteger(&q2, &d.q, 2);
    for (BWT i = 0; rc == 0; ++i) {
        if (i == kMaxDraws) {
            rc = -1;
            break;
        }
        rc = dsa_secret(&k, d, rnd);
        if (rc != 0) break;
        // r = (g^k mod p) mod q
        if (MINT_mont_exp_mod(&r, &d.g, &k, &d.p) != 0 || MINT_ModClassic(&r, &d.q) != 0) {
            rc = -1;
            break;
        }
        if (r.count == 0) continue;
        // s = k^-1 (e + x r) mod q; k k^-1 = 1 fails only for a composite q.
        set_record(&s, &x);
        set_record(&t, &k);
        if (mul_mod(&s, &r, &d.q) != 0 || MINT_Add(&s, &s, &e) != 0 ||
            MINT_ModClassic(&s, &d.q) != 0 || MINT_mont_exp_mod(&kInv, &k, &q2, &d.q) != 0 ||
            mul_mod(&t, &kInv, &d.q) != 0 || !(t.count == 1 && t.words[0] == 1) ||
            mul_mod(&s, &kInv, &d.q) != 0) {
            rc = -1;
            break;
        }
        if (s.count == 0) continue;
        set_record(&out->r, &r);
        set_record(&out->s, &s);
        break;
    }
    wipe_all(&x, &k, &kInv);
    wipe_all(&s, &t, &e);
    return rc;
}

int dsa_verify_digest(const DSASignature *in, const BYTE *h, BWT hLen, const void *y_data,
                      const DsaDomain &d) {
    MINT r, s, y, e, w, u1, u2, v;
    if (!copy_normalised(&r, &in->r) || !copy_normalised(&s, &in->s) ||
        !copy_normalised(&y, static_cast<const MINT *>(y_data)))
        return -1;
    if (MINT_Compare(&r, &d.q) > 0 || MINT_Compare(&s, &d.q) > 0) return DSA_ERR_SIG_RANGE;
    // r = 0 and r = q cannot satisfy the equation; s = 0 and s = q have no inverse.
    if (r.count == 0 || s.count == 0 || MINT_Compare(&r, &d.q) == 0 || MINT_Compare(&s, &d.q) == 0)
        return -1;
    if (representative(&e, h, hLen, &d.q) != 0 || MINT_Inverse(&w, &s, &d.q) != 0) return -1;
    set_record(&u1, &e);
    set_record(&u2, &r);
    if (mul_mod(&u1, &w, &d.q) != 0 || mul_mod(&u2, &w, &d.q) != 0) return -1;
    // v = ((g^u1 mod p)(y^u2 mod p) mod p) mod q
    if (MINT_mont_exp_mod(&v, &d.g, &u1, &d.p) != 0 || MINT_mont_exp_mod(&w, &y, &u2, &d.p) != 0)
        return -1;
    if (mul_mod(&v, &w, &d.p) != 0 || MINT_ModClassic(&v, &d.q) != 0) return -1;
    return MINT_Compare(&v, &r) == 0 ? 0 : -1;
}

}  // namespace pk
}  // namespace oxu
