// ARIA through the three descriptors' slots: RFC 5794 Appendix A, OpenSSL on random keys, the
// round-key layout, and key lengths (the declared length is never consulted).
#include "block_cipher_check.h"
#include "oxu_cc-3.2/aria.h"
#include "vectors.h"

using namespace krel_test;

namespace {

struct Size {
    const char *name;
    const SymmAlgDesc *d;
    size_t keyLen;
    BWT roundKeySize;
    const char *ossl;
};

// clang-format off
const Size kSizes[] = {
    {"aria", &aria, 16, 416, "ARIA-128-ECB"},
    {"aria192", &aria192, 24, 480, "ARIA-192-ECB"},
    {"aria256", &aria256, 32, 544, "ARIA-256-ECB"},
};
// clang-format on

std::string size_name(const ::testing::TestParamInfo<Size> &i) { return i.param.name; }

class Aria : public ::testing::TestWithParam<Size> {};

TEST_P(Aria, Rfc5794Example) {
    const Size &s = GetParam();
    auto cases = read_cavp(source_path("crypto/core/tests/block/data/aria_rfc5794.txt"));
    ASSERT_EQ(3u, cases.size());
    int used = 0;
    for (const auto &c : cases) {
        Bytes key = from_hex(c.at("KEY"));
        if (key.size() != s.keyLen) continue;
        ++used;
        RoundKeys rk(s.d);
        ASSERT_EQ(0, rk.make(key));
        Bytes pt = from_hex(c.at("PLAINTEXT")), ct = from_hex(c.at("CIPHERTEXT"));
        EXPECT_EQ(to_hex(ct), to_hex(ecb(s.d, rk.rk(), pt, true)));
        EXPECT_EQ(to_hex(pt), to_hex(ecb(s.d, rk.rk(), ct, false)));
    }
    EXPECT_EQ(1, used);
}

TEST_P(Aria, RandomKeysMatchOpenSsl) {
    const Size &s = GetParam();
    check_against_openssl(s.d, s.ossl, s.keyLen, 300, 0xa12a + s.keyLen);
}

TEST_P(Aria, DescriptorShape) {
    const Size &s = GetParam();
    EXPECT_EQ(16u, s.d->blockSize);
    EXPECT_EQ(s.roundKeySize, s.d->roundKeySize);
    EXPECT_EQ(nullptr, s.d->AddPadding);
    EXPECT_EQ(nullptr, s.d->RemovePadding);
}

TEST_P(Aria, MakeRoundKeyWritesExactlyItsBuffer) {
    uint64_t seed = 3;
    check_writes_exactly_buffer(GetParam().d, random_bytes(GetParam().keyLen, seed));
}

TEST_P(Aria, UnalignedBlocks) {
    uint64_t seed = 5;
    check_unaligned(GetParam().d, random_bytes(GetParam().keyLen, seed));
}

// dk1 = ek(R+1) and dk(R+1) = ek1 stand at the boundaries of the two halves.
TEST_P(Aria, DecryptionKeysMirrorEncryptionKeys) {
    const Size &s = GetParam();
    uint64_t seed = 7;
    RoundKeys rk(s.d);
    ASSERT_EQ(0, rk.make(random_bytes(s.keyLen, seed)));
    Bytes b = rk.contents();
    size_t half = s.roundKeySize / 2;
    EXPECT_EQ(to_hex(b.data() + half - 16, 16), to_hex(b.data() + half, 16));
    EXPECT_EQ(to_hex(b.data(), 16), to_hex(b.data() + 2 * half - 16, 16));
}

// The key size is fixed per descriptor: whatever keyLen says, exactly keyLen bytes of the
// buffer are read (0, 16, 20 or 40 declared give the same round keys), and bytes behind them
// are ignored.
TEST_P(Aria, DeclaredKeyLengthIgnored) {
    const Size &s = GetParam();
    uint64_t seed = 11;
    Bytes key = random_bytes(s.keyLen, seed);
    RoundKeys full(s.d);
    ASSERT_EQ(0, full.make(key));
    for (BWT declared : {0u, 1u, 15u, 16u, 20u, 24u, 32u, 40u}) {
        RoundKeys rk(s.d);
        ASSERT_EQ(0, rk.make_declared(key, declared)) << declared;
        EXPECT_EQ(to_hex(full.contents()), to_hex(rk.contents())) << declared;
    }
    Bytes longer = key;
    longer.resize(s.keyLen + 8, 0xff);
    RoundKeys rk(s.d);
    ASSERT_EQ(0, rk.make(longer));
    EXPECT_EQ(to_hex(full.contents()), to_hex(rk.contents()));
    EXPECT_EQ(-1, s.d->MakeRoundKey(rk.rk(), nullptr, 16));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Aria, ::testing::ValuesIn(kSizes), size_name);

TEST(AriaSlots, DescriptorsHoldTheirFunctions) {
    EXPECT_EQ(&ARIA_MakeRoundKey, aria.MakeRoundKey);
    EXPECT_EQ(&ARIA_EncryptBlock, aria.EncryptBlock);
    EXPECT_EQ(&ARIA_DecryptBlock, aria.DecryptBlock);
    EXPECT_EQ(&ARIA192_MakeRoundKey, aria192.MakeRoundKey);
    EXPECT_EQ(&ARIA192_EncryptBlock, aria192.EncryptBlock);
    EXPECT_EQ(&ARIA192_DecryptBlock, aria192.DecryptBlock);
    EXPECT_EQ(&ARIA256_MakeRoundKey, aria256.MakeRoundKey);
    EXPECT_EQ(&ARIA256_EncryptBlock, aria256.EncryptBlock);
    EXPECT_EQ(&ARIA256_DecryptBlock, aria256.DecryptBlock);
}

// aria256 with a declared length of 16 still enciphers with all 32 bytes (a stored GMAC
// self-test depends on it): the result differs from ARIA-128 under the first 16 bytes.
TEST(AriaSlots, Aria256ReadsAll32BytesWhenTold16) {
    uint64_t seed = 13;
    Bytes key = random_bytes(32, seed), pt = random_bytes(16, seed);
    RoundKeys k256(&aria256);
    ASSERT_EQ(0, k256.make_declared(key, 16));
    EXPECT_EQ(to_hex(openssl_ecb("ARIA-256-ECB", key, pt, true)),
              to_hex(ecb(&aria256, k256.rk(), pt, true)));
}

}  // namespace
