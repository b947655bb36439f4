// The vector Montgomery products, each run directly wherever the processor has it (the
// exponentiation picks only one of them): a b / R' mod N and the below-2N bound, against
// OpenSSL, for moduli of 8 to 65 words and inputs up to 2N - 1. The two-stream IFMA product
// against two single ones, and the paired exponentiation built on it against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <vector>

#include "cpu_features.h"
#include "mint_internal.h"
#include "prime_test_util.h"

#include "cpu_features.cpp"
#include "mint_mont_avx2.cpp"
#include "mint_mont_ifma.cpp"
#include "mint_exp.cpp"
#include "mint_arith.cpp"
#include "mint_basic.cpp"
#include "mint_mont.cpp"
#include "mint_mult.cpp"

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

// Random pairs of same-size products through the two-stream kernel equal the single kernel's,
// digit for digit, including aliased outputs (the squarings of an exponentiation).
TEST(MontKernels, TwoStreamsEqualOneAtATime) {
    if (!ifma_usable()) GTEST_SKIP() << "no IFMA on this processor";
    uint64_t seed = 5;
    auto next = [&seed] {  // splitmix64
        uint64_t z = (seed += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    };
    for (BWT nl : {8u, 15u, 32u, 33u, 64u, 65u}) {
        SCOPED_TRACE("words " + std::to_string(nl));
        size_t D = digits52_for(nl), L = ifma_lanes(D);
        std::vector<uint64_t> v[2][4];  // N, a, b, r of each stream
        uint64_t n0[2];
        for (int s = 0; s < 2; ++s) {
            BIGNUM *N = random_bn(nl, true);
            std::vector<BT32> nw = words(N, nl);
            n0[s] = neg_inverse_u64(nw[0] | (uint64_t)nw[1] << 32) & (((uint64_t)1 << 52) - 1);
            for (auto &x : v[s]) x.assign(L, 0);
            to_digits52(v[s][0].data(), D, nw.data(), nl);
            BN_free(N);
        }
        for (int round = 0; round < 30; ++round) {
            for (int s = 0; s < 2; ++s)
                for (int j = 1; j < 3; ++j) {
                    // Normalised digits of a value below 2^(32 nl - 1), so below N.
                    for (size_t i = 0; i < D; ++i) {
                        long room = (long)(32 * nl - 1) - 52 * (long)i;
                        int keep = room <= 0 ? 0 : room >= 52 ? 52 : (int)room;
                        v[s][j][i] = next() & (((uint64_t)1 << keep) - 1);
                    }
                }
            std::vector<uint64_t> want[2];
            for (int s = 0; s < 2; ++s) {
                want[s].assign(L, 0);
                amm_ifma(want[s].data(), v[s][1].data(), v[s][2].data(), v[s][0].data(), D, n0[s]);
            }
            const bool alias = round % 2 == 1;
            uint64_t *const r[2] = {alias ? v[0][1].data() : v[0][3].data(),
                                    alias ? v[1][1].data() : v[1][3].data()};
            const uint64_t *const a[2] = {v[0][1].data(), v[1][1].data()};
            const uint64_t *const b[2] = {v[0][2].data(), v[1][2].data()};
            const uint64_t *const N[2] = {v[0][0].data(), v[1][0].data()};
            amm_ifma2(r, a, b, N, D, n0);
            EXPECT_EQ(std::vector<uint64_t>(r[0], r[0] + L), want[0]) << "round " << round;
            EXPECT_EQ(std::vector<uint64_t>(r[1], r[1] + L), want[1]) << "round " << round;
        }
    }
}

#if defined(__x86_64__)
// The product's last step: lanes below 2^60 into 52-bit digits with the carries resolved in
// parallel, against one serial pass. Lanes of all ones that a carry must ripple through (within
// a register and across registers, up to the last digit kept) are where a parallel pass can go
// wrong; random products almost never make them.
template <size_t K>
__attribute__((target("avx512f"))) std::vector<uint64_t> carry_lanes(std::vector<uint64_t> v,
                                                                     size_t D) {
    __m512i T[K];
    for (size_t k = 0; k < K; ++k) T[k] = _mm512_loadu_si512((const void *)(v.data() + 8 * k));
    carry52<K>(T, D);
    for (size_t k = 0; k < K; ++k) _mm512_storeu_si512((void *)(v.data() + 8 * k), T[k]);
    return v;
}

TEST(MontKernels, CarryPassRipplesThroughFullDigits) {
    if (!ifma_usable()) GTEST_SKIP() << "no IFMA on this processor";
    const uint64_t full = ((uint64_t)1 << 52) - 1, top = ((uint64_t)1 << 60) - 1;
    uint64_t seed = 11;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 4;  // below 2^60
    };
    struct Case {
        size_t from, to;  // lanes [from, to) all ones, the lane below carrying out
        size_t D;
    };
    const Case cases[] = {{2, 3, 20}, {2, 8, 20},  {3, 12, 20}, {5, 20, 20}, {7, 17, 24},
                          {0, 0, 20}, {2, 24, 24}, {9, 19, 19}, {6, 23, 20}};
    for (const Case &c : cases)
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE("run " + std::to_string(c.from) + ".." + std::to_string(c.to) + " D " +
                         std::to_string(c.D) + " round " + std::to_string(round));
            std::vector<uint64_t> v(24);
            for (auto &x : v) x = round == 0 ? top : next();
            if (c.from < c.to) {
                v[c.from - 2] |= (uint64_t)1 << 59;     // carries into the lane below,
                v[c.from - 1] |= full;                  // which then carries out 1,
                for (size_t j = c.from; j < c.to; ++j)  // into lanes that are all
                    v[j] = (v[j] & ~full) | (full - (v[j - 1] >> 52));  // ones by then
            }
            std::vector<uint64_t> want(24, 0);
            uint64_t carry = 0;
            for (size_t j = 0; j < 24; ++j) {
                uint64_t x = v[j] + carry;
                want[j] = j < c.D ? (x & full) : 0;
                carry = x >> 52;
            }
            EXPECT_EQ(carry_lanes<3>(v, c.D), want);
        }
}
#endif

