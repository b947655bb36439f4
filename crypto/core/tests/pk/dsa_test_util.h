// DSA test helpers: records from hex, fixed secret values through the library's random seam,
// and the same keys and signatures in OpenSSL (EVP keys, DER Dss-Sig-Value). The signing core
// (dsa_core.cpp) is included by each test source: the build looks for product sources there only.
#pragma once
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstring>
#include <string>
#include <vector>

#include "dsa_internal.h"
#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/dsa.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/sha.h"
#include "prime_test_util.h"
#include "vectors.h"

namespace dsa_test {

using krel_test::Bytes;
using oxu::pk::DsaDomain;
using oxu::pk::DsaRandom;

inline MINT mint_hex(const std::string &hex) {
    MINT x;
    EXPECT_EQ(MINT_SetByHexString(&x, hex.c_str()), 0) << hex;
    while (x.count > 0 && x.words[x.count - 1] == 0) --x.count;
    return x;
}

inline MINT mint_of(BT32 w) {
    MINT x;
    MINT_SetByInteger(&x, w);
    return x;
}

inline std::string hex(const MINT &x) {
    MINT t = x;
    while (t.count > 0 && t.words[t.count - 1] == 0) --t.count;
    std::vector<char> s(9 * MINT_MAX_WORDS + 2);
    MINT_WriteInHexString(s.data(), &t);
    std::string r(s.data());
    for (char &ch : r) ch = (char)tolower((unsigned char)ch);
    size_t nz = r.find_first_not_of('0');
    return nz == std::string::npos ? "0" : r.substr(nz);
}

// A message's octets; never null, as the signing operations require, even when empty.
inline const BYTE *ptr(const Bytes &b) {
    static const BYTE kNone = 0;
    return b.empty() ? &kNone : b.data();
}

struct Hash {
    const char *name;  // OpenSSL's and hashlib's (lower case)
    const HashAlgDesc *desc;
};
inline const std::vector<Hash> &hashes() {
    static const std::vector<Hash> all = {{"sha1", &sha1},
                                          {"sha224", &sha224},
                                          {"sha256", &sha256},
                                          {"sha384", &sha384},
                                          {"sha512", &sha512}};
    return all;
}
inline const HashAlgDesc *hash_named(const std::string &name) {
    for (const Hash &h : hashes())
        if (name == h.name) return h.desc;
    ADD_FAILURE() << "no hash " << name;
    return nullptr;
}

// ---- Fixed secret values: the sampler draws these octets in turn, one value per draw ----
// A process-wide queue; every test that uses it fills it first.
inline std::vector<Bytes> &queued() {
    static std::vector<Bytes> q;
    return q;
}
inline size_t &next_draw() {
    static size_t i = 0;
    return i;
}
inline int queue_init(RandHashContext *) { return 0; }
inline void queue_draw(BYTE *out, BT32 len, RandHashContext *) {
    std::vector<Bytes> &q = queued();
    ASSERT_FALSE(q.empty());
    const Bytes &v = q[next_draw() < q.size() ? next_draw() : q.size() - 1];
    ++next_draw();
    ASSERT_EQ(v.size(), len);
    memcpy(out, v.data(), len);
}
const DsaRandom kQueued = {queue_init, queue_draw};

// Queues draws; the last one repeats when more are asked for.
inline void queue(std::vector<Bytes> draws) {
    queued() = std::move(draws);
    next_draw() = 0;
}

// A value as exactly qLen octets, the form the sampler draws.
inline Bytes draw_of(const MINT &k, const MINT &q) {
    Bytes b((MINT_GetBitLength(&q) + 7) / 8);
    MINT_WriteLSNByteInByteArray(b.data(), (BWT)b.size(), &k);
    return b;
}

// Signs h with the given k through the signing core.
inline int sign_with_k(DSASignature *sig, const Bytes &h, const MINT &x, const DSAParam &prm,
                       const MINT &k) {
    DsaDomain d;
    if (oxu::pk::dsa_domain(&d, &prm) != 0) return -1;
    queue({draw_of(k, prm.q)});
    return oxu::pk::dsa_sign_digest(sig, h.data(), (BWT)h.size(), &x, d, kQueued);
}

inline Bytes digest(const HashAlgDesc *h, const Bytes &msg) {
    Bytes out(h->digestLen);
    HashContext ctx;
    HASH_Initialize(&ctx, h);
    HASH_Update(&ctx, msg.data(), (BWT)msg.size());
    BWT n = 0;
    HASH_Finalize(out.data(), &n, &ctx);
    return out;
}

// ---- OpenSSL ----

inline BIGNUM *bn(const MINT &x) { return prime_test::to_bn(x); }

// An EVP key of the domain, with y and (when x is not null) x.
inline EVP_PKEY *ossl_key(const DSAParam &prm, const MINT *y, const MINT *x) {
    OSSL_PARAM_BLD *b = OSSL_PARAM_BLD_new();
    std::vector<BIGNUM *> v = {bn(prm.p), bn(prm.q), bn(prm.g)};
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_P, v[0]);
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_Q, v[1]);
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_G, v[2]);
    int selection = EVP_PKEY_KEY_PARAMETERS;
    if (y != nullptr) {
        v.push_back(bn(*y));
        OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_PUB_KEY, v.back());
        selection = EVP_PKEY_PUBLIC_KEY;
    }
    if (x != nullptr) {
        v.push_back(bn(*x));
        OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_PRIV_KEY, v.back());
        selection = EVP_PKEY_KEYPAIR;
    }
    EVP_PKEY *pkey = prime_test::pkey_from_params("DSA", b, selection);
    for (BIGNUM *n : v) BN_clear_free(n);
    return pkey;
}

