// GCM and CCM on 8 KiB messages (AES-128-GCM also on 64 KiB) with 16 bytes of associated data:
// ours through BCIPHER_EncryptAuth/BCIPHER_DecryptAuth over the AES-NI descriptors and the
// table-driven ones (the "_table" cases), and GCM over ARIA and SEED, beside OpenSSL's EVP.
// OpenSSL has no SEED-GCM: our own GCM worker over SEED one block at a time (the table code)
// stands in.
#include <openssl/evp.h>

#include <string.h>

#include <vector>

#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/bcipher_auth.h"
#include "oxu_cc-3.2/gmac.h"
#include "oxu_cc-3.2/seed.h"
#include "ratio.h"

namespace {

const size_t kLen = 8192;
const BYTE kKey[32] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15,
                       0x88, 0x09, 0xcf, 0x4f, 0x3c, 0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca,
                       0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81};
const BYTE kNonce[12] = {0xca, 0xfe, 0xba, 0xbe, 0xfa, 0xce, 0xdb, 0xad, 0xde, 0xca, 0xf8, 0x88};
const BYTE kAad[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void ours_n(benchmark::State &st, const SymmAlgDesc *d, int mode, bool enc, size_t kLen) {
    const bool needsAesni = d == &aesni || d == &aesni256;
    if (needsAesni && Check_CPU_support_AES() == 0) {
        st.SkipWithError("no AES instructions");
        return;
    }
    const BWT keyLen = d == &aesni256 || d == &rijndael256 || d == &aria256 ? 32 : 16, tagLen = 16;
    const BWT nonceLen = 12;
    BCipherKey *key = BCIPHER_NewKey(d);
    BCIPHER_MakeKey(key, kKey, keyLen, d);
    BCipherInfo info;
    BCIPHER_Initialize(&info, (BYTE)mode, nullptr, d);
    std::vector<BYTE> pt(kLen, 0x5a), sealed(kLen + tagLen), out(kLen + tagLen);
    BWT n = 0;
    BCIPHER_EncryptAuth(sealed.data(), &n, pt.data(), kLen, kAad, 16, kNonce, nonceLen, &info, key,
                        tagLen);
    for (auto _ : st) {
        int r = enc ? BCIPHER_EncryptAuth(out.data(), &n, pt.data(), kLen, kAad, 16, kNonce,
                                          nonceLen, &info, key, tagLen)
                    : BCIPHER_DecryptAuth(out.data(), &n, sealed.data(), kLen + tagLen, kAad, 16,
                                          kNonce, nonceLen, &info, key, tagLen);
        if (r != 0) st.SkipWithError("failed");
        benchmark::DoNotOptimize(out.data());
    }
    BCIPHER_DelKey(key);
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

void ref_n(benchmark::State &st, const EVP_CIPHER *c, bool ccm, bool enc, size_t kLen) {
    std::vector<unsigned char> pt(kLen, 0x5a), ct(kLen + 16), out(kLen + 16);
    unsigned char tag[16];
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    auto run = [&](bool encrypt, const unsigned char *in, unsigned char *dst) {
        int n = 0;
        EVP_CipherInit_ex(ctx, c, nullptr, nullptr, nullptr, encrypt ? 1 : 0);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr);
        if (ccm || !encrypt)
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, encrypt ? nullptr : tag);
        EVP_CipherInit_ex(ctx, nullptr, nullptr, kKey, kNonce, encrypt ? 1 : 0);
        if (ccm) EVP_CipherUpdate(ctx, nullptr, &n, nullptr, (int)kLen);
        EVP_CipherUpdate(ctx, nullptr, &n, kAad, 16);
        int ok = EVP_CipherUpdate(ctx, dst, &n, in, (int)kLen);
        if (!ccm) ok = EVP_CipherFinal_ex(ctx, dst + n, &n);
        if (encrypt) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
        return ok == 1;
    };
    run(true, pt.data(), ct.data());
    for (auto _ : st) {
        if (!run(enc, enc ? pt.data() : ct.data(), out.data())) st.SkipWithError("failed");
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

void ours(benchmark::State &st, const SymmAlgDesc *d, int mode, bool enc) {
    ours_n(st, d, mode, enc, kLen);
}
void ref(benchmark::State &st, const EVP_CIPHER *c, bool ccm, bool enc) {
    ref_n(st, c, ccm, enc, kLen);
}

// Not the descriptor's slot, so GCM finds no multi-block path: one block at a time.
void seed_per_block(BYTE *b, const void *rk) { SEED_EncryptBlock(b, rk); }

void seed_gcm_table(benchmark::State &st, bool enc) {
    BYTE rk[128], tag[16];
    SEED_MakeRoundKey(rk, kKey, 16);
    std::vector<BYTE> buf(kLen, 0x5a);
    for (auto _ : st) {
        int r =
            enc ? GMAC_Encrypt(buf.data(), kLen, tag, kAad, 16, rk, kNonce, 12, 16, seed_per_block)
                : GMAC_Decrypt(buf.data(), kLen, tag, kAad, 16, rk, kNonce, 12, 16, seed_per_block);
        if (r != 0) st.SkipWithError("failed");
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

BENCHMARK_CAPTURE(ours, g128e, &aesni, BCIPHER_MODE_GCM, true)->Name("aes128_gcm_enc_8k/ours");
BENCHMARK_CAPTURE(ref, g128e, EVP_aes_128_gcm(), false, true)->Name("aes128_gcm_enc_8k/ref");
BENCHMARK_CAPTURE(ours, g128d, &aesni, BCIPHER_MODE_GCM, false)->Name("aes128_gcm_dec_8k/ours");
BENCHMARK_CAPTURE(ref, g128d, EVP_aes_128_gcm(), false, false)->Name("aes128_gcm_dec_8k/ref");
BENCHMARK_CAPTURE(ours_n, g128e64, &aesni, BCIPHER_MODE_GCM, true, 65536)
    ->Name("aes128_gcm_enc_64k/ours");
BENCHMARK_CAPTURE(ref_n, g128e64, EVP_aes_128_gcm(), false, true, 65536)
    ->Name("aes128_gcm_enc_64k/ref");
BENCHMARK_CAPTURE(ours_n, g128d64, &aesni, BCIPHER_MODE_GCM, false, 65536)
    ->Name("aes128_gcm_dec_64k/ours");
BENCHMARK_CAPTURE(ref_n, g128d64, EVP_aes_128_gcm(), false, false, 65536)
    ->Name("aes128_gcm_dec_64k/ref");
BENCHMARK_CAPTURE(ours, g256e, &aesni256, BCIPHER_MODE_GCM, true)->Name("aes256_gcm_enc_8k/ours");
BENCHMARK_CAPTURE(ref, g256e, EVP_aes_256_gcm(), false, true)->Name("aes256_gcm_enc_8k/ref");
BENCHMARK_CAPTURE(ours, ag128e, &aria, BCIPHER_MODE_GCM, true)->Name("aria128_gcm_enc_8k/ours");
BENCHMARK_CAPTURE(ref, ag128e, EVP_aria_128_gcm(), false, true)->Name("aria128_gcm_enc_8k/ref");
BENCHMARK_CAPTURE(ours, ag128d, &aria, BCIPHER_MODE_GCM, false)->Name("aria128_gcm_dec_8k/ours");
BENCHMARK_CAPTURE(ref, ag128d, EVP_aria_128_gcm(), false, false)->Name("aria128_gcm_dec_8k/ref");
BENCHMARK_CAPTURE(ours, ag256e, &aria256, BCIPHER_MODE_GCM, true)->Name("aria256_gcm_enc_8k/ours");
BENCHMARK_CAPTURE(ref, ag256e, EVP_aria_256_gcm(), false, true)->Name("aria256_gcm_enc_8k/ref");
BENCHMARK_CAPTURE(ours, sge, &seed, BCIPHER_MODE_GCM, true)->Name("seed_gcm_enc_8k/ours");
BENCHMARK_CAPTURE(seed_gcm_table, sge, true)->Name("seed_gcm_enc_8k/ref");
BENCHMARK_CAPTURE(ours, sgd, &seed, BCIPHER_MODE_GCM, false)->Name("seed_gcm_dec_8k/ours");
BENCHMARK_CAPTURE(seed_gcm_table, sgd, false)->Name("seed_gcm_dec_8k/ref");
BENCHMARK_CAPTURE(ours, c128e, &aesni, BCIPHER_MODE_CCM, true)->Name("aes128_ccm_enc_8k/ours");
BENCHMARK_CAPTURE(ref, c128e, EVP_aes_128_ccm(), true, true)->Name("aes128_ccm_enc_8k/ref");
BENCHMARK_CAPTURE(ours, c128d, &aesni, BCIPHER_MODE_CCM, false)->Name("aes128_ccm_dec_8k/ours");
BENCHMARK_CAPTURE(ref, c128d, EVP_aes_128_ccm(), true, false)->Name("aes128_ccm_dec_8k/ref");

BENCHMARK_CAPTURE(ours, tg128e, &rijndael, BCIPHER_MODE_GCM, true)
    ->Name("aes128_gcm_enc_8k_table/ours");
BENCHMARK_CAPTURE(ref, tg128e, EVP_aes_128_gcm(), false, true)->Name("aes128_gcm_enc_8k_table/ref");
BENCHMARK_CAPTURE(ours, tg128d, &rijndael, BCIPHER_MODE_GCM, false)
    ->Name("aes128_gcm_dec_8k_table/ours");
BENCHMARK_CAPTURE(ref, tg128d, EVP_aes_128_gcm(), false, false)
    ->Name("aes128_gcm_dec_8k_table/ref");
BENCHMARK_CAPTURE(ours, tg256e, &rijndael256, BCIPHER_MODE_GCM, true)
    ->Name("aes256_gcm_enc_8k_table/ours");
BENCHMARK_CAPTURE(ref, tg256e, EVP_aes_256_gcm(), false, true)->Name("aes256_gcm_enc_8k_table/ref");
BENCHMARK_CAPTURE(ours, tc128e, &rijndael, BCIPHER_MODE_CCM, true)
    ->Name("aes128_ccm_enc_8k_table/ours");
BENCHMARK_CAPTURE(ref, tc128e, EVP_aes_128_ccm(), true, true)->Name("aes128_ccm_enc_8k_table/ref");
BENCHMARK_CAPTURE(ours, tc128d, &rijndael, BCIPHER_MODE_CCM, false)
    ->Name("aes128_ccm_dec_8k_table/ours");
BENCHMARK_CAPTURE(ref, tc128d, EVP_aes_128_ccm(), true, false)->Name("aes128_ccm_dec_8k_table/ref");

}  // namespace

KREL_BENCH_MAIN()