// The paired exponentiation (the private halves of an RSA key) against BN_mod_exp_mont on
// random moduli, bases and exponents, with exponents of unequal length, short and long
// exponents, bases above both moduli and bases at N - 1; and where it does not apply, it
// says so and writes nothing.
TEST(MontKernels, PairedExponentiationAgainstOpenssl) {
    if (!ifma_usable()) GTEST_SKIP() << "no IFMA on this processor";
    BN_CTX *ctx = BN_CTX_new();
    struct Case {
        BWT nl0, nl1;        // modulus words
        int ebits0, ebits1;  // exponent bits (0: random below the modulus)
        int base;            // 0 random below 2^(64 nl), 1: N0 - 1, 2: 1
    };
    // clang-format off
    const Case cases[] = {
        {32, 32, 0, 0, 0},     {32, 32, 1024, 1000, 0}, {32, 32, 1, 1024, 0},
        {32, 32, 5, 6, 0},     {32, 32, 0, 0, 1},       {32, 32, 0, 0, 2},
        {31, 32, 0, 0, 0},     {8, 8, 0, 0, 0},         {64, 64, 0, 0, 0},
        {65, 65, 2081, 17, 0}, {16, 16, 0, 0, 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("words " + std::to_string(c.nl0) + "/" + std::to_string(c.nl1) +
                         " round " + std::to_string(round));
            BIGNUM *N[2] = {random_bn(c.nl0, true), random_bn(c.nl1, true)};
            BIGNUM *E[2], *want[2];
            const int ebits[2] = {c.ebits0, c.ebits1};
            for (int s = 0; s < 2; ++s) {
                E[s] = BN_new();
                if (ebits[s] == 0)
                    BN_rand_range(E[s], N[s]);
                else
                    BN_rand(E[s], ebits[s], BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
            }
            BIGNUM *B = random_bn(c.nl0 > c.nl1 ? 2 * c.nl0 : 2 * c.nl1, false);
            if (c.base == 1) BN_sub(B, N[0], BN_value_one());
            if (c.base == 2) BN_one(B);
            for (int s = 0; s < 2; ++s) {
                want[s] = BN_new();
                BN_mod_exp_mont(want[s], B, E[s], N[s], ctx, nullptr);
            }
            MINT nm[2] = {prime_test::from_bn(N[0]), prime_test::from_bn(N[1])};
            MINT em[2] = {prime_test::from_bn(E[0]), prime_test::from_bn(E[1])};
            MINT bm = prime_test::from_bn(B), out[2];
            MINT *const r[2] = {&out[0], &out[1]};
            const MINT *const e[2] = {&em[0], &em[1]}, *const n[2] = {&nm[0], &nm[1]};
            ASSERT_EQ(mont_exp_mod2(r, &bm, e, n), 0);
            for (int s = 0; s < 2; ++s) {
                EXPECT_EQ(out[s].count, nm[s].count);  // as MINT_mont_exp_mod writes it
                BIGNUM *got = prime_test::to_bn(out[s]);
                EXPECT_EQ(BN_cmp(got, want[s]), 0) << "stream " << s;
                BN_free(got);
                BN_free(want[s]);
                BN_free(E[s]);
                BN_free(N[s]);
            }
            BN_free(B);
        }
    }
    // Not for it: moduli of different digit counts, an even or short modulus, a zero exponent,
    // a base that a modulus divides.
    BIGNUM *P = random_bn(32, true), *Q = random_bn(32, true);
    MINT p = prime_test::from_bn(P), q = prime_test::from_bn(Q), big = prime_test::from_bn(P);
    MINT small = p, even = p, zero, one, out[2];
    MINT_SetBy2ExpN(&big, 1200);
    MINT_AddInteger(&big, &big, 1);
    small.count = 7;
    even.words[0] &= ~1u;
    MINT_SetByInteger(&zero, 0);
    MINT_SetByInteger(&one, 1);
    const struct {
        const MINT *base, *e0, *n0, *n1;
    } refused[] = {
        {&one, &one, &p, &big}, {&one, &one, &small, &small}, {&one, &one, &even, &q},
        {&one, &zero, &p, &q},  {&p, &one, &p, &q},
    };
    for (const auto &x : refused) {
        out[0].count = out[1].count = 12345;
        MINT *const r[2] = {&out[0], &out[1]};
        const MINT *const e[2] = {x.e0, &one}, *const n[2] = {x.n0, x.n1};
        EXPECT_EQ(mont_exp_mod2(r, x.base, e, n), 1);
        EXPECT_EQ(out[0].count, 12345u);
        EXPECT_EQ(out[1].count, 12345u);
    }
    BN_free(P);
    BN_free(Q);
    BN_CTX_free(ctx);
}

// The single exponentiation on 2048-bit moduli against BN_mod_exp_mont.
TEST(MontKernels, ExponentiationAgainstOpenssl) {
    BN_CTX *ctx = BN_CTX_new();
    for (int round = 0; round < 6; ++round) {
        BIGNUM *N = random_bn(64, true), *E = BN_new(), *B = random_bn(64, false), *want = BN_new();
        BN_rand_range(E, N);
        BN_mod_exp_mont(want, B, E, N, ctx, nullptr);
        MINT n = prime_test::from_bn(N), e = prime_test::from_bn(E), b = prime_test::from_bn(B), r;
        ASSERT_EQ(MINT_mont_exp_mod(&r, &b, &e, &n), 0);
        BIGNUM *got = prime_test::to_bn(r);
        EXPECT_EQ(BN_cmp(got, want), 0) << "round " << round;
        BN_free(got);
        BN_free(N);
        BN_free(E);
        BN_free(B);
        BN_free(want);
    }
    BN_CTX_free(ctx);
}

}  // namespace
