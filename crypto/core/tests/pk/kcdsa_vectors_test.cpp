// KCDSA against the published worked examples (parameter generation replayed from their seeds,
// the key relation, signing with their nonce) and the signature list (verification only).
#include <gtest/gtest.h>

#include "kcdsa_test_util.h"
#include "oxu_cc-3.2/pkcrypt.h"

// The generation and signing cores with their random-source argument.
#include "kcdsa_core.cpp"

using namespace kcdsa_test;
using krel_test::Bytes;

namespace {

class TtakExamples : public ::testing::Test {
protected:
    static void SetUpTestSuite() { examples_ = new std::vector<Example>(ttak_examples()); }
    static void TearDownTestSuite() { delete examples_; }
    static std::vector<Example> *examples_;
};
std::vector<Example> *TtakExamples::examples_ = nullptr;

// Generation from the published seed (and generator base h) gives J, the count, p, q and g.
// The whole search runs for the example with the short search (count 5189); for the others J
// and q are derived at their published count, which is what the search ends with.
TEST_F(TtakExamples, GenerationFromSeedReproducesTheDomain) {
    for (const Example &e : *examples_) {
        SCOPED_TRACE(e.name);
        MINT J, q;
        ASSERT_EQ(oxu::pk::kcdsa_make_J(&J, e.seed.data(), e.pBits, e.qBits), 0);
        EXPECT_EQ(hex_of(J), hex_of(e.J));
        ASSERT_EQ(oxu::pk::kcdsa_make_q(&q, e.seed.data(), e.count, e.qBits), 0);
        EXPECT_EQ(hex_of(q), hex_of(e.param.q));
        if (e.count > 10000) continue;

        Replay::drbgOut = e.seed;
        Replay::drbgCode = 0;
        Replay::base = e.H;
        KCDSAParam out;
        MINT h;
        ASSERT_EQ(oxu::pk::kcdsa_gen_param(&out, e.pBits, e.qBits, Replay::source(), &J, &h), 0);
        EXPECT_EQ(hex_of(J), hex_of(e.J));
        EXPECT_EQ(out.count, e.count);
        EXPECT_EQ(hex_of(out.p), hex_of(e.param.p));
        EXPECT_EQ(hex_of(out.q), hex_of(e.param.q));
        EXPECT_EQ(hex_of(out.g), hex_of(e.param.g));
        EXPECT_EQ(hex_of(h), hex_of(e.H));
        EXPECT_EQ(out.seedLen, e.seed.size());
        EXPECT_EQ(Bytes(out.seedBytes, out.seedBytes + out.seedLen), e.seed);
    }
}

// The check replays J and q from seed and count; any change to the evidence is refused, and
// without evidence only the number theory is checked.
TEST_F(TtakExamples, CheckParamReplaysTheEvidence) {
    for (const Example &e : *examples_) {
        SCOPED_TRACE(e.name);
        KCDSAParam p = e.param;
        EXPECT_EQ(KCDSA_CheckParam(&p), 0);
        for (size_t i : {size_t(0), e.seed.size() / 2, e.seed.size() - 1}) {
            p = e.param;
            p.seedBytes[i] ^= 0x01;
            EXPECT_EQ(KCDSA_CheckParam(&p), -1) << "seed octet " << i;
        }
        struct {
            BT32 count;
            const char *why;
        } counts[] = {{e.count + 1, "next count"},
                      {e.count - 1, "previous count"},
                      {0, "count 0"},
                      {(1u << 24) + 1, "count above 2^24"}};
        for (const auto &c : counts) {
            p = e.param;
            p.count = c.count;
            EXPECT_EQ(KCDSA_CheckParam(&p), -1) << c.why;
        }
        p = e.param;
        p.seedLen = 0;
        p.count = 0xFFFFFFFFu;  // not read without a seed
        EXPECT_EQ(KCDSA_CheckParam(&p), 0);
        // A generator of the wrong order fails even without evidence.
        MINT_AddInteger(&p.g, &p.g, 1);
        EXPECT_EQ(KCDSA_CheckParam(&p), -1);
    }
}

TEST_F(TtakExamples, KeyRelationHolds) {
    for (const Example &e : *examples_) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(KCDSA_CheckKey(&e.x, &e.y, &e.param), 0);
        EXPECT_EQ(KCDSA_CheckKeyPair(&e.x, &e.y, &e.param), 0);
        MINT other = e.x;
        MINT_AddInteger(&other, &other, 1);
        EXPECT_EQ(KCDSA_CheckKeyPair(&other, &e.y, &e.param), -1);
        EXPECT_EQ(KCDSA_CheckKey(&other, &e.y, &e.param), -1);
    }
}

