// The client's request bodies: certificate requests (with key generation, archived keys and
// proofs of possession), revocation requests, general messages and the key-policy request
// (see cmp.h).
#include "cmp_internal.h"
#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/x509_exttypes.h"

using namespace cmp;

namespace {

// Deletes the object it holds on leaving the scope, so the functions below can return early
// without cleanup code. It may hold null after a failed make. It must not be copied, or two
// destructors would delete the same object.
struct Temp {
    ASN *v;
    explicit Temp(ASN *p) : v(p) {}
    ~Temp() { ASN_Delete(v); }
};

// These are the kinds whose body cert_body fills, and the ones for which PKIMSG_MakeRequest
// requires an entity.
bool is_cert_kind(int kind) {
    return kind == PKIBODY_IR || kind == PKIBODY_CR || kind == PKIBODY_KUR || kind == PKIBODY_CCR;
}

bool has_control(const SeqOfAttributeTypeAndValue *controls, int nid) {
    return controls != nullptr && SeqOfAttributeTypeAndValue_GetPByNid(controls, nid) != nullptr;
}

// The private key's DER in an EncryptedValue: under a fresh key transported to encCert, or
// under the shared secret with its pbeAlg.
int encrypt_private_key(EncryptedValue *ev, const PrivateKeyInfo *key,
                        const PKISenderAuthInfo *auth, const Certificate *encCert,
                        const AlgorithmIdentifier *symmAlg) {
    const PKISecretValue *sv = nullptr;
    // Without a recipient certificate the shared secret is the remaining way to encrypt, so other
    // authentication is refused. This is tested before the key is encoded, so no plain copy of it
    // exists yet.
    if (encCert == nullptr) {
        if (auth->select != PKISENDER_SECRET_VALUE) return -1;
        sv = (const PKISecretValue *)auth->choice;
    }
    ASNBuf *der = ASN_EncodeDER(const_cast<ASN *>(&key->seq.asn));
    if (der == nullptr) return -1;
    int rc;
    if (encCert != nullptr) {
        // The transport case takes no key from the caller: it passes null with the length 16, the
        // recipient's public key and SHA-1 as the hash algorithm.
        AlgorithmIdentifier *sha1 = make<AlgorithmIdentifier>(AD_AlgorithmIdentifier);
        rc = sha1 != nullptr && AlgorithmIdentifier_SetNid(sha1, Nid_SHA1, nullptr) == 0 &&
                     encCert->tbsCertificate != nullptr
                 ? EncryptedValue_Set(ev, der->data, der->len, nullptr, 16, symmAlg,
                                      encCert->tbsCertificate->subjectPublicKeyInfo, sha1)
                 : CMP_REQ_AUTH;
        ASN_Delete((ASN *)sha1);
    } else {
        rc = sv->pbeAlg == nullptr
                 ? CMP_REQ_AUTH
                 : EncryptedValue_Set(ev, der->data, der->len, sv->secret->data, sv->secret->len,
                                      sv->pbeAlg, nullptr, nullptr);
    }
    // der holds the private key in the clear, so it must go through wipe_free on each path. Do not
    // add a return between the encoding and this line.
    wipe_free(der);
    // Whatever EncryptedValue_Set reports is folded into CMP_REQ_AUTH. The plain -1 is left for
    // the wrong kind of authentication and a failed encoding.
    return rc == 0 ? 0 : CMP_REQ_AUTH;
}

// PKIArchiveOptions { encryptedPrivKey { encryptedValue } } appended to the controls (Nid_pkiArchiveOptions).
int add_archive_control(CertRequest *req, const PKIReqCertInfo *info, const PKISenderAuthInfo *auth,
                        const Certificate *encCert, const AlgorithmIdentifier *symmAlg) {
    // The private key comes from the caller's record or was generated into it by cert_body, which
    // runs before this.
    if (info->privateKey == nullptr) return -1;
    PKIArchiveOptions *opts = make<PKIArchiveOptions>(AD_PKIArchiveOptions);
    Temp owner((ASN *)opts);
    if (opts == nullptr || ASNChoice_Select(opts, ARCHIVE_ENCRYPTED_PRIVKEY) != 0) return -1;
    // ek and its choice are parts of opts, so owner frees them together with it.
    CRMFEncryptedKey *ek = (CRMFEncryptedKey *)opts->choice;
    if (ASNChoice_Select(ek, ENCKEY_ENCRYPTED_VALUE) != 0) return -1;
    int rc =
        encrypt_private_key((EncryptedValue *)ek->choice, info->privateKey, auth, encCert, symmAlg);
    if (rc != 0) return rc;
    if (req->controls == nullptr && new_member(&req->seq, req->controls) != 0) return -1;
    // The options are stored by value, since owner deletes opts on return.
    return SeqOfAttributeTypeAndValue_Add(req->controls, Nid_pkiArchiveOptions, &opts->asn) == 0
               ? 0
               : -1;
}

// One RevDetails from the certificate named in a revocation record.
int rev_details_of(RevDetails *rd, const PKIReqRevInfo *ri) {
    const Certificate *c = ri->certificate;
    if (c == nullptr || c->tbsCertificate == nullptr) return -1;
    const TBSCertificate *t = c->tbsCertificate;
    int reasons = ri->reasons != nullptr ? ReasonFlags_Get(ri->reasons) : 0;
    // A negative result from ReasonFlags_Get is treated as no reason, and PKIMSG_MakeRevDetails
    // then omits the field.
    if (reasons < 0) reasons = 0;
    return PKIMSG_MakeRevDetails(rd, t->serialNumber, t->issuer, t->subject, reasons,
                                 ri->crlEntryDetails);
}

// Fills the body of a certificate request; key pairs missing from the records are generated
// into them.
int cert_body(CertReqMessages *list, PKIContext *ctx, int kind, const PKIEntityInfo *entity,
              const PKISenderAuthInfo *auth, ASNSeqOf *reqInfos, const Certificate *encCert) {
    for (int32_t i = 0; i < reqInfos->size; i++) {
        PKIReqInfo *ri = (PKIReqInfo *)reqInfos->elm[i];
        if (ri == nullptr || ri->select != PKIREQ_CERT_INFO) return CMP_REQ_WRONG_INFO;
        PKIReqCertInfo *ci = (PKIReqCertInfo *)ri->choice;
        // A key update has to carry this control. Testing it first avoids generating a key pair
        // for a record that will be refused.
        if (kind == PKIBODY_KUR && !has_control(ci->controls, 231)) return CMP_REQ_NO_OLDCERTID;
        bool withoutKey = ci->withoutKey != nullptr && ASNBool_Get(ci->withoutKey) != 0;
        // Generation depends on the public key alone. The new pair is stored in the caller's
        // record, so that PKIMSG_MakeRequest can keep it in the context with the other request
        // data and the private key is not lost once the message is built.
        if (!withoutKey && ci->publicKey == nullptr) {
            SubjectPublicKeyInfo *pub = nullptr;
            PrivateKeyInfo *pri = nullptr;
            int32_t bits = 0;
            int nid = 0;
            if (ASNInt_GetInt(&bits, ci->keyBits) != 0 ||
                AlgorithmIdentifier_GetNid(&nid, nullptr, ci->sigAlg) != 0 ||
                CKM_GenKeyPair(&pub, &pri, ci->parameters, nid, bits) != 0)
                return CMP_REQ_KEYGEN;
            // On success the record owns pub. On failure neither half has been handed over, so
            // both are deleted.
            if (ASNSeq_NewSetPOptional((ASN **)&ci->publicKey, &ci->seq, (ASN *)pub) != 0) {
                ASN_Delete((ASN *)pub);
                ASN_Delete((ASN *)pri);
                return CMP_REQ_KEYGEN;
            }
            if (ASNSeq_NewSetPOptional((ASN **)&ci->privateKey, &ci->seq, (ASN *)pri) != 0) {
                // pub already belongs to the record at this point; deleting it here as well would
                // free it twice.
                ASN_Delete((ASN *)pri);
                return CMP_REQ_KEYGEN;
            }
        }
        CertReqMsg *crm = make<CertReqMsg>(AD_CertReqMsg);
        if (crm == nullptr) return -1;
        // The index in reqInfos becomes the certReqId, so the first request has id 0. Any failure
        // code from the builder is reported as CMP_REQ_CERTREQMSG.
        if (PKIMSG_MakeCertReqMsg(crm, i, entity, auth, ci, encCert, ctx->symmAlg) != 0 ||
            ASNSeqOf_AddP(list, &crm->seq.asn) != 0) {
            ASN_Delete(&crm->seq.asn);
            return CMP_REQ_CERTREQMSG;
        }
    }
    return 0;
}

}  // namespace

