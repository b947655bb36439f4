// Attribute certificates: records, filling, signing, checks and attribute values; see attcert.h.
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/attcert.h"
#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pk_map.h"
#include "oxu_ce-3.2/x509_serial.h"
#include "oxu_ce-3.2/x509_time.h"
#include "x509_sign_internal.h"

#define E ASN_ENTRY
#define H ASN_DESCRIPTOR_HEAD
#define END ASN_DESCRIPTOR_END
#define OPT ASN_OPTIONAL
#define IMP ASN_IMPLICIT
#define EXP ASN_EXPLICIT

extern "C" {

const ASNDescriptor AD_IssuerSerial[] = {H(ASNSeq_New, 0x30), E(AD_GeneralNames, 0, 0),
                                         E(AD_Integer, 0, 0), E(AD_BitString, OPT, 0), END};
const ASNDescriptor AD_ObjectDigestInfo[] = {H(ASNSeq_New, 0x30),   E(AD_Enumerate, 0, 0),
                                             E(AD_Oid, OPT, 0),     E(AD_AlgorithmIdentifier, 0, 0),
                                             E(AD_BitString, 0, 0), END};
const ASNDescriptor AD_Holder[] = {H(ASNSeq_New, 0x30), E(AD_IssuerSerial, OPT | IMP | 0, 0),
                                   E(AD_GeneralNames, OPT | IMP | 1, 0),
                                   E(AD_ObjectDigestInfo, OPT | IMP | 2, 0), END};
const ASNDescriptor AD_V2Form[] = {H(ASNSeq_New, 0x30), E(AD_GeneralNames, OPT, 0),
                                   E(AD_IssuerSerial, OPT | IMP | 0, 0),
                                   E(AD_ObjectDigestInfo, OPT | IMP | 1, 0), END};
const ASNDescriptor AD_AttCertIssuer[] = {H(ASNChoice_New, 0), E(AD_GeneralNames, 0, 0),
                                          E(AD_V2Form, IMP | 0, 0), END};
const ASNDescriptor AD_AttCertValidityPeriod[] = {H(ASNSeq_New, 0x30), E(AD_GeneralizedTime, 0, 0),
                                                  E(AD_GeneralizedTime, 0, 0), END};
const ASNDescriptor AD_AttributeCertificateInfo[] = {H(ASNSeq_New, 0x30),
                                                     E(AD_Integer, ASN_DEFAULT, Default_integer_0),
                                                     E(AD_Holder, 0, 0),
                                                     E(AD_AttCertIssuer, 0, 0),
                                                     E(AD_AlgorithmIdentifier, 0, 0),
                                                     E(AD_Integer, 0, 0),
                                                     E(AD_AttCertValidityPeriod, 0, 0),
                                                     E(AD_SeqOfAttribute, 0, 0),
                                                     E(AD_BitString, OPT, 0),
                                                     E(AD_Extensions, OPT, 0),
                                                     END};
const ASNDescriptor AD_AttributeCertificate[] = {
    H(ASNSeq_New, 0x30), E(AD_AttributeCertificateInfo, 0, 0), E(AD_AlgorithmIdentifier, 0, 0),
    E(AD_BitString, 0, 0), END};
const ASNDescriptor AD_TargetCert[] = {H(ASNSeq_New, 0x30), E(AD_IssuerSerial, 0, 0),
                                       E(AD_GeneralName, OPT, 0), E(AD_ObjectDigestInfo, OPT, 0),
                                       END};
const ASNDescriptor AD_Target[] = {H(ASNChoice_New, 0), E(AD_GeneralName, EXP | 0, 0),
                                   E(AD_GeneralName, EXP | 1, 0), E(AD_TargetCert, IMP | 2, 0),
                                   END};
const ASNDescriptor AD_Targets[] = {H(ASNSeqOf_New, 0x30), E(AD_Target, 0, 0), END};
const ASNDescriptor AD_ProxyInfo[] = {H(ASNSeqOf_New, 0x30), E(AD_Targets, 0, 0), END};
const ASNDescriptor AD_IetfAttrSyntaxValue[] = {H(ASNChoice_New, 0), E(AD_OctetString, 0, 0),
                                                E(AD_Oid, 0, 0), E(AD_UTF8String, 0, 0), END};
static const ASNDescriptor AD_SeqOfIetfAttrSyntaxValue[] = {H(ASNSeqOf_New, 0x30),
                                                            E(AD_IetfAttrSyntaxValue, 0, 0), END};
const ASNDescriptor AD_IetfAttrSyntax[] = {H(ASNSeq_New, 0x30),
                                           E(AD_GeneralNames, OPT | IMP | 0, 0),
                                           E(AD_SeqOfIetfAttrSyntaxValue, 0, 0), END};
const ASNDescriptor AD_SvceAuthInfo[] = {H(ASNSeq_New, 0x30), E(AD_GeneralName, 0, 0),
                                         E(AD_GeneralName, 0, 0), E(AD_OctetString, OPT, 0), END};
const ASNDescriptor AD_RoleSyntax[] = {H(ASNSeq_New, 0x30), E(AD_GeneralNames, OPT | IMP | 0, 0),
                                       E(AD_GeneralName, EXP | 1, 0), END};
const ASNDescriptor AD_SecurityCategory[] = {H(ASNSeq_New, 0x30), E(AD_Oid, IMP | 0, 0),
                                             E(AD_Any, EXP | 1, 0), END};
static const ASNDescriptor AD_SetOfSecurityCategory[] = {H(ASNSetOf_New, 0x31),
                                                         E(AD_SecurityCategory, 0, 0), END};
const ASNDescriptor AD_Clearance[] = {H(ASNSeq_New, 0x30), E(AD_Oid, 0, 0),
                                      E(AD_BitString, ASN_DEFAULT, Default_ClassList_unclassified),
                                      E(AD_SetOfSecurityCategory, OPT, 0), END};
const ASNDescriptor AD_ACClearAttrs[] = {H(ASNSeq_New, 0x30), E(AD_GeneralName, 0, 0),
                                         E(AD_Integer, 0, 0), E(AD_SeqOfAttribute, 0, 0), END};
const ASNDescriptor AD_AttrSpec[] = {H(ASNSeqOf_New, 0x30), E(AD_Oid, 0, 0), END};
const ASNDescriptor AD_AAControls[] = {H(ASNSeq_New, 0x30),
                                       E(AD_Integer, OPT, 0),
                                       E(AD_AttrSpec, OPT | IMP | 0, 0),
                                       E(AD_AttrSpec, OPT | IMP | 1, 0),
                                       E(AD_Boolean, ASN_DEFAULT, Default_boolean_true),
                                       END};
const ASNDescriptor AD_ACRule[] = {H(ASNSeq_New, 0x30), E(AD_OctetString, 0, 0),
                                   E(AD_OctetString, 0, 0), END};
const ASNDescriptor AD_ACRules[] = {H(ASNSeqOf_New, 0x30), E(AD_ACRule, 0, 0), END};
const ASNDescriptor AD_Permission[] = {H(ASNSeq_New, 0x30), E(AD_OctetString, 0, 0),
                                       E(AD_OctetString, 0, 0), E(AD_ACRules, 0, 0), END};
const ASNDescriptor AD_SeqOfPermission[] = {H(ASNSeqOf_New, 0x30), E(AD_Permission, 0, 0), END};
const ASNDescriptor AD_Permissions[] = {H(ASNSeq_New, 0x30), E(AD_GeneralNames, OPT | EXP | 0, 0),
                                        E(AD_SeqOfPermission, 0, 0), END};

}  // extern "C"

