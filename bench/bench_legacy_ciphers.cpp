// Legacy ciphers on 8 KiB: ours through the ECB mode (RC4 through its own context) beside
// OpenSSL's legacy provider for Blowfish, CAST5, RC2 and RC4, and beside Crypto++ for IDEA and
// RC5-32/12 (OpenSSL builds without them).
#include <cryptopp/idea.h>
#include <cryptopp/modes.h>
#include <cryptopp/rc5.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <vector>

#include "oxu_cc-3.2/bcipher_op.h"
#include "oxu_cc-3.2/blowfish.h"
#include "oxu_cc-3.2/cast128.h"
#include "oxu_cc-3.2/idea.h"
#include "oxu_cc-3.2/rc2.h"
#include "oxu_cc-3.2/rc4.h"
#include "oxu_cc-3.2/rc5.h"
#include "ratio.h"

namespace {

// Each case sets its key once, outside the timing, then encrypts the same 8 KiB buffer in place,
// so one iteration's output is the next one's input. Our block ciphers share ours(), which picks
// the cipher by descriptor; the OpenSSL references share ossl(), which picks it by name, and the
// Crypto++ ones share a template over the mode type. RC4 has its own function because it keeps its
// state in a separate context.
const size_t kLen = 8192;
const BYTE kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                       0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

void ours(benchmark::State &st, const SymmAlgDesc *d) {
    std::vector<BYTE> buf(kLen, 0x5a);
    BCipherKey *key = BCIPHER_NewKey(d);
    BCIPHER_MakeKey(key, kKey, 16, d);
    BCipherInfo info;
    // ECB chains nothing between blocks, so there is no IV to pass.
    BCIPHER_Initialize(&info, BCIPHER_MODE_ECB, nullptr, d);
    BWT n;
    for (auto _ : st) {
        BCIPHER_Encrypt(buf.data(), &n, buf.data(), kLen, &info, key, 0);
        benchmark::DoNotOptimize(buf.data());
    }
    // Wiping has to come before deletion, while the key object still exists.
    BCIPHER_WipeKey(key);
    BCIPHER_DelKey(key);
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

void ossl(benchmark::State &st, const char *name) {
    // The statics load each provider once per process. Loading one explicitly stops OpenSSL from
    // falling back to the default provider on its own, so both are named.
    static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)deflt;
    EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, name, nullptr);
    // A build or installation without the cipher gets a skipped case instead of a null cipher in
    // the calls below.
    if (c == nullptr) {
        st.SkipWithError("OpenSSL lacks the cipher");
        return;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Order matters: the cipher is chosen first, then the key length, then the key, because the
    // key schedule is built from the length in force when the key arrives.
    EVP_EncryptInit_ex(ctx, c, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx, 16);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey, nullptr);
    // 8192 is a multiple of the 8-byte block, so each update returns the full 8192 bytes without
    // padding.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<unsigned char> buf(kLen, 0x5a);
    int n;
    for (auto _ : st) {
        EVP_EncryptUpdate(ctx, buf.data(), &n, buf.data(), (int)kLen);
        benchmark::DoNotOptimize(buf.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

void rc4_ours(benchmark::State &st) {
    std::vector<BYTE> buf(kLen, 0x5a);
    RC4Context ctx;
    // The length here is in bits: 128 for the same 16-byte key.
    RC4_init(&ctx, kKey, 128);
    for (auto _ : st) {
        RC4_crypt(buf.data(), buf.data(), kLen, &ctx);
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

template <class Mode>
void cryptopp(benchmark::State &st, unsigned rounds) {
    Mode e;
    // Zero means the cipher's own round count, as for IDEA. RC5 passes 12, since Crypto++ would
    // otherwise use 16.
    if (rounds)
        e.SetKeyWithRounds(kKey, 16, (int)rounds);
    else
        e.SetKey(kKey, 16);
    std::vector<CryptoPP::byte> buf(kLen, 0x5a);
    for (auto _ : st) {
        e.ProcessData(buf.data(), buf.data(), kLen);
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

void idea_ref(benchmark::State &st) {
    cryptopp<CryptoPP::ECB_Mode<CryptoPP::IDEA>::Encryption>(st, 0);
}
void rc5_ref(benchmark::State &st) {
    cryptopp<CryptoPP::ECB_Mode<CryptoPP::RC5>::Encryption>(st, 12);
}

BENCHMARK_CAPTURE(ours, bf, &blowfish)->Name("blowfish_ecb_8k/ours");
BENCHMARK_CAPTURE(ossl, bf, "BF-ECB")->Name("blowfish_ecb_8k/ref");
BENCHMARK_CAPTURE(ours, cast, &cast128)->Name("cast5_ecb_8k/ours");
BENCHMARK_CAPTURE(ossl, cast, "CAST5-ECB")->Name("cast5_ecb_8k/ref");
BENCHMARK_CAPTURE(ours, rc2, &rc2)->Name("rc2_ecb_8k/ours");
BENCHMARK_CAPTURE(ossl, rc2, "RC2-ECB")->Name("rc2_ecb_8k/ref");
BENCHMARK(rc4_ours)->Name("rc4_8k/ours");
BENCHMARK_CAPTURE(ossl, rc4, "RC4")->Name("rc4_8k/ref");
BENCHMARK_CAPTURE(ours, idea, &idea)->Name("idea_ecb_8k/ours");
BENCHMARK(idea_ref)->Name("idea_ecb_8k/ref");
BENCHMARK_CAPTURE(ours, rc5, &rc5)->Name("rc5_ecb_8k/ours");
BENCHMARK(rc5_ref)->Name("rc5_ecb_8k/ref");

}  // namespace

KREL_BENCH_MAIN()
