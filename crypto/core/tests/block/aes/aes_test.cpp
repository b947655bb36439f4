// AES through the four descriptors' slots: FIPS 197 Appendix C, the NIST CAVP ECB files of
// python3-cryptography-vectors, OpenSSL on random keys, the shared round-key layout of the
// table-driven and AES-NI forms, key-length handling and the exported AES-NI schedule steps.
#include <immintrin.h>

#include "block_cipher_check.h"
#include "oxu_cc-3.2/aes.h"
#include "util.h"
#include "vectors.h"

using namespace krel_test;

namespace {

struct Form {
    const char *name;
    const SymmAlgDesc *d;
    size_t keyLen;
    bool aesni;
};

// clang-format off
const Form kForms[] = {
    {"rijndael", &rijndael, 16, false},
    {"aesni", &aesni, 16, true},
    {"rijndael256", &rijndael256, 32, false},
    {"aesni256", &aesni256, 32, true},
};
// clang-format on

std::string form_name(const ::testing::TestParamInfo<Form> &i) { return i.param.name; }

class Aes : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        if (GetParam().aesni && !aesni_allowed()) GTEST_SKIP() << "no AES instructions";
    }
};

Bytes seq(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)i;
    return b;
}

TEST_P(Aes, Fips197AppendixC) {
    const Form &f = GetParam();
    RoundKeys rk(f.d);
    ASSERT_EQ(0, rk.make(seq(f.keyLen)));
    Bytes pt = from_hex("00112233445566778899aabbccddeeff");
    const char *want = f.keyLen == 16 ? "69c4e0d86a7b0430d8cdb78070b4c55a"   // C.1
                                      : "8ea2b7ca516745bfeafc49904b496089";  // C.3
    Bytes ct = ecb(f.d, rk.rk(), pt, true);
    EXPECT_EQ(want, to_hex(ct));
    EXPECT_EQ(to_hex(pt), to_hex(ecb(f.d, rk.rk(), ct, false)));
    if (f.keyLen == 16) {
        // C.1 lists round[10].k_sch; it ends the encryption schedule and the decryption one.
        Bytes b = rk.contents();
        EXPECT_EQ("13111d7fe3944a17f307a78b4d2b30c5", to_hex(b.data() + 160, 16));
        EXPECT_EQ("13111d7fe3944a17f307a78b4d2b30c5", to_hex(b.data() + 336, 16));
    }
}

TEST_P(Aes, CavpEcbFiles) {
    const Form &f = GetParam();
    const char *bits = f.keyLen == 16 ? "128" : "256";
    for (const char *kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"}) {
        std::string file = std::string("ciphers/AES/ECB/ECB") + kind + bits + ".rsp";
        auto cases = read_cavp(vector_path(file));
        ASSERT_GT(cases.size(), 5u) << file;
        for (const auto &c : cases) {
            Bytes key = from_hex(c.at("KEY")), pt = from_hex(c.at("PLAINTEXT")),
                  ct = from_hex(c.at("CIPHERTEXT"));
            RoundKeys rk(f.d);
            ASSERT_EQ(0, rk.make(key)) << file << ":" << c.line;
            ASSERT_EQ(to_hex(ct), to_hex(ecb(f.d, rk.rk(), pt, true))) << file << ":" << c.line;
            ASSERT_EQ(to_hex(pt), to_hex(ecb(f.d, rk.rk(), ct, false))) << file << ":" << c.line;
        }
    }
}

TEST_P(Aes, RandomKeysMatchOpenSsl) {
    const Form &f = GetParam();
    check_against_openssl(f.d, f.keyLen == 16 ? "AES-128-ECB" : "AES-256-ECB", f.keyLen, 300,
                          0x1234 + f.keyLen);
}

TEST_P(Aes, MakeRoundKeyWritesExactlyItsBuffer) {
    check_writes_exactly_buffer(GetParam().d, seq(GetParam().keyLen));
}

TEST_P(Aes, UnalignedBlocks) { check_unaligned(GetParam().d, seq(GetParam().keyLen)); }

// Which declared key lengths each form takes. A refused key leaves the buffer as it was and is
// not read (the key sits in a heap block of exactly the declared size).
TEST_P(Aes, KeyLengths) {
    const Form &f = GetParam();
    uint64_t seed = 99;
    Bytes key = random_bytes(40, seed);
    RoundKeys full(f.d);
    ASSERT_EQ(0, full.make(key.data(), (BWT)f.keyLen));
    for (BWT len = 0; len <= 40; ++len) {
        bool accepted = f.aesni ? len == f.keyLen : len >= f.keyLen;
        RoundKeys rk(f.d);
        Bytes before = rk.contents();
        int rc = rk.make(key.data(), len);
        if (accepted) {
            EXPECT_EQ(0, rc) << len;
            // Bytes past the key size are ignored (a 20-byte digest keys AES-128).
            EXPECT_EQ(to_hex(full.contents()), to_hex(rk.contents())) << len;
        } else {
            EXPECT_EQ(-1, rc) << len;
            EXPECT_EQ(to_hex(before), to_hex(rk.contents())) << len;
        }
        EXPECT_TRUE(rk.guards_intact()) << len;
    }
    EXPECT_EQ(-1, f.d->MakeRoundKey(full.rk(), nullptr, (BWT)f.keyLen));
}

