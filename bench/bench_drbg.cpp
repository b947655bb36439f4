// Latency of one 256-bit one-shot draw. HASHDRBG_GetRandNum and HMACDRBG_GetRandNum instantiate
// a generator (SHA-224) from fresh operating-system entropy on every call, draw twice and compare
// the draws (the continuous test), then wipe it. The references do the same with OpenSSL's
// HASH-DRBG and HMAC-DRBG (EVP_RAND, SHA-224, strength 128, seeded from the system by the
// provider). The bare getrandom system call, the entropy every call needs, is the floor.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <string.h>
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

// A fresh OpenSSL generator per draw: instantiate, two draws compared, free.
void opensslOneShot(benchmark::State &st, const char *name) {
    EVP_RAND *rand = EVP_RAND_fetch(nullptr, name, nullptr);
    if (rand == nullptr) {
        st.SkipWithError("OpenSSL lacks the generator");
        return;
    }
    OSSL_PARAM params[3], *p = params;
    if (strcmp(name, "HMAC-DRBG") == 0)
        *p++ = OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_MAC, const_cast<char *>("HMAC"), 0);
    *p++ =
        OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_DIGEST, const_cast<char *>("SHA224"), 0);
    *p = OSSL_PARAM_construct_end();
    unsigned char out[32], again[32];
    for (auto _ : st) {
        EVP_RAND_CTX *ctx = EVP_RAND_CTX_new(rand, nullptr);
        if (ctx == nullptr || EVP_RAND_instantiate(ctx, 128, 0, nullptr, 0, params) != 1 ||
            EVP_RAND_generate(ctx, out, sizeof out, 128, 0, nullptr, 0) != 1 ||
            EVP_RAND_generate(ctx, again, sizeof again, 128, 0, nullptr, 0) != 1 ||
            memcmp(out, again, sizeof out) == 0)
            st.SkipWithError("OpenSSL's draw failed");
        EVP_RAND_CTX_free(ctx);
        benchmark::DoNotOptimize(out);
    }
    EVP_RAND_free(rand);
}

void getrandomCall(benchmark::State &st) {
    unsigned char out[32];
    for (auto _ : st) {
        if (getrandom(out, sizeof out, 0) != (ssize_t)sizeof out) st.SkipWithError("getrandom");
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(hashOneShot)->Name("hash_drbg_oneshot256/ours");
BENCHMARK_CAPTURE(opensslOneShot, hash, "HASH-DRBG")->Name("hash_drbg_oneshot256/ref");
BENCHMARK(hmacOneShot)->Name("hmac_drbg_oneshot256/ours");
BENCHMARK_CAPTURE(opensslOneShot, hmac, "HMAC-DRBG")->Name("hmac_drbg_oneshot256/ref");
BENCHMARK(hashOneShot)->Name("oneshot256_vs_getrandom/ours");
BENCHMARK(getrandomCall)->Name("oneshot256_vs_getrandom/ref");

}  // namespace

KREL_BENCH_MAIN()
