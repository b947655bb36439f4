// rsa0 tests: the core's RSA test helpers (key records, OpenSSL twins, octets), one key per size
// for the whole program, and OpenSSL's public-key operations over octets.
#pragma once
#include <map>

#include "oxu_ce-3.2/rsa0.h"
#include "pk/rsa_test_util.h"

namespace rsa0_test {

using krel_test::Bytes;
using rsa_test::octets;
using rsa_test::RsaPri;
using rsa_test::RsaPub;

// One key of this scheme's own generator and its OpenSSL twin, made once per program.
struct KeyPair {
    RsaPri pri;
    RsaPub pub;
    EVP_PKEY *pkey;
    size_t k;
};
inline const KeyPair &shared_key(BWT bits) {
    static std::map<BWT, KeyPair> made;
    auto it = made.find(bits);
    if (it != made.end()) return it->second;
    KeyPair &p = made[bits];
    EXPECT_EQ(RSA0_GenKey(&p.pri, &p.pub, bits), 0);
    p.pkey = rsa_test::to_openssl(p.pri);
    p.k = rsa_test::k_of(p.pub);
    return p;
}

typedef int (*OsslInit)(EVP_PKEY_CTX *);
typedef int (*OsslOp)(EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t);

// One OpenSSL operation (EVP_PKEY_encrypt, _decrypt, _sign, _verify_recover) over in with the
// given padding; for OAEP, oaepHash names the hash of the label and of MGF1.
inline Bytes ossl_pkey(EVP_PKEY *pkey, OsslInit init, OsslOp op, int padding, const Bytes &in,
                       const char *oaepHash = nullptr, const Bytes &label = {}) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    EXPECT_EQ(init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, padding), 1);
    if (oaepHash != nullptr) {
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, oaepHash, nullptr), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, oaepHash, nullptr), 1);
        if (!label.empty()) {
            void *copy = OPENSSL_memdup(label.data(), label.size());
            EXPECT_EQ(EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, copy, (int)label.size()), 1);
        }
    }
    size_t len = 0;
    EXPECT_EQ(op(ctx, nullptr, &len, in.data(), in.size()), 1);
    Bytes out(len);
    EXPECT_EQ(op(ctx, out.data(), &len, in.data(), in.size()), 1);
    out.resize(len);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

}  // namespace rsa0_test
