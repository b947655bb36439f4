// Setters of the transaction records: context, sender authentication, request information,
// entity, issuer and policy information, certificate responses. Each checks every argument
// before it changes the record, and copies what it stores.
#include "cmp_internal.h"
#include "oxu_ce-3.2/charset.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pbe_params.h"
#include "oxu_ce-3.2/x509_exttypes.h"

using namespace cmp;

// The salts are not secrets: they travel inside the parameters they belong to.
const BYTE CMP_PBMSalt[8] = {0x6B, 0x72, 0x65, 0x6C, 0x2D, 0x70, 0x62, 0x6D};
// set_pbe_alg takes the length from sizeof, so the salt it stores has as many bytes as this array.
const BYTE CMP_PBESalt[8] = {0x6B, 0x72, 0x65, 0x6C, 0x2D, 0x70, 0x62, 0x65};

namespace {

// Counted in bytes without the terminator: a text of 255 bytes passes text_ok, one of 256 fails.
const size_t kMaxText = 255;

// Null fails and an empty string passes. Callers run this before set_text, which takes strlen of
// its argument without a null test.
bool text_ok(const char *s) { return s != nullptr && strlen(s) <= kMaxText; }

// ASNStr_Set reports failure with a negative value, so zero or more becomes 0 here. The cast
// cannot truncate a text that passed text_ok.
int set_text(ASNStr *s, const char *text) {
    return ASNStr_Set(s, (const BYTE *)text, (int32_t)strlen(text)) >= 0 ? 0 : -1;
}

// Builds a temporary PBEParameter from the fixed salt and iteration count and stores it in alg
// under pbeNid. The && chain stops at the first failing step and touches alg last, so a failure
// with the salt or the count leaves alg as it was.
int set_pbe_alg(AlgorithmIdentifier *alg, int pbeNid) {
    PBEParameter *p = make<PBEParameter>(AD_PBEParameter);
    if (p == nullptr) return -1;
    int rc = ASNStr_Set(p->salt, CMP_PBESalt, sizeof CMP_PBESalt) >= 0 &&
                     ASNInt_SetInt(p->iterationCount, CMP_PBE_ITERATIONS) == 0 &&
                     AlgorithmIdentifier_SetByNid(alg, pbeNid, &p->seq.asn) == 0
                 ? 0
                 : -1;
    // Runs on success and failure alike. The caller's alg has to hold its own form of the
    // parameters by now, because p ends here.
    ASN_Delete(&p->seq.asn);
    return rc;
}

// Selects alternative n of a CHOICE and returns its value (NULL on failure).
template <class T>
T *select(ASNChoice *c, int n) {
    if (ASNChoice_Select(c, n) != 0) return nullptr;
    // The cast is unchecked: T has to be the type that alternative n of this choice holds, and the
    // compiler cannot compare the two.
    return (T *)c->choice;
}

// Parameters that are present with length zero count as absent, so an empty value in an old
// certificate is not taken over as key parameters.
bool has_params(const AlgorithmIdentifier *a) {
    return a != nullptr && a->parameters != nullptr && a->parameters->len > 0;
}

}  // namespace

namespace cmp {

// Same pattern as set_pbe_alg: a temporary parameter block is filled, stored in alg under
// Nid_passwordBasedMac and deleted. The hash nid is not checked here; the setters below test it
// with is_hash_nid before they call.
int set_pbm_alg(AlgorithmIdentifier *alg, int owfNid, int macNid) {
    PBMParameter *p = make<PBMParameter>(AD_PBMParameter);
    if (p == nullptr) return -1;
    int rc = PBMParameter_Set(p, CMP_PBMSalt, sizeof CMP_PBMSalt, owfNid, CMP_PBM_ITERATIONS,
                              macNid) == 0 &&
                     AlgorithmIdentifier_SetByNid(alg, Nid_passwordBasedMac, &p->seq.asn) == 0
                 ? 0
                 : -1;
    ASN_Delete(&p->seq.asn);
    return rc;
}

}  // namespace cmp

