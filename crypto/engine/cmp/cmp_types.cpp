// Descriptors of the message types, the key-policy messages and the transaction records; see
// cmp.h for the dialect's tagging.
#include "oxu_ce-3.2/cmp.h"

#define H ASN_DESCRIPTOR_HEAD
#define E ASN_ENTRY
#define END ASN_DESCRIPTOR_END
#define OPT ASN_OPTIONAL
#define EXP ASN_EXPLICIT
#define IMP ASN_IMPLICIT
#define SEQ(name) const ASNDescriptor name[] = {H(ASNSeq_New, 0x30),
#define SEQOF(name, elem) const ASNDescriptor name[] = {H(ASNSeqOf_New, 0x30), E(elem, 0, 0), END};
#define CHOICE(name) const ASNDescriptor name[] = {H(ASNChoice_New, 0),

// clang-format off
// ---- shared pieces ----
SEQ(AD_InfoTypeAndValue) E(AD_Oid, 0, 0), E(AD_Any, OPT, 0), END};
SEQOF(AD_SeqOfInfoTypeAndValue, AD_InfoTypeAndValue)
SEQOF(AD_PKIFreeText, AD_UTF8String)
SEQ(AD_PKIStatusInfo) E(AD_Integer, 0, 0), E(AD_PKIFreeText, OPT, 0), E(AD_BitString, OPT, 0), END};
SEQOF(AD_SeqOfPKIStatusInfo, AD_PKIStatusInfo)

SEQ(AD_PKIHeader)
    E(AD_Integer, 0, 0),
    E(AD_GeneralName, 0, 0),
    E(AD_GeneralName, 0, 0),
    E(AD_GeneralizedTime, OPT | IMP | 0, 0),
    E(AD_AlgorithmIdentifier, OPT | IMP | 1, 0),
    E(AD_OctetString, OPT | IMP | 2, 0),
    E(AD_OctetString, OPT | IMP | 3, 0),
    E(AD_OctetString, OPT | IMP | 4, 0),
    E(AD_OctetString, OPT | IMP | 5, 0),
    E(AD_OctetString, OPT | IMP | 6, 0),
    E(AD_PKIFreeText, OPT | IMP | 7, 0),
    E(AD_SeqOfInfoTypeAndValue, OPT | IMP | 8, 0),
    END};

// ---- certificate requests (RFC 4211 tags) ----
SEQ(AD_OptionalValidity) E(AD_Time, OPT | IMP | 0, 0), E(AD_Time, OPT | IMP | 1, 0), END};
SEQ(AD_CertTemplate)
    E(AD_Integer, OPT | IMP | 0, 0),
    E(AD_Integer, OPT | IMP | 1, 0),
    E(AD_AlgorithmIdentifier, OPT | IMP | 2, 0),
    E(AD_Name, OPT | IMP | 3, 0),
    E(AD_OptionalValidity, OPT | IMP | 4, 0),
    E(AD_Name, OPT | IMP | 5, 0),
    E(AD_SubjectPublicKeyInfo, OPT | IMP | 6, 0),
    E(AD_BitString, OPT | IMP | 7, 0),
    E(AD_BitString, OPT | IMP | 8, 0),
    E(AD_Extensions, OPT | IMP | 9, 0),
    END};
SEQ(AD_CertRequest)
    E(AD_Integer, 0, 0), E(AD_CertTemplate, 0, 0), E(AD_SeqOfAttributeTypeAndValue, OPT, 0), END};
SEQ(AD_PKMACValue) E(AD_AlgorithmIdentifier, 0, 0), E(AD_BitString, 0, 0), END};
CHOICE(AD_ChoiceAuthInfo) E(AD_GeneralName, IMP | 0, 0), E(AD_PKMACValue, 0, 0), END};
SEQ(AD_POPOSigningKeyInput) E(AD_ChoiceAuthInfo, 0, 0), E(AD_SubjectPublicKeyInfo, 0, 0), END};
SEQ(AD_POPOSigningKey)
    E(AD_POPOSigningKeyInput, OPT | IMP | 0, 0),
    E(AD_AlgorithmIdentifier, 0, 0),
    E(AD_BitString, 0, 0),
    END};
CHOICE(AD_POPOPrivKey)
    E(AD_BitString, IMP | 0, 0), E(AD_Integer, IMP | 1, 0), E(AD_BitString, IMP | 2, 0), END};
CHOICE(AD_ProofOfPossession)
    E(AD_Null, IMP | 0, 0),
    E(AD_POPOSigningKey, IMP | 1, 0),
    E(AD_POPOPrivKey, IMP | 2, 0),
    E(AD_POPOPrivKey, IMP | 3, 0),
    END};
