// IDEA: the NESSIE and mode vector files of python3-cryptography-vectors, the worked example of
// the IDEA definition, Crypto++ on random inputs (where the build has it), and the subkey
// inverses at the values 0 (65536) and 1.
#include <gtest/gtest.h>

#include "legacy_cipher_util.h"
#include "oxu_cc-3.2/idea.h"

#ifdef KREL_HAVE_CRYPTOPP_NETTLE
#include <cryptopp/idea.h>
#endif

using namespace krel_test;

namespace {

TEST(Idea, NessieVectorsWithIterations) {
    auto cases = read_cavp(vector_path("ciphers/IDEA/idea-ecb.txt"));
    ASSERT_GE(cases.size(), 900u);
    for (const auto &c : cases) {
        Keyed k(&idea);
        ASSERT_EQ(k.set(from_hex(c.at("KEY"))), 0);
        Bytes b = from_hex(c.at("PLAINTEXT"));
        k.enc(b.data());
        ASSERT_EQ(to_hex(b), to_hex(from_hex(c.at("CIPHERTEXT")))) << c.line;
        ASSERT_EQ(to_hex(k.ecb(b, false)), to_hex(from_hex(c.at("PLAINTEXT")))) << c.line;
        for (int i = 1; i < 1000; ++i) {
            k.enc(b.data());
            if (i == 99 && c.has("CIPHERTEXT100")) {
                ASSERT_EQ(to_hex(b), to_hex(from_hex(c.at("CIPHERTEXT100")))) << c.line;
            }
        }
        if (c.has("CIPHERTEXT1000")) {
            ASSERT_EQ(to_hex(b), to_hex(from_hex(c.at("CIPHERTEXT1000")))) << c.line;
        }
    }
}

TEST(Idea, ModeVectorFiles) {
    EXPECT_EQ(run_mode_file(&idea, "ciphers/IDEA/idea-cbc.txt", "CBC", 16), 20);
    EXPECT_EQ(run_mode_file(&idea, "ciphers/IDEA/idea-cfb.txt", "CFB", 16), 20);
    EXPECT_EQ(run_mode_file(&idea, "ciphers/IDEA/idea-ofb.txt", "OFB", 16), 20);
}

// Lai and Massey's example: key words 1..8, plaintext words 0..3.
TEST(Idea, WorkedExampleOfTheDefinition) {
    Keyed k(&idea);
    ASSERT_EQ(k.set(from_hex("00010002000300040005000600070008")), 0);
    Bytes b = from_hex("0000000100020003");
    k.enc(b.data());
    EXPECT_EQ(to_hex(b), "11fbed2b01986de5");
    k.d->DecryptBlock(b.data(), k.rk.data());
    EXPECT_EQ(to_hex(b), "0000000100020003");
}

TEST(Idea, InversesOfZeroAndOne) {
    // Subkeys Z1..Z4 come straight from the key's first words; their inverses and negations
    // form the output transformation of the decryption subkeys (words 48..51 of the second
    // array). 0 stands for 65536 and, like 1, is its own inverse.
    Keyed k(&idea);
    ASSERT_EQ(k.set(from_hex("00000001000000010000000000000000")), 0);
    const uint16_t *D = reinterpret_cast<const uint16_t *>(k.bytes()) + 56;
    EXPECT_EQ(D[48], 0);
    EXPECT_EQ(D[49], (uint16_t)-1);
    EXPECT_EQ(D[50], 0);
    EXPECT_EQ(D[51], 1);
    // Every subkey of an all-zero key is 0: each multiplication is by 65536.
    uint64_t seed = 3;
    for (const char *key : {"00000000000000000000000000000000", "00010001000100010001000100010001",
                            "ffffffffffffffffffffffffffffffff"}) {
        Keyed z(&idea);
        ASSERT_EQ(z.set(from_hex(key)), 0);
        for (int i = 0; i < 50; ++i) {
            Bytes pt = random_bytes(8, seed);
            if (i == 0) pt.assign(8, 0);
            EXPECT_EQ(to_hex(z.ecb(z.ecb(pt, true), false)), to_hex(pt)) << key;
        }
    }
}

TEST(Idea, RoundTripsAndKeyLength) {
    uint64_t seed = 0x1dea;
    Bytes key = random_bytes(24, seed);
    Keyed a(&idea), b(&idea);
    ASSERT_EQ(a.set(key.data(), 16), 0);
    ASSERT_EQ(b.set(key.data(), 24), 0);
    EXPECT_EQ(0, std::memcmp(a.bytes(), b.bytes(), 2 * 52 * 2));
    for (int i = 0; i < 1000; ++i) {
        Bytes pt = random_bytes(8, seed);
        ASSERT_EQ(to_hex(a.ecb(a.ecb(pt, true), false)), to_hex(pt));
    }
    for (BWT len : {0u, 8u, 15u}) {
        Keyed k(&idea);
        std::memset(k.rk.data(), 0xee, idea.roundKeySize);
        EXPECT_EQ(k.set(key.data(), len), -1) << len;
        for (BWT i = 0; i < idea.roundKeySize; ++i) ASSERT_EQ(k.bytes()[i], 0) << len;
    }
    EXPECT_EQ(idea.blockSize, 8u);
    EXPECT_EQ(idea.roundKeySize, 224u);
}

#ifdef KREL_HAVE_CRYPTOPP_NETTLE
TEST(Idea, EqualsCryptoPpOnRandomInputs) {
    uint64_t seed = 0xc99;
    for (int i = 0; i < 500; ++i) {
        Bytes key = random_bytes(16, seed), pt = random_bytes(8, seed);
        if (i < 4) std::memset(key.data(), 0, 2 * (size_t)(i + 1));  // zero subkeys
        Keyed k(&idea);
        ASSERT_EQ(k.set(key), 0);
        CryptoPP::IDEA::Encryption ref(key.data(), key.size());
        Bytes want(8);
        ref.ProcessBlock(pt.data(), want.data());
        ASSERT_EQ(to_hex(k.block(pt)), to_hex(want)) << i;
        CryptoPP::IDEA::Decryption refd(key.data(), key.size());
        refd.ProcessBlock(pt.data(), want.data());
        ASSERT_EQ(to_hex(k.ecb(pt, false)), to_hex(want)) << i;
    }
}
#endif

}  // namespace
