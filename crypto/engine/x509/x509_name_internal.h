// Reading helpers over decoded names shared by the name functions and the printers.
#ifndef OXU_CE_X509_NAME_INTERNAL_H
#define OXU_CE_X509_NAME_INTERNAL_H

#include "oxu_ce-3.2/x509_name.h"

// The RDNSequence of a name in use, or NULL.
inline const RDNSequence *x509_name_rdns(const Name *name) {
    if (name == nullptr || name->select != NAME_RDN_SEQUENCE) return nullptr;
    return (const RDNSequence *)name->choice;
}

inline const AttributeTypeAndValue *x509_name_ava(const Name *name, int rdn, int ava) {
    const RDNSequence *seq = x509_name_rdns(name);
    if (seq == nullptr || rdn < 0 || ava < 0 || rdn >= seq->size) return nullptr;
    const RelativeDistinguishedName *r = (const RelativeDistinguishedName *)seq->elm[rdn];
    if (r == nullptr || ava >= r->size) return nullptr;
    return (const AttributeTypeAndValue *)r->elm[ava];
}

// Tag number and contents of an AVA's stored value (identifier, definite length, contents,
// all within the stored octets); -1 when it is absent or malformed.
inline int x509_ava_value(const AttributeTypeAndValue *ava, const BYTE **content, int32_t *len) {
    if (ava == nullptr || ava->value == nullptr || ava->value->data == nullptr) return -1;
    const BYTE *p = ava->value->data;
    int32_t n = ava->value->len;
    if (n < 2) return -1;
    int32_t pos = 2;
    uint32_t l = p[1];
    if (l & 0x80) {
        int k = (int)(l & 0x7F);
        if (k < 1 || k > 4 || n < 2 + k) return -1;
        l = 0;
        for (int i = 0; i < k; i++) l = l << 8 | p[2 + i];
        pos += k;
    }
    if (l > (uint32_t)(n - pos)) return -1;
    *content = p + pos;
    *len = (int32_t)l;
    return p[0] & ASN_TAG_MASK;
}

// Longest prefix of at most `room` octets that ends on a character boundary of a string of
// this tag (UTF-8 or UTF-16 / UCS-4); other strings are single-octet.
inline int32_t x509_cut_at_char(const BYTE *s, int32_t len, int32_t room, int tag) {
    if (room < 0) room = 0;
    if (len <= room) return len;
    int32_t n = room;
    if (tag == ASN_TAG_UTF8_STRING) {
        while (n > 0 && (s[n] & 0xC0) == 0x80) n--;
    } else if (tag == ASN_TAG_BMP_STRING) {
        n &= ~1;
    } else if (tag == ASN_TAG_UNIVERSAL_STRING) {
        n &= ~3;
    }
    return n;
}

#endif
