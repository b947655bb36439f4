// General names and attributes; see x509_genname.h.
#include "oxu_ce-3.2/x509_genname.h"

#include <stdarg.h>

#include "oxu_ce-3.2/oid.h"

#define E ASN_ENTRY
const ASNDescriptor AD_OtherName[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30), E(AD_Oid, 0, 0),
                                      E(AD_Any, ASN_EXPLICIT | 0, 0), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_EDIPartyName[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
                                         E(AD_DirectoryString, ASN_OPTIONAL | ASN_EXPLICIT | 0, 0),
                                         E(AD_DirectoryString, ASN_EXPLICIT | 1, 0),
                                         ASN_DESCRIPTOR_END};
const ASNDescriptor AD_GeneralName[] = {
    ASN_DESCRIPTOR_HEAD(ASNChoice_New, 0), E(AD_OtherName, ASN_IMPLICIT | 0, 0),
    E(AD_IA5String, ASN_IMPLICIT | 1, 0),  E(AD_IA5String, ASN_IMPLICIT | 2, 0),
    E(AD_Name, ASN_EXPLICIT | 4, 0),       E(AD_EDIPartyName, ASN_IMPLICIT | 5, 0),
    E(AD_IA5String, ASN_IMPLICIT | 6, 0),  E(AD_OctetString, ASN_IMPLICIT | 7, 0),
    E(AD_Oid, ASN_IMPLICIT | 8, 0),        ASN_DESCRIPTOR_END};
