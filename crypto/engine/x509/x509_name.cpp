// Building names from DN text and formats, reading values, comparing names; see x509_name.h.
#include <ctype.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/charset.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/x509_name.h"
#include "x509_name_internal.h"

namespace {

// Builds distinguished names from DN text or a format string, reads single values back and
// compares two names. One attribute table serves both builders: Name_SetByStr looks entries up by
// keyword, Name_Set by code. Either way make_ava wraps the text in a string type, encodes it to
// DER and stores that in an AttributeTypeAndValue, which goes into an RDN and then into an
// RDNSequence. Name_Get and Name_Compare read those stored octets. An element passed to an _AddP
// call stays with the caller when the call fails, so each failure path deletes it.
struct Attribute {
    const char *keywords[2];  // DN text keywords (any case)
    // Entries with a null code can be reached from DN text only, because by_code skips them.
    const char *code;         // Name_Set code, or null
    const Oid *oid;
};

// clang-format off
const Attribute kAttributes[] = {
    {{"c", nullptr}, "C", &Oid_countryName},
    {{"o", nullptr}, "O", &Oid_organizationName},
    {{"ou", nullptr}, "OU", &Oid_organizationUnitName},
    {{"cn", nullptr}, "CN", &Oid_commonName},
    {{"l", nullptr}, nullptr, &Oid_localityName},
    {{"st", "state"}, nullptr, &Oid_stateOrProvinceName},
    {{"e", "email"}, "E", &Oid_emailAddress},
    {{"sn", "uid"}, "UID", &Oid_serialNumber},
    {{"dc", nullptr}, nullptr, &Oid_domainComponent},
    {{"street", nullptr}, nullptr, &Oid_streetAddress},
    {{"dnQualifier", nullptr}, nullptr, &Oid_dnQualifier},
};
// clang-format on

const Attribute *by_keyword(const char *k, size_t n) {
    // k is not terminated at n, so the length is compared first and a keyword must match whole:
    // "o" with n = 1 cannot stop at "ou".
    for (const Attribute &a : kAttributes)
        for (const char *kw : a.keywords)
            if (kw && strlen(kw) == n && strncasecmp(kw, k, n) == 0) return &a;
    return nullptr;
}

// The attribute whose Name_Set code starts the format; the longest code wins ("CN" over "C").
const Attribute *by_code(const char *f) {
    // Several codes can start the same text. For "OU+uCN" both "O" and "OU" match, and settling
    // for "O" would leave "U+uCN" to be read as the next attribute.
    const Attribute *best = nullptr;
    for (const Attribute &a : kAttributes)
        if (a.code && strncmp(f, a.code, strlen(a.code)) == 0 &&
            (best == nullptr || strlen(a.code) > strlen(best->code)))
            best = &a;
    return best;
}

bool has_high_bit(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)s[i] & 0x80) return true;
    return false;
}

// New AttributeTypeAndValue of the type holding the DER of a string value; NULL on no memory.
// A string that cannot be encoded leaves the value empty.
ASN *make_ava(const Oid *type, const ASNDescriptor *string_type, const BYTE *octets, int32_t n) {
    AttributeTypeAndValue *ava =
        (AttributeTypeAndValue *)ASNSeq_New(AD_AttributeTypeAndValue, nullptr, 0);
    if (ava == nullptr) return nullptr;
    ASNStr *s = (ASNStr *)ASNStr_New(string_type, nullptr, 0);
    // Neither object has been handed over yet, so a failure in any of these steps has to release
    // both.
    if (s == nullptr || ASNOid_Set(ava->type, type) != 0 || ASNStr_Set(s, octets, n) < 0) {
        ASN_Delete(s ? &s->asn : nullptr);
        ASN_Delete(&ava->seq.asn);
        return nullptr;
    }
    ASNBuf *der = ASN_EncodeDER(&s->asn);
    ASN_Delete(&s->asn);
    if (der != nullptr) {
        // The value is kept as a complete encoding, the layout x509_ava_value parses: "AB" as a
        // UTF8String is stored as 0C 02 41 42.
        int32_t r = ASNAny_Set(ava->value, der);
        ASNBuf_Delete(der);
        if (r < 0) {
            ASN_Delete(&ava->seq.asn);
            return nullptr;
        }
    }
    return &ava->seq.asn;
}

