// OCSP requests and responses on arbitrary input: what decodes must encode to a fixed point,
// and the responder's request checks and the client's response checks must neither crash nor
// read out of bounds. The responder certificate is the response's own first one.
#include <stdlib.h>
#include <string.h>

#include "fuzz_check.h"
#include "oxu_ce-3.2/ocsp.h"

namespace {

void run_request(ASNBuf *b) {
    b->index = 0;
    OCSPRequest *req = (OCSPRequest *)ASNSeq_New(AD_OCSPRequest, b, 0);
    if (req == nullptr) return;
    check_roundtrip(&req->seq.asn, AD_OCSPRequest);
    BYTE nonce[64];
    int n = OCSP_GetRequestNonce(nonce, sizeof nonce, req);
    fuzz_trap(n >= -1 && n <= (int)sizeof nonce);
    int v = OCSP_ValidateRequestSignature(req, nullptr);
    fuzz_trap(v >= -1 && v <= 1);
    for (int i = 0; i < OCSP_GetRequestNumber(req) && i < 4; i++)
        fuzz_trap(OCSP_GetRequestP(req, i) != nullptr);
    ASN_Delete(&req->seq.asn);
}

void run_response(ASNBuf *b) {
    b->index = 0;
    OCSPResponse *resp = (OCSPResponse *)ASNSeq_New(AD_OCSPResponse, b, 0);
    if (resp == nullptr) return;
    check_roundtrip(&resp->seq.asn, AD_OCSPResponse);
    OCSP_GetResponseStatus(resp);
    BasicOCSPResponse *basic = OCSP_GetBasicOCSPResponse(resp);
    if (basic != nullptr) {
        check_roundtrip(&basic->seq.asn, AD_BasicOCSPResponse);
        Certificate *signer = OCSP_GetResponderCert(basic);
        static const BYTE nonce[20] = {0};
        OCSP_VerifyBasicResponse(basic, signer, nullptr, nonce, sizeof nonce);
        OCSP_CheckResponderID(basic, signer);
        OCSP_CheckCertOCSPSigning(signer);
        const SeqOfSingleResponse *list = basic->tbsResponseData->responses;
        for (int32_t i = 0; list != nullptr && i < list->size && i < 4; i++) {
            const SingleResponse *s = (const SingleResponse *)list->elm[i];
            if (signer != nullptr) OCSP_GetSingleResponseP(basic, s->certID->serialNumber, signer);
            int status;
            time_t thisUpdate, nextUpdate;
            RevokedInfo *ri = OCSP_CheckCertStatus(&status, &thisUpdate, &nextUpdate, s);
            fuzz_trap(ri == nullptr || status == OCSP_STATUS_REVOKED);
            ASN_Delete((ASN *)ri);
        }
        ASN_Delete((ASN *)signer);
        ASN_Delete(&basic->seq.asn);
    }
    ASN_Delete(&resp->seq.asn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ASNBuf *b = fuzz_input(data, size);
    if (b == nullptr) return 0;
    run_request(b);
    run_response(b);
    free(b);
    return 0;
}
