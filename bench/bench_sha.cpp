// SHA family on 8 KiB messages: ours through the hash interface beside OpenSSL's EVP.
#include <openssl/evp.h>

#include <vector>

#include "oxu_cc-3.2/hash_op.h"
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

void ref(benchmark::State &st, const EVP_MD *md) {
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
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

BENCHMARK_CAPTURE(ours, sha1, &sha1)->Name("sha1_8k/ours");
BENCHMARK_CAPTURE(ref, sha1, EVP_sha1())->Name("sha1_8k/ref");
BENCHMARK_CAPTURE(ours, sha256, &sha256)->Name("sha256_8k/ours");
BENCHMARK_CAPTURE(ref, sha256, EVP_sha256())->Name("sha256_8k/ref");
BENCHMARK_CAPTURE(ours, sha512, &sha512)->Name("sha512_8k/ours");
BENCHMARK_CAPTURE(ref, sha512, EVP_sha512())->Name("sha512_8k/ref");

}  // namespace

KREL_BENCH_MAIN()
