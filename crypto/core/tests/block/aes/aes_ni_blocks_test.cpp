// The multi-block AES-NI paths used by the modes give exactly what the aesni/aesni256 block
// functions give one block at a time, for every count around the 8- and 4-block groups.
#include <gtest/gtest.h>

#include "block_cipher_check.h"
#include "oxu_cc-3.2/aes.h"

// The library keeps these paths internal; compile them into the test to reach them.
#include "aes_ni_blocks.cpp"

using namespace krel_test;

namespace {

TEST(AesNiBlocks, MatchPerBlockFunctions) {
    if (!aesni_allowed()) GTEST_SKIP() << "no AES instructions";
    uint64_t seed = 31337;
    for (const SymmAlgDesc *d : {&aesni, &aesni256}) {
        for (size_t n = 0; n <= 37; ++n) {
            Bytes key = random_bytes(d == &aesni ? 16 : 32, seed);
            RoundKeys rk(d);
            ASSERT_EQ(0, rk.make(key));
            Bytes pt = random_bytes(16 * n + 1, seed);  // odd offset: data needs no alignment
            Bytes got = pt;
            aesni_encrypt_blocks(d, rk.rk(), got.data() + 1, n);
            Bytes want(pt.begin() + 1, pt.end());
            want = krel_test::ecb(d, rk.rk(), want, true);
            ASSERT_EQ(to_hex(want), to_hex(got.data() + 1, 16 * n)) << n;
            EXPECT_EQ(pt[0], got[0]);
            aesni_decrypt_blocks(d, rk.rk(), got.data() + 1, n);
            ASSERT_EQ(to_hex(pt), to_hex(got)) << n;

            // CBC: each block chained to the previous ciphertext; iv ends as the last one.
            BYTE iv[16], iv0[16];
            Bytes ivb = random_bytes(16, seed);
            memcpy(iv, ivb.data(), 16);
            memcpy(iv0, iv, 16);
            Bytes cbc(pt.begin() + 1, pt.end());
            aesni_cbc_encrypt(d, rk.rk(), cbc.data(), n, iv);
            Bytes ref(pt.begin() + 1, pt.end());
            const BYTE *prev = iv0;
            for (size_t i = 0; i < n; ++i) {
                for (int j = 0; j < 16; ++j) ref[16 * i + j] ^= prev[j];
                d->EncryptBlock(ref.data() + 16 * i, rk.rk());
                prev = ref.data() + 16 * i;
            }
            ASSERT_EQ(to_hex(ref), to_hex(cbc)) << n;
            EXPECT_EQ(to_hex(prev, 16), to_hex(iv, 16)) << n;
        }
    }
}

// The table-driven descriptors name the same key sizes and buffers.
TEST(AesNiBlocks, TableDescriptorsSelectTheirKeySize) {
    if (!aesni_allowed()) GTEST_SKIP() << "no AES instructions";
    uint64_t seed = 99;
    for (const SymmAlgDesc *d : {&rijndael, &rijndael256}) {
        Bytes key = random_bytes(d == &rijndael ? 16 : 32, seed);
        RoundKeys rk(d);
        ASSERT_EQ(0, rk.make(key));
        Bytes pt = random_bytes(16 * 11, seed), got = pt;
        aesni_encrypt_blocks(d, rk.rk(), got.data(), 11);
        EXPECT_EQ(to_hex(krel_test::ecb(d, rk.rk(), pt, true)), to_hex(got));
        aesni_decrypt_blocks(d, rk.rk(), got.data(), 11);
        EXPECT_EQ(to_hex(pt), to_hex(got));
    }
}

}  // namespace
