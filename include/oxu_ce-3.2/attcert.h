/*
 * Attribute certificates (RFC 5755, version 2): a holder, an issuer named by its directory name,
 * a validity period in GeneralizedTime and a list of attributes, signed by the issuer's private
 * key; the attribute value types of RFC 5755, and the access-control permissions attribute
 * (1.2.410.200014.4.3.7, nid 352) whose values are Permissions records.
 *
 * Tags follow the RFC's implicit tagging (Holder, V2Form, the v2Form issuer, TargetCert,
 * roleAuthority, policyAuthority, AAControls), so other tools read what is written here; a
 * tagged CHOICE or ANY is explicit, as ASN.1 has it. Permissions' authority is [0] EXPLICIT.
 *
 * Results: 0, or -1 (null argument, encoding failure), -2 (null argument of the acinfo
 * setters), -10598 / -10599 (attribute list conflicts), or the key operation's code (ckm.h).
 */
#ifndef OXU_CE_ATTCERT_H
#define OXU_CE_ATTCERT_H

#include <time.h>

#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/asn1_time.h"
#include "oxu_ce-3.2/pk_key.h"
#include "oxu_ce-3.2/x509_cert.h"
#include "oxu_ce-3.2/x509_ext.h"
#include "oxu_ce-3.2/x509_genname.h"

OXU_BEGIN_DECLS

#define ATTCERT_ERR_TYPE_PRESENT (-10598)   /* type present, neither replace nor append */
#define ATTCERT_ERR_TYPE_DUPLICATE (-10599) /* two attributes of one type in the list */

/* SEQUENCE { issuer GeneralNames, serial INTEGER, issuerUID BIT STRING OPTIONAL } */
OXU_API extern const ASNDescriptor AD_IssuerSerial[];
typedef struct IssuerSerial {
    ASNSeq seq;
    GeneralNames *issuer;
    ASNInt *serial;
    ASNBitStr *issuerUID;
} IssuerSerial;

/* SEQUENCE { digestedObjectType ENUMERATED, otherObjectTypeID OID OPTIONAL, digestAlgorithm,
 * objectDigest BIT STRING } */
OXU_API extern const ASNDescriptor AD_ObjectDigestInfo[];
typedef struct ObjectDigestInfo {
    ASNSeq seq;
    ASNEnum *digestedObjectType;
    ASNOid *otherObjectTypeID;
    AlgorithmIdentifier *digestAlgorithm;
    ASNBitStr *objectDigest;
} ObjectDigestInfo;

/* SEQUENCE { baseCertificateID [0] IssuerSerial OPTIONAL, entityName [1] GeneralNames
 * OPTIONAL, objectDigestInfo [2] ObjectDigestInfo OPTIONAL } */
OXU_API extern const ASNDescriptor AD_Holder[];
typedef struct Holder {
    ASNSeq seq;
    IssuerSerial *baseCertificateID;
    GeneralNames *entityName;
    ObjectDigestInfo *objectDigestInfo;
} Holder;

/* SEQUENCE { issuerName GeneralNames OPTIONAL, baseCertificateID [0] IssuerSerial OPTIONAL,
 * objectDigestInfo [1] ObjectDigestInfo OPTIONAL } */
OXU_API extern const ASNDescriptor AD_V2Form[];
typedef struct V2Form {
    ASNSeq seq;
    GeneralNames *issuerName;
    IssuerSerial *baseCertificateID;
    ObjectDigestInfo *objectDigestInfo;
} V2Form;

/* CHOICE { 1 v1Form GeneralNames, 2 v2Form [0] V2Form } */
enum { ATTCERTISSUER_V1_FORM = 1, ATTCERTISSUER_V2_FORM = 2 };
OXU_API extern const ASNDescriptor AD_AttCertIssuer[];
typedef ASNChoice AttCertIssuer;

/* SEQUENCE { notBeforeTime GeneralizedTime, notAfterTime GeneralizedTime } */
OXU_API extern const ASNDescriptor AD_AttCertValidityPeriod[];
typedef struct AttCertValidityPeriod {
    ASNSeq seq;
    GeneralizedTime *notBeforeTime;
    GeneralizedTime *notAfterTime;
} AttCertValidityPeriod;

