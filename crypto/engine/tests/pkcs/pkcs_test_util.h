// DER writers for parameter records and OpenSSL references shared by the password-based tests.
#pragma once
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "x509_test_util.h"
#ifdef KREL_HAVE_NETTLE
#include <nettle/md2.h>
#endif

namespace pkcstest {

using krel_test::Bytes;
using krel_test::from_hex;

// Minimal DER writers for the parameter records.
inline Bytes tlv(uint8_t tag, const Bytes &content) {
    Bytes out{tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back((uint8_t)n);
    } else if (n < 0x100) {
        out.push_back(0x81), out.push_back((uint8_t)n);
    } else {
        // 0x82 announces two length octets, high one first: 300 octets of content give 82 01 2C.
        // Content must stay within 65535 octets, because higher bits of the length have no place
        // here.
        out.push_back(0x82), out.push_back((uint8_t)(n >> 8)), out.push_back((uint8_t)n);
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes der_int(uint32_t v) {
    Bytes b;
    // Leading zero octets are skipped; s == 0 keeps one octet even for v = 0, so b[0] below
    // exists.
    for (int s = 24; s >= 0; s -= 8)
        if (!b.empty() || (v >> s) & 0xFF || s == 0) b.push_back((uint8_t)(v >> s));
    // A set top bit would read as negative, so a zero octet goes in front: 128 becomes 02 02 00
    // 80.
    if (b[0] & 0x80) b.insert(b.begin(), 0);
    return tlv(0x02, b);
}
// A signed INTEGER, shortest two's complement (a count as a careless or hostile writer states it).
inline Bytes der_sint(int32_t v) {
    Bytes b;
    for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)((uint32_t)v >> s));
    // Drops a leading octet while it merely repeats the sign bit of the next: -1 shrinks from FF
    // FF FF FF to FF, while 128 stops at 00 80 and -129 at FF 7F.
    while (b.size() > 1 && ((b[0] == 0 && !(b[1] & 0x80)) || (b[0] == 0xFF && (b[1] & 0x80))))
        b.erase(b.begin());
    return tlv(0x02, b);
}
inline Bytes der_oid(const char *hexContent) { return tlv(0x06, from_hex(hexContent)); }
inline Bytes octets(const Bytes &b) { return tlv(0x04, b); }
inline Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }

// Content octets only, in hex; der_oid adds tag and length.
constexpr const char *kOidPbkdf2 = "2a864886f70d01050c";
constexpr const char *kOidHmacSha1 = "2a864886f70d0207";
constexpr const char *kOidHmacSha256 = "2a864886f70d0209";
constexpr const char *kOidDes3 = "2a864886f70d0307";
constexpr const char *kOidDes = "2b0e030207";
constexpr const char *kOidRc2 = "2a864886f70d0302";
constexpr const char *kOidRc5 = "2a864886f70d0309";
constexpr const char *kOidSeed = "2a831a8c9a440104";

inline Bytes pbe_param(const Bytes &salt, uint32_t iter) {
    return seq({octets(salt), der_int(iter)});
}

// extra goes in unwrapped after the iteration count, so it must already be whole DER elements;
// left empty, it adds nothing. cipherAlg likewise arrives fully encoded.
inline Bytes pbes2(const Bytes &salt, uint32_t iter, const Bytes &cipherAlg,
                   const Bytes &extra = {}) {
    Bytes kdf = seq({der_oid(kOidPbkdf2), seq({octets(salt), der_int(iter), extra})});
    return seq({kdf, cipherAlg});
}

// The output lines of an oracle command; a failing command is a test failure.
inline std::vector<std::string> output_lines(const std::string &cmd) {
    std::istringstream text(x509_test::run(cmd));
    std::vector<std::string> lines;
    for (std::string l; std::getline(text, l);) lines.push_back(l);
    return lines;
}

// PBKDF1 through the legacy provider's KDF.
inline Bytes ref_pbkdf1(const char *md, const std::string &pw, const Bytes &salt, unsigned iter,
                        size_t len) {
    // Must come before the fetch, which finds PBKDF1 only once the legacy provider is loaded.
    EXPECT_TRUE(krel_test::openssl_load_providers());
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "PBKDF1", nullptr);
    EXPECT_NE(kdf, nullptr);
    if (kdf == nullptr) return {};
    EVP_KDF_CTX *c = EVP_KDF_CTX_new(kdf);
    // The entries point at md, pw, salt and iter rather than copying them, so all must live until
    // the derive call. Size 0 makes OpenSSL measure the digest name itself.
    OSSL_PARAM p[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, (char *)md, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, (void *)pw.data(), pw.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, (void *)salt.data(), salt.size()),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(len);
    EXPECT_EQ(EVP_KDF_derive(c, out.data(), len, p), 1);
    EVP_KDF_CTX_free(c);
    EVP_KDF_free(kdf);
    return out;
}

#ifdef KREL_HAVE_NETTLE
// OpenSSL has no MD2: PBKDF1 written out over nettle's MD2, 16 octets.
inline Bytes ref_pbkdf1_md2(const std::string &pw, const Bytes &salt, unsigned iter) {
    Bytes t(MD2_DIGEST_SIZE);
    md2_ctx c;
    md2_init(&c);
    md2_update(&c, pw.size(), (const uint8_t *)pw.data());
    md2_update(&c, salt.size(), salt.data());
    md2_digest(&c, t.size(), t.data());
    // The hash of password and salt above already counts as iteration one, so iter = 3 runs this
    // loop twice, and 0 gives the same result as 1.
    for (unsigned i = 1; i < iter; ++i) {
        md2_init(&c);
        md2_update(&c, t.size(), t.data());
        md2_digest(&c, t.size(), t.data());
    }
    return t;
}
#endif

}  // namespace pkcstest
