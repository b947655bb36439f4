/*
 * Certificate trust lists: trusted certificates named by the digest of their DER, for a set of
 * usages, distributed as the content (type msCTL, the list's DER itself, not an OCTET
 * STRING) of a signed data in a ContentInfo of type signedData.
 *
 * Results: 0, or -1 (null required argument, encoding or decoding failure, wrong content type,
 * unknown hash, certificate not listed), or the code of the signed-data operation (cms.h).
 */
#ifndef OXU_CE_CTL_H
#define OXU_CE_CTL_H

#include <time.h>

#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/cms.h"
#include "oxu_ce-3.2/x509_cert.h"
#include "oxu_ce-3.2/x509_ext.h"
#include "oxu_ce-3.2/x509_genname.h"
#include "oxu_ce-3.2/x509_time.h"

OXU_BEGIN_DECLS

OXU_API extern const ASNDescriptor AD_SubjectUsage[]; /* SEQUENCE OF OBJECT IDENTIFIER */
typedef ASNSeqOf SubjectUsage;

/* SEQUENCE { subjectIdentifier OCTET STRING, subjectAttributes SetOfAttribute OPTIONAL } */
OXU_API extern const ASNDescriptor AD_TrustedSubject[];
typedef struct TrustedSubject {
    ASNSeq seq;
    ASNStr *subjectIdentifier;
    SetOfAttribute *subjectAttributes;
} TrustedSubject;
OXU_API extern const ASNDescriptor AD_TrustedSubjects[]; /* SEQUENCE OF TrustedSubject */
typedef ASNSeqOf TrustedSubjects;

OXU_API extern const ASNDescriptor AD_CertificateTrustList[];
typedef struct CertificateTrustList {
    ASNSeq seq;
    ASNInt *version; /* DEFAULT 1 */
    SubjectUsage *subjectUsage;
    ASNStr *listIdentifier; /* optional */
    ASNInt *sequenceNumber; /* optional */
    Time *thisUpdate;
    Time *nextUpdate;
    AlgorithmIdentifier *subjectAlgorithm;
    TrustedSubjects *trustedSubjects;
    Extensions *extensions; /* optional, untagged */
} CertificateTrustList;

/* Fills ctl; every input after usageCount may be null (sequenceNumber below 0 for none). Usages
 * and subjects are appended to what the list holds; with hashAlg and certs, each certificate's
 * DER digest under hashAlg becomes a trusted subject and subjectAlgorithm names hashAlg. Times
 * are broken-down UTC. */
OXU_API int CTL_Set(CertificateTrustList *ctl, const Oid *usages, int usageCount,
                    const BYTE *listIdentifier, BWT listIdentifierLength, int sequenceNumber,
                    const struct tm *thisUpdate, const struct tm *nextUpdate, AlgDesc hashAlg,
                    const SeqOfCertificate *certs, const Extensions *extensions);

/* The signed form of ctl (with signed attributes) as a new buffer through der; *der null on
 * failure. */
OXU_API int CTL_Sign(ASNBuf **der, const CertificateTrustList *ctl, const PrivateKeyInfo *pki,
                     const Certificate *signerCert, const ASNAny *params, AlgDesc hashAlg,
                     const struct tm *signingTime, const SeqOfCertificate *extraCerts);

/* The list of a signed form, the decoded signed data through signedData (both the caller's);
 * NULL and nothing stored on failure. Content types are not checked. */
OXU_API CertificateTrustList *CTL_NewFromMemory(SignedData **signedData, const BYTE *data,
                                                BWT length);
/* The same from a file: DER, PEM or bare Base64. */
OXU_API CertificateTrustList *CTL_NewFromFile(SignedData **signedData, const char *path);

/* The list of the signed form in buffer, which must be signedData around msCTL. The buffer's
 * read position is set back to 0. */
OXU_API int CTL_GetCTL(CertificateTrustList **ctl, ASNBuf *buffer);

/* Verifies the signed form in buffer against signerCert or, without it, the first signer and
 * its certificate in the signed data. The buffer's read position is set back to 0. */
OXU_API int CTL_VerifySign(ASNBuf *buffer, const Certificate *signerCert, const ASNAny *params);

/* 0 when the DER digest of cert under subjectAlgorithm is a trusted subject. */
OXU_API int CTL_CheckCertIn(const CertificateTrustList *ctl, const Certificate *cert);

OXU_END_DECLS

#endif
