// X.509 Extension and Extensions container; see x509_ext.h.
#include "oxu_ce-3.2/x509_ext.h"

#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/oid.h"

const ASNDescriptor AD_Extension[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
                                      ASN_ENTRY(AD_Oid, 0, 0),
                                      ASN_ENTRY(AD_Boolean, ASN_DEFAULT, Default_boolean_false),
                                      ASN_ENTRY(AD_OctetString, 0, 0), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_Extensions[] = {ASN_DESCRIPTOR_HEAD(ASNSeqOf_New, 0x30),
                                       ASN_ENTRY(AD_Extension, 0, 0), ASN_DESCRIPTOR_END};

namespace {

bool oid_of(Oid *out, int nid) {
    Nid_GetOid(out, nid);
    return out->len > 0;
}

int crit_of(const Extension *ext) { return ext->critical ? ASNBool_Get(ext->critical) == 1 : 0; }

template <typename Match>
int del_matching(Extensions *list, Match match) {
    for (int32_t i = 0; i < list->size;) {
        const Extension *e = (const Extension *)list->elm[i];
        if (e && match(e)) {
            if (ASNSeqOf_Remove(list, i) != 0) return -1;
        } else {
            i++;
        }
    }
    return 0;
}

}  // namespace

int Extension_Set(Extension *ext, const Oid *extnID, int critical, const ASN *value) {
    if (ext == nullptr || extnID == nullptr || value == nullptr) return -1;
    ASNBuf *der = ASN_EncodeDER((ASN *)value);
    if (der == nullptr) return -1;
    int r = -1;
    if (ASNOid_Set(ext->extnID, extnID) == 0 &&
        (ext->critical != nullptr || ASNSeq_NewOptional((ASN **)&ext->critical, &ext->seq) == 0) &&
        ASNBool_Set(ext->critical, critical) == 0 &&
        ASNStr_Set(ext->extnValue, der->data, der->len) >= 0)
        r = 0;
    ASNBuf_Delete(der);
    return r;
}

int Extension_SetByNid(Extension *ext, int nid, int critical, const ASN *value) {
    Oid oid;
    if (!oid_of(&oid, nid)) return -1;
    return Extension_Set(ext, &oid, critical, value);
}

ASNBuf *Extension_Get(Oid *extnID, int *critical, const Extension *ext) {
    if (ext == nullptr) return nullptr;
    if (extnID && ext->extnID) Oid_Copy(extnID, &ext->extnID->oid);
    if (critical) *critical = crit_of(ext);
    if (ext->extnValue == nullptr || ext->extnValue->len <= 0) return nullptr;
    return ASNBuf_NewFromBuffer(ext->extnValue->data, ext->extnValue->len);
}

ASN *_Extension_GetByType(int *critical, const Extension *ext, const ASNDescriptor *syntax) {
    if (ext == nullptr || syntax == nullptr) return nullptr;
    if (critical) *critical = crit_of(ext);
    if (ext->extnValue == nullptr || ext->extnValue->len <= 0) return nullptr;
    ASNBuf b = {ext->extnValue->data, ext->extnValue->len, 0};
    return ((ASNNewFunc)syntax[0].type)(syntax, &b, 0);
}

ASN *_Extensions_GetByType(int *critical, const Extensions *list, const ASNDescriptor *syntax,
                           int nid) {
    const Extension *e = Extensions_GetPByNid(list, nid);
    return e ? _Extension_GetByType(critical, e, syntax) : nullptr;
}

int Extensions_Add(Extensions *list, const Oid *extnID, int critical, const ASN *value) {
    if (list == nullptr || extnID == nullptr || value == nullptr) return -1;
    Extension *e = (Extension *)ASNSeq_New(AD_Extension, nullptr, 0);
    if (e == nullptr) return -1;
    if (Extension_Set(e, extnID, critical, value) != 0 || ASNSeqOf_AddP(list, &e->seq.asn) != 0) {
        ASN_Delete(&e->seq.asn);
        return -1;
    }
    return 0;
}

int Extensions_AddByNid(Extensions *list, int nid, int critical, const ASN *value) {
    Oid oid;
    if (!oid_of(&oid, nid)) return -1;
    return Extensions_Add(list, &oid, critical, value);
}

Extension *Extensions_GetPByNid(const Extensions *list, int nid) {
    if (list == nullptr) return nullptr;
    for (int32_t i = 0; i < list->size; i++) {
        Extension *e = (Extension *)list->elm[i];
        if (e && e->extnID && e->extnID->nid == nid) return e;
    }
    return nullptr;
}

Extension *Extensions_GetPByOid(const Extensions *list, const Oid *extnID) {
    if (list == nullptr || extnID == nullptr) return nullptr;
    for (int32_t i = 0; i < list->size; i++) {
        Extension *e = (Extension *)list->elm[i];
        if (e && e->extnID && Oid_Compare(&e->extnID->oid, extnID) == 0) return e;
    }
    return nullptr;
}

int Extensions_DelByNid(Extensions *list, int nid) {
    if (list == nullptr) return -1;
    return del_matching(list,
                        [nid](const Extension *e) { return e->extnID && e->extnID->nid == nid; });
}

int Extensions_DelByOid(Extensions *list, const Oid *extnID) {
    if (list == nullptr || extnID == nullptr) return -1;
    return del_matching(list, [extnID](const Extension *e) {
        return e->extnID && Oid_Compare(&e->extnID->oid, extnID) == 0;
    });
}
