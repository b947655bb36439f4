/*
 * PKCS #10 certification requests (RFC 2986) read from files and checked against the public key
 * they carry. Files are DER, bare Base64 or PEM under "CERTIFICATE REQUEST" or
 * "NEW CERTIFICATE REQUEST".
 */
#ifndef OXU_CE_PKCS10_H
#define OXU_CE_PKCS10_H

#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/x509_cert.h"
#include "oxu_ce-3.2/x509_genname.h"
#include "oxu_ce-3.2/x509_name.h"

OXU_BEGIN_DECLS

#define PKCS10_ERR_VERIFY (-10697)     /* the signature does not verify */
#define PKCS10_ERR_NO_REQUEST (-10698) /* no PEM marker, no DER, or an unreadable signature */
#define PKCS10_ERR_FILE (-10699)       /* no path, or the file cannot be opened or sized */

OXU_API extern const ASNDescriptor AD_CertificationRequestInfo[];
typedef struct CertificationRequestInfo {
    ASNSeq seq;
    ASNInt *version;
    Name *subject;
    SubjectPublicKeyInfo *subjectPKInfo;
    SetOfAttribute *attributes; /* [0] IMPLICIT, optional */
} CertificationRequestInfo;

OXU_API extern const ASNDescriptor AD_CertificationRequest[];
typedef struct CertificationRequest {
    ASNSeq seq;
    CertificationRequestInfo *certificationRequestInfo;
    AlgorithmIdentifier *signatureAlgorithm;
    ASNBitStr *signature;
} CertificationRequest;

/* The PEM body after the first request marker, as DER in a new buffer (*out). */
OXU_API int PKCS_ReadPEMPKCS10File(ASNBuf **out, const char *path);
/* On success *out receives the verified request's CertificationRequestInfo (a new value). */
OXU_API int PKCS_GetCRInfoFromFile(CertificationRequestInfo **out, const char *path);

OXU_END_DECLS

#endif
