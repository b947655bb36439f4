// Helpers of the CMP tests: typed values, DER in hex, the independent dialect schema.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "keys/keys_test_util.h"
#include "oxu_ce-3.2/cmp.h"
#include "oxu_ce-3.2/oid.h"
#include "vectors.h"
#include "x509/cert_test_util.h"

namespace cmptest {

using namespace certtest;
using krel_test::Bytes;

// Upper-case hex, as the Python snippets print it.
inline std::string hexs(const Bytes &b) {
    std::string s = krel_test::to_hex(b);
    for (char &c : s) c = (char)toupper((unsigned char)c);
    return s;
}
// Pseudo-random octets for differential tests.
inline Bytes rnd(size_t n) {
    static uint64_t seed = 0x636d7031;
    return krel_test::random_bytes(n, seed);
}

inline Bytes file_bytes(const std::string &path) {
    std::string s = read_all(path);
    return Bytes(s.begin(), s.end());
}

// Runs the dialect schema over the values' DER (strict decode, byte-equal re-encode).
inline std::string dialect(const std::string &type, const std::vector<Bytes> &ders) {
    std::string cmd = std::string(KREL_PYTHON) + " " +
                      krel_test::source_path("crypto/engine/tests/cmp/cmp_dialect.py") + " " + type;
    for (const Bytes &d : ders) cmd += " " + hexs(d);
    std::string out;
    run(cmd, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Runs a Python snippet (Debian's interpreter: pyasn1-modules, cryptography, hashlib).
inline std::string py(const std::string &code) {
    std::string path = write_file("snippet.py", Bytes(code.begin(), code.end()));
    std::string out;
    int rc = run(std::string(KREL_PYTHON) + " " + path, &out);
    EXPECT_EQ(rc, 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Decodes der with the descriptor and checks that it encodes back to the same octets.
template <class T>
Owned<T> reread(const ASNDescriptor *d, const Bytes &der) {
    Owned<T> v = decode<T>(d, der);
    EXPECT_TRUE(v) << "does not decode";
    if (v) {
        EXPECT_EQ(hexs(der_of((ASN *)v.get())), hexs(der));
    }
    return v;
}

inline Owned<AlgorithmIdentifier> alg(int nid) {
    Owned<AlgorithmIdentifier> a(make<AlgorithmIdentifier>(AD_AlgorithmIdentifier));
    EXPECT_EQ(AlgorithmIdentifier_SetNid(a.get(), nid, nullptr), 0);
    return a;
}

}  // namespace cmptest