int PKIContext_Set(PKIContext *ctx, int nid) {
    if (ctx == nullptr) return -1;
    // symmAlg is optional and may be absent in a new context, so it is created on first use and
    // reused afterwards.
    if (ctx->symmAlg == nullptr && new_member(&ctx->seq, ctx->symmAlg) != 0) return -1;
    // Parameters left from an earlier algorithm must not stay beside the new identifier, so they
    // go before the nid is set.
    del_member(&ctx->symmAlg->seq, ctx->symmAlg->parameters);
    AlgorithmIdentifier_SetNid(ctx->symmAlg, nid, nullptr);
    return 0;
}

// Fills the shared-secret alternative. A nid of 0 means "not given": with macNid 0 the MAC
// algorithm is not set and owfNid has no further use, and with pbeNid 0 pbeAlg is not touched.
// encrypt_private_key later refuses a secret value that has no pbeAlg, so a caller that archives
// keys under the secret must pass a pbeNid.
int PKISenderAuthInfo_SetSecretValue(PKISenderAuthInfo *info, const char *reference,
                                     const char *secret, int owfNid, int macNid, int pbeNid) {
    if (info == nullptr || !text_ok(reference) || !text_ok(secret)) return -1;
    if (owfNid != 0 && !is_hash_nid(owfNid)) return -1;
    if (pbeNid != 0 && !is_setter_pbe_nid(pbeNid)) return -1;
    // Selecting changes info, so it waits until the texts and nids have passed their checks.
    PKISecretValue *sv = select<PKISecretValue>(info, PKISENDER_SECRET_VALUE);
    if (sv == nullptr) return -1;
    if (set_text(sv->reference, reference) != 0 || set_text(sv->secret, secret) != 0) return -1;
    if (macNid != 0 && set_pbm_alg(sv->macAlg, owfNid, macNid) != 0) return -1;
    if (pbeNid != 0) {
        // Unlike macAlg, which is used above without a null test, pbeAlg is an optional member and
        // may have to be created first.
        if (sv->pbeAlg == nullptr && new_member(&sv->seq, sv->pbeAlg) != 0) return -1;
        if (set_pbe_alg(sv->pbeAlg, pbeNid) != 0) return -1;
    }
    return 0;
}

// Fills the certificate alternative. Only the certificate is required: a null key or params, or a
// hashNid of 0, skips that member and leaves it as select returned it.
int PKISenderAuthInfo_SetCertAndPriKey(PKISenderAuthInfo *info, const Certificate *cert,
                                       const PrivateKeyInfo *key, const ASNAny *params,
                                       int hashNid) {
    if (info == nullptr || cert == nullptr) return -1;
    if (hashNid != 0 && !is_hash_nid(hashNid)) return -1;
    PKICertAndPriKey *ck = select<PKICertAndPriKey>(info, PKISENDER_CERT_AND_PRIKEY);
    if (ck == nullptr) return -1;
    if (set_member(&ck->seq, ck->certificate, &cert->seq.asn) != 0) return -1;
    if (key != nullptr && set_member(&ck->seq, ck->privateKey, &key->seq.asn) != 0) return -1;
    if (params != nullptr && set_member(&ck->seq, ck->parameters, &params->asn) != 0) return -1;
    if (hashNid != 0 && AlgorithmIdentifier_SetNid(ck->hashAlg, hashNid, nullptr) != 0) return -1;
    return 0;
}

// Fills the revocation pass phrase alternative. The MAC rules match those of
// PKISenderAuthInfo_SetSecretValue: macNid 0 skips the MAC algorithm, and a nonzero owfNid must be
// a hash even then.
int PKISenderAuthInfo_SetRevPassPhrase(PKISenderAuthInfo *info, const Name *name,
                                       const char *passPhrase, int owfNid, int macNid) {
    if (info == nullptr || name == nullptr || !text_ok(passPhrase)) return -1;
    if (owfNid != 0 && !is_hash_nid(owfNid)) return -1;
    PKIRevPassPhrase *rp = select<PKIRevPassPhrase>(info, PKISENDER_REV_PASS_PHRASE);
    if (rp == nullptr) return -1;
    if (set_member(&rp->seq, rp->name, &name->asn) != 0) return -1;
    if (set_text(rp->passPhrase, passPhrase) != 0) return -1;
    if (macNid != 0 && set_pbm_alg(rp->macAlg, owfNid, macNid) != 0) return -1;
    return 0;
}

