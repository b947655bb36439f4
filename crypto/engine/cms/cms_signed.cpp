// Signed data: building, adding signers, verifying and the readers; see cms.h.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "oxu_cc-3.2/hash_op.h"
#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/cms.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pk_map.h"
#include "oxu_ce-3.2/x509_ext.h"
#include "oxu_ce-3.2/x509_time.h"
#include "asn1_internal.h"
#include "cms_internal.h"

using cms_internal::add_cert;
using cms_internal::names;
using cms_internal::set_sid;

namespace {

struct BufFree {
    ASNBuf *b = nullptr;
    ~BufFree() { free(b); }
};

ASN *make(const ASNDescriptor *d) { return ((ASNNewFunc)d[0].type)(d, nullptr, 0); }

// Contents octets of the ContentInfo's content, in place (no copy of a large content); data is
// null when the content is absent or its length octets do not cover it exactly. An empty content
// (04 00) is present: RFC 5652 5.2 lets eContent hold no octets, and it is signed as such.
ASNBuf content_octets(const ContentInfo *ci) {
    ASNBuf none = {nullptr, 0, 0};
    if (ci == nullptr || ci->content == nullptr || ci->content->data == nullptr ||
        ci->content->len < 2)
        return none;
    ASNBuf b = {ci->content->data, ci->content->len, 1};
    const int32_t len = ASN_getDataLen(&b);
    if (len < 0 || b.index > ci->content->len || len != ci->content->len - b.index) return none;
    ASNBuf view = {ci->content->data + b.index, len, 0};
    return view;
}

bool digest(BYTE *out, BWT *outLen, AlgDesc hash, const ASNBuf *in) {
    if (hash == nullptr || in == nullptr) return false;
    HashContext h;
    HASH_Initialize(&h, hash);
    HASH_Update(&h, in->data, (BWT)in->len);
    HASH_Finalize(out, outLen, &h);
    return true;
}

bool add_attribute(SetOfAttribute *set, int nid, ASN *value) {
    Attribute *a = (Attribute *)make(AD_Attribute);
    bool ok = a != nullptr && value != nullptr && ASNOid_SetByNid(a->type, nid) == 0 &&
              ASNSetOf_Add(a->values, value) == 0 && ASNSetOf_AddP(set, (ASN *)a) == 0;
    if (!ok) ASN_Delete((ASN *)a);
    ASN_Delete(value);
    return ok;
}

// DER of a SET OF holding the elements in the order they are held (received order when
// decoded), so the signed octets are the sender's.
ASNBuf *set_as_received(const ASNSetOf *set) {
    int32_t total = 0;
    for (int32_t i = 0; i < set->size; i++) {
        int32_t n = set->elm[i]->encodeDER(set->elm[i], 0);
        if (n < 1 || n > INT32_MAX / 2 - total) return nullptr;
        total += n;
    }
    BYTE header[8];
    int32_t hl = 0;
    header[hl++] = 0x31;
    ASN_addLenOctet(header, &hl, total);
    ASNBuf *out = ASNBuf_New(hl + total);
    if (out == nullptr) return nullptr;
    memcpy(out->data, header, (size_t)hl);
    out->len = hl;
    for (int32_t i = 0; i < set->size; i++) {
        ASNBuf *e = ASN_EncodeDER(set->elm[i]);
        if (e == nullptr || e->len > hl + total - out->len) {
            free(e);
            free(out);
            return nullptr;
        }
        memcpy(out->data + out->len, e->data, (size_t)e->len);
        out->len += e->len;
        free(e);
    }
    out->index = 0;
    return out;
}

// Puts the elements in their DER order (X.690 11.6), so that the octets signed at building time
// are the ones a reader of the encoding sees, and the value verifies before and after encoding.
bool sort_as_encoded(ASNSetOf *set) {
    const int32_t n = set->size;
    ASNBuf **der = (ASNBuf **)calloc((size_t)(n > 0 ? n : 1), sizeof *der);
    bool ok = der != nullptr;
    for (int32_t i = 0; ok && i < n; i++) ok = (der[i] = ASN_EncodeDER(set->elm[i])) != nullptr;
    auto less = [](const ASNBuf *a, const ASNBuf *b) {
        int32_t m = a->len < b->len ? a->len : b->len;
        int c = memcmp(a->data, b->data, (size_t)m);
        return c < 0 || (c == 0 && a->len < b->len);
    };
    for (int32_t i = 1; ok && i < n; i++)
        for (int32_t j = i; j > 0 && less(der[j], der[j - 1]); j--) {
            ASNBuf *t = der[j];
            der[j] = der[j - 1], der[j - 1] = t;
            ASN *e = set->elm[j];
            set->elm[j] = set->elm[j - 1], set->elm[j - 1] = e;
        }
    for (int32_t i = 0; der != nullptr && i < n; i++) free(der[i]);
    free(der);
    return ok;
}

bool same_int(const ASNInt *a, const ASNInt *b) {
    return a != nullptr && b != nullptr && a->len == b->len &&
           memcmp(a->data, b->data, (size_t)a->len) == 0;
}

// The messageDigest attribute's octets; false unless there is exactly one with one value.
bool message_digest(const ASNStr **out, const SetOfAttribute *attrs, ASN **hold) {
    int found = 0;
    for (int32_t i = 0; i < attrs->size; i++) {
        const Attribute *a = (const Attribute *)attrs->elm[i];
        if (a->type->nid != Nid_messageDigest) continue;
        if (++found > 1 || a->values->size != 1) return false;
        // The value may be a decoded ANY or a value set here: its encoding serves both.
        ASNBuf *v = ASN_EncodeDER(a->values->elm[0]);
        if (v == nullptr) return false;
        *hold = ASNStr_New(AD_OctetString, v, 0);
        bool whole = *hold != nullptr && v->index == v->len;
        free(v);
        if (!whole) return false;
        *out = (const ASNStr *)*hold;
    }
    return found == 1;
}

bool add_digest_alg(DigestAlgorithmIdentifiers *algs, const AlgorithmIdentifier *alg) {
    for (int32_t i = 0; i < algs->size; i++)
        if (((const AlgorithmIdentifier *)algs->elm[i])->algorithm->nid == alg->algorithm->nid)
            return true;
    return ASNSetOf_Add(algs, (const ASN *)alg) == 0;
}

int gen_core(SignedData *sd, const PrivateKeyInfo *pki, const Certificate *signerCert,
             const ASNAny *params, AlgDesc hashAlg, const struct tm *signingTime,
             const SeqOfCertificate *extraCerts, const CertificateRevocationLists *crls) {
    if (ASNInt_SetInt(sd->version, 1) != 0) return -1;
    if (hashAlg != nullptr) {
        AlgorithmIdentifier *alg = (AlgorithmIdentifier *)make(AD_AlgorithmIdentifier);
        int nid = AlgDesc_GetHashAlgNid(hashAlg);
        bool ok = alg != nullptr && nid > 0 && ASNOid_SetByNid(alg->algorithm, nid) == 0 &&
                  ASNSetOf_AddP(sd->digestAlgorithms, (ASN *)alg) == 0;
        if (!ok) {
            ASN_Delete((ASN *)alg);
            return -1;
        }
    }
    if (signerCert != nullptr && !add_cert(sd, signerCert)) return -1;
    for (int32_t i = 0; extraCerts != nullptr && i < extraCerts->size; i++)
        if (!add_cert(sd, (const Certificate *)extraCerts->elm[i])) return -1;
    if (crls != nullptr &&
        (sd->crls != nullptr ||
         ASNSeq_NewSetOptional((ASN **)&sd->crls, &sd->seq, (const ASN *)crls) != 0))
        return -1;
    if (hashAlg == nullptr || signerCert == nullptr) return 0;
    SignerInfo *si = nullptr;
    int rc = SignerInfo_Gen(&si, sd->contentInfo, pki, signerCert, params, hashAlg, signingTime);
    if (rc != 0) return -1;
    if (ASNSetOf_AddP(sd->signerInfos, (ASN *)si) != 0) {
        ASN_Delete((ASN *)si);
        return -1;
    }
    return 0;
}

// Takes over contentInfo; releases everything on failure.
int finish(SignedData **out, ContentInfo *ci, const PrivateKeyInfo *pki, const Certificate *cert,
           const ASNAny *params, AlgDesc hashAlg, const struct tm *signingTime,
           const SeqOfCertificate *extraCerts, const CertificateRevocationLists *crls) {
    SignedData *sd = (SignedData *)make(AD_SignedData);
    if (sd == nullptr || ci == nullptr) {
        ASN_Delete((ASN *)sd);
        ASN_Delete((ASN *)ci);
        return -1;
    }
    ASN_Delete((ASN *)sd->contentInfo);
    sd->contentInfo = ci;
    if (gen_core(sd, pki, cert, params, hashAlg, signingTime, extraCerts, crls) != 0) {
        ASN_Delete((ASN *)sd);
        return -1;
    }
    *out = sd;
    return 0;
}

}  // namespace

