// Owned ASN.1 values and buffers for the engine's tests, their DER, decoding from hex.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "hexutil.h"
#include "oxu_ce-3.2/asn1.h"

namespace asntest {

struct AsnDeleter {
    void operator()(ASN *v) const { ASN_Delete(v); }
};
using Value = std::unique_ptr<ASN, AsnDeleter>;
struct BufDeleter {
    void operator()(ASNBuf *b) const { free(b); }
};
using Buf = std::unique_ptr<ASNBuf, BufDeleter>;

// A value of type T (a structure of the library) owned as its ASN header.
template <class T>
struct Owned {
    Value v;
    explicit Owned(T *p = nullptr) : v((ASN *)p) {}
    T *get() const { return (T *)v.get(); }
    T *operator->() const { return get(); }
    explicit operator bool() const { return v != nullptr; }
};

// The value's DER; empty when it does not encode.
krel_test::Bytes der_of(const ASN *v);

// Decodes hex text with the descriptor under the flags; *consumed receives the position.
inline Value decode(const ASNDescriptor *d, const std::string &hex, int flags = 0,
                    int32_t *consumed = nullptr) {
    krel_test::Bytes b = krel_test::from_hex(hex);
    ASNBuf buf = {b.data(), (int32_t)b.size(), 0};
    ASNNewFunc nf = (ASNNewFunc)d[0].type;
    Value v(nf(d, &buf, flags));
    if (consumed) *consumed = buf.index;
    return v;
}

inline Value empty(const ASNDescriptor *d, int flags = 0) {
    return Value(((ASNNewFunc)d[0].type)(d, nullptr, flags));
}

// Lower-case hex of the value's DER, or "FAIL".
inline std::string der_hex(const ASN *v) {
    krel_test::Bytes b = der_of(v);
    return b.empty() ? "FAIL" : krel_test::to_hex(b);
}

// Encodes under entry flags (as a member would be) and writes the octets.
inline std::string der_hex_flags(ASN *v, int flags) {
    int32_t n = v->encodeDER(v, flags);
    if (n < 1) return "FAIL";
    Buf b(ASNBuf_New(n));
    b->len = n;
    if (v->getDER(b.get(), v) != n) return "FAIL";
    return krel_test::to_hex(b->data, (size_t)n);
}

template <class T>
T *as(const Value &v) {
    return reinterpret_cast<T *>(v.get());
}

}  // namespace asntest

namespace asntest {
// Normalises expected hex written with spaces and either case.
inline std::string H(const std::string &s) {
    std::string r;
    for (char c : s)
        if (c != ' ') r += (char)tolower((unsigned char)c);
    return r;
}
}  // namespace asntest
