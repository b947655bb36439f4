/*
 * Syntaxes of the X.509 certificate and CRL extensions (RFC 5280 4.2) and their builders.
 *
 * Key usage and reason flags are 16-bit masks: named bit i is 0x8000 >> i (digitalSignature
 * 0x8000 ... decipherOnly 0x0080); they are stored without trailing zero bits (X.690 11.2.2).
 * Builders that replace a member release what was there; list appenders take the element over.
 */
#ifndef OXU_CE_X509_EXTTYPES_H
#define OXU_CE_X509_EXTTYPES_H

#include <time.h>

#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/asn1_time.h"
#include "oxu_ce-3.2/x509_genname.h"

OXU_BEGIN_DECLS

typedef struct BasicConstraints {
    ASNSeq seq;
    ASNBool *cA;
    ASNInt *pathLenConstraint;
} BasicConstraints;
typedef ASNSeqOf CertificatePolicies;
typedef ASNSeqOf SeqOfPolicyQualifierInfo;
typedef struct PolicyInformation {
    ASNSeq seq;
    ASNOid *policyIdentifier;
    SeqOfPolicyQualifierInfo *policyQualifiers;
} PolicyInformation;
typedef struct PolicyQualifierInfo {
    ASNSeq seq;
    ASNOid *policyQualifierId;
    ASNAny *qualifier;
} PolicyQualifierInfo;
/* CHOICE { 1 cPSuri IA5String, 2 userNotice UserNotice } */
typedef ASNChoice Qualifier;
enum { QUALIFIER_CPS_URI = 1, QUALIFIER_USER_NOTICE = 2 };
/* CHOICE { 1 VisibleString, 2 BMPString, 3 UTF8String, 4 IA5String } */
typedef ASNChoice DisplayText;
enum {
    DISPLAYTEXT_VISIBLE_STRING = 1,
    DISPLAYTEXT_BMP_STRING = 2,
    DISPLAYTEXT_UTF8_STRING = 3,
    DISPLAYTEXT_IA5_STRING = 4,
};
typedef ASNSeqOf SeqOfInteger;
typedef struct NoticeReference {
    ASNSeq seq;
    DisplayText *organization;
    SeqOfInteger *noticeNumbers;
} NoticeReference;
typedef struct UserNotice {
    ASNSeq seq;
    NoticeReference *noticeRef;
    DisplayText *explicitText;
} UserNotice;
typedef ASNSeqOf PolicyMappings;
typedef struct PolicyMapping {
    ASNSeq seq;
    ASNOid *issuerDomainPolicy;
    ASNOid *subjectDomainPolicy;
} PolicyMapping;
typedef struct PolicyConstraints {
    ASNSeq seq;
    ASNInt *requireExplicitPolicy;
    ASNInt *inhibitPolicyMapping;
} PolicyConstraints;
typedef ASNSeqOf GeneralSubtrees;
typedef struct GeneralSubtree {
    ASNSeq seq;
    GeneralName *base;
    ASNInt *minimum;
    ASNInt *maximum;
} GeneralSubtree;
typedef struct NameConstraints {
    ASNSeq seq;
    GeneralSubtrees *permittedSubtrees;
    GeneralSubtrees *excludedSubtrees;
} NameConstraints;
/* CHOICE { 1 fullName [0] GeneralNames, 2 nameRelativeToCRLIssuer [1] RDN } */
typedef ASNChoice DistributionPointName;
enum { DPN_FULL_NAME = 1, DPN_RELATIVE_TO_CRL_ISSUER = 2 };
typedef struct DistributionPoint {
    ASNSeq seq;
    DistributionPointName *distributionPoint;
    ASNBitStr *reasons;
    GeneralNames *cRLIssuer;
} DistributionPoint;
typedef ASNSeqOf CRLDistPointsSyntax;
typedef struct AuthorityKeyIdentifier {
    ASNSeq seq;
    ASNStr *keyIdentifier;
    GeneralNames *authorityCertIssuer;
    ASNInt *authorityCertSerialNumber;
} AuthorityKeyIdentifier;
typedef struct AccessDescription {
    ASNSeq seq;
    ASNOid *accessMethod;
    GeneralName *accessLocation;
} AccessDescription;
typedef ASNSeqOf AuthorityInfoAccessSyntax;
typedef struct PrivateKeyUsagePeriod {
    ASNSeq seq;
    ASNGenTime *notBefore;
    ASNGenTime *notAfter;
} PrivateKeyUsagePeriod;
typedef ASNSeqOf ExtKeyUsageSyntax;
typedef struct IssuingDistributionPoint {
    ASNSeq seq;
    DistributionPointName *distributionPoint;
    ASNBool *onlyContainsUserCerts;
    ASNBool *onlyContainsCACerts;
    ASNBitStr *onlySomeReasons;
    ASNBool *indirectCRL;
} IssuingDistributionPoint;

