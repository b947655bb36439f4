// DSA against OpenSSL and the Python model: generated parameters and keys pass OpenSSL's checks,
// signatures cross both ways wherever the digest is no longer than q, and where it is longer
// (SHA-256 with a 160-bit q) the whole-digest signatures match dsa_model.py instead.
#include <gtest/gtest.h>

#include "dsa_test_util.h"
#include "emulation.h"
#include "openssl_keys.h"
#include "openssl_oracle.h"

// The signing core with its random-source argument.
#include "dsa_core.cpp"

using namespace dsa_test;
using krel_test::to_hex;

namespace {

struct KeyPair {
    MINT x, y;
};

KeyPair gen_key(const DSAParam &prm) {
    KeyPair k;
    EXPECT_EQ(DSA_GenKey(&k.x, &k.y, &prm), 0);
    return k;
}

// One generation per size in the whole run; each passes our check and OpenSSL's (seedless
// parameters: what `openssl pkeyparam -check` runs), and keys made on it pass `openssl pkey
// -check`'s key check. Under an emulator one 2048 size: the sizes share one generation path,
// and each q size still signs and verifies on its published domain (below).
TEST(DsaOpenssl, GeneratedParametersAndKeysPassOpensslChecks) {
    struct Size {
        BWT pBits, qBits;
    };
    std::vector<Size> sizes = {{1024, 160}, {2048, 256}};
    if (!krel_test::emulated()) sizes.insert(sizes.begin() + 1, Size{2048, 224});
    for (const Size &z : sizes) {
        SCOPED_TRACE(std::to_string(z.pBits) + "/" + std::to_string(z.qBits));
        DSAParam prm;
        ASSERT_EQ(DSA_GenParam(&prm, z.pBits, z.qBits), 0);
        EXPECT_EQ(MINT_GetBitLength(&prm.p), z.pBits);
        EXPECT_EQ(MINT_GetBitLength(&prm.q), z.qBits);
        EXPECT_EQ(DSA_CheckParam(&prm), 0);
        EXPECT_TRUE(prime_test::ossl_prime(prm.p));
        EXPECT_TRUE(prime_test::ossl_prime(prm.q));

        EVP_PKEY *params = ossl_key(prm, nullptr, nullptr);
        EXPECT_TRUE(krel_test::openssl_pkey_check(params, krel_test::PkeyCheck::Params));
        EVP_PKEY_free(params);

        for (int i = 0; i < 2; ++i) {
            KeyPair k = gen_key(prm);
            EXPECT_EQ(DSA_CheckKey(&k.x, &k.y, &prm), 0);
            EVP_PKEY *pkey = ossl_key(prm, &k.y, &k.x);
            EXPECT_TRUE(krel_test::openssl_pkey_check(pkey, krel_test::PkeyCheck::Key));
            EXPECT_TRUE(krel_test::openssl_pkey_check(pkey, krel_test::PkeyCheck::Public));
            EVP_PKEY_free(pkey);
        }
    }
}

// Ours signs, OpenSSL verifies the DER; OpenSSL signs, ours verifies: every published domain
// size with every hash no longer than q, and message lengths around the hash blocks.
TEST(DsaOpenssl, SignaturesCrossBothWays) {
    uint64_t seed = 0xd5a;
    for (const Domain &d : domains()) {
        KeyPair k = gen_key(d.prm);
        EVP_PKEY *pkey = ossl_key(d.prm, &k.y, &k.x);
        BWT qBits = MINT_GetBitLength(&d.prm.q);
        for (const Hash &h : hashes()) {
            if (8 * h.desc->digestLen > qBits) continue;
            for (size_t len : {0, 1, 55, 64, 200}) {
                SCOPED_TRACE(std::to_string(qBits) + " " + h.name + " " + std::to_string(len));
                Bytes msg = krel_test::random_bytes(len, seed);
                DSASignature ours;
                ASSERT_EQ(DSA_SSA_S(&ours, ptr(msg), (BWT)msg.size(), &k.x, &d.prm, h.desc), 0);
                EXPECT_TRUE(krel_test::openssl_digest_verify(pkey, h.name, msg, der_of(ours)));
                DSASignature theirs;
                ASSERT_TRUE(sig_of(&theirs, krel_test::openssl_digest_sign(pkey, h.name, msg)));
                EXPECT_EQ(DSA_SSA_V(&theirs, ptr(msg), (BWT)msg.size(), &k.y, &d.prm, h.desc), 0);
                msg.push_back(1);
                EXPECT_FALSE(krel_test::openssl_digest_verify(pkey, h.name, msg, der_of(ours)));
                EXPECT_EQ(DSA_SSA_V(&theirs, ptr(msg), (BWT)msg.size(), &k.y, &d.prm, h.desc), -1);
            }
        }
        EVP_PKEY_free(pkey);
    }
}

// Digests longer than q: the whole digest is the representative. Ours equals the model for
// the same k, ours verifies the model's pair, and OpenSSL, which takes the leftmost qBits bits,
// signs something else.
TEST(DsaOpenssl, LongDigestsFollowTheWholeDigestModel) {
    uint64_t seed = 0x10ad;
    struct Case {
        const Domain *d;
        KeyPair k;
        const Hash *h;
        Bytes msg;
        MINT kNonce;
        DSASignature sig;
        bool viaHashValue;
    };
    std::vector<Case> cases;
    std::vector<std::string> requests;
    for (const Domain &d : domains()) {
        BWT qBits = MINT_GetBitLength(&d.prm.q);
        for (const Hash &h : hashes()) {
            if (8 * h.desc->digestLen <= qBits) continue;
            for (int i = 0; i < 3; ++i) {
                Case c{&d, gen_key(d.prm), &h, krel_test::random_bytes(17 * i, seed), {},
                       {}, i == 2};
                DsaDomain dom;
                ASSERT_EQ(oxu::pk::dsa_domain(&dom, &d.prm), 0);
                ASSERT_EQ(oxu::pk::dsa_secret(&c.kNonce, dom, oxu::pk::kDsaRandom), 0);
                Bytes hv = digest(h.desc, c.msg);
                ASSERT_EQ(sign_with_k(&c.sig, hv, c.k.x, d.prm, c.kNonce), 0);
                std::string common = hex(d.prm.p) + " " + hex(d.prm.q) + " " + hex(d.prm.g) + " " +
                                     hex(c.k.x) + " " + hex(c.kNonce) + " ";
                requests.push_back(c.viaHashValue ? "hv " + common + to_hex(hv)
                                                  : std::string("sign ") + h.name + " " + common +
                                                        (c.msg.empty() ? "-" : to_hex(c.msg)));
                cases.push_back(c);
            }
        }
    }
    ASSERT_FALSE(cases.empty());
    std::vector<std::string> answers =
        prime_test::run_model("crypto/core/tests/pk/dsa_model.py", requests);
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::string(c.h->name) + " q " +
                     std::to_string(MINT_GetBitLength(&c.d->prm.q)) + " case " + std::to_string(i));
        EXPECT_EQ(hex(c.sig.r) + " " + hex(c.sig.s), answers[i]);
        EXPECT_EQ(DSA_SSA_V(&c.sig, ptr(c.msg), (BWT)c.msg.size(), &c.k.y, &c.d->prm, c.h->desc),
                  0);
        Bytes hv = digest(c.h->desc, c.msg);
        EXPECT_EQ(DSA_SSA_V_Hash(&c.sig, hv.data(), (BWT)hv.size(), &c.k.y, &c.d->prm, c.h->desc),
                  0);
        EVP_PKEY *pkey = ossl_key(c.d->prm, &c.k.y, &c.k.x);
        EXPECT_FALSE(krel_test::openssl_digest_verify(pkey, c.h->name, c.msg, der_of(c.sig)));
        DSASignature theirs;
        ASSERT_TRUE(sig_of(&theirs, krel_test::openssl_digest_sign(pkey, c.h->name, c.msg)));
        EXPECT_EQ(DSA_SSA_V(&theirs, ptr(c.msg), (BWT)c.msg.size(), &c.k.y, &c.d->prm, c.h->desc),
                  -1);
        EVP_PKEY_free(pkey);
    }
}

}  // namespace