// Text in EUC-KR, converted to UTF-8 when it has non-ASCII octets. The result is malloc'd
// (callers free it); NULL on failure.
char *to_utf8(const char *text, size_t n, int32_t *outLen) {
    // The converter is given no length, so it needs a terminated string. For pure ASCII, which is
    // already valid UTF-8, this copy is itself the result.
    char *copy = (char *)malloc(n + 1);
    if (copy == nullptr) return nullptr;
    memcpy(copy, text, n);
    copy[n] = 0;
    if (!has_high_bit(copy, n)) {
        *outLen = (int32_t)n;
        return copy;
    }
    // A two-octet EUC-KR character becomes three UTF-8 octets, so 3 * n covers the worst case: B0
    // A1 (n = 2) turns into EA B0 80 in a buffer of 8.
    unsigned char *out = (unsigned char *)malloc(3 * n + 2);
    int len = 0;
    if (out == nullptr || CHARSET_EuckrToUtf8(out, &len, (unsigned char *)copy) != 0) {
        free(out);
        free(copy);
        return nullptr;
    }
    free(copy);
    *outLen = len;
    return (char *)out;
}

// Name with a fresh empty RDNSequence selected; false on no memory.
bool clear_name(Name *name) {
    // Selecting no alternative first drops the RDNs the name held, so the second selection starts
    // from an empty sequence.
    return ASNChoice_Select(name, ASN_CHOICE_NONE) == 0 &&
           ASNChoice_Select(name, NAME_RDN_SEQUENCE) == 0 && name->choice != nullptr;
}

}  // namespace

// Parses one "keyword=value" component and adds it to rdn as a further AVA, as the last step, so a
// component that fails to parse adds nothing. Spaces and '=' both count as separators: " cn = Web
// 1" gives the keyword "cn" and the value "Web 1". Spaces at the end of the value are kept.
int RelativeDistinguishedName_SetByStr(RelativeDistinguishedName *rdn, const char *component) {
    if (rdn == nullptr || component == nullptr) return -1;
    const char *p = component;
    while (*p == ' ' || *p == '=') p++;
    const char *kw = p;
    while (*p && *p != ' ' && *p != '=') p++;
    size_t kw_len = (size_t)(p - kw);
    if (kw_len == 0 || *p == 0) return -1;  // no keyword, or no value after it
    const Attribute *a = by_keyword(kw, kw_len);
    if (a == nullptr) return -1;
    p++;
    while (*p == ' ' || *p == '=') p++;
    int32_t n = 0;
    char *value = to_utf8(p, strlen(p), &n);
    if (value == nullptr) return -1;
    // X.520 defines countryName as a PrintableString; the other attributes take UTF-8, which can
    // hold the converted Korean text.
    const ASNDescriptor *type = a->oid == &Oid_countryName ? AD_PrintableString : AD_UTF8String;
    ASN *ava = make_ava(a->oid, type, (const BYTE *)value, n);
    free(value);
    if (ava == nullptr) return -1;
    if (ASNSetOf_AddP(rdn, ava) != 0) {
        ASN_Delete(ava);
        return -1;
    }
    return 0;
}

