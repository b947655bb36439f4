// The integrity check over the loaded library file beside OpenSSL's HMAC-SHA1 over the same
// file (both reading 64 KiB blocks from the page cache); the approved-algorithm battery timed
// alone (its wall time per run).
#include <dlfcn.h>
#include <link.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "oxu_cc-3.2/selftest.h"
#include "oxu_cc-3.2/selftest_integrity.h"
#include "ratio.h"

namespace {

std::string library_path() {
    void *h = dlopen("liboxu_cc-3.2.so", RTLD_NOW | RTLD_NOLOAD);
    struct link_map *map = nullptr;
    if (h == nullptr || dlinfo(h, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return "";
    std::string path = map->l_name;
    dlclose(h);
    return path;
}

int64_t file_size(const std::string &p) {
    struct stat sb;
    return stat(p.c_str(), &sb) == 0 ? (int64_t)sb.st_size : 0;
}

void integrity_ours(benchmark::State &st) {
    std::string lib = library_path();
    if (SELFTEST_VerifyModuleHMAC(lib.c_str()) != 0) {
        st.SkipWithError("the library does not verify (stripped or copied after the build?)");
        return;
    }
    for (auto _ : st) benchmark::DoNotOptimize(SELFTEST_VerifyModuleHMAC(lib.c_str()));
    st.SetBytesProcessed(st.iterations() * file_size(lib));
}

void integrity_ref(benchmark::State &st) {
    std::string lib = library_path();
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    std::vector<unsigned char> buf(65536);
    for (auto _ : st) {
        EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
        EVP_MAC_init(ctx, g_hmac_key, sizeof g_hmac_key, params);
        FILE *fp = fopen(lib.c_str(), "rb");
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), fp)) > 0) EVP_MAC_update(ctx, buf.data(), n);
        fclose(fp);
        unsigned char out[20];
        size_t outLen = 0;
        EVP_MAC_final(ctx, out, &outLen, sizeof out);
        benchmark::DoNotOptimize(out);
        EVP_MAC_CTX_free(ctx);
    }
    EVP_MAC_free(mac);
    st.SetBytesProcessed(st.iterations() * file_size(lib));
}

void battery(benchmark::State &st) {
    for (auto _ : st) {
        if (SELFTEST_VerifiedAlgorithm() != 0) {
            st.SkipWithError("the battery failed");
            return;
        }
    }
}

}  // namespace

BENCHMARK(integrity_ours)->Name("integrity_hmac_sha1/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(integrity_ref)->Name("integrity_hmac_sha1/ref")->Unit(benchmark::kMillisecond);
BENCHMARK(battery)->Name("approved_algorithm_battery")->Unit(benchmark::kMillisecond);

KREL_BENCH_MAIN()
