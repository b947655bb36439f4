// EMSA-PKCS1-v1_5 (RFC 3447 9.2) with the DigestInfo prefixes of its note 1.
#include <string.h>

#include "oxu_cc-3.2/md2.h"
#include "oxu_cc-3.2/md5.h"
#include "oxu_cc-3.2/sha.h"
#include "pk_internal.h"

namespace oxu {
namespace pk {

namespace {

// DER of each AlgorithmIdentifier { OID, NULL }; the DigestInfo around it is built per call
// so that its lengths match the hash value's.
struct DigestAlg {
    const HashAlgDesc *hash;
    BYTE len;
    BYTE der[15];
};

// clang-format off
const DigestAlg kDigestAlgs[] = {
    {&md2, 14, {0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00}},
    {&md5, 14, {0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00}},
    {&sha1, 11, {0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00}},
    {&sha256, 15, {0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00}},
    {&sha384, 15, {0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00}},
    {&sha512, 15, {0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00}},
};
// clang-format on

}  // namespace

int emsa_pkcs1_encode(BYTE *em, BWT em_len, const BYTE *h, BWT hLen, AlgDesc hash, int too_short) {
    const DigestAlg *alg = nullptr;
    for (const DigestAlg &a : kDigestAlgs)
        if (a.hash == hash) alg = &a;
    if (alg == nullptr || hLen < 1 || hLen > HASH_MAX_DIGEST_LEN) return -1;
    BWT t_len = 2 + alg->len + 2 + hLen;
    if (em_len < t_len + 11) return too_short;
    BYTE *p = em;
    *p++ = 0x00;
    *p++ = 0x01;
    BWT ps = em_len - t_len - 3;
    memset(p, 0xff, ps);
    p += ps;
    *p++ = 0x00;
    *p++ = 0x30;
    *p++ = (BYTE)(alg->len + 2 + hLen);
    memcpy(p, alg->der, alg->len);
    p += alg->len;
    *p++ = 0x04;
    *p++ = (BYTE)hLen;
    memcpy(p, h, hLen);
    return 0;
}

}  // namespace pk
}  // namespace oxu
