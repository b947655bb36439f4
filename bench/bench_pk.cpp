// RSA-2048 beside OpenSSL on the same key: a PKCS #1 v1.5 signature with SHA-256, its
// verification, and key generation (RSA_GenKeyEx with its pair-wise tests against EVP_RSA_gen,
// the mean of 30 keys each: prime searches vary a lot from key to key). The private operation
// of both sides works on the Chinese-remainder values. DSA-2048/224 beside OpenSSL on the same
// key: signing and verifying a SHA-224 digest (EVP_PKEY_sign / EVP_PKEY_verify).
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <vector>

#include "ossl_dsa.h"
#include "oxu_cc-3.2/dsa.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/sha.h"
#include "ratio.h"

namespace {

// The library receives the address of this locally declared struct, so the members and their order
// must match the layout it reads.
struct RsaPri {
    MINT n, e, d, p, q, dP, dQ, qInv;
};
struct RsaPub {
    MINT n, e;
};

// The calls pass sizeof kMsg, so the terminating zero is signed too: 59 bytes for 58 characters.
// Signing and verifying must use the same length.
const BYTE kMsg[] = "The quick brown fox jumps over the lazy dog, and signs it.";

// Copies one named number of an OpenSSL key into a MINT. The null b makes OpenSSL allocate the
// BIGNUM, which is wiped on release because it may be a private value.
void from_bn(MINT *x, EVP_PKEY *pkey, const char *name) {
    BIGNUM *b = nullptr;
    EVP_PKEY_get_bn_param(pkey, name, &b);
    // Sized to the number's significant bytes: 256 for a 2048-bit modulus, 3 for the exponent
    // 65537.
    std::vector<BYTE> buf(BN_num_bytes(b));
    BN_bn2bin(b, buf.data());
    // The loop after this drops zero words from the top, so that count ends at the highest
    // non-zero word: a count of 3 with the two upper words zero becomes 1. A value of zero ends
    // with count 0.
    MINT_SetByByteArray(x, buf.data(), (BWT)buf.size());
    while (x->count > 0 && x->words[x->count - 1] == 0) --x->count;
    BN_clear_free(b);
}

// One OpenSSL key, and the same key in our records.
struct Key {
    // Kept for the reference rows and never freed, as the only Key is a static that lives as long
    // as the process.
    EVP_PKEY *pkey;
    RsaPri pri;
    RsaPub pub;
    Key() {
        pkey = EVP_RSA_gen(2048);
        from_bn(&pri.n, pkey, OSSL_PKEY_PARAM_RSA_N);
        from_bn(&pri.e, pkey, OSSL_PKEY_PARAM_RSA_E);
        from_bn(&pri.d, pkey, OSSL_PKEY_PARAM_RSA_D);
        from_bn(&pri.p, pkey, OSSL_PKEY_PARAM_RSA_FACTOR1);
        from_bn(&pri.q, pkey, OSSL_PKEY_PARAM_RSA_FACTOR2);
        // These pairings matter for the Chinese-remainder computation: dP belongs to p, dQ to q,
        // and qInv is the inverse of q modulo p. Swapping the factors alone would give wrong
        // signatures.
        from_bn(&pri.dP, pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1);
        from_bn(&pri.dQ, pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2);
        from_bn(&pri.qInv, pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
        pub.n = pri.n;
        pub.e = pri.e;
    }
};

// Generates the key on the first call and shares it among the signing and verifying rows. They
// fetch it before their loop, so generation is not timed.
Key &key() {
    static Key k;
    return k;
}

void sign_ours(benchmark::State &st) {
    Key &k = key();
    MINT sig;
    for (auto _ : st) {
        if (RSA_SSA_S(&sig, kMsg, sizeof kMsg, &k.pri, nullptr, &sha256) != 0)
            st.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig);
    }
}

// Also serves verify_ref, which needs one signature to check. In sign_ref the context setup and
// the result vector are part of each timed pass.
std::vector<unsigned char> ossl_sign(EVP_PKEY *pkey) {
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    // Owned by md once the init call fills it in, so freeing md is enough.
    EVP_PKEY_CTX *pctx = nullptr;
    EVP_DigestSignInit_ex(md, &pctx, "SHA256", nullptr, nullptr, pkey, nullptr);
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
    // An RSA signature is as long as the modulus: 2048 / 8 = 256 bytes. len carries this capacity
    // in and the real length out.
    std::vector<unsigned char> sig(256);
    size_t len = sig.size();
    EVP_DigestSign(md, sig.data(), &len, kMsg, sizeof kMsg);
    EVP_MD_CTX_free(md);
    return sig;
}

void sign_ref(benchmark::State &st) {
    Key &k = key();
    for (auto _ : st) benchmark::DoNotOptimize(ossl_sign(k.pkey));
}

void verify_ours(benchmark::State &st) {
    Key &k = key();
    MINT sig;
    // Made once before timing, so the loop measures verification alone. Each side checks a
    // signature from its own library.
    RSA_SSA_S(&sig, kMsg, sizeof kMsg, &k.pri, nullptr, &sha256);
    for (auto _ : st) {
        if (RSA_SSA_V(&sig, kMsg, sizeof kMsg, &k.pub, nullptr, &sha256) != 0)
            st.SkipWithError("verify failed");
    }
}

void verify_ref(benchmark::State &st) {
    Key &k = key();
    std::vector<unsigned char> sig = ossl_sign(k.pkey);
    for (auto _ : st) {
        // A new context for each pass, as in ossl_sign, so that both reference rows include the
        // same kind of setup.
        EVP_MD_CTX *md = EVP_MD_CTX_new();
        EVP_PKEY_CTX *pctx = nullptr;
        EVP_DigestVerifyInit_ex(md, &pctx, "SHA256", nullptr, nullptr, k.pkey, nullptr);
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
        if (EVP_DigestVerify(md, sig.data(), sig.size(), kMsg, sizeof kMsg) != 1)
            st.SkipWithError("verify failed");
        EVP_MD_CTX_free(md);
    }
}

// The same two records are filled again in each pass. The exponent 65537 is also the one
// EVP_RSA_gen uses by default, so both rows generate the same kind of key.
void genkey_ours(benchmark::State &st) {
    RsaPri pri;
    RsaPub pub;
    for (auto _ : st) {
        if (RSA_GenKeyEx(&pri, &pub, 2048, 65537) != 0) st.SkipWithError("generation failed");
        benchmark::DoNotOptimize(pri);
    }
}

void genkey_ref(benchmark::State &st) {
    for (auto _ : st) {
        EVP_PKEY *p = EVP_RSA_gen(2048);
        if (p == nullptr) st.SkipWithError("generation failed");
        // Accepts null, so a failed generation needs no separate path here.
        EVP_PKEY_free(p);
    }
}

// ---- DSA-2048/224, SHA-224 ----

struct DsaKey {
    EVP_PKEY *pkey = nullptr;
    DSAParam param;
    MINT x, y;
    // A SHA-224 digest is 224 / 8 = 28 bytes.
    BYTE digest[28];
    DsaKey() {
        pkey = ossl_dsa::key_2048_224();
        from_bn(&param.p, pkey, OSSL_PKEY_PARAM_FFC_P);
        from_bn(&param.q, pkey, OSSL_PKEY_PARAM_FFC_Q);
        from_bn(&param.g, pkey, OSSL_PKEY_PARAM_FFC_G);
        from_bn(&x, pkey, OSSL_PKEY_PARAM_PRIV_KEY);
        from_bn(&y, pkey, OSSL_PKEY_PARAM_PUB_KEY);
        // Hashing happens once, here, so the DSA rows time only the signature operation on a ready
        // digest.
        HashContext ctx;
        HASH_Initialize(&ctx, &sha224);
        HASH_Update(&ctx, kMsg, sizeof kMsg);
        BWT n = 0;
        HASH_Finalize(digest, &n, &ctx);
    }
};

// Built on first use, apart from the RSA key, so running only the RSA rows does not set up a DSA
// key.
DsaKey &dsa_key() {
    static DsaKey k;
    return k;
}

void dsa_sign_ours(benchmark::State &st) {
    DsaKey &k = dsa_key();
    DSASignature sig;
    for (auto _ : st) {
        if (DSA_SSA_S_Hash(&sig, k.digest, sizeof k.digest, &k.x, &k.param, &sha224) != 0)
            st.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig);
    }
}