INSTANTIATE_TEST_SUITE_P(Forms, Aes, ::testing::ValuesIn(kForms), form_name);

// Table-driven and AES-NI forms of one key size fill the buffer identically, so each one's
// block functions run on the other's buffer.
TEST(AesForms, RoundKeyBuffersIdentical) {
    if (!aesni_allowed()) GTEST_SKIP() << "no AES instructions";
    const std::pair<const SymmAlgDesc *, const SymmAlgDesc *> pairs[] = {{&rijndael, &aesni},
                                                                         {&rijndael256, &aesni256}};
    uint64_t seed = 4242;
    for (auto p : pairs) {
        ASSERT_EQ(p.first->roundKeySize, p.second->roundKeySize);
        for (int i = 0; i < 200; ++i) {
            Bytes key = random_bytes(p.first == &rijndael ? 16 : 32, seed);
            RoundKeys t(p.first), n(p.second);
            ASSERT_EQ(0, t.make(key));
            ASSERT_EQ(0, n.make(key));
            ASSERT_EQ(to_hex(t.contents()), to_hex(n.contents())) << to_hex(key);
            Bytes pt = random_bytes(64, seed);
            Bytes ct = ecb(p.first, n.rk(), pt, true);
            EXPECT_EQ(to_hex(ct), to_hex(ecb(p.second, t.rk(), pt, true)));
            EXPECT_EQ(to_hex(pt), to_hex(ecb(p.second, t.rk(), ct, false)));
            EXPECT_EQ(to_hex(pt), to_hex(ecb(p.first, n.rk(), ct, false)));
        }
    }
}

TEST(AesForms, DescriptorShapes) {
    for (const Form &f : kForms) {
        EXPECT_EQ(16u, f.d->blockSize) << f.name;
        EXPECT_EQ(f.keyLen == 16 ? 352u : 480u, f.d->roundKeySize) << f.name;
        EXPECT_EQ(nullptr, f.d->AddPadding) << f.name;
        EXPECT_EQ(nullptr, f.d->RemovePadding) << f.name;
    }
    EXPECT_EQ(&RIJNDAEL_MakeRoundKey, rijndael.MakeRoundKey);
    EXPECT_EQ(&RIJNDAEL256_EncryptBlock, rijndael256.EncryptBlock);
    EXPECT_EQ(&RIJNDAEL_DecryptBlock_AESNI, aesni.DecryptBlock);
    EXPECT_EQ(&RIJNDAEL256_MakeRoundKey_AESNI, aesni256.MakeRoundKey);
}

// Encryption schedule of the table-driven form, whose output the vectors above pin down.
Bytes table_schedule(const Bytes &key) {
    const SymmAlgDesc *d = key.size() == 16 ? &rijndael : &rijndael256;
    RoundKeys rk(d);
    EXPECT_EQ(0, rk.make(key));
    Bytes all = rk.contents();
    return Bytes(all.begin(), all.begin() + all.size() / 2);
}

__attribute__((target("aes"))) Bytes aes192_encrypt(const Bytes &sched, Bytes block, bool enc) {
    __m128i k[13];
    for (int r = 0; r < 13; ++r) k[r] = _mm_loadu_si128((const __m128i *)(sched.data() + 16 * r));
    __m128i s = _mm_loadu_si128((const __m128i *)block.data());
    if (enc) {
        s = _mm_xor_si128(s, k[0]);
        for (int r = 1; r < 12; ++r) s = _mm_aesenc_si128(s, k[r]);
        s = _mm_aesenclast_si128(s, k[12]);
    } else {
        s = _mm_xor_si128(s, k[12]);
        for (int r = 11; r > 0; --r) s = _mm_aesdec_si128(s, _mm_aesimc_si128(k[r]));
        s = _mm_aesdeclast_si128(s, k[0]);
    }
    _mm_storeu_si128((__m128i *)block.data(), s);
    return block;
}