namespace cms_internal {

bool set_sid(SignerIdentifier *sid, const Certificate *cert) {
    const TBSCertificate *tbs = cert->tbsCertificate;
    if (ASNChoice_Select(sid, SID_ISSUER_AND_SERIAL_NUMBER) != 0) return false;
    IssuerAndSerialNumber *isn = (IssuerAndSerialNumber *)sid->choice;
    return ASN_Delete((ASN *)isn->issuer), ASN_Delete((ASN *)isn->serialNumber),
           (isn->issuer = (Name *)ASN_Dup((ASN *)tbs->issuer)) != nullptr &&
               (isn->serialNumber = (ASNInt *)ASN_Dup((ASN *)tbs->serialNumber)) != nullptr;
}

bool names(const SignerIdentifier *sid, const Certificate *cert) {
    if (sid == nullptr || cert == nullptr) return false;
    if (sid->select == SID_ISSUER_AND_SERIAL_NUMBER) {
        const IssuerAndSerialNumber *isn = (const IssuerAndSerialNumber *)sid->choice;
        return same_int(isn->serialNumber, cert->tbsCertificate->serialNumber) &&
               Name_Compare(isn->issuer, cert->tbsCertificate->issuer) == 0;
    }
    if (sid->select != SID_SUBJECT_KEY_IDENTIFIER || cert->tbsCertificate->extensions == nullptr)
        return false;
    Extension *e = Extensions_GetPByNid(cert->tbsCertificate->extensions, Nid_subjectKeyIdentifier);
    ASNStr *ski = e ? (ASNStr *)_Extension_GetByType(nullptr, e, AD_OctetString) : nullptr;
    bool same = ski != nullptr && ASNStr_Cmp(ski, (const ASNStr *)sid->choice) == 0;
    ASN_Delete((ASN *)ski);
    return same;
}

bool add_cert(SignedData *sd, const Certificate *cert) {
    if (sd->certificates == nullptr && ASNSeq_NewOptional((ASN **)&sd->certificates, &sd->seq) != 0)
        return false;
    CertificateChoices *cc = (CertificateChoices *)make(AD_CertificateChoices);
    bool ok = cc != nullptr && ASNChoice_Select(cc, CERTCHOICE_CERTIFICATE) == 0 &&
              ASNSeq_copy(cc->choice, (const ASN *)cert) == 0 &&
              ASNSetOf_AddP(sd->certificates, (ASN *)cc) == 0;
    if (!ok) ASN_Delete((ASN *)cc);
    return ok;
}

}  // namespace cms_internal

