// OpenSSL keys and the openssl command as oracles for the key-layer tests.
#pragma once
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "asn_test_util.h"
#include "files.h"
#include "hexutil.h"
#include "openssl_keys.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/mint.h"
#include "oxu_ce-3.2/pk_key.h"
#include "process.h"
#include "scratch.h"

namespace keytest {

using asntest::Owned;
using krel_test::Bytes;
using krel_test::Pkey;
struct KeyFree {
    void operator()(PKCryptKey *k) const {
        PKCRYPT_WipePriKey(k);
        PKCRYPT_DelPriKey(k);
    }
};
using PriKey = std::unique_ptr<PKCryptKey, KeyFree>;
struct PubFree {
    void operator()(PKCryptKey *k) const { PKCRYPT_DelPubKey(k); }
};
using PubKey = std::unique_ptr<PKCryptKey, PubFree>;
struct ParamFree {
    void operator()(PKCryptKey *k) const { PKCRYPT_DelParam(k); }
};
using Param = std::unique_ptr<PKCryptKey, ParamFree>;
using asntest::Buf;

// "RSA" or "RSA-PSS" (without restrictions), public exponent e.
inline Pkey rsa_key(const char *type, int bits, unsigned long e = 65537) {
    return Pkey(krel_test::openssl_rsa_keygen(type, bits, e));
}

// DSA parameters made with SHA-1 (q of 160 bits) or SHA-256, then a key.
inline Pkey dsa_key(int pBits = 1024, int qBits = 160) {
    return Pkey(krel_test::openssl_dsa_keygen(pBits, qBits));
}

inline Bytes pkcs8_der(EVP_PKEY *k) {
    PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(k);
    Bytes b = krel_test::openssl_i2d(p8, i2d_PKCS8_PRIV_KEY_INFO);
    PKCS8_PRIV_KEY_INFO_free(p8);
    return b;
}
inline Bytes spki_der(EVP_PKEY *k) { return krel_test::openssl_i2d(k, i2d_PUBKEY); }
inline Pkey pkey_from_pkcs8(const Bytes &der) {
    const unsigned char *p = der.data();
    return Pkey(d2i_AutoPrivateKey(nullptr, &p, (long)der.size()));
}
inline Pkey pkey_from_spki(const Bytes &der) {
    const unsigned char *p = der.data();
    return Pkey(d2i_PUBKEY(nullptr, &p, (long)der.size()));
}

// Hex (lower case, no leading zeros) of an OpenSSL key parameter by name.
inline std::string bn_hex(EVP_PKEY *k, const char *name) {
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(k, name, &bn) != 1) return "absent";
    char *h = BN_bn2hex(bn);
    std::string s(h);
    OPENSSL_free(h);
    BN_free(bn);
    for (char &c : s) c = (char)tolower((unsigned char)c);
    return s == "0" ? "00" : (s.size() % 2 ? "0" + s : s);
}
inline std::string mint_hex(const MINT *m) {
    BYTE b[4 * MINT_MAX_WORDS + 1];
    BWT n = 0;
    MINT_WriteInByteArray(b, &n, m);
    return krel_test::to_hex(b, n);
}

template <class T>
Owned<T> decode(const ASNDescriptor *d, const Bytes &der) {
    ASNBuf b = {const_cast<BYTE *>(der.data()), (int32_t)der.size(), 0};
    return Owned<T>((T *)((ASNNewFunc)d[0].type)(d, &b, 0));
}
using asntest::der_of;

// A scratch directory, removed with its files when the test program ends.
inline std::string scratch_dir() {
    static krel_test::ScratchDir dir("keys_test");
    return dir.path();
}
inline std::string write_file(const std::string &name, const Bytes &b) {
    std::string path = scratch_dir() + "/" + name;
    krel_test::write_bytes(path, b);
    return path;
}
// Runs a shell command; its standard output and error, and the exit status.
inline int run(const std::string &cmd, std::string *out = nullptr) {
    krel_test::RunResult r = krel_test::run_shell(cmd + " 2>&1");
    if (out) *out = r.out;
    return r.status;
}

}  // namespace keytest