// Dss-Sig-Value DER of r and s / r and s of a DER value (false when it does not parse).
inline Bytes der_of(const DSASignature &sig) {
    DSA_SIG *s = DSA_SIG_new();
    DSA_SIG_set0(s, bn(sig.r), bn(sig.s));
    Bytes out = krel_test::openssl_i2d(s, i2d_DSA_SIG);
    DSA_SIG_free(s);
    return out;
}
inline bool sig_of(DSASignature *sig, const Bytes &der) {
    const unsigned char *p = der.data();
    DSA_SIG *s = d2i_DSA_SIG(nullptr, &p, (long)der.size());
    if (s == nullptr) return false;
    const BIGNUM *r = nullptr, *ss = nullptr;
    DSA_SIG_get0(s, &r, &ss);
    sig->r = prime_test::from_bn(r);
    sig->s = prime_test::from_bn(ss);
    DSA_SIG_free(s);
    return true;
}

// ---- Published domains: the first of each FIPS 186 signature-generation section ----

struct Domain {
    DSAParam prm;
    std::string hash;  // the section's hash
};

inline DSAParam param_of(const krel_test::VectorCase &c) {
    DSAParam prm;
    prm.p = mint_hex(c.at("P"));
    prm.q = mint_hex(c.at("Q"));
    prm.g = mint_hex(c.at("G"));
    return prm;
}

// 1024/160 of FIPS 186-2; 2048/224 and 2048/256 of FIPS 186-3.
inline const std::vector<Domain> &domains() {
    static const std::vector<Domain> all = [] {
        std::vector<Domain> v;
        auto first = [&](const std::string &file, const std::string &section) {
            for (const auto &c : krel_test::read_cavp(krel_test::vector_path(file))) {
                if (!c.has("P") || (!section.empty() && c.sections.at("mod") != section)) continue;
                v.push_back({param_of(c), ""});
                return;
            }
            ADD_FAILURE() << "no domain in " << file << " " << section;
        };
        first("asymmetric/DSA/FIPS_186-2/SigGen.txt", "");
        v.back().hash = "sha1";
        first("asymmetric/DSA/FIPS_186-3/SigGen-L2048.txt", "L=2048, N=224, SHA-224");
        v.back().hash = "sha224";
        first("asymmetric/DSA/FIPS_186-3/SigGen-L2048.txt", "L=2048, N=256, SHA-256");
        v.back().hash = "sha256";
        return v;
    }();
    return all;
}

}  // namespace dsa_test