extern "C" {

OXU_API int SignerInfo_Gen(SignerInfo **out, const ContentInfo *contentInfo,
                           const PrivateKeyInfo *pki, const Certificate *signerCert,
                           const ASNAny *params, AlgDesc hashAlg, const struct tm *signingTime) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (contentInfo == nullptr || hashAlg == nullptr || signerCert == nullptr) return -1;
    SignerInfo *si = (SignerInfo *)make(AD_SignerInfo);
    const int hashNid = AlgDesc_GetHashAlgNid(hashAlg);
    const int type = contentInfo->contentType->nid;
    int rc = si != nullptr && hashNid > 0 && ASNInt_SetInt(si->version, 1) == 0 &&
                     set_sid(si->sid, signerCert) &&
                     ASNOid_SetByNid(si->digestAlgorithm->algorithm, hashNid) == 0
                 ? 0
                 : -1;
    if (rc == 0 && pki != nullptr)
        rc = ASNSeq_copy((ASN *)si->signatureAlgorithm, (const ASN *)pki->privateKeyAlgorithm);
    ASNBuf contentBuf = content_octets(contentInfo);
    const ASNBuf *content = contentBuf.data != nullptr ? &contentBuf : nullptr;
    if (rc == 0 && (signingTime != nullptr || type != Nid_data)) {
        BYTE md[HASH_MAX_DIGEST_LEN];
        BWT mdLen = 0;
        ASNOid *ct = (ASNOid *)make(AD_Oid);
        ASNStr *mds = (ASNStr *)make(AD_OctetString);
        Time *t = signingTime ? (Time *)make(AD_Time) : nullptr;
        bool ok = ct != nullptr && mds != nullptr && digest(md, &mdLen, hashAlg, content) &&
                  ASNOid_SetByNid(ct, type) == 0 && ASNStr_Set(mds, md, (int32_t)mdLen) >= 0 &&
                  (signingTime == nullptr || (t != nullptr && Time_Set(t, signingTime) == 0)) &&
                  ASNSeq_NewOptional((ASN **)&si->signedAttrs, &si->seq) == 0;
        ok = ok && add_attribute(si->signedAttrs, Nid_contentType, (ASN *)ct);
        ct = nullptr;
        ok = ok && add_attribute(si->signedAttrs, Nid_messageDigest, (ASN *)mds);
        mds = nullptr;
        if (ok && t != nullptr)
            ok = add_attribute(si->signedAttrs, Nid_signingTime, (ASN *)t);
        else
            ASN_Delete((ASN *)t);
        ok = ok && sort_as_encoded(si->signedAttrs);
        ASN_Delete((ASN *)ct);
        ASN_Delete((ASN *)mds);
        if (!ok) rc = -1;
    }
    if (rc == 0 && pki != nullptr) {
        BufFree input, sig;
        input.b = si->signedAttrs ? ASN_EncodeDER((ASN *)si->signedAttrs) : nullptr;
        if (input.b != nullptr) input.b->data[0] = 0x31;  // [0] IMPLICIT in the record
        const ASNBuf *signedInput = si->signedAttrs ? input.b : content;
        int sigNid = 0;
        if (signedInput == nullptr) {
            rc = -1;
        } else {
            rc = CKM_Sign(&sig.b, &sigNid, signedInput->data, (BWT)signedInput->len, pki,
                          signerCert, params, hashAlg);
            if (rc == 0 && sigNid == Nid_id_RSASSA_PSS)
                rc = AlgorithmIdentifier_SetNid(si->signatureAlgorithm, Nid_id_RSASSA_PSS, params);
            if (rc == 0 && ASNStr_Set(si->signature, sig.b->data, sig.b->len) < 0) rc = -1;
        }
    }
    if (rc != 0) {
        ASN_Delete((ASN *)si);
        return rc;
    }
    *out = si;
    return 0;
}

