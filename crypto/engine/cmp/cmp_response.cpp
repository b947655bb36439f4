// Resolution of a checked answer into the caller's PKIRepInfo: certificates (plain or
// encrypted for the requester) paired with the request's own keys, revocation, general and
// error answers; the context then continues from the answer's header.
#include "cmp_internal.h"
#include "oxu_ce-3.2/oid.h"

using namespace cmp;

namespace {

const int kCertRoom = 4096;

int copy_into(ASN *dst, const ASN *src) { return dst->copy(dst, src) == 0 ? 0 : -1; }

// Selects alternative n of rep and copies src into it.
int rep_select_copy(PKIRepInfo *rep, int n, const ASN *src) {
    if (ASNChoice_Select(rep, n) != 0 || rep->choice == nullptr) return -1;
    return copy_into(rep->choice, src);
}

int32_t list_size(const ASNSeqOf *l) { return l != nullptr ? l->size : 0; }

bool accepted(const PKIStatusInfo *s) {
    int32_t v = -1;
    return s != nullptr && s->status != nullptr && ASNInt_GetInt(&v, s->status) == 0 &&
           (v == 0 || v == 1);
}

const PKIReqCertInfo *cert_info(const PKIContext *ctx, int32_t i) {
    const PKIReqInfo *r = (const PKIReqInfo *)ctx->reqInfos->elm[i];
    return r != nullptr && r->select == PKIREQ_CERT_INFO ? (const PKIReqCertInfo *)r->choice
                                                         : nullptr;
}

// Our certReqIds are 0 .. n-1 in request order. Each response must name one of them, once; a
// CA may answer in any order. order[i] := the request index of response i (n entries).
int pair_by_id(const ASNSeqOf *responses, int32_t n, int32_t *order) {
    if (list_size(responses) != n) return PKIRESP_ERR_COUNT;
    for (int32_t i = 0; i < n; i++) order[i] = -1;
    for (int32_t i = 0; i < n; i++) {
        const CertResponse *r = (const CertResponse *)responses->elm[i];
        int32_t id = -1;
        if (r == nullptr || r->certReqId == nullptr || ASNInt_GetInt(&id, r->certReqId) != 0 ||
            id < 0 || id >= n)
            return PKIRESP_ERR_COUNT;
        for (int32_t j = 0; j < i; j++)
            if (order[j] == id) return PKIRESP_ERR_COUNT;
        order[i] = id;
    }
    return 0;
}

// The certificate an accepted response carries for its request, into out->certificate.
// keyOut/keyLen receive the transported key when the certificate came encrypted.
int take_certificate(PKICertResponse *out, const CertResponse *r, const PKIReqCertInfo *ci,
                     BYTE *keyOut, int *keyLen) {
    int32_t method = 0;
    if (ci->popMethod != nullptr && ASNInt_GetInt(&method, ci->popMethod) != 0) return -1;
    if (method == 7) return -1;
    const CertifiedKeyPair *kp = r->certifiedKeyPair;
    if (kp == nullptr || kp->certOrEncCert == nullptr) return PKIRESP_ERR_NO_CERT;
    const CertOrEncCert *c = kp->certOrEncCert;
    if (method != CMP_POP_METHOD_ENCRYPTED_CERT) {
        if (c->select != CERTORENC_CERTIFICATE || c->choice == nullptr)
            return PKIRESP_ERR_CERT_FORM;
        return set_member(&out->seq, out->certificate, c->choice) == 0 ? 0 : PKIRESP_ERR_CERT;
    }
    if (c->select != CERTORENC_ENCRYPTED_CERT || c->choice == nullptr) return PKIRESP_ERR_CERT_FORM;
    // Only the requester's private key opens it: without one the value's key would be taken
    // as a password.
    if (ci->privateKey == nullptr) return PKIRESP_ERR_DECRYPT;
    BYTE plain[kCertRoom];
    int plainLen = 0;
    int rc = EncryptedValue_Get((const EncryptedValue *)c->choice, ci->privateKey, plain, &plainLen,
                                sizeof plain, keyOut, keyLen, EV_MAX_KEY, nullptr);
    if (rc != 0 || *keyLen < 1) return PKIRESP_ERR_DECRYPT;
    Certificate *cert = decode_buf<Certificate>(AD_Certificate, plain, plainLen);
    oxu::wipe(plain, sizeof plain);
    if (cert == nullptr) return PKIRESP_ERR_CERT;
    rc = set_member(&out->seq, out->certificate, &cert->seq.asn) == 0 ? 0 : PKIRESP_ERR_CERT;
    ASN_Delete(&cert->seq.asn);
    return rc;
}

int fill_cert_rep(PKIRepInfo *rep, PKIContext *ctx, const CertRepMessage *body,
                  const int32_t *order);

int resolve_cert_rep(PKIRepInfo *rep, PKIContext *ctx, const CertRepMessage *body) {
    if (body == nullptr) return PKIRESP_ERR_COUNT;
    int32_t n = list_size(ctx->reqInfos);
    int32_t *order = (int32_t *)calloc((size_t)(n > 0 ? n : 1), sizeof *order);
    if (order == nullptr) return -1;
    int rc = pair_by_id(body->response, n, order);
    for (int32_t i = 0; i < n && rc == 0; i++)
        if (cert_info(ctx, i) == nullptr) rc = PKIRESP_ERR_BODY;  // not a certificate request
    if (rc == 0) rc = fill_cert_rep(rep, ctx, body, order);
    free(order);
    return rc;
}

int fill_cert_rep(PKIRepInfo *rep, PKIContext *ctx, const CertRepMessage *body,
                  const int32_t *order) {
    int32_t n = list_size(ctx->reqInfos);
    int rc = 0;
    if (ASNChoice_Select(rep, PKIREP_CERT_REP) != 0 || rep->choice == nullptr) return -1;
    PKICertRepInfo *info = (PKICertRepInfo *)rep->choice;
    if (body->caPubs != nullptr && set_member(&info->seq, info->caPubs, &body->caPubs->asn) != 0)
        return -1;
    BYTE key[EV_MAX_KEY];
    int keyLen = 0;
    for (int32_t i = 0; i < n && rc == 0; i++) {
        const CertResponse *r = (const CertResponse *)body->response->elm[i];
        const PKIReqCertInfo *ci = cert_info(ctx, order[i]);
        PKICertResponse *out = make<PKICertResponse>(AD_PKICertResponse);
        if (out == nullptr || copy_into(&out->certReqId->asn, &r->certReqId->asn) != 0 ||
            r->status == nullptr || copy_into(&out->status->seq.asn, &r->status->seq.asn) != 0)
            rc = -1;
        if (rc == 0 && accepted(r->status)) {
            BYTE k[EV_MAX_KEY];
            int kLen = 0;
            rc = take_certificate(out, r, ci, k, &kLen);
            if (rc == 0 && kLen > 0 && keyLen == 0) {  // the first transported key keys the MAC
                memcpy(key, k, (size_t)kLen);
                keyLen = kLen;
            }
            oxu::wipe(k, sizeof k);
            bool withoutKey = ci->withoutKey != nullptr && ASNBool_Get(ci->withoutKey) != 0;
            if (rc == 0 && !withoutKey && ci->privateKey != nullptr &&
                set_member(&out->seq, out->privateKey, &ci->privateKey->seq.asn) != 0)
                rc = -1;
        }
        if (rc == 0) {
            rc = ASNSeqOf_AddP(info->responses, (ASN *)out) == 0 ? 0 : -1;
            if (rc == 0) out = nullptr;  // the list holds it now
        }
        ASN_Delete((ASN *)out);
    }
    // The confirmation is keyed by the transported key; the context changes only on success.
    if (rc == 0 && keyLen > 0 && ctx->senderAuthInfo->select != PKISENDER_POP_ENC_CERT_KEY &&
        PKISenderAuthInfo_SetPopEncCertKey(ctx->senderAuthInfo, key, keyLen) != 0)
        rc = -1;
    oxu::wipe(key, sizeof key);
    return rc;
}

int resolve_rev_rep(PKIRepInfo *rep, const PKIContext *ctx, const RevRepContent *body) {
    int32_t n = list_size(ctx->reqInfos);
    if (body == nullptr || list_size(body->status) != n ||
        (body->revCerts != nullptr && list_size(body->revCerts) != n))
        return PKIRESP_ERR_COUNT;
    return rep_select_copy(rep, PKIREP_REV_REP, &body->seq.asn);
}

}  // namespace