// Replaces the name with the one described by comma-separated text. All components are parsed into
// tmp first, so text that fails to parse leaves the old name as it was.
int Name_SetByStr(Name *name, const char *text) {
    if (name == nullptr || text == nullptr) return -1;
    RDNSequence *tmp = (RDNSequence *)ASNSeqOf_New(AD_RDNSequence, nullptr, 0);
    if (tmp == nullptr) return -1;
    size_t n = strlen(text);
    char *copy = (char *)malloc(n + 1);
    if (copy == nullptr) {
        ASN_Delete(&tmp->asn);
        return -1;
    }
    memcpy(copy, text, n + 1);
    int rc = 0;
    // Each comma is overwritten with a NUL to cut out one piece. There is no quoting, so a comma
    // cannot be part of a value. Empty pieces are skipped: "cn=A,,c=KR" gives two RDNs.
    for (char *piece = copy; rc == 0 && piece != nullptr;) {
        char *comma = strchr(piece, ',');
        if (comma) *comma = 0;
        if (*piece) {
            RelativeDistinguishedName *rdn =
                (RelativeDistinguishedName *)ASNSetOf_New(AD_RelativeDistinguishedName, nullptr, 0);
            if (rdn == nullptr || RelativeDistinguishedName_SetByStr(rdn, piece) != 0 ||
                ASNSeqOf_AddP(tmp, &rdn->asn) != 0) {
                ASN_Delete(rdn ? &rdn->asn : nullptr);
                rc = -1;
            }
        }
        piece = comma ? comma + 1 : nullptr;
    }
    free(copy);
    // The text is most specific first; the encoding most general first.
    if (rc == 0 && !clear_name(name)) rc = -1;
    if (rc == 0) {
        RDNSequence *seq = (RDNSequence *)name->choice;
        // Walking tmp backwards turns "cn=A,o=B,c=KR" into the stored order C, O, CN.
        for (int32_t i = tmp->size - 1; i >= 0 && rc == 0; i--)
            if (ASNSeqOf_Add(seq, tmp->elm[i]) != 0) rc = -1;
    }
    ASN_Delete(&tmp->asn);
    return rc;
}

// Builds a name from a format such as "C,uO,uOU+uCN" and one string argument for each attribute. A
// comma starts a new RDN and '+' stays in the current one, so this example makes three RDNs, the
// last with two AVAs. RDNs finished before an error remain in the name.
int Name_Set(Name *name, const char *format, ...) {
    if (name == nullptr || format == nullptr) return -1;
    const char *f = format;
    // A leading '<' or '+' appends to the RDNs already present; any other format starts from an
    // empty name.
    if (*f == '<' || *f == '+') {
        f++;
        if ((name->select != NAME_RDN_SEQUENCE || name->choice == nullptr) &&
            ASNChoice_Select(name, NAME_RDN_SEQUENCE) != 0)
            return -1;
    } else if (!clear_name(name)) {
        return -1;
    }
    RDNSequence *seq = (RDNSequence *)name->choice;
    // An empty format yields an empty name, and a lone "<" keeps the present RDNs. Returning
    // before va_start leaves no va_end to match.
    if (*f == 0) return 0;
    va_list ap;
    va_start(ap, format);
    int rc = 0;
    RelativeDistinguishedName *rdn = nullptr;
    for (;;) {
        if (rdn == nullptr) {
            rdn =
                (RelativeDistinguishedName *)ASNSetOf_New(AD_RelativeDistinguishedName, nullptr, 0);
            if (rdn == nullptr) {
                rc = -1;
                break;
            }
        }
        // The end of the format closes the last RDN just as a comma does. Clearing rdn after the
        // hand-over keeps the cleanup at the end from deleting an RDN that seq now owns.
        if (*f == ',' || *f == 0) {
            if (ASNSeqOf_AddP(seq, &rdn->asn) != 0) {
                rc = -1;
                break;
            }
            rdn = nullptr;
            if (*f == 0) break;
            f++;
            continue;
        }
        if (*f == '+') {
            while (*f == '+') f++;
            continue;
        }
        const char *arg = va_arg(ap, const char *);
        // A null argument still produces its attribute, with an empty string as the value.
        if (arg == nullptr) arg = "";
        char letter = 'p';
        // The optional prefix picks the string type: p for PrintableString, u for UTF8String, b
        // for BMPString, and p when absent. Prefixes are lower case and the codes upper case, so
        // "uO" cannot be misread.
        if (*f == 'p' || *f == 'u' || *f == 'b') letter = *f++;
        const Attribute *a = by_code(f);
        if (a == nullptr) {
            rc = NAME_ERR_UNKNOWN_ATTRIBUTE;
            break;
        }
        const Oid *oid = a->oid;
        f += strlen(a->code);
        size_t n = strlen(arg);
        ASN *ava = nullptr;
        if (letter == 'p') {
            ava = make_ava(oid, AD_PrintableString, (const BYTE *)arg, (int32_t)n);
        } else {
            // One size serves both conversions: UTF-8 needs at most three octets for a two-octet
            // character, and UTF-16 two octets for an ASCII one.
            unsigned char *out = (unsigned char *)malloc(3 * n + 2);
            int len = 0;
            int cr = -1;
            if (out != nullptr)
                cr = letter == 'u' ? CHARSET_EuckrToUtf8(out, &len, (const unsigned char *)arg)
                                   : CHARSET_EuckrToUtf16(out, &len, (const unsigned char *)arg);
            if (cr == 0)
                ava = make_ava(oid, letter == 'u' ? AD_UTF8String : AD_BMPString, out, len);
            free(out);
        }
        if (ava == nullptr || ASNSetOf_AddP(rdn, ava) != 0) {
            ASN_Delete(ava);
            rc = -1;
            break;
        }
    }
    va_end(ap);
    // rdn is null after a normal end; after an error it may be an RDN that never reached seq.
    ASN_Delete(rdn ? &rdn->asn : nullptr);
    return rc;
}

