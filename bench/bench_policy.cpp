// Policy encryption of a 32-byte value with a random IV per value (ours) beside the same policy
// with its fixed IV (ref): the IV comes from the per-thread generator, whose cost should stay a
// fraction of the encryption it serves.
#include <stdlib.h>

#include "krel/k3_policy.h"
#include "ratio.h"

namespace {

struct Row {
    K3EncPolicyInfo row;
    BCipherKey *key = nullptr;
    Row(int alg, int ivMode) {
        if (!K3_AddPolicyInfo(&row, &key, "B1", alg, ivMode, nullptr, 0xFFFFFFFFu, 0, 0,
                              K3_BLOCK_CBC, K3_STR_BASE64, nullptr))
            abort();
    }
    ~Row() { BCIPHER_DelKey(key); }
};

void encrypt(benchmark::State &state, int alg, int ivMode) {
    Row r(alg, ivMode);
    unsigned char value[32], out[128];
    for (int i = 0; i < 32; ++i) value[i] = (unsigned char)('a' + i % 26);
    int n = 0;
    for (auto _ : state) {
        if (K3_EncryptBinaryExt(out, &n, value, sizeof value, &r.row, r.key) != 0) abort();
        benchmark::DoNotOptimize(out);
    }
}

void AesVariable(benchmark::State &s) { encrypt(s, K3_ALG_AES, 1); }
void AesFixed(benchmark::State &s) { encrypt(s, K3_ALG_AES, 0); }
void SeedVariable(benchmark::State &s) { encrypt(s, K3_ALG_SEED, 1); }
void SeedFixed(benchmark::State &s) { encrypt(s, K3_ALG_SEED, 0); }

}  // namespace

BENCHMARK(AesVariable)->Name("variable_iv_aes_cbc_32B/ours");
BENCHMARK(AesFixed)->Name("variable_iv_aes_cbc_32B/ref");
BENCHMARK(SeedVariable)->Name("variable_iv_seed_cbc_32B/ours");
BENCHMARK(SeedFixed)->Name("variable_iv_seed_cbc_32B/ref");

KREL_BENCH_MAIN();
