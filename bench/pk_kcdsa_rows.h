// KCDSA-2048/224 with SHA-224 beside OpenSSL's DSA-2048/224 with SHA-224 (no KCDSA there; DSA
// does the same work: one exponentiation with a 224-bit exponent to sign, two to verify).
// Both sides sign a digest (KCDSA_SSA_S_Hash, EVP_PKEY_sign). Parameter generation is timed
// too (KCDSA_GenParam against DSA paramgen, the mean of a few runs: searches vary).
// Included once by bench_pk.cpp.
#pragma once
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>

#include <vector>

#include "ossl_dsa.h"
#include "oxu_cc-3.2/kcdsa.h"
#include "oxu_cc-3.2/sha.h"
#include "ratio.h"

namespace kcdsa_bench {

const BYTE kDigest[28] = {0x4b, 0x43, 0x44, 0x53, 0x41, 0x20, 0x62, 0x65, 0x6e, 0x63,
                          0x68, 0x20, 0x64, 0x69, 0x67, 0x65, 0x73, 0x74, 0x20, 0x6f,
                          0x66, 0x20, 0x32, 0x38, 0x20, 0x6f, 0x63, 0x74};

struct Keys {
    KCDSAParam param;
    MINT x, y;
    EVP_PKEY *dsa = nullptr;
    Keys() {
        KCDSA_GenParam(&param, 2048, 224);
        KCDSA_GenKey(&x, &y, &param);
        dsa = ossl_dsa::key_2048_224();
    }
};

Keys &keys() {
    static Keys k;
    return k;
}

std::vector<unsigned char> dsa_sign(EVP_PKEY *pkey) {
    return ossl_dsa::sign(pkey, kDigest, sizeof kDigest);
}

void sign_ours(benchmark::State &st) {
    Keys &k = keys();
    KCDSASignature sig;
    for (auto _ : st) {
        if (KCDSA_SSA_S_Hash(&sig, kDigest, sizeof kDigest, &k.x, &k.param, &sha224, &k.y) != 0)
            st.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig);
    }
}

void sign_ref(benchmark::State &st) {
    Keys &k = keys();
    for (auto _ : st) {
        if (dsa_sign(k.dsa).empty()) st.SkipWithError("sign failed");
    }
}

void verify_ours(benchmark::State &st) {
    Keys &k = keys();
    KCDSASignature sig;
    KCDSA_SSA_S_Hash(&sig, kDigest, sizeof kDigest, &k.x, &k.param, &sha224, &k.y);
    for (auto _ : st) {
        if (KCDSA_SSA_V_Hash(&sig, kDigest, sizeof kDigest, &k.y, &k.param, &sha224) != 0)
            st.SkipWithError("verify failed");
    }
}

void verify_ref(benchmark::State &st) {
    Keys &k = keys();
    std::vector<unsigned char> sig = dsa_sign(k.dsa);
    for (auto _ : st) {
        if (!ossl_dsa::verify(k.dsa, sig, kDigest, sizeof kDigest))
            st.SkipWithError("verify failed");
    }
}

void paramgen_ours(benchmark::State &st) {
    KCDSAParam p;
    for (auto _ : st) {
        if (KCDSA_GenParam(&p, 2048, 224) != 0) st.SkipWithError("generation failed");
        benchmark::DoNotOptimize(p);
    }
}

void paramgen_ref(benchmark::State &st) {
    for (auto _ : st) {
        EVP_PKEY *p = ossl_dsa::params_2048_224();
        if (p == nullptr) st.SkipWithError("generation failed");
        EVP_PKEY_free(p);
    }
}

BENCHMARK(sign_ours)->Name("kcdsa2048_224_sign_sha224/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(sign_ref)->Name("kcdsa2048_224_sign_sha224/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(verify_ours)->Name("kcdsa2048_224_verify_sha224/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(verify_ref)->Name("kcdsa2048_224_verify_sha224/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(paramgen_ours)
    ->Name("kcdsa2048_224_paramgen/ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(paramgen_ref)
    ->Name("kcdsa2048_224_paramgen/ref")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace kcdsa_bench
