// OCSP beside OpenSSL on the same bytes: request decode and encode, response decode (outer and
// basic, one certificate), signing a basic response and verifying its signature.
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <vector>

#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/ocsp.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "ratio.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The first entry of a descriptor table holds the constructor in its type field, so calling it
// through that entry both allocates and parses. The cast to T is unchecked: the caller must pair T
// with its own table, as Certificate with AD_Certificate. The result belongs to the caller, who
// releases it with ASN_Delete.
template <class T>
T *decode(const ASNDescriptor *d, const Bytes &der) {
    // The buffer borrows the vector's bytes and starts at position 0. Fixture passes temporaries
    // and keeps the results, so a decoded container must not point back into der.
    ASNBuf b = {const_cast<BYTE *>(der.data()), (int32_t)der.size(), 0};
    return (T *)((ASNNewFunc)d[0].type)(d, &b, 0);
}
// Takes an untyped pointer so that any container can be passed; this holds only while the ASN
// header is the first thing in the container. The encoder's buffer is copied into the vector
// before it is released with free.
Bytes der_of(const void *v) {
    ASNBuf *b = ASN_EncodeDER((ASN *)v);
    Bytes out(b->data, b->data + b->len);
    free(b);
    return out;
}

// One RSA-2048 responder with a self-signed certificate, as OpenSSL and as our containers, and
// a request and a signed response made by our code.
struct Fixture {
    // There is no destructor: the one Fixture is a function-local static, and these pointers stay
    // valid until the process ends.
    EVP_PKEY *key = nullptr;
    X509 *x509 = nullptr;
    PrivateKeyInfo *pki = nullptr;
    Certificate *cert = nullptr;
    Bytes request, response;

    Fixture() {
        key = EVP_RSA_gen(2048);
        x509 = X509_new();
        // The version field counts from zero, so 2 means X.509 v3.
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), 0x1234);
        X509_NAME *n = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, (const unsigned char *)"Responder", -1,
                                   -1, 0);
        // Issuer and subject are the same name and the key below signs itself, which makes the
        // certificate self-signed. X509_sign has to come last because the signature covers every
        // field set before it.
        X509_set_issuer_name(x509, n);
        X509_gmtime_adj(X509_getm_notBefore(x509), 0);
        X509_gmtime_adj(X509_getm_notAfter(x509), 86400);
        X509_set_pubkey(x509, key);
        X509_sign(x509, key, EVP_sha256());
        // A null pointer makes i2d allocate the output itself; the caller then frees it with
        // OPENSSL_free.
        unsigned char *p = nullptr;
        int len = i2d_X509(x509, &p);
        cert = decode<Certificate>(AD_Certificate, Bytes(p, p + len));
        OPENSSL_free(p);
        PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(key);
        // Reset before reuse: with the old value i2d would write into the buffer just freed
        // instead of allocating a new one.
        p = nullptr;
        len = i2d_PKCS8_PRIV_KEY_INFO(p8, &p);
        pki = decode<PrivateKeyInfo>(AD_PrivateKeyInfo, Bytes(p, p + len));
        OPENSSL_free(p);
        PKCS8_PRIV_KEY_INFO_free(p8);

        BYTE nonce[20];
        int nonceLen = sizeof nonce;
        OCSPRequest *req = OCSP_NewOCSPRequest(nonce, &nonceLen);
        // One self-signed certificate can fill both certificate arguments.
        Request *r = OCSP_NewRequest(cert, cert);
        // The list takes r by pointer and r is not deleted on its own. Its reqCert is still read
        // for the response below, so req has to stay alive until sign_new returns.
        ASNSeqOf_AddP(req->tbsRequest->requestList, &r->seq.asn);
        request = der_of(req);
        BasicOCSPResponse *basic = sign_new(nonce, nonceLen, r->reqCert);
        OCSPResponse *resp = OCSP_NewOCSPResponse(0, &Oid_ocsp_basic, basic);
        response = der_of(resp);
        // The outer response and the basic one are separate containers, each with its own delete,
        // and both are already encoded or wrapped by now.
        ASN_Delete(&resp->seq.asn);
        ASN_Delete(&basic->seq.asn);
        ASN_Delete(&req->seq.asn);
    }
    // Uses cert and pki, so the constructor may call it only after both are decoded. The caller
    // owns the returned container.
    BasicOCSPResponse *sign_new(const BYTE *nonce, int nonceLen, const CertID *id) const {
        BasicOCSPResponse *basic =
            OCSP_NewBasicOCSPResponse(cert, OCSP_RESPID_BY_NAME, nonce, nonceLen);
        // The single response goes in before signing, since the signature covers the response
        // data.
        OCSP_AddSingleResponseP(basic,
                                OCSP_NewSingleResponse(id, OCSP_STATUS_GOOD, 1700000000, 0, 0, 0));
        OCSP_SignBasicOCSPResponse(basic, pki, cert, nullptr, nullptr);
        return basic;
    }
};

// The first call generates the key and builds everything; later calls only return the same object.
// Benchmarks reach it before their timed loop, which keeps key generation out of the figures.
const Fixture &fx() {
    static Fixture f;
    return f;
}

