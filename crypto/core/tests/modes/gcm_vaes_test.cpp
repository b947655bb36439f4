// The one-pass AES-GCM path (VAES beside VPCLMULQDQ) called directly where the processor has it:
// 32-bit counters that wrap inside a batch, a GHASH state carried in, in place and into another
// buffer, and the blocks after the last whole batch left alone, against the per-block keystream
// and the two-pass GHASH; the GHASH key made four powers at a time. Through the key objects it
// is checked against OpenSSL in auth_paths_test.cpp.
#include <gtest/gtest.h>
#include <string.h>

#include "hexutil.h"
#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/gmac.h"

// The library keeps these internal; compile them into the test to reach them.
#include "cpu_features.cpp"
#include "gcm_vaes.cpp"
#include "ghash.cpp"

using krel_test::Bytes;
using krel_test::random_bytes;
using krel_test::to_hex;

namespace {

#ifdef OXU_CC_WIDE_PATHS
// The key's powers made four at a time equal those made one by one (the form processors
// without AVX-512 keep, H^1..H^16), H^17..H^32 are the next powers, each Karatsuba term is its
// power's halves XORed, and both GHASH forms agree over every count around their groups.
TEST(GcmVaes, WideKeyAndGhashMatchTheClmulForms) {
    if (!oxu::cpu_has(oxu::CPU_AVX512 | oxu::CPU_VPCLMUL | oxu::CPU_PCLMUL | oxu::CPU_SSSE3))
        GTEST_SKIP() << "no VPCLMULQDQ on ZMM registers";
    uint64_t s = 0x6b;
    for (int rep = 0; rep < 20; ++rep) {
        oxu::GHashKey one, four;
        const Bytes h = random_bytes(16, s);
        memset(&one, 0, sizeof one);
        memset(&four, 0, sizeof four);
        memcpy(one.h, h.data(), 16);
        memcpy(four.h, h.data(), 16);
        oxu::clmul_init(&one);
        oxu::wide_init(&four);
        ASSERT_EQ(0, memcmp(one.hpow, four.hpow, sizeof one.hpow)) << to_hex(h);
        ASSERT_EQ(0, memcmp(one.hkar, four.hkar, sizeof one.hkar)) << to_hex(h);
        ASSERT_EQ(0, memcmp(one.hwide[16], four.hwide[16], 16 * 16)) << to_hex(h);
        // hwide is byte-reversed H^32..H^1: H^(32-i) = H^(31-i) * H, as GMAC_Mult has it.
        for (int i = 15; i >= 0; --i) {
            BYTE next[16], below[16], want[16], got[16];
            for (int j = 0; j < 16; ++j) below[j] = four.hwide[i + 1][15 - j];
            ASSERT_EQ(0, GMAC_Mult(next, below, h.data(), 16));
            for (int j = 0; j < 16; ++j) want[j] = next[15 - j];
            memcpy(got, four.hwide[i], 16);
            ASSERT_EQ(to_hex(want, 16), to_hex(got, 16)) << "H^" << 32 - i;
        }
        for (int i = 0; i < 32; ++i) {
            for (int j = 0; j < 8; ++j) {
                const BYTE t = (BYTE)(four.hwide[i][j] ^ four.hwide[i][j + 8]);
                ASSERT_EQ(t, four.hwide_kar[i][j]) << i;
                ASSERT_EQ(t, four.hwide_kar[i][j + 8]) << i;
            }
        }
        for (size_t n : {1, 7, 8, 15, 16, 17, 33, 100}) {
            const Bytes x = random_bytes(16 * n, s), y0 = random_bytes(16, s);
            Bytes a = y0, b = y0;
            oxu::ghash_clmul(&one, a.data(), x.data(), n);
            const size_t taken = oxu::ghash_wide(&four, b.data(), x.data(), n);
            oxu::ghash_clmul(&four, b.data(), x.data() + 16 * taken, n - taken);
            ASSERT_EQ(to_hex(a), to_hex(b)) << n << " blocks";
        }
    }
}

void per_block_128(BYTE *b, const void *rk) { RIJNDAEL_EncryptBlock_AESNI(b, rk); }
void per_block_256(BYTE *b, const void *rk) { RIJNDAEL256_EncryptBlock_AESNI(b, rk); }

struct Form {
    const char *name;
    const SymmAlgDesc *d;
    int nr;
    size_t keyLen;
    BCipherBlockFn per_block;
};

TEST(GcmVaes, WrapsAndCarriesLikeTwoPasses) {
    if (!oxu::cpu_has(oxu::CPU_AVX512 | oxu::CPU_VAES | oxu::CPU_VPCLMUL | oxu::CPU_AESNI))
        GTEST_SKIP() << "no VAES and VPCLMULQDQ on ZMM registers";
    uint64_t s = 0x51c;
    const Form forms[] = {{"aes128", &aesni, 10, 16, per_block_128},
                          {"aes256", &aesni256, 14, 32, per_block_256}};
    for (const Form &f : forms) {
        std::vector<BYTE> rk(f.d->roundKeySize);
        const Bytes key = random_bytes(f.keyLen, s);
        ASSERT_EQ(0, f.d->MakeRoundKey(rk.data(), key.data(), (BWT)key.size()));
        BYTE h[16] = {0};
        f.d->EncryptBlock(h, rk.data());
        oxu::GHashKey gk;
        oxu::ghash_init(&gk, h);
        ASSERT_TRUE(gk.wide);
        for (const char *start : {"fffffff0", "ffffffe1", "ffffffff", "00000000"}) {
            for (size_t nb : {0, 31, 32, 33, 64, 97, 512}) {
                for (bool enc : {true, false}) {
                    SCOPED_TRACE(std::string(f.name) + " counter " + start + " blocks " +
                                 std::to_string(nb) + (enc ? " enc" : " dec"));
                    // One byte in front: the data needs no alignment.
                    const Bytes in = random_bytes(16 * nb + 1, s), y0 = random_bytes(16, s);
                    Bytes ctr0 = random_bytes(12, s);
                    const Bytes tail = krel_test::from_hex(start);
                    ctr0.insert(ctr0.end(), tail.begin(), tail.end());
                    Bytes got = in, got_ctr = ctr0, got_y = y0;
                    const size_t taken =
                        oxu::vaes_gcm(f.nr, rk.data(), &gk, got_y.data(), got.data() + 1,
                                      got.data() + 1, nb, got_ctr.data(), enc);
                    ASSERT_EQ(nb / 32 * 32, taken);
                    // Into another buffer: the same blocks, counter and state.
                    Bytes apart(in.size()), apart_ctr = ctr0, apart_y = y0;
                    ASSERT_EQ(taken,
                              oxu::vaes_gcm(f.nr, rk.data(), &gk, apart_y.data(), in.data() + 1,
                                            apart.data(), nb, apart_ctr.data(), enc));
                    EXPECT_EQ(to_hex(got.data() + 1, 16 * taken), to_hex(apart.data(), 16 * taken));
                    EXPECT_EQ(to_hex(got_ctr), to_hex(apart_ctr));
                    EXPECT_EQ(to_hex(got_y), to_hex(apart_y));
                    Bytes want = in, want_ctr = ctr0, want_y = y0;
                    if (taken != 0) {
                        ASSERT_EQ(0, GMAC_GCTR(want.data() + 1, want_ctr.data(), in.data() + 1,
                                               (BWT)(16 * taken), 16, rk.data(), f.per_block));
                    }
                    oxu::ghash_blocks(&gk, want_y.data(), (enc ? want : in).data() + 1, taken);
                    EXPECT_EQ(to_hex(want), to_hex(got));
                    EXPECT_EQ(to_hex(want_ctr), to_hex(got_ctr));
                    EXPECT_EQ(to_hex(want_y), to_hex(got_y));
                }
            }
        }
        oxu::ghash_wipe(&gk);
    }
}
#endif

}  // namespace
