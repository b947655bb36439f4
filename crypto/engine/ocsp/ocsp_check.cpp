// Checking a response on the client side. OCSP_VerifyBasicResponse checks only the signature
// and the nonce; the responder's identity, authority and certificate, and the freshness of the
// times are separate steps (see ocsp.h).
#include <string.h>

#include "ocsp_internal.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/oid_registry.h"

using ocsp::make;

int OCSP_GetResponseStatus(const OCSPResponse *resp) {
    if (resp == nullptr || resp->responseStatus == nullptr) return -1;
    return (BYTE)resp->responseStatus->value;
}

BasicOCSPResponse *OCSP_GetBasicOCSPResponse(const OCSPResponse *resp) {
    if (OCSP_GetResponseStatus(resp) != 0 || resp->responseBytes == nullptr) return nullptr;
    const ASNStr *octets = resp->responseBytes->response;
    ASNBuf in = {octets->data, octets->len, 0};
    return (BasicOCSPResponse *)ASNSeq_New(AD_BasicOCSPResponse, &in, 0);
}

Certificate *OCSP_GetResponderCert(const BasicOCSPResponse *resp) {
    if (resp == nullptr || resp->certs == nullptr || resp->certs->size < 1) return nullptr;
    return (Certificate *)ASN_Dup(resp->certs->elm[0]);
}

int OCSP_VerifyBasicResponse(const BasicOCSPResponse *resp, const Certificate *responderCert,
                             const ASNAny *params, const BYTE *nonce, int nonceLen) {
    if (resp == nullptr || responderCert == nullptr) return -1;
    const ResponseData *d = resp->tbsResponseData;
    if (ocsp::verify(d, resp->signatureAlgorithm, resp->signature, responderCert, params) != 0)
        return -1;
    if (nonce == nullptr) return 0;
    const ASNStr *got = ocsp::find_nonce(d->responseExtensions);
    if (got == nullptr || got->len != nonceLen || memcmp(got->data, nonce, (size_t)nonceLen) != 0)
        return -1;
    return 0;
}

int OCSP_CheckResponderID(const BasicOCSPResponse *resp, const Certificate *responderCert) {
    if (resp == nullptr || responderCert == nullptr) return -1;
    const ResponderID *id = resp->tbsResponseData->responderID;
    if (id == nullptr || id->choice == nullptr) return -1;
    if (id->select == RESPONDERID_BY_NAME)
        return Name_Compare((const Name *)id->choice, responderCert->tbsCertificate->subject) == 0
                   ? 0
                   : -1;
    if (id->select != RESPONDERID_BY_KEY) return -1;
    const ASNStr *byKey = (const ASNStr *)id->choice;
    ASNStr *hash = ocsp::key_hash(responderCert);
    int rc =
        hash != nullptr && byKey->len == 20 && memcmp(byKey->data, hash->data, 20) == 0 ? 0 : -1;
    ASN_Delete((ASN *)hash);
    return rc;
}

int OCSP_CheckCertOCSPSigning(const Certificate *responderCert) {
    if (responderCert == nullptr) return -1;
    const Extensions *exts = responderCert->tbsCertificate->extensions;
    const Extension *e = Extensions_GetPByOid(exts, &Oid_extKeyUsage);
    if (e == nullptr) return -1;
    ExtKeyUsageSyntax *eku =
        (ExtKeyUsageSyntax *)_Extension_GetByType(nullptr, e, AD_ExtKeyUsageSyntax);
    if (eku == nullptr) return -1;
    int rc = -1;
    for (int32_t i = 0; i < eku->size && rc != 0; i++)
        if (Oid_Compare(&((const ASNOid *)eku->elm[i])->oid, &Oid_OCSPSigning) == 0) rc = 0;
    ASN_Delete(&eku->asn);
    return rc;
}

namespace {

bool same_octets(const ASNStr *s, const BYTE *want, int32_t n) {
    return s != nullptr && s->len == n && memcmp(s->data, want, (size_t)n) == 0;
}

}  // namespace

SingleResponse *OCSP_GetSingleResponseP(const BasicOCSPResponse *resp, const ASNInt *serial,
                                        const Certificate *issuerCert) {
    if (resp == nullptr || serial == nullptr || issuerCert == nullptr) return nullptr;
    BYTE nameHash[20];
    if (!ocsp::sha1_of_der(nameHash, issuerCert->tbsCertificate->subject)) return nullptr;
    ASNStr *keyHash = ocsp::key_hash(issuerCert);
    if (keyHash == nullptr) return nullptr;
    const SeqOfSingleResponse *list = resp->tbsResponseData->responses;
    SingleResponse *found = nullptr;
    for (int32_t i = 0; list != nullptr && i < list->size && found == nullptr; i++) {
        SingleResponse *s = (SingleResponse *)list->elm[i];
        const CertID *id = s->certID;
        const AlgorithmIdentifier *alg = id->hashAlgorithm;
        // Serial numbers are compared as encoded: a leading 00 on one side only is no match.
        if (Oid_Compare(&alg->algorithm->oid, &Oid_SHA1) != 0 ||
            id->serialNumber->len != serial->len ||
            memcmp(id->serialNumber->data, serial->data, (size_t)serial->len) != 0)
            continue;
        if (same_octets(id->issuerNameHash, nameHash, 20) &&
            same_octets(id->issuerKeyHash, keyHash->data, keyHash->len))
            found = s;
    }
    ASN_Delete(&keyHash->asn);
    return found;
}

RevokedInfo *OCSP_CheckCertStatus(int *status, time_t *thisUpdate, time_t *nextUpdate,
                                  const SingleResponse *single) {
    if (status != nullptr) *status = -1;
    if (status == nullptr || thisUpdate == nullptr || nextUpdate == nullptr || single == nullptr)
        return nullptr;
    const CertStatus *cs = single->certStatus;
    if (cs->select < OCSP_STATUS_GOOD || cs->select > OCSP_STATUS_UNKNOWN) return nullptr;
    if (ASNUTCTime_GetByTimeT(thisUpdate, single->thisUpdate) != 0) return nullptr;
    *nextUpdate = 0;
    if (single->nextUpdate != nullptr && ASNUTCTime_GetByTimeT(nextUpdate, single->nextUpdate) != 0)
        return nullptr;
    *status = cs->select;
    if (cs->select != OCSP_STATUS_REVOKED) return nullptr;
    return (RevokedInfo *)ASN_Dup(cs->choice);
}
