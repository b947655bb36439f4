// PFX reader on arbitrary input with a fixed password: whatever it hands out must encode again.
#include <stdlib.h>
#include <string.h>

#include "derive_bound.h"
#include "fuzz_check.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pbe.h"
#include "oxu_ce-3.2/pkcs12.h"

namespace {

const int32_t kMaxCount = 64;

// Stated counts that the reader allows are kept small so that one input stays quick; counts it
// refuses unrun (0, negative, above PIEX_MAX_ITERATIONS) are fed in, and the hook stops the run
// if one is derived. True when the input may be read.
bool cheap_content(const ContentInfo *ci) {
    if (ci->contentType->nid != Nid_encryptedData) return true;
    EncryptedData *ed = nullptr;
    if (_ContentInfo_GetData((ASN **)&ed, ci, AD_EncryptedData) != 0) return true;
    const AlgorithmIdentifier *alg = ed->encryptedContentInfo->contentEncryptionAlgorithm;
    ASNBuf *params = nullptr;
    bool ok = true;
    if (alg->parameters != nullptr && ASNAny_Get(&params, alg->parameters) > 0 && params) {
        PBEContext ctx;
        if (PBE_Initialize(&ctx, alg->algorithm->nid, params, "fuzz-password") == 0)
            ok = ctx.iteration <= kMaxCount;
        PBE_WipeContext(&ctx);
    }
    free(params);
    ASN_Delete((ASN *)ed);
    return ok;
}

bool cheap(ASNBuf *b) {
    b->index = 0;
    PFX *pfx = (PFX *)ASNSeq_New(AD_PFX, b, 0);
    b->index = 0;
    if (pfx == nullptr) return true;
    bool ok = true;
    int32_t n = 0;
    if (pfx->macData != nullptr && pfx->macData->iterations != nullptr)
        ok = ASNInt_GetInt(&n, pfx->macData->iterations) != 0 || n <= kMaxCount ||
             (BWT)n > PIEX_MAX_ITERATIONS;
    ASNStr *data = nullptr;
    if (ok && _ContentInfo_GetData((ASN **)&data, pfx->authSafe, AD_OctetString) == 0) {
        ASNBuf ab = {data->data, data->len, 0};
        ASNSeqOf *as = (ASNSeqOf *)ASNSeqOf_New(AD_AuthenticatedSafe, &ab, 0);
        for (int32_t i = 0; ok && as != nullptr && i < as->size; i++)
            ok = cheap_content((const ContentInfo *)as->elm[i]);
        ASN_Delete((ASN *)as);
    }
    ASN_Delete((ASN *)data);
    ASN_Delete((ASN *)pfx);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_bound_derivations(kMaxCount);
    ASNBuf *b = fuzz_input(data, size);
    if (b == nullptr) return 0;
    if (!cheap(b)) {
        free(b);
        return 0;
    }
    SafeBag **bags = nullptr;
    int count = 0;
    int rc = PIEX_GetSafeBagsFromPFX(&bags, &count, "fuzz-password", b);
    fuzz_trap(rc == 0 || (bags == nullptr && count == 0));
    for (int i = 0; i < count; i++) {
        ASNBuf *der = ASN_EncodeDER((ASN *)bags[i]);
        fuzz_trap(der != nullptr);
        free(der);
        int type = 0;
        ASNBuf *inner = nullptr;
        if (PIEX_GetCertFromCertBag(&type, &inner, bags[i]) == 0) fuzz_trap(inner != nullptr);
        free(inner);
    }
    PIEX_DelSafeBags(bags, count);
    free(b);
    return 0;
}
