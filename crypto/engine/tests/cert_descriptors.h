// X.509 certificate structure (RFC 5280 section 4.1) written with the runtime's descriptors,
// for the tests and the benchmark. Times are kept as strings of their universal identifiers.
#pragma once
#include "oxu_ce-3.2/asn1.h"

namespace certdesc {

// Short names for the tables below; they are undefined again after the last table so that they do
// not reach the files that include this header.
#define H ASN_DESCRIPTOR_HEAD
#define E ASN_ENTRY
#define END ASN_DESCRIPTOR_END

inline const ASNDescriptor UTCTime[] = {H(ASNStr_New, 0x17), END};
inline const ASNDescriptor GeneralizedTime[] = {H(ASNStr_New, 0x18), END};
// A CHOICE has no tag of its own, hence 0; the tag of the value, 17 or 18, tells which alternative
// is present.
inline const ASNDescriptor Time[] = {H(ASNChoice_New, 0), E(UTCTime, 0, 0),
                                     E(GeneralizedTime, 0, 0), END};
inline const ASNDescriptor Validity[] = {H(ASNSeq_New, 0x30), E(Time, 0, 0), E(Time, 0, 0), END};
inline const ASNDescriptor AttributeTypeAndValue[] = {H(ASNSeq_New, 0x30), E(AD_Oid, 0, 0),
                                                      E(AD_Any, 0, 0), END};
inline const ASNDescriptor RDN[] = {H(ASNSetOf_New, 0x31), E(AttributeTypeAndValue, 0, 0), END};
inline const ASNDescriptor Name[] = {H(ASNSeqOf_New, 0x30), E(RDN, 0, 0), END};
inline const ASNDescriptor SubjectPublicKeyInfo[] = {
    H(ASNSeq_New, 0x30), E(AD_AlgorithmIdentifier, 0, 0), E(AD_BitString, 0, 0), END};
// In DER a critical flag equal to its default FALSE is left out, so the entry needs a default
// value to stand in for an absent one.
inline const ASNDescriptor Extension[] = {H(ASNSeq_New, 0x30), E(AD_Oid, 0, 0),
                                          E(AD_Boolean, ASN_DEFAULT, Default_boolean_false),
                                          E(AD_OctetString, 0, 0), END};
inline const ASNDescriptor Extensions[] = {H(ASNSeqOf_New, 0x30), E(Extension, 0, 0), END};
// The low bits of the flags are the context tag numbers 0 to 3. The version is wrapped in [0] and
// defaults to 0, which means v1; the unique identifiers replace their own tag with [1] and [2].
inline const ASNDescriptor TBSCertificate[] = {
    H(ASNSeq_New, 0x30),
    E(AD_Integer, ASN_DEFAULT | ASN_EXPLICIT | 0, Default_integer_0),
    E(AD_Integer, 0, 0),
    E(AD_AlgorithmIdentifier, 0, 0),
    E(Name, 0, 0),
    E(Validity, 0, 0),
    E(Name, 0, 0),
    E(SubjectPublicKeyInfo, 0, 0),
    E(AD_BitString, ASN_OPTIONAL | ASN_IMPLICIT | 1, 0),
    E(AD_BitString, ASN_OPTIONAL | ASN_IMPLICIT | 2, 0),
    E(Extensions, ASN_OPTIONAL | ASN_EXPLICIT | 3, 0),
    END};
inline const ASNDescriptor Certificate[] = {H(ASNSeq_New, 0x30), E(TBSCertificate, 0, 0),
                                            E(AD_AlgorithmIdentifier, 0, 0), E(AD_BitString, 0, 0),
                                            END};

#undef H
#undef E
#undef END

// In each of these structs the members after seq follow the entries of the matching descriptor one
// for one. Adding, removing or moving an entry in a table means doing the same here, or the
// pointers are read as the wrong type.
struct ExtensionV {
    ASNSeq seq;
    ASNOid *extnID;
    ASNBool *critical;
    ASNStr *extnValue;
};
struct SPKIV {
    ASNSeq seq;
    AlgorithmIdentifier *algorithm;
    ASNBitStr *subjectPublicKey;
};
struct TBSCertificateV {
    ASNSeq seq;
    ASNInt *version;
    ASNInt *serialNumber;
    AlgorithmIdentifier *signature;
    ASNSeqOf *issuer;
    // Left as a plain sequence: no struct here names its two times.
    ASNSeq *validity;
    ASNSeqOf *subject;
    SPKIV *subjectPublicKeyInfo;
    ASNBitStr *issuerUniqueID;
    ASNBitStr *subjectUniqueID;
    ASNSeqOf *extensions;
};
struct CertificateV {
    ASNSeq seq;
    TBSCertificateV *tbsCertificate;
    AlgorithmIdentifier *signatureAlgorithm;
    ASNBitStr *signatureValue;
};

}  // namespace certdesc