// Returns the tag number of the value's string type, or 0 when the indexes are out of range or the
// value cannot be parsed. The contents are copied unconverted, so the caller needs the tag to
// interpret them. nid is filled in even if the value then proves malformed, and a null buffer just
// queries tag and nid.
int Name_Get(char *buffer, int size, int *nid, const Name *name, int rdnIndex, int avaIndex) {
    const AttributeTypeAndValue *ava = x509_name_ava(name, rdnIndex, avaIndex);
    if (ava == nullptr) return 0;
    if (nid) *nid = ava->type ? ava->type->nid : 0;
    const BYTE *content;
    int32_t len;
    int tag = x509_ava_value(ava, &content, &len);
    if (tag < 0) return 0;
    if (buffer != nullptr && size > 0) {
        // One octet is reserved for the NUL. A three-octet UTF-8 character with size 3 leaves room
        // for 2, and the cut moves back to 0 rather than split it.
        int32_t n = x509_cut_at_char(content, len, size - 1, tag);
        memcpy(buffer, content, (size_t)n);
        buffer[n] = 0;
        // UTF-16 text needs a two-octet terminator, written when there is room for it.
        if (n + 1 < size) buffer[n + 1] = 0;
    }
    return tag;
}

namespace {

// PrintableString folding: leading white space dropped, tab/LF/CR as space, runs of spaces as
// one, a trailing space dropped. Writes into out (room n) and returns the length.
size_t fold_space(char *out, const BYTE *in, int32_t n) {
    size_t o = 0;
    int32_t i = 0;
    while (i < n && (in[i] == ' ' || in[i] == '\t' || in[i] == '\n' || in[i] == '\r')) i++;
    for (; i < n; i++) {
        char c = (char)in[i];
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        // Looking at the last octet written, not the last one read, makes a mix of tabs and spaces
        // collapse too: " Foo \t Bar " ends up as "Foo Bar", length 7.
        if (c == ' ' && o > 0 && out[o - 1] == ' ') continue;
        out[o++] = c;
    }
    if (o > 0 && out[o - 1] == ' ') o--;
    return o;
}

bool values_match(const AttributeTypeAndValue *a, const AttributeTypeAndValue *b) {
    if (a->value == nullptr || b->value == nullptr) return a->value == b->value;
    // Identical encodings match whatever their string type. Only values that differ here go on to
    // the folding, which applies when both are PrintableStrings.
    if (a->value->len == b->value->len &&
        memcmp(a->value->data, b->value->data, (size_t)a->value->len) == 0)
        return true;
    const BYTE *ca, *cb;
    int32_t la, lb;
    if (x509_ava_value(a, &ca, &la) != ASN_TAG_PRINTABLE_STRING ||
        x509_ava_value(b, &cb, &lb) != ASN_TAG_PRINTABLE_STRING)
        return false;
    // Whole values, however long.
    char *fa = (char *)malloc((size_t)la + 1);
    char *fb = (char *)malloc((size_t)lb + 1);
    bool eq = false;
    if (fa && fb) {
        size_t na = fold_space(fa, ca, la), nb = fold_space(fb, cb, lb);
        // Two values that fold to nothing are equal.
        eq = na == nb && (na == 0 || strncasecmp(fa, fb, na) == 0);
        for (size_t i = 0; eq && i < na; i++)  // strncasecmp stops at a NUL inside a value
            eq = tolower((unsigned char)fa[i]) == tolower((unsigned char)fb[i]);
    }
    free(fa);
    free(fb);
    return eq;
}

}  // namespace

