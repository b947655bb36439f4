/*
 * Certificate management messages (CMP after RFC 4210, CRMF after RFC 4211) in the engine's own
 * dialect, the client's transaction records, message protection, proof of possession and
 * encrypted values.
 *
 * Dialect: the request types (CertReqMessages to CertId) keep RFC 4211's implicit tags; the
 * other CMP types carry IMPLICIT tags where RFC 4210's module has explicit ones, so whole
 * messages are not interchangeable with the RFC's. A tag on a CHOICE type is always an outer
 * constructed tag (the runtime's rule). CHOICE alternatives are numbered from 1 in the order
 * the descriptors list them.
 *
 * Protection: the password-based MAC is RFC 4210's PasswordBasedMac (the key is owf iterated
 * over password || salt), always HMAC-SHA-1 whatever the owf; signatures go through the CKM_
 * operations. A message time more than 7201 seconds away from the check time is refused.
 *
 * Encrypted values under a cipher nid use an all-zero IV whatever symmAlg's parameters say
 * (peers of this format rely on it). The records of the transaction carry secrets (shared
 * secret, pass phrase, private keys) in the clear inside the value; the runtime zeroes primitive
 * contents on release.
 *
 * Results: 0 success; -1 bad argument; the CMP_ERR_ and EV_ERR_ codes below; the proof-of-
 * possession outcomes CMP_POP_ (small positive numbers). Every setter copies what it stores.
 */
#ifndef OXU_CE_CMP_H
#define OXU_CE_CMP_H

#include <time.h>

#include "oxu_cc-3.2/pkcrypt.h"
#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/asn1_time.h"
#include "oxu_ce-3.2/cms_env.h"
#include "oxu_ce-3.2/pk_key.h"
#include "oxu_ce-3.2/x509_cert.h"
#include "oxu_ce-3.2/x509_crl.h"
#include "oxu_ce-3.2/x509_ext.h"
#include "oxu_ce-3.2/x509_genname.h"
#include "oxu_ce-3.2/x509_name.h"
#include "oxu_ce-3.2/x509_time.h"

OXU_BEGIN_DECLS

/* ================= message types ================= */

/* SEQUENCE { infoType OBJECT IDENTIFIER, infoValue ANY OPTIONAL } */
OXU_API extern const ASNDescriptor AD_InfoTypeAndValue[];
typedef struct InfoTypeAndValue {
    ASNSeq seq;
    ASNOid *infoType;
    ASNAny *infoValue;
} InfoTypeAndValue;
OXU_API extern const ASNDescriptor AD_SeqOfInfoTypeAndValue[];
typedef ASNSeqOf SeqOfInfoTypeAndValue;

OXU_API extern const ASNDescriptor AD_PKIFreeText[]; /* SEQUENCE OF UTF8String */
typedef ASNSeqOf PKIFreeText;

/* SEQUENCE { status INTEGER, statusString PKIFreeText OPTIONAL, failInfo BIT STRING OPTIONAL } */
OXU_API extern const ASNDescriptor AD_PKIStatusInfo[];
typedef struct PKIStatusInfo {
    ASNSeq seq;
    ASNInt *status;
    PKIFreeText *statusString;
    ASNBitStr *failInfo;
} PKIStatusInfo;
OXU_API extern const ASNDescriptor AD_SeqOfPKIStatusInfo[];
typedef ASNSeqOf SeqOfPKIStatusInfo;

/* SEQUENCE { pvno, sender GeneralName, recipient GeneralName, messageTime [0], protectionAlg
 * [1], senderKID [2], recipKID [3], transactionID [4], senderNonce [5], recipNonce [6], freeText
 * [7], generalInfo [8] }, the tagged members IMPLICIT and OPTIONAL */
OXU_API extern const ASNDescriptor AD_PKIHeader[];
typedef struct PKIHeader {
    ASNSeq seq;
    ASNInt *pvno;
    GeneralName *sender;
    GeneralName *recipient;
    GeneralizedTime *messageTime;
    AlgorithmIdentifier *protectionAlg;
    ASNStr *senderKID;
    ASNStr *recipKID;
    ASNStr *transactionID;
    ASNStr *senderNonce;
    ASNStr *recipNonce;
    PKIFreeText *freeText;
    SeqOfInfoTypeAndValue *generalInfo;
} PKIHeader;

/* OptionalValidity ::= SEQUENCE { notBefore [0] Time OPTIONAL, notAfter [1] Time OPTIONAL } */
OXU_API extern const ASNDescriptor AD_OptionalValidity[];
typedef struct OptionalValidity {
    ASNSeq seq;
    Time *notBefore;
    Time *notAfter;
} OptionalValidity;

/* Every member [n] IMPLICIT (outer tag on Name) and OPTIONAL. */
OXU_API extern const ASNDescriptor AD_CertTemplate[];
typedef struct CertTemplate {
    ASNSeq seq;
    ASNInt *version;
    ASNInt *serialNumber;
    AlgorithmIdentifier *signingAlg;
    Name *issuer;
    OptionalValidity *validity;
    Name *subject;
    SubjectPublicKeyInfo *publicKey;
    ASNBitStr *issuerUID;
    ASNBitStr *subjectUID;
    Extensions *extensions;
} CertTemplate;

/* SEQUENCE { certReqId INTEGER, certTemplate, controls SEQUENCE OF AttributeTypeAndValue OPT } */
OXU_API extern const ASNDescriptor AD_CertRequest[];
typedef struct CertRequest {
    ASNSeq seq;
    ASNInt *certReqId;
    CertTemplate *certTemplate;
    SeqOfAttributeTypeAndValue *controls;
} CertRequest;

