// Signing and verifying through the key containers, beside OpenSSL on the same DER: RSA-2048,
// PKCS #1 v1.5 with SHA-256. Each side decodes the PKCS #8 key (signing) or the certificate
// (verifying) on every round: CKM_Sign / CKM_VerifySign against d2i + EVP_DigestSign /
// EVP_DigestVerify. Included once by bench_pk.cpp.
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <vector>

#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/ckm.h"
#include "ratio.h"

namespace ckm_bench {

const BYTE kMsg[] = "A message signed through its key container, decoding included.";

struct Der {
    std::vector<BYTE> pkcs8, cert, sig;
    Der() {
        EVP_PKEY *k = EVP_RSA_gen(2048);
        PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(k);
        unsigned char *out = nullptr;
        int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &out);
        pkcs8.assign(out, out + n);
        OPENSSL_free(out);
        PKCS8_PRIV_KEY_INFO_free(p8);
        X509 *x = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                   (const unsigned char *)"bench", -1, -1, 0);
        X509_set_issuer_name(x, X509_get_subject_name(x));
        X509_set_pubkey(x, k);
        X509_sign(x, k, EVP_sha256());
        out = nullptr;
        n = i2d_X509(x, &out);
        cert.assign(out, out + n);
        OPENSSL_free(out);
        X509_free(x);
        EVP_MD_CTX *c = EVP_MD_CTX_new();
        size_t len = 0;
        EVP_DigestSignInit(c, nullptr, EVP_sha256(), nullptr, k);
        EVP_DigestSign(c, nullptr, &len, kMsg, sizeof kMsg);
        sig.resize(len);
        EVP_DigestSign(c, sig.data(), &len, kMsg, sizeof kMsg);
        EVP_MD_CTX_free(c);
        EVP_PKEY_free(k);
    }
};

Der &der() {
    static Der d;
    return d;
}

ASN *decode(const ASNDescriptor *d, std::vector<BYTE> &b) {
    ASNBuf buf = {b.data(), (int32_t)b.size(), 0};
    return ASNSeq_New(d, &buf, 0);
}

void sign_ours(benchmark::State &st) {
    Der &d = der();
    for (auto _ : st) {
        ASN *pki = decode(AD_PrivateKeyInfo, d.pkcs8);
        ASNBuf *sig = nullptr;
        if (CKM_Sign(&sig, nullptr, kMsg, sizeof kMsg, (PrivateKeyInfo *)pki, nullptr, nullptr,
                     &sha256) != 0)
            st.SkipWithError("CKM_Sign failed");
        PrivateKeyInfo_Wipe((PrivateKeyInfo *)pki);
        ASN_Delete(pki);
        free(sig);
    }
}

void sign_ref(benchmark::State &st) {
    Der &d = der();
    std::vector<BYTE> sig(512);
    for (auto _ : st) {
        const unsigned char *p = d.pkcs8.data();
        EVP_PKEY *k = d2i_AutoPrivateKey(nullptr, &p, (long)d.pkcs8.size());
        EVP_MD_CTX *c = EVP_MD_CTX_new();
        size_t len = sig.size();
        if (EVP_DigestSignInit(c, nullptr, EVP_sha256(), nullptr, k) != 1 ||
            EVP_DigestSign(c, sig.data(), &len, kMsg, sizeof kMsg) != 1)
            st.SkipWithError("EVP_DigestSign failed");
        EVP_MD_CTX_free(c);
        EVP_PKEY_free(k);
    }
}

void verify_ours(benchmark::State &st) {
    Der &d = der();
    ASNBuf sig = {d.sig.data(), (int32_t)d.sig.size(), 0};
    for (auto _ : st) {
        ASN *cert = decode(AD_Certificate, d.cert);
        if (CKM_VerifySign(&sig, kMsg, sizeof kMsg, (Certificate *)cert, nullptr, 388) != 0)
            st.SkipWithError("CKM_VerifySign failed");
        ASN_Delete(cert);
    }
}

void verify_ref(benchmark::State &st) {
    Der &d = der();
    for (auto _ : st) {
        const unsigned char *p = d.cert.data();
        X509 *x = d2i_X509(nullptr, &p, (long)d.cert.size());
        EVP_MD_CTX *c = EVP_MD_CTX_new();
        if (EVP_DigestVerifyInit(c, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(x)) != 1 ||
            EVP_DigestVerify(c, d.sig.data(), d.sig.size(), kMsg, sizeof kMsg) != 1)
            st.SkipWithError("EVP_DigestVerify failed");
        EVP_MD_CTX_free(c);
        X509_free(x);
    }
}

BENCHMARK(sign_ours)->Name("ckm_sign_rsa2048_pkcs8_sha256/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(sign_ref)->Name("ckm_sign_rsa2048_pkcs8_sha256/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(verify_ours)->Name("ckm_verify_rsa2048_cert_sha256/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(verify_ref)->Name("ckm_verify_rsa2048_cert_sha256/ref")->Unit(benchmark::kMicrosecond);

}  // namespace ckm_bench
