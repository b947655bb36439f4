// Blowfish: the published vectors (python3-cryptography-vectors), OpenSSL's legacy provider on
// random keys of whole words, the floor(keyLen / 4) key-word rule, and refused key lengths.
#include <gtest/gtest.h>

#include <map>

#include "legacy_cipher_util.h"
#include "oxu_cc-3.2/blowfish.h"

using namespace krel_test;

namespace {

// Blowfish runs through its descriptor and is held against results computed elsewhere. Round keys
// live in a Keyed buffer, which set must fill before block or ecb reads them. Keys of whole words
// are compared with outside results, while accepted keys of other lengths are compared with the
// result for the same key cut to whole words. Refused keys must leave a zeroed buffer.
TEST(Blowfish, EcbVectorsAndTheKeyWordRule) {
    // The file's variable-key series (prefixes of one key, one plaintext) lets a key whose
    // length is not a multiple of 4 be checked against the published result of its first
    // floor(len / 4) words.
    auto cases = read_cavp(vector_path("ciphers/Blowfish/bf-ecb.txt"));
    ASSERT_GT(cases.size(), 50u);
    std::map<std::string, std::string> published;  // key + plaintext -> ciphertext
    for (const auto &c : cases)
        published[c.at("KEY") + "/" + c.at("PLAINTEXT")] = to_hex(from_hex(c.at("CIPHERTEXT")));
    int whole = 0, truncated = 0;
    for (const auto &c : cases) {
        Bytes key = from_hex(c.at("KEY")), pt = from_hex(c.at("PLAINTEXT"));
        Keyed k(&blowfish);
        ASSERT_EQ(k.set(key), 0) << c.line;
        std::string ours = to_hex(k.block(pt)), expected = to_hex(from_hex(c.at("CIPHERTEXT")));
        if (key.size() % 4 == 0) {
            EXPECT_EQ(ours, expected) << c.line;
            EXPECT_EQ(to_hex(k.ecb(from_hex(c.at("CIPHERTEXT")), false)), to_hex(pt)) << c.line;
            ++whole;
        } else {
            // A key word is 4 bytes, or 8 hex digits, so a 13-byte key gives 13 / 4 = 3 words and
            // a head of 24 digits. The lookup uses the file's own spelling of key and plaintext,
            // just as the map was filled.
            std::string head = c.at("KEY").substr(0, 8 * (key.size() / 4));
            auto it = published.find(head + "/" + c.at("PLAINTEXT"));
            ASSERT_NE(it, published.end()) << c.line;
            EXPECT_EQ(ours, it->second) << "key of " << key.size() << " bytes, line " << c.line;
            EXPECT_NE(ours, expected) << c.line;  // standard byte cycling differs
            ++truncated;
        }
    }
    // These floors make the test fail if the file stops feeding either branch, whose checks would
    // otherwise pass by never running.
    EXPECT_GE(whole, 40);
    EXPECT_GE(truncated, 10);
}

TEST(Blowfish, ModeVectorFiles) {
    EXPECT_EQ(run_mode_file(&blowfish, "ciphers/Blowfish/bf-cbc.txt", "CBC", 16), 1);
    EXPECT_EQ(run_mode_file(&blowfish, "ciphers/Blowfish/bf-cfb.txt", "CFB", 16), 1);
    EXPECT_EQ(run_mode_file(&blowfish, "ciphers/Blowfish/bf-ofb.txt", "OFB", 16), 1);
}

TEST(Blowfish, EqualsOpenSslForKeysOfWholeWords) {
    uint64_t seed = 0xb10f;
    for (int round = 0; round < 3; ++round) {
        for (size_t len = 4; len <= 56; len += 4) {
            Bytes key = random_bytes(len, seed), data = random_bytes(64, seed);
            Keyed k(&blowfish);
            ASSERT_EQ(k.set(key), 0);
            Bytes ct = k.ecb(data, true);
            EXPECT_EQ(to_hex(ct), to_hex(evp_crypt("BF-ECB", key, {}, data, true))) << len;
            EXPECT_EQ(to_hex(k.ecb(ct, false)), to_hex(data)) << len;
        }
    }
}

TEST(Blowfish, TrailingKeyBytesAreIgnored) {
    uint64_t seed = 5;
    Bytes key = random_bytes(56, seed), pt = random_bytes(8, seed);
    for (size_t len : {5u, 6u, 7u, 13u, 55u}) {
        Keyed a(&blowfish), b(&blowfish);
        ASSERT_EQ(a.set(key.data(), (BWT)len), 0);
        // Integer division drops the remainder: 7 becomes 4, 13 becomes 12 and 55 becomes 52.
        ASSERT_EQ(b.set(key.data(), (BWT)(len / 4 * 4)), 0);
        EXPECT_EQ(to_hex(a.block(pt)), to_hex(b.block(pt))) << len;
        EXPECT_EQ(0, std::memcmp(a.bytes(), b.bytes(), blowfish.roundKeySize)) << len;
    }
}

TEST(Blowfish, RefusesKeysWithoutAWholeWordOrBeyond448Bits) {
    Bytes key(64, 0x42);
    for (BWT len : {0u, 1u, 2u, 3u, 57u, 64u}) {
        Keyed k(&blowfish);
        // The buffer starts out zeroed, so it is filled with 0xee first; otherwise the loop below
        // would pass even if a refused key left it untouched.
        std::memset(k.rk.data(), 0xee, blowfish.roundKeySize);
        EXPECT_EQ(k.set(key.data(), len), -1) << len;
        for (BWT i = 0; i < blowfish.roundKeySize; ++i) ASSERT_EQ(k.bytes()[i], 0) << len;
    }
}

TEST(Blowfish, DescriptorShape) {
    EXPECT_EQ(blowfish.blockSize, 8u);
    // Blowfish's 18 subkeys and four S-boxes of 256 entries make 1042 words of 32 bits, which is
    // 4168 bytes.
    EXPECT_EQ(blowfish.roundKeySize, 4168u);
    EXPECT_EQ(blowfish.AddPadding, nullptr);
    EXPECT_EQ(blowfish.RemovePadding, nullptr);
}

}  // namespace
