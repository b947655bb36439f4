// The vector Montgomery products, each run directly wherever the processor has it (the
// exponentiation picks only one of them): a b / R' mod N and the below-2N bound, against
// OpenSSL, for moduli of 8 to 65 words and inputs up to 2N - 1.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <vector>

#include "cpu_features.h"
#include "mint_internal.h"
#include "prime_test_util.h"

#include "cpu_features.cpp"
#include "mint_mont_avx2.cpp"
#include "mint_mont_ifma.cpp"

using namespace oxu::mint;

namespace {

struct Kernel {
    const char *name;
    bool usable;
    unsigned digit_bits;
    size_t (*digits)(BWT nl);
    size_t (*lanes)(size_t D);
    void (*to)(uint64_t *, size_t, const BT32 *, BWT);
    void (*from)(BT32 *, BWT, const uint64_t *, size_t);
    void (*mul)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *, size_t, uint64_t);
};

size_t avx2_lanes(size_t D) { return D + kDigitPad; }

std::vector<Kernel> kernels() {
    return {{"avx2", oxu::cpu_has(oxu::CPU_AVX2), 28, digits_for, avx2_lanes, to_digits,
             from_digits, amm_avx2},
            {"ifma", ifma_usable(), 52, digits52_for, ifma_lanes, to_digits52, from_digits52,
             amm_ifma}};
}

// A BIGNUM of nl words from OpenSSL's generator; odd with the top bit set when asked.
BIGNUM *random_bn(BWT nl, bool modulus) {
    BIGNUM *x = BN_new();
    BN_rand(x, 32 * (int)nl, modulus ? BN_RAND_TOP_ONE : BN_RAND_TOP_ANY,
            modulus ? BN_RAND_BOTTOM_ODD : BN_RAND_BOTTOM_ANY);
    return x;
}

std::vector<BT32> words(const BIGNUM *x, BWT n) {
    MINT m = prime_test::from_bn(x);
    std::vector<BT32> w(n + 1, 0);
    for (BWT i = 0; i < m.count && i < n + 1; ++i) w[i] = m.words[i];
    return w;
}

TEST(MontKernels, ProductsAgainstOpenssl) {
    BN_CTX *ctx = BN_CTX_new();
    for (const Kernel &k : kernels()) {
        if (!k.usable) {
            printf("%s: not on this processor\n", k.name);
            continue;
        }
        for (BWT nl : {8u, 16u, 31u, 32u, 33u, 48u, 64u, 65u}) {
            SCOPED_TRACE(std::string(k.name) + " words " + std::to_string(nl));
            BIGNUM *N = random_bn(nl, true);
            size_t D = k.digits(nl), L = k.lanes(D);
            std::vector<BT32> nw = words(N, nl);
            uint64_t n64 = nw[0] | (uint64_t)nw[1] << 32;
            uint64_t n0 = neg_inverse_u64(n64) & (((uint64_t)1 << k.digit_bits) - 1);
            std::vector<uint64_t> Nd(L), ad(L), bd(L), rd(L);
            k.to(Nd.data(), D, nw.data(), nl);
            // 1 / R' mod N.
            BIGNUM *R = BN_new(), *Rinv = BN_new(), *two_n = BN_new();
            BN_set_bit(R, (int)(k.digit_bits * D));
            BN_mod(R, R, N, ctx);
            BN_mod_inverse(Rinv, R, N, ctx);
            BN_lshift1(two_n, N);
            for (int round = 0; round < 40; ++round) {
                // Inputs below N, then up to 2N - 1 (the bound the exponentiation relies on).
                BIGNUM *a = random_bn(nl, false), *b = random_bn(nl, false);
                BN_mod(a, a, round < 20 ? N : two_n, ctx);
                BN_mod(b, b, round < 20 ? N : two_n, ctx);
                if (round == 39) {
                    BN_sub(a, two_n, BN_value_one());
                    BN_copy(b, a);
                }
                std::vector<BT32> aw = words(a, nl + 1), bw = words(b, nl + 1);
                k.to(ad.data(), D, aw.data(), nl + 1);
                k.to(bd.data(), D, bw.data(), nl + 1);
                const bool square = round % 3 == 0;
                k.mul(rd.data(), ad.data(), square ? ad.data() : bd.data(), Nd.data(), D, n0);
                std::vector<BT32> rw(nl + 2, 0);
                k.from(rw.data(), nl + 2, rd.data(), D);
                MINT rm;
                rm.count = nl + 2;
                for (BWT i = 0; i < nl + 2; ++i) rm.words[i] = rw[i];
                BIGNUM *r = prime_test::to_bn(rm), *want = BN_new();
                BN_mod_mul(want, a, square ? a : b, N, ctx);
                BN_mod_mul(want, want, Rinv, N, ctx);
                EXPECT_LT(BN_cmp(r, two_n), 0) << "round " << round;
                BN_mod(r, r, N, ctx);
                EXPECT_EQ(BN_cmp(r, want), 0) << "round " << round;
                for (size_t i = 0; i < D; ++i)
                    ASSERT_LT(rd[i], (uint64_t)1 << k.digit_bits) << "digit " << i;
                BN_free(r);
                BN_free(want);
                BN_free(a);
                BN_free(b);
            }
            BN_free(R);
            BN_free(Rinv);
            BN_free(two_n);
            BN_free(N);
        }
    }
    BN_CTX_free(ctx);
}

}  // namespace