/* SEQUENCE { version INTEGER DEFAULT 0 (written as 1, v2), holder, issuer, signature,
 * serialNumber, attrCertValidityPeriod, attributes, issuerUniqueID BIT STRING OPTIONAL,
 * extensions OPTIONAL } */
OXU_API extern const ASNDescriptor AD_AttributeCertificateInfo[];
typedef struct AttributeCertificateInfo {
    ASNSeq seq;
    ASNInt *version;
    Holder *holder;
    AttCertIssuer *issuer;
    AlgorithmIdentifier *signature;
    ASNInt *serialNumber;
    AttCertValidityPeriod *attrCertValidityPeriod;
    SeqOfAttribute *attributes;
    ASNBitStr *issuerUniqueID;
    Extensions *extensions;
} AttributeCertificateInfo;

/* SEQUENCE { acinfo, signatureAlgorithm, signatureValue BIT STRING } */
OXU_API extern const ASNDescriptor AD_AttributeCertificate[];
typedef struct AttributeCertificate {
    ASNSeq seq;
    AttributeCertificateInfo *acinfo;
    AlgorithmIdentifier *signatureAlgorithm;
    ASNBitStr *signatureValue;
} AttributeCertificate;

/* SEQUENCE { targetCertificate IssuerSerial, targetName GeneralName OPTIONAL, certDigestInfo
 * ObjectDigestInfo OPTIONAL } */
OXU_API extern const ASNDescriptor AD_TargetCert[];
typedef struct TargetCert {
    ASNSeq seq;
    IssuerSerial *targetCertificate;
    GeneralName *targetName;
    ObjectDigestInfo *certDigestInfo;
} TargetCert;
/* CHOICE { 1 targetName [0] GeneralName, 2 targetGroup [1] GeneralName, 3 targetCert [2]
 * TargetCert } */
enum { TARGET_NAME = 1, TARGET_GROUP = 2, TARGET_CERT = 3 };
OXU_API extern const ASNDescriptor AD_Target[];
typedef ASNChoice Target;
OXU_API extern const ASNDescriptor AD_Targets[]; /* SEQUENCE OF Target */
typedef ASNSeqOf Targets;
OXU_API extern const ASNDescriptor AD_ProxyInfo[]; /* SEQUENCE OF Targets */
typedef ASNSeqOf ProxyInfo;

/* CHOICE { 1 OCTET STRING, 2 OBJECT IDENTIFIER, 3 UTF8String } */
enum { IETFATTR_OCTETS = 1, IETFATTR_OID = 2, IETFATTR_STRING = 3 };
OXU_API extern const ASNDescriptor AD_IetfAttrSyntaxValue[];
typedef ASNChoice IetfAttrSyntaxValue;
/* SEQUENCE { policyAuthority [0] GeneralNames OPTIONAL, values SEQUENCE OF
 * IetfAttrSyntaxValue } */
OXU_API extern const ASNDescriptor AD_IetfAttrSyntax[];
typedef struct IetfAttrSyntax {
    ASNSeq seq;
    GeneralNames *policyAuthority;
    ASNSeqOf *values;
} IetfAttrSyntax;

/* SEQUENCE { service GeneralName, ident GeneralName, authInfo OCTET STRING OPTIONAL } */
OXU_API extern const ASNDescriptor AD_SvceAuthInfo[];
typedef struct SvceAuthInfo {
    ASNSeq seq;
    GeneralName *service;
    GeneralName *ident;
    ASNStr *authInfo;
} SvceAuthInfo;

/* SEQUENCE { roleAuthority [0] GeneralNames OPTIONAL, roleName [1] GeneralName } */
OXU_API extern const ASNDescriptor AD_RoleSyntax[];
typedef struct RoleSyntax {
    ASNSeq seq;
    GeneralNames *roleAuthority;
    GeneralName *roleName;
} RoleSyntax;

