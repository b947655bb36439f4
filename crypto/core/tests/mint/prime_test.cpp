// Prime testing and generation: the round table, Miller-Rabin against OpenSSL on random odd
// numbers and Carmichael numbers, generated primes checked by `openssl prime`, the residue
// class and strong-prime structure (factored with coreutils `factor`), bounded failures. Under an
// emulator the random odd numbers are fewer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "emulation.h"
#include "openssl_keys.h"
#include "oxu_cc-3.2/mint_rand.h"
#include "oxu_cc-3.2/prime.h"
#include "prime_test_util.h"

using namespace prime_test;

namespace {

MINT mint_of(uint64_t v) {
    MINT x;
    x.count = 2;
    x.words[0] = (BT32)v;
    x.words[1] = (BT32)(v >> 32);
    while (x.count > 0 && x.words[x.count - 1] == 0) --x.count;
    return x;
}

MINT mint_dec(const std::string &d) {
    BIGNUM *bn = nullptr;
    EXPECT_GT(BN_dec2bn(&bn, d.c_str()), 0) << d;
    MINT x = from_bn(bn);
    BN_free(bn);
    return x;
}

// Random odd number of exactly `bits` bits from a seeded engine (reproducible cases).
MINT random_odd(std::mt19937_64 &rng, int bits) {
    MINT x;
    x.count = (BWT)((bits + 31) / 32);
    for (BWT i = 0; i < x.count; ++i) x.words[i] = (BT32)rng();
    if (bits % 32) x.words[x.count - 1] &= (1u << (bits % 32)) - 1;
    x.words[(bits - 1) / 32] |= 1u << ((bits - 1) % 32);
    x.words[0] |= 1;
    return x;
}

BWT mr(MINT x) { return PRIME_MRTest(&x, PRIME_SelectMRIter(MINT_GetBitLength(&x))); }

// Exact primality of a small number by trial division.
bool small_prime(uint64_t v) {
    for (uint64_t d = 2; d * d <= v; ++d)
        if (v % d == 0) return false;
    return v > 1;
}

TEST(Prime, SelectMRIterTable) {
    const struct {
        BWT bits, rounds;
    } table[] = {{4160, 2}, {2048, 2}, {1854, 2}, {1853, 3}, {1536, 3}, {1233, 3}, {1232, 4},
                 {1025, 4}, {1024, 4}, {1023, 4}, {927, 4},  {926, 5},  {747, 5},  {746, 6},
                 {627, 6},  {626, 7},  {543, 7},  {542, 8},  {513, 8},  {512, 8},  {511, 8},
                 {480, 8},  {479, 17}, {253, 17}, {252, 25}, {200, 25}, {191, 25}, {190, 34},
                 {161, 34}, {160, 34}, {159, 50}, {64, 50},  {1, 50},   {0, 50}};
    for (const auto &c : table) EXPECT_EQ(PRIME_SelectMRIter(c.bits), c.rounds) << c.bits;
}

TEST(Prime, MRTestEdgeCases) {
    // 2^127 - 1 is prime; 2003 * 2011 has no factor in the table.
    MINT m127;
    p_max(&m127, 127);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(PRIME_MRTest(&m127, 17), 1u);
    MINT c = mint_of(2003ull * 2011ull);
    EXPECT_EQ(PRIME_MRTest(&c, 50), 0u);
    // p = 3 (mod 4): s = 1, no squaring round.
    MINT p3 = mint_of(1000003);  // prime, 1000003 = 3 mod 4
    for (int i = 0; i < 20; ++i) EXPECT_EQ(PRIME_MRTest(&p3, 50), 1u);
    // Even numbers, 2 included, and 0.
    for (uint64_t v : {0ull, 2ull, 4ull, 1000000ull, (1ull << 63)}) {
        MINT x = mint_of(v);
        EXPECT_EQ(PRIME_MRTest(&x, 50), 0u) << v;
    }
    // Odd numbers up to 1999 are answered exactly; rounds 0 still answers after trial division.
    for (uint64_t v = 1; v < 2100; v += 2) {
        MINT x = mint_of(v);
        EXPECT_EQ(PRIME_MRTest(&x, 50), small_prime(v) ? 1u : 0u) << v;
    }
    MINT x = mint_of(2003ull * 2011ull);
    EXPECT_EQ(PRIME_MRTest(&x, 0), 1u);  // no round asked: only trial division
    // The count is normalised in place, the value kept.
    MINT big = m127;
    big.words[4] = 0;
    big.words[5] = 0;
    big.count = 6;
    EXPECT_EQ(PRIME_MRTest(&big, 17), 1u);
    EXPECT_EQ(big.count, 4u);
    EXPECT_EQ(MINT_Compare(&big, &m127), 0);
    // Beyond the exponentiation limit nothing can be proven: 0.
    MINT huge;
    p_max(&huge, MINT_MAX_MODULUS_BITS + 1);
    EXPECT_EQ(PRIME_MRTest(&huge, 2), 0u);
}

TEST(Prime, MRTestAgreesWithOpenSSLOnRandomOddNumbers) {
    std::mt19937_64 rng(20261214);
    const int kCases = krel_test::rounds(10000, 2000);
    int primes = 0;
    std::vector<std::string> sample;
    std::vector<bool> sample_ours;
    for (int i = 0; i < kCases; ++i) {
        // Mostly small and medium sizes (the test runs under the sanitizers), some large.
        int bits = i % 100 == 0 ? 1024 + (int)(rng() % 1025) : 12 + (int)(rng() % 500);
        MINT x = random_odd(rng, bits);
        bool want = ossl_prime(x);
        BWT got = mr(x);
        ASSERT_EQ(got, want ? 1u : 0u) << dec(x);
        primes += want;
        if (i % 200 == 0) {
            sample.push_back(dec(x));
            sample_ours.push_back(got == 1);
        }
    }
    EXPECT_GT(primes, 20);  // the prime path is exercised too
    EXPECT_EQ(cli_prime(sample), sample_ours);
}

TEST(Prime, MRTestAgreesWithOpenSSLOnPrimes) {
    // OpenSSL's primes of many sizes, and their neighbours p + 2 (mostly composite).
    std::vector<std::string> sample;
    for (int bits : {12, 13, 16, 31, 32, 33, 63, 64, 65, 100, 159, 160, 161, 256, 512, 768, 1024}) {
        BIGNUM *p = krel_test::openssl_prime(bits);
        ASSERT_NE(p, nullptr) << bits;
        MINT x = from_bn(p);
        EXPECT_EQ(mr(x), 1u) << bits;
        MINT y;
        MINT_AddInteger(&y, &x, 2);
        EXPECT_EQ(mr(y), ossl_prime(y) ? 1u : 0u) << bits;
        BN_free(p);
    }
}

// Carmichael numbers fool the Fermat test for every base coprime to them.
TEST(Prime, MRTestRejectsCarmichaelNumbers) {
    std::vector<MINT> nums;
    for (uint64_t v :
         {561,    1105,   1729,   2465,   2821,   6601,   8911,   10585,  15841,  29341,  41041,
          46657,  52633,  62745,  63973,  75361,  101101, 115921, 126217, 162401, 172081, 188461,
          252601, 278545, 294409, 314821, 334153, 340561, 399001, 410041, 449065, 488881, 512461})
        nums.push_back(mint_of(v));
    // Chernick numbers (6k+1)(12k+1)(18k+1) with three prime factors, all above the trial-division
    // table, so only Miller-Rabin can reject them. Their factors are small enough for trial
    // division, which finds them much faster than OpenSSL's many-round test.
    BN_CTX *ctx = BN_CTX_new();
    for (uint64_t k = 334; nums.size() < 120 && k < 2000000; ++k) {
        uint64_t f[3] = {6 * k + 1, 12 * k + 1, 18 * k + 1};
        bool ok = true;
        for (uint64_t q : f) ok = ok && small_prime(q);
        if (!ok) continue;
        BIGNUM *n = BN_new(), *t = BN_new();
        BN_set_word(n, f[0]);
        for (int i = 1; i < 3; ++i) {
            BN_set_word(t, f[i]);
            BN_mul(n, n, t, ctx);
        }
        nums.push_back(from_bn(n));
        BN_free(t);
        BN_free(n);
    }
    BN_CTX_free(ctx);
    ASSERT_GE(nums.size(), 100u);
    std::vector<std::string> decs;
    for (const MINT &n : nums) {
        EXPECT_EQ(mr(n), 0u) << dec(n);
        EXPECT_FALSE(ossl_prime(n)) << dec(n);
        if (decs.size() < 40) decs.push_back(dec(n));
    }
    for (bool v : cli_prime(decs)) EXPECT_FALSE(v);
}

TEST(Prime, GeneratedPrimesPassOpenSSL) {
    struct Case {
        BWT minBits, maxBits;
        bool e65537;
    } cases[] = {{2, 2, false},     {3, 8, false},    {16, 16, false},
                 {17, 40, true},    {64, 64, true},   {100, 160, false},
                 {160, 160, false}, {256, 256, true}, {511, 512, true}};
    std::vector<std::string> decs;
    MINT e;
    MINT_SetByInteger(&e, 65537);
    for (const auto &c : cases) {
        for (int rep = 0; rep < 3; ++rep) {
            MINT p;
            memset(&p, 0xA5, sizeof p);
            ASSERT_EQ(PRIME_GeneratePrime(&p, c.minBits, c.maxBits, c.e65537 ? &e : nullptr), 0);
            BWT bl = MINT_GetBitLength(&p);
            EXPECT_GE(bl, c.minBits);
            EXPECT_LE(bl, c.maxBits);
            EXPECT_TRUE(p.count == 0 || p.words[p.count - 1] != 0) << "normalised";
            EXPECT_TRUE(ossl_prime(p)) << dec(p);
            if (c.e65537) {
                BIGNUM *bn = to_bn(p);
                EXPECT_NE(BN_mod_word(bn, 65537), 1u);  // p - 1 not a multiple of 65537
                BN_free(bn);
            }
            decs.push_back(dec(p));
        }
    }
    for (bool v : cli_prime(decs)) EXPECT_TRUE(v);
}

TEST(Prime, GenerationRefusesWhatCannotBeMet) {
    MINT p, e;
    EXPECT_EQ(PRIME_GeneratePrime(&p, 65, 64, nullptr), -1);
    EXPECT_EQ(p.count, 0u);
    EXPECT_EQ(PRIME_GeneratePrime(&p, 1, 1, nullptr), -1);
    EXPECT_EQ(PRIME_GeneratePrime(&p, 2100, 2100, nullptr), -1);
    // gcd(p - 1, 4) is never 1 for an odd p: the bounded search gives up instead of spinning.
    MINT_SetByInteger(&e, 4);
    EXPECT_EQ(PRIME_GeneratePrime(&p, 16, 16, &e), -1);
    EXPECT_EQ(p.count, 0u);
    // An even residue class holds no odd prime; an empty range holds none at all.
    MINT r, m;
    MINT_SetByInteger(&r, 4);
    MINT_SetByInteger(&m, 10);
    EXPECT_EQ(PRIME_GeneratePrimeCongruence(&p, &r, &m, 32, 32, nullptr), -1);
    MINT_SetByInteger(&r, 1);
    p_min(&m, 40);  // 2m is 2^40: no p of 32 bits is r' + k 2m beyond r' = 1
    EXPECT_EQ(PRIME_GeneratePrimeCongruence(&p, &r, &m, 32, 32, nullptr), -1);
    // r = 0 gives r' = m = 11: every candidate is a multiple of 11.
    MINT zero;
    zero.count = 0;
    MINT_SetByInteger(&m, 11);
    EXPECT_EQ(PRIME_GeneratePrimeCongruence(&p, &zero, &m, 64, 64, nullptr), -1);
    EXPECT_EQ(PRIME_GeneratePrimeCongruence(&p, &r, &zero, 32, 32, nullptr), -1);
}

TEST(Prime, CongruencePrimesLieInTheirClassAndRange) {
    struct Case {
        uint64_t r, m;
        BWT minBits, maxBits;
    } cases[] = {{1, 11, 64, 64},      {2, 11, 64, 64},       {7, 11, 33, 40}, {5, 3, 20, 20},
                 {1, 1000003, 48, 48}, {12, 1000003, 64, 64}, {3, 8, 24, 24}};
    std::vector<std::string> decs;
    for (const auto &c : cases) {
        MINT r = mint_of(c.r), m = mint_of(c.m);
        uint64_t rp = c.r % 2 ? c.r : c.r + c.m;
        for (int rep = 0; rep < 10; ++rep) {
            MINT p;
            ASSERT_EQ(PRIME_GeneratePrimeCongruence(&p, &r, &m, c.minBits, c.maxBits, nullptr), 0)
                << c.r << " " << c.m;
            BWT bl = MINT_GetBitLength(&p);
            EXPECT_GE(bl, c.minBits);
            EXPECT_LE(bl, c.maxBits);
            BIGNUM *bn = to_bn(p);
            EXPECT_EQ(BN_mod_word(bn, 2 * c.m), rp % (2 * c.m)) << dec(p);
            BN_free(bn);
            EXPECT_TRUE(ossl_prime(p)) << dec(p);
            if (rep == 0) decs.push_back(dec(p));
        }
    }
    for (bool v : cli_prime(decs)) EXPECT_TRUE(v);
}

// Prime factors of n by coreutils `factor` (sizes here keep it fast).
std::vector<std::string> factors(const std::string &n) {
    std::string out = run("factor " + n);
    std::istringstream in(out.substr(out.find(':') + 1));
    std::vector<std::string> f;
    std::string s;
    while (in >> s) f.push_back(s);
    return f;
}

int bits_of(const std::string &d) {
    MINT x = mint_dec(d);
    return (int)MINT_GetBitLength(&x);
}

TEST(Prime, StrongPrimesHaveTheirStructure) {
    // p - 1 has a prime factor p1 of bits1 bits, p1 - 1 one of bits3 bits, p + 1 one of bits2.
    const BWT bits = 88, bits1 = 30, bits2 = 32, bits3 = 14;
    for (int rep = 0; rep < 6; ++rep) {
        MINT p;
        ASSERT_EQ(PRIME_GenerateStrongPrime(&p, bits, bits, nullptr, bits1, bits2, bits3), 0);
        ASSERT_EQ(MINT_GetBitLength(&p), bits);
        ASSERT_TRUE(ossl_prime(p)) << dec(p);
        MINT pm1, pp1;
        MINT_SubInteger(&pm1, &p, 1);
        MINT_AddInteger(&pp1, &p, 1);
        bool down = false, up = false;
        for (const auto &f : factors(dec(pm1))) {
            if (bits_of(f) != (int)bits1) continue;
            MINT f1 = mint_dec(f), f1m1;
            MINT_SubInteger(&f1m1, &f1, 1);
            for (const auto &g : factors(dec(f1m1))) down = down || bits_of(g) == (int)bits3;
        }
        for (const auto &f : factors(dec(pp1))) up = up || bits_of(f) == (int)bits2;
        EXPECT_TRUE(down) << "p - 1 structure of " << dec(p);
        EXPECT_TRUE(up) << "p + 1 structure of " << dec(p);
    }
}

TEST(Prime, StrongPrimeForRsaSizes) {
    // A 1024-bit modulus: 512-bit primes from auxiliary primes of 224, 224 and 160 bits.
    MINT e, p;
    MINT_SetByInteger(&e, 65537);
    ASSERT_EQ(PRIME_GenerateStrongPrime(&p, 512, 512, &e, 224, 224, 160), 0);
    EXPECT_EQ(MINT_GetBitLength(&p), 512u);
    EXPECT_TRUE(ossl_prime(p));
    BIGNUM *bn = to_bn(p);
    EXPECT_NE(BN_mod_word(bn, 65537), 1u);
    BN_free(bn);
    EXPECT_TRUE(cli_prime({dec(p)})[0]);
    // Auxiliary sizes that leave no room: refused.
    EXPECT_EQ(PRIME_GenerateStrongPrime(&p, 64, 64, &e, 60, 60, 40), -1);
    EXPECT_EQ(p.count, 0u);
}

TEST(Prime, PMaxPMin) {
    MINT x;
    ASSERT_EQ(p_max(&x, 33), 0);
    EXPECT_EQ(x.count, 2u);
    EXPECT_EQ(x.words[0], 0xFFFFFFFFu);
    EXPECT_EQ(x.words[1], 1u);
    ASSERT_EQ(p_min(&x, 33), 0);
    EXPECT_EQ(x.count, 2u);
    EXPECT_EQ(x.words[0], 0u);
    EXPECT_EQ(x.words[1], 1u);
    p_max(&x, 0);
    EXPECT_EQ(x.count, 0u);
    p_min(&x, 0);
    EXPECT_EQ(x.count, 0u);
    ASSERT_EQ(p_max(&x, 64), 0);
    EXPECT_EQ(x.count, 2u);
    EXPECT_EQ(x.words[1], 0xFFFFFFFFu);
    EXPECT_EQ(p_max(&x, 4161), -1);
    EXPECT_EQ(p_min(&x, 4161), -1);
}

}  // namespace
