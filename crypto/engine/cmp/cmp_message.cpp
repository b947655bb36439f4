// The client's message frame: nonces, headers, protected messages with header continuity kept
// in the context, and the confirmation (see cmp.h).
#include "cmp_internal.h"
#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pk_map.h"

using namespace cmp;

namespace {

// A directoryName GeneralName holding a copy of name, into an existing member.
int set_dir_name(GeneralName *gn, const Name *name) {
    // The select is tested after the set, so 0 also guarantees that choice holds a Name.
    return GenName_Set(gn, GENNAME_DIRECTORY_NAME, name) == 0 &&
                   gn->select == GENNAME_DIRECTORY_NAME
               ? 0
               : -1;
}

// Optional member := copy of src, or removed when src is NULL.
template <class T, class S>
int put(ASNSeq *seq, T *&member, const S *src) {
    // Removing the member matters when a header is filled a second time: an old identifier or
    // nonce would otherwise stay in it.
    if (src == nullptr) {
        del_member(seq, member);
        return 0;
    }
    return set_member(seq, member, (const ASN *)src);
}

// Key identifier of a certificate's subjectKeyIdentifier extension (Nid_subjectKeyIdentifier), or NULL.
ASNStr *subject_key_id(const Certificate *cert) {
    if (cert == nullptr || cert->tbsCertificate == nullptr ||
        cert->tbsCertificate->extensions == nullptr)
        return nullptr;
    Extension *e = Extensions_GetPByNid(cert->tbsCertificate->extensions, Nid_subjectKeyIdentifier);
    // The caller owns the result and must release it, unlike the pointer from subject_of, which
    // stays inside the certificate.
    return e == nullptr ? nullptr : (ASNStr *)_Extension_GetByType(nullptr, e, AD_OctetString);
}

const Name *subject_of(const Certificate *cert) {
    return cert != nullptr && cert->tbsCertificate != nullptr ? cert->tbsCertificate->subject
                                                              : nullptr;
}

// Protection algorithm of a signer: the certificate's key algorithm with the record's hash;
// parameters from the certificate's key, else the private key, else the record.
int sig_protection_alg(AlgorithmIdentifier *out, const PKICertAndPriKey *ck) {
    const Certificate *c = ck->certificate;
    if (c == nullptr || c->tbsCertificate == nullptr ||
        c->tbsCertificate->subjectPublicKeyInfo == nullptr)
        return -1;
    const AlgorithmIdentifier *keyAlg = c->tbsCertificate->subjectPublicKeyInfo->algorithm;
    // The key algorithm and the hash together select the signature algorithm. An absent or unknown
    // algorithm has nid 0, and a pair without a positive result is refused.
    int nid = AlgNid_GetSigAlgNid(alg_nid(keyAlg), alg_nid(ck->hashAlg));
    if (nid <= 0) return -1;
    // alg_params reports empty parameters as NULL, so a certificate with an empty field still
    // falls through to the private key and then to the record.
    const ASNAny *params = alg_params(keyAlg);
    if (params == nullptr && ck->privateKey != nullptr)
        params = alg_params(ck->privateKey->privateKeyAlgorithm);
    if (params == nullptr && ck->parameters != nullptr && ck->parameters->len > 0)
        params = ck->parameters;
    return AlgorithmIdentifier_SetNid(out, nid, params) == 0 ? 0 : -1;
}

// Signs or MACs {header, body} into msg as the sender authentication says.
int protect(PKIMessage *msg, const PKIHeader *h, const PKIBody *body,
            const PKISenderAuthInfo *auth) {
    // CMP_MakePKIMessage receives either a private key with its certificate or a secret with its
    // length; the other group is passed as NULL. The choice is cast by select, so the two must
    // agree.
    switch (auth->select) {
    case PKISENDER_SECRET_VALUE: {
        const PKISecretValue *sv = (const PKISecretValue *)auth->choice;
        // secret_len cuts the secret at its first zero octet or at 255 octets, so octets after
        // that take no part in the protection.
        return CMP_MakePKIMessage(msg, h, body, nullptr, nullptr, nullptr, sv->secret->data,
                                  secret_len(sv->secret), nullptr);
    }
    case PKISENDER_REV_PASS_PHRASE: {
        const PKIRevPassPhrase *rp = (const PKIRevPassPhrase *)auth->choice;
        return CMP_MakePKIMessage(msg, h, body, nullptr, nullptr, nullptr, rp->passPhrase->data,
                                  secret_len(rp->passPhrase), nullptr);
    }
    case PKISENDER_CERT_AND_PRIKEY: {
        const PKICertAndPriKey *ck = (const PKICertAndPriKey *)auth->choice;
        return CMP_MakePKIMessage(msg, h, body, ck->privateKey, ck->certificate, ck->parameters,
                                  nullptr, 0, nullptr);
    }
    case PKISENDER_POP_ENC_CERT_KEY: {
        const PKIPOPEncCertKey *k = (const PKIPOPEncCertKey *)auth->choice;
        // The key is taken out of its BIT STRING into a separate buffer and used as the secret,
        // with its full length and no cut at a zero octet. Empty keys and those above EV_MAX_KEY
        // are refused.
        ASNBuf *key = ASNBitStr_GetASNBuf(k->key);
        int rc = key == nullptr || key->len < 1 || key->len > EV_MAX_KEY
                     ? -1
                     : CMP_MakePKIMessage(msg, h, body, nullptr, nullptr, nullptr, key->data,
                                          key->len, nullptr);
        // Reached on success and failure alike, so the key copy is zeroed before its memory is
        // released. wipe_free accepts NULL.
        wipe_free(key);
        return rc;
    }
    default: return -1;
    }
}

// Releases its value at scope exit, which lets the functions below return early from any step.
// Each value needs exactly one Temp, and values handed to it must not be deleted by hand.
struct Temp {
    ASN *v;
    explicit Temp(ASN *p) : v(p) {}
    ~Temp() { ASN_Delete(v); }
};

}  // namespace