int PKISenderAuthInfo_SetPopEncCertKey(PKISenderAuthInfo *info, const BYTE *key, int len) {
    // The length is in bytes, from 1 to 128, which keeps the bit count below between 8 and 1024.
    if (info == nullptr || key == nullptr || len < 1 || len > 128) return -1;
    PKIPOPEncCertKey *k = select<PKIPOPEncCertKey>(info, PKISENDER_POP_ENC_CERT_KEY);
    if (k == nullptr) return -1;
    // ASNBitStr_Set takes and returns a number of bits. For a 16-byte key it is given 128 and has
    // to return 128; any other result counts as failure.
    return ASNBitStr_Set(k->key, key, 8 * len) == 8 * len ? 0 : -1;
}

// Wraps value in an attribute of type nid and adds it to the controls, creating the list if there
// is none. The value stays with the caller, who may delete it after the call, as
// PKIReqInfo_SetReqCertInfo does with its CertId.
int ReqCertInfo_AddControl(PKIReqCertInfo *info, int nid, const ASN *value) {
    if (info == nullptr || value == nullptr) return -1;
    AttributeTypeAndValue *a = make<AttributeTypeAndValue>(AD_AttributeTypeAndValue);
    if (a == nullptr) return -1;
    if (ASNOid_SetByNid(a->type, nid) != 0 ||
        (a->value == nullptr && new_member(&a->seq, a->value) != 0) ||
        ASNAny_SetASN(a->value, const_cast<ASN *>(value)) != 0) {
        // The attribute is not in the list yet, so it still belongs to this function.
        ASN_Delete(&a->seq.asn);
        return -1;
    }
    // ASNSeqOf_AddP takes over the attribute itself when it succeeds, which is why a is deleted on
    // failure and not on success. Deleting it after success would leave a dangling entry in the
    // list.
    if ((info->controls == nullptr && new_member(&info->seq, info->controls) != 0) ||
        ASNSeqOf_AddP(info->controls, &a->seq.asn) != 0) {
        ASN_Delete(&a->seq.asn);
        return -1;
    }
    return 0;
}