/* PKMACValue ::= SEQUENCE { algId AlgorithmIdentifier, value BIT STRING } */
OXU_API extern const ASNDescriptor AD_PKMACValue[];
typedef struct PKMACValue {
    ASNSeq seq;
    AlgorithmIdentifier *algId;
    ASNBitStr *value;
} PKMACValue;
/* CHOICE { 1 sender [0] GeneralName, 2 publicKeyMAC PKMACValue } */
enum { AUTHINFO_SENDER = 1, AUTHINFO_PUBLIC_KEY_MAC = 2 };
OXU_API extern const ASNDescriptor AD_ChoiceAuthInfo[];
typedef ASNChoice ChoiceAuthInfo;
OXU_API extern const ASNDescriptor AD_POPOSigningKeyInput[];
typedef struct POPOSigningKeyInput {
    ASNSeq seq;
    ChoiceAuthInfo *authInfo;
    SubjectPublicKeyInfo *publicKey;
} POPOSigningKeyInput;
/* SEQUENCE { poposkInput [0] OPTIONAL, algorithmIdentifier, signature BIT STRING } */
OXU_API extern const ASNDescriptor AD_POPOSigningKey[];
typedef struct POPOSigningKey {
    ASNSeq seq;
    POPOSigningKeyInput *poposkInput;
    AlgorithmIdentifier *algorithmIdentifier;
    ASNBitStr *signature;
} POPOSigningKey;
/* CHOICE { 1 thisMessage [0] BIT STRING, 2 subsequentMessage [1] INTEGER, 3 dhMAC [2] BIT STRING } */
enum { POPOPRIVKEY_THIS_MESSAGE = 1, POPOPRIVKEY_SUBSEQUENT_MESSAGE = 2, POPOPRIVKEY_DHMAC = 3 };
OXU_API extern const ASNDescriptor AD_POPOPrivKey[];
typedef ASNChoice POPOPrivKey;
/* CHOICE { 1 raVerified [0] NULL, 2 signature [1], 3 keyEncipherment [2], 4 keyAgreement [3] } */
enum { POP_RA_VERIFIED = 1, POP_SIGNATURE = 2, POP_KEY_ENCIPHERMENT = 3, POP_KEY_AGREEMENT = 4 };
OXU_API extern const ASNDescriptor AD_ProofOfPossession[];
typedef ASNChoice ProofOfPossession;

/* SEQUENCE { certReq, pop OPTIONAL, regInfo SEQUENCE OF AttributeTypeAndValue OPTIONAL } */
OXU_API extern const ASNDescriptor AD_CertReqMsg[];
typedef struct CertReqMsg {
    ASNSeq seq;
    CertRequest *certReq;
    ProofOfPossession *pop;
    SeqOfAttributeTypeAndValue *regInfo;
} CertReqMsg;
OXU_API extern const ASNDescriptor AD_CertReqMessages[]; /* SEQUENCE OF CertReqMsg */
typedef ASNSeqOf CertReqMessages;

/* SEQUENCE { intendedAlg [0], symmAlg [1], encSymmKey [2], keyAlg [3], valueHint [4] (all
 * IMPLICIT OPTIONAL), encValue BIT STRING } */
OXU_API extern const ASNDescriptor AD_EncryptedValue[];
typedef struct EncryptedValue {
    ASNSeq seq;
    AlgorithmIdentifier *intendedAlg;
    AlgorithmIdentifier *symmAlg;
    ASNBitStr *encSymmKey;
    AlgorithmIdentifier *keyAlg;
    ASNStr *valueHint;
    ASNBitStr *encValue;
} EncryptedValue;
/* CHOICE { 1 encryptedValue, 2 envelopedData [0] EXPLICIT EnvelopedData } */
enum { ENCKEY_ENCRYPTED_VALUE = 1, ENCKEY_ENVELOPED_DATA = 2 };
OXU_API extern const ASNDescriptor AD_CRMFEncryptedKey[];
typedef ASNChoice CRMFEncryptedKey;
/* CHOICE { 1 encryptedPrivKey [0], 2 keyGenParameters [1] OCTET STRING,
 *          3 archiveRemGenPrivKey [2] BOOLEAN } */
enum { ARCHIVE_ENCRYPTED_PRIVKEY = 1, ARCHIVE_KEYGEN_PARAMETERS = 2, ARCHIVE_REMGEN_PRIVKEY = 3 };
OXU_API extern const ASNDescriptor AD_PKIArchiveOptions[];
typedef ASNChoice PKIArchiveOptions;

OXU_API extern const ASNDescriptor AD_SinglePubInfo[];
typedef struct SinglePubInfo {
    ASNSeq seq;
    ASNInt *pubMethod;
    GeneralName *pubLocation;
} SinglePubInfo;
OXU_API extern const ASNDescriptor AD_SeqOfSinglePubInfo[];
OXU_API extern const ASNDescriptor AD_PKIPublicationInfo[];
typedef struct PKIPublicationInfo {
    ASNSeq seq;
    ASNInt *action;
    ASNSeqOf *pubInfos;
} PKIPublicationInfo;

OXU_API extern const ASNDescriptor AD_CertId[];
typedef struct CertId {
    ASNSeq seq;
    GeneralName *issuer;
    ASNInt *serialNumber;
} CertId;
OXU_API extern const ASNDescriptor AD_SeqOfCertId[];

