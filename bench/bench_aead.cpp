// GCM and CCM on 8 KiB messages (AES-128-GCM also on 64 KiB) with 16 bytes of associated data
// and a 12-byte nonce: ours through BCIPHER_EncryptAuth/BCIPHER_DecryptAuth over the AES-NI
// descriptors and the table-driven ones (the "_table" cases), and GCM over ARIA and SEED, beside
// OpenSSL's EVP.
//
// Both sides do what a caller holding one key does for each message: the key is set once, before
// timing (ours: BCIPHER_MakeKey; OpenSSL: EVP_CipherInit_ex with the key, which also builds its
// GHASH table), and each timed call sets the nonce and seals or opens one message (OpenSSL:
// EVP_CipherInit_ex with the IV alone on the keyed context, the associated data, the payload and
// the tag). Before timing, each side's sealed message must equal the other's.
//
// OpenSSL has no SEED-GCM: our own GCM worker over SEED one block at a time (the table code)
// stands in; it is handed round keys, not a key object, so it also makes H and its powers in
// every call (one SEED block and a few products, well under 1% of an 8 KiB call).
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
const int kTagLen = 16;

// OpenSSL keyed once for one direction; each message sets its IV on the keyed context.
class OsslAead {
public:
    OsslAead(const EVP_CIPHER *c, bool ccm, bool enc) : ccm_(ccm), enc_(enc) {
        ctx_ = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(ctx_, c, nullptr, nullptr, nullptr, enc ? 1 : 0);
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_IVLEN, sizeof kNonce, nullptr);
        if (ccm) EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kTagLen, nullptr);
        EVP_CipherInit_ex(ctx_, nullptr, nullptr, kKey, nullptr, -1);
    }
    ~OsslAead() { EVP_CIPHER_CTX_free(ctx_); }
    OsslAead(const OsslAead &) = delete;
    OsslAead &operator=(const OsslAead &) = delete;

    // Seals (tag written at out + len) or opens (tag read at in + len) one message.
    bool message(const unsigned char *in, unsigned char *out, size_t len) {
        int n = 0;
        bool ok = EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, kNonce, -1) == 1;
        if (!enc_)
            ok = ok && EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kTagLen,
                                           const_cast<unsigned char *>(in + len)) == 1;
        if (ccm_) ok = ok && EVP_CipherUpdate(ctx_, nullptr, &n, nullptr, (int)len) == 1;
        ok = ok && EVP_CipherUpdate(ctx_, nullptr, &n, kAad, sizeof kAad) == 1;
        // CCM verifies the tag in this step, GCM in the final one.
        ok = ok && EVP_CipherUpdate(ctx_, out, &n, in, (int)len) == 1;
        if (!ccm_) ok = ok && EVP_CipherFinal_ex(ctx_, out + n, &n) == 1;
        if (enc_) ok = ok && EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kTagLen, out + len);
        return ok;
    }

private:
    EVP_CIPHER_CTX *ctx_;
    bool ccm_, enc_;
};

BWT key_len(const SymmAlgDesc *d) {
    return d == &aesni256 || d == &rijndael256 || d == &aria256 ? 32 : 16;
}

// Ours keyed once; each call seals or opens one message.
struct Ours {
    BCipherKey *key;
    BCipherInfo info;
    Ours(const SymmAlgDesc *d, int mode) : key(BCIPHER_NewKey(d)) {
        BCIPHER_MakeKey(key, kKey, key_len(d), d);
        BCIPHER_Initialize(&info, (BYTE)mode, nullptr, d);
    }
    ~Ours() { BCIPHER_DelKey(key); }
    Ours(const Ours &) = delete;
    Ours &operator=(const Ours &) = delete;
    int seal(const BYTE *pt, BYTE *out, size_t len) {
        BWT n = 0;
        return BCIPHER_EncryptAuth(out, &n, pt, (BWT)len, kAad, sizeof kAad, kNonce, sizeof kNonce,
                                   &info, key, kTagLen);
    }
    int open(const BYTE *sealed, BYTE *out, size_t len) {
        BWT n = 0;
        return BCIPHER_DecryptAuth(out, &n, sealed, (BWT)(len + kTagLen), kAad, sizeof kAad, kNonce,
                                   sizeof kNonce, &info, key, kTagLen);
    }
};

// Both sides seal the same message to the same bytes (same key, nonce, data and tag length).
bool sides_agree(const SymmAlgDesc *d, const EVP_CIPHER *c, int mode, size_t len) {
    std::vector<BYTE> pt(len, 0x5a), a(len + kTagLen), b(len + kTagLen);
    Ours ours(d, mode);
    OsslAead ref(c, mode == BCIPHER_MODE_CCM, true);
    return ours.seal(pt.data(), a.data(), len) == 0 && ref.message(pt.data(), b.data(), len) &&
           a == b;
}