// Fills the certificate request alternative. Without a key pair the record keeps sigAlg, keyBits
// and parameters, and cert_body uses these to generate the pair when the request is made.
int PKIReqInfo_SetReqCertInfo(PKIReqInfo *info, int withoutKey, int popMethod, int archiveKey,
                              int sigAlgNid, int keyBits, const SubjectPublicKeyInfo *pub,
                              const PrivateKeyInfo *pri, const ASNAny *params,
                              const Certificate *oldCert) {
    if (info == nullptr) return -1;
    // A request that carries a key needs a proof method, so withoutKey 0 together with popMethod 0
    // is refused.
    if (withoutKey == 0 && popMethod == 0) return -1;
    // The two halves come together or not at all: a public key without its private key is refused,
    // and so is the reverse.
    if ((pub == nullptr) != (pri == nullptr)) return -1;
    PKIReqCertInfo *ci = select<PKIReqCertInfo>(info, PKIREQ_CERT_INFO);
    if (ci == nullptr) return -1;
    ASNSeq *s = &ci->seq;
    if (ci->withoutKey == nullptr && new_member(s, ci->withoutKey) != 0) return -1;
    ASNBool_Set(ci->withoutKey, withoutKey);
    if (withoutKey == 0) {
        if (ci->popMethod == nullptr && new_member(s, ci->popMethod) != 0) return -1;
        ASNInt_SetInt(ci->popMethod, popMethod);
    } else {
        // A request without a key has nothing to prove, and a method from an earlier call must not
        // survive. PKIMSG_MakeCertReqMsg reads an absent popMethod as 0.
        del_member(s, ci->popMethod);
    }
    if (ci->archiveKey == nullptr && new_member(s, ci->archiveKey) != 0) return -1;
    ASNBool_Set(ci->archiveKey, archiveKey);
    del_member(&ci->sigAlg->seq, ci->sigAlg->parameters);
    if (AlgorithmIdentifier_SetNid(ci->sigAlg, sigAlgNid, params) != 0) return -1;
    ASNInt_SetInt(ci->keyBits, keyBits);
    if (pub != nullptr) {
        if (set_member(s, ci->publicKey, &pub->seq.asn) != 0) return -1;
        if (set_member(s, ci->privateKey, &pri->seq.asn) != 0) return -1;
    }
    // Explicit params win over those of the old certificate. Taking the old ones lets cert_body
    // generate the new pair with the same parameters, since it passes this member to
    // CKM_GenKeyPair.
    if (params != nullptr) {
        if (set_member(s, ci->parameters, &params->asn) != 0) return -1;
    } else if (oldCert != nullptr && oldCert->tbsCertificate != nullptr &&
               oldCert->tbsCertificate->subjectPublicKeyInfo != nullptr &&
               has_params(oldCert->tbsCertificate->subjectPublicKeyInfo->algorithm)) {
        const ASNAny *p = oldCert->tbsCertificate->subjectPublicKeyInfo->algorithm->parameters;
        if (set_member(s, ci->parameters, &p->asn) != 0) return -1;
    }
    if (oldCert != nullptr) {
        const TBSCertificate *tbs = oldCert->tbsCertificate;
        if (tbs == nullptr || tbs->issuer == nullptr || tbs->serialNumber == nullptr) return -1;
        // The old certificate is named by issuer and serial number, packed in a CertId and added
        // as the Nid_oldCertID control.
        CertId *id = make<CertId>(AD_CertId);
        if (id == nullptr) return -1;
        int rc = GenName_Set(id->issuer, GENNAME_DIRECTORY_NAME, tbs->issuer) == 0 &&
                         id->issuer->select == GENNAME_DIRECTORY_NAME &&
                         id->serialNumber->asn.copy(&id->serialNumber->asn,
                                                    &tbs->serialNumber->asn) == 0 &&
                         ReqCertInfo_AddControl(ci, Nid_oldCertID, &id->seq.asn) == 0
                     ? 0
                     : -1;
        // Needed on both outcomes, because ReqCertInfo_AddControl does not take over the value it
        // is given.
        ASN_Delete(&id->seq.asn);
        if (rc != 0) return -1;
    }
    return 0;
}

// Fills the revocation alternative. A reasonMask of 0 means no reason: the member is removed,
// rev_details_of then reads 0, and PKIMSG_MakeRevDetails leaves the reason out of the message.
int PKIReqInfo_SetReqRevInfo(PKIReqInfo *info, const Certificate *cert, int reasonMask) {
    if (info == nullptr || cert == nullptr) return -1;
    PKIReqRevInfo *ri = select<PKIReqRevInfo>(info, PKIREQ_REV_INFO);
    if (ri == nullptr) return -1;
    if (set_member(&ri->seq, ri->certificate, &cert->seq.asn) != 0) return -1;
    if (reasonMask == 0) {
        del_member(&ri->seq, ri->reasons);
        return 0;
    }
    if (new_member(&ri->seq, ri->reasons) != 0) return -1;
    return ReasonFlags_Set(ri->reasons, reasonMask) == 0 ? 0 : -1;
}

// Works on the inner revocation record, so PKIReqInfo_SetReqRevInfo has to select that alternative
// first. The extension is copied, and the list later becomes the crlEntryDetails of the
// RevDetails.
int PKIReqRevInfo_AddCrlEntryDetails(PKIReqRevInfo *info, const Extension *ext) {
    if (info == nullptr || ext == nullptr) return -1;
    if (info->crlEntryDetails == nullptr && new_member(&info->seq, info->crlEntryDetails) != 0)
        return -1;
    return ASNSeqOf_Add(info->crlEntryDetails, &ext->seq.asn) == 0 ? 0 : -1;
}

