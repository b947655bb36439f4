// The CA's side of one certificate request: the template checked against the CA certificate and
// the expected subject, the proof of possession verified, the requester's public key and any
// private key sent for archiving taken out (see cmp.h).
#include "cmp_internal.h"
#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pk_map.h"

using namespace cmp;

namespace {

// A non-negative INTEGER with a non-zero octet.
bool at_least_one(const ASNInt *v) {
    if (v->len < 1 || (v->data[0] & 0x80) != 0) return false;
    for (int32_t i = 0; i < v->len; i++)
        if (v->data[i] != 0) return true;
    return false;
}

// The signature algorithms the CA key makes with SHA-1 or SHA-2.
bool ca_can_sign(const AlgorithmIdentifier *sigAlg, const Certificate *caCert) {
    const TBSCertificate *tbs = caCert->tbsCertificate;
    if (tbs == nullptr || tbs->subjectPublicKeyInfo == nullptr) return false;
    int want = alg_nid(sigAlg);
    int pk = alg_nid(tbs->subjectPublicKeyInfo->algorithm);
    if (want <= 0 || pk <= 0) return false;
    static const int kHashes[] = {Nid_SHA1, Nid_SHA256, Nid_SHA384, Nid_SHA512};
    for (int hash : kHashes)
        if (AlgNid_GetSigAlgNid(pk, hash) == want) return true;
    return false;
}

// The shared secret as text: at most 255 octets, up to the first zero octet.
struct Password {
    char text[kMaxPassword + 1] = {};
    bool given = false;
    ~Password() { oxu::wipe(text, sizeof text); }
    const char *get() const { return given ? text : nullptr; }
};

bool read_secret(Password &pw, const PKISenderAuthInfo *auth) {
    if (auth->select != PKISENDER_SECRET_VALUE || auth->choice == nullptr) return false;
    const ASNStr *s = ((const PKISecretValue *)auth->choice)->secret;
    if (s == nullptr || s->data == nullptr) return false;
    memcpy(pw.text, s->data, (size_t)secret_len(s));
    pw.given = true;
    return true;
}

// A sender named in poposkInput must be the expected subject as a directoryName: the signature
// proves the key, the name says whose it is.
bool sender_ok(const GeneralName *sender, const Name *subject) {
    const Name *name = directory_name(sender);
    return sender == nullptr || (name != nullptr && Name_Compare(name, subject) == 0);
}

int check_pop(PKIReqCertInfo *info, const CertReqMsg *crm, const Name *subject,
              const PKISenderAuthInfo *auth, const PrivateKeyInfo *caKey, const ASNAny *params) {
    if (info->withoutKey == nullptr && new_member(&info->seq, info->withoutKey) != 0) return -1;
    if (crm->certReq->certTemplate->publicKey == nullptr && crm->pop == nullptr) {
        ASNBool_Set(info->withoutKey, 1);
        return 0;
    }
    Password pw;
    if (auth->select != PKISENDER_CERT_AND_PRIKEY && !read_secret(pw, auth)) return -1;
    int method = 0;
    SubjectPublicKeyInfo *pub = nullptr;
    PrivateKeyInfo *pri = nullptr;
    GeneralName *sender = nullptr;
    // 21 (a transported key and no CA key to open it) proves nothing: refused like a bad proof.
    int rc = CMP_VerifyPOPEx(&method, &pub, &pri, &sender, crm, caKey, params, pw.get());
    if (rc == 0 && !sender_ok(sender, subject)) rc = CMP_POP_BAD_SIGNATURE;
    ASN_Delete((ASN *)sender);
    if (rc != 0) {
        ASN_Delete((ASN *)pub);
        ASN_Delete((ASN *)pri);
        return -196;
    }
    ASNBool_Set(info->withoutKey, 0);
    if ((info->popMethod == nullptr && new_member(&info->seq, info->popMethod) != 0) ||
        ASNInt_SetInt(info->popMethod, method) != 0)
        rc = -1;
    if (pub != nullptr &&
        (rc != 0 || ASNSeq_NewSetPOptional(slot(info->publicKey), &info->seq, (ASN *)pub) != 0)) {
        ASN_Delete((ASN *)pub);
        rc = -1;
    }
    if (pri != nullptr &&
        (rc != 0 || ASNSeq_NewSetPOptional(slot(info->privateKey), &info->seq, (ASN *)pri) != 0)) {
        ASN_Delete((ASN *)pri);
        rc = -1;
    }
    return rc;
}

// One pkiArchiveOptions control: the EncryptedValue opened under the CA key (transported key)
// or the shared secret, its plaintext a PrivateKeyInfo that becomes info's privateKey.
int take_archived_key(PKIReqCertInfo *info, const AttributeTypeAndValue *ctl,
                      const PKISenderAuthInfo *auth, const PrivateKeyInfo *caKey,
                      const ASNAny *params) {
    if (ctl->value == nullptr) return -1;
    PKIArchiveOptions *ao =
        decode_buf<PKIArchiveOptions>(AD_PKIArchiveOptions, ctl->value->data, ctl->value->len);
    if (ao == nullptr) return -1;
    const CRMFEncryptedKey *ek =
        ao->select == ARCHIVE_ENCRYPTED_PRIVKEY ? (const CRMFEncryptedKey *)ao->choice : nullptr;
    const EncryptedValue *ev = ek != nullptr && ek->select == ENCKEY_ENCRYPTED_VALUE
                                   ? (const EncryptedValue *)ek->choice
                                   : nullptr;
    Password pw;
    int rc = 0;
    if (ev == nullptr)
        rc = -194;
    else if (ev->encSymmKey == nullptr && !read_secret(pw, auth))
        rc = -1;
    // As large as the encrypted value: block-cipher padding only shrinks it.
    int room = ev != nullptr && ev->encValue != nullptr && ev->encValue->len > 1
                   ? ev->encValue->len - 1
                   : 0;
    BYTE *plain = rc == 0 ? (BYTE *)calloc(1, (size_t)room + 1) : nullptr;
    int plainLen = 0;
    if (rc == 0 && plain == nullptr) rc = -1;
    if (rc == 0) {
        int g = ev->encSymmKey != nullptr
                    ? EncryptedValue_Get(ev, caKey, plain, &plainLen, room, nullptr, nullptr, 0,
                                         nullptr)
                    : EncryptedValue_Get(ev, nullptr, plain, &plainLen, room, (BYTE *)pw.text,
                                         nullptr, (int)strlen(pw.text), nullptr);
        if (g != 0) rc = -195;
    }
    PrivateKeyInfo *key =
        rc == 0 ? decode_buf<PrivateKeyInfo>(AD_PrivateKeyInfo, plain, plainLen) : nullptr;
    if (rc == 0 && key == nullptr) rc = -195;
    // A key that does not belong to the public key to be certified would be archived in vain.
    if (rc == 0 && info->publicKey != nullptr &&
        CKM_CheckKeyPair(info->publicKey, key, params) != 0)
        rc = -195;
    if (rc == 0 && ASNSeq_NewSetPOptional(slot(info->privateKey), &info->seq, (ASN *)key) != 0)
        rc = -1;
    if (rc != 0) ASN_Delete((ASN *)key);
    if (plain != nullptr) {
        oxu::wipe(plain, (size_t)room + 1);
        free(plain);
    }
    ASN_Delete((ASN *)ao);
    return rc;
}

}  // namespace