/* CHOICE { 1 certificate [0] Certificate, 2 encryptedCert [1] EncryptedValue } */
enum { CERTORENC_CERTIFICATE = 1, CERTORENC_ENCRYPTED_CERT = 2 };
OXU_API extern const ASNDescriptor AD_CertOrEncCert[];
typedef ASNChoice CertOrEncCert;
OXU_API extern const ASNDescriptor AD_CertifiedKeyPair[];
typedef struct CertifiedKeyPair {
    ASNSeq seq;
    CertOrEncCert *certOrEncCert;
    EncryptedValue *privateKey;
    PKIPublicationInfo *publicationInfo;
} CertifiedKeyPair;
OXU_API extern const ASNDescriptor AD_SeqOfCertifiedKeyPair[];
OXU_API extern const ASNDescriptor AD_CertResponse[];
typedef struct CertResponse {
    ASNSeq seq;
    ASNInt *certReqId;
    PKIStatusInfo *status;
    CertifiedKeyPair *certifiedKeyPair;
    ASNStr *rspInfo;
} CertResponse;
OXU_API extern const ASNDescriptor AD_SeqOfCertResponse[];
OXU_API extern const ASNDescriptor AD_CertRepMessage[];
typedef struct CertRepMessage {
    ASNSeq seq;
    SeqOfCertificate *caPubs;
    ASNSeqOf *response;
} CertRepMessage;

OXU_API extern const ASNDescriptor AD_KeyRecRepContent[];
typedef struct KeyRecRepContent {
    ASNSeq seq;
    PKIStatusInfo *status;
    Certificate *newSigCert;
    SeqOfCertificate *caCerts;
    ASNSeqOf *keyPairHist;
} KeyRecRepContent;

OXU_API extern const ASNDescriptor AD_RevDetails[];
typedef struct RevDetails {
    ASNSeq seq;
    CertTemplate *certDetails;
    ASNBitStr *revocationReason;
    GeneralizedTime *badSinceDate;
    Extensions *crlEntryDetails;
} RevDetails;
OXU_API extern const ASNDescriptor AD_RevReqContent[]; /* SEQUENCE OF RevDetails */
OXU_API extern const ASNDescriptor AD_RevRepContent[];
typedef struct RevRepContent {
    ASNSeq seq;
    SeqOfPKIStatusInfo *status;
    ASNSeqOf *revCerts;
    SeqOfCertificateList *crls;
} RevRepContent;

OXU_API extern const ASNDescriptor AD_CAKeyUpdAnnContent[];
typedef struct CAKeyUpdAnnContent {
    ASNSeq seq;
    Certificate *oldWithNew;
    Certificate *newWithOld;
    Certificate *newWithNew;
} CAKeyUpdAnnContent;
OXU_API extern const ASNDescriptor AD_RevAnnContent[];
typedef struct RevAnnContent {
    ASNSeq seq;
    ASNInt *status;
    CertId *certId;
    GeneralizedTime *willBeRevokedAt;
    GeneralizedTime *badSinceDate;
    Extensions *crlDetails;
} RevAnnContent;
OXU_API extern const ASNDescriptor AD_ErrorMsgContent[];
typedef struct ErrorMsgContent {
    ASNSeq seq;
    PKIStatusInfo *pKIStatusInfo;
    ASNInt *errorCode;
    PKIFreeText *errorDetails;
} ErrorMsgContent;
OXU_API extern const ASNDescriptor AD_OOBCertHash[];
typedef struct OOBCertHash {
    ASNSeq seq;
    AlgorithmIdentifier *hashAlg;
    CertId *certId;
    ASNBitStr *hashVal;
} OOBCertHash;

/* SEQUENCE { salt OCTET STRING, owf AlgorithmIdentifier, iterationCount INTEGER, mac } */
OXU_API extern const ASNDescriptor AD_PBMParameter[];
typedef struct PBMParameter {
    ASNSeq seq;
    ASNStr *salt;
    AlgorithmIdentifier *owf;
    ASNInt *iterationCount;
    AlgorithmIdentifier *mac;
} PBMParameter;
OXU_API extern const ASNDescriptor AD_DHBMParameter[];
typedef struct DHBMParameter {
    ASNSeq seq;
    AlgorithmIdentifier *owf;
    AlgorithmIdentifier *mac;
} DHBMParameter;
OXU_API extern const ASNDescriptor AD_Challenge[];
typedef struct Challenge {
    ASNSeq seq;
    AlgorithmIdentifier *owf;
    ASNStr *witness;
    ASNStr *challenge;
} Challenge;
OXU_API extern const ASNDescriptor AD_POPODecKeyChallContent[]; /* SEQUENCE OF Challenge */
OXU_API extern const ASNDescriptor AD_POPODecKeyRespContent[];  /* SEQUENCE OF INTEGER */

/* PKIBody alternatives (tags [0]-[3], [7]-[19], [21]-[23], IMPLICIT). */
enum {
    PKIBODY_IR = 1,
    PKIBODY_IP = 2,
    PKIBODY_CR = 3,
    PKIBODY_CP = 4,
    PKIBODY_KUR = 5,
    PKIBODY_KUP = 6,
    PKIBODY_KRR = 7,
    PKIBODY_KRP = 8,
    PKIBODY_RR = 9,
    PKIBODY_RP = 10,
    PKIBODY_CCR = 11,
    PKIBODY_CCP = 12,
    PKIBODY_CKUANN = 13,
    PKIBODY_CANN = 14,
    PKIBODY_RANN = 15,
    PKIBODY_CRLANN = 16,
    PKIBODY_PKICONF = 17,
    PKIBODY_GENM = 18,
    PKIBODY_GENP = 19,
    PKIBODY_ERROR = 20,
};
OXU_API extern const ASNDescriptor AD_PKIBody[];
typedef ASNChoice PKIBody;