int PKIMSG_MakeNonce(ASNStr *nonce) {
    if (nonce == nullptr) return -1;
    BYTE n[CMP_NONCE_LEN];
    // The generator is asked for bits, hence the factor of 8.
    if (HASHDRBG_GetRandNum(n, 8 * CMP_NONCE_LEN) != 0) return -1;
    // ASNStr_Set returns the stored length, so success is a match with CMP_NONCE_LEN and not 0.
    return ASNStr_Set(nonce, n, CMP_NONCE_LEN) == CMP_NONCE_LEN ? 0 : -1;
}

// Fills a header that already exists. Optional arguments given as NULL remove their members, with
// two exceptions: a time of 0 means now, and a NULL sNonce means a fresh random nonce. A failure
// part way leaves the header partly filled.
int PKIMSG_MakePKIHeader(PKIHeader *h, const Name *sender, const Name *recipient, time_t t,
                         const AlgorithmIdentifier *alg, const ASNStr *sKID, const ASNStr *rKID,
                         const ASNStr *tid, const ASNStr *sNonce, const ASNStr *rNonce) {
    if (h == nullptr || sender == nullptr || recipient == nullptr) return -1;
    ASNSeq *s = &h->seq;
    if (ASNInt_SetInt(h->pvno, 1) != 0 || set_dir_name(h->sender, sender) != 0 ||
        set_dir_name(h->recipient, recipient) != 0)
        return -1;
    // The time member is optional and may be missing from a new header, so it is created before it
    // is set.
    if (h->messageTime == nullptr && new_member(s, h->messageTime) != 0) return -1;
    if (ASNUTCTime_SetByTimeT(h->messageTime, t != 0 ? t : time(nullptr)) != 0) return -1;
    if (put(s, h->protectionAlg, alg) != 0 || put(s, h->senderKID, sKID) != 0 ||
        put(s, h->recipKID, rKID) != 0 || put(s, h->transactionID, tid) != 0 ||
        put(s, h->recipNonce, rNonce) != 0)
        return -1;
    if (sNonce != nullptr) return set_member(s, h->senderNonce, &sNonce->asn);
    // The member is recreated empty before the random octets go in, so an earlier nonce is not
    // reused.
    if (new_member(s, h->senderNonce) != 0) return -1;
    return PKIMSG_MakeNonce(h->senderNonce);
}

