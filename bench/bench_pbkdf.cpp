// Password-based derivations beside OpenSSL: PBKDF2 with HMAC-SHA1 and HMAC-SHA256 at 10,000
// iterations (the cost of opening a key file), one output block each, and the PKCS #12
// derivation with SHA-1 at 2,048 iterations.
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/pbkdf.h"
#include "ratio.h"

namespace {

const unsigned kIter = 10000;
const char kPass[] = "password";
// Sixteen characters; the calls use sizeof minus 1 to leave out the terminating zero.
const BYTE kSalt[] = "NaCl-and-pepper!";

void pbkdf2Ours(benchmark::State &st, const HashAlgDesc *h) {
    // Room for the longer of the two digests in use: 20 bytes for SHA-1, 32 for SHA-256. A hash
    // with a longer digest needs a larger buffer.
    BYTE t[32];
    for (auto _ : st) {
        if (PBKDF_PKCS5_2(t, h->digestLen, kPass, kSalt, sizeof kSalt - 1, kIter, h) != 0) {
            // SkipWithError only marks the run as failed; the return is what leaves the loop.
            st.SkipWithError("derivation failed");
            return;
        }
        benchmark::DoNotOptimize(t);
    }
}

// Takes the getter, such as EVP_sha1, and asks it for the digest size, so the output is one block
// as on our side.
void pbkdf2Ref(benchmark::State &st, const EVP_MD *(*md)()) {
    unsigned char t[32];
    for (auto _ : st) {
        PKCS5_PBKDF2_HMAC(kPass, sizeof kPass - 1, kSalt, sizeof kSalt - 1, kIter, md(),
                          EVP_MD_get_size(md()), t);
        benchmark::DoNotOptimize(t);
    }
}

const int kP12Iter = 2048;

void pkcs12Ours(benchmark::State &st) {
    // 24 bytes exceed one 20-byte SHA-1 block, so the derivation computes two blocks, each with
    // the full iteration count.
    BYTE t[24];
    for (auto _ : st) {
        // The 1 selects key material in the PKCS #12 scheme, and only the first 8 salt bytes are
        // used; the reference call passes the same values.
        PBKDF_PKCS12(t, sizeof t, 1, kPass, kSalt, 8, kP12Iter, &sha1);
        benchmark::DoNotOptimize(t);
    }
}

void pkcs12Ref(benchmark::State &st) {
    unsigned char t[24];
    for (auto _ : st) {
        PKCS12_key_gen_asc(kPass, sizeof kPass - 1, (unsigned char *)kSalt, 8, 1, kP12Iter,
                           sizeof t, t, EVP_sha1());
        benchmark::DoNotOptimize(t);
    }
}

}  // namespace

BENCHMARK_CAPTURE(pbkdf2Ours, sha1, &sha1)->Name("pbkdf2_hmac_sha1_10k/ours");
BENCHMARK_CAPTURE(pbkdf2Ref, sha1, EVP_sha1)->Name("pbkdf2_hmac_sha1_10k/ref");
BENCHMARK_CAPTURE(pbkdf2Ours, sha256, &sha256)->Name("pbkdf2_hmac_sha256_10k/ours");
BENCHMARK_CAPTURE(pbkdf2Ref, sha256, EVP_sha256)->Name("pbkdf2_hmac_sha256_10k/ref");
BENCHMARK(pkcs12Ours)->Name("pkcs12_kdf_sha1_2048/ours");
BENCHMARK(pkcs12Ref)->Name("pkcs12_kdf_sha1_2048/ref");

KREL_BENCH_MAIN()
