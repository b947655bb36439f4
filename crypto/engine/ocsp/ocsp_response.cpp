// Responses on the responder side: single responses, the basic response, its signature and
// the outer wrapping. See ocsp.h.
#include <string.h>
#include <time.h>

#include "ocsp_internal.h"

using ocsp::make;

SingleResponse *OCSP_NewSingleResponse(const CertID *certID, int status, time_t thisUpdate,
                                       time_t nextUpdate, time_t revocationTime, int reason) {
    SingleResponse *s = make<SingleResponse>(AD_SingleResponse);
    if (s == nullptr) return nullptr;
    bool ok = ASNUTCTime_SetByTimeT(s->thisUpdate, thisUpdate) == 0;
    if (ok && certID != nullptr)
        ok = s->certID->seq.asn.copy(&s->certID->seq.asn, &certID->seq.asn) == 0;
    if (ok && nextUpdate != 0)
        ok = ASNSeq_NewOptional((ASN **)&s->nextUpdate, &s->seq) == 0 &&
             ASNUTCTime_SetByTimeT(s->nextUpdate, nextUpdate) == 0;
    if (ok && status >= OCSP_STATUS_GOOD && status <= OCSP_STATUS_UNKNOWN)
        ok = ASNChoice_Select(s->certStatus, status) == 0;
    if (ok && status == OCSP_STATUS_REVOKED) {
        RevokedInfo *ri = (RevokedInfo *)s->certStatus->choice;
        // The reason goes out even when it is 0 (unspecified).
        ok = ASNUTCTime_SetByTimeT(ri->revocationTime, revocationTime) == 0 &&
             ASNSeq_NewOptional((ASN **)&ri->revocationReason, &ri->seq) == 0;
        if (ok) ri->revocationReason->value = (BYTE)reason;
    }
    if (!ok) {
        ASN_Delete(&s->seq.asn);
        return nullptr;
    }
    return s;
}

int OCSP_AddSingleExtensions(SingleResponse *single, const ASN *value, int nid) {
    if (single == nullptr) return -1;
    return ocsp::add_ext(&single->singleExtensions, &single->seq, value, nid);
}

BasicOCSPResponse *OCSP_NewBasicOCSPResponse(const Certificate *responderCert, int kind,
                                             const BYTE *nonce, int nonceLen) {
    if ((kind == OCSP_RESPID_BY_NAME || kind == OCSP_RESPID_BY_KEY) && responderCert == nullptr)
        return nullptr;
    if (nonce != nullptr && nonceLen < 0) return nullptr;
    BasicOCSPResponse *r = make<BasicOCSPResponse>(AD_BasicOCSPResponse);
    if (r == nullptr) return nullptr;
    ResponseData *d = r->tbsResponseData;
    bool ok = true;
    if (kind == OCSP_RESPID_BY_NAME) {
        const Name *subject = responderCert->tbsCertificate->subject;
        ok = ASNChoice_Select(d->responderID, RESPONDERID_BY_NAME) == 0 &&
             d->responderID->choice->copy(d->responderID->choice, &subject->asn) == 0;
    } else if (kind == OCSP_RESPID_BY_KEY) {
        ASNStr *hash = ocsp::key_hash(responderCert);
        ok = hash != nullptr && ASNChoice_Select(d->responderID, RESPONDERID_BY_KEY) == 0 &&
             d->responderID->choice->copy(d->responderID->choice, &hash->asn) == 0;
        ASN_Delete((ASN *)hash);
    }
    if (ok && nonce != nullptr)
        ok = ocsp::add_nonce(&d->responseExtensions, &d->seq, nonce, nonceLen) == 0;
    if (!ok) {
        ASN_Delete(&r->seq.asn);
        return nullptr;
    }
    return r;
}

int OCSP_AddSingleResponseP(BasicOCSPResponse *resp, SingleResponse *single) {
    if (resp == nullptr || single == nullptr) return -1;
    return ASNSeqOf_AddP(resp->tbsResponseData->responses, &single->seq.asn);
}

int OCSP_AddResponseExtensions(BasicOCSPResponse *resp, const ASN *value, int nid) {
    if (resp == nullptr) return -1;
    ResponseData *d = resp->tbsResponseData;
    return ocsp::add_ext(&d->responseExtensions, &d->seq, value, nid);
}

int OCSP_SignBasicOCSPResponse(BasicOCSPResponse *resp, const PrivateKeyInfo *key,
                               const Certificate *responderCert, const ASNAny *params,
                               const SeqOfCertificate *certList) {
    if (resp == nullptr || key == nullptr) return -1;
    ResponseData *d = resp->tbsResponseData;
    if (ASNUTCTime_SetByTimeT(d->producedAt, time(nullptr)) != 0) return -1;
    if (ocsp::sign(d, resp->signatureAlgorithm, resp->signature, key, responderCert, params) != 0)
        return -1;
    SeqOfCertificate *list = nullptr;
    if (certList != nullptr) {
        list = (SeqOfCertificate *)ASN_Dup(&certList->asn);
    } else if (responderCert != nullptr) {
        list = make<SeqOfCertificate>(AD_SeqOfCertificate);
        if (list != nullptr && ASNSeqOf_Add(list, &responderCert->seq.asn) != 0) {
            ASN_Delete(&list->asn);
            list = nullptr;
        }
    } else {
        return 0;
    }
    if (list == nullptr) return -1;
    if (ASNSeq_NewSetPOptional((ASN **)&resp->certs, &resp->seq, &list->asn) != 0) {
        ASN_Delete(&list->asn);
        return -1;
    }
    return 0;
}

OCSPResponse *OCSP_NewOCSPResponse(int status, const Oid *type, const BasicOCSPResponse *basic) {
    if (status == 0 && (type == nullptr || basic == nullptr)) return nullptr;
    OCSPResponse *r = make<OCSPResponse>(AD_OCSPResponse);
    if (r == nullptr) return nullptr;
    r->responseStatus->value = (BYTE)status;
    if (status == 0) {
        ASNBuf *der = ASN_EncodeDER((ASN *)basic);
        bool ok = der != nullptr && ASNSeq_NewOptional((ASN **)&r->responseBytes, &r->seq) == 0 &&
                  ASNOid_Set(r->responseBytes->responseType, type) == 0 &&
                  ASNStr_Set(r->responseBytes->response, der->data, der->len) >= 0;
        ASNBuf_Delete(der);
        if (!ok) {
            ASN_Delete(&r->seq.asn);
            return nullptr;
        }
    }
    return r;
}