OXU_API int SignedData_Gen(SignedData **sd, const ContentInfo *contentInfo,
                           const PrivateKeyInfo *pki, const Certificate *signerCert,
                           const ASNAny *params, AlgDesc hashAlg, const struct tm *signingTime,
                           const SeqOfCertificate *extraCerts,
                           const CertificateRevocationLists *crls) {
    if (sd == nullptr) return -1;
    *sd = nullptr;
    if (contentInfo == nullptr) return -1;
    return finish(sd, (ContentInfo *)ASN_Dup((const ASN *)contentInfo), pki, signerCert, params,
                  hashAlg, signingTime, extraCerts, crls);
}

OXU_API int SignedData_GenWithContent(SignedData **sd, const BYTE *data, BWT length,
                                      const PrivateKeyInfo *pki, const Certificate *signerCert,
                                      const ASNAny *params, AlgDesc hashAlg,
                                      const struct tm *signingTime,
                                      const SeqOfCertificate *extraCerts,
                                      const CertificateRevocationLists *crls) {
    if (sd == nullptr) return -1;
    *sd = nullptr;
    if ((data == nullptr && length > 0) || length > (BWT)(INT32_MAX - ASN_HEADER_STORE)) return -1;
    // The OCTET STRING's DER is written straight into the content's block: a large content is
    // copied once, not through a string value, its encoding and a copy of that.
    BYTE head[ASN_HEADER_STORE];
    const int32_t headLen = ASN_encHeader(head, (int32_t)length, 0, 0x04);
    ContentInfo *ci = (ContentInfo *)make(AD_ContentInfo);
    bool ok = headLen > 0 && ci != nullptr && ContentInfo_SetData(ci, nullptr, Nid_data) == 0 &&
              ASNSeq_NewOptional((ASN **)&ci->content, &ci->seq) == 0;
    BYTE *p =
        ok ? oxu_ce::open_block(&ci->content->data, &ci->content->len, headLen + (int32_t)length)
           : nullptr;
    if (p == nullptr) {
        ASN_Delete((ASN *)ci);
        return -1;
    }
    memcpy(p, head, (size_t)headLen);
    if (length > 0) memcpy(p + headLen, data, (size_t)length);
    return finish(sd, ci, pki, signerCert, params, hashAlg, signingTime, extraCerts, crls);
}

