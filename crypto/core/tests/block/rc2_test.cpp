// RC2: RFC 2268 section 5, OpenSSL's legacy provider and nettle's arctwo (where the build has
// it) with random effective key bits, the two forms of keyLen, and refused lengths.
#include <gtest/gtest.h>

#include "legacy_cipher_util.h"
#include "oxu_cc-3.2/rc2.h"

#ifdef KREL_HAVE_CRYPTOPP_NETTLE
#include <nettle/arctwo.h>
#endif

using namespace krel_test;

namespace {

BWT two_halves(BWT bits, BWT bytes) { return bits << 16 | bytes; }

TEST(Rc2, Rfc2268Vectors) {
    auto cases = read_cavp(source_path("crypto/core/tests/block/data/rc2_rfc2268.txt"));
    ASSERT_EQ(cases.size(), 8u);
    for (const auto &c : cases) {
        Bytes key = from_hex(c.at("KEY")), pt = from_hex(c.at("PLAINTEXT"));
        BWT ekb = (BWT)std::stoul(c.at("EKB"));
        Keyed k(&rc2);
        ASSERT_EQ(k.set(key.data(), two_halves(ekb, (BWT)key.size())), 0) << c.line;
        EXPECT_EQ(to_hex(k.block(pt)), c.at("CIPHERTEXT")) << c.line;
        EXPECT_EQ(to_hex(k.ecb(from_hex(c.at("CIPHERTEXT")), false)), to_hex(pt)) << c.line;
        if (ekb == 8 * key.size()) {
            Keyed plain(&rc2);
            ASSERT_EQ(plain.set(key), 0);
            EXPECT_EQ(to_hex(plain.block(pt)), c.at("CIPHERTEXT")) << c.line;
        }
    }
}

TEST(Rc2, EqualsOpenSslWithRandomEffectiveBits) {
    uint64_t seed = 0x2c2;
    for (int i = 0; i < 300; ++i) {
        size_t len = 1 + random_bytes(1, seed)[0] % 128;
        Bytes r = random_bytes(2, seed);
        BWT bits = 1 + ((BWT)r[0] << 8 | r[1]) % 1024;
        Bytes key = random_bytes(len, seed), data = random_bytes(32, seed);
        Keyed k(&rc2);
        ASSERT_EQ(k.set(key.data(), two_halves(bits, (BWT)len)), 0);
        Bytes ct = k.ecb(data, true);
        ASSERT_EQ(to_hex(ct), to_hex(evp_crypt("RC2-ECB", key, {}, data, true, (int)bits)))
            << len << " bytes, " << bits << " bits";
        ASSERT_EQ(to_hex(k.ecb(ct, false)), to_hex(data));
    }
}

#ifdef KREL_HAVE_CRYPTOPP_NETTLE
TEST(Rc2, EqualsNettleArctwoWithRandomEffectiveBits) {
    uint64_t seed = 0xa2c2;
    for (int i = 0; i < 500; ++i) {
        size_t len = 1 + random_bytes(1, seed)[0] % 128;
        Bytes r = random_bytes(2, seed);
        unsigned bits = 1 + ((unsigned)r[0] << 8 | r[1]) % 1024;
        // nettle maps L[0] through PITABLE once more before reducing to 1017..1023 bits (the
        // only sizes whose reduction starts at L[0]); OpenSSL follows RFC 2268 there, as the
        // test above and NearFullEffectiveBits show.
        if (bits >= 1017 && bits <= 1023) bits = 1016;
        Bytes key = random_bytes(len, seed), pt = random_bytes(8, seed);
        Keyed k(&rc2);
        ASSERT_EQ(k.set(key.data(), two_halves(bits, (BWT)len)), 0);
        arctwo_ctx ref;
        arctwo_set_key_ekb(&ref, len, key.data(), bits);
        Bytes want(8);
        arctwo_encrypt(&ref, 8, want.data(), pt.data());
        ASSERT_EQ(to_hex(k.block(pt)), to_hex(want)) << len << " bytes, " << bits << " bits";
        // The expanded key is the same 64 little-endian words.
        for (int w = 0; w < 64; ++w)
            ASSERT_EQ(k.bytes()[2 * w] | k.bytes()[2 * w + 1] << 8, ref.S[w]) << w;
    }
}
#endif

TEST(Rc2, NearFullEffectiveBitsEqualOpenSsl) {
    uint64_t seed = 0x3ff;
    for (BWT bits = 1009; bits <= 1024; ++bits) {
        for (size_t len : {1u, 16u, 127u, 128u}) {
            Bytes key = random_bytes(len, seed), data = random_bytes(16, seed);
            Keyed k(&rc2);
            ASSERT_EQ(k.set(key.data(), two_halves(bits, (BWT)len)), 0);
            ASSERT_EQ(to_hex(k.ecb(data, true)),
                      to_hex(evp_crypt("RC2-ECB", key, {}, data, true, (int)bits)))
                << len << " bytes, " << bits << " bits";
        }
    }
}

TEST(Rc2, FormsOfKeyLen) {
    uint64_t seed = 77;
    Bytes key = random_bytes(128, seed);
    auto round_keys = [&](BWT keyLen) {
        Keyed k(&rc2);
        EXPECT_EQ(k.set(key.data(), keyLen), 0) << keyLen;
        return Bytes(k.bytes(), k.bytes() + 128);
    };
    for (BWT t : {1u, 5u, 8u, 16u, 100u, 128u})
        EXPECT_EQ(round_keys(t), round_keys(two_halves(8 * t, t))) << t;
    // Low half 0 stands for 128 key bytes.
    EXPECT_EQ(round_keys(two_halves(1024, 0)), round_keys(128));
    EXPECT_EQ(round_keys(two_halves(40, 0)), round_keys(two_halves(40, 128)));
    // A 1-byte key with 64 effective bits fills the other 127 bytes from it.
    EXPECT_NE(round_keys(two_halves(64, 1)), round_keys(1));
}

TEST(Rc2, RefusedLengths) {
    Bytes key(200, 0x11);
    for (BWT keyLen : {0u, 129u, 0xffffu, two_halves(1025, 16), two_halves(0xffff, 0)}) {
        Keyed k(&rc2);
        std::memset(k.rk.data(), 0xee, rc2.roundKeySize);
        EXPECT_EQ(k.set(key.data(), keyLen), -1) << keyLen;
        for (BWT i = 0; i < rc2.roundKeySize; ++i) ASSERT_EQ(k.bytes()[i], 0) << keyLen;
    }
    EXPECT_EQ(rc2.blockSize, 8u);
    EXPECT_EQ(rc2.roundKeySize, 128u);
}

}  // namespace
