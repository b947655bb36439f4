// Descriptors of the certificate and CRL extension syntaxes (RFC 5280 4.2, 5.2); see
// x509_exttypes.h.
#include "oxu_ce-3.2/x509_exttypes.h"

#define H ASN_DESCRIPTOR_HEAD
#define E ASN_ENTRY
#define END ASN_DESCRIPTOR_END
#define OPT ASN_OPTIONAL
#define IMP ASN_IMPLICIT
#define EXP ASN_EXPLICIT

const ASNDescriptor AD_BasicConstraints[] = {H(ASNSeq_New, 0x30),
                                             E(AD_Boolean, ASN_DEFAULT, Default_boolean_false),
                                             E(AD_Integer, OPT, 0), END};
// RFC 5280 also allows an IA5String (CAs should not use it, but some do): it is read as the
// fourth alternative so such policies still decode; it is never written.
const ASNDescriptor AD_DisplayText[] = {H(ASNChoice_New, 0),   E(AD_VisibleString, 0, 0),
                                        E(AD_BMPString, 0, 0), E(AD_UTF8String, 0, 0),
                                        E(AD_IA5String, 0, 0), END};
const ASNDescriptor AD_SeqOfInteger[] = {H(ASNSeqOf_New, 0x30), E(AD_Integer, 0, 0), END};
const ASNDescriptor AD_NoticeReference[] = {H(ASNSeq_New, 0x30), E(AD_DisplayText, 0, 0),
                                            E(AD_SeqOfInteger, 0, 0), END};
const ASNDescriptor AD_UserNotice[] = {H(ASNSeq_New, 0x30), E(AD_NoticeReference, OPT, 0),
                                       E(AD_DisplayText, OPT, 0), END};
const ASNDescriptor AD_Qualifier[] = {H(ASNChoice_New, 0), E(AD_IA5String, 0, 0),
                                      E(AD_UserNotice, 0, 0), END};
const ASNDescriptor AD_PolicyQualifierInfo[] = {H(ASNSeq_New, 0x30), E(AD_Oid, 0, 0),
                                                E(AD_Any, 0, 0), END};
const ASNDescriptor AD_SeqOfPolicyQualifierInfo[] = {H(ASNSeqOf_New, 0x30),
                                                     E(AD_PolicyQualifierInfo, 0, 0), END};
const ASNDescriptor AD_PolicyInformation[] = {H(ASNSeq_New, 0x30), E(AD_Oid, 0, 0),
                                              E(AD_SeqOfPolicyQualifierInfo, OPT, 0), END};
const ASNDescriptor AD_CertificatePolicies[] = {H(ASNSeqOf_New, 0x30),
                                                E(AD_PolicyInformation, 0, 0), END};
const ASNDescriptor AD_PolicyMapping[] = {H(ASNSeq_New, 0x30), E(AD_Oid, 0, 0), E(AD_Oid, 0, 0),
                                          END};
const ASNDescriptor AD_PolicyMappings[] = {H(ASNSeqOf_New, 0x30), E(AD_PolicyMapping, 0, 0), END};
const ASNDescriptor AD_PolicyConstraints[] = {H(ASNSeq_New, 0x30), E(AD_Integer, OPT | IMP | 0, 0),
                                              E(AD_Integer, OPT | IMP | 1, 0), END};
const ASNDescriptor AD_GeneralSubtree[] = {H(ASNSeq_New, 0x30), E(AD_GeneralName, 0, 0),
                                           E(AD_Integer, ASN_DEFAULT | IMP | 0, Default_integer_0),
                                           E(AD_Integer, OPT | IMP | 1, 0), END};
const ASNDescriptor AD_GeneralSubtrees[] = {H(ASNSeqOf_New, 0x30), E(AD_GeneralSubtree, 0, 0), END};
const ASNDescriptor AD_NameConstraints[] = {H(ASNSeq_New, 0x30),
                                            E(AD_GeneralSubtrees, OPT | IMP | 0, 0),
                                            E(AD_GeneralSubtrees, OPT | IMP | 1, 0), END};
const ASNDescriptor AD_DistributionPointName[] = {H(ASNChoice_New, 0),
                                                  E(AD_GeneralNames, IMP | 0, 0),
                                                  E(AD_RelativeDistinguishedName, IMP | 1, 0), END};
const ASNDescriptor AD_DistributionPoint[] = {
    H(ASNSeq_New, 0x30), E(AD_DistributionPointName, OPT | EXP | 0, 0),
    E(AD_BitString, OPT | IMP | 1, 0), E(AD_GeneralNames, OPT | IMP | 2, 0), END};
const ASNDescriptor AD_CRLDistPointsSyntax[] = {H(ASNSeqOf_New, 0x30),
                                                E(AD_DistributionPoint, 0, 0), END};
const ASNDescriptor AD_AuthorityKeyIdentifier[] = {
    H(ASNSeq_New, 0x30), E(AD_OctetString, OPT | IMP | 0, 0), E(AD_GeneralNames, OPT | IMP | 1, 0),
    E(AD_Integer, OPT | IMP | 2, 0), END};
const ASNDescriptor AD_AccessDescription[] = {H(ASNSeq_New, 0x30), E(AD_Oid, 0, 0),
                                              E(AD_GeneralName, 0, 0), END};
const ASNDescriptor AD_AuthorityInfoAccessSyntax[] = {H(ASNSeqOf_New, 0x30),
                                                      E(AD_AccessDescription, 0, 0), END};
const ASNDescriptor AD_PrivateKeyUsagePeriod[] = {H(ASNSeq_New, 0x30),
                                                  E(AD_GeneralizedTime, OPT | IMP | 0, 0),
                                                  E(AD_GeneralizedTime, OPT | IMP | 1, 0), END};
const ASNDescriptor AD_ExtKeyUsageSyntax[] = {H(ASNSeqOf_New, 0x30), E(AD_Oid, 0, 0), END};
const ASNDescriptor AD_IssuingDistributionPoint[] = {
    H(ASNSeq_New, 0x30),
    E(AD_DistributionPointName, OPT | EXP | 0, 0),
    E(AD_Boolean, ASN_DEFAULT | IMP | 1, Default_boolean_false),
    E(AD_Boolean, ASN_DEFAULT | IMP | 2, Default_boolean_false),
    E(AD_BitString, OPT | IMP | 3, 0),
    E(AD_Boolean, ASN_DEFAULT | IMP | 4, Default_boolean_false),
    END};