OXU_API extern const ASNDescriptor AD_BasicConstraints[];
OXU_API extern const ASNDescriptor AD_CertificatePolicies[];
OXU_API extern const ASNDescriptor AD_PolicyInformation[];
OXU_API extern const ASNDescriptor AD_SeqOfPolicyQualifierInfo[];
OXU_API extern const ASNDescriptor AD_PolicyQualifierInfo[];
OXU_API extern const ASNDescriptor AD_Qualifier[];
OXU_API extern const ASNDescriptor AD_UserNotice[];
OXU_API extern const ASNDescriptor AD_NoticeReference[];
OXU_API extern const ASNDescriptor AD_SeqOfInteger[];
OXU_API extern const ASNDescriptor AD_DisplayText[];
OXU_API extern const ASNDescriptor AD_PolicyMappings[];
OXU_API extern const ASNDescriptor AD_PolicyMapping[];
OXU_API extern const ASNDescriptor AD_PolicyConstraints[];
OXU_API extern const ASNDescriptor AD_NameConstraints[];
OXU_API extern const ASNDescriptor AD_GeneralSubtrees[];
OXU_API extern const ASNDescriptor AD_GeneralSubtree[];
OXU_API extern const ASNDescriptor AD_CRLDistPointsSyntax[];
OXU_API extern const ASNDescriptor AD_DistributionPoint[];
OXU_API extern const ASNDescriptor AD_DistributionPointName[];
OXU_API extern const ASNDescriptor AD_AuthorityKeyIdentifier[];
OXU_API extern const ASNDescriptor AD_AuthorityInfoAccessSyntax[];
OXU_API extern const ASNDescriptor AD_AccessDescription[];
OXU_API extern const ASNDescriptor AD_PrivateKeyUsagePeriod[];
OXU_API extern const ASNDescriptor AD_ExtKeyUsageSyntax[];
OXU_API extern const ASNDescriptor AD_IssuingDistributionPoint[];

OXU_API int KeyUsage_Set(ASNBitStr *bits, int mask);
OXU_API int KeyUsage_Get(const ASNBitStr *bits);
OXU_API int ReasonFlags_Set(ASNBitStr *bits, int mask);
OXU_API int ReasonFlags_Get(const ASNBitStr *bits);

/* pathLen < 0 or cA == 0: no pathLenConstraint. */
OXU_API int BasicConstraints_Set(BasicConstraints *bc, int cA, int pathLen);
/* Takes base over, releasing the previous base; maximum < 1 leaves the maximum untouched. */
OXU_API int GeneralSubtree_Set(GeneralSubtree *st, GeneralName *base, int minimum, int maximum);
OXU_API int NameConstraints_Set(NameConstraints *nc, GeneralSubtrees *permitted,
                                GeneralSubtrees *excluded);

OXU_API int PolicyInformation_SetCertPolicyId(PolicyInformation *pi, const Oid *policy);
OXU_API int PolicyInformation_AddPolicyQualifier(PolicyInformation *pi, const Oid *qualifierId,
                                                 const ASNBuf *qualifier);
OXU_API int Qualifier_SetCPSuri(Qualifier *q, const void *octets, int length);
OXU_API int Qualifier_GetCPSuri(void *buffer, int size, const Qualifier *q);
OXU_API int Qualifier_SetUserNotice_explicitText(Qualifier *q, int choice, const void *octets,
                                                 int length);
/* `count` int arguments follow: the notice numbers. */
OXU_API int Qualifier_SetUserNotice_noticeRef(Qualifier *q, int choice, const void *organization,
                                              int organizationLength, int count, ...);
/* choice 1 VisibleString, 2 BMPString, 3 UTF8String; returns the octets stored or -1. A
 * decoded IA5String reads as choice 4 (never written). */
OXU_API int DisplayText_Set(DisplayText *dt, int choice, const void *octets, int length);
OXU_API int DisplayText_Get(void *buffer, int size, const DisplayText *dt);
OXU_API int PolicyMapping_Set(PolicyMapping *pm, const Oid *issuerDomainPolicy,
                              const Oid *subjectDomainPolicy);
OXU_API int PolicyMapping_Get(Oid *issuerDomainPolicy, Oid *subjectDomainPolicy,
                              const PolicyMapping *pm);

OXU_API int DistributionPoint_Set(DistributionPoint *dp, const DistributionPointName *name,
                                  const ASNBitStr *reasons, const GeneralNames *cRLIssuer);
OXU_API int DistributionPointName_SetGeneralNames(DistributionPointName *dpn,
                                                  const GeneralNames *names);
OXU_API int AuthorityKeyIdentifier_Set(AuthorityKeyIdentifier *aki, const void *keyId,
                                       int keyIdLength, const GeneralNames *issuer,
                                       const void *serial, int serialLength);
OXU_API int PrivateKeyUsagePeriod_Set(PrivateKeyUsagePeriod *p, const struct tm *notBefore,
                                      const struct tm *notAfter);
OXU_API int PrivateKeyUsagePeriod_GetNotBefore(struct tm *out, const PrivateKeyUsagePeriod *p);
OXU_API int PrivateKeyUsagePeriod_GetNotAfter(struct tm *out, const PrivateKeyUsagePeriod *p);

OXU_API int CertificatePolicies_AddPolicyInformation(CertificatePolicies *list,
                                                     PolicyInformation *pi);
OXU_API int PolicyMappings_Add(PolicyMappings *list, PolicyMapping *pm);
OXU_API int GeneralSubtrees_Add(GeneralSubtrees *list, GeneralSubtree *st);
OXU_API int CRLDistributionPoints_AddDistributionPoint(CRLDistPointsSyntax *list,
                                                       DistributionPoint *dp);

OXU_END_DECLS

#endif
