// CAST-128: RFC 2144 Appendix B (B.1 through the vector files of python3-cryptography-vectors,
// B.2 in full), the mode vector files, OpenSSL's legacy provider on random inputs, and keys.
#include <gtest/gtest.h>

#include "legacy_cipher_util.h"
#include "oxu_cc-3.2/cast128.h"

using namespace krel_test;

namespace {

TEST(Cast128, VectorFiles) {
    // Only the 128-bit example of B.1 applies: shorter-key forms (12 rounds) are not offered.
    EXPECT_EQ(run_mode_file(&cast128, "ciphers/CAST5/cast5-ecb.txt", "ECB", 16), 1);
    EXPECT_EQ(run_mode_file(&cast128, "ciphers/CAST5/cast5-cbc.txt", "CBC", 16), 20);
    EXPECT_EQ(run_mode_file(&cast128, "ciphers/CAST5/cast5-cfb.txt", "CFB", 16), 20);
    EXPECT_EQ(run_mode_file(&cast128, "ciphers/CAST5/cast5-ofb.txt", "OFB", 16), 20);
    EXPECT_EQ(run_mode_file(&cast128, "ciphers/CAST5/cast5-ctr.txt", "CTR", 16), 3);
}

// RFC 2144 B.2: a million rounds of keying each half with the other, which runs every
// S-box through both the key schedule and the rounds.
TEST(Cast128, FullMaintenanceTest) {
    Bytes a = from_hex("0123456712345678234567893456789A"), b = a;
    Keyed k(&cast128);
    for (int i = 0; i < 1000000; ++i) {
        k.set(b);
        k.enc(a.data());
        k.enc(a.data() + 8);
        k.set(a);
        k.enc(b.data());
        k.enc(b.data() + 8);
    }
    EXPECT_EQ(to_hex(a), "eea9d0a249fd3ba6b3436fb89d6dca92");
    EXPECT_EQ(to_hex(b), "b2c95eb00c31ad7180ac05b8e83d696e");
}

TEST(Cast128, EqualsOpenSslOnRandomInputs) {
    uint64_t seed = 0xca57;
    for (int i = 0; i < 200; ++i) {
        Bytes key = random_bytes(16, seed), data = random_bytes(8 * (1 + i % 8), seed);
        Keyed k(&cast128);
        ASSERT_EQ(k.set(key), 0);
        Bytes ct = k.ecb(data, true);
        ASSERT_EQ(to_hex(ct), to_hex(evp_crypt("CAST5-ECB", key, {}, data, true))) << i;
        ASSERT_EQ(to_hex(k.ecb(ct, false)), to_hex(data)) << i;
    }
}

TEST(Cast128, ReadsExactlySixteenKeyBytes) {
    uint64_t seed = 9;
    Bytes key = random_bytes(32, seed), pt = random_bytes(8, seed);
    Keyed a(&cast128), b(&cast128);
    ASSERT_EQ(a.set(key.data(), 16), 0);
    ASSERT_EQ(b.set(key.data(), 32), 0);
    EXPECT_EQ(0, std::memcmp(a.bytes(), b.bytes(), cast128.roundKeySize));
    for (BWT len : {0u, 5u, 10u, 15u}) {
        Keyed k(&cast128);
        std::memset(k.rk.data(), 0xee, cast128.roundKeySize);
        EXPECT_EQ(k.set(key.data(), len), -1) << len;
        for (BWT i = 0; i < cast128.roundKeySize; ++i) ASSERT_EQ(k.bytes()[i], 0) << len;
    }
    // Rotation keys are stored reduced to five bits.
    const BT32 *w = reinterpret_cast<const BT32 *>(a.bytes());
    for (int i = 16; i < 32; ++i) EXPECT_LT(w[i], 32u);
}

TEST(Cast128, DescriptorShape) {
    EXPECT_EQ(cast128.blockSize, 8u);
    EXPECT_EQ(cast128.roundKeySize, 128u);
    EXPECT_EQ(cast128.AddPadding, nullptr);
    EXPECT_EQ(cast128.RemovePadding, nullptr);
}

}  // namespace
