// KCDSA pieces shared by the parameter, key and signature units. Every draw of randomness goes
// through a KcdsaRandom, so that tests can replay published seeds and nonces or make a generator
// fail; the library always passes kKcdsaRandom.
#ifndef OXU_CC_KCDSA_INTERNAL_H
#define OXU_CC_KCDSA_INTERNAL_H

#include "mint_internal.h"
#include "oxu_cc-3.2/kcdsa.h"
#include "oxu_cc-3.2/rand_hash.h"

namespace oxu {
namespace pk {

struct KcdsaRandom {
    int (*drbg)(BYTE *out, BT32 bits);                       // HASHDRBG_GetRandNum
    int (*mix_init)(RandHashContext *ctx);                   // RANDHASH_Initialize
    void (*mix)(BYTE *out, BT32 len, RandHashContext *ctx);  // RANDHASH_GetRandomNum
    int (*base)(MINT *h, BWT bits);                          // MINT_Rand
};
extern const KcdsaRandom kKcdsaRandom;

// Normalised copies of checked parameters: p odd, non-zero, at most 2080 bits; 0 < q < p with
// at most 256 bits; g < p.
struct KcdsaDomain {
    MINT p, q, g;
    BWT pBits, qBits, pLen, qLen;
};
// 0, or -1 for a null or unusable parameter record.
int kcdsa_domain(KcdsaDomain *d, const void *param);

// Normalised copy of a caller's record; false when it is null or its count exceeds the record.
inline bool kcdsa_copy(MINT *dst, const void *src) {
    return src != nullptr && mint::copy_normalised(dst, static_cast<const MINT *>(src));
}
using mint::normalise;

// The standard's generator for a q of qBits bits: SHA-224 for 224, SHA-256 for 256, else HAS-160.
typedef int (*KcdsaPrng)(BYTE *out, BT32 outBits, const BYTE *seed, BT32 seedBits);
KcdsaPrng kcdsa_prng(BWT qBits);

// Generation sizes: 160 <= qBits <= 256, qBits + 4 < pBits <= 2048, and room in pBits for J and
// q with their fixed top bits. Also the octet count of J (*j_len).
bool kcdsa_sizes_ok(BWT pBits, BWT qBits, BWT *j_len);
// J and q from a seed of qLen octets (and count), as generation derives them.
int kcdsa_make_J(MINT *J, const BYTE *seed, BWT pBits, BWT qBits);
int kcdsa_make_q(MINT *q, const BYTE *seed, BT32 count, BWT qBits);

// Parameter generation; J and h (when not null) receive the values used.
int kcdsa_gen_param(KCDSAParam *out, BWT pBits, BWT qBits, const KcdsaRandom &rnd, MINT *J,
                    MINT *h);
// A private key x with its inverse modulo q, from the Hash_DRBG and RANDHASH streams.
int kcdsa_gen_x(MINT *x, MINT *x_inv, const KcdsaDomain &d, const KcdsaRandom &rnd);

// Signing and verifying a hash value H = Hash(z || M) of exactly the digest length.
int kcdsa_sign_digest(KCDSASignature *sig, const BYTE *H, BWT hLen, const void *x,
                      const KcdsaDomain &d, AlgDesc hash, const KcdsaRandom &rnd);
int kcdsa_verify_digest(const KCDSASignature *sig, const BYTE *H, BWT hLen, const void *y,
                        const KcdsaDomain &d, AlgDesc hash);

}  // namespace pk
}  // namespace oxu

#endif
