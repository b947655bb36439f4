// KCDSA generation, one run per size: 1024/160 through the extended generator (the same search,
// with its values recorded), 2048/224 and 2048/256 through the interface (one 2048 size under an
// emulator). Each result must pass the check with its evidence, satisfy OpenSSL's primality
// test, and serve a fresh key pair.
#include <gtest/gtest.h>

#include "emulation.h"
#include "kcdsa_test_util.h"
#include "oxu_cc-3.2/pkcrypt.h"
#include "prime_test_util.h"

#include "kcdsa_core.cpp"

using namespace kcdsa_test;

namespace {

// What every generated domain must satisfy.
void expect_domain(const KCDSAParam &p, BWT pBits, BWT qBits) {
    EXPECT_EQ(MINT_GetBitLength(&p.p), pBits);
    EXPECT_EQ(MINT_GetBitLength(&p.q), qBits);
    EXPECT_EQ(p.seedLen, (qBits + 7) / 8);
    EXPECT_GE(p.count, 1u);
    EXPECT_LE(p.count, 1u << 24);
    EXPECT_TRUE(prime_test::ossl_prime(p.p));
    EXPECT_TRUE(prime_test::ossl_prime(p.q));
    EXPECT_EQ(KCDSA_CheckParam(&p), 0);
    KCDSAParam changed = p;
    changed.seedBytes[0] ^= 0x80;
    EXPECT_EQ(KCDSA_CheckParam(&changed), -1);
    changed = p;
    changed.count += 1;
    EXPECT_EQ(KCDSA_CheckParam(&changed), -1);
}

// A fresh pair on the domain signs and verifies with each descriptor.
void expect_keys(const PKAlgDesc *alg, const KCDSAParam &p, const HashAlgDesc *hash) {
    PKCryptKey *param = PKCRYPT_NewParam(alg);
    PKCryptKey *pri = PKCRYPT_NewPriKey(alg), *pub = PKCRYPT_NewPubKey(alg);
    memcpy(param->data, &p, sizeof p);
    ASSERT_EQ(PKCRYPT_GenKey(pri, pub, param, 0), 0);
    EXPECT_EQ(PKCRYPT_CheckKey(pri, pub, param), 0);
    const MINT *x = static_cast<const MINT *>(pri->data);
    EXPECT_GT(MINT_GetBitLength(x), 0u);
    EXPECT_LT(MINT_Compare(x, &p.q), 0);
    const BYTE msg[] = "generated domain";
    const BYTE z[64] = {1, 2, 3};
    const void *extra = alg == &kcdsa ? static_cast<const void *>(z) : pub;
    PKCryptSignature sig;
    ASSERT_EQ(PKCRYPT_Sign(&sig, msg, sizeof msg, pri, param, hash, extra), 0);
    EXPECT_EQ(PKCRYPT_Verify(&sig, msg, sizeof msg, pub, param, hash, z), 0);
    EXPECT_EQ(PKCRYPT_Verify(&sig, msg, sizeof msg - 1, pub, param, hash, z), -1);
    PKCRYPT_WipePriKey(pri);
    PKCRYPT_DelPriKey(pri);
    PKCRYPT_DelPubKey(pub);
    PKCRYPT_DelParam(param);
}

TEST(KcdsaGeneration, Extended1024_160) {
    KCDSAParamEx ex;
    ASSERT_EQ(KCDSA_GenParamEx(&ex, 1024, 160), 0);
    KCDSAParam p;
    memset(&p, 0, sizeof p);
    p.p = ex.p;
    p.q = ex.q;
    p.g = ex.g;
    memcpy(p.seedBytes, ex.seedBytes, sizeof p.seedBytes);
    p.seedLen = ex.seedLen;
    p.count = ex.count;
    expect_domain(p, 1024, 160);
    // The recorded J and h: p = 2Jq + 1 and g = h^(2J) mod p.
    ASSERT_EQ(ex.JLen, 108u);
    MINT J, h, t;
    MINT_SetByByteArray(&J, ex.J, ex.JLen);
    BWT hLen = 256;
    while (hLen > 0 && ex.h[hLen - 1] == 0) --hLen;  // h's octets start the field
    ASSERT_GT(hLen, 0u);
    MINT_Mult(&t, &J, &p.q);
    MINT_LeftShift(&t, 1);
    MINT_AddInteger(&t, &t, 1);
    EXPECT_EQ(hex_of(t), hex_of(p.p));
    MINT twoJ = J;
    MINT_LeftShift(&twoJ, 1);
    bool matched = false;
    for (BWT n = hLen; n <= 128 && !matched; ++n) {  // trailing zero octets of h are possible
        MINT_SetByByteArray(&h, ex.h, n);
        ASSERT_EQ(MINT_mont_exp_mod(&t, &h, &twoJ, &p.p), 0);
        matched = hex_of(t) == hex_of(p.g);
    }
    EXPECT_TRUE(matched);
    expect_keys(&kcdsa, p, &has160);
    expect_keys(&p_kcdsa1, p, &has160);
}

// Through the interface, one size with each descriptor.
struct Size {
    const PKAlgDesc *alg;
    BWT pBits, qBits;
    const HashAlgDesc *hash;
    const PKAlgDesc *alsoKeys;  // another descriptor whose keys the domain serves too
};

class InterfaceGeneration : public ::testing::TestWithParam<Size> {};

TEST_P(InterfaceGeneration, PassesItsChecks) {
    const Size &sz = GetParam();
    PKCryptKey *param = PKCRYPT_NewParam(sz.alg);
    ASSERT_EQ(PKCRYPT_GenParam(param, sz.pBits, sz.qBits), 0);
    KCDSAParam p;
    memcpy(&p, param->data, sizeof p);
    expect_domain(p, sz.pBits, sz.qBits);
    EXPECT_EQ(PKCRYPT_CheckParam(param), 0);
    expect_keys(sz.alg, p, sz.hash);
    if (sz.alsoKeys != nullptr) expect_keys(sz.alsoKeys, p, sz.hash);
    PKCRYPT_DelParam(param);
}

// Under an emulator one 2048-bit search takes about a minute: one 2048 size there, whose domain
// serves both descriptors' keys. The descriptors share the generation, and the 2048/256 hash
// generator still derives J and q from its published example (kcdsa_vectors_test).
std::vector<Size> interface_sizes() {
    if (krel_test::emulated()) return {Size{&p_kcdsa1, 2048, 224, &sha224, &kcdsa}};
    return {Size{&p_kcdsa1, 2048, 224, &sha224, nullptr},
            Size{&kcdsa, 2048, 256, &sha256, nullptr}};
}

INSTANTIATE_TEST_SUITE_P(KcdsaGeneration, InterfaceGeneration,
                         ::testing::ValuesIn(interface_sizes()));

}  // namespace