SEQ(AD_CertReqMsg)
    E(AD_CertRequest, 0, 0),
    E(AD_ProofOfPossession, OPT, 0),
    E(AD_SeqOfAttributeTypeAndValue, OPT, 0),
    END};
SEQOF(AD_CertReqMessages, AD_CertReqMsg)
SEQ(AD_EncryptedValue)
    E(AD_AlgorithmIdentifier, OPT | IMP | 0, 0),
    E(AD_AlgorithmIdentifier, OPT | IMP | 1, 0),
    E(AD_BitString, OPT | IMP | 2, 0),
    E(AD_AlgorithmIdentifier, OPT | IMP | 3, 0),
    E(AD_OctetString, OPT | IMP | 4, 0),
    E(AD_BitString, 0, 0),
    END};
CHOICE(AD_CRMFEncryptedKey) E(AD_EncryptedValue, 0, 0), E(AD_EnvelopedData, EXP | 0, 0), END};
CHOICE(AD_PKIArchiveOptions)
    E(AD_CRMFEncryptedKey, IMP | 0, 0),
    E(AD_OctetString, IMP | 1, 0),
    E(AD_Boolean, IMP | 2, 0),
    END};
SEQ(AD_SinglePubInfo) E(AD_Integer, 0, 0), E(AD_GeneralName, OPT, 0), END};
SEQOF(AD_SeqOfSinglePubInfo, AD_SinglePubInfo)
SEQ(AD_PKIPublicationInfo) E(AD_Integer, 0, 0), E(AD_SeqOfSinglePubInfo, OPT, 0), END};
SEQ(AD_CertId) E(AD_GeneralName, 0, 0), E(AD_Integer, 0, 0), END};
SEQOF(AD_SeqOfCertId, AD_CertId)

// ---- responses and other bodies ----
CHOICE(AD_CertOrEncCert) E(AD_Certificate, IMP | 0, 0), E(AD_EncryptedValue, IMP | 1, 0), END};
SEQ(AD_CertifiedKeyPair)
    E(AD_CertOrEncCert, 0, 0),
    E(AD_EncryptedValue, OPT | IMP | 0, 0),
    E(AD_PKIPublicationInfo, OPT | IMP | 1, 0),
    END};
SEQOF(AD_SeqOfCertifiedKeyPair, AD_CertifiedKeyPair)
SEQ(AD_CertResponse)
    E(AD_Integer, 0, 0),
    E(AD_PKIStatusInfo, 0, 0),
    E(AD_CertifiedKeyPair, OPT, 0),
    E(AD_OctetString, OPT, 0),
    END};
SEQOF(AD_SeqOfCertResponse, AD_CertResponse)
SEQ(AD_CertRepMessage) E(AD_SeqOfCertificate, OPT | IMP | 1, 0), E(AD_SeqOfCertResponse, 0, 0), END};
SEQ(AD_KeyRecRepContent)
    E(AD_PKIStatusInfo, 0, 0),
    E(AD_Certificate, OPT | IMP | 0, 0),
    E(AD_SeqOfCertificate, OPT | IMP | 1, 0),
    E(AD_SeqOfCertifiedKeyPair, OPT | IMP | 2, 0),
    END};
SEQ(AD_RevDetails)
    E(AD_CertTemplate, 0, 0),
    E(AD_BitString, OPT, 0),
    E(AD_GeneralizedTime, OPT, 0),
    E(AD_Extensions, OPT, 0),
    END};
SEQOF(AD_RevReqContent, AD_RevDetails)
SEQ(AD_RevRepContent)
    E(AD_SeqOfPKIStatusInfo, 0, 0),
    E(AD_SeqOfCertId, OPT | IMP | 0, 0),
    E(AD_SeqOfCertificateList, OPT | IMP | 1, 0),
    END};
SEQ(AD_CAKeyUpdAnnContent)
    E(AD_Certificate, 0, 0), E(AD_Certificate, 0, 0), E(AD_Certificate, 0, 0), END};
SEQ(AD_RevAnnContent)
    E(AD_Integer, 0, 0),
    E(AD_CertId, 0, 0),
    E(AD_GeneralizedTime, 0, 0),
    E(AD_GeneralizedTime, 0, 0),
    E(AD_Extensions, OPT, 0),
    END};
SEQ(AD_ErrorMsgContent)
    E(AD_PKIStatusInfo, 0, 0), E(AD_Integer, OPT, 0), E(AD_PKIFreeText, OPT, 0), END};