// Returns 0 for equal names and -1 for everything else, null arguments included, so the result
// gives no sort order. RDNs and the AVAs inside them are compared position by position. A name
// without a selected RDNSequence counts as having no RDNs and equals an empty one.
int Name_Compare(const Name *a, const Name *b) {
    if (a == nullptr || b == nullptr) return -1;
    if (a == b) return 0;
    const RDNSequence *sa = x509_name_rdns(a), *sb = x509_name_rdns(b);
    int32_t na = sa ? sa->size : 0, nb = sb ? sb->size : 0;
    if (na != nb) return -1;
    for (int32_t i = 0; i < na; i++) {
        const RelativeDistinguishedName *ra = (const RelativeDistinguishedName *)sa->elm[i];
        const RelativeDistinguishedName *rb = (const RelativeDistinguishedName *)sb->elm[i];
        if (ra == nullptr || rb == nullptr || ra->size != rb->size) return -1;
        for (int32_t j = 0; j < ra->size; j++) {
            const AttributeTypeAndValue *va = (const AttributeTypeAndValue *)ra->elm[j];
            const AttributeTypeAndValue *vb = (const AttributeTypeAndValue *)rb->elm[j];
            if (va == nullptr || vb == nullptr || va->type == nullptr || vb->type == nullptr)
                return -1;
            if (Oid_Compare(&va->type->oid, &vb->type->oid) != 0) return -1;
            if (!values_match(va, vb)) return -1;
        }
    }
    return 0;
}

// Copies the string out through ASNStr_Get and returns its result, or 0 if no known alternative is
// selected. choice is stored before that check, so it is set in that case too.
int DirStr_Get(int *choice, void *buffer, int size, const DirectoryString *ds) {
    if (ds == nullptr || buffer == nullptr) return 0;
    if (choice) *choice = ds->select;
    if (ds->select < DIRSTR_PRINTABLE_STRING || ds->select > DIRSTR_BMP_STRING ||
        ds->choice == nullptr)
        return 0;
    return ASNStr_Get((BYTE *)buffer, size, (const ASNStr *)ds->choice);
}

int DirStr_Set(DirectoryString *ds, int choice, const void *octets, int length) {
    if (ds == nullptr || octets == nullptr) return 0;
    // A choice above the range clears ds before the call returns 0, so a rejected choice does not
    // leave the old string in place.
    if (ASNChoice_Select(ds, choice > DIRSTR_BMP_STRING ? ASN_CHOICE_NONE : choice) != 0) return 0;
    if (choice < DIRSTR_PRINTABLE_STRING || choice > DIRSTR_BMP_STRING || ds->choice == nullptr)
        return 0;
    return ASNStr_Set((ASNStr *)ds->choice, (const BYTE *)octets, length);
}
