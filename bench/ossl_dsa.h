// OpenSSL's DSA-2048/224 over a SHA-224 digest: the reference of the DSA and KCDSA rows, which
// both time the same OpenSSL work.
#pragma once
#include <openssl/dsa.h>
#include <openssl/evp.h>

#include <cstddef>
#include <vector>

namespace ossl_dsa {

// Fresh domain parameters; null when generation fails.
inline EVP_PKEY *params_2048_224() {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    EVP_PKEY *params = nullptr;
    EVP_PKEY_paramgen_init(ctx);
    EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx, 2048);
    EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx, 224);
    EVP_PKEY_paramgen(ctx, &params);
    EVP_PKEY_CTX_free(ctx);
    return params;
}

// A key pair on fresh parameters.
inline EVP_PKEY *key_2048_224() {
    EVP_PKEY *params = params_2048_224();
    EVP_PKEY *pkey = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &pkey);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(params);
    return pkey;
}

// DER signature of a SHA-224 digest; empty when signing fails.
inline std::vector<unsigned char> sign(EVP_PKEY *pkey, const unsigned char *digest, size_t len) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha224());
    std::vector<unsigned char> sig(128);
    size_t sigLen = sig.size();
    if (EVP_PKEY_sign(ctx, sig.data(), &sigLen, digest, len) != 1) sigLen = 0;
    sig.resize(sigLen);
    EVP_PKEY_CTX_free(ctx);
    return sig;
}

inline bool verify(EVP_PKEY *pkey, const std::vector<unsigned char> &sig,
                   const unsigned char *digest, size_t len) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha224());
    bool ok = EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest, len) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

}  // namespace ossl_dsa