OXU_API int SignedData_GenWithASN(SignedData **sd, int contentTypeNid, ASN *value,
                                  const PrivateKeyInfo *pki, const Certificate *signerCert,
                                  const ASNAny *params, AlgDesc hashAlg,
                                  const struct tm *signingTime, const SeqOfCertificate *extraCerts,
                                  const CertificateRevocationLists *crls) {
    if (sd == nullptr) return -1;
    *sd = nullptr;
    if (value == nullptr) return -1;
    ContentInfo *ci = (ContentInfo *)make(AD_ContentInfo);
    if (ci == nullptr || ContentInfo_SetData(ci, value, contentTypeNid) != 0) {
        ASN_Delete((ASN *)ci);
        return -1;
    }
    return finish(sd, ci, pki, signerCert, params, hashAlg, signingTime, extraCerts, crls);
}

OXU_API int SignedData_AddSign(SignedData *sd, const PrivateKeyInfo *pki,
                               const Certificate *signerCert, const ASNAny *params, AlgDesc hashAlg,
                               const struct tm *signingTime) {
    if (sd == nullptr || pki == nullptr || signerCert == nullptr || hashAlg == nullptr) return -1;
    SignerInfo *si = nullptr;
    int rc = SignerInfo_Gen(&si, sd->contentInfo, pki, signerCert, params, hashAlg, signingTime);
    if (rc != 0) return rc;
    if (!add_digest_alg(sd->digestAlgorithms, si->digestAlgorithm) ||
        ASNSetOf_AddP(sd->signerInfos, (ASN *)si) != 0) {
        ASN_Delete((ASN *)si);
        return -1;
    }
    // Kept for peers: the certificate goes in again even when the set holds it already.
    return add_cert(sd, signerCert) ? 0 : -1;
}

OXU_API int SignedData_VerifySign(const SignedData *sd, const Certificate *signerCert,
                                  const ASNAny *params, int signerIndex) {
    if (sd == nullptr || sd->signerInfos == nullptr) return -1;
    const SignerInfo *si = nullptr;
    const Certificate *cert = signerCert;
    if (signerCert != nullptr) {
        for (int32_t i = 0; si == nullptr && i < sd->signerInfos->size; i++)
            if (names(((const SignerInfo *)sd->signerInfos->elm[i])->sid, signerCert))
                si = (const SignerInfo *)sd->signerInfos->elm[i];
        if (si == nullptr) return CMS_ERR_NO_SIGNER;
    } else {
        if (signerIndex < 0 || signerIndex >= sd->signerInfos->size) return -1;
        si = (const SignerInfo *)sd->signerInfos->elm[signerIndex];
        const CertificateSet *set = sd->certificates;
        if (set == nullptr || set->size == 0) return CMS_ERR_NO_SIGNER;
        for (int32_t i = 0; cert == nullptr && i < set->size; i++) {
            const CertificateChoices *cc = (const CertificateChoices *)set->elm[i];
            const Certificate *c = nullptr;
            if (cc->select == CERTCHOICE_CERTIFICATE)
                c = (const Certificate *)cc->choice;
            else if (cc->select == CERTCHOICE_EXTENDED_CERTIFICATE)
                c = ((const ExtendedCertificateInfo *)cc->choice)->certificate;
            else
                return -1;
            if (names(si->sid, c)) cert = c;
        }
        if (cert == nullptr) return CMS_ERR_NO_SIGNER;
    }
    const int digestNid = si->digestAlgorithm->algorithm->nid;
    const int sigAlgNid = si->signatureAlgorithm->algorithm->nid;
    BufFree input;
    ASNBuf contentBuf = content_octets(sd->contentInfo);
    const ASNBuf *content = contentBuf.data != nullptr ? &contentBuf : nullptr;
    if (si->signedAttrs != nullptr) {
        if (content == nullptr) return -1;
        const ASNStr *md = nullptr;
        ASN *hold = nullptr;
        BYTE want[HASH_MAX_DIGEST_LEN];
        BWT wantLen = 0;
        bool ok = message_digest(&md, si->signedAttrs, &hold) &&
                  digest(want, &wantLen, AlgNid_GetHashAlgDesc(digestNid), content) &&
                  md->len == (int32_t)wantLen && memcmp(md->data, want, wantLen) == 0;
        ASN_Delete(hold);
        if (!ok) return -1;
        input.b = set_as_received(si->signedAttrs);
    }
    const ASNBuf *in = si->signedAttrs != nullptr ? input.b : content;
    if (in == nullptr) return -1;
    ASNBuf sig = {si->signature->data, si->signature->len, 0};
    if (sigAlgNid == Nid_id_RSASSA_PSS)
        return CKM_VerifySignEx(&sig, in->data, (BWT)in->len, cert, params, Nid_id_RSASSA_PSS,
                                digestNid);
    return CKM_VerifySign(&sig, in->data, (BWT)in->len, cert, params,
                          AlgNid_GetSigAlgNid(sigAlgNid, digestNid));
}

