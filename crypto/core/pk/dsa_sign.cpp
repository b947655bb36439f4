// DSA signatures of a message, a caller's hash value or a stream; see oxu_cc-3.2/dsa.h.
#include "dsa_internal.h"
#include "pk_internal.h"
#include "util.h"

using namespace oxu::pk;

namespace {

// The digest of one of the three inputs; hLen 0 for a refused input.
enum Input { kMessage, kHashValue, kStream };

int digest_of(BYTE *h, BWT *hLen, Input kind, const void *in, BWT len, AlgDesc hash) {
    BWT dl = digest_len(hash);
    *hLen = 0;
    if (in == nullptr || dl == 0) return -1;
    switch (kind) {
    case kMessage: *hLen = digest2(h, hash, static_cast<const BYTE *>(in), len, nullptr, 0); break;
    case kHashValue:
        // Exactly the digest length: a shorter value would be read past its end.
        if (len != dl) return -1;
        memcpy(h, in, dl);
        *hLen = dl;
        break;
    case kStream:
        if (hash_file(h, hLen, static_cast<FILE *>(const_cast<void *>(in)), len, hash) != 0)
            return -1;
        break;
    }
    return 0;
}

int sign(void *sig, Input kind, const void *in, BWT len, const void *x, const void *param,
         AlgDesc hash) {
    DsaDomain d;
    if (sig == nullptr || x == nullptr || dsa_domain(&d, param) != 0) return -1;
    BYTE h[HASH_MAX_DIGEST_LEN];
    BWT hLen = 0;
    int rc = digest_of(h, &hLen, kind, in, len, hash);
    if (rc == 0) rc = dsa_sign_digest(static_cast<DSASignature *>(sig), h, hLen, x, d, kDsaRandom);
    oxu::wipe(h, sizeof h);
    return rc;
}

int verify(const void *sig, Input kind, const void *in, BWT len, const void *y, const void *param,
           AlgDesc hash) {
    DsaDomain d;
    if (sig == nullptr || y == nullptr || dsa_domain(&d, param) != 0) return -1;
    BYTE h[HASH_MAX_DIGEST_LEN];
    BWT hLen = 0;
    int rc = digest_of(h, &hLen, kind, in, len, hash);
    if (rc == 0) rc = dsa_verify_digest(static_cast<const DSASignature *>(sig), h, hLen, y, d);
    return rc;
}

}  // namespace

extern "C" {

OXU_API int DSA_SSA_S(void *sig, const BYTE *msg, BWT msgLen, const void *x, const void *param,
                      AlgDesc hash) {
    return sign(sig, kMessage, msg, msgLen, x, param, hash);
}
OXU_API int DSA_SSA_V(const void *sig, const BYTE *msg, BWT msgLen, const void *y,
                      const void *param, AlgDesc hash) {
    return verify(sig, kMessage, msg, msgLen, y, param, hash);
}
OXU_API int DSA_SSA_S_Hash(void *sig, const BYTE *hv, BWT hv_len, const void *x, const void *param,
                           AlgDesc hash) {
    return sign(sig, kHashValue, hv, hv_len, x, param, hash);
}
OXU_API int DSA_SSA_V_Hash(const void *sig, const BYTE *hv, BWT hv_len, const void *y,
                           const void *param, AlgDesc hash) {
    return verify(sig, kHashValue, hv, hv_len, y, param, hash);
}
OXU_API int DSA_SSA_S_File(void *sig, FILE *fp, BWT len, const void *x, const void *param,
                           AlgDesc hash) {
    return sign(sig, kStream, fp, len, x, param, hash);
}
OXU_API int DSA_SSA_V_File(const void *sig, FILE *fp, BWT len, const void *y, const void *param,
                           AlgDesc hash) {
    return verify(sig, kStream, fp, len, y, param, hash);
}

}  // extern "C"
