// The multi-block table-driven AES used by the modes gives exactly what the rijndael/rijndael256
// block functions give one block at a time: every count around the interleaved groups, odd
// offsets, and CTR counters that carry out of the last byte, out of the low 64 bits and out of
// all 128 (the paths that reuse the first two rounds restart there).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "block_cipher_check.h"
#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/bcipher_op.h"

// The library keeps these paths internal; compile them into the test to reach them.
#include "aes_bitslice.cpp"
#include "cpu_features.cpp"
#include "rijndael_blocks.cpp"

namespace generated {
#include "gen/aes_tables.inc"
}  // namespace generated

using namespace krel_test;

namespace {

const SymmAlgDesc *const kDescs[] = {&rijndael, &rijndael256};

size_t key_len(const SymmAlgDesc *d) { return d == &rijndael ? 16 : 32; }
int rounds(const SymmAlgDesc *d) { return d == &rijndael ? 10 : 14; }

// The run functions with a bit-sliced form: the table one always, the bit-sliced one (tables for
// the remainder) where the processor has SSSE3.
struct Forms {
    const char *name;
    void (*cbc_dec)(int, const void *, const BYTE *, BYTE *, size_t, BYTE *);
    void (*ctr)(int, const void *, const BYTE *, BYTE *, size_t, BYTE *);
};
std::vector<Forms> forms() {
    std::vector<Forms> v{{"table", oxu::table_cbc_dec, oxu::table_ctr}};
    if (oxu::cpu_has(oxu::CPU_SSSE3))
        v.push_back({"bitslice", oxu::bitslice_cbc_dec, oxu::bitslice_ctr});
    return v;
}

// The tables built in the multi-block unit equal the checked-in generated ones.
TEST(RijndaelBlocks, TablesMatchGenerated) {
    const BT32 *e[4] = {generated::AES_T1, generated::AES_T2, generated::AES_T3, generated::AES_T4};
    const BT32 *d[4] = {generated::AES_T5, generated::AES_T6, generated::AES_T7, generated::AES_T8};
    for (int x = 0; x < 256; ++x) {
        for (int t = 0; t < 4; ++t) {
            ASSERT_EQ(e[t][x], oxu::kTab.e[t][x]) << t << " " << x;
            ASSERT_EQ(d[t][x], oxu::kTab.d[t][x]) << t << " " << x;
        }
        ASSERT_EQ(generated::AES_S[x], oxu::kTab.e[4][x]) << x;
        ASSERT_EQ(generated::AES_S5[x], oxu::kTab.d[4][x]) << x;
    }
}

void increment(BYTE *ctr) {
    for (int i = 15; i >= 0 && ++ctr[i] == 0; --i) {}
}

TEST(RijndaelBlocks, MatchPerBlockFunctions) {
    uint64_t seed = 4242;
    for (const SymmAlgDesc *d : kDescs) {
        for (size_t n = 0; n <= 37; ++n) {
            SCOPED_TRACE(std::to_string(key_len(d)) + "-byte key, blocks " + std::to_string(n));
            RoundKeys rk(d);
            ASSERT_EQ(0, rk.make(random_bytes(key_len(d), seed)));
            Bytes pt = random_bytes(16 * n + 1, seed);  // odd offset: data needs no alignment
            Bytes body(pt.begin() + 1, pt.end());

            // ECB both ways.
            // Enciphered in place, deciphered into another buffer.
            Bytes got = pt;
            oxu::table_ecb_enc(rounds(d), rk.rk(), got.data() + 1, got.data() + 1, n);
            EXPECT_EQ(pt[0], got[0]);
            ASSERT_EQ(to_hex(krel_test::ecb(d, rk.rk(), body, true)),
                      to_hex(got.data() + 1, 16 * n));
            Bytes back(pt.size());
            back[0] = pt[0];
            oxu::table_ecb_dec(rounds(d), rk.rk(), got.data() + 1, back.data() + 1, n);
            ASSERT_EQ(to_hex(pt), to_hex(back));

            // CBC: each block chained to the previous ciphertext; iv ends as the last one.
            Bytes iv0 = random_bytes(16, seed);
            Bytes ref = body;
            const BYTE *prev = iv0.data();
            for (size_t i = 0; i < n; ++i) {
                for (int j = 0; j < 16; ++j) ref[16 * i + j] ^= prev[j];
                d->EncryptBlock(ref.data() + 16 * i, rk.rk());
                prev = ref.data() + 16 * i;
            }
            Bytes iv = iv0;
            got = pt;
            oxu::table_cbc_enc(rounds(d), rk.rk(), pt.data() + 1, got.data() + 1, n, iv.data());
            ASSERT_EQ(to_hex(ref), to_hex(got.data() + 1, 16 * n));
            EXPECT_EQ(to_hex(prev, 16), to_hex(iv));
            const Bytes enciphered = got;
            for (const Forms &f : forms()) {
                for (bool inPlace : {true, false}) {
                    SCOPED_TRACE(std::string(f.name) + (inPlace ? " in place" : " apart"));
                    iv = iv0;
                    got = inPlace ? enciphered : Bytes(enciphered.size());
                    got[0] = pt[0];
                    f.cbc_dec(rounds(d), rk.rk(), (inPlace ? got : enciphered).data() + 1,
                              got.data() + 1, n, iv.data());
                    ASSERT_EQ(to_hex(pt), to_hex(got));
                    EXPECT_EQ(to_hex(prev, 16), to_hex(iv));
                }
            }
        }
    }
}

TEST(RijndaelBlocks, CtrMatchesPerBlockAcrossCarries) {
    struct Start {
        const char *hex;
    };
    // clang-format off
    const Start starts[] = {
        {"000102030405060708090a0b0c0d0e0f"},
        {"00000000000000000000000000000000"},
        {"0123456789abcdef01234567890abcfe"},  // last byte carries after two blocks
        {"0123456789abcdef01234567890abcff"},
        {"0123456789abcdefffffffffffffffe7"},  // low 64 bits wrap into the high half
        {"fffffffffffffffffffffffffffffff0"},  // all 128 bits wrap to zero
    };
    // clang-format on
    uint64_t seed = 777;
    for (const SymmAlgDesc *d : kDescs) {
        RoundKeys rk(d);
        ASSERT_EQ(0, rk.make(random_bytes(key_len(d), seed)));
        for (const Start &s : starts) {
            for (size_t n : {0, 1, 2, 3, 5, 17, 37, 256, 300, 531}) {
                SCOPED_TRACE(std::string(s.hex) + " blocks " + std::to_string(n) + " key " +
                             std::to_string(key_len(d)));
                Bytes ctr0 = from_hex(s.hex);
                Bytes pt = random_bytes(16 * n + 3, seed);
                Bytes ref = pt;
                Bytes ctr = ctr0;
                for (size_t i = 0; i < n; ++i) {
                    BYTE k[16];
                    memcpy(k, ctr.data(), 16);
                    d->EncryptBlock(k, rk.rk());
                    for (int j = 0; j < 16; ++j) ref[3 + 16 * i + j] ^= k[j];
                    increment(ctr.data());
                }
                for (const Forms &f : forms()) {
                    SCOPED_TRACE(f.name);
                    Bytes got = pt, got_ctr = ctr0, apart = pt, apart_ctr = ctr0;
                    f.ctr(rounds(d), rk.rk(), got.data() + 3, got.data() + 3, n, got_ctr.data());
                    ASSERT_EQ(to_hex(ref), to_hex(got));
                    EXPECT_EQ(to_hex(ctr), to_hex(got_ctr));
                    f.ctr(rounds(d), rk.rk(), pt.data() + 3, apart.data() + 3, n, apart_ctr.data());
                    ASSERT_EQ(to_hex(ref), to_hex(apart));
                    EXPECT_EQ(to_hex(ctr), to_hex(apart_ctr));
                }
            }
        }
    }
}

// Through the modes: counters that wrap, and CFB decryption batched through the multi-block
// cipher, against OpenSSL.
TEST(RijndaelBlocks, ModesAgreeWithOpenSslNearCounterWrap) {
    uint64_t seed = 99;
    for (const SymmAlgDesc *d : kDescs) {
        Bytes key = random_bytes(key_len(d), seed);
        BCipherKey *k = BCIPHER_NewKey(d);
        ASSERT_EQ(0, BCIPHER_MakeKey(k, key.data(), (BWT)key.size(), d));
        for (const char *iv_hex :
             {"fffffffffffffffffffffffffffffff0", "0123456789abcdefffffffffffffff80"}) {
            Bytes iv = from_hex(iv_hex);
            Bytes pt = random_bytes(16 * 300 + 5, seed);
            const char *ctr_name = d == &rijndael ? "AES-128-CTR" : "AES-256-CTR";
            const char *cfb_name = d == &rijndael ? "AES-128-CFB" : "AES-256-CFB";
            struct Case {
                BYTE mode;
                const char *name;
                bool enc;
            } cases[] = {{BCIPHER_MODE_CTR, ctr_name, true}, {BCIPHER_MODE_CFB, cfb_name, false}};
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.name) + " " + iv_hex);
                BCipherInfo info;
                ASSERT_EQ(0, BCIPHER_Initialize(&info, c.mode, iv.data(), d));
                Bytes out(pt.size());
                BWT n = 0;
                int rc =
                    c.enc ? BCIPHER_Encrypt(out.data(), &n, pt.data(), (BWT)pt.size(), &info, k, 0)
                          : BCIPHER_Decrypt(out.data(), &n, pt.data(), (BWT)pt.size(), &info, k, 0);
                ASSERT_EQ(0, rc);
                ASSERT_EQ(pt.size(), n);
                EXPECT_EQ(to_hex(openssl_cipher(c.name, key, iv, pt, c.enc)), to_hex(out));
            }
        }
        BCIPHER_DelKey(k);
    }
}

}  // namespace
