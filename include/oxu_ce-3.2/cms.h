/*
 * CMS / PKCS #7 signed data (RFC 5652, the PKCS #7 form: the content is a ContentInfo inside the
 * SignedData) and certificates-only bundles (P7C).
 *
 * Results: 0, or -1 (null required argument, bad signer index, absent content, unknown hash,
 * runtime failure, message digest mismatch), -1301 (no signer for the certificate, or no
 * certificate for the chosen signer), -4 (no memory for PEM text), or the code of the key
 * operation (ckm.h). A failed build leaves null in the result pointer.
 *
 * Digests and signatures over the content take the contents octets of the DER held in the
 * ContentInfo's content (identifier and length stripped): the data bytes for id-data.
 *
 * Signed attributes are verified over the octets received, under the SET OF tag 0x31 (RFC 5652
 * 5.4), so a sender's order is kept; more than one messageDigest attribute or value is refused.
 *
 * Kept for peers: SignedData_AddSign adds the signer certificate again even when it is present;
 * the key-identifier signer choice is [0] EXPLICIT (RFC 5652 has IMPLICIT), so signers named
 * that way by other tools are not found here.
 */
#ifndef OXU_CE_CMS_H
#define OXU_CE_CMS_H

#include <time.h>

#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/pk_key.h"
#include "oxu_ce-3.2/pkcs12.h"
#include "oxu_ce-3.2/x509_cert.h"
#include "oxu_ce-3.2/x509_crl.h"
#include "oxu_ce-3.2/x509_genname.h"

OXU_BEGIN_DECLS

#define CMS_ERR_NO_SIGNER (-1301)
#define CMS_FORMAT_PEM 2

OXU_API extern const ASNDescriptor AD_DigestAlgorithmIdentifiers[]; /* SET OF AlgorithmIdentifier */
typedef ASNSetOf DigestAlgorithmIdentifiers;

/* SEQUENCE { version INTEGER, certificate Certificate, attributes SetOfAttribute } */
OXU_API extern const ASNDescriptor AD_ExtendedCertificateInfo[];
typedef struct ExtendedCertificateInfo {
    ASNSeq seq;
    ASNInt *version;
    Certificate *certificate;
    SetOfAttribute *attributes;
} ExtendedCertificateInfo;
/* SEQUENCE { extendedCertificateInfo, signatureAlgorithm, signature BIT STRING } */
OXU_API extern const ASNDescriptor AD_ExtendedCertificate[];
typedef struct ExtendedCertificate {
    ASNSeq seq;
    ExtendedCertificateInfo *extendedCertificateInfo;
    AlgorithmIdentifier *signatureAlgorithm;
    ASNBitStr *signature;
} ExtendedCertificate;
/* CHOICE { 1 certificate, 2 extendedCertificate [0] IMPLICIT ExtendedCertificateInfo } */
enum { CERTCHOICE_CERTIFICATE = 1, CERTCHOICE_EXTENDED_CERTIFICATE = 2 };
OXU_API extern const ASNDescriptor AD_CertificateChoices[];
typedef ASNChoice CertificateChoices;
OXU_API extern const ASNDescriptor AD_CertificateSet[]; /* SET OF CertificateChoices */
typedef ASNSetOf CertificateSet;
/* CHOICE { 1 Certificate, 2 [0] IMPLICIT ExtendedCertificate } */
enum { EXTCERTORCERT_CERTIFICATE = 1, EXTCERTORCERT_EXTENDED_CERTIFICATE = 2 };
OXU_API extern const ASNDescriptor AD_ExtendedCertificateOrCertificate[];
typedef ASNChoice ExtendedCertificateOrCertificate;
OXU_API extern const ASNDescriptor AD_ExtendedCertificatesAndCertificates[];
typedef ASNSetOf ExtendedCertificatesAndCertificates;
OXU_API extern const ASNDescriptor AD_CertificateRevocationLists[]; /* SET OF CertificateList */
typedef ASNSetOf CertificateRevocationLists;
OXU_API extern const ASNDescriptor AD_IssuerAndSerialNumbers[];
typedef ASNSetOf IssuerAndSerialNumbers;

/* SEQUENCE { eContentType OID, eContent [0] EXPLICIT OCTET STRING OPTIONAL } */
OXU_API extern const ASNDescriptor AD_EncapsulatedContentInfo[];
typedef struct EncapsulatedContentInfo {
    ASNSeq seq;
    ASNOid *eContentType;
    ASNStr *eContent;
} EncapsulatedContentInfo;

/* CHOICE { 1 issuerAndSerialNumber, 2 subjectKeyIdentifier [0] EXPLICIT OCTET STRING } */
enum { SID_ISSUER_AND_SERIAL_NUMBER = 1, SID_SUBJECT_KEY_IDENTIFIER = 2 };
OXU_API extern const ASNDescriptor AD_SignerIdentifier[];
typedef ASNChoice SignerIdentifier;