/* SEQUENCE { header, body, protection [0] BIT STRING OPT, extraCerts [1] SEQ OF Certificate OPT } */
OXU_API extern const ASNDescriptor AD_PKIMessage[];
typedef struct PKIMessage {
    ASNSeq seq;
    PKIHeader *header;
    PKIBody *body;
    ASNBitStr *protection;
    SeqOfCertificate *extraCerts;
} PKIMessage;
OXU_API extern const ASNDescriptor AD_ProtectedPart[];
typedef struct ProtectedPart {
    ASNSeq seq;
    PKIHeader *header;
    PKIBody *body;
} ProtectedPart;

/* Key-policy messages (genm/genp under 1.2.410.200014.4.1). */
OXU_API extern const ASNDescriptor AD_KeyPolicyRequest[];
typedef struct KeyPolicyRequest {
    ASNSeq seq;
    ASNStr *nonce;
    ASNStr *reference;
    Name *requester;
    ASNNull *flag;
} KeyPolicyRequest;
OXU_API extern const ASNDescriptor AD_KeyPolicy[];
typedef struct KeyPolicy {
    ASNSeq seq;
    ASNStr *id;
    ASNStr *name;
    AlgorithmIdentifier *alg;
    ASNInt *value;
    ASNStr *text;
    ASNStr *extra;
    Extensions *extensions;
    SeqOfInfoTypeAndValue *info;
    ASNNull *flag;
} KeyPolicy;
OXU_API extern const ASNDescriptor AD_SeqOfKeyPolicy[];
OXU_API extern const ASNDescriptor AD_KeyPolicies[];
typedef struct KeyPolicies {
    ASNSeq seq;
    ASNStr *id;
    ASNSeqOf *policies;
    SeqOfInfoTypeAndValue *info;
} KeyPolicies;

/* ---- value operations ---- */
#define CMP_KEYPOLICY_NONCE_LEN 16
/* NULL when both text and name are NULL, or when the random draw fails. */
OXU_API KeyPolicyRequest *KeyPolicyRequest_New(const char *reference, const Name *requester,
                                               int flag);
/* option 0 version (value an ASNInt), 1 serialNumber, 2 signingAlg, 3 issuer, 4 validity,
 * 5 subject, 6 publicKey (copied from value when given), 7 issuerUID, 8 subjectUID (empty, value
 * ignored), 9 extensions (value required). */
OXU_API int CertTemplate_SetOption(CertTemplate *tmpl, const ASN *value, int option);
/* Named bit i (badAlg = 0) is mask bit 0x80000000 >> i; cut after the last set bit. */
OXU_API int PKIFailureInfo_Set(ASNBitStr *bits, BT32 mask);
OXU_API BT32 PKIFailureInfo_Get(const ASNBitStr *bits); /* (BT32)-1 for NULL */
/* text in code page 949 or NULL (removes statusString); mask 0 removes failInfo. */
OXU_API int PKIStatusInfo_Set(PKIStatusInfo *info, int status, const char *text, BT32 mask);
/* owf one of 134, 385, 386, 387, 4, 98; mac not checked. */
OXU_API int PBMParameter_Set(PBMParameter *pbm, const BYTE *salt, int saltLen, int owfNid,
                             int count, int macNid);

/* ================= transaction records ================= */

OXU_API extern const ASNDescriptor AD_PKISecretValue[];
typedef struct PKISecretValue {
    ASNSeq seq;
    AlgorithmIdentifier *macAlg;
    ASNStr *reference;
    ASNStr *secret;
    AlgorithmIdentifier *pbeAlg;
} PKISecretValue;
OXU_API extern const ASNDescriptor AD_PKICertAndPriKey[];
typedef struct PKICertAndPriKey {
    ASNSeq seq;
    PrivateKeyInfo *privateKey;
    Certificate *certificate;
    ASNAny *parameters;
    AlgorithmIdentifier *hashAlg;
} PKICertAndPriKey;
OXU_API extern const ASNDescriptor AD_PKIRevPassPhrase[];
typedef struct PKIRevPassPhrase {
    ASNSeq seq;
    Name *name;
    ASNStr *passPhrase;
    AlgorithmIdentifier *macAlg;
} PKIRevPassPhrase;
OXU_API extern const ASNDescriptor AD_PKIPOPEncCertKey[];
typedef struct PKIPOPEncCertKey {
    ASNSeq seq;
    ASNBitStr *key;
} PKIPOPEncCertKey;
/* CHOICE { 1 secretValue [0], 2 certAndPriKey [1], 3 revPassPhrase [2], 4 popEncCertKey [3] } */
enum {
    PKISENDER_SECRET_VALUE = 1,
    PKISENDER_CERT_AND_PRIKEY = 2,
    PKISENDER_REV_PASS_PHRASE = 3,
    PKISENDER_POP_ENC_CERT_KEY = 4,
};
OXU_API extern const ASNDescriptor AD_PKISenderAuthInfo[];
typedef ASNChoice PKISenderAuthInfo;

