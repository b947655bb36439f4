// RSA keys for the tests: our key records, OpenSSL keys, and the PKCS #1 vector files.
#pragma once
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <fstream>
#include <string>
#include <vector>

#include "prime_test_util.h"
#include "hexutil.h"
#include "openssl_keys.h"
#include "oxu_cc-3.2/md5.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/sha.h"
#include "pk_internal.h"
#include "vectors.h"

namespace rsa_test {

using krel_test::Bytes;
using oxu::pk::RsaPri;
using oxu::pk::RsaPub;

// Drops leading zero words after the conversion, so count covers only significant words and the
// value zero ends with count 0. Words are stored least significant first, so trimming starts at
// the top index.
inline MINT mint(const Bytes &b) {
    MINT x;
    EXPECT_EQ(MINT_SetByByteArray(&x, b.data(), (BWT)b.size()), 0);
    while (x.count > 0 && x.words[x.count - 1] == 0) --x.count;
    return x;
}

// Exactly len big-endian octets.
inline Bytes octets(const MINT &x, size_t len) {
    Bytes b(len);
    MINT_WriteLSNByteInByteArray(b.data(), (BWT)len, &x);
    return b;
}

// Modulus length in whole octets, rounded up: 1024 bits give (1024 + 7) / 8 = 128, and 1025 bits
// give 129.
inline size_t k_of(const RsaPub &pub) { return (MINT_GetBitLength(&pub.n) + 7) / 8; }

inline RsaPub pub_of(const RsaPri &k) {
    RsaPub p;
    p.n = k.n;
    p.e = k.e;
    return p;
}

// A key from its big-endian components.
struct KeyBytes {
    // dP, dQ and qInv are the CRT values: d mod (p - 1), d mod (q - 1) and the inverse of q mod p.
    Bytes n, e, d, p, q, dP, dQ, qInv;
    RsaPri pri() const {
        RsaPri k;
        k.n = mint(n), k.e = mint(e), k.d = mint(d), k.p = mint(p), k.q = mint(q);
        k.dP = mint(dP), k.dQ = mint(dQ), k.qInv = mint(qInv);
        return k;
    }
};

struct Hash {
    const char *name;  // OpenSSL's
    const HashAlgDesc *desc;
};
inline const std::vector<Hash> &hashes() {
    static const std::vector<Hash> all = {{"MD5", &md5},       {"SHA1", &sha1},
                                          {"SHA224", &sha224}, {"SHA256", &sha256},
                                          {"SHA384", &sha384}, {"SHA512", &sha512}};
    return all;
}

// ---- OpenSSL ----

inline BIGNUM *bn(const MINT &x) { return prime_test::to_bn(x); }

// The caller owns the returned key and must free it with EVP_PKEY_free.
inline EVP_PKEY *to_openssl(const RsaPri &k) {
    OSSL_PARAM_BLD *b = OSSL_PARAM_BLD_new();
    // Same order as names below: the push loop pairs the two lists by index, so a change to one
    // needs the same change to the other.
    std::vector<BIGNUM *> v = {bn(k.n), bn(k.e),  bn(k.d),  bn(k.p),
                               bn(k.q), bn(k.dP), bn(k.dQ), bn(k.qInv)};
    const char *names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                           OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                           OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                           OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    for (size_t i = 0; i < v.size(); ++i) OSSL_PARAM_BLD_push_BN(b, names[i], v[i]);
    EVP_PKEY *pkey = prime_test::pkey_from_params("RSA", b, EVP_PKEY_KEYPAIR);
    // The builder refers to the BIGNUMs until pkey_from_params turns it into a parameter array, so
    // they must not be freed before that call. The builder b is already freed by it.
    for (BIGNUM *x : v) BN_clear_free(x);
    return pkey;
}

inline MINT get_param(const EVP_PKEY *pkey, const char *name) {
    // Starts null so that OpenSSL allocates the BIGNUM, which this function then has to free.
    BIGNUM *x = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, name, &x), 1) << name;
    MINT m = prime_test::from_bn(x);
    BN_clear_free(x);
    return m;
}