OXU_API extern const ASNDescriptor AD_SignerInfo[];
typedef struct SignerInfo {
    ASNSeq seq;
    ASNInt *version;
    SignerIdentifier *sid;
    AlgorithmIdentifier *digestAlgorithm;
    SetOfAttribute *signedAttrs; /* [0] IMPLICIT, optional */
    AlgorithmIdentifier *signatureAlgorithm;
    ASNStr *signature;
    SetOfAttribute *unsignedAttrs; /* [1] IMPLICIT, optional */
} SignerInfo;
OXU_API extern const ASNDescriptor AD_SignerInfos[];
typedef ASNSetOf SignerInfos;

OXU_API extern const ASNDescriptor AD_SignedData[];
typedef struct SignedData {
    ASNSeq seq;
    ASNInt *version;
    DigestAlgorithmIdentifiers *digestAlgorithms;
    ContentInfo *contentInfo;
    CertificateSet *certificates;     /* [0] IMPLICIT, optional */
    CertificateRevocationLists *crls; /* [1] IMPLICIT, optional */
    SignerInfos *signerInfos;
} SignedData;

/* Encoded and decoded only. */
OXU_API extern const ASNDescriptor AD_DigestedData[];
typedef struct DigestedData {
    ASNSeq seq;
    ASNInt *version;
    AlgorithmIdentifier *digestAlgorithm;
    ContentInfo *contentInfo;
    ASNStr *digest;
} DigestedData;

/* Builders. Every argument after the content may be null; without hashAlg or signer certificate
 * the SignedData has no signer, without a private key the signer has no signature. signingTime
 * is broken-down UTC. */
OXU_API int SignedData_Gen(SignedData **sd, const ContentInfo *contentInfo,
                           const PrivateKeyInfo *pki, const Certificate *signerCert,
                           const ASNAny *params, AlgDesc hashAlg, const struct tm *signingTime,
                           const SeqOfCertificate *extraCerts,
                           const CertificateRevocationLists *crls);
/* Content id-data holding the bytes. */
OXU_API int SignedData_GenWithContent(SignedData **sd, const BYTE *data, BWT length,
                                      const PrivateKeyInfo *pki, const Certificate *signerCert,
                                      const ASNAny *params, AlgDesc hashAlg,
                                      const struct tm *signingTime,
                                      const SeqOfCertificate *extraCerts,
                                      const CertificateRevocationLists *crls);
/* Content of type contentTypeNid holding the DER of value. */
OXU_API int SignedData_GenWithASN(SignedData **sd, int contentTypeNid, ASN *value,
                                  const PrivateKeyInfo *pki, const Certificate *signerCert,
                                  const ASNAny *params, AlgDesc hashAlg,
                                  const struct tm *signingTime, const SeqOfCertificate *extraCerts,
                                  const CertificateRevocationLists *crls);
OXU_API int SignedData_AddSign(SignedData *sd, const PrivateKeyInfo *pki,
                               const Certificate *signerCert, const ASNAny *params, AlgDesc hashAlg,
                               const struct tm *signingTime);
/* One SignerInfo over contentInfo; *out null on failure. */
OXU_API int SignerInfo_Gen(SignerInfo **out, const ContentInfo *contentInfo,
                           const PrivateKeyInfo *pki, const Certificate *signerCert,
                           const ASNAny *params, AlgDesc hashAlg, const struct tm *signingTime);

/* With signerCert: the first signer naming it; without: signer signerIndex, whose certificate is
 * looked up in the SignedData. 0 valid. */
OXU_API int SignedData_VerifySign(const SignedData *sd, const Certificate *signerCert,
                                  const ASNAny *params, int signerIndex);

OXU_API int SignedData_GetNumSignerInfo(const SignedData *sd);
OXU_API int SignedData_GetContentInfo(ContentInfo **out, const SignedData *sd);
OXU_API int SignedData_GetIssuerAndSerialNumber(Name **issuer, ASNInt **serialNumber,
                                                const SignedData *sd, int signerIndex);
OXU_API int SignedData_GetCertificates(SeqOfCertificate **out, const SignedData *sd);
OXU_API int SignedData_GetCRLs(CertificateRevocationLists **out, const SignedData *sd);

/* Certificates-only SignedData: cert then certList, crls; each may be null. */
OXU_API int SignedData_GenP7Certificate(SignedData **sd, const Certificate *cert,
                                        const SeqOfCertificate *certList,
                                        const CertificateRevocationLists *crls);
/* That SignedData in a ContentInfo of type signedData, written through a temporary file renamed
 * over path; format CMS_FORMAT_PEM or DER. */
OXU_API int CERTS_WriteP7CFile(const Certificate *cert, const SeqOfCertificate *certList,
                               const CertificateRevocationLists *crls, const char *path,
                               int format);

OXU_END_DECLS

#endif