OXU_API extern const ASNDescriptor AD_PKIReqCertInfo[];
typedef struct PKIReqCertInfo {
    ASNSeq seq;
    ASNBool *withoutKey;
    ASNInt *popMethod;
    ASNBool *archiveKey;
    AlgorithmIdentifier *sigAlg;
    ASNInt *keyBits;
    SubjectPublicKeyInfo *publicKey;
    PrivateKeyInfo *privateKey;
    ASNAny *parameters;
    SeqOfAttributeTypeAndValue *controls;
    ASNStr *reserved;
} PKIReqCertInfo;
OXU_API extern const ASNDescriptor AD_PKIReqRevInfo[];
typedef struct PKIReqRevInfo {
    ASNSeq seq;
    Certificate *certificate;
    ASNBitStr *reasons;
    Extensions *crlEntryDetails;
} PKIReqRevInfo;
/* CHOICE { 1 certInfo [0], 2 revInfo [1], 3 genInfo [2] InfoTypeAndValue } */
enum { PKIREQ_CERT_INFO = 1, PKIREQ_REV_INFO = 2, PKIREQ_GEN_INFO = 3 };
OXU_API extern const ASNDescriptor AD_PKIReqInfo[];
typedef ASNChoice PKIReqInfo;
OXU_API extern const ASNDescriptor AD_SeqOfPKIReqInfo[];

OXU_API extern const ASNDescriptor AD_PKIContext[];
typedef struct PKIContext {
    ASNSeq seq;
    AlgorithmIdentifier *symmAlg;
    PKIHeader *header;
    PKISenderAuthInfo *senderAuthInfo;
    ASNSeqOf *reqInfos;
    Certificate *caCert;
} PKIContext;

OXU_API extern const ASNDescriptor AD_PKIEntityInfo[];
typedef struct PKIEntityInfo {
    ASNSeq seq;
    Name *subject;
    GeneralNames *altNames;
    Time *time;
} PKIEntityInfo;
/* CHOICE { 1 issuerKey [0] PKICertAndPriKey, 2 noIssuerKey [1] NULL } */
enum { PKIISSUER_ISSUER_KEY = 1, PKIISSUER_NO_ISSUER_KEY = 2 };
OXU_API extern const ASNDescriptor AD_PKIIssuerInfo[];
typedef ASNChoice PKIIssuerInfo;
OXU_API extern const ASNDescriptor AD_PKIValidityTerm[];
typedef struct PKIValidityTerm {
    ASNSeq seq;
    ASNInt *term[4];
} PKIValidityTerm;
/* CHOICE { 1 noCertificate [0] NULL, 2 certificate [1] Certificate } */
enum { PKIKEYRECCERT_NONE = 1, PKIKEYRECCERT_CERTIFICATE = 2 };
OXU_API extern const ASNDescriptor AD_PKIKeyRecCert[];
typedef ASNChoice PKIKeyRecCert;
OXU_API extern const ASNDescriptor AD_PKIPolicyInfo[];
typedef struct PKIPolicyInfo {
    ASNSeq seq;
    ASNInt *policyId;
    ASNStr *policyName;
    ASNInt *policyValue;
    AlgorithmIdentifier *policyAlg;
    PKIValidityTerm *validityTerm;
    Extensions *extensions;
    PKIKeyRecCert *keyRecCert;
} PKIPolicyInfo;
OXU_API extern const ASNDescriptor AD_SeqOfPKIPolicyInfo[];
OXU_API extern const ASNDescriptor AD_PKICertResponse[];
typedef struct PKICertResponse {
    ASNSeq seq;
    ASNInt *certReqId;
    PKIStatusInfo *status;
    Certificate *certificate;
    PrivateKeyInfo *privateKey;
} PKICertResponse;
OXU_API extern const ASNDescriptor AD_SeqOfPKICertResponse[];
OXU_API extern const ASNDescriptor AD_PKICertRepInfo[];
typedef struct PKICertRepInfo {
    ASNSeq seq;
    SeqOfCertificate *caPubs;
    ASNSeqOf *responses;
} PKICertRepInfo;
/* CHOICE { 1 certRep [0], 2 revRep [1], 3 genRep [2], 4 errorRep [3] } */
enum { PKIREP_CERT_REP = 1, PKIREP_REV_REP = 2, PKIREP_GEN_REP = 3, PKIREP_ERROR_REP = 4 };
OXU_API extern const ASNDescriptor AD_PKIRepInfo[];
typedef ASNChoice PKIRepInfo;

/* Built-in PBM and PBE parameters of the setters (salts are public, they travel in the values). */
#define CMP_PBM_ITERATIONS 1976
#define CMP_PBE_ITERATIONS 1353
OXU_API extern const BYTE CMP_PBMSalt[8];
OXU_API extern const BYTE CMP_PBESalt[8];

OXU_API int PKIContext_Set(PKIContext *ctx, int nid);
OXU_API int PKISenderAuthInfo_SetSecretValue(PKISenderAuthInfo *info, const char *reference,
                                             const char *secret, int owfNid, int macNid,
                                             int pbeNid);
OXU_API int PKISenderAuthInfo_SetCertAndPriKey(PKISenderAuthInfo *info, const Certificate *cert,
                                               const PrivateKeyInfo *key, const ASNAny *params,
                                               int hashNid);
OXU_API int PKISenderAuthInfo_SetRevPassPhrase(PKISenderAuthInfo *info, const Name *name,
                                               const char *passPhrase, int owfNid, int macNid);
OXU_API int PKISenderAuthInfo_SetPopEncCertKey(PKISenderAuthInfo *info, const BYTE *key, int len);
OXU_API int PKIReqInfo_SetReqCertInfo(PKIReqInfo *info, int withoutKey, int popMethod,
                                      int archiveKey, int sigAlgNid, int keyBits,
                                      const SubjectPublicKeyInfo *pub, const PrivateKeyInfo *pri,
                                      const ASNAny *params, const Certificate *oldCert);