// Signing with the published nonce gives the published R and s; the public verification path
// (z from y) accepts them, through the functions and through the interface.
TEST_F(TtakExamples, SignWithTheirNonceAndVerify) {
    for (const Example &e : *examples_) {
        SCOPED_TRACE(e.name);
        Bytes H = digest(e.hash, z_of(e.y, e.hash), e.msg);
        oxu::pk::KcdsaDomain d;
        ASSERT_EQ(oxu::pk::kcdsa_domain(&d, &e.param), 0);
        Replay::drbgOut = octets(e.k, d.qLen);
        Replay::drbgCode = 0;
        KCDSASignature sig;
        memset(&sig, 0xAA, sizeof sig);
        ASSERT_EQ(oxu::pk::kcdsa_sign_digest(&sig, H.data(), (BWT)H.size(), &e.x, d, e.hash,
                                             Replay::source()),
                  0);
        EXPECT_EQ(Bytes(sig.R, sig.R + e.R.size()), e.R);
        EXPECT_EQ(hex_of(sig.s), hex_of(e.s));
        for (size_t i = e.R.size(); i < sizeof sig.R; ++i) ASSERT_EQ(sig.R[i], 0) << i;

        EXPECT_EQ(KCDSA_SSA_V(&sig, e.msg.data(), (BWT)e.msg.size(), &e.y, &e.param, e.hash), 0);
        EXPECT_EQ(KCDSA_SSA_V_Hash(&sig, H.data(), (BWT)H.size(), &e.y, &e.param, e.hash), 0);

        PKCryptKey *pub = PKCRYPT_NewPubKey(&p_kcdsa1);
        PKCryptKey *param = PKCRYPT_NewParam(&p_kcdsa1);
        memcpy(pub->data, &e.y, sizeof e.y);
        memcpy(param->data, &e.param, sizeof e.param);
        PKCryptSignature ps;
        ps.alg = &p_kcdsa1;
        memcpy(ps.data, &sig, sizeof sig);
        EXPECT_EQ(PKCRYPT_Verify(&ps, e.msg.data(), (BWT)e.msg.size(), pub, param, e.hash, nullptr),
                  0);
        Bytes m2 = e.msg;
        m2[0] ^= 1;
        EXPECT_EQ(PKCRYPT_Verify(&ps, m2.data(), (BWT)m2.size(), pub, param, e.hash, nullptr), -1);
        PKCRYPT_DelPubKey(pub);
        PKCRYPT_DelParam(param);
    }
}

// A failing Hash_DRBG or RANDHASH: its code comes back and the signature record is not touched.
TEST_F(TtakExamples, GeneratorFailureLeavesSignatureUntouched) {
    const Example &e = examples_->front();
    oxu::pk::KcdsaDomain d;
    ASSERT_EQ(oxu::pk::kcdsa_domain(&d, &e.param), 0);
    Bytes H(20, 0x5A);
    Replay::drbgCode = RNG_ERR_ENTROPY_SOURCE;
    KCDSASignature sig, before;
    memset(&sig, 0xC3, sizeof sig);
    before = sig;
    EXPECT_EQ(oxu::pk::kcdsa_sign_digest(&sig, H.data(), 20, &e.x, d, &has160, Replay::source()),
              RNG_ERR_ENTROPY_SOURCE);
    EXPECT_EQ(memcmp(&sig, &before, sizeof sig), 0);
    KCDSAParam out;
    EXPECT_EQ(oxu::pk::kcdsa_gen_param(&out, 1024, 160, Replay::source(), nullptr, nullptr),
              RNG_ERR_ENTROPY_SOURCE);
    MINT x, inv;
    EXPECT_EQ(oxu::pk::kcdsa_gen_x(&x, &inv, d, Replay::source()), RNG_ERR_ENTROPY_SOURCE);
    Replay::drbgCode = 0;

    // The same when RANDHASH cannot be seeded.
    oxu::pk::KcdsaRandom noMix = Replay::source();
    noMix.mix_init = [](RandHashContext *) { return RNG_ERR_REPEATED_OUTPUT; };
    EXPECT_EQ(oxu::pk::kcdsa_sign_digest(&sig, H.data(), 20, &e.x, d, &has160, noMix),
              RNG_ERR_REPEATED_OUTPUT);
    EXPECT_EQ(memcmp(&sig, &before, sizeof sig), 0);
    EXPECT_EQ(oxu::pk::kcdsa_gen_param(&out, 1024, 160, noMix, nullptr, nullptr),
              RNG_ERR_REPEATED_OUTPUT);
}

// The signature list: every row verifies; a changed message, R or s does not.
TEST(KcmvpList, RowsVerify) {
    auto rows = krel_test::read_cavp(krel_test::vector_path("KCDSA/kcmvp-2048-224-sha224.txt"));
    ASSERT_EQ(rows.size(), 6u);
    for (const auto &c : rows) {
        SCOPED_TRACE(c.line);
        KCDSAParam param;
        memset(&param, 0, sizeof param);
        param.p = mint_hex(c.at("P"));
        param.q = mint_hex(c.at("Q"));
        param.g = mint_hex(c.at("G"));
        MINT y = mint_hex(c.at("Y"));
        Bytes msg = krel_test::from_hex(c.at("M"));
        KCDSASignature sig;
        memset(&sig, 0, sizeof sig);
        Bytes R = octets(mint_hex(c.at("R")), 28);
        memcpy(sig.R, R.data(), R.size());
        sig.s = mint_hex(c.at("S"));
        EXPECT_EQ(KCDSA_SSA_V(&sig, msg.data(), (BWT)msg.size(), &y, &param, &sha224), 0);
        EXPECT_EQ(KCDSA_CheckParam(&param), 0);

        Bytes m2 = msg;
        m2.back() ^= 0x80;
        EXPECT_EQ(KCDSA_SSA_V(&sig, m2.data(), (BWT)m2.size(), &y, &param, &sha224), -1);
        KCDSASignature bad = sig;
        bad.R[27] ^= 1;
        EXPECT_EQ(KCDSA_SSA_V(&bad, msg.data(), (BWT)msg.size(), &y, &param, &sha224), -1);
        bad = sig;
        MINT_AddInteger(&bad.s, &bad.s, 1);
        EXPECT_EQ(KCDSA_SSA_V(&bad, msg.data(), (BWT)msg.size(), &y, &param, &sha224), -1);
        // The same signature under the wrong hash of the family is not accepted.
        EXPECT_EQ(KCDSA_SSA_V(&sig, msg.data(), (BWT)msg.size(), &y, &param, &sha256), -1);
    }
}

}  // namespace