void req_codec_ours(benchmark::State &st) {
    const Bytes &der = fx().request;
    for (auto _ : st) {
        OCSPRequest *r = decode<OCSPRequest>(AD_OCSPRequest, der);
        // Two kinds of memory come out of one pass: the encoded buffer goes to free, the container
        // to ASN_Delete.
        ASNBuf *out = ASN_EncodeDER(&r->seq.asn);
        benchmark::DoNotOptimize(out);
        free(out);
        ASN_Delete(&r->seq.asn);
    }
}
void req_codec_ref(benchmark::State &st) {
    const Bytes &der = fx().request;
    for (auto _ : st) {
        // d2i moves this pointer past what it parsed, so each pass needs a fresh one at the start
        // of the bytes.
        const unsigned char *p = der.data();
        OCSP_REQUEST *r = d2i_OCSP_REQUEST(nullptr, &p, (long)der.size());
        unsigned char *out = nullptr;
        benchmark::DoNotOptimize(i2d_OCSP_REQUEST(r, &out));
        OPENSSL_free(out);
        OCSP_REQUEST_free(r);
    }
}

void resp_decode_ours(benchmark::State &st) {
    const Bytes &der = fx().response;
    for (auto _ : st) {
        OCSPResponse *r = decode<OCSPResponse>(AD_OCSPResponse, der);
        // The basic response is a second container taken from the outer one, so both are deleted
        // in each pass.
        BasicOCSPResponse *b = OCSP_GetBasicOCSPResponse(r);
        benchmark::DoNotOptimize(b);
        ASN_Delete(&b->seq.asn);
        ASN_Delete(&r->seq.asn);
    }
}
void resp_decode_ref(benchmark::State &st) {
    const Bytes &der = fx().response;
    for (auto _ : st) {
        const unsigned char *p = der.data();
        OCSP_RESPONSE *r = d2i_OCSP_RESPONSE(nullptr, &p, (long)der.size());
        // get1 returns a new object decoded from the bytes inside the outer response; it needs its
        // own free.
        OCSP_BASICRESP *b = OCSP_response_get1_basic(r);
        benchmark::DoNotOptimize(b);
        OCSP_BASICRESP_free(b);
        OCSP_RESPONSE_free(r);
    }
}

// Unwraps the fixture's response and encodes the inner basic response again, so both libraries
// start from the same bytes in the signing and verifying rows.
Bytes basic_der() {
    OCSPResponse *r = decode<OCSPResponse>(AD_OCSPResponse, fx().response);
    BasicOCSPResponse *b = OCSP_GetBasicOCSPResponse(r);
    Bytes out = der_of(b);
    ASN_Delete(&b->seq.asn);
    ASN_Delete(&r->seq.asn);
    return out;
}

void sign_ours(benchmark::State &st) {
    // Decoded once, outside the loop; each pass signs the same container again, so the row times
    // signing without parsing.
    BasicOCSPResponse *b = decode<BasicOCSPResponse>(AD_BasicOCSPResponse, basic_der());
    for (auto _ : st)
        benchmark::DoNotOptimize(
            OCSP_SignBasicOCSPResponse(b, fx().pki, fx().cert, nullptr, nullptr));
    ASN_Delete(&b->seq.asn);
}
void sign_ref(benchmark::State &st) {
    Bytes der = basic_der();
    const unsigned char *p = der.data();
    OCSP_BASICRESP *b = d2i_OCSP_BASICRESP(nullptr, &p, (long)der.size());
    // OpenSSL needs the digest named, while our call takes no digest argument.
    for (auto _ : st)
        benchmark::DoNotOptimize(OCSP_basic_sign(b, fx().x509, fx().key, EVP_sha1(), nullptr, 0));
    OCSP_BASICRESP_free(b);
}

void verify_ours(benchmark::State &st) {
    BasicOCSPResponse *b = decode<BasicOCSPResponse>(AD_BasicOCSPResponse, basic_der());
    for (auto _ : st)
        benchmark::DoNotOptimize(OCSP_VerifyBasicResponse(b, fx().cert, nullptr, nullptr, 0));
    ASN_Delete(&b->seq.asn);
}
void verify_ref(benchmark::State &st) {
    Bytes der = basic_der();
    const unsigned char *p = der.data();
    OCSP_BASICRESP *b = d2i_OCSP_BASICRESP(nullptr, &p, (long)der.size());
    // The store stays empty because no chain is built. No extra certificates are passed either, so
    // OpenSSL looks for the signer among those embedded in the response.
    X509_STORE *store = X509_STORE_new();
    // The signature only, as OCSP_VerifyBasicResponse: no chain, no responder checks.
    for (auto _ : st)
        benchmark::DoNotOptimize(
            OCSP_basic_verify(b, nullptr, store, OCSP_NOVERIFY | OCSP_NOCHECKS));
    X509_STORE_free(store);
    OCSP_BASICRESP_free(b);
}

}  // namespace

BENCHMARK(req_codec_ours)->Name("request_decode_encode/ours");
BENCHMARK(req_codec_ref)->Name("request_decode_encode/ref");
BENCHMARK(resp_decode_ours)->Name("response_decode_basic/ours");
BENCHMARK(resp_decode_ref)->Name("response_decode_basic/ref");
BENCHMARK(sign_ours)->Name("basic_sign_rsa2048_sha1/ours");
BENCHMARK(sign_ref)->Name("basic_sign_rsa2048_sha1/ref");
BENCHMARK(verify_ours)->Name("basic_verify_rsa2048_sha1/ours");
BENCHMARK(verify_ref)->Name("basic_verify_rsa2048_sha1/ref");

KREL_BENCH_MAIN();