OXU_API int ReqCertInfo_AddControl(PKIReqCertInfo *info, int nid, const ASN *value);
OXU_API int PKIReqInfo_SetReqRevInfo(PKIReqInfo *info, const Certificate *cert, int reasonMask);
OXU_API int PKIReqRevInfo_AddCrlEntryDetails(PKIReqRevInfo *info, const Extension *ext);
OXU_API int PKIReqInfo_SetReqGenInfo(PKIReqInfo *info, int nid, const ASN *value);
OXU_API int PKIEntityInfo_Set(PKIEntityInfo *info, const Name *subject, const char *altName,
                              int altChoice);
OXU_API int PKIEntityInfo_SetByStr(PKIEntityInfo *info, const char *dn, const char *altName,
                                   int altChoice);
OXU_API int PKIIssuerInfo_Set(PKIIssuerInfo *info, int noKey, const Certificate *cert,
                              const PrivateKeyInfo *key);
OXU_API int PKIIssuerInfo_SetEx(PKIIssuerInfo *info, int noKey, const Certificate *cert,
                                const PrivateKeyInfo *key, int hashNid);
OXU_API int PKIPolicyInfo_Set(PKIPolicyInfo *info, const Extensions *ext, int t0, int t1, int t2,
                              int t3);
OXU_API int PKIPolicyInfo_SetEx(PKIPolicyInfo *info, int id, const char *name, int value,
                                int algNid, const ASNAny *algParams, const Extensions *ext, int t0,
                                int t1, int t2, int t3, int keyRecFlag,
                                const Certificate *keyRecCert);
OXU_API int PKICertResponse_Set(PKICertResponse *rsp, const ASNInt *certReqId,
                                const PKIStatusInfo *status, const Certificate *cert,
                                const PrivateKeyInfo *key);

/* ================= protection, proof of possession, encrypted values ================= */

#define CMP_ERR_HEADER (-200)     /* header does not encode; pvno not 1 */
#define CMP_ERR_BODY (-199)       /* body does not encode; message time outside the window */
#define CMP_ERR_EXTRA (-198)      /* extra certificates do not encode; protection does not verify */
#define CMP_ERR_NO_PROTECT (-197) /* message carries no protection */
#define CMP_ERR_PROTECT (-196)    /* protection could not be made */
#define CMP_ERR_ITERATIONS (-201) /* PBM iteration count outside 1..CMP_MAX_ITERATIONS */
#define CMP_TIME_WINDOW 7201

/* Iteration counts a CMP value may state, for the password-based MAC and for a password-based
 * EncryptedValue: 1 to CMP_MAX_ITERATIONS, checked before any derivation. The count is the
 * sender's choice and is spent before the MAC or the value is known to be good; peers use a
 * few hundred to a few thousand (OpenSSL 500, these setters 1976 and 1353). */
#define CMP_MAX_ITERATIONS 100000

#define EV_ERR_ALG (-493)
#define EV_ERR_ITERATIONS (-494) /* password-based count outside 1..CMP_MAX_ITERATIONS */
#define EV_ERR_NO_KEYALG (-495)
#define EV_ERR_KEY_DECRYPT (-496)
#define EV_ERR_NO_ENCSYMMKEY (-497)
#define EV_ERR_NO_KEY (-498)
#define EV_ERR_ABSENT (-499)
#define EV_ERR_ROOM (-500)
#define EV_MAX_KEY 128

/* Proof-of-possession methods: a PKIReqCertInfo's popMethod, and what CMP_VerifyPOP reports.
 * Numbers up to CMP_POP_METHOD_MAX that are not named here (4, 7, 9) name no method. */
enum {
    CMP_POP_METHOD_RA_VERIFIED = 1,
    CMP_POP_METHOD_SIGNATURE = 2,
    CMP_POP_METHOD_ENCRYPTED_KEY = 3,      /* keyEncipherment thisMessage: an EncryptedValue */
    CMP_POP_METHOD_DHMAC = 5,              /* keyEncipherment dhMAC; not verified here */
    CMP_POP_METHOD_ENCRYPTED_CERT = 6,     /* subsequentMessage encrCert */
    CMP_POP_METHOD_CHALLENGE_RESPONSE = 8, /* subsequentMessage challengeResp; not verified here */
    CMP_POP_METHOD_MAX = 9,
};

/* Proof-of-possession outcomes. */
#define CMP_POP_NONE 1
#define CMP_POP_NO_TEMPLATE_KEY 2
#define CMP_POP_NOT_SUPPORTED 4
#define CMP_POP_INPUT_WITH_KEY 6
#define CMP_POP_ENCODE 7
#define CMP_POP_NO_INPUT 8
#define CMP_POP_NOT_ENCVALUE 9
#define CMP_POP_NOT_PRIVKEY 10
#define CMP_POP_DECRYPT 11
#define CMP_POP_BAD_SIGNATURE 12
#define CMP_POP_KEY_MISMATCH 13
#define CMP_POP_PRIVKEY_ENCODE 15
#define CMP_POP_REQ_ENCODE 16
#define CMP_POP_SIGN 18
#define CMP_POP_ENCRYPT 19
#define CMP_POP_NEED_DECKEY 21
#define CMP_POP_ITERATIONS 22 /* MAC or encrypted key: count outside 1..CMP_MAX_ITERATIONS */

OXU_API int CMP_MakePasswordBasedMac(ASNBuf **out, const ASNBuf *data,
                                     const AlgorithmIdentifier *alg, const BYTE *password,
                                     int passwordLen);
