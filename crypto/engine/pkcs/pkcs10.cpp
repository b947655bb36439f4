// Certification request files: see pkcs10.h.
#include "oxu_ce-3.2/pkcs10.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/ckm.h"

extern "C" {

// The last 0 in the attribute flags is the context tag number, [0], which replaces the SET tag
// because the entry is implicit.
const ASNDescriptor AD_CertificationRequestInfo[] = {
    ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
    ASN_ENTRY(AD_Integer, 0, 0),
    ASN_ENTRY(AD_Name, 0, 0),
    ASN_ENTRY(AD_SubjectPublicKeyInfo, 0, 0),
    ASN_ENTRY(AD_SetOfAttribute, ASN_OPTIONAL | ASN_IMPLICIT | 0, 0),
    ASN_DESCRIPTOR_END};
// The info record has to stay the first entry: PKCS_GetCRInfoFromFile detaches it through
// member[0].
const ASNDescriptor AD_CertificationRequest[] = {
    ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30), ASN_ENTRY(AD_CertificationRequestInfo, 0, 0),
    ASN_ENTRY(AD_AlgorithmIdentifier, 0, 0), ASN_ENTRY(AD_BitString, 0, 0), ASN_DESCRIPTOR_END};

}  // extern "C"

namespace {

CertificationRequest *decode_request(ASNBuf *b) {
    // Decoding starts at the first byte, wherever the index was left.
    b->index = 0;
    return (CertificationRequest *)ASNSeq_New(AD_CertificationRequest, b, 0);
}

}  // namespace

extern "C" {

// On failure *out is left as it was, so callers set it beforehand if they test or free it.
OXU_API int PKCS_ReadPEMPKCS10File(ASNBuf **out, const char *path) {
    if (out == nullptr || path == nullptr) return PKCS10_ERR_FILE;
    FILE *f = fopen(path, "rb");
    if (f == nullptr) return PKCS10_ERR_FILE;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    // A failed seek leaves size at -1, so this one test covers it. The upper limit keeps size + 1
    // and the later int32_t cast in range.
    if (size < 0 || size > 0x7FFFFFF0L || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return PKCS10_ERR_FILE;
    }
    char *text = static_cast<char *>(malloc((size_t)size + 1));
    if (text == nullptr) {
        fclose(f);
        return PKCS10_ERR_FILE;
    }
    size_t n = fread(text, 1, (size_t)size, f);
    fclose(f);
    // strstr needs the terminator, placed at n because fread may return fewer bytes than size. A
    // zero byte within the file ends the search early.
    text[n] = '\0';
    const char *at = strstr(text, "-----BEGIN CERTIFICATE REQUEST-----");
    // The older label is tried only when the usual one is nowhere in the text.
    if (at == nullptr) at = strstr(text, "-----BEGIN NEW CERTIFICATE REQUEST-----");
    int rc = PKCS10_ERR_NO_REQUEST;
    if (at != nullptr) {
        // The length runs from the marker to the end of what was read: a marker at offset 100 of
        // 1500 bytes gives 1400.
        ASNBuf *b = ASNBuf_NewFromBuffer((const BYTE *)at, (int32_t)(n - (size_t)(at - text)));
        if (b != nullptr) {
            *out = b;
            rc = 0;
        }
    }
    free(text);
    return rc;
}

OXU_API int PKCS_GetCRInfoFromFile(CertificationRequestInfo **out, const char *path) {
    if (out == nullptr || path == nullptr) return PKCS10_ERR_FILE;
    ASNBuf *b = ASNBuf_NewFromFile(path);
    if (b == nullptr) {
        int rc = PKCS_ReadPEMPKCS10File(&b, path);
        if (rc != 0) return rc;
    }
    CertificationRequest *req = decode_request(b);
    if (req == nullptr) {
        // A text file whose first PEM block is something else: look for the request marker.
        free(b);
        // The reader does not touch b when it fails, so without this reset the free below would
        // release the first buffer twice.
        b = nullptr;
        if (PKCS_ReadPEMPKCS10File(&b, path) == 0) req = decode_request(b);
    }
    free(b);
    if (req == nullptr) return PKCS10_ERR_NO_REQUEST;

    int rc = PKCS10_ERR_NO_REQUEST;
    const int sigNid = req->signatureAlgorithm->algorithm->nid;
    ASNBuf *sig = ASNBitStr_GetASNBuf(req->signature);
    // The signature covers the info record alone, so that record is encoded by itself and checked
    // with the public key it carries, which proves the requester holds the private key.
    ASNBuf *tbs = ASN_EncodeDER(&req->certificationRequestInfo->seq.asn);
    if (sigNid != 0 && sig != nullptr && sig->len > 0 && tbs != nullptr) {
        rc = CKM_VerifySignByPublicKeyInfo(sig, tbs->data, (BWT)tbs->len,
                                           req->certificationRequestInfo->subjectPKInfo, nullptr,
                                           sigNid) == 0
                 ? 0
                 : PKCS10_ERR_VERIFY;
    }
    free(sig);
    free(tbs);
    if (rc == 0) {
        // Detached from the request, which is released.
        *out = req->certificationRequestInfo;
        // Both references are cleared so that ASN_Delete does not release the record the caller
        // now owns. On failure they stay set and the info goes with the request.
        req->seq.member[0] = nullptr;
        req->certificationRequestInfo = nullptr;
    }
    ASN_Delete(&req->seq.asn);
    return rc;
}

}  // extern "C"
