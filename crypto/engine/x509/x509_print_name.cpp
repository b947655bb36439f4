// Name and general-name printers; see x509_print.h.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/charset.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/x509_print.h"
#include "x509_name_internal.h"
#include "x509_print_internal.h"

using oxu_ce::cut_euckr;
using Out = oxu_ce::PrintOut;

namespace {

struct Key {
    int nid;
    const char *line;   // Name_Sprint / Name_SprintLine
    const char *table;  // Name_NewPrintCtx
};
const Key kKeys[] = {{Nid_emailAddress, "e", "e"},
                     {Nid_commonName, "cn", "cn"},
                     {Nid_serialNumber, "serialNumber", "sn"},
                     {Nid_countryName, "c", "c"},
                     {Nid_localityName, "l", "l"},
                     {Nid_stateOrProvinceName, "st", "st"},
                     {Nid_organizationName, "o", "o"},
                     {Nid_organizationUnitName, "ou", "ou"},
                     {Nid_domainComponent, "dc", "dc"},
                     {Nid_streetAddress, "street", "street"},
                     {Nid_dnQualifier, "dnQualifier", "dnQualifier"}};

// Key of a nid into out (room OID_NAME_MAX).
void key_of(char *out, int nid, bool table) {
    for (const Key &k : kKeys)
        if (k.nid == nid) {
            strcpy(out, table ? k.table : k.line);
            return;
        }
    Nid_Sprint(out, nid);
}

const size_t kValueRead = 256;

// The EUC-KR text of an AVA's value (at most 255 octets read) into out (room 2 * 256);
// returns the tag, 0 when there is no such AVA. A failed conversion leaves out empty.
int value_text(char *out, const Name *name, int rdn, int ava, int *nid) {
    char raw[kValueRead];
    int tag = Name_Get(raw, (int)kValueRead, nid, name, rdn, ava);
    out[0] = 0;
    if (tag == 0) return 0;
    int len = 0;
    if (tag == ASN_TAG_UTF8_STRING) {
        if (CHARSET_Utf8ToEuckr((unsigned char *)out, &len, (unsigned char *)raw) != 0) out[0] = 0;
    } else if (tag == ASN_TAG_BMP_STRING) {
        CHARSET_Utf16ToEuckr((unsigned char *)out, &len, (unsigned char *)raw);
    } else {
        memcpy(out, raw, kValueRead);
    }
    return tag;
}

const char *type_mark(int tag, char *tmp) {
    switch (tag) {
    case ASN_TAG_UTF8_STRING: return " [UTF8]";
    case ASN_TAG_BMP_STRING: return " [BMP(UTF16)]";
    case ASN_TAG_PRINTABLE_STRING: return " [Printable]";
    case ASN_TAG_IA5_STRING: return " [IA5]";
    case ASN_TAG_TELETEX_STRING: return " [Teletex]";
    case ASN_TAG_UNIVERSAL_STRING: return " [Universal]";
    }
    snprintf(tmp, 16, " [%02d]", tag);
    return tmp;
}

template <typename Visit>
bool each_ava(const Name *name, Visit visit) {
    const RDNSequence *seq = x509_name_rdns(name);
    if (seq == nullptr) return true;
    for (int32_t r = seq->size - 1; r >= 0; r--) {
        const RelativeDistinguishedName *rdn = (const RelativeDistinguishedName *)seq->elm[r];
        if (rdn == nullptr) continue;
        for (int32_t a = rdn->size - 1; a >= 0; a--) {
            char text[2 * kValueRead];
            int nid = 0;
            int tag = value_text(text, name, r, a, &nid);
            if (tag == 0) break;
            if (!visit(text, tag, nid, a == 0, a == rdn->size - 1)) return false;
        }
    }
    return true;
}

// Replaces every occurrence of pat (searching again from the start) with c.
void unescape(char *s, const char *pat, char c) {
    size_t pl = strlen(pat);
    for (char *p; (p = strstr(s, pat)) != nullptr;) {
        *p = c;
        memmove(p + 1, p + pl, strlen(p + pl) + 1);
    }
}

// The one-line transformation of a value into out (room 3 * strlen(in) + 1).
void line_value(char *out, const char *in) {
    size_t o = 0;
    for (const char *p = in; *p; p++) {
        if (*p == '%') {
            out[o++] = '%';
            out[o++] = '%';
        } else if (*p == '/') {
            memcpy(out + o, "%2F", 3);
            o += 3;
        } else {
            out[o++] = *p;
        }
    }
    out[o] = 0;
    if (strcmp(out, "\\ ") == 0) {
        strcpy(out, " ");
    } else if (o > 2 && out[o - 2] == '\\' && out[o - 1] == ' ') {
        out[o - 2] = ' ';
        out[o - 1] = 0;
    }
    if (strcmp(out, "\\#") == 0 || strcmp(out, "\"#\"") == 0) strcpy(out, "#");
    static const struct {
        const char *pats[3];
        char c;
    } kRows[] = {{{"\\,", "\\2C", "\",\""}, ','},   {{"\\+", "\\2B", "\"+\""}, '+'},
                 {{"\\\"", "\\22", "\"\"\""}, '"'}, {{"\\\\", "\\5C", "\"\\\""}, '\\'},
                 {{"\\<", "\\3C", "\"<\""}, '<'},   {{"\\>", "\\3E", "\">\""}, '>'},
                 {{"\\;", "\\3B", "\";\""}, ';'}};
    for (const auto &row : kRows)
        for (const char *pat : row.pats) unescape(out, pat, row.c);
}

}  // namespace