namespace {

// dst := copy of src; nothing to do when a caller hands in the value's own member.
int copy_value(const void *dst, const void *src) {
    ASN *d = (ASN *)dst;
    if (dst == src) return 0;
    return d->copy(d, (const ASN *)src) == 0 ? 0 : -1;
}

void drop(void *slot, ASNSeq *seq) {
    ASN **s = (ASN **)slot;
    if (*s != nullptr) ASNSeq_DelOptional(s, seq);
}

// The optional member in slot, made empty when absent.
bool ensure(void *slot, ASNSeq *seq) {
    ASN **s = (ASN **)slot;
    return *s != nullptr || ASNSeq_NewOptional(s, seq) == 0;
}

x509_signed::Parts parts_of(const AttributeCertificate *ac) {
    return {(ASN *)&ac->acinfo->seq.asn, ac->acinfo->signature, ac->signatureAlgorithm,
            ac->signatureValue};
}

Attribute *find_attribute(const SeqOfAttribute *list, const Oid *type) {
    for (int32_t i = 0; i < list->size; i++) {
        Attribute *a = (Attribute *)list->elm[i];
        if (a != nullptr && a->type != nullptr && Oid_Compare(&a->type->oid, type) == 0) return a;
    }
    return nullptr;
}

// The attribute of that type in the list, appended empty when the list has none.
Attribute *attribute_of(SeqOfAttribute *list, const Oid *type) {
    Attribute *a = find_attribute(list, type);
    if (a != nullptr) return a;
    a = (Attribute *)ASNSeq_New(AD_Attribute, nullptr, 0);
    if (a == nullptr || ASNOid_Set(a->type, type) != 0 || ASNSeqOf_AddP(list, &a->seq.asn) != 0) {
        ASN_Delete((ASN *)a);
        return nullptr;
    }
    return a;
}

// Leaves the holder with only an empty entityName.
bool holder_reset(Holder *holder) {
    drop(&holder->baseCertificateID, &holder->seq);
    drop(&holder->entityName, &holder->seq);
    drop(&holder->objectDigestInfo, &holder->seq);
    return ensure(&holder->entityName, &holder->seq);
}

// A new print record with room for n entries in its member array (all NULL; none for 0).
template <class Ctx, class Entry>
Ctx *new_print_ctx(int n, Entry *Ctx::*entries) {
    if (n < 0) return nullptr;
    Ctx *ctx = (Ctx *)calloc(1, sizeof(Ctx));
    if (ctx == nullptr || n == 0) return ctx;
    ctx->*entries = (Entry *)calloc((size_t)n, sizeof(Entry));
    if (ctx->*entries == nullptr) {
        free(ctx);
        return nullptr;
    }
    return ctx;
}

GeneralName *uri_name(const char *text) {
    size_t n = strlen(text);
    if (n > (size_t)INT32_MAX) return nullptr;
    GeneralName *gn = (GeneralName *)ASNChoice_New(AD_GeneralName, nullptr, 0);
    if (gn == nullptr) return nullptr;
    GenName_Set(gn, GENNAME_URI, text, (int)n);
    if (gn->select != GENNAME_URI) {
        ASN_Delete(&gn->asn);
        return nullptr;
    }
    return gn;
}

bool set_octets(ASNStr *s, const BYTE *p, BWT n) {
    if ((p == nullptr && n != 0) || n > (BWT)INT32_MAX) return false;
    return ASNStr_Set(s, p, (int32_t)n) >= 0;
}

}  // namespace