int PKIMSG_ResolveCertReqMsg(PKIReqCertInfo *info, const CertReqMsg *crm, const void *reserved,
                             const Name *subject, const PKISenderAuthInfo *auth,
                             const Certificate *caCert, const PrivateKeyInfo *caKey,
                             const ASNAny *params) {
    (void)reserved;
    if (info == nullptr || crm == nullptr || subject == nullptr || auth == nullptr ||
        caCert == nullptr || crm->certReq == nullptr || crm->certReq->certTemplate == nullptr ||
        caCert->tbsCertificate == nullptr)
        return -1;
    // A record used before must not carry an earlier request's keys into this one.
    del_member(&info->seq, info->popMethod);
    del_member(&info->seq, info->publicKey);
    del_member(&info->seq, info->privateKey);
    del_member(&info->seq, info->controls);
    const CertTemplate *t = crm->certReq->certTemplate;
    if (t->version != nullptr && !at_least_one(t->version)) return -200;
    if (t->issuer != nullptr && Name_Compare(t->issuer, caCert->tbsCertificate->subject) != 0)
        return -199;
    if (t->signingAlg != nullptr && !ca_can_sign(t->signingAlg, caCert)) return -198;
    if (t->subject != nullptr && Name_Compare(t->subject, subject) != 0) return -197;
    int rc = check_pop(info, crm, subject, auth, caKey, params);
    if (rc != 0) return rc;
    const SeqOfAttributeTypeAndValue *controls = crm->certReq->controls;
    if (controls == nullptr) return 0;
    if (set_member(&info->seq, info->controls, &controls->asn) != 0) return -1;
    if (caKey == nullptr) return 0;
    for (int32_t i = 0; i < controls->size && info->privateKey == nullptr; i++) {
        const AttributeTypeAndValue *ctl = (const AttributeTypeAndValue *)controls->elm[i];
        if (ctl == nullptr || ctl->type == nullptr || ctl->type->nid != Nid_pkiArchiveOptions)
            continue;
        rc = take_archived_key(info, ctl, auth, caKey, params);
        if (rc != 0) return rc;
    }
    return 0;
}
