// ASN.1 runtime: decoding and encoding a typical certificate beside OpenSSL's d2i_X509 and
// i2d_X509 (both encoding every field afresh), and Base64 beside EVP_EncodeBlock/EVP_DecodeBlock.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "oxu_ce-3.2/x509_cert.h"
#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/base64.h"
#include "ratio.h"

namespace {

// A 1-2 KiB root certificate of Debian's bundle (RSA 4096, a few extensions).
std::vector<unsigned char> certificate() {
    // The paths are tried in order, and the first file that opens and parses as a certificate is
    // used; one that fails either test is passed over for the next.
    static const char *const kPaths[] = {
        "/usr/share/ca-certificates/mozilla/ISRG_Root_X1.crt",
        "/usr/share/ca-certificates/mozilla/DigiCert_Global_Root_G2.crt"};
    for (const char *p : kPaths) {
        FILE *f = fopen(p, "r");
        if (f == nullptr) continue;
        X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr);
        fclose(f);
        if (x == nullptr) continue;
        unsigned char *der = nullptr;
        // The bundle files hold PEM text, while both decoders take DER, so the parsed certificate
        // is encoded once here. Given a null pointer, i2d_X509 allocates the buffer itself, which
        // is why it is released with OPENSSL_free after the copy.
        int n = i2d_X509(x, &der);
        std::vector<unsigned char> out(der, der + n);
        OPENSSL_free(der);
        X509_free(x);
        return out;
    }
    return {};
}

void decode_ours(benchmark::State &st) {
    std::vector<unsigned char> der = certificate();
    for (auto _ : st) {
        ASNBuf b = {der.data(), (int32_t)der.size(), 0};
        ASN *v = ASNSeq_New(AD_Certificate, &b, 0);
        benchmark::DoNotOptimize(v);
        // The release is inside the timed loop, as X509_free is in decode_ref, so both sides are
        // charged for building and freeing one object tree per pass.
        ASN_Delete(v);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)der.size());
}

void decode_ref(benchmark::State &st) {
    std::vector<unsigned char> der = certificate();
    for (auto _ : st) {
        // d2i_X509 moves the pointer past what it parsed, so each pass has to start again from the
        // front of the buffer.
        const unsigned char *p = der.data();
        X509 *x = d2i_X509(nullptr, &p, (long)der.size());
        benchmark::DoNotOptimize(x);
        X509_free(x);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)der.size());
}

void encode_ours(benchmark::State &st) {
    std::vector<unsigned char> der = certificate();
    ASNBuf b = {der.data(), (int32_t)der.size(), 0};
    // Decoded once before the loop, so that only the encoding is timed.
    ASN *v = ASNSeq_New(AD_Certificate, &b, 0);
    for (auto _ : st) {
        ASNBuf *out = ASN_EncodeDER(v);
        benchmark::DoNotOptimize(out);
        free(out);
    }
    ASN_Delete(v);
    // The rate counts the input certificate's size, the same figure as encode_ref uses, so the two
    // rates differ only by time.
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)der.size());
}

void encode_ref(benchmark::State &st) {
    std::vector<unsigned char> der = certificate();
    const unsigned char *p = der.data();
    X509 *x = d2i_X509(nullptr, &p, (long)der.size());
    // d2i_X509 keeps the tbsCertificate's octets and i2d_X509 would copy them back out; marked
    // modified (i2d_re_X509_tbs), every i2d_X509 encodes the whole certificate, as ours does.
    i2d_re_X509_tbs(x, nullptr);
    for (auto _ : st) {
        // A null pointer makes i2d_X509 allocate a new buffer. Left over from the previous pass,
        // it would be taken as the place to write to, and that block is already freed.
        unsigned char *out = nullptr;
        int n = i2d_X509(x, &out);
        benchmark::DoNotOptimize(n);
        OPENSSL_free(out);
    }
    X509_free(x);
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)der.size());
}

// The tbsCertificate alone, encoded afresh on both sides (i2d_re_X509_tbs).
void tbs_encode_ours(benchmark::State &st) {
    std::vector<unsigned char> der = certificate();
    ASNBuf b = {der.data(), (int32_t)der.size(), 0};
    Certificate *v = (Certificate *)ASNSeq_New(AD_Certificate, &b, 0);
    // The tbsCertificate is shorter than the whole certificate, so the bytes are summed from each
    // encoding's own length; der.size() would overstate the rate.
    int64_t bytes = 0;
    for (auto _ : st) {
        ASNBuf *out = ASN_EncodeDER((ASN *)v->tbsCertificate);
        bytes += out->len;
        benchmark::DoNotOptimize(out);
        free(out);
    }
    // The tbsCertificate is reached through v and is not deleted on its own; deleting v ends the
    // use of both.
    ASN_Delete((ASN *)v);
    st.SetBytesProcessed(bytes);
}

