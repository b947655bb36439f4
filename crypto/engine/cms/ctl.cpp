// Certificate trust lists: see ctl.h.
#include <string.h>

#include "oxu_cc-3.2/hash_op.h"
#include "oxu_ce-3.2/ctl.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pk_map.h"

// Builds, signs, reads and searches a list that names certificates by the digest of their DER
// encoding. CTL_Set fills the list and records the hash, CTL_Sign wraps it in signed data, and
// read_signed undoes that wrapping for the three reading calls. CTL_CheckCertIn hashes a
// certificate with the recorded algorithm and looks for the result among the subjects. Reading a
// list does not check its signature; CTL_VerifySign does that as a separate step on the encoded
// form.
#define E ASN_ENTRY
#define H ASN_DESCRIPTOR_HEAD
#define END ASN_DESCRIPTOR_END

namespace {

// Digest of the certificate's whole DER; false when it does not encode.
bool cert_digest(BYTE *out, BWT *outLen, const Certificate *cert, AlgDesc hash) {
    // The structure is encoded afresh, so the digest covers the encoder's output. The out buffer
    // needs room for HASH_MAX_DIGEST_LEN bytes, as both callers provide.
    ASNBuf *der = ASN_EncodeDER((ASN *)cert);
    if (der == nullptr) return false;
    HashContext ctx;
    HASH_Initialize(&ctx, hash);
    HASH_Update_clone(&ctx, der->data, (BWT)der->len);
    HASH_Finalize(out, outLen, &ctx);
    ASNBuf_Delete(der);
    return true;
}

// Appends one entry holding only the digest; the optional attributes stay absent.
bool add_subject(CertificateTrustList *ctl, const Certificate *cert, AlgDesc hash) {
    BYTE md[HASH_MAX_DIGEST_LEN];
    BWT mdLen = 0;
    if (!cert_digest(md, &mdLen, cert, hash)) return false;
    TrustedSubject *ts = (TrustedSubject *)ASNSeq_New(AD_TrustedSubject, nullptr, 0);
    // The digest is set before the entry joins the list, so the list never holds a half-filled
    // one. Once ASNSeqOf_AddP succeeds the list owns ts; until then it has to be freed here.
    if (ts == nullptr || ASNStr_Set(ts->subjectIdentifier, md, (int32_t)mdLen) < 0 ||
        ASNSeqOf_AddP(ctl->trustedSubjects, (ASN *)ts) != 0) {
        ASN_Delete((ASN *)ts);
        return false;
    }
    return true;
}

// ContentInfo, signed data and list of a signed form read at the buffer's position; the
// content types are checked only with checkTypes. The position goes back to 0.
CertificateTrustList *read_signed(SignedData **sdOut, ASNBuf *in, bool checkTypes) {
    // Given a buffer, ASNSeq_New decodes from it; given null, as in CTL_Sign, it makes an empty
    // structure.
    ContentInfo *ci = (ContentInfo *)ASNSeq_New(AD_ContentInfo, in, 0);
    // The rewind comes before the result is tested, so the position is reset on failure too, and
    // the same buffer can go to CTL_VerifySign next.
    in->index = 0;
    SignedData *sd = nullptr;
    CertificateTrustList *ctl = nullptr;
    // The order matters: each step dereferences what the one before it produced, and && stops at
    // the first failure. Two layers are opened, first the signed data and then the list inside it.
    bool ok = ci != nullptr && (!checkTypes || ci->contentType->nid == Nid_signedData) &&
              _ContentInfo_GetData((ASN **)&sd, ci, AD_SignedData) == 0 &&
              (!checkTypes || sd->contentInfo->contentType->nid == Nid_msCTL) &&
              _ContentInfo_GetData((ASN **)&ctl, sd->contentInfo, AD_CertificateTrustList) == 0;
    ASN_Delete((ASN *)ci);
    // Either pointer may still be null here, depending on how far the chain got.
    if (!ok) {
        ASN_Delete((ASN *)ctl);
        ASN_Delete((ASN *)sd);
        return nullptr;
    }
    // The caller takes ownership of the signed data if it asked for it. On failure *sdOut is not
    // written, so the caller should set it to null beforehand.
    if (sdOut != nullptr)
        *sdOut = sd;
    else
        ASN_Delete((ASN *)sd);
    return ctl;
}

}  // namespace