SEQ(AD_OOBCertHash)
    E(AD_AlgorithmIdentifier, OPT | IMP | 0, 0), E(AD_CertId, OPT | IMP | 1, 0),
    E(AD_BitString, 0, 0), END};
SEQ(AD_PBMParameter)
    E(AD_OctetString, 0, 0), E(AD_AlgorithmIdentifier, 0, 0), E(AD_Integer, 0, 0),
    E(AD_AlgorithmIdentifier, 0, 0), END};
SEQ(AD_DHBMParameter) E(AD_AlgorithmIdentifier, 0, 0), E(AD_AlgorithmIdentifier, 0, 0), END};
SEQ(AD_Challenge)
    E(AD_AlgorithmIdentifier, OPT, 0), E(AD_OctetString, 0, 0), E(AD_OctetString, 0, 0), END};
SEQOF(AD_POPODecKeyChallContent, AD_Challenge)
SEQOF(AD_POPODecKeyRespContent, AD_Integer)

CHOICE(AD_PKIBody)
    E(AD_CertReqMessages, IMP | 0, 0),
    E(AD_CertRepMessage, IMP | 1, 0),
    E(AD_CertReqMessages, IMP | 2, 0),
    E(AD_CertRepMessage, IMP | 3, 0),
    E(AD_CertReqMessages, IMP | 7, 0),
    E(AD_CertRepMessage, IMP | 8, 0),
    E(AD_CertReqMessages, IMP | 9, 0),
    E(AD_KeyRecRepContent, IMP | 10, 0),
    E(AD_RevReqContent, IMP | 11, 0),
    E(AD_RevRepContent, IMP | 12, 0),
    E(AD_CertReqMessages, IMP | 13, 0),
    E(AD_CertRepMessage, IMP | 14, 0),
    E(AD_CAKeyUpdAnnContent, IMP | 15, 0),
    E(AD_Certificate, IMP | 16, 0),
    E(AD_RevAnnContent, IMP | 17, 0),
    E(AD_SeqOfCertificateList, IMP | 18, 0),
    E(AD_Null, IMP | 19, 0),
    E(AD_SeqOfInfoTypeAndValue, IMP | 21, 0),
    E(AD_SeqOfInfoTypeAndValue, IMP | 22, 0),
    E(AD_ErrorMsgContent, IMP | 23, 0),
    END};
SEQ(AD_PKIMessage)
    E(AD_PKIHeader, 0, 0),
    E(AD_PKIBody, 0, 0),
    E(AD_BitString, OPT | IMP | 0, 0),
    E(AD_SeqOfCertificate, OPT | IMP | 1, 0),
    END};
SEQ(AD_ProtectedPart) E(AD_PKIHeader, 0, 0), E(AD_PKIBody, 0, 0), END};

// ---- key-policy messages ----
SEQ(AD_KeyPolicyRequest)
    E(AD_OctetString, 0, 0), E(AD_OctetString, OPT, 0), E(AD_Name, OPT, 0), E(AD_Null, OPT, 0), END};
SEQ(AD_KeyPolicy)
    E(AD_OctetString, 0, 0),
    E(AD_UTF8String, 0, 0),
    E(AD_AlgorithmIdentifier, 0, 0),
    E(AD_Integer, 0, 0),
    E(AD_PrintableString, 0, 0),
    E(AD_PrintableString, OPT | EXP | 0, 0),
    E(AD_Extensions, OPT | EXP | 1, 0),
    E(AD_SeqOfInfoTypeAndValue, OPT | EXP | 2, 0),
    E(AD_Null, OPT | EXP | 3, 0),
    END};
SEQOF(AD_SeqOfKeyPolicy, AD_KeyPolicy)
SEQ(AD_KeyPolicies)
    E(AD_OctetString, 0, 0), E(AD_SeqOfKeyPolicy, 0, 0), E(AD_SeqOfInfoTypeAndValue, OPT, 0), END};

// ---- transaction records ----
SEQ(AD_PKISecretValue)
    E(AD_AlgorithmIdentifier, 0, 0),
    E(AD_OctetString, 0, 0),
    E(AD_OctetString, 0, 0),
    E(AD_AlgorithmIdentifier, OPT | IMP | 0, 0),
    END};
SEQ(AD_PKICertAndPriKey)
    E(AD_PrivateKeyInfo, OPT | IMP | 0, 0),
    E(AD_Certificate, 0, 0),
    E(AD_Any, OPT | EXP | 1, 0),  // a tag on an open type is explicit
    E(AD_AlgorithmIdentifier, 0, 0),
    END};
