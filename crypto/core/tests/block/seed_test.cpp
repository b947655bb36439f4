// SEED through its descriptor's slots: RFC 4269 and RFC 4196 vectors (python3-cryptography-vectors),
// OpenSSL's SEED (legacy provider) on random keys, and the key-length and buffer edges.
#include "block_cipher_check.h"
#include "oxu_cc-3.2/seed.h"
#include "vectors.h"

using namespace krel_test;

namespace {

TEST(Seed, Rfc4269Vectors) {
    auto cases = read_cavp(vector_path("ciphers/SEED/rfc-4269.txt"));
    ASSERT_EQ(4u, cases.size());
    for (const auto &c : cases) {
        RoundKeys rk(&seed);
        ASSERT_EQ(0, rk.make(from_hex(c.at("KEY"))));
        Bytes pt = from_hex(c.at("PLAINTEXT")), ct = from_hex(c.at("CIPHERTEXT"));
        EXPECT_EQ(to_hex(ct), to_hex(ecb(&seed, rk.rk(), pt, true))) << c.line;
        EXPECT_EQ(to_hex(pt), to_hex(ecb(&seed, rk.rk(), ct, false))) << c.line;
    }
}

// RFC 4196's CBC examples, chained here by hand over the block functions.
TEST(Seed, Rfc4196CbcVectors) {
    auto cases = read_cavp(vector_path("ciphers/SEED/rfc-4196.txt"));
    ASSERT_GE(cases.size(), 2u);
    for (const auto &c : cases) {
        RoundKeys rk(&seed);
        ASSERT_EQ(0, rk.make(from_hex(c.at("KEY"))));
        Bytes iv = from_hex(c.at("IV")), data = from_hex(c.at("PLAINTEXT"));
        for (size_t i = 0; i < data.size(); i += 16) {
            for (int j = 0; j < 16; ++j) data[i + j] ^= iv[j];
            seed.EncryptBlock(data.data() + i, rk.rk());
            iv.assign(data.begin() + i, data.begin() + i + 16);
        }
        EXPECT_EQ(c.at("CIPHERTEXT"), to_hex(data)) << c.line;
    }
}

TEST(Seed, RandomKeysMatchOpenSsl) { check_against_openssl(&seed, "SEED-ECB", 16, 500, 0x5eed); }

TEST(Seed, DescriptorShape) {
    EXPECT_EQ(16u, seed.blockSize);
    EXPECT_EQ(128u, seed.roundKeySize);
    EXPECT_EQ(&SEED_MakeRoundKey, seed.MakeRoundKey);
    EXPECT_EQ(&SEED_EncryptBlock, seed.EncryptBlock);
    EXPECT_EQ(&SEED_DecryptBlock, seed.DecryptBlock);
    EXPECT_EQ(nullptr, seed.AddPadding);
    EXPECT_EQ(nullptr, seed.RemovePadding);
}

TEST(Seed, MakeRoundKeyWritesExactlyItsBuffer) {
    check_writes_exactly_buffer(&seed, from_hex("000102030405060708090a0b0c0d0e0f"));
}

TEST(Seed, UnalignedBlocks) {
    check_unaligned(&seed, from_hex("28dbc3bc49ffd87dcfa509b11d422be7"));
}

// 16 bytes or more are taken and only the first 16 read; anything shorter is refused unread
// and the buffer keeps its contents.
TEST(Seed, KeyLengths) {
    uint64_t s = 4269;
    Bytes key = random_bytes(32, s);
    RoundKeys full(&seed);
    ASSERT_EQ(0, full.make(key.data(), 16));
    for (BWT len = 0; len <= 32; ++len) {
        RoundKeys rk(&seed);
        Bytes before = rk.contents();
        int rc = rk.make(key.data(), len);
        if (len >= 16) {
            EXPECT_EQ(0, rc) << len;
            EXPECT_EQ(to_hex(full.contents()), to_hex(rk.contents())) << len;
        } else {
            EXPECT_EQ(-1, rc) << len;
            EXPECT_EQ(to_hex(before), to_hex(rk.contents())) << len;
        }
        EXPECT_TRUE(rk.guards_intact()) << len;
    }
    EXPECT_EQ(-1, seed.MakeRoundKey(full.rk(), nullptr, 16));
}

// The buffer holds the subkey pairs K1 .. K16 in order, 8 bytes each, and decryption is
// encryption with the pairs reversed.
TEST(Seed, RoundKeyLayout) {
    RoundKeys rk(&seed);
    ASSERT_EQ(0, rk.make(Bytes(16, 0)));
    Bytes b = rk.contents();
    // Encrypting with the subkeys reversed in place must decrypt.
    Bytes rev(128);
    for (int i = 0; i < 16; ++i) memcpy(rev.data() + 8 * i, b.data() + 8 * (15 - i), 8);
    uint64_t s = 1;
    Bytes pt = random_bytes(16, s);
    Bytes ct = ecb(&seed, rk.rk(), pt, true);
    EXPECT_EQ(to_hex(pt), to_hex(ecb(&seed, rev.data(), ct, true)));
}

}  // namespace