inline RsaPri from_openssl(const EVP_PKEY *pkey) {
    RsaPri k;
    k.n = get_param(pkey, OSSL_PKEY_PARAM_RSA_N);
    k.e = get_param(pkey, OSSL_PKEY_PARAM_RSA_E);
    k.d = get_param(pkey, OSSL_PKEY_PARAM_RSA_D);
    k.p = get_param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1);
    k.q = get_param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2);
    k.dP = get_param(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1);
    k.dQ = get_param(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2);
    k.qInv = get_param(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    return k;
}

inline RsaPri openssl_key(unsigned bits) {
    EVP_PKEY *pkey = krel_test::openssl_rsa_keygen("RSA", (int)bits);
    EXPECT_NE(pkey, nullptr);
    RsaPri k = from_openssl(pkey);
    EVP_PKEY_free(pkey);
    return k;
}

// ---- Vector files of the PKCS #1 kind: "# Label:" lines, each followed by hex lines ----

struct VectorCase {
    KeyBytes key;
    Bytes msg, seed, out;  // seed: the salt, OAEP seed or v1.5 padding
    std::string name;
};

// Works in two passes: the first collects each label with its joined hex lines, the second walks
// the pairs in file order, filling cur and storing a copy whenever a signature or ciphertext
// closes a case.
inline std::vector<VectorCase> read_pkcs1_vectors(const std::string &path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::pair<std::string, std::string>> items;
    std::string line, label;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (!line.empty() && line[0] == '#') {
            // A # line without a final colon leaves the label empty, so the lines after it are
            // skipped until the next label.
            label.clear();
            if (line.back() == ':') {
                // Cuts the # and the colon: "# Prime 1:" has 10 characters, substr(1, 8) gives "
                // Prime 1", and the loop below removes the space.
                label = line.substr(1, line.size() - 2);
                while (!label.empty() && label[0] == ' ') label.erase(0, 1);
                items.push_back({label, ""});
            }
            continue;
        }
        if (!label.empty()) items.back().second += line;
    }
    std::vector<VectorCase> out;
    VectorCase cur;
    // The label "Exponent" has two meanings: directly after a modulus it is e, but once "Public
    // exponent" has been read for the same key it is d. Each new modulus resets the flag.
    bool saw_public_exponent = false;
    int count = 0;
    for (const auto &it : items) {
        const std::string &l = it.first;
        std::string hex;
        for (char ch : it.second)
            if (!isspace((unsigned char)ch)) hex += ch;
        if (hex.size() % 2) hex.insert(0, "0");  // "10001" in some files
        Bytes v = krel_test::from_hex(hex);
        if (l == "Modulus") {
            cur.key.n = v;
            saw_public_exponent = false;
        } else if (l == "Exponent") {
            (saw_public_exponent ? cur.key.d : cur.key.e) = v;
        } else if (l == "Public exponent") {
            cur.key.e = v;
            saw_public_exponent = true;
        } else if (l == "Prime 1") {
            cur.key.p = v;
        } else if (l == "Prime 2") {
            cur.key.q = v;
        } else if (l == "Prime exponent 1") {
            cur.key.dP = v;
        } else if (l == "Prime exponent 2") {
            cur.key.dQ = v;
        } else if (l == "Coefficient") {
            cur.key.qInv = v;
        } else if (l.rfind("Message", 0) == 0) {
            cur.msg = v;
        } else if (l == "Salt" || l == "Seed") {
            cur.seed = v;
        } else if (l == "Signature" || l == "Encryption") {
            cur.out = v;
            cur.name = path.substr(path.rfind('/') + 1) + " #" + std::to_string(++count);
            out.push_back(cur);
            // The key stays in cur because several cases may follow one key; msg and seed are
            // cleared so that a case without a salt or seed does not inherit the previous one.
            cur.msg.clear();
            cur.seed.clear();
        }
    }
    return out;
}

}  // namespace rsa_test