SEQ(AD_PKIRevPassPhrase) E(AD_Name, 0, 0), E(AD_OctetString, 0, 0), E(AD_AlgorithmIdentifier, 0, 0), END};
SEQ(AD_PKIPOPEncCertKey) E(AD_BitString, 0, 0), END};
CHOICE(AD_PKISenderAuthInfo)
    E(AD_PKISecretValue, EXP | 0, 0),
    E(AD_PKICertAndPriKey, EXP | 1, 0),
    E(AD_PKIRevPassPhrase, EXP | 2, 0),
    E(AD_PKIPOPEncCertKey, EXP | 3, 0),
    END};
SEQ(AD_PKIReqCertInfo)
    E(AD_Boolean, ASN_DEFAULT, Default_boolean_false),
    E(AD_Integer, OPT | IMP | 0, 0),
    E(AD_Boolean, ASN_DEFAULT, Default_boolean_false),
    E(AD_AlgorithmIdentifier, 0, 0),
    E(AD_Integer, 0, 0),
    E(AD_SubjectPublicKeyInfo, OPT | IMP | 1, 0),
    E(AD_PrivateKeyInfo, OPT | IMP | 2, 0),
    E(AD_Any, OPT | EXP | 3, 0),
    E(AD_SeqOfAttributeTypeAndValue, OPT | IMP | 4, 0),
    E(AD_OctetString, OPT | IMP | 5, 0),
    END};
SEQ(AD_PKIReqRevInfo)
    E(AD_Certificate, 0, 0), E(AD_BitString, OPT | IMP | 0, 0), E(AD_Extensions, OPT | IMP | 1, 0), END};
CHOICE(AD_PKIReqInfo)
    E(AD_PKIReqCertInfo, EXP | 0, 0), E(AD_PKIReqRevInfo, EXP | 1, 0),
    E(AD_InfoTypeAndValue, EXP | 2, 0), END};
SEQOF(AD_SeqOfPKIReqInfo, AD_PKIReqInfo)
SEQ(AD_PKIContext)
    E(AD_AlgorithmIdentifier, 0, 0),
    E(AD_PKIHeader, OPT | IMP | 0, 0),
    E(AD_PKISenderAuthInfo, OPT | IMP | 1, 0),
    E(AD_SeqOfPKIReqInfo, OPT | IMP | 2, 0),
    E(AD_Certificate, OPT | IMP | 3, 0),
    END};
SEQ(AD_PKIEntityInfo)
    E(AD_Name, OPT | IMP | 0, 0), E(AD_GeneralNames, OPT | IMP | 1, 0), E(AD_Time, OPT | IMP | 2, 0), END};
CHOICE(AD_PKIIssuerInfo) E(AD_PKICertAndPriKey, EXP | 0, 0), E(AD_Null, EXP | 1, 0), END};
SEQ(AD_PKIValidityTerm)
    E(AD_Integer, 0, 0), E(AD_Integer, 0, 0), E(AD_Integer, 0, 0), E(AD_Integer, 0, 0), END};
CHOICE(AD_PKIKeyRecCert) E(AD_Null, EXP | 0, 0), E(AD_Certificate, EXP | 1, 0), END};
SEQ(AD_PKIPolicyInfo)
    E(AD_Integer, OPT | IMP | 0, 0),
    E(AD_UTF8String, OPT | IMP | 1, 0),
    E(AD_Integer, OPT | IMP | 2, 0),
    E(AD_AlgorithmIdentifier, OPT | IMP | 3, 0),
    E(AD_PKIValidityTerm, 0, 0),
    E(AD_Extensions, 0, 0),
    E(AD_PKIKeyRecCert, OPT | IMP | 4, 0),
    END};
SEQOF(AD_SeqOfPKIPolicyInfo, AD_PKIPolicyInfo)
SEQ(AD_PKICertResponse)
    E(AD_Integer, 0, 0),
    E(AD_PKIStatusInfo, 0, 0),
    E(AD_Certificate, OPT | IMP | 0, 0),
    E(AD_PrivateKeyInfo, OPT | IMP | 1, 0),
    END};
SEQOF(AD_SeqOfPKICertResponse, AD_PKICertResponse)
SEQ(AD_PKICertRepInfo) E(AD_SeqOfCertificate, OPT | IMP | 0, 0), E(AD_SeqOfPKICertResponse, 0, 0), END};
CHOICE(AD_PKIRepInfo)
    E(AD_PKICertRepInfo, EXP | 0, 0),
    E(AD_RevRepContent, EXP | 1, 0),
    E(AD_SeqOfInfoTypeAndValue, EXP | 2, 0),
    E(AD_ErrorMsgContent, EXP | 3, 0),
    END};
// clang-format on
