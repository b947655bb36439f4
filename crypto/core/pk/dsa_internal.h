// DSA pieces shared by the exported operations (see oxu_cc-3.2/dsa.h). Secret values are
// drawn through a DsaRandom, so that tests can sign with a published k or make the generator
// fail; the library always passes kDsaRandom.
#ifndef OXU_CC_DSA_INTERNAL_H
#define OXU_CC_DSA_INTERNAL_H

#include "oxu_cc-3.2/dsa.h"
#include "oxu_cc-3.2/rand_hash.h"

namespace oxu {
namespace pk {

struct DsaRandom {
    int (*init)(RandHashContext *ctx);                        // RANDHASH_Initialize
    void (*draw)(BYTE *out, BT32 len, RandHashContext *ctx);  // RANDHASH_GetRandomNum
};
extern const DsaRandom kDsaRandom;

// Sizes every operation serves: the MINT's moduli reach 2080 bits, of which p may use 2048; q
// of the standards' 160 to 256 bits (the signature codecs keep s in 32 octets), below p.
bool dsa_sizes_ok(BWT pBits, BWT qBits);

// Normalised copies of checked parameters (the rules of dsa.h).
struct DsaDomain {
    MINT p, q, g;
    BWT pBits, qBits;
};
// 0, or -1 for a null or unusable parameter record.
int dsa_domain(DsaDomain *d, const void *param);

// A uniform number in [1, q - 1] from a fresh context of rnd: 0, -1 when no draw was accepted
// within the bound, or the generator's code (out untouched).
int dsa_secret(MINT *out, const DsaDomain &d, const DsaRandom &rnd);

// Signing and verifying a hash value of hLen (1 to 64) octets.
int dsa_sign_digest(DSASignature *sig, const BYTE *h, BWT hLen, const void *x, const DsaDomain &d,
                    const DsaRandom &rnd);
int dsa_verify_digest(const DSASignature *sig, const BYTE *h, BWT hLen, const void *y,
                      const DsaDomain &d);

}  // namespace pk
}  // namespace oxu

#endif