// Describes the certificate to revoke through a template. The serial number is required, while
// issuer and subject may be null. Zero reasons or null details remove the member, so a reused rd
// keeps nothing from an earlier call.
int PKIMSG_MakeRevDetails(RevDetails *rd, const ASNInt *serial, const Name *issuer,
                          const Name *subject, int reasons, const Extensions *details) {
    if (rd == nullptr) return -1;
    if (serial == nullptr) return CMP_REQ_KIND;
    CertTemplate *t = rd->certDetails;
    // The last argument is the field number in the template: 1 for the serial number, 3 for the
    // issuer, 5 for the subject.
    if ((issuer != nullptr && CertTemplate_SetOption(t, &issuer->asn, 3) != 0) ||
        (subject != nullptr && CertTemplate_SetOption(t, &subject->asn, 5) != 0) ||
        CertTemplate_SetOption(t, &serial->asn, 1) != 0)
        return -1;
    if (reasons != 0) {
        if (new_member(&rd->seq, rd->revocationReason) != 0 ||
            ReasonFlags_Set(rd->revocationReason, reasons) != 0)
            return -1;
    } else {
        del_member(&rd->seq, rd->revocationReason);
    }
    if (details != nullptr) return set_member(&rd->seq, rd->crlEntryDetails, &details->asn);
    del_member(&rd->seq, rd->crlEntryDetails);
    return 0;
}

