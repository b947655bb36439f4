// Latency of one 256-bit one-shot draw: HASHDRBG_GetRandNum (fresh entropy, instantiate,
// two requests and their comparison on every call) beside OpenSSL's RAND_bytes and the bare
// getrandom system call. Each reference appears as its own "<case>/ref".
#include <openssl/rand.h>
#include <sys/random.h>

#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_cc-3.2/hmac_drbg.h"
#include "ratio.h"

namespace {

void hashOneShot(benchmark::State &st) {
    BYTE out[32];
    for (auto _ : st) {
        if (HASHDRBG_GetRandNum(out, 256) != 0) st.SkipWithError("HASHDRBG_GetRandNum failed");
        benchmark::DoNotOptimize(out);
    }
}

void hmacOneShot(benchmark::State &st) {
    BYTE out[32];
    for (auto _ : st) {
        if (HMACDRBG_GetRandNum(out, 256) != 0) st.SkipWithError("HMACDRBG_GetRandNum failed");
        benchmark::DoNotOptimize(out);
    }
}

void opensslRandBytes(benchmark::State &st) {
    unsigned char out[32];
    for (auto _ : st) {
        if (RAND_bytes(out, sizeof out) != 1) st.SkipWithError("RAND_bytes failed");
        benchmark::DoNotOptimize(out);
    }
}

void getrandomCall(benchmark::State &st) {
    unsigned char out[32];
    for (auto _ : st) {
        if (getrandom(out, sizeof out, 0) != (ssize_t)sizeof out) st.SkipWithError("getrandom");
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(hashOneShot)->Name("oneshot256_vs_RAND_bytes/ours");
BENCHMARK(opensslRandBytes)->Name("oneshot256_vs_RAND_bytes/ref");
BENCHMARK(hashOneShot)->Name("oneshot256_vs_getrandom/ours");
BENCHMARK(getrandomCall)->Name("oneshot256_vs_getrandom/ref");
BENCHMARK(hmacOneShot)->Name("hmac_oneshot256_vs_RAND_bytes/ours");
BENCHMARK(opensslRandBytes)->Name("hmac_oneshot256_vs_RAND_bytes/ref");

}  // namespace

KREL_BENCH_MAIN()
