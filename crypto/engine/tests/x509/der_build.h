// Hand-built DER for the printer tests: nested TLVs written as readable expressions, so a
// hostile value (hundreds of entries, huge arcs, long strings) is one line.
#pragma once
#include <stdint.h>

#include <initializer_list>
#include <string>

#include "oxu_ce-3.2/asn1.h"

namespace der {

using Octets = std::string;  // binary

// Identifier, definite length, contents.
inline Octets tlv(unsigned tag, const Octets &content) {
    Octets out(1, (char)tag);
    size_t n = content.size();
    if (n < 0x80) {
        out += (char)n;
    } else {
        Octets len;
        for (; n; n >>= 8) len.insert(len.begin(), (char)(n & 0xFF));
        out += (char)(0x80 | len.size());
        out += len;
    }
    return out + content;
}
inline Octets cat(std::initializer_list<Octets> parts) {
    Octets s;
    for (const Octets &p : parts) s += p;
    return s;
}
inline Octets seq(std::initializer_list<Octets> parts) { return tlv(0x30, cat(parts)); }
inline Octets repeat(const Octets &one, int n) {
    Octets s;
    for (int i = 0; i < n; i++) s += one;
    return s;
}

// OBJECT IDENTIFIER contents from arcs (X.690 8.19), arcs up to 2^32 - 1.
inline Octets oid_content(std::initializer_list<uint32_t> arcs) {
    auto it = arcs.begin();
    uint64_t first = (uint64_t)it[0] * 40 + (arcs.size() > 1 ? it[1] : 0);
    Octets out;
    auto base128 = [&out](uint64_t v) {
        Octets b(1, (char)(v & 0x7F));
        for (v >>= 7; v; v >>= 7) b.insert(b.begin(), (char)(0x80 | (v & 0x7F)));
        out += b;
    };
    base128(first);
    for (size_t i = 2; i < arcs.size(); i++) base128(it[i]);
    return out;
}
inline Octets oid(std::initializer_list<uint32_t> arcs) { return tlv(0x06, oid_content(arcs)); }

inline Octets integer(uint8_t v) { return tlv(0x02, Octets(1, (char)v)); }
inline Octets ia5(unsigned tag, const char *s) { return tlv(tag, s); }

// A whole value read with a descriptor: NULL unless every octet is consumed.
inline ASN *decode(const ASNDescriptor *d, const Octets &octets) {
    ASNBuf b = {(BYTE *)octets.data(), (int32_t)octets.size(), 0};
    ASN *v = ((ASNNewFunc)d[0].type)(d, &b, 0);
    if (v != nullptr && b.index != b.len) {
        ASN_Delete(v);
        return nullptr;
    }
    return v;
}

}  // namespace der