// Builds one request in a fixed order: template, controls, archived key, proof. The proof comes
// last because CMP_MakePOP is given the finished certReq; a later change to it would not be
// reflected in the proof.
int PKIMSG_MakeCertReqMsg(CertReqMsg *crm, int certReqId, const PKIEntityInfo *entity,
                          const PKISenderAuthInfo *auth, const PKIReqCertInfo *info,
                          const Certificate *encCert, const AlgorithmIdentifier *symmAlg) {
    if (crm == nullptr || entity == nullptr || auth == nullptr || info == nullptr) return -1;
    CertRequest *req = crm->certReq;
    CertTemplate *t = req->certTemplate;
    ASNInt *version = make<ASNInt>(AD_Integer);
    Temp vOwner((ASN *)version);
    // X.509 numbers versions from zero, so 2 stands for version 3, which the extensions set below
    // need.
    if (version == nullptr || ASNInt_SetInt(version, 2) != 0 ||
        ASNInt_SetInt(req->certReqId, certReqId) != 0 ||
        CertTemplate_SetOption(t, &version->asn, 0) != 0)
        return -1;
    bool withoutKey = info->withoutKey != nullptr && ASNBool_Get(info->withoutKey) != 0;
    if (entity->subject != nullptr && CertTemplate_SetOption(t, &entity->subject->asn, 5) != 0)
        return -1;
    if (!withoutKey && info->publicKey != nullptr &&
        CertTemplate_SetOption(t, &info->publicKey->seq.asn, 6) != 0)
        return -1;
    if (entity->altNames != nullptr) {
        Extensions *ext = make<Extensions>(AD_Extensions);
        Temp eOwner((ASN *)ext);
        if (ext == nullptr ||
            Extensions_AddByNid(ext, Nid_subjectAltName, 0, &entity->altNames->asn) != 0 ||
            CertTemplate_SetOption(t, &ext->asn, 9) != 0)
            return -1;
    }
    // The record's controls are copied first, and the archive control is then added to that copy.
    // In the reverse order this copy would replace the archive control, and adding to the record
    // itself would change the caller's data.
    if (info->controls != nullptr &&
        set_member(&req->seq, req->controls, &info->controls->asn) != 0)
        return -1;
    int32_t method = 0;
    if (info->popMethod != nullptr && ASNInt_GetInt(&method, info->popMethod) != 0) return -1;
    bool archive = info->archiveKey != nullptr && ASNBool_Get(info->archiveKey) != 0;
    // The archive control is added when archiving was asked for, the request has a key and the
    // proof method is not the encrypted key one.
    if (archive && method != CMP_POP_METHOD_ENCRYPTED_KEY && !withoutKey) {
        int rc = add_archive_control(req, info, auth, encCert, symmAlg);
        if (rc != 0) return rc;
    }
    if (withoutKey) {
        del_member(&crm->seq, crm->pop);
        return 0;
    }
    if (new_member(&crm->seq, crm->pop) != 0) return -1;
    if (CMP_MakePOP(crm->pop, req, auth, info, encCert, symmAlg) != 0) return CMP_REQ_KIND;
    // A method with nothing to build leaves no alternative chosen: the message carries no proof
    // rather than a value that cannot be encoded.
    if (crm->pop->select == ASN_CHOICE_NONE) del_member(&crm->seq, crm->pop);
    return 0;
}

