// Certification path validation from DER in memory: decoding the NIST PKITS chain trust anchor
// -> Good CA -> end entity and validating it, beside OpenSSL's d2i_X509 + X509_verify_cert on
// the same bytes. Ours checks the anchor's own signature too; OpenSSL is asked to as well
// (X509_V_FLAG_CHECK_SS_SIGNATURE), so both verify three signatures.
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "oxu_ce-3.2/x509_store.h"
#include "ratio.h"

namespace {

const time_t kWhen = 1600000000;  // 2020-09-13, inside the PKITS validity
const char *const kChain[] = {"TrustAnchorRootCertificate", "GoodCACert",
                              "ValidCertificatePathTest1EE"};

std::vector<unsigned char> read(const std::string &name) {
    std::string path = std::string(KREL_VECTORS_DIR) + "/x509/PKITS_data/certs/" + name + ".crt";
    std::vector<unsigned char> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    unsigned char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

std::vector<std::vector<unsigned char>> chain() {
    std::vector<std::vector<unsigned char>> out;
    for (const char *n : kChain) out.push_back(read(n));
    return out;
}

void verify_ours(benchmark::State &st) {
    auto ders = chain();
    PolicySet *user = PolicySet_New(1);
    for (auto _ : st) {
        SeqOfCertificate *path = (SeqOfCertificate *)ASNSeqOf_New(AD_SeqOfCertificate, nullptr, 0);
        for (auto &d : ders) {
            ASNBuf b = {d.data(), (int32_t)d.size(), 0};
            ASNSeqOf_AddP(path, ASNSeq_New(AD_Certificate, &b, 0));
        }
        int rc = CERTS_VerifyEx(nullptr, path, kWhen, user, 0);
        if (rc != 0) st.SkipWithError("path did not validate");
        ASN_Delete((ASN *)path);
    }
    ASN_Delete((ASN *)user);
}

void verify_ref(benchmark::State &st) {
    auto ders = chain();
    for (auto _ : st) {
        X509 *x[3];
        for (int i = 0; i < 3; i++) {
            const unsigned char *p = ders[i].data();
            x[i] = d2i_X509(nullptr, &p, (long)ders[i].size());
        }
        X509_STORE *store = X509_STORE_new();
        X509_STORE_add_cert(store, x[0]);
        STACK_OF(X509) *untrusted = sk_X509_new_null();
        sk_X509_push(untrusted, x[1]);
        X509_STORE_CTX *ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, store, x[2], untrusted);
        X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx), kWhen);
        X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx), X509_V_FLAG_CHECK_SS_SIGNATURE);
        if (X509_verify_cert(ctx) != 1) st.SkipWithError("OpenSSL did not validate");
        X509_STORE_CTX_free(ctx);
        sk_X509_free(untrusted);
        X509_STORE_free(store);
        for (X509 *c : x) X509_free(c);
    }
}

}  // namespace

BENCHMARK(verify_ours)->Name("pkits_path_decode_verify/ours");
BENCHMARK(verify_ref)->Name("pkits_path_decode_verify/ref");

KREL_BENCH_MAIN()