// The exported schedule operations, AES-192 among them though no descriptor uses it (its
// output is pinned by FIPS 197 A.2 and by the 192-bit CAVP files in the next test).
TEST(AesNiSchedule, Expansions) {
    if (!aesni_allowed()) GTEST_SKIP() << "no AES instructions";
    Bytes s(240 + 16, 0xee);
    Bytes k24 = from_hex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");  // FIPS 197 A.2
    std::unique_ptr<uint8_t[]> high(new uint8_t[8]);  // only 8 bytes of keyHigh may be read
    memcpy(high.get(), k24.data() + 16, 8);
    AESNI_192_Key_Expansion(k24.data(), high.get(), s.data());
    EXPECT_EQ(to_hex(k24), to_hex(s.data(), 24));
    EXPECT_EQ("fe0c91f7", to_hex(s.data() + 24, 4));   // w[6]
    EXPECT_EQ("01002202", to_hex(s.data() + 204, 4));  // w[51]
    EXPECT_EQ(0xee, s[208]);
    uint64_t seed = 5150;
    for (int i = 0; i < 100; ++i) {
        Bytes k16 = random_bytes(16, seed), k32 = random_bytes(32, seed);
        s.assign(s.size(), 0xee);
        AESNI_128_Key_Expansion(k16.data(), s.data());
        ASSERT_EQ(to_hex(table_schedule(k16)), to_hex(s.data(), 176));
        EXPECT_EQ(0xee, s[176]);
        AESNI_256_Key_Expansion(k32.data(), k32.data() + 16, s.data());
        ASSERT_EQ(to_hex(table_schedule(k32)), to_hex(s.data(), 240));
        EXPECT_EQ(0xee, s[240]);
        // The decryption schedule equals the second half of the aesni256 buffer.
        Bytes dec(240);
        AESNI_Key_Expansion_Decrypt(s.data(), 14, dec.data());
        RoundKeys rk(&rijndael256);
        ASSERT_EQ(0, rk.make(k32));
        EXPECT_EQ(to_hex(rk.contents().data() + 240, 240), to_hex(dec));
    }
}

TEST(AesNiSchedule, Aes192CavpThroughSchedule) {
    if (!aesni_allowed()) GTEST_SKIP() << "no AES instructions";
    // FIPS 197 C.2 first, then the 192-bit CAVP files.
    Bytes sched(208);
    Bytes key = seq(24);
    AESNI_192_Key_Expansion(key.data(), key.data() + 16, sched.data());
    EXPECT_EQ("dda97ca4864cdfe06eaf70a0ec0d7191",
              to_hex(aes192_encrypt(sched, from_hex("00112233445566778899aabbccddeeff"), true)));
    for (const char *kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt"}) {
        std::string file = std::string("ciphers/AES/ECB/ECB") + kind + "192.rsp";
        for (const auto &c : read_cavp(vector_path(file))) {
            key = from_hex(c.at("KEY"));
            AESNI_192_Key_Expansion(key.data(), key.data() + 16, sched.data());
            Bytes pt = from_hex(c.at("PLAINTEXT")), ct = from_hex(c.at("CIPHERTEXT"));
            ASSERT_EQ(to_hex(ct), to_hex(aes192_encrypt(sched, pt, true))) << file << c.line;
            ASSERT_EQ(to_hex(pt), to_hex(aes192_encrypt(sched, ct, false))) << file << c.line;
        }
    }
}

// The step operations chained by hand rebuild the AES-128 and AES-256 schedules.
TEST(AesNiSchedule, StepOperations) {
    if (!aesni_allowed()) GTEST_SKIP() << "no AES instructions";
    Bytes key = seq(32);
    BYTE a[16], b[16], t[16];
    memcpy(a, key.data(), 16);
    Bytes want = table_schedule(Bytes(key.begin(), key.begin() + 16));
    for (int i = 0; i < 10; ++i) {
        aes_key_expansion_assist_with_rcon(t, a, i);
        key_expansion_128(a, t);
        EXPECT_EQ(to_hex(want.data() + 16 * (i + 1), 16), to_hex(a, 16)) << i;
    }
    aes_key_expansion_assist_with_rcon(t, a, 10);  // no constant 10: value comes back unchanged
    EXPECT_EQ(to_hex(a, 16), to_hex(t, 16));

    want = table_schedule(key);
    memcpy(a, key.data(), 16);
    memcpy(b, key.data() + 16, 16);
    for (int step = 0; step < 7; ++step) {
        key_expansion_256(a, b, step);
        EXPECT_EQ(to_hex(want.data() + 32 * (step + 1), 16), to_hex(a, 16)) << step;
        if (step < 6) {
            EXPECT_EQ(to_hex(want.data() + 32 * (step + 1) + 16, 16), to_hex(b, 16));
        }
    }

    // AES-192: six words per step.
    key = seq(24);
    want.assign(208, 0);
    AESNI_192_Key_Expansion(key.data(), key.data() + 16, want.data());
    memcpy(a, key.data(), 16);
    memset(b, 0, 16);
    memcpy(b, key.data() + 16, 8);
    for (int i = 0; i < 8; ++i) {
        aes_key_expansion_assist_with_rcon(t, b, i);
        key_expansion_192(a, t, b);
        EXPECT_EQ(to_hex(want.data() + 24 * (i + 1), 16), to_hex(a, 16)) << i;
        if (i < 7) {
            EXPECT_EQ(to_hex(want.data() + 24 * (i + 1) + 16, 8), to_hex(b, 8)) << i;
        }
    }
}

}  // namespace