int Name_Sprint(char *buffer, int size, const Name *name) {
    if (name == nullptr || !oxu_ce::print_begin(buffer, size)) return -1;
    Out out = {buffer, size, 0};
    bool ok = each_ava(name, [&](const char *text, int tag, int nid, bool first, bool) {
        char key[OID_NAME_MAX + 8], tmp[16];
        key_of(key, nid, false);
        if (!out.add("     ") || !out.add(key) || !out.add(" = ") || !out.add(text) ||
            !out.add(type_mark(tag, tmp)))
            return false;
        return out.add(first ? "\n" : "+");
    });
    return ok ? out.count : -1;
}

int Name_SprintLine(char *buffer, int size, const Name *name) {
    if (name == nullptr || !oxu_ce::print_begin(buffer, size)) return -1;
    Out out = {buffer, size, 0};
    bool ok = each_ava(name, [&](const char *text, int, int nid, bool first, bool) {
        char key[OID_NAME_MAX + 8];
        key_of(key, nid, false);
        char value[3 * 2 * kValueRead + 1];
        line_value(value, text);
        if (!out.add(key) || !out.add("=") || !out.add(value)) return false;
        return out.add(first ? "," : "+");
    });
    if (!ok) return -1;
    if (out.count > 0 && buffer[out.count - 1] == ',') buffer[--out.count] = 0;
    return out.count;
}

NamePrintCtx *Name_NewPrintCtx(const Name *name) {
    if (name == nullptr) return nullptr;
    NamePrintCtx *ctx = (NamePrintCtx *)calloc(1, sizeof(NamePrintCtx));
    if (ctx == nullptr) return nullptr;
    each_ava(name, [&](const char *text, int, int nid, bool, bool) {
        if (ctx->count >= NAME_PRINT_ENTRIES) return false;
        NamePrintEntry &e = ctx->entries[ctx->count++];
        char key[OID_NAME_MAX + 8];
        key_of(key, nid, true);
        size_t kl = strlen(key) < sizeof e.key - 1 ? strlen(key) : sizeof e.key - 1;
        memcpy(e.key, key, kl);
        size_t vl = cut_euckr(text, sizeof e.value - 1);
        memcpy(e.value, text, vl);
        return true;
    });
    return ctx;
}

void Name_DelPrintCtx(NamePrintCtx *ctx) { free(ctx); }

