// Certificates-only signed data and its file: see cms.h.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/cms.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "cms_internal.h"
#include "x509_sign_internal.h"

namespace {}  // namespace

extern "C" {

OXU_API int SignedData_GenP7Certificate(SignedData **sd, const Certificate *cert,
                                        const SeqOfCertificate *certList,
                                        const CertificateRevocationLists *crls) {
    if (sd == nullptr) return -1;
    *sd = nullptr;
    SignedData *s = (SignedData *)ASNSeq_New(AD_SignedData, nullptr, 0);
    bool ok = s != nullptr && ASNInt_SetInt(s->version, 1) == 0 &&
              ContentInfo_SetData(s->contentInfo, nullptr, Nid_data) == 0;
    if (ok && cert != nullptr) ok = cms_internal::add_cert(s, cert);
    for (int32_t i = 0; ok && certList != nullptr && i < certList->size; i++)
        ok = cms_internal::add_cert(s, (const Certificate *)certList->elm[i]);
    if (ok && crls != nullptr)
        ok = ASNSeq_NewSetOptional((ASN **)&s->crls, &s->seq, (const ASN *)crls) == 0;
    if (!ok) {
        ASN_Delete((ASN *)s);
        return -1;
    }
    *sd = s;
    return 0;
}

OXU_API int CERTS_WriteP7CFile(const Certificate *cert, const SeqOfCertificate *certList,
                               const CertificateRevocationLists *crls, const char *path,
                               int format) {
    if (path == nullptr) return -1;
    SignedData *sd = nullptr;
    int rc = SignedData_GenP7Certificate(&sd, cert, certList, crls);
    if (rc != 0) return rc;
    ContentInfo *ci = (ContentInfo *)ASNSeq_New(AD_ContentInfo, nullptr, 0);
    ASNBuf *der = ci != nullptr && ContentInfo_SetData(ci, (ASN *)sd, Nid_signedData) == 0
                      ? ASN_EncodeDER((ASN *)ci)
                      : nullptr;
    ASN_Delete((ASN *)ci);
    ASN_Delete((ASN *)sd);
    if (der == nullptr) return -1;
    rc = x509_signed::write_der_or_pem(path, der, format == CMS_FORMAT_PEM, "PKCS7", 0);
    free(der);
    return rc;
}

}  // extern "C"
