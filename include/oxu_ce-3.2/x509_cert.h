/*
 * The X.509 certificate value (RFC 5280 section 4.1) and SubjectPublicKeyInfo.
 */
#ifndef OXU_CE_X509_CERT_H
#define OXU_CE_X509_CERT_H

#include "asn1.h"
#include "x509_ext.h"
#include "x509_name.h"
#include "x509_time.h"

OXU_BEGIN_DECLS

/* SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING } */
OXU_API extern const ASNDescriptor AD_SubjectPublicKeyInfo[];
typedef struct SubjectPublicKeyInfo {
    ASNSeq seq;
    AlgorithmIdentifier *algorithm;
    ASNBitStr *subjectPublicKey;
} SubjectPublicKeyInfo;

/* SEQUENCE { version [0] EXPLICIT INTEGER DEFAULT 0, serialNumber, signature, issuer,
 * validity, subject, subjectPublicKeyInfo, issuerUniqueID [1] IMPLICIT OPTIONAL,
 * subjectUniqueID [2] IMPLICIT OPTIONAL, extensions [3] EXPLICIT OPTIONAL } */
OXU_API extern const ASNDescriptor AD_TBSCertificate[];
typedef struct TBSCertificate {
    ASNSeq seq;
    ASNInt *version;
    ASNInt *serialNumber;
    AlgorithmIdentifier *signature;
    Name *issuer;
    Validity *validity;
    Name *subject;
    SubjectPublicKeyInfo *subjectPublicKeyInfo;
    ASNBitStr *issuerUniqueID;
    ASNBitStr *subjectUniqueID;
    Extensions *extensions;
} TBSCertificate;

/* SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue BIT STRING } */
OXU_API extern const ASNDescriptor AD_Certificate[];
typedef struct Certificate {
    ASNSeq seq;
    TBSCertificate *tbsCertificate;
    AlgorithmIdentifier *signatureAlgorithm;
    ASNBitStr *signatureValue;
} Certificate;

OXU_END_DECLS

#endif