int GeneralName_Sprint(char *buffer, int size, const GeneralName *gn) {
    if (gn == nullptr || !oxu_ce::print_begin(buffer, size)) return -1;
    if (gn->select < GENNAME_OTHER_NAME || gn->select > GENNAME_REGISTERED_ID ||
        gn->choice == nullptr)
        return -1;
    // By alternative: the least room a text takes, and its prefix.
    static const int kMin[GENNAME_REGISTERED_ID + 1] = {0, 11, 6, 5, 11, 5, 5, 4, 14};
    static const char *const kPrefix[GENNAME_REGISTERED_ID + 1] = {
        "", "otherName:", "mail:", "dns:", "directory:", "edi:", "uri:", "ip:", "registeredID:"};
    if (size < kMin[gn->select]) return -1;
    Out out = {buffer, size, 0};
    if (!out.add(kPrefix[gn->select])) return -1;
    const ASN *v = gn->choice;
    switch (gn->select) {
    case GENNAME_OTHER_NAME: {
        const OtherName *on = (const OtherName *)v;
        char text[OID_TEXT_MAX + OID_NAME_MAX];
        text[0] = 0;
        if (on->typeId) Oid_Sprint(text, &on->typeId->oid);
        return out.add(text) ? 0 : -1;
    }
    case GENNAME_RFC822_NAME:
    case GENNAME_DNS_NAME:
    case GENNAME_URI: {
        const ASNStr *s = (const ASNStr *)v;
        return out.add((const char *)s->data,
                       s->data ? strnlen((const char *)s->data, (size_t)s->len) : 0)
                   ? 0
                   : -1;
    }
    case GENNAME_DIRECTORY_NAME: {
        char *text = (char *)malloc(2048);
        if (text == nullptr) return -1;
        int n = Name_Sprint(text, 2048, (const Name *)v);
        bool ok = n < 0 || out.add(text, (size_t)n);  // a name too long for 2048 adds nothing
        free(text);
        return ok ? 0 : -1;
    }
    case GENNAME_EDI_PARTY_NAME: {
        const EDIPartyName *edi = (const EDIPartyName *)v;
        const ASNStr *s = edi->partyName ? (const ASNStr *)edi->partyName->choice : nullptr;
        if (s == nullptr || s->data == nullptr) return 0;
        return out.add((const char *)s->data, strnlen((const char *)s->data, (size_t)s->len)) ? 0
                                                                                              : -1;
    }
    case GENNAME_IP_ADDRESS: {
        const ASNStr *s = (const ASNStr *)v;
        char text[40];
        const BYTE *d = s->data;
        if (s->len == 4)
            snprintf(text, sizeof text, "%hu.%hu.%hu.%hu", d[0], d[1], d[2], d[3]);
        else if (s->len == 8)
            snprintf(text, sizeof text, "%hu.%hu.%hu.%hu/%hu.%hu.%hu.%hu", d[0], d[1], d[2], d[3],
                     d[4], d[5], d[6], d[7]);
        else
            return -1;
        return out.add(text) ? out.count : -1;
    }
    default: {  // GENNAME_REGISTERED_ID
        char text[OID_TEXT_MAX + OID_NAME_MAX];
        Oid_Sprint(text, &((const ASNOid *)v)->oid);
        return out.add(text) ? out.count : -1;
    }
    }
}

int GeneralNames_Sprint(char *buffer, int size, const GeneralNames *list) {
    if (list == nullptr || !oxu_ce::print_begin(buffer, size)) return -1;
    Out out = {buffer, size, 0};
    char one[1024];
    for (int32_t i = 0; i < list->size; i++) {
        one[0] = 0;
        GeneralName_Sprint(one, sizeof one, (const GeneralName *)list->elm[i]);
        size_t n = strlen(one);
        if (out.count + (int)n + 1 >= size) return -1;
        out.add(one, n);
        out.add("\n", 1);
    }
    return out.count;
}
