// Requests: building and signing them (client), reading and checking them (responder).
// See ocsp.h.
#include <string.h>

#include "ocsp_internal.h"
#include "oxu_cc-3.2/hash_drbg.h"

using ocsp::make;

OCSPRequest *OCSP_NewOCSPRequest(BYTE *nonce, int *nonceLen) {
    if (nonce != nullptr && (nonceLen == nullptr || *nonceLen < OCSP_NONCE_LEN)) return nullptr;
    OCSPRequest *req = make<OCSPRequest>(AD_OCSPRequest);
    if (req == nullptr) return nullptr;
    if (nonce != nullptr) {
        BYTE fresh[OCSP_NONCE_LEN];
        TBSRequest *tbs = req->tbsRequest;
        // A failed draw must never become a predictable nonce.
        if (HASHDRBG_GetRandNum(fresh, 8 * OCSP_NONCE_LEN) != 0 ||
            ocsp::add_nonce(&tbs->requestExtensions, &tbs->seq, fresh, OCSP_NONCE_LEN) != 0) {
            ASN_Delete(&req->seq.asn);
            return nullptr;
        }
        memcpy(nonce, fresh, OCSP_NONCE_LEN);
        *nonceLen = OCSP_NONCE_LEN;
    }
    return req;
}

Request *OCSP_NewRequest(const Certificate *cert, const Certificate *issuerCert) {
    if (cert == nullptr || issuerCert == nullptr) return nullptr;
    const TBSCertificate *tbs = cert->tbsCertificate;
    CertID *id = ocsp::cert_id(tbs->issuer, issuerCert, tbs->serialNumber);
    if (id == nullptr) return nullptr;
    Request *r = make<Request>(AD_Request);
    if (r == nullptr || ASNSeq_NewSetPOptional((ASN **)&r->reqCert, &r->seq, &id->seq.asn) != 0) {
        ASN_Delete((ASN *)r);
        ASN_Delete(&id->seq.asn);
        return nullptr;
    }
    return r;
}

int OCSP_AddRequestExtensions(OCSPRequest *req, const ASN *value, int nid) {
    if (req == nullptr) return -1;
    TBSRequest *tbs = req->tbsRequest;
    return ocsp::add_ext(&tbs->requestExtensions, &tbs->seq, value, nid);
}

int OCSP_AddSingleRequestExtensions(Request *req, const ASN *value, int nid) {
    if (req == nullptr) return -1;
    return ocsp::add_ext(&req->singleRequestExtensions, &req->seq, value, nid);
}

int OCSP_SignOCSPRequest(OCSPRequest *req, const PrivateKeyInfo *key, const Certificate *signerCert,
                         const ASNAny *params, const SeqOfCertificate *certs) {
    if (req == nullptr || key == nullptr || signerCert == nullptr) return -1;
    TBSRequest *tbs = req->tbsRequest;
    GeneralName *gn = make<GeneralName>(AD_GeneralName);
    if (gn == nullptr) return -1;
    GenName_Set(gn, GENNAME_DIRECTORY_NAME, signerCert->tbsCertificate->subject);
    if (gn->select != GENNAME_DIRECTORY_NAME ||
        ASNSeq_NewSetPOptional((ASN **)&tbs->requestorName, &tbs->seq, &gn->asn) != 0) {
        ASN_Delete(&gn->asn);
        return -1;
    }
    Signature *sig = make<Signature>(AD_Signature);
    SeqOfCertificate *list = certs != nullptr ? (SeqOfCertificate *)ASN_Dup(&certs->asn)
                                              : make<SeqOfCertificate>(AD_SeqOfCertificate);
    int rc = -1;
    if (sig != nullptr && list != nullptr &&
        ocsp::sign(tbs, sig->signatureAlgorithm, sig->signature, key, signerCert, params) == 0 &&
        ASNSeqOf_Add(list, &signerCert->seq.asn) == 0 &&
        ASNSeq_NewSetPOptional((ASN **)&sig->certs, &sig->seq, &list->asn) == 0) {
        list = nullptr;
        rc = ASNSeq_NewSetPOptional((ASN **)&req->optionalSignature, &req->seq, &sig->seq.asn);
        if (rc == 0) sig = nullptr;
    }
    ASN_Delete((ASN *)list);
    ASN_Delete((ASN *)sig);
    return rc;
}

int OCSP_GetRequestNumber(const OCSPRequest *req) {
    if (req == nullptr || req->tbsRequest == nullptr || req->tbsRequest->requestList == nullptr)
        return -1;
    return req->tbsRequest->requestList->size;
}

Request *OCSP_GetRequestP(const OCSPRequest *req, int index) {
    int n = OCSP_GetRequestNumber(req);
    if (index < 0 || index >= n) return nullptr;
    return (Request *)req->tbsRequest->requestList->elm[index];
}

int OCSP_GetRequestNonce(BYTE *buf, int room, const OCSPRequest *req) {
    if (req == nullptr || req->tbsRequest == nullptr) return -1;
    const ASNStr *nonce = ocsp::find_nonce(req->tbsRequest->requestExtensions);
    if (nonce == nullptr) return 0;
    if (buf == nullptr || room < nonce->len) return -1;
    memcpy(buf, nonce->data, (size_t)nonce->len);
    return nonce->len;
}

int OCSP_ValidateRequestSignature(const OCSPRequest *req, const ASNAny *params) {
    if (req == nullptr || req->tbsRequest == nullptr) return -1;
    const Signature *sig = req->optionalSignature;
    if (sig == nullptr) return 1;
    if (sig->certs == nullptr || sig->certs->size < 1) return -1;
    const Certificate *signer = (const Certificate *)sig->certs->elm[sig->certs->size - 1];
    return ocsp::verify(req->tbsRequest, sig->signatureAlgorithm, sig->signature, signer, params);
}