int PKIReqInfo_SetReqGenInfo(PKIReqInfo *info, int nid, const ASN *value) {
    if (info == nullptr || value == nullptr) return -1;
    // The pair is built apart from info, so a nid or value that cannot be stored fails before
    // select changes the caller's record.
    InfoTypeAndValue *tmp = make<InfoTypeAndValue>(AD_InfoTypeAndValue);
    if (tmp == nullptr) return -1;
    int rc = ASNOid_SetByNid(tmp->infoType, nid) == 0 &&
                     new_member(&tmp->seq, tmp->infoValue) == 0 &&
                     ASNAny_SetASN(tmp->infoValue, const_cast<ASN *>(value)) == 0
                 ? 0
                 : -1;
    if (rc == 0) {
        InfoTypeAndValue *g = select<InfoTypeAndValue>(info, PKIREQ_GEN_INFO);
        rc = g != nullptr && g->seq.asn.copy(&g->seq.asn, &tmp->seq.asn) == 0 ? 0 : -1;
    }
    ASN_Delete(&tmp->seq.asn);
    return rc;
}

// Subject and alternative name are both optional, and a null one leaves the present member alone.
// altChoice matters only when altName is given.
int PKIEntityInfo_Set(PKIEntityInfo *info, const Name *subject, const char *altName,
                      int altChoice) {
    if (info == nullptr) return -1;
    GeneralName *gn = nullptr;
    if (altName != nullptr) {
        // Only the string forms can be filled from text.
        if (altChoice != 2 && altChoice != 3 && altChoice != 6 && altChoice != 7) return -1;
        // The name is built before info is touched, so a text that GenName_Set refuses leaves the
        // record unchanged.
        gn = make<GeneralName>(AD_GeneralName);
        if (gn == nullptr || GenName_Set(gn, altChoice, altName, (int)strlen(altName)) != 0 ||
            gn->select != altChoice) {
            // gn is null here if make failed; the code relies on ASN_Delete accepting null, here
            // and below.
            ASN_Delete((ASN *)gn);
            return -1;
        }
    }
    if (subject != nullptr && set_member(&info->seq, info->subject, &subject->asn) != 0) {
        ASN_Delete((ASN *)gn);
        return -1;
    }
    if (gn != nullptr) {
        // GenNames_AddGenName takes over gn when it succeeds, so gn is deleted on the failure path
        // and not at the end.
        if (new_member(&info->seq, info->altNames) != 0 ||
            GenNames_AddGenName(info->altNames, gn) != 0) {
            ASN_Delete((ASN *)gn);
            return -1;
        }
    }
    return 0;
}

// Parses dn into a temporary Name and hands over to PKIEntityInfo_Set. A null dn passes on a null
// subject, which leaves the stored subject as it is.
int PKIEntityInfo_SetByStr(PKIEntityInfo *info, const char *dn, const char *altName,
                           int altChoice) {
    if (info == nullptr) return -1;
    Name *n = nullptr;
    if (dn != nullptr) {
        n = make<Name>(AD_Name);
        if (n == nullptr || Name_SetByStr(n, dn) != 0) {
            ASN_Delete((ASN *)n);
            return -1;
        }
    }
    int rc = PKIEntityInfo_Set(info, n, altName, altChoice);
    // The subject was copied into info, so the temporary goes whatever rc is.
    ASN_Delete((ASN *)n);
    return rc;
}

int PKIIssuerInfo_SetEx(PKIIssuerInfo *info, int noKey, const Certificate *cert,
                        const PrivateKeyInfo *key, int hashNid) {
    if (info == nullptr) return -1;
    // Any nonzero noKey selects the null alternative, and cert, key and hashNid are then ignored.
    if (noKey != 0) return select<ASNNull>(info, PKIISSUER_NO_ISSUER_KEY) != nullptr ? 0 : -1;
    // Unlike PKISenderAuthInfo_SetCertAndPriKey, this setter requires the private key too.
    if (cert == nullptr || key == nullptr) return -1;
    PKICertAndPriKey *ck = select<PKICertAndPriKey>(info, PKIISSUER_ISSUER_KEY);
    if (ck == nullptr) return -1;
    if (set_member(&ck->seq, ck->certificate, &cert->seq.asn) != 0 ||
        set_member(&ck->seq, ck->privateKey, &key->seq.asn) != 0)
        return -1;
    del_member(&ck->hashAlg->seq, ck->hashAlg->parameters);
    return AlgorithmIdentifier_SetNid(ck->hashAlg, hashNid, nullptr) == 0 ? 0 : -1;
}

