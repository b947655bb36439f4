// Signed data on arbitrary input (a ContentInfo around it, or the bare record): decode, read back
// and verify every signer against the certificates it carries.
#include <stdlib.h>
#include <string.h>

#include "cms_fuzz_util.h"
#include "oxu_ce-3.2/cms.h"

namespace {

// Reads each signer's verification result, issuer and serial, then the carried certificates, and
// ends with a round trip of the whole record. sd stays with the entry point, which deletes it;
// what the getters hand out is deleted here.
void exercise(SignedData *sd) {
    const int n = SignedData_GetNumSignerInfo(sd);
    fuzz_trap(n >= 0);
    // Four signers at most, so a record listing hundreds does not cost hundreds of signature
    // checks.
    for (int i = 0; i < n && i < 4; i++) {
        SignedData_VerifySign(sd, nullptr, nullptr, i);
        Name *issuer = nullptr;
        ASNInt *serial = nullptr;
        if (SignedData_GetIssuerAndSerialNumber(&issuer, &serial, sd, i) == 0)
            fuzz_trap(issuer != nullptr && serial != nullptr);
        ASN_Delete((ASN *)issuer);
        ASN_Delete((ASN *)serial);
    }
    SeqOfCertificate *certs = nullptr;
    if (SignedData_GetCertificates(&certs, sd) == 0) {
        fuzz_trap(certs != nullptr);
        // Signer 0 is asked for even when n is 0, so an index with no signer behind it is tried
        // too.
        if (certs->size > 0) SignedData_VerifySign(sd, (Certificate *)certs->elm[0], nullptr, 0);
    }
    ASN_Delete((ASN *)certs);
    check_roundtrip((ASN *)sd, AD_SignedData);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ASNBuf *b = fuzz_input(data, size);
    if (b == nullptr) return 0;
    ContentInfo *ci = (ContentInfo *)ASNSeq_New(AD_ContentInfo, b, 0);
    SignedData *sd = (SignedData *)content_or_bare(AD_SignedData, ci, b);
    if (sd != nullptr) exercise(sd);
    ASN_Delete((ASN *)sd);
    ASN_Delete((ASN *)ci);
    free(b);
    return 0;
}