void tbs_encode_ref(benchmark::State &st) {
    std::vector<unsigned char> der = certificate();
    const unsigned char *p = der.data();
    X509 *x = d2i_X509(nullptr, &p, (long)der.size());
    int64_t bytes = 0;
    for (auto _ : st) {
        unsigned char *out = nullptr;
        int n = i2d_re_X509_tbs(x, &out);
        bytes += n;
        benchmark::DoNotOptimize(n);
        OPENSSL_free(out);
    }
    X509_free(x);
    st.SetBytesProcessed(bytes);
}

// A multiple of 3, so the Base64 form has no padding: 3072 / 3 * 4 = 4096 characters, which decode
// back to exactly 3072 bytes.
const int kB64 = 3072;

void b64enc_ours(benchmark::State &st) {
    std::vector<BYTE> in(kB64, 0xa5);
    std::vector<char> out(kB64 / 3 * 4 + 8);
    for (auto _ : st) {
        Base64_Encode(out.data(), (int32_t)out.size(), in.data(), kB64);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * kB64);
}

void b64enc_ref(benchmark::State &st) {
    std::vector<unsigned char> in(kB64, 0xa5);
    // EVP_EncodeBlock writes a terminating NUL after the 4096 characters, so at least 4097 bytes
    // are needed; this gives 4104.
    std::vector<unsigned char> out(kB64 / 3 * 4 + 8);
    for (auto _ : st) {
        EVP_EncodeBlock(out.data(), in.data(), kB64);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * kB64);
}

std::string b64_text() {
    std::vector<unsigned char> in(kB64);
    // 37 is odd, so the low byte runs through all 256 values before it repeats (11, 48, 85, ...),
    // and the text is a mix of characters rather than one repeated group.
    for (int i = 0; i < kB64; i++) in[i] = (unsigned char)(i * 37 + 11);
    std::string t(kB64 / 3 * 4 + 1, '\0');
    EVP_EncodeBlock((unsigned char *)&t[0], in.data(), kB64);
    // The extra place held the NUL that EVP_EncodeBlock writes; it is cut off so that size()
    // counts the 4096 characters alone.
    t.resize(kB64 / 3 * 4);
    return t;
}

void b64dec_ours(benchmark::State &st) {
    std::string t = b64_text();
    std::vector<BYTE> out(kB64 + 8);
    int32_t n;
    for (auto _ : st) {
        // No length is passed, so the end of the text is marked only by the NUL that c_str()
        // guarantees.
        Base64_Decode(out.data(), (int32_t)out.size(), &n, t.c_str());
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * kB64);
}

void b64dec_ref(benchmark::State &st) {
    std::string t = b64_text();
    std::vector<unsigned char> out(kB64 + 8);
    for (auto _ : st) {
        EVP_DecodeBlock(out.data(), (const unsigned char *)t.data(), (int)t.size());
        benchmark::DoNotOptimize(out.data());
    }
    // Decoding is rated by the 3072 bytes produced, not the 4096 characters read, in both
    // b64dec_ours and b64dec_ref.
    st.SetBytesProcessed((int64_t)st.iterations() * kB64);
}

BENCHMARK(decode_ours)->Name("cert_decode/ours");
BENCHMARK(decode_ref)->Name("cert_decode/ref");
BENCHMARK(encode_ours)->Name("cert_encode/ours");
BENCHMARK(encode_ref)->Name("cert_encode/ref");
BENCHMARK(tbs_encode_ours)->Name("tbs_reencode/ours");
BENCHMARK(tbs_encode_ref)->Name("tbs_reencode/ref");
BENCHMARK(b64enc_ours)->Name("base64_encode_3k/ours");
BENCHMARK(b64enc_ref)->Name("base64_encode_3k/ref");
BENCHMARK(b64dec_ours)->Name("base64_decode_3k/ours");
BENCHMARK(b64dec_ref)->Name("base64_decode_3k/ref");

}  // namespace

KREL_BENCH_MAIN()