int PKIMSG_ResolveResponse(PKIRepInfo *rep, PKIContext *ctx, const PKIMessage *msg, time_t time) {
    if (rep == nullptr || ctx == nullptr || msg == nullptr) return -1;
    int rc = PKIMSG_VerifyResponse(msg, ctx, time);
    if (rc == PKIRESP_ERR_PROTECT) {
        // An error answer is shown even when its protection fails, but an unauthenticated
        // message must not steer the transaction: the context keeps the request's header.
        if (msg->body->select != PKIBODY_ERROR || msg->body->choice == nullptr) return rc;
        return rep_select_copy(rep, PKIREP_ERROR_REP, msg->body->choice) == 0
                   ? PKIRESP_ERR_ERROR_UNPROTECTED
                   : -1;
    }
    if (rc != 0) return rc;
    const ASN *content = msg->body->choice;
    switch (msg->body->select) {
    case PKIBODY_IP:
    case PKIBODY_CP:
    case PKIBODY_KUP:
    case PKIBODY_CCP: rc = resolve_cert_rep(rep, ctx, (const CertRepMessage *)content); break;
    case PKIBODY_RP: rc = resolve_rev_rep(rep, ctx, (const RevRepContent *)content); break;
    case PKIBODY_GENP:
        rc = content != nullptr ? rep_select_copy(rep, PKIREP_GEN_REP, content) : -1;
        break;
    case PKIBODY_ERROR:
        rc = content != nullptr ? rep_select_copy(rep, PKIREP_ERROR_REP, content) : -1;
        break;
    default: return PKIRESP_ERR_BODY;
    }
    if (rc != 0) return rc;
    return set_member(&ctx->seq, ctx->header, &msg->header->seq.asn) == 0 ? 0 : -1;
}

int PKIMSG_ResolveKeyPolicies(KeyPolicies **out, const PKIMessage *msg, PKIContext *ctx) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (msg == nullptr || ctx == nullptr) return -1;
    PKIRepInfo *rep = make<PKIRepInfo>(AD_PKIRepInfo);
    if (rep == nullptr) return -1;
    int rc = -1;
    if (PKIMSG_ResolveResponse(rep, ctx, msg, 0) == 0 && rep->select == PKIREP_GEN_REP) {
        const ASNSeqOf *list = (const ASNSeqOf *)rep->choice;
        for (int32_t i = 0; i < list->size && *out == nullptr; i++) {
            const InfoTypeAndValue *itv = (const InfoTypeAndValue *)list->elm[i];
            if (itv->infoType == nullptr ||
                Oid_GetNid(&itv->infoType->oid) != Nid_morva_at_cmp_keyPolicyRes ||
                itv->infoValue == nullptr)
                continue;
            *out =
                decode_buf<KeyPolicies>(AD_KeyPolicies, itv->infoValue->data, itv->infoValue->len);
        }
        rc = *out != nullptr ? 0 : -1;
    }
    ASN_Delete((ASN *)rep);
    return rc;
}
