// Prime generation: a 1024-bit strong prime (the half of a 2048-bit RSA modulus, auxiliary
// primes of 448, 448 and 320 bits) and a 2048-bit RSA prime pair (two 1024-bit primes with
// gcd(p - 1, 65537) = 1, plain and strong), beside OpenSSL's BN_generate_prime_ex in-process
// (OpenSSL makes no strong primes: its plain prime of the same size is the reference). Prime
// search times vary a lot from draw to draw, so each case runs for several seconds.
#include <openssl/bn.h>

#include "oxu_cc-3.2/prime.h"
#include "ratio.h"

namespace {

const BWT kHalf = 1024;
const BWT kBits1 = 2 * kHalf / 4 - 2 * kHalf / 32;  // 448
const BWT kBits3 = kBits1 - 2 * kHalf / 16;         // 320

MINT e65537() {
    MINT e;
    MINT_SetByInteger(&e, 65537);
    return e;
}

void strong_ours(benchmark::State &st) {
    MINT p, e = e65537();
    for (auto _ : st) {
        if (PRIME_GenerateStrongPrime(&p, kHalf, kHalf, &e, kBits1, kBits1, kBits3) != 0)
            st.SkipWithError("generation failed");
        benchmark::DoNotOptimize(p);
    }
}

void pair_plain_ours(benchmark::State &st) {
    MINT p, q, e = e65537();
    for (auto _ : st) {
        if (PRIME_GeneratePrime(&p, kHalf, kHalf, &e) != 0 ||
            PRIME_GeneratePrime(&q, kHalf, kHalf, &e) != 0)
            st.SkipWithError("generation failed");
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(q);
    }
}

void pair_strong_ours(benchmark::State &st) {
    MINT p, q, e = e65537();
    for (auto _ : st) {
        if (PRIME_GenerateStrongPrime(&p, kHalf, kHalf, &e, kBits1, kBits1, kBits3) != 0 ||
            PRIME_GenerateStrongPrime(&q, kHalf, kHalf, &e, kBits1, kBits1, kBits3) != 0)
            st.SkipWithError("generation failed");
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(q);
    }
}

// One OpenSSL prime of kHalf bits with gcd(p - 1, 65537) = 1, as RSA key generation wants.
void ossl_prime(BIGNUM *p, BIGNUM *t, BN_CTX *ctx) {
    BIGNUM *e = BN_new();
    BN_set_word(e, 65537);
    do {
        BN_generate_prime_ex(p, kHalf, 0, nullptr, nullptr, nullptr);
        BN_sub(t, p, BN_value_one());
        BN_gcd(t, t, e, ctx);
    } while (!BN_is_one(t));
    BN_free(e);
}

void one_ref(benchmark::State &st) {
    BIGNUM *p = BN_new(), *t = BN_new();
    BN_CTX *ctx = BN_CTX_new();
    for (auto _ : st) {
        ossl_prime(p, t, ctx);
        benchmark::DoNotOptimize(p);
    }
    BN_CTX_free(ctx);
    BN_free(t);
    BN_free(p);
}

void pair_ref(benchmark::State &st) {
    BIGNUM *p = BN_new(), *q = BN_new(), *t = BN_new();
    BN_CTX *ctx = BN_CTX_new();
    for (auto _ : st) {
        ossl_prime(p, t, ctx);
        ossl_prime(q, t, ctx);
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(q);
    }
    BN_CTX_free(ctx);
    BN_free(t);
    BN_free(q);
    BN_free(p);
}

BENCHMARK(strong_ours)->Name("strong_prime_1024/ours")->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(one_ref)->Name("strong_prime_1024/ref")->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(pair_plain_ours)->Name("rsa2048_pair/ours")->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(pair_ref)->Name("rsa2048_pair/ref")->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(pair_strong_ours)
    ->Name("rsa2048_pair_strong/ours")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5);
BENCHMARK(pair_ref)->Name("rsa2048_pair_strong/ref")->Unit(benchmark::kMillisecond)->MinTime(5);

}  // namespace

KREL_BENCH_MAIN()