/* SEQUENCE { type [0] IMPLICIT OID, value [1] ANY } */
OXU_API extern const ASNDescriptor AD_SecurityCategory[];
typedef struct SecurityCategory {
    ASNSeq seq;
    ASNOid *type;
    ASNAny *value;
} SecurityCategory;
/* SEQUENCE { policyId OID, classList BIT STRING DEFAULT {unclassified}, securityCategories
 * SET OF SecurityCategory OPTIONAL } */
OXU_API extern const ASNDescriptor AD_Clearance[];
typedef struct Clearance {
    ASNSeq seq;
    ASNOid *policyId;
    ASNBitStr *classList;
    ASNSetOf *securityCategories;
} Clearance;

/* SEQUENCE { acIssuer GeneralName, acSerial INTEGER, attrs SeqOfAttribute } */
OXU_API extern const ASNDescriptor AD_ACClearAttrs[];
typedef struct ACClearAttrs {
    ASNSeq seq;
    GeneralName *acIssuer;
    ASNInt *acSerial;
    SeqOfAttribute *attrs;
} ACClearAttrs;

OXU_API extern const ASNDescriptor AD_AttrSpec[]; /* SEQUENCE OF OBJECT IDENTIFIER */
typedef ASNSeqOf AttrSpec;
/* SEQUENCE { pathLenConstraint INTEGER OPTIONAL, permittedAttrs [0] AttrSpec OPTIONAL,
 * excludedAttrs [1] AttrSpec OPTIONAL, permitUnSpecified BOOLEAN DEFAULT TRUE } */
OXU_API extern const ASNDescriptor AD_AAControls[];
typedef struct AAControls {
    ASNSeq seq;
    ASNInt *pathLenConstraint;
    AttrSpec *permittedAttrs;
    AttrSpec *excludedAttrs;
    ASNBool *permitUnSpecified;
} AAControls;

/* Access-control rules: opaque byte strings of the caller, stored and returned unchanged.
 * ACRule SEQUENCE { OCTET STRING, OCTET STRING }; ACRules SEQUENCE OF ACRule;
 * Permission SEQUENCE { OCTET STRING, OCTET STRING, ACRules };
 * Permissions SEQUENCE { [0] EXPLICIT GeneralNames OPTIONAL, SEQUENCE OF Permission } */
OXU_API extern const ASNDescriptor AD_ACRule[];
typedef struct ACRule {
    ASNSeq seq;
    ASNStr *first;
    ASNStr *second;
} ACRule;
OXU_API extern const ASNDescriptor AD_ACRules[];
typedef ASNSeqOf ACRules;
OXU_API extern const ASNDescriptor AD_Permission[];
typedef struct Permission {
    ASNSeq seq;
    ASNStr *first;
    ASNStr *second;
    ACRules *rules;
} Permission;
OXU_API extern const ASNDescriptor AD_SeqOfPermission[];
typedef ASNSeqOf SeqOfPermission;
OXU_API extern const ASNDescriptor AD_Permissions[];
typedef struct Permissions {
    ASNSeq seq;
    GeneralNames *authority;
    SeqOfPermission *permissions;
} Permissions;

/* ---- filling ---- */
/* version 1 (v2); holder copied; issuer the v2Form with one directoryName, a copy of
 * issuerName; serialNumber copied or, when NULL, made from the time and the issuer name and
 * holder; times broken-down UTC; attributes copied or emptied; issuerUniqueID removed;
 * extensions copied or removed. -2 NULL acinfo, holder, issuerName or time; -1 a member cannot
 * be made. */
OXU_API int AttributeCertificateInfo_Set(AttributeCertificateInfo *acinfo, const Holder *holder,
                                         const Name *issuerName, const ASNInt *serialNumber,
                                         const struct tm *notBefore, const struct tm *notAfter,
                                         const SeqOfAttribute *attributes,
                                         const Extensions *extensions);
/* Adds a copy of attribute. With its type already present, mode "r..." replaces that
 * attribute's values, "a..." appends the new values; any other mode (or NULL) gives -10598.
 * -2 NULL acinfo or attribute; -10599 the list already holds a type twice. */
OXU_API int AttributeCertificateInfo_AddAttribute(AttributeCertificateInfo *acinfo,
                                                  const Attribute *attribute, const char *mode);