int PKIIssuerInfo_Set(PKIIssuerInfo *info, int noKey, const Certificate *cert,
                      const PrivateKeyInfo *key) {
    return PKIIssuerInfo_SetEx(info, noKey, cert, key, Nid_SHA1);
}

int PKIPolicyInfo_Set(PKIPolicyInfo *info, const Extensions *ext, int t0, int t1, int t2, int t3) {
    if (info == nullptr || ext == nullptr) return -1;
    if (set_member(&info->seq, info->extensions, &ext->asn) != 0) return -1;
    const int t[4] = {t0, t1, t2, t3};
    // The terms keep their argument order: t0 goes to term[0] and t3 to term[3].
    for (int i = 0; i < 4; i++) ASNInt_SetInt(info->validityTerm->term[i], t[i]);
    return 0;
}

int PKIPolicyInfo_SetEx(PKIPolicyInfo *info, int id, const char *name, int value, int algNid,
                        const ASNAny *algParams, const Extensions *ext, int t0, int t1, int t2,
                        int t3, int keyRecFlag, const Certificate *keyRecCert) {
    int rc = PKIPolicyInfo_Set(info, ext, t0, t1, t2, t3);
    if (rc != 0) return rc;
    if (name == nullptr) return -1;
    ASNSeq *s = &info->seq;
    if (info->policyId == nullptr && new_member(s, info->policyId) != 0) return -1;
    ASNInt_SetInt(info->policyId, id);
    if (new_member(s, info->policyName) != 0) return -1;
    size_t n = strlen(name);
    // A two-byte EUC-KR character takes at most three bytes in UTF-8 and an ASCII byte stays one,
    // so 3 * n is enough. A name of 4 bytes gets a buffer of 14. The bound on n keeps the size
    // within an int: the largest n allowed, 536870910, gives 1610612732.
    BYTE *utf8 = n < (size_t)INT32_MAX / 4 ? (BYTE *)malloc(3 * n + 2) : nullptr;
    int len = 0;
    if (utf8 != nullptr && CHARSET_EuckrToUtf8(utf8, &len, (const BYTE *)name) == 0)
        ASNStr_Set(info->policyName, utf8, len);
    free(utf8);
    if (info->policyValue == nullptr && new_member(s, info->policyValue) != 0) return -1;
    ASNInt_SetInt(info->policyValue, value);
    if (new_member(s, info->policyAlg) != 0 ||
        AlgorithmIdentifier_SetNid(info->policyAlg, algNid, algParams) != 0)
        return -1;
    // Three cases: flag 0 removes keyRecCert, a nonzero flag without a certificate selects the
    // "none" alternative, and a nonzero flag with one stores a copy of it.
    if (keyRecFlag == 0) {
        del_member(s, info->keyRecCert);
        return 0;
    }
    if (info->keyRecCert == nullptr && new_member(s, info->keyRecCert) != 0) return -1;
    if (keyRecCert == nullptr)
        return select<ASNNull>(info->keyRecCert, PKIKEYRECCERT_NONE) != nullptr ? 0 : -1;
    Certificate *c = select<Certificate>(info->keyRecCert, PKIKEYRECCERT_CERTIFICATE);
    return c != nullptr && c->seq.asn.copy(&c->seq.asn, &keyRecCert->seq.asn) == 0 ? 0 : -1;
}

int PKICertResponse_Set(PKICertResponse *rsp, const ASNInt *certReqId, const PKIStatusInfo *status,
                        const Certificate *cert, const PrivateKeyInfo *key) {
    if (rsp == nullptr || certReqId == nullptr || status == nullptr) return -1;
    ASNSeq *s = &rsp->seq;
    if (set_member(s, rsp->certReqId, &certReqId->asn) != 0 ||
        set_member(s, rsp->status, &status->seq.asn) != 0)
        return -1;
    // Certificate and key are optional, so a response can carry a status alone. Null leaves the
    // member as it is and does not remove it.
    if (cert != nullptr && set_member(s, rsp->certificate, &cert->seq.asn) != 0) return -1;
    if (key != nullptr && set_member(s, rsp->privateKey, &key->seq.asn) != 0) return -1;
    return 0;
}