OXU_API int CMP_MakePKIMessage(PKIMessage *msg, const PKIHeader *header, const PKIBody *body,
                               const PrivateKeyInfo *key, const Certificate *cert,
                               const ASNAny *params, const BYTE *password, int passwordLen,
                               const SeqOfCertificate *extraCerts);
OXU_API int CMP_VerifyPKIMessage(const PKIMessage *msg, const Certificate *cert,
                                 const BYTE *password, int passwordLen, time_t now);
/* CMP_POP_METHOD_SIGNATURE, or CMP_POP_METHOD_ENCRYPTED_KEY (the private key enveloped to
 * recipient). */
OXU_API int CertReqMsg_AddPOP(CertReqMsg *crm, const PKCryptKey *key, int method,
                              const Certificate *recipient, const PKCryptKey *params,
                              const void *extra);
OXU_API int CMP_MakePOP(ProofOfPossession *pop, const CertRequest *req,
                        const PKISenderAuthInfo *senderAuth, const PKIReqCertInfo *reqCertInfo,
                        const Certificate *encCert, const AlgorithmIdentifier *symmAlg);
/* sender (optional): receives a copy of poposkInput's sender GeneralName, when the proof names
 * one; the caller compares it with the expected subject. */
OXU_API int CMP_VerifyPOP(int *method, SubjectPublicKeyInfo **pub, PrivateKeyInfo **pri,
                          const CertReqMsg *crm, const PrivateKeyInfo *decKey, const ASNAny *params,
                          const char *password);
OXU_API int CMP_VerifyPOPEx(int *method, SubjectPublicKeyInfo **pub, PrivateKeyInfo **pri,
                            GeneralName **sender, const CertReqMsg *crm,
                            const PrivateKeyInfo *decKey, const ASNAny *params,
                            const char *password);
OXU_API int EncryptedValue_Set(EncryptedValue *ev, const BYTE *data, int len, const BYTE *key,
                               int keyLen, const AlgorithmIdentifier *symmAlg,
                               const SubjectPublicKeyInfo *recipient,
                               const AlgorithmIdentifier *hashAlg);
OXU_API int EncryptedValue_Get(const EncryptedValue *ev, const PrivateKeyInfo *key, BYTE *out,
                               int *outLen, int room, BYTE *keyBuf, int *keyLen, int keyRoom,
                               AlgorithmIdentifier *algOut);

/* ================= client requests ================= */

/* Results: 0; -1 bad argument; CMP_REQ_ codes below. The context keeps the header of the last
 * message built; building while it holds a resolved response's header continues that
 * transaction (its transactionID, its senderNonce as recipNonce, the key identifiers swapped).
 * The client never creates a transactionID. `reserved` arguments are ignored. */
#define CMP_REQ_NO_OLDCERTID (-192) /* key update without an oldCertID control */
#define CMP_REQ_PROTECT (-193)      /* signing or MAC of the message failed */
#define CMP_REQ_HEADER (-194)       /* the header could not be built */
#define CMP_REQ_REVDETAILS (-195)   /* a RevDetails could not be built */
#define CMP_REQ_CERTREQMSG (-196)   /* a CertReqMsg could not be built */
#define CMP_REQ_KEYGEN (-197)       /* key-pair generation failed */
#define CMP_REQ_WRONG_INFO (-198)   /* a request information of the wrong kind for the body */
#define CMP_REQ_AUTH (-199)         /* sender authentication unusable; archive or confirm failed */
#define CMP_REQ_KIND (-200)         /* unsupported body; POP failed; no serial; confirm header */
#define CMP_NONCE_LEN 16

/* kind 1, 3, 5, 11 (certInfo elements; key pairs are generated into the caller's records when
 * they carry none), 9 (revInfo) or 18 (genInfo). */
OXU_API int PKIMSG_MakeRequest(PKIMessage *msg, PKIContext *ctx, int reserved, int kind,
                               const PKIEntityInfo *entity, const PKISenderAuthInfo *auth,
                               ASNSeqOf *reqInfos, const Certificate *caCert,
                               const Certificate *encCert);
/* genm with one KeyPolicyRequest; signed with cert and key when cert is given, otherwise MAC'd
 * under reference and secret. */
OXU_API int PKIMSG_MakeKeyPolicyReq(PKIMessage *msg, PKIContext *ctx, const char *reference,
                                    const char *secret, const Certificate *cert,
                                    const PrivateKeyInfo *key, int flag, const Certificate *caCert,
                                    const Certificate *encCert);
/* pkiconf answering the response whose header the context holds; the context is not changed. */
OXU_API int PKIMSG_MakeConfirm(PKIMessage *msg, const PKIContext *ctx, time_t t);
OXU_API int PKIMSG_MakePKIMessage(PKIMessage *msg, PKIContext *ctx, int reserved,
                                  const PKISenderAuthInfo *auth, const PKIBody *body,
                                  const Certificate *caCert);
/* Every pointer after t may be NULL (member absent; a fresh senderNonce when sNonce is). */
OXU_API int PKIMSG_MakePKIHeader(PKIHeader *h, const Name *sender, const Name *recipient, time_t t,
                                 const AlgorithmIdentifier *alg, const ASNStr *sKID,
                                 const ASNStr *rKID, const ASNStr *tid, const ASNStr *sNonce,
                                 const ASNStr *rNonce);
OXU_API int PKIMSG_MakeCertReqMsg(CertReqMsg *crm, int certReqId, const PKIEntityInfo *entity,
                                  const PKISenderAuthInfo *auth, const PKIReqCertInfo *info,
                                  const Certificate *encCert, const AlgorithmIdentifier *symmAlg);