// Builds the header from the authentication record, the CA certificate and the context's previous
// header, protects it together with the body, then stores header, authentication and CA
// certificate in the context for the next message. PKIMSG_MakeConfirm depends on that stored
// state.
int PKIMSG_MakePKIMessage(PKIMessage *msg, PKIContext *ctx, int reserved,
                          const PKISenderAuthInfo *auth, const PKIBody *body,
                          const Certificate *caCert) {
    (void)reserved;
    if (msg == nullptr || ctx == nullptr || body == nullptr || auth == nullptr) return -1;
    const Name *sender = nullptr;
    Name *empty = make<Name>(AD_Name);  // an RDN sequence of no RDNs
    Temp emptyOwner((ASN *)empty);
    AlgorithmIdentifier *palg = make<AlgorithmIdentifier>(AD_AlgorithmIdentifier);
    Temp algOwner((ASN *)palg);
    // The empty name stands in where no name is known: as sender with a shared secret, and as
    // recipient without a CA certificate.
    if (empty == nullptr || palg == nullptr || ASNChoice_Select(empty, NAME_RDN_SEQUENCE) != 0)
        return -1;
    const ASNStr *sKID = nullptr;
    ASNStr *ski = nullptr;  // owned copies of key identifiers read from certificates
    Temp skiOwner(nullptr);
    switch (auth->select) {
    case PKISENDER_CERT_AND_PRIKEY: {
        const PKICertAndPriKey *ck = (const PKICertAndPriKey *)auth->choice;
        sender = subject_of(ck->certificate);
        if (sender == nullptr || sig_protection_alg(palg, ck) != 0) return CMP_REQ_AUTH;
        ski = subject_key_id(ck->certificate);
        // skiOwner was declared before the switch so that the key identifier lives until the
        // header has been built; sKID only borrows it.
        skiOwner.v = (ASN *)ski;
        sKID = ski;
        break;
    }
    case PKISENDER_REV_PASS_PHRASE: {
        const PKIRevPassPhrase *rp = (const PKIRevPassPhrase *)auth->choice;
        sender = rp->name;
        // The MAC algorithm is copied into palg through the value's own copy function, so the
        // header gets the same algorithm as the record. sKID stays NULL here and may be filled
        // from the context below.
        if (palg->seq.asn.copy(&palg->seq.asn, &rp->macAlg->seq.asn) != 0) return -1;
        break;
    }
    case PKISENDER_SECRET_VALUE: {
        const PKISecretValue *sv = (const PKISecretValue *)auth->choice;
        sender = empty;
        if (palg->seq.asn.copy(&palg->seq.asn, &sv->macAlg->seq.asn) != 0) return -1;
        // The sender name is empty in this case, so the reference is what identifies the secret to
        // the recipient.
        sKID = sv->reference;
        break;
    }
    // PKISENDER_POP_ENC_CERT_KEY also ends here: protect can handle it, but only the confirmation
    // accepts it.
    default: return CMP_REQ_AUTH;
    }
    const Name *recipient = empty;
    ASNStr *caKID = nullptr;
    if (caCert != nullptr) {
        recipient = subject_of(caCert);
        if (recipient == nullptr) return -1;
        caKID = subject_key_id(caCert);
    }
    Temp caKIDOwner((ASN *)caKID);
    const ASNStr *rKID = caKID;
    const ASNStr *tid = nullptr, *rNonce = nullptr;
    // The stored header is read from the other side's view: its recipient identifier becomes the
    // sender's, and its senderNonce is returned as recipNonce. Identifiers already found above
    // take precedence, while the transaction identifier is carried over unchanged.
    if (ctx->header != nullptr) {
        if (sKID == nullptr) sKID = ctx->header->recipKID;
        if (rKID == nullptr) rKID = ctx->header->senderKID;
        tid = ctx->header->transactionID;
        rNonce = ctx->header->senderNonce;
    }
    PKIHeader *h = make<PKIHeader>(AD_PKIHeader);
    Temp hOwner((ASN *)h);
    // The time 0 and the NULL sender nonce ask for the current time and a fresh nonce.
    if (h == nullptr ||
        PKIMSG_MakePKIHeader(h, sender, recipient, 0, palg, sKID, rKID, tid, nullptr, rNonce) != 0)
        return CMP_REQ_HEADER;
    // Protection comes before any change to the context, so a failure up to this point leaves the
    // previous header available.
    if (protect(msg, h, body, auth) != 0) return CMP_REQ_PROTECT;
    // The context receives copies, so the temporary header can still be released on return. The
    // three members are set in turn; if one fails, those before it have already been replaced.
    if (set_member(&ctx->seq, ctx->header, &h->seq.asn) != 0 ||
        set_member(&ctx->seq, ctx->senderAuthInfo, &auth->asn) != 0 ||
        (caCert != nullptr && set_member(&ctx->seq, ctx->caCert, &caCert->seq.asn) != 0))
        return -1;
    return 0;
}