const ASNDescriptor AD_GeneralNames[] = {ASN_DESCRIPTOR_HEAD(ASNSeqOf_New, 0x30),
                                         E(AD_GeneralName, 0, 0), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_SetOfAttributeValue[] = {ASN_DESCRIPTOR_HEAD(ASNSetOf_New, 0x31),
                                                E(AD_Any, 0, 0), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_Attribute[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30), E(AD_Oid, 0, 0),
                                      E(AD_SetOfAttributeValue, 0, 0), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_SetOfAttribute[] = {ASN_DESCRIPTOR_HEAD(ASNSetOf_New, 0x31),
                                           E(AD_Attribute, 0, 0), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_SeqOfAttribute[] = {ASN_DESCRIPTOR_HEAD(ASNSeqOf_New, 0x30),
                                           E(AD_Attribute, 0, 0), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_SubjectDirectoryAttributes[] = {ASN_DESCRIPTOR_HEAD(ASNSeqOf_New, 0x30),
                                                       E(AD_Attribute, 0, 0), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_SeqOfAttributeTypeAndValue[] = {
    ASN_DESCRIPTOR_HEAD(ASNSeqOf_New, 0x30), E(AD_AttributeTypeAndValue, 0, 0), ASN_DESCRIPTOR_END};
#undef E

int GenName_Set(GeneralName *gn, int choice, ...) {
    if (gn == nullptr || choice < GENNAME_OTHER_NAME || choice > GENNAME_REGISTERED_ID) return 0;
    if (ASNChoice_Select(gn, choice) != 0 || gn->choice == nullptr) return 0;
    va_list ap;
    va_start(ap, choice);
    switch (choice) {
    case GENNAME_OTHER_NAME: {
        OtherName *on = (OtherName *)gn->choice;
        const Oid *type = va_arg(ap, const Oid *);
        const ASNBuf *value = va_arg(ap, const ASNBuf *);
        if (type) ASNOid_Set(on->typeId, type);
        if (value && on->value) ASNAny_Set(on->value, value);
        break;
    }
    case GENNAME_RFC822_NAME:
    case GENNAME_DNS_NAME:
    case GENNAME_URI:
    case GENNAME_IP_ADDRESS: {
        const void *octets = va_arg(ap, const void *);
        int len = va_arg(ap, int);
        if (octets) ASNStr_Set((ASNStr *)gn->choice, (const BYTE *)octets, len);
        break;
    }
    case GENNAME_DIRECTORY_NAME: {
        const Name *name = va_arg(ap, const Name *);
        if (name) gn->choice->copy(gn->choice, &name->asn);
        break;
    }
    case GENNAME_EDI_PARTY_NAME: {
        EDIPartyName *edi = (EDIPartyName *)gn->choice;
        int ac = va_arg(ap, int);
        if (ac != 0) {
            const void *o = va_arg(ap, const void *);
            int l = va_arg(ap, int);
            if (ASNSeq_NewOptional((ASN **)&edi->nameAssigner, &edi->seq) == 0)
                DirStr_Set(edi->nameAssigner, ac, o, l);
        }
        int pc = va_arg(ap, int);
        const void *o = va_arg(ap, const void *);
        int l = va_arg(ap, int);
        DirStr_Set(edi->partyName, pc, o, l);
        break;
    }
    case GENNAME_REGISTERED_ID: {
        const Oid *oid = va_arg(ap, const Oid *);
        if (oid) ASNOid_Set((ASNOid *)gn->choice, oid);
        break;
    }
    }
    va_end(ap);
    return 0;
}

int GenNames_AddGenName(GeneralNames *list, GeneralName *gn) {
    return ASNSeqOf_AddP(list, gn ? &gn->asn : nullptr);
}

int GenNames_AddByName(GeneralNames *list, const Name *name) {
    if (list == nullptr || name == nullptr) return -1;
    GeneralName *gn = (GeneralName *)ASNChoice_New(AD_GeneralName, nullptr, 0);
    if (gn == nullptr) return -1;
    GenName_Set(gn, GENNAME_DIRECTORY_NAME, name);
    if (gn->select != GENNAME_DIRECTORY_NAME) {
        ASN_Delete(&gn->asn);
        return -1;
    }
    int r = ASNSeqOf_AddP(list, &gn->asn);
    if (r != 0) ASN_Delete(&gn->asn);
    return r;
}

namespace {

// Appends the DER of each value of the list to the set; -1 at the first failure.
int add_values(SetOfAttributeValue *set, va_list ap) {
    for (;;) {
        ASN *v = va_arg(ap, ASN *);
        if (v == nullptr) return 0;
        ASNBuf *der = ASN_EncodeDER(v);
        if (der == nullptr) return -1;
        ASNAny *any = (ASNAny *)ASNAny_New(AD_Any, nullptr, 0);
        if (any == nullptr || ASNAny_Set(any, der) < 0 || ASNSetOf_AddP(set, &any->asn) != 0) {
            ASN_Delete(any ? &any->asn : nullptr);
            ASNBuf_Delete(der);
            return -1;
        }
        ASNBuf_Delete(der);
    }
}

}  // namespace

int Attribute_Set(Attribute *attr, const Oid *type, ...) {
    if (attr == nullptr || type == nullptr || ASNOid_Set(attr->type, type) != 0) return -1;
    va_list ap;
    va_start(ap, type);
    int r = add_values(attr->values, ap);
    va_end(ap);
    return r;
}

int Attribute_Add(Attribute *attr, ...) {
    if (attr == nullptr) return -1;
    va_list ap;
    va_start(ap, attr);
    int r = add_values(attr->values, ap);
    va_end(ap);
    return r;
}

int SeqOfAttribute_Add(SeqOfAttribute *list, const Oid *type, ...) {
    if (list == nullptr || type == nullptr) return -1;
    Attribute *attr = (Attribute *)ASNSeq_New(AD_Attribute, nullptr, 0);
    if (attr == nullptr) return -1;
    va_list ap;
    va_start(ap, type);
    int r = ASNOid_Set(attr->type, type) == 0 ? add_values(attr->values, ap) : -1;
    va_end(ap);
    if (r == 0) r = ASNSeqOf_AddP(list, &attr->seq.asn);
    if (r != 0) ASN_Delete(&attr->seq.asn);
    return r == 0 ? 0 : -1;
}

int SeqOfAttribute_CheckAttTypeUniqueness(const SeqOfAttribute *list) {
    if (list == nullptr) return -1;
    for (int32_t i = 0; i + 1 < list->size; i++) {
        const Attribute *a = (const Attribute *)list->elm[i];
        for (int32_t j = i + 1; j < list->size; j++) {
            const Attribute *b = (const Attribute *)list->elm[j];
            if (a && b && a->type && b->type && Oid_Compare(&a->type->oid, &b->type->oid) == 0)
                return -1;
        }
    }
    return 0;
}

int SeqOfAttributeTypeAndValue_Add(SeqOfAttributeTypeAndValue *list, int nid, const ASN *value) {
    if (list == nullptr || value == nullptr || nid == 0) return -1;
    AttributeTypeAndValue *p =
        (AttributeTypeAndValue *)ASNSeq_New(AD_AttributeTypeAndValue, nullptr, 0);
    if (p == nullptr) return -1;
    if (ASNOid_SetByNid(p->type, nid) != 0 || ASNAny_SetASN(p->value, (ASN *)value) != 0 ||
        ASNSeqOf_AddP(list, &p->seq.asn) != 0) {
        ASN_Delete(&p->seq.asn);
        return -1;
    }
    return 0;
}

AttributeTypeAndValue *SeqOfAttributeTypeAndValue_GetPByNid(const SeqOfAttributeTypeAndValue *list,
                                                            int nid) {
    if (list == nullptr) return nullptr;
    for (int32_t i = 0; i < list->size; i++) {
        AttributeTypeAndValue *p = (AttributeTypeAndValue *)list->elm[i];
        if (p && p->type && p->type->nid == nid) return p;
    }
    return nullptr;
}

ASN *_SeqOfAttributeTypeAndValue_GetByType(const SeqOfAttributeTypeAndValue *list,
                                           const ASNDescriptor *type, int nid) {
    AttributeTypeAndValue *p = SeqOfAttributeTypeAndValue_GetPByNid(list, nid);
    if (p == nullptr || p->value == nullptr || type == nullptr) return nullptr;
    ASN *out = nullptr;
    if (_ASNAny_GetASN(&out, p->value, type) != 0) return nullptr;
    return out;
}