// Both signing and verifying on the reference side go through this, so they use the same stored
// digest as our rows.
std::vector<unsigned char> dsa_ossl_sign(DsaKey &k) {
    return ossl_dsa::sign(k.pkey, k.digest, sizeof k.digest);
}

void dsa_sign_ref(benchmark::State &st) {
    DsaKey &k = dsa_key();
    for (auto _ : st) benchmark::DoNotOptimize(dsa_ossl_sign(k));
}

void dsa_verify_ours(benchmark::State &st) {
    DsaKey &k = dsa_key();
    DSASignature sig;
    // Signing takes the private x, the check below the public y; the digest and domain parameters
    // must be the same in both calls.
    DSA_SSA_S_Hash(&sig, k.digest, sizeof k.digest, &k.x, &k.param, &sha224);
    for (auto _ : st) {
        if (DSA_SSA_V_Hash(&sig, k.digest, sizeof k.digest, &k.y, &k.param, &sha224) != 0)
            st.SkipWithError("verify failed");
    }
}

void dsa_verify_ref(benchmark::State &st) {
    DsaKey &k = dsa_key();
    std::vector<unsigned char> sig = dsa_ossl_sign(k);
    for (auto _ : st) {
        if (!ossl_dsa::verify(k.pkey, sig, k.digest, sizeof k.digest))
            st.SkipWithError("verify failed");
    }
}

BENCHMARK(sign_ours)->Name("rsa2048_sign_pkcs1_sha256/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(sign_ref)->Name("rsa2048_sign_pkcs1_sha256/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(verify_ours)->Name("rsa2048_verify_pkcs1_sha256/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(verify_ref)->Name("rsa2048_verify_pkcs1_sha256/ref")->Unit(benchmark::kMicrosecond);
// The fixed count replaces the library's own time-based choice, so both sides average over equally
// many keys.
BENCHMARK(genkey_ours)->Name("rsa2048_genkey/ours")->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(genkey_ref)->Name("rsa2048_genkey/ref")->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(dsa_sign_ours)->Name("dsa2048_224_sign_sha224/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(dsa_sign_ref)->Name("dsa2048_224_sign_sha224/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(dsa_verify_ours)->Name("dsa2048_224_verify_sha224/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(dsa_verify_ref)->Name("dsa2048_224_verify_sha224/ref")->Unit(benchmark::kMicrosecond);

}  // namespace

#include "pk_kcdsa_rows.h"
#include "pk_ckm_rows.h"

KREL_BENCH_MAIN()
