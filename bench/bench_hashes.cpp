// SHA-1, SHA-256, SHA-512, MD5 and RIPEMD-160 beside OpenSSL on 8 KiB messages; HAS-160 beside our portable SHA-1;
// HMAC-SHA256 of a 32-byte message per call beside OpenSSL's HMAC; PBKDF2-HMAC-SHA256 on our
// HMAC beside PKCS5_PBKDF2_HMAC.
//
// The HAS-160 pair needs SHA-1 without the SHA extensions, which the library only allows for
// the whole process: run `OXU_CC_NO_HWACCEL=1 bench_hashes --benchmark_filter=has160`.
// Without that variable HAS-160 is timed alone.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/hmac.h"
#include "oxu_cc-3.2/md5.h"
#include "oxu_cc-3.2/ripemd160.h"
#include "oxu_cc-3.2/sha.h"
#include "ratio.h"

namespace {

const size_t kLen = 8192;

void ours(benchmark::State &st, const HashAlgDesc *d) {
    std::vector<BYTE> msg(kLen, 0x5a);
    BYTE out[64];
    BWT n;
    for (auto _ : st) {
        HashContext ctx;
        HASH_Initialize(&ctx, d);
        HASH_Update(&ctx, msg.data(), kLen);
        HASH_Finalize(out, &n, &ctx);
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

void ref(benchmark::State &st, const char *name) {
    // RIPEMD-160 may live in the legacy provider, depending on the OpenSSL build.
    OSSL_PROVIDER_load(nullptr, "default");
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr) {
        OSSL_PROVIDER_load(nullptr, "legacy");
        md = EVP_MD_fetch(nullptr, name, nullptr);
    }
    if (md == nullptr) {
        st.SkipWithError("OpenSSL lacks the digest");
        return;
    }
    std::vector<unsigned char> msg(kLen, 0x5a);
    unsigned char out[64];
    unsigned n;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (auto _ : st) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, msg.data(), kLen);
        EVP_DigestFinal_ex(ctx, out, &n);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

void sha1Portable(benchmark::State &st) { ours(st, &sha1); }

const BYTE kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const BYTE kMsg[32] = {0x5a};

// One MAC per call, the key set up each time (as for one SQL row).
void hmacOurs(benchmark::State &st) {
    BYTE out[32];
    BWT n;
    for (auto _ : st) {
        HMACContext ctx;
        HMAC_Initialize(&ctx, kKey, sizeof kKey, &sha256);
        __HMAC_Update(&ctx, kMsg, sizeof kMsg);
        HMAC_Finalize(out, &n, &ctx);
        benchmark::DoNotOptimize(out);
    }
}

void hmacRef(benchmark::State &st) {
    unsigned char out[32];
    unsigned n;
    for (auto _ : st) {
        HMAC(EVP_sha256(), kKey, sizeof kKey, kMsg, sizeof kMsg, out, &n);
        benchmark::DoNotOptimize(out);
    }
}

// The key prepared once; each call starts from the keyed state.
void hmacKeyedOurs(benchmark::State &st) {
    HMACContext keyed;
    HMAC_Initialize(&keyed, kKey, sizeof kKey, &sha256);
    BYTE out[32];
    BWT n;
    for (auto _ : st) {
        HMACContext ctx = keyed;
        __HMAC_Update(&ctx, kMsg, sizeof kMsg);
        HMAC_Finalize(out, &n, &ctx);
        benchmark::DoNotOptimize(out);
    }
}

void hmacKeyedRef(benchmark::State &st) {
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>("SHA256"), 0),
        OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, kKey, sizeof kKey, params);
    unsigned char out[32];
    size_t n;
    for (auto _ : st) {
        EVP_MAC_init(ctx, nullptr, 0, nullptr);  // same key again
        EVP_MAC_update(ctx, kMsg, sizeof kMsg);
        EVP_MAC_final(ctx, out, &n, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
}

// PBKDF2-HMAC-SHA256 (RFC 8018 section 5.2), 10,000 iterations, one 32-byte block. The library
// has no PBKDF2 entry point yet: this runs the RFC's loop on its public HMAC, as one would.
const int kIter = 10000;
const BYTE kPass[] = "password";
const BYTE kSalt[] = "NaCl-and-pepper!";

void pbkdf2Ours(benchmark::State &st) {
    BYTE t[32], u[32];
    BWT n;
    for (auto _ : st) {
        HMACContext keyed, c;
        HMAC_Initialize(&keyed, kPass, sizeof kPass - 1, &sha256);
        c = keyed;
        const BYTE one[4] = {0, 0, 0, 1};
        __HMAC_Update(&c, kSalt, sizeof kSalt - 1);
        __HMAC_Update(&c, one, 4);
        HMAC_Finalize(u, &n, &c);
        memcpy(t, u, 32);
        for (int i = 1; i < kIter; ++i) {
            c = keyed;
            __HMAC_Update(&c, u, 32);
            HMAC_Finalize(u, &n, &c);
            for (int j = 0; j < 32; ++j) t[j] ^= u[j];
        }
        benchmark::DoNotOptimize(t);
    }
}

void pbkdf2Ref(benchmark::State &st) {
    unsigned char t[32];
    for (auto _ : st) {
        PKCS5_PBKDF2_HMAC((const char *)kPass, sizeof kPass - 1, kSalt, sizeof kSalt - 1, kIter,
                          EVP_sha256(), 32, t);
        benchmark::DoNotOptimize(t);
    }
}

BENCHMARK_CAPTURE(ours, sha1, &sha1)->Name("sha1_8k/ours");
BENCHMARK_CAPTURE(ref, sha1, "SHA1")->Name("sha1_8k/ref");
BENCHMARK_CAPTURE(ours, sha256, &sha256)->Name("sha256_8k/ours");
BENCHMARK_CAPTURE(ref, sha256, "SHA256")->Name("sha256_8k/ref");
BENCHMARK_CAPTURE(ours, sha512, &sha512)->Name("sha512_8k/ours");
BENCHMARK_CAPTURE(ref, sha512, "SHA512")->Name("sha512_8k/ref");
BENCHMARK_CAPTURE(ours, md5, &md5)->Name("md5_8k/ours");
BENCHMARK_CAPTURE(ref, md5, "MD5")->Name("md5_8k/ref");
BENCHMARK_CAPTURE(ours, ripemd160, &ripemd160)->Name("ripemd160_8k/ours");
BENCHMARK_CAPTURE(ref, ripemd160, "RIPEMD160")->Name("ripemd160_8k/ref");

const bool kHas160Registered = [] {
    const char *off = getenv("OXU_CC_NO_HWACCEL");
    if (off != nullptr && strcmp(off, "0") != 0) {
        benchmark::RegisterBenchmark("has160_vs_sha1_portable_8k/ours", ours, &has160);
        benchmark::RegisterBenchmark("has160_vs_sha1_portable_8k/ref", sha1Portable);
    } else {
        benchmark::RegisterBenchmark("has160_8k", ours, &has160);
    }
    return true;
}();
BENCHMARK(hmacOurs)->Name("hmac_sha256_32B/ours");
BENCHMARK(hmacRef)->Name("hmac_sha256_32B/ref");
BENCHMARK(hmacKeyedOurs)->Name("hmac_sha256_32B_keyed/ours");
BENCHMARK(hmacKeyedRef)->Name("hmac_sha256_32B_keyed/ref");
BENCHMARK(pbkdf2Ours)->Name("pbkdf2_hmac_sha256_10k_on_hmac/ours");
BENCHMARK(pbkdf2Ref)->Name("pbkdf2_hmac_sha256_10k_on_hmac/ref");

}  // namespace

KREL_BENCH_MAIN()