bool no_aes_instructions(benchmark::State &st, const SymmAlgDesc *d) {
    if ((d == &aesni || d == &aesni256) && Check_CPU_support_AES() == 0) {
        st.SkipWithError("no AES instructions");
        return true;
    }
    return false;
}

void ours_n(benchmark::State &st, const SymmAlgDesc *d, int mode, bool enc, size_t len) {
    if (no_aes_instructions(st, d)) return;
    Ours ours(d, mode);
    std::vector<BYTE> pt(len, 0x5a), sealed(len + kTagLen), out(len + kTagLen);
    ours.seal(pt.data(), sealed.data(), len);
    for (auto _ : st) {
        int r =
            enc ? ours.seal(pt.data(), out.data(), len) : ours.open(sealed.data(), out.data(), len);
        if (r != 0) st.SkipWithError("failed");
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)len);
}

// d: the descriptor whose output OpenSSL's must equal before timing.
void ref_n(benchmark::State &st, const SymmAlgDesc *d, const EVP_CIPHER *c, int mode, bool enc,
           size_t len) {
    if (no_aes_instructions(st, d)) return;
    if (!sides_agree(d, c, mode, len)) {
        st.SkipWithError("OpenSSL and ours seal differently");
        return;
    }
    const bool ccm = mode == BCIPHER_MODE_CCM;
    std::vector<unsigned char> pt(len, 0x5a), sealed(len + kTagLen), out(len + kTagLen);
    OsslAead(c, ccm, true).message(pt.data(), sealed.data(), len);
    OsslAead ref(c, ccm, enc);
    for (auto _ : st) {
        if (!ref.message(enc ? pt.data() : sealed.data(), out.data(), len))
            st.SkipWithError("failed");
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)len);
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

const int GCM = BCIPHER_MODE_GCM, CCM = BCIPHER_MODE_CCM;

#define AEAD_PAIR(label, desc, evp, mode, enc, len)                               \
    BENCHMARK_CAPTURE(ours_n, label, desc, mode, enc, len)->Name(#label "/ours"); \
    BENCHMARK_CAPTURE(ref_n, label, desc, evp, mode, enc, len)->Name(#label "/ref")

AEAD_PAIR(aes128_gcm_enc_8k, &aesni, EVP_aes_128_gcm(), GCM, true, kLen);
AEAD_PAIR(aes128_gcm_dec_8k, &aesni, EVP_aes_128_gcm(), GCM, false, kLen);
AEAD_PAIR(aes128_gcm_enc_64k, &aesni, EVP_aes_128_gcm(), GCM, true, 65536);
AEAD_PAIR(aes128_gcm_dec_64k, &aesni, EVP_aes_128_gcm(), GCM, false, 65536);
AEAD_PAIR(aes256_gcm_enc_8k, &aesni256, EVP_aes_256_gcm(), GCM, true, kLen);
AEAD_PAIR(aria128_gcm_enc_8k, &aria, EVP_aria_128_gcm(), GCM, true, kLen);
AEAD_PAIR(aria128_gcm_dec_8k, &aria, EVP_aria_128_gcm(), GCM, false, kLen);
AEAD_PAIR(aria256_gcm_enc_8k, &aria256, EVP_aria_256_gcm(), GCM, true, kLen);
BENCHMARK_CAPTURE(ours_n, sge, &seed, GCM, true, kLen)->Name("seed_gcm_enc_8k/ours");
BENCHMARK_CAPTURE(seed_gcm_table, sge, true)->Name("seed_gcm_enc_8k/ref");
BENCHMARK_CAPTURE(ours_n, sgd, &seed, GCM, false, kLen)->Name("seed_gcm_dec_8k/ours");
BENCHMARK_CAPTURE(seed_gcm_table, sgd, false)->Name("seed_gcm_dec_8k/ref");
AEAD_PAIR(aes128_ccm_enc_8k, &aesni, EVP_aes_128_ccm(), CCM, true, kLen);
AEAD_PAIR(aes128_ccm_dec_8k, &aesni, EVP_aes_128_ccm(), CCM, false, kLen);

// The table-driven AES beside OpenSSL's default (AES instruction) code.
AEAD_PAIR(aes128_gcm_enc_8k_table, &rijndael, EVP_aes_128_gcm(), GCM, true, kLen);
AEAD_PAIR(aes128_gcm_dec_8k_table, &rijndael, EVP_aes_128_gcm(), GCM, false, kLen);
AEAD_PAIR(aes256_gcm_enc_8k_table, &rijndael256, EVP_aes_256_gcm(), GCM, true, kLen);
AEAD_PAIR(aes128_ccm_enc_8k_table, &rijndael, EVP_aes_128_ccm(), CCM, true, kLen);
AEAD_PAIR(aes128_ccm_dec_8k_table, &rijndael, EVP_aes_128_ccm(), CCM, false, kLen);

}  // namespace

KREL_BENCH_MAIN()