OXU_API int SignedData_GetNumSignerInfo(const SignedData *sd) {
    return sd == nullptr || sd->signerInfos == nullptr ? -1 : sd->signerInfos->size;
}

OXU_API int SignedData_GetContentInfo(ContentInfo **out, const SignedData *sd) {
    if (out == nullptr) return -1;
    *out = sd && sd->contentInfo ? (ContentInfo *)ASN_Dup((const ASN *)sd->contentInfo) : nullptr;
    return *out == nullptr ? -1 : 0;
}

OXU_API int SignedData_GetIssuerAndSerialNumber(Name **issuer, ASNInt **serialNumber,
                                                const SignedData *sd, int signerIndex) {
    if (issuer == nullptr || serialNumber == nullptr) return -1;
    *issuer = nullptr;
    *serialNumber = nullptr;
    if (sd == nullptr || signerIndex < 0 || signerIndex >= SignedData_GetNumSignerInfo(sd))
        return -1;
    const SignerInfo *si = (const SignerInfo *)sd->signerInfos->elm[signerIndex];
    if (si->sid->select != SID_ISSUER_AND_SERIAL_NUMBER) return -1;
    const IssuerAndSerialNumber *isn = (const IssuerAndSerialNumber *)si->sid->choice;
    *issuer = (Name *)ASN_Dup((const ASN *)isn->issuer);
    *serialNumber = (ASNInt *)ASN_Dup((const ASN *)isn->serialNumber);
    if (*issuer == nullptr || *serialNumber == nullptr) {
        ASN_Delete((ASN *)*issuer);
        ASN_Delete((ASN *)*serialNumber);
        *issuer = nullptr;
        *serialNumber = nullptr;
        return -1;
    }
    return 0;
}

OXU_API int SignedData_GetCertificates(SeqOfCertificate **out, const SignedData *sd) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (sd == nullptr || sd->certificates == nullptr || sd->certificates->size == 0) return -1;
    SeqOfCertificate *list = (SeqOfCertificate *)make(AD_SeqOfCertificate);
    if (list == nullptr) return -1;
    for (int32_t i = 0; i < sd->certificates->size; i++) {
        const CertificateChoices *cc = (const CertificateChoices *)sd->certificates->elm[i];
        const ASN *c = cc->select == CERTCHOICE_CERTIFICATE ? cc->choice
                       : cc->select == CERTCHOICE_EXTENDED_CERTIFICATE
                           ? (const ASN *)((const ExtendedCertificateInfo *)cc->choice)->certificate
                           : nullptr;
        if (c != nullptr && ASNSeqOf_Add(list, c) != 0) {
            ASN_Delete((ASN *)list);
            return -1;
        }
    }
    *out = list;
    return 0;
}

OXU_API int SignedData_GetCRLs(CertificateRevocationLists **out, const SignedData *sd) {
    if (out == nullptr) return -1;
    *out = sd && sd->crls ? (CertificateRevocationLists *)ASN_Dup((const ASN *)sd->crls) : nullptr;
    return *out == nullptr ? -1 : 0;
}

}  // extern "C"
