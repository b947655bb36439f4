// Encrypted key containers on arbitrary input, opened with a fixed password: a key that opens
// must encode again.
#include <stdlib.h>
#include <string.h>

#include "derive_bound.h"
#include "fuzz_check.h"
#include "oxu_ce-3.2/pbe.h"
#include "oxu_ce-3.2/pkcs8.h"

namespace {

// Counts stated in the container that the readers allow are kept small so that one input stays
// quick; counts they refuse unrun (PBE_Initialize fails) are fed in, and the hook stops the run
// if one is derived. The legacy attempt of a seedCBC file runs its fixed 173.
bool cheap(ASNBuf *b) {
    b->index = 0;
    ASN *v = ASNSeq_New(AD_EncryptedPrivateKeyInfo, b, 0);
    if (v == nullptr) return true;
    EncryptedPrivateKeyInfo *e = (EncryptedPrivateKeyInfo *)v;
    ASNBuf *params = nullptr;
    bool ok = true;
    if (e->encryptionAlgorithm->parameters != nullptr &&
        ASNAny_Get(&params, e->encryptionAlgorithm->parameters) > 0 && params != nullptr) {
        PBEContext ctx;
        if (PBE_Initialize(&ctx, e->encryptionAlgorithm->algorithm->nid, params, "x") == 0)
            ok = ctx.iteration <= 64;
        PBE_WipeContext(&ctx);
    }
    free(params);
    ASN_Delete(v);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_bound_derivations(173);
    if (size > 1 << 13) return 0;
    // A copy of exactly the input, so a read past its end is caught.
    ASNBuf *b = ASNBuf_New((int32_t)size);
    if (b == nullptr) return 0;
    if (size > 0) memcpy(b->data, data, size);
    b->len = (int32_t)size;
    if (!cheap(b)) {
        free(b);
        return 0;
    }
    PrivateKeyInfo *pki = nullptr;
    if (PIEX_GetPKInfoFromEPKInfoBuf(&pki, b, "fuzz-password") == 0) {
        fuzz_trap(pki != nullptr);
        ASNBuf *der = ASN_EncodeDER((ASN *)pki);
        fuzz_trap(der != nullptr);
        free(der);
        ASN_Delete((ASN *)pki);
    }
    BYTE key[PIEX_MAX_SECRET_KEY];
    BWT keyLen = 0;
    if (PIEX_GetSKeyFromESKInfo(key, &keyLen, b, "fuzz-password") == 0)
        fuzz_trap(keyLen >= 1 && keyLen <= PIEX_MAX_SECRET_KEY);
    free(b);
    return 0;
}
