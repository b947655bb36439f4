// Block ciphers one block at a time through their descriptors' slots, 8 KiB per iteration,
// beside OpenSSL's ECB: SEED (legacy provider), ARIA-128/256 and table-driven AES.
//
// The table-driven AES is compared with OpenSSL's AES with the AES instructions masked off.
// OpenSSL reads OPENSSL_ia32cap once, when libcrypto is loaded, so when it is not set the program
// sets it and starts itself again (set OPENSSL_ia32cap yourself to choose another mask; SEED and
// ARIA in OpenSSL are portable C and do not depend on it).
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/seed.h"
#include "ratio.h"

namespace {

struct MaskAesNi {
    MaskAesNi() {
        if (getenv("OPENSSL_ia32cap") != nullptr) return;
        setenv("OPENSSL_ia32cap", "~0x200000000000000", 1);  // capability bit 57: AES-NI
        FILE *f = fopen("/proc/self/cmdline", "rb");
        if (f == nullptr) return;
        std::string all;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
        fclose(f);
        std::vector<char *> argv;
        for (size_t i = 0; i < all.size(); i += strlen(&all[i]) + 1) argv.push_back(&all[i]);
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());  // on failure, run unmasked
    }
} maskAesNi;

const size_t kLen = 8192;

std::vector<BYTE> key32() {
    std::vector<BYTE> k(32);
    for (size_t i = 0; i < k.size(); ++i) k[i] = (BYTE)(0x2b + 7 * i);
    return k;
}

void ours(benchmark::State &st, const SymmAlgDesc *d, size_t keyLen, bool enc) {
    std::vector<BYTE> key = key32(), rk(d->roundKeySize), buf(kLen, 0x5a);
    d->MakeRoundKey(rk.data(), key.data(), (BWT)keyLen);
    void (*fn)(BYTE *, const void *) = enc ? d->EncryptBlock : d->DecryptBlock;
    for (auto _ : st) {
        for (size_t i = 0; i < kLen; i += 16) fn(buf.data() + i, rk.data());
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

void ref(benchmark::State &st, const char *name, bool enc) {
    static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)deflt;
    EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (c == nullptr) {
        st.SkipWithError("OpenSSL lacks the cipher");
        return;
    }
    std::vector<BYTE> key = key32(), buf(kLen, 0x5a);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex2(ctx, c, key.data(), nullptr, enc ? 1 : 0, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n;
    for (auto _ : st) {
        EVP_CipherUpdate(ctx, buf.data(), &n, buf.data(), (int)kLen);
        benchmark::DoNotOptimize(buf.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

#define PAIR(label, desc, klen, ossl, enc)                                     \
    BENCHMARK_CAPTURE(ours, label, &desc, klen, enc)->Name(#label "_8k/ours"); \
    BENCHMARK_CAPTURE(ref, label, ossl, enc)->Name(#label "_8k/ref")

PAIR(seed_ecb_enc, seed, 16, "SEED-ECB", true);
PAIR(seed_ecb_dec, seed, 16, "SEED-ECB", false);
PAIR(aria128_ecb_enc, aria, 16, "ARIA-128-ECB", true);
PAIR(aria128_ecb_dec, aria, 16, "ARIA-128-ECB", false);
PAIR(aria192_ecb_enc, aria192, 24, "ARIA-192-ECB", true);
PAIR(aria256_ecb_enc, aria256, 32, "ARIA-256-ECB", true);
PAIR(aria256_ecb_dec, aria256, 32, "ARIA-256-ECB", false);
PAIR(aes128_table_ecb_enc, rijndael, 16, "AES-128-ECB", true);
PAIR(aes128_table_ecb_dec, rijndael, 16, "AES-128-ECB", false);
PAIR(aes256_table_ecb_enc, rijndael256, 32, "AES-256-ECB", true);
PAIR(aes256_table_ecb_dec, rijndael256, 32, "AES-256-ECB", false);

}  // namespace

KREL_BENCH_MAIN()
