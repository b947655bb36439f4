// Display of whole extensions and the extensions print context; see x509_print.h.
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/x509_print.h"
#include "x509_print_internal.h"

using oxu_ce::PrintOut;

namespace {

typedef void (*ValuePrinter)(char *value, int size, const ASN *v);

// The printers' results are not looked at: a text that runs out of room keeps what fits.
template <typename T, int (*F)(char *, int, const T *)>
void call(char *value, int size, const ASN *v) {
    F(value, size, (const T *)v);
}

void key_id(char *value, int size, const ASN *v) {
    const ASNStr *s = (const ASNStr *)v;
    ASNBuf view = {s->data, s->len, 0};
    ASNBuf_Sprint(value, size, &view);
}

void integer(char *value, int size, const ASN *v) {
    if (ASNInt_GetStr(value, size, (const ASNInt *)v) < 0) value[0] = 0;
}

void oid(char *value, int size, const ASN *v) {
    char text[oxu_ce::kOidText];
    oxu_ce::oid_text(text, (const ASNOid *)v);
    PrintOut out = {value, size, 0};
    out.add(text);
}

void date(char *value, int size, const ASN *v) {
    char text[64];
    oxu_ce::gentime_text(text, sizeof text, (const ASNGenTime *)v);
    PrintOut out = {value, size, 0};
    out.add(text);
}

struct Row {
    int nid;
    const ASNDescriptor *syntax;  // null: the fixed text "not implemented"
    ValuePrinter print;
};

// clang-format off
const Row kRows[] = {
    {Nid_authorityInfoAccess, AD_AuthorityInfoAccessSyntax,
     call<AuthorityInfoAccessSyntax, AuthorityInfoAccessSyntax_Sprint>},
    {Nid_subjectDirectoryAttributes, nullptr, nullptr},
    {Nid_subjectKeyIdentifier, AD_OctetString, key_id},
    {Nid_keyUsage, AD_BitString, call<ASNBitStr, KeyUsage_Sprint>},
    {Nid_privateKeyUsagePeriod, AD_PrivateKeyUsagePeriod, call<PrivateKeyUsagePeriod, PrivateKeyUsagePeriod_Sprint>},
    {Nid_subjectAltName, AD_GeneralNames, call<GeneralNames, GeneralNames_Sprint>},
    {Nid_issuerAltName, AD_GeneralNames, call<GeneralNames, GeneralNames_Sprint>},
    {Nid_basicConstraints, AD_BasicConstraints, call<BasicConstraints, BasicConstraints_Sprint>},
    {Nid_cRLNumber, AD_Integer, integer},
    {Nid_reasonCode, AD_Enumerate, call<ASNEnum, ReasonCode_Sprint>},
    {Nid_holdInstructionCode, AD_Oid, oid},
    {Nid_invalidityDate, AD_GeneralizedTime, date},
    {Nid_deltaCRLIndicator, AD_Integer, integer},
    {Nid_certificateIssuer, AD_GeneralNames, call<GeneralNames, GeneralNames_Sprint>},
    {Nid_nameConstraints, AD_NameConstraints, call<NameConstraints, NameConstraints_Sprint>},
    {Nid_cRLDistributionPoints, AD_CRLDistPointsSyntax, call<CRLDistPointsSyntax, CRLDistributionPoints_Sprint>},
    {Nid_certificatePolicies, AD_CertificatePolicies, call<CertificatePolicies, CertificatePolicies_Sprint>},
    {Nid_policyMappings, AD_PolicyMappings, call<PolicyMappings, PolicyMappings_Sprint>},
    {Nid_authorityKeyIdentifier, AD_AuthorityKeyIdentifier, call<AuthorityKeyIdentifier, AuthorityKeyIdentifier_Sprint>},
    {Nid_policyConstraints, AD_PolicyConstraints, call<PolicyConstraints, PolicyConstraints_Sprint>},
};
// clang-format on

// "<OID>, critical = true|false", cut to the buffer at a character boundary (registry names
// may be EUC-KR).
void name_line(char *name, int size, const Extension *ext) {
    char line[oxu_ce::kOidText + 32];
    oxu_ce::oid_text(line, ext->extnID);
    bool critical = ext->critical != nullptr && ASNBool_Get(ext->critical) == 1;
    strcat(line, critical ? ", critical = true" : ", critical = false");
    size_t n = oxu_ce::cut_euckr(line, (size_t)size - 1);
    memcpy(name, line, n);
    name[n] = 0;
}

void value_text(char *value, int size, const Extension *ext) {
    value[0] = 0;
    const ASNStr *octets = ext->extnValue;
    ASNBuf view = {octets ? octets->data : nullptr, octets ? octets->len : 0, 0};
    int nid = ext->extnID ? ext->extnID->nid : 0;
    const Row *row = nullptr;
    for (const Row &r : kRows)
        if (r.nid == nid) row = &r;
    if (row == nullptr) {
        if (view.len > 0) ASNBuf_Sprint(value, size, &view);
        return;
    }
    PrintOut out = {value, size, 0};
    if (row->syntax == nullptr) {
        out.add("not implemented");
        return;
    }
    // Octets after the value would be hidden from the reader: they make the value undecodable.
    ASN *v = view.len > 0 ? ((ASNNewFunc)row->syntax[0].type)(row->syntax, &view, 0) : nullptr;
    if (v == nullptr || view.index != view.len) {
        out.add("decoding failure");
    } else {
        row->print(value, size, v);
    }
    ASN_Delete(v);
}

}  // namespace

int Extension_SprintInX509PKC(char *name, int nameSize, char *value, int valueSize,
                              const Extension *ext) {
    if (ext == nullptr || name == nullptr || value == nullptr || nameSize < 1 || valueSize < 1)
        return -1;
    name_line(name, nameSize, ext);
    value_text(value, valueSize, ext);
    return 0;
}

ExtensionsPrintCtx *Extensions_NewPrintCtxInX509PKC(const Extensions *list) {
    if (list == nullptr) return nullptr;
    ExtensionsPrintCtx *ctx = (ExtensionsPrintCtx *)calloc(1, sizeof(ExtensionsPrintCtx));
    if (ctx == nullptr) return nullptr;
    if (list->size > 0) {
        ctx->entries =
            (ExtensionPrintEntry *)calloc((size_t)list->size, sizeof(ExtensionPrintEntry));
        if (ctx->entries == nullptr) {
            free(ctx);
            return nullptr;
        }
        ctx->count = list->size;
    }
    for (int32_t i = 0; i < ctx->count; i++) {
        const Extension *e = (const Extension *)list->elm[i];
        ExtensionPrintEntry *entry = &ctx->entries[i];
        if (e == nullptr) continue;
        Extension_SprintInX509PKC(entry->name, EXT_PRINT_NAME_SIZE, entry->value,
                                  EXT_PRINT_VALUE_SIZE, e);
        entry->critical = e->critical != nullptr && ASNBool_Get(e->critical) == 1;
    }
    return ctx;
}

void Extensions_DelPrintCtxInX509PKC(ExtensionsPrintCtx *ctx) {
    if (ctx == nullptr) return;
    free(ctx->entries);
    free(ctx);
}