/* reasons: ReasonFlags mask (bit i = 0x8000 >> i), 0 for none. */
OXU_API int PKIMSG_MakeRevDetails(RevDetails *rd, const ASNInt *serial, const Name *issuer,
                                  const Name *subject, int reasons, const Extensions *details);
OXU_API int PKIMSG_MakeNonce(ASNStr *nonce);

/* ================= answers to the client's requests ================= */

/* Refusals of an answer (the request means the context's header). */
#define PKIRESP_ERR_PVNO (-200)           /* pvno not 1 */
#define PKIRESP_ERR_RECIP_FORM (-199)     /* recipient not a directoryName */
#define PKIRESP_ERR_RECIP (-198)          /* recipient is not the request's sender */
#define PKIRESP_ERR_SENDER_FORM (-197)    /* sender not a directoryName */
#define PKIRESP_ERR_SENDER (-196)         /* sender is not the request's recipient */
#define PKIRESP_ERR_NO_RECIPNONCE (-195)  /* no recipNonce */
#define PKIRESP_ERR_RECIPNONCE (-194)     /* recipNonce is not the request's senderNonce */
#define PKIRESP_ERR_NO_SENDERNONCE (-193) /* no senderNonce */
#define PKIRESP_ERR_NO_TID (-192)         /* the request had a transactionID, the answer none */
#define PKIRESP_ERR_TID (-191)            /* another transactionID */
#define PKIRESP_ERR_NO_PROTALG (-190)     /* no protectionAlg */
#define PKIRESP_ERR_PROTALG (-189)        /* protectionAlg does not fit the sender authentication */
#define PKIRESP_ERR_PROTECT (-188)        /* protection (or message time) does not verify */
#define PKIRESP_ERR_ERROR_UNPROTECTED (-187) /* error answer stored, its protection failed */
#define PKIRESP_ERR_BODY (-186)              /* a body that does not answer the request */
#define PKIRESP_ERR_COUNT (-185)      /* responses do not pair one to one with the requests */
#define PKIRESP_ERR_NO_CERT (-184)    /* accepted response without certifiedKeyPair */
#define PKIRESP_ERR_CERT_FORM (-183)  /* plain certificate where encrypted was due, or reverse */
#define PKIRESP_ERR_CERT (-182)       /* certificate does not decode or copy */
#define PKIRESP_ERR_DECRYPT (-181)    /* encrypted certificate does not decrypt */
#define PKIRESP_ERR_ITERATIONS (-201) /* PBM count refused, as CMP_ERR_ITERATIONS */

/* Checks msg as the answer to the request whose header ctx holds: pvno, recipient, sender,
 * recipNonce, senderNonce, transactionID, protectionAlg, then the protection under ctx's
 * sender authentication (signatures against ctx's caCert; message time within 7201 s of time,
 * 0: now). Changes nothing. -1 without a header in ctx. */
OXU_API int PKIMSG_VerifyResponse(const PKIMessage *msg, const PKIContext *ctx, time_t time);
/* Checks msg, then copies its content into rep: ip/cp/kup/ccp into certRep (responses pair
 * with ctx's reqInfos by certReqId 0 .. n-1, in any order; an accepted one gets its
 * certificate, decrypted with the request's private key when it came encrypted, and that
 * private key), rp into revRep, genp into genRep, error into errorRep. On 0 ctx's header is
 * the answer's, and a transported certificate key becomes ctx's popEncCertKey. An error answer
 * whose protection fails is still copied (-187), the context unchanged. What a failure has
 * begun filling in rep stays for the caller to release. */
OXU_API int PKIMSG_ResolveResponse(PKIRepInfo *rep, PKIContext *ctx, const PKIMessage *msg,
                                   time_t time);
/* Resolves a genp (time now) and returns through out the first key-policy answer's
 * KeyPolicies (release with ASN_Delete). 0, or -1 (out NULL) for any failure. */
OXU_API int PKIMSG_ResolveKeyPolicies(KeyPolicies **out, const PKIMessage *msg, PKIContext *ctx);

/* ================= the CA's side of a certificate request ================= */

/* Checks one incoming CertReqMsg for a CA or RA and fills info. The template's version must be
 * at least 1 (-200), its issuer caCert's subject (-199), its signingAlg one that caCert's key
 * makes with SHA-1 or SHA-2 (-198), its subject the expected one (-197); each only when present.
 * No public key and no proof: withoutKey TRUE. Otherwise the proof must verify through
 * CMP_VerifyPOPEx under caKey and params, with auth's secret as password when auth is a secret
 * value (certAndPriKey: none; another alternative -1); any other result than 0 gives -196,
 * including a transported key while caKey is NULL, and so does a poposkInput sender that is not
 * the expected subject as a directoryName. raVerified is accepted: whether to trust the RA is
 * the caller's call. info then gets popMethod, the public key and a decrypted private key. The
 * request's controls are copied; with caKey given, a pkiArchiveOptions control must hold an
 * EncryptedValue (-194) that opens, under caKey or the secret, to a PrivateKeyInfo of the
 * public key (-195), which becomes info's privateKey. reserved is ignored. */
OXU_API int PKIMSG_ResolveCertReqMsg(PKIReqCertInfo *info, const CertReqMsg *crm,
                                     const void *reserved, const Name *subject,
                                     const PKISenderAuthInfo *auth, const Certificate *caCert,
                                     const PrivateKeyInfo *caKey, const ASNAny *params);

OXU_END_DECLS

#endif