// Checks the arguments, builds the body for kind, has it wrapped into msg and keeps the request
// records in ctx. The checks for -1 come before the one for the kind, so an unsupported kind with
// an empty list gives -1 and not CMP_REQ_KIND.
int PKIMSG_MakeRequest(PKIMessage *msg, PKIContext *ctx, int reserved, int kind,
                       const PKIEntityInfo *entity, const PKISenderAuthInfo *auth,
                       ASNSeqOf *reqInfos, const Certificate *caCert, const Certificate *encCert) {
    (void)reserved;
    if (msg == nullptr || ctx == nullptr || reqInfos == nullptr || auth == nullptr) return -1;
    if (is_cert_kind(kind) && entity == nullptr) return -1;
    // With certificate authentication the CA certificate is required as well; it goes on to
    // PKIMSG_MakePKIMessage.
    if (auth->select == PKISENDER_CERT_AND_PRIKEY && caCert == nullptr) return -1;
    if (reqInfos->size <= 0) return -1;
    if (!is_cert_kind(kind) && kind != PKIBODY_RR && kind != PKIBODY_GENM) return CMP_REQ_KIND;
    PKIBody *body = make<PKIBody>(AD_PKIBody);
    Temp bOwner((ASN *)body);
    if (body == nullptr || ASNChoice_Select(body, kind) != 0) return -1;
    ASNSeqOf *list = (ASNSeqOf *)body->choice;
    int rc = 0;
    if (is_cert_kind(kind)) {
        rc = cert_body(list, ctx, kind, entity, auth, reqInfos, encCert);
    } else {
        // The alternative each record must have selected: 3 for a general message, 2 for a
        // revocation. A single record of another sort fails the whole request.
        int want = kind == PKIBODY_GENM ? 3 : 2;
        for (int32_t i = 0; rc == 0 && i < reqInfos->size; i++) {
            const PKIReqInfo *ri = (const PKIReqInfo *)reqInfos->elm[i];
            if (ri == nullptr || ri->select != want) {
                rc = CMP_REQ_WRONG_INFO;
            } else if (kind == PKIBODY_GENM) {
                // Add copies the value, so the record keeps its own; the revocation branch uses
                // AddP, which hands over the new rd.
                rc = ASNSeqOf_Add(list, ri->choice) == 0 ? 0 : -1;
            } else {
                RevDetails *rd = make<RevDetails>(AD_RevDetails);
                if (rd == nullptr) return -1;
                if (rev_details_of(rd, (const PKIReqRevInfo *)ri->choice) != 0 ||
                    ASNSeqOf_AddP(list, &rd->seq.asn) != 0) {
                    ASN_Delete(&rd->seq.asn);
                    rc = CMP_REQ_REVDETAILS;
                }
            }
        }
    }
    if (rc != 0) return rc;
    rc = PKIMSG_MakePKIMessage(msg, ctx, 0, auth, body, caCert);
    if (rc != 0) return rc;
    // Stored once the message has been built. The records include the key pairs that cert_body
    // generated, so the context holds the private keys that belong to the request.
    return set_member(&ctx->seq, ctx->reqInfos, &reqInfos->asn) == 0 ? 0 : -1;
}

// Wraps a key policy request in a general message. A given cert selects certificate
// authentication; otherwise reference and secret are used and neither may be null.
int PKIMSG_MakeKeyPolicyReq(PKIMessage *msg, PKIContext *ctx, const char *reference,
                            const char *secret, const Certificate *cert, const PrivateKeyInfo *key,
                            int flag, const Certificate *caCert, const Certificate *encCert) {
    if (msg == nullptr || ctx == nullptr || caCert == nullptr || encCert == nullptr) return -1;
    PKIEntityInfo *entity = make<PKIEntityInfo>(AD_PKIEntityInfo);
    Temp eOwner((ASN *)entity);
    PKISenderAuthInfo *auth = make<PKISenderAuthInfo>(AD_PKISenderAuthInfo);
    Temp aOwner((ASN *)auth);
    ASNSeqOf *infos = make<ASNSeqOf>(AD_SeqOfPKIReqInfo);
    Temp iOwner((ASN *)infos);
    PKIReqInfo *ri = make<PKIReqInfo>(AD_PKIReqInfo);
    Temp rOwner((ASN *)ri);
    // One test covers the four objects, as the Temp owners release those that were made when
    // another is missing.
    if (entity == nullptr || auth == nullptr || infos == nullptr || ri == nullptr) return -1;
    int rc =
        cert != nullptr
            ? PKISenderAuthInfo_SetCertAndPriKey(auth, cert, key, nullptr, Nid_SHA1)
            : PKISenderAuthInfo_SetSecretValue(auth, reference, secret, Nid_SHA1, Nid_hmacWithSHA1,
                                               Nid_pbeWithSHAAnd128BitRC2_CBC);
    if (rc != 0) return rc;
    // With secret authentication there is no certificate to take a name from, so the requester is
    // null.
    const Name *requester = cert != nullptr && cert->tbsCertificate != nullptr
                                ? cert->tbsCertificate->subject
                                : nullptr;
    KeyPolicyRequest *kpr = KeyPolicyRequest_New(reference, requester, flag);
    Temp kOwner((ASN *)kpr);
    if (kpr == nullptr ||
        PKIReqInfo_SetReqGenInfo(ri, Nid_morva_at_cmp_keyPolicyReq, &kpr->seq.asn) != 0 ||
        ASNSeqOf_Add(infos, &ri->asn) != 0)
        return -1;
    // The entity is passed on empty: a general message does not use it.
    return PKIMSG_MakeRequest(msg, ctx, 0, PKIBODY_GENM, entity, auth, infos, caCert, encCert);
}