extern "C" {

const ASNDescriptor AD_SubjectUsage[] = {H(ASNSeqOf_New, 0x30), E(AD_Oid, 0, 0), END};
const ASNDescriptor AD_TrustedSubject[] = {H(ASNSeq_New, 0x30), E(AD_OctetString, 0, 0),
                                           E(AD_SetOfAttribute, ASN_OPTIONAL, 0), END};
const ASNDescriptor AD_TrustedSubjects[] = {H(ASNSeqOf_New, 0x30), E(AD_TrustedSubject, 0, 0), END};
// The optional fields carry no context tags, so the universal tag shows which are present: after
// the usages, 0x04 is the list identifier, 0x02 the sequence number, and anything else must be the
// first time. A version of 1 is the default, which DER leaves out.
const ASNDescriptor AD_CertificateTrustList[] = {H(ASNSeq_New, 0x30),
                                                 E(AD_Integer, ASN_DEFAULT, Default_integer_1),
                                                 E(AD_SubjectUsage, 0, 0),
                                                 E(AD_OctetString, ASN_OPTIONAL, 0),
                                                 E(AD_Integer, ASN_OPTIONAL, 0),
                                                 E(AD_Time, 0, 0),
                                                 E(AD_Time, 0, 0),
                                                 E(AD_AlgorithmIdentifier, 0, 0),
                                                 E(AD_TrustedSubjects, 0, 0),
                                                 E(AD_Extensions, ASN_OPTIONAL, 0),
                                                 END};

// Fills in only what is passed: null pointers and a negative sequence number leave their fields
// alone. Usages and certificates are appended, while other fields are replaced, so repeated calls
// must keep to one hash. A failure returns -1 and leaves the changes made so far in place.
OXU_API int CTL_Set(CertificateTrustList *ctl, const Oid *usages, int usageCount,
                    const BYTE *listIdentifier, BWT listIdentifierLength, int sequenceNumber,
                    const struct tm *thisUpdate, const struct tm *nextUpdate, AlgDesc hashAlg,
                    const SeqOfCertificate *certs, const Extensions *extensions) {
    if (ctl == nullptr) return -1;
    for (int i = 0; usages != nullptr && i < usageCount; i++) {
        ASNOid *oid = (ASNOid *)ASNOid_New(AD_Oid, nullptr, 0);
        if (oid == nullptr || ASNOid_Set(oid, &usages[i]) != 0 ||
            ASNSeqOf_AddP(ctl->subjectUsage, (ASN *)oid) != 0) {
            ASN_Delete((ASN *)oid);
            return -1;
        }
    }
    if (listIdentifier != nullptr) {
        // ASNStr_Set takes a signed 32-bit length, so a larger value must be refused before the
        // cast.
        if (listIdentifierLength > (BWT)INT32_MAX) return -1;
        // An optional field is null until created; one that already exists is reused and
        // overwritten.
        if (ctl->listIdentifier == nullptr &&
            ASNSeq_NewOptional((ASN **)&ctl->listIdentifier, &ctl->seq) != 0)
            return -1;
        if (ASNStr_Set(ctl->listIdentifier, listIdentifier, (int32_t)listIdentifierLength) < 0)
            return -1;
    }
    // Zero is a valid sequence number; only negative values mean none.
    if (sequenceNumber >= 0) {
        if (ctl->sequenceNumber == nullptr &&
            ASNSeq_NewOptional((ASN **)&ctl->sequenceNumber, &ctl->seq) != 0)
            return -1;
        if (ASNInt_SetInt(ctl->sequenceNumber, sequenceNumber) != 0) return -1;
    }
    if (thisUpdate != nullptr && Time_Set(ctl->thisUpdate, thisUpdate) != 0) return -1;
    if (nextUpdate != nullptr && Time_Set(ctl->nextUpdate, nextUpdate) != 0) return -1;
    if (hashAlg != nullptr && certs != nullptr) {
        // CTL_CheckCertIn picks its hash from this field, so it must name the algorithm used for
        // the digests below.
        if (AlgorithmIdentifier_SetNid(ctl->subjectAlgorithm, AlgDesc_GetHashAlgNid(hashAlg),
                                       nullptr) != 0)
            return -1;
        for (int32_t i = 0; i < certs->size; i++)
            if (!add_subject(ctl, (const Certificate *)certs->elm[i], hashAlg)) return -1;
    }
    if (extensions != nullptr &&
        ASNSeq_NewSetOptional((ASN **)&ctl->extensions, &ctl->seq, (const ASN *)extensions) != 0)
        return -1;
    return 0;
}

OXU_API int CTL_Sign(ASNBuf **der, const CertificateTrustList *ctl, const PrivateKeyInfo *pki,
                     const Certificate *signerCert, const ASNAny *params, AlgDesc hashAlg,
                     const struct tm *signingTime, const SeqOfCertificate *extraCerts) {
    // Cleared before the other checks, so the caller finds null after any later failure.
    if (der == nullptr) return -1;
    *der = nullptr;
    if (ctl == nullptr || pki == nullptr || signerCert == nullptr || hashAlg == nullptr) return -1;
    ContentInfo *ci = (ContentInfo *)ASNSeq_New(AD_ContentInfo, nullptr, 0);
    if (ci == nullptr || ContentInfo_SetData(ci, (ASN *)ctl, Nid_msCTL) != 0) {
        ASN_Delete((ASN *)ci);
        return -1;
    }
    SignedData *sd = nullptr;
    int rc =
        SignedData_Gen(&sd, ci, pki, signerCert, params, hashAlg, signingTime, extraCerts, nullptr);
    if (rc == 0) {
        // The same ContentInfo serves twice: first as the content to be signed, now as the outer
        // wrapper. The swap therefore has to wait until SignedData_Gen is done with it.
        if (ContentInfo_SetData(ci, (ASN *)sd, Nid_signedData) == 0)
            *der = ASN_EncodeDER((ASN *)ci);
        if (*der == nullptr) rc = -1;
    }
    // sd is freed only after encoding, and on the failure paths as well.
    ASN_Delete((ASN *)sd);
    ASN_Delete((ASN *)ci);
    return rc;
}

OXU_API CertificateTrustList *CTL_NewFromMemory(SignedData **signedData, const BYTE *data,
                                                BWT length) {
    if (data == nullptr || length > (BWT)INT32_MAX) return nullptr;
    // A stack buffer that borrows the caller's bytes, so there is nothing to free here. Its length
    // field is a signed 32-bit value, hence the limit above.
    ASNBuf in = {(BYTE *)data, (int32_t)length, 0};
    return read_signed(signedData, &in, false);
}

OXU_API CertificateTrustList *CTL_NewFromFile(SignedData **signedData, const char *path) {
    if (path == nullptr) return nullptr;
    ASNBuf *in = ASNBuf_NewFromFile(path);
    if (in == nullptr) return nullptr;
    // As in CTL_NewFromMemory, content types are not compared; the data only has to decode with
    // the expected descriptors.
    CertificateTrustList *ctl = read_signed(signedData, in, false);
    ASNBuf_Delete(in);
    return ctl;
}

// The strict reader: both content types must match. The signed data is dropped, and *ctl is null
// whenever -1 is returned.
OXU_API int CTL_GetCTL(CertificateTrustList **ctl, ASNBuf *buffer) {
    if (ctl == nullptr) return -1;
    *ctl = buffer != nullptr ? read_signed(nullptr, buffer, true) : nullptr;
    return *ctl != nullptr ? 0 : -1;
}

OXU_API int CTL_VerifySign(ASNBuf *buffer, const Certificate *signerCert, const ASNAny *params) {
    if (buffer == nullptr) return -1;
    ContentInfo *ci = (ContentInfo *)ASNSeq_New(AD_ContentInfo, buffer, 0);
    buffer->index = 0;
    SignedData *sd = nullptr;
    // Stays -1 unless decoding gets as far as the signature check, whose result is then returned
    // unchanged.
    int rc = -1;
    if (ci != nullptr && ci->contentType->nid == Nid_signedData &&
        _ContentInfo_GetData((ASN **)&sd, ci, AD_SignedData) == 0)
        rc = SignedData_VerifySign(sd, signerCert, params, 0);
    ASN_Delete((ASN *)sd);
    ASN_Delete((ASN *)ci);
    return rc;
}

// Returns 0 when the certificate is listed. -1 covers both an unlisted certificate and a list
// whose hash is unknown, so callers cannot tell these apart.
OXU_API int CTL_CheckCertIn(const CertificateTrustList *ctl, const Certificate *cert) {
    if (ctl == nullptr || cert == nullptr || ctl->subjectAlgorithm == nullptr ||
        ctl->trustedSubjects == nullptr)
        return -1;
    AlgDesc hash = AlgNid_GetHashAlgDesc(ctl->subjectAlgorithm->algorithm->nid);
    BYTE md[HASH_MAX_DIGEST_LEN];
    BWT mdLen = 0;
    if (hash == nullptr || !cert_digest(md, &mdLen, cert, hash)) return -1;
    for (int32_t i = 0; i < ctl->trustedSubjects->size; i++) {
        const TrustedSubject *ts = (const TrustedSubject *)ctl->trustedSubjects->elm[i];
        const ASNStr *id = ts->subjectIdentifier;
        // Lengths are compared first, which keeps memcmp inside both buffers: with a 32-byte
        // digest, a 20-byte identifier is skipped unread.
        if (id != nullptr && (BWT)id->len == mdLen && memcmp(id->data, md, mdLen) == 0) return 0;
    }
    return -1;
}

}  // extern "C"