extern "C" {

int AttributeCertificateInfo_Set(AttributeCertificateInfo *acinfo, const Holder *holder,
                                 const Name *issuerName, const ASNInt *serialNumber,
                                 const struct tm *notBefore, const struct tm *notAfter,
                                 const SeqOfAttribute *attributes, const Extensions *extensions) {
    if (acinfo == nullptr || holder == nullptr || issuerName == nullptr || notBefore == nullptr ||
        notAfter == nullptr)
        return -2;
    if (!ensure(&acinfo->version, &acinfo->seq) || ASNInt_SetInt(acinfo->version, 1) != 0 ||
        copy_value(acinfo->holder, holder) != 0)
        return -1;
    // The issuer: the v2Form with one directoryName and nothing else.
    if (ASNChoice_Select(acinfo->issuer, ATTCERTISSUER_V2_FORM) != 0 ||
        acinfo->issuer->choice == nullptr)
        return -1;
    V2Form *v2 = (V2Form *)acinfo->issuer->choice;
    drop(&v2->baseCertificateID, &v2->seq);
    drop(&v2->objectDigestInfo, &v2->seq);
    if (!ensure(&v2->issuerName, &v2->seq) || ASNSeqOf_Reset(v2->issuerName) != 0 ||
        GenNames_AddByName(v2->issuerName, issuerName) != 0)
        return -1;
    if (serialNumber != nullptr
            ? copy_value(acinfo->serialNumber, serialNumber) != 0
            : CertificateSerialNumber_Gen2(acinfo->serialNumber, (const ASN *)issuerName,
                                           (const ASN *)holder) != 0)
        return -1;
    acinfo->attrCertValidityPeriod->notBeforeTime->time = *notBefore;
    acinfo->attrCertValidityPeriod->notAfterTime->time = *notAfter;
    if (attributes != nullptr ? copy_value(acinfo->attributes, attributes) != 0
                              : ASNSeqOf_Reset(acinfo->attributes) != 0)
        return -1;
    drop(&acinfo->issuerUniqueID, &acinfo->seq);
    if (extensions == nullptr) {
        drop(&acinfo->extensions, &acinfo->seq);
        return 0;
    }
    if (!ensure(&acinfo->extensions, &acinfo->seq) ||
        copy_value(acinfo->extensions, extensions) != 0)
        return -1;
    return 0;
}

int AttributeCertificateInfo_AddAttribute(AttributeCertificateInfo *acinfo,
                                          const Attribute *attribute, const char *mode) {
    if (acinfo == nullptr || attribute == nullptr || attribute->type == nullptr) return -2;
    SeqOfAttribute *list = acinfo->attributes;
    if (SeqOfAttribute_CheckAttTypeUniqueness(list) != 0) return ATTCERT_ERR_TYPE_DUPLICATE;
    Attribute *same = find_attribute(list, &attribute->type->oid);
    if (same == nullptr) return ASNSeqOf_Add(list, (const ASN *)attribute) == 0 ? 0 : -1;
    const char m = mode != nullptr ? mode[0] : '\0';
    if (m == 'r') return copy_value(same->values, attribute->values);
    if (m != 'a') return ATTCERT_ERR_TYPE_PRESENT;
    for (int32_t i = 0; i < attribute->values->size; i++)
        if (ASNSetOf_Add(same->values, attribute->values->elm[i]) != 0) return -1;
    return 0;
}

int Holder_SetByName(Holder *holder, const Name *name) {
    if (holder == nullptr || name == nullptr || !holder_reset(holder)) return -1;
    return GenNames_AddByName(holder->entityName, name) == 0 ? 0 : -1;
}

int Holder_SetByCertificate(Holder *holder, const Certificate *cert) {
    if (cert == nullptr || cert->tbsCertificate == nullptr) return -1;
    return Holder_SetByName(holder, cert->tbsCertificate->subject);
}

int Holder_SetByRoleName(Holder *holder, const char *roleText) {
    if (holder == nullptr || roleText == nullptr) return -1;
    GeneralName *gn = uri_name(roleText);
    if (gn == nullptr || !holder_reset(holder) ||
        GenNames_AddGenName(holder->entityName, gn) != 0) {
        ASN_Delete((ASN *)gn);
        return -1;
    }
    return 0;
}

int IssuerSerial_Set(IssuerSerial *issuerSerial, const Certificate *cert) {
    if (issuerSerial == nullptr || cert == nullptr || cert->tbsCertificate == nullptr) return -1;
    const TBSCertificate *tbs = cert->tbsCertificate;
    if (ASNSeqOf_Reset(issuerSerial->issuer) != 0 ||
        GenNames_AddByName(issuerSerial->issuer, tbs->issuer) != 0 ||
        copy_value(issuerSerial->serial, tbs->serialNumber) != 0)
        return -1;
    if (tbs->issuerUniqueID == nullptr) {
        drop(&issuerSerial->issuerUID, &issuerSerial->seq);
        return 0;
    }
    return ASNSeq_NewSetOptional((ASN **)&issuerSerial->issuerUID, &issuerSerial->seq,
                                 (const ASN *)tbs->issuerUniqueID) == 0
               ? 0
               : -1;
}

int ATTCERT_Gen(AttributeCertificate *ac, const AttributeCertificateInfo *acinfo,
                const PrivateKeyInfo *privateKeyInfo, const ASNAny *params, AlgDesc hashAlg,
                const Certificate *issuerCert) {
    if (ac == nullptr || acinfo == nullptr || privateKeyInfo == nullptr || hashAlg == nullptr)
        return -1;
    if (SeqOfAttribute_CheckAttTypeUniqueness(acinfo->attributes) != 0)
        return ATTCERT_ERR_TYPE_DUPLICATE;
    if (acinfo != ac->acinfo && copy_value(ac->acinfo, acinfo) != 0) return -1;
    int sigNid = AlgNid_GetSigAlgNid(privateKeyInfo->privateKeyAlgorithm->algorithm->nid,
                                     AlgDesc_GetHashAlgNid(hashAlg));
    return x509_signed::sign_pki(parts_of(ac), sigNid,
                                 x509_signed::issuer_params(issuerCert, params), privateKeyInfo,
                                 issuerCert, params, hashAlg);
}

int ATTCERT_VerifySign(const AttributeCertificate *ac, const Certificate *issuerCert,
                       const ASNAny *params) {
    if (ac == nullptr || issuerCert == nullptr) return -1;
    ASNBuf *der = x509_signed::der_of(ac->acinfo);
    ASNBuf *sig = x509_signed::signature_value(ac->signatureValue);
    int rc = der == nullptr || sig == nullptr
                 ? -1
                 : CKM_VerifySign(sig, der->data, (BWT)der->len, issuerCert, params,
                                  ac->signatureAlgorithm->algorithm->nid);
    free(sig);
    free(der);
    return rc;
}

ASNBuf *ATTCERT_GetSignatureValue(const AttributeCertificate *ac) {
    return ac == nullptr ? nullptr : x509_signed::signature_value(ac->signatureValue);
}

int ATTCERT_VerifyTime(const AttributeCertificate *ac, const struct tm *now) {
    if (ac == nullptr) return -3;
    struct tm current;
    if (now == nullptr) {
        time_t t = time(nullptr);
        if (gmtime_r(&t, &current) == nullptr) return -1;
        now = &current;
    }
    const AttCertValidityPeriod *p = ac->acinfo->attrCertValidityPeriod;
    if (TM_Compare(&p->notBeforeTime->time, now) > 0) return CERT_ERR_NOT_YET_VALID;
    if (TM_Compare(&p->notAfterTime->time, now) < 0) return CERT_ERR_EXPIRED;
    return 0;
}

int ATTCERT_GetValidity(struct tm *notBefore, struct tm *notAfter, const AttributeCertificate *ac) {
    if (notBefore == nullptr || notAfter == nullptr || ac == nullptr) return -1;
    *notBefore = ac->acinfo->attrCertValidityPeriod->notBeforeTime->time;
    *notAfter = ac->acinfo->attrCertValidityPeriod->notAfterTime->time;
    return 0;
}

ASNBuf *ATTCERT_GetAttributeByOid(const AttributeCertificate *ac, const Oid *oid, int index) {
    if (ac == nullptr || oid == nullptr || index < 0) return nullptr;
    const Attribute *a = find_attribute(ac->acinfo->attributes, oid);
    if (a == nullptr || index >= a->values->size) return nullptr;
    const ASNAny *v = (const ASNAny *)a->values->elm[index];
    if (v == nullptr || v->len <= 0) return nullptr;
    return ASNBuf_NewFromBuffer(v->data, v->len);
}

int ATTSRoles_Add(SeqOfAttribute *attributes, const char *roleText) {
    if (attributes == nullptr || roleText == nullptr) return -1;
    RoleSyntax *role = (RoleSyntax *)ASNSeq_New(AD_RoleSyntax, nullptr, 0);
    if (role == nullptr) return -1;
    size_t n = strlen(roleText);
    int rc = -1;
    if (n <= (size_t)INT32_MAX) {
        GenName_Set(role->roleName, GENNAME_URI, roleText, (int)n);
        Attribute *a =
            role->roleName->select == GENNAME_URI ? attribute_of(attributes, &Oid_role) : nullptr;
        if (a != nullptr) rc = Attribute_Add(a, (ASN *)role, (ASN *)nullptr);
    }
    ASN_Delete((ASN *)role);
    return rc;
}

int ATTSRoleSpecs_Add(SeqOfAttribute *attributes, const ASN *value) {
    if (attributes == nullptr || value == nullptr) return -1;
    Attribute *a = attribute_of(attributes, &Oid_morva_permissions);
    return a != nullptr ? Attribute_Add(a, value, (const ASN *)nullptr) : -1;
}

int Permissions_Add(Permissions *permissions, const BYTE *first, BWT firstLength,
                    const BYTE *second, BWT secondLength, const ACRules *rules) {
    if (permissions == nullptr) return -1;
    Permission *p = (Permission *)ASNSeq_New(AD_Permission, nullptr, 0);
    if (p == nullptr || !set_octets(p->first, first, firstLength) ||
        !set_octets(p->second, second, secondLength) ||
        (rules != nullptr && copy_value(p->rules, rules) != 0) ||
        ASNSeqOf_AddP(permissions->permissions, &p->seq.asn) != 0) {
        ASN_Delete((ASN *)p);
        return -1;
    }
    return 0;
}

int ACRules_Add(ACRules *rules, const BYTE *first, BWT firstLength, const BYTE *second,
                BWT secondLength) {
    if (rules == nullptr) return -1;
    ACRule *r = (ACRule *)ASNSeq_New(AD_ACRule, nullptr, 0);
    if (r == nullptr || !set_octets(r->first, first, firstLength) ||
        !set_octets(r->second, second, secondLength) || ASNSeqOf_AddP(rules, &r->seq.asn) != 0) {
        ASN_Delete((ASN *)r);
        return -1;
    }
    return 0;
}

PermissionsPrintCtx *PermissionsPrintCtx_New(int n) {
    return new_print_ctx(n, &PermissionsPrintCtx::permissions);
}

PermissionPrintCtx *PermissionPrintCtx_New(int n) {
    return new_print_ctx(n, &PermissionPrintCtx::rules);
}

}  // extern "C"