// Needs a context with both a header and an authentication record. The context is const, so the
// confirmation's own header is not kept.
int PKIMSG_MakeConfirm(PKIMessage *msg, const PKIContext *ctx, time_t t) {
    if (msg == nullptr || ctx == nullptr || ctx->header == nullptr ||
        ctx->senderAuthInfo == nullptr)
        return -1;
    const PKISenderAuthInfo *auth = ctx->senderAuthInfo;
    AlgorithmIdentifier *palg = make<AlgorithmIdentifier>(AD_AlgorithmIdentifier);
    Temp algOwner((ASN *)palg);
    if (palg == nullptr) return -1;
    // The algorithm must match what protect will do for the same select. A revocation pass phrase
    // is not accepted here and gives -1.
    switch (auth->select) {
    case PKISENDER_CERT_AND_PRIKEY:
        if (sig_protection_alg(palg, (const PKICertAndPriKey *)auth->choice) != 0)
            return CMP_REQ_AUTH;
        break;
    case PKISENDER_POP_ENC_CERT_KEY:
        // This record supplies only a key and no MAC algorithm, so a password-based MAC with SHA-1
        // and HMAC-SHA1 is set.
        if (set_pbm_alg(palg, Nid_SHA1, Nid_hmacWithSHA1) != 0) return CMP_REQ_AUTH;
        break;
    case PKISENDER_SECRET_VALUE: {
        const PKISecretValue *sv = (const PKISecretValue *)auth->choice;
        if (palg->seq.asn.copy(&palg->seq.asn, &sv->macAlg->seq.asn) != 0) return -1;
        break;
    }
    default: return -1;
    }
    // The answer's names and identifiers, mirrored.
    const PKIHeader *rsp = ctx->header;
    // Both choices are cast to Name below, which is valid only for directoryName, so other name
    // kinds are refused first.
    if (rsp->sender == nullptr || rsp->sender->select != GENNAME_DIRECTORY_NAME ||
        rsp->recipient == nullptr || rsp->recipient->select != GENNAME_DIRECTORY_NAME)
        return CMP_REQ_KIND;
    PKIHeader *h = make<PKIHeader>(AD_PKIHeader);
    Temp hOwner((ASN *)h);
    // Sender and recipient change places, and so do their key identifiers. The answer's
    // senderNonce goes back as recipNonce, the transaction identifier stays the same, and a new
    // sender nonce is generated.
    if (h == nullptr ||
        PKIMSG_MakePKIHeader(h, (const Name *)rsp->recipient->choice,
                             (const Name *)rsp->sender->choice, t, palg, rsp->recipKID,
                             rsp->senderKID, rsp->transactionID, nullptr, rsp->senderNonce) != 0)
        return CMP_REQ_KIND;
    PKIBody *body = make<PKIBody>(AD_PKIBody);
    Temp bodyOwner((ASN *)body);
    // The body only has to be switched to the confirmation choice; no content is filled in before
    // it is protected.
    if (body == nullptr || ASNChoice_Select(body, PKIBODY_PKICONF) != 0) return CMP_REQ_AUTH;
    return protect(msg, h, body, auth) == 0 ? 0 : CMP_REQ_AUTH;
}
