// CMS records of signed data and certificate bundles: see cms.h.
#include "oxu_ce-3.2/cms.h"

// Lays out signed data, its signer records and its certificate sets as constant descriptor tables
// for the ASN.1 engine. Each table opens with a constructor and tag byte, lists its entries in
// encoding order and closes with an end mark. Tables refer to one another by address, so the small
// ones build up to AD_SignedData, which ctl.cpp passes to _ContentInfo_GetData.
#define E ASN_ENTRY
#define H ASN_DESCRIPTOR_HEAD
#define END ASN_DESCRIPTOR_END

extern "C" {

const ASNDescriptor AD_DigestAlgorithmIdentifiers[] = {H(ASNSetOf_New, 0x31),
                                                       E(AD_AlgorithmIdentifier, 0, 0), END};
const ASNDescriptor AD_ExtendedCertificateInfo[] = {H(ASNSeq_New, 0x30), E(AD_Integer, 0, 0),
                                                    E(AD_Certificate, 0, 0),
                                                    E(AD_SetOfAttribute, 0, 0), END};
const ASNDescriptor AD_ExtendedCertificate[] = {
    H(ASNSeq_New, 0x30), E(AD_ExtendedCertificateInfo, 0, 0), E(AD_AlgorithmIdentifier, 0, 0),
    E(AD_BitString, 0, 0), END};
// A CHOICE has no tag of its own, hence the 0 in the head. The first byte picks the branch: 0x30
// is a plain certificate, 0xA0 the [0] form.
const ASNDescriptor AD_CertificateChoices[] = {H(ASNChoice_New, 0), E(AD_Certificate, 0, 0),
                                               E(AD_ExtendedCertificateInfo, ASN_IMPLICIT | 0, 0),
                                               END};
const ASNDescriptor AD_CertificateSet[] = {H(ASNSetOf_New, 0x31), E(AD_CertificateChoices, 0, 0),
                                           END};
const ASNDescriptor AD_ExtendedCertificateOrCertificate[] = {
    H(ASNChoice_New, 0), E(AD_Certificate, 0, 0), E(AD_ExtendedCertificate, ASN_IMPLICIT | 0, 0),
    END};
const ASNDescriptor AD_ExtendedCertificatesAndCertificates[] = {
    H(ASNSetOf_New, 0x31), E(AD_ExtendedCertificateOrCertificate, 0, 0), END};
const ASNDescriptor AD_CertificateRevocationLists[] = {H(ASNSetOf_New, 0x31),
                                                       E(AD_CertificateList, 0, 0), END};
const ASNDescriptor AD_IssuerAndSerialNumbers[] = {H(ASNSetOf_New, 0x31),
                                                   E(AD_IssuerAndSerialNumber, 0, 0), END};
// EXPLICIT keeps the inner tag, so three content bytes encode as A0 05 04 03 and then the bytes.
// With the content absent, only the OID remains.
const ASNDescriptor AD_EncapsulatedContentInfo[] = {
    H(ASNSeq_New, 0x30), E(AD_Oid, 0, 0), E(AD_OctetString, ASN_OPTIONAL | ASN_EXPLICIT | 0, 0),
    END};
const ASNDescriptor AD_SignerIdentifier[] = {H(ASNChoice_New, 0), E(AD_IssuerAndSerialNumber, 0, 0),
                                             E(AD_OctetString, ASN_EXPLICIT | 0, 0), END};
// Both attribute sets are optional and would start with 0x31; the implicit tags turn that into
// 0xA0 before the signature and 0xA1 after it.
const ASNDescriptor AD_SignerInfo[] = {H(ASNSeq_New, 0x30),
                                       E(AD_Integer, 0, 0),
                                       E(AD_SignerIdentifier, 0, 0),
                                       E(AD_AlgorithmIdentifier, 0, 0),
                                       E(AD_SetOfAttribute, ASN_OPTIONAL | ASN_IMPLICIT | 0, 0),
                                       E(AD_AlgorithmIdentifier, 0, 0),
                                       E(AD_OctetString, 0, 0),
                                       E(AD_SetOfAttribute, ASN_OPTIONAL | ASN_IMPLICIT | 1, 0),
                                       END};
const ASNDescriptor AD_SignerInfos[] = {H(ASNSetOf_New, 0x31), E(AD_SignerInfo, 0, 0), END};
// The tags [0] and [1] keep the optional certificates and revocation lists apart from each other
// and from the mandatory SET of signer infos, which starts with 0x31.
const ASNDescriptor AD_SignedData[] = {
    H(ASNSeq_New, 0x30),
    E(AD_Integer, 0, 0),
    E(AD_DigestAlgorithmIdentifiers, 0, 0),
    E(AD_ContentInfo, 0, 0),
    E(AD_CertificateSet, ASN_OPTIONAL | ASN_IMPLICIT | 0, 0),
    E(AD_CertificateRevocationLists, ASN_OPTIONAL | ASN_IMPLICIT | 1, 0),
    E(AD_SignerInfos, 0, 0),
    END};
// The algorithm and the content both start with 0x30, so only their position tells them apart.
const ASNDescriptor AD_DigestedData[] = {
    H(ASNSeq_New, 0x30),     E(AD_Integer, 0, 0),     E(AD_AlgorithmIdentifier, 0, 0),
    E(AD_ContentInfo, 0, 0), E(AD_OctetString, 0, 0), END};

}  // extern "C"
