// Helpers of the protocol tests (entity authentication, key establishment, VQL): the Python
// peers, owned token buffers.
#pragma once
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asn_test_util.h"
#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_ce-3.2/asn1.h"
#include "process.h"
#include "vectors.h"

namespace proto_test {

using krel_test::Bytes;

using asntest::Buf;

inline Bytes bytes_of(const ASNBuf *b) { return b ? Bytes(b->data, b->data + b->len) : Bytes(); }
// A buffer over the octets (not owned), position 0.
inline ASNBuf view(Bytes &b) { return ASNBuf{b.data(), (int32_t)b.size(), 0}; }
inline std::string hex(const Bytes &b) { return b.empty() ? "-" : krel_test::to_hex(b); }
inline std::string hex(const std::string &s) { return hex(krel_test::bytes_of(s)); }

// Runs a Python peer (path in the source tree) with the arguments; its NAME=hex lines, and
// "status" -> the exit status as one octet. A peer that refuses exits non-zero.
inline std::map<std::string, Bytes> peer(const std::string &script,
                                         const std::vector<std::string> &args) {
    std::string cmd = std::string(KREL_PYTHON) + " " + krel_test::source_path(script);
    for (const std::string &a : args) cmd += " '" + a + "'";
    std::map<std::string, Bytes> out;
    krel_test::RunResult r = krel_test::run_shell(cmd);
    if (r.status < 0) ADD_FAILURE() << "cannot run " << cmd;
    for (const std::string &s : krel_test::split_lines(r.out)) {
        size_t eq = s.find('=');
        if (eq != std::string::npos) out[s.substr(0, eq)] = krel_test::from_hex(s.substr(eq + 1));
    }
    out["status"] = Bytes{(uint8_t)(r.status >= 0 && r.status < 128 ? r.status : 255)};
    return out;
}
inline bool ok(const std::map<std::string, Bytes> &r) { return r.at("status")[0] == 0; }

// A certificate for the key, signed under its own name by the key itself or by the signer given
// (only its key and DER matter here).
inline Bytes self_signed(EVP_PKEY *k, const char *cn, EVP_PKEY *signer = nullptr) {
    X509 *x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               (const unsigned char *)cn, -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(x));
    X509_set_pubkey(x, k);
    X509_sign(x, signer != nullptr ? signer : k, EVP_sha256());
    Bytes b = krel_test::openssl_i2d(x, i2d_X509);
    X509_free(x);
    return b;
}

}  // namespace proto_test
