// The AVX2 forms of the GFNI paths of SEED and ARIA, which the row table passes over on a
// processor with AVX-512: called directly here, against the block functions one block at a time,
// for every count around their 32-block batch and short-run threshold, with counters that carry
// across the 32- and 64-bit words and wrap.
#include <gtest/gtest.h>

#include "block_cipher_check.h"
#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/seed.h"

// The library keeps these paths internal; compile them into the test to reach them, with the
// ARIA tables their short runs use.
#include "aria_gfni_avx2.cpp"
#include "cpu_features.cpp"
#include "seed_gfni_avx2.cpp"
#include "wide_paths.h"

namespace oxu {
#include "gen/aria_tables.inc"
}  // namespace oxu

using namespace krel_test;

namespace {

#ifdef OXU_CC_WIDE_PATHS  // x86-64 only

struct Form {
    const char *name;
    const SymmAlgDesc *d;
    int nr;
    size_t keyLen;
    oxu::EcbPath ecb_enc, ecb_dec;
    oxu::CbcPath cbc_dec;
    oxu::CtrPath ctr, ctr32;
};

// clang-format off
const Form kForms[] = {
    {"aria128", &aria, 12, 16, oxu::aria_gfni_avx2_ecb_enc, oxu::aria_gfni_avx2_ecb_dec,
     oxu::aria_gfni_avx2_cbc_dec, oxu::aria_gfni_avx2_ctr, oxu::aria_gfni_avx2_ctr32},
    {"aria192", &aria192, 14, 24, oxu::aria_gfni_avx2_ecb_enc, oxu::aria_gfni_avx2_ecb_dec,
     oxu::aria_gfni_avx2_cbc_dec, oxu::aria_gfni_avx2_ctr, oxu::aria_gfni_avx2_ctr32},
    {"aria256", &aria256, 16, 32, oxu::aria_gfni_avx2_ecb_enc, oxu::aria_gfni_avx2_ecb_dec,
     oxu::aria_gfni_avx2_cbc_dec, oxu::aria_gfni_avx2_ctr, oxu::aria_gfni_avx2_ctr32},
    {"seed", &seed, 16, 16, oxu::seed_gfni_avx2_ecb_enc, oxu::seed_gfni_avx2_ecb_dec,
     oxu::seed_gfni_avx2_cbc_dec, oxu::seed_gfni_avx2_ctr, oxu::seed_gfni_avx2_ctr32},
};
// clang-format on

void PrintTo(const Form &f, std::ostream *os) { *os << f.name; }

// Adds one to the last n bytes of a block as a big-endian number.
void inc(BYTE *b, int n) {
    for (int i = 15; i >= 16 - n; --i)
        if (++b[i] != 0) break;
}

// data ^= E(counter), block by block; the counter advanced over its last n bytes.
void ctr_model(const Form &f, const void *rk, Bytes &data, BYTE *ctr, int n) {
    for (size_t i = 0; i < data.size(); i += 16) {
        BYTE k[16];
        memcpy(k, ctr, 16);
        f.d->EncryptBlock(k, rk);
        for (int j = 0; j < 16; ++j) data[i + j] ^= k[j];
        inc(ctr, n);
    }
}

class GfniAvx2 : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        if (!oxu::cpu_has(oxu::CPU_AVX2 | oxu::CPU_GFNI)) GTEST_SKIP() << "no AVX2 and GFNI";
    }
};

TEST_P(GfniAvx2, MatchesBlockFunctions) {
    const Form &f = GetParam();
    uint64_t s = 0x9f11 + f.keyLen;
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 70; ++n) counts.push_back(n);
    for (size_t n : {95, 96, 97, 200}) counts.push_back(n);
    for (size_t n : counts) {
        SCOPED_TRACE(std::string(f.name) + " blocks " + std::to_string(n));
        RoundKeys rk(f.d);
        ASSERT_EQ(0, rk.make(random_bytes(f.keyLen, s)));
        const Bytes pt = random_bytes(16 * n, s);

        // Enciphered from pt into another buffer, deciphered in place.
        Bytes got(pt.size());
        f.ecb_enc(f.nr, rk.rk(), pt.data(), got.data(), n);
        const Bytes ct = ecb(f.d, rk.rk(), pt, true);
        ASSERT_EQ(to_hex(ct), to_hex(got));
        f.ecb_dec(f.nr, rk.rk(), got.data(), got.data(), n);
        ASSERT_EQ(to_hex(pt), to_hex(got));

        // CBC decryption: each block XORed with the ciphertext before it; iv ends as the last.
        const Bytes iv0 = random_bytes(16, s);
        Bytes iv = iv0, want = ecb(f.d, rk.rk(), pt, false);
        for (size_t i = 0; i < 16 * n; ++i) want[i] ^= i < 16 ? iv0[i] : pt[i - 16];
        for (bool inPlace : {true, false}) {
            SCOPED_TRACE(inPlace ? "in place" : "apart");
            iv = iv0;
            got = inPlace ? pt : Bytes(pt.size());
            f.cbc_dec(f.nr, rk.rk(), inPlace ? got.data() : pt.data(), got.data(), n, iv.data());
            ASSERT_EQ(to_hex(want), to_hex(got));
            EXPECT_EQ(n == 0 ? to_hex(iv0) : to_hex(pt.data() + 16 * (n - 1), 16), to_hex(iv));
        }

        for (const char *tail :
             {"", "fffffff9", "fffffffffffffffa", "ffffffffffffffffffffffffffffffee"}) {
            Bytes start = random_bytes(16, s), t = from_hex(tail);
            std::copy(t.begin(), t.end(), start.end() - t.size());
            for (int width : {16, 4}) {
                SCOPED_TRACE(std::string("counter ") + to_hex(start) + " over " +
                             std::to_string(width) + " bytes");
                Bytes c1 = start, c2 = start, c3 = start, a = pt, b = pt, apart(pt.size());
                oxu::CtrPath path = width == 16 ? f.ctr : f.ctr32;
                path(f.nr, rk.rk(), a.data(), a.data(), n, c1.data());
                path(f.nr, rk.rk(), pt.data(), apart.data(), n, c3.data());
                ctr_model(f, rk.rk(), b, c2.data(), width);
                ASSERT_EQ(to_hex(b), to_hex(a));
                ASSERT_EQ(to_hex(b), to_hex(apart));
                ASSERT_EQ(to_hex(c2), to_hex(c1));
                ASSERT_EQ(to_hex(c2), to_hex(c3));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, GfniAvx2, ::testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<Form> &i) { return i.param.name; });
#endif

}  // namespace