/* Each leaves only entityName, with one directoryName (the name, the certificate's subject)
 * or one uniformResourceIdentifier (the text). 0, or -1 for NULL arguments or no memory. */
OXU_API int Holder_SetByName(Holder *holder, const Name *name);
OXU_API int Holder_SetByCertificate(Holder *holder, const Certificate *cert);
OXU_API int Holder_SetByRoleName(Holder *holder, const char *roleText);
/* issuer: the certificate's issuer as one directoryName; its serial number and issuerUniqueID
 * (when it has one). 0 or -1. */
OXU_API int IssuerSerial_Set(IssuerSerial *issuerSerial, const Certificate *cert);

/* ---- signing and checks ---- */
/* Signs acinfo (copied in unless it is ac's own) with the private key; the signature
 * parameters are those of issuerCert's key when it has them, else params. -1 NULL ac, acinfo,
 * key or hash, or an encoding failure; -10599 duplicate attribute types; else CKM_Sign's. */
OXU_API int ATTCERT_Gen(AttributeCertificate *ac, const AttributeCertificateInfo *acinfo,
                        const PrivateKeyInfo *privateKeyInfo, const ASNAny *params, AlgDesc hashAlg,
                        const Certificate *issuerCert);
/* -1 NULL argument or encoding failure; else CKM_VerifySign's result (0 valid). */
OXU_API int ATTCERT_VerifySign(const AttributeCertificate *ac, const Certificate *issuerCert,
                               const ASNAny *params);
/* The signature octets in a new buffer (room for 1,048); NULL beyond 8,384 bits. */
OXU_API ASNBuf *ATTCERT_GetSignatureValue(const AttributeCertificate *ac);
/* now broken-down UTC, NULL for the current time; both bounds inclusive. 0, -10097 not yet
 * valid, -10096 expired, -3 NULL certificate. */
OXU_API int ATTCERT_VerifyTime(const AttributeCertificate *ac, const struct tm *now);
/* Both bounds as broken-down UTC. 0 or -1. */
OXU_API int ATTCERT_GetValidity(struct tm *notBefore, struct tm *notAfter,
                                const AttributeCertificate *ac);
/* A new buffer with the DER of value number index of the attribute of that type; NULL for no
 * such type or value, an empty value or a NULL argument. */
OXU_API ASNBuf *ATTCERT_GetAttributeByOid(const AttributeCertificate *ac, const Oid *oid,
                                          int index);

/* ---- attribute values ---- */
/* Adds a RoleSyntax whose roleName is a uniformResourceIdentifier of roleText to the list's
 * id-at-role attribute (appended when the list has none). Attribute_Add's result; -1 NULL. */
OXU_API int ATTSRoles_Add(SeqOfAttribute *attributes, const char *roleText);
/* Adds value (normally a Permissions) to the list's permissions attribute (nid 352) the same
 * way. */
OXU_API int ATTSRoleSpecs_Add(SeqOfAttribute *attributes, const ASN *value);
/* Appends a Permission of the two byte strings and a copy of rules (empty without). 0 or -1. */
OXU_API int Permissions_Add(Permissions *permissions, const BYTE *first, BWT firstLength,
                            const BYTE *second, BWT secondLength, const ACRules *rules);
/* Appends an ACRule of the two byte strings. 0 or -1. */
OXU_API int ACRules_Add(ACRules *rules, const BYTE *first, BWT firstLength, const BYTE *second,
                        BWT secondLength);

/* ---- print records: allocated empty, released with free (entries array, then record) ---- */
typedef struct PermissionPrintCtx {
    char first[128];
    char second[1024];
    int32_t count;
    char **rules; /* count entries, all NULL; NULL for none */
} PermissionPrintCtx;
typedef struct PermissionsPrintCtx {
    char authority[256];
    int32_t count;
    PermissionPrintCtx **permissions; /* count entries, all NULL; NULL for none */
} PermissionsPrintCtx;
/* Room for n entries (count stays 0); NULL for n below 0 or no memory. */
OXU_API PermissionsPrintCtx *PermissionsPrintCtx_New(int n);
OXU_API PermissionPrintCtx *PermissionPrintCtx_New(int n);

OXU_END_DECLS

#endif
