// Signed data and PKCS #12 beside libcrypto: signing and verifying 1 KiB and 1 MiB with RSA-2048,
// SHA-256 and signed attributes (CMS_sign / CMS_verify), and reading a PKITS bundle with its key
// (PKCS12_parse), and a SEED-CBC envelope of 1 MiB with one OAEP-SHA1 recipient built and opened
// (CMS_encrypt / CMS_decrypt, SEED from the legacy provider).
//
// The 1 MiB sign and envelope cases are also timed on a fresh heap: each sample is the first
// 1 MiB operation of a new process (this program run again), after one 1 KiB operation that
// takes the one-time set-up of both libraries, so the large blocks come straight from the
// kernel as they do for a program that signs or seals one file. Median of interleaved samples.
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/cms.h"
#include "oxu_ce-3.2/cms_env.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pkcs12.h"
#include "process.h"
#include "ratio.h"
#include "scratch.h"

namespace {

// One key pair and certificate for the whole process, held twice: as OpenSSL objects and as this
// library's structures decoded from their DER. Both sides therefore sign, verify and open
// envelopes with the same RSA key. It is reached through get() and stays alive until the process
// ends.
struct Signer {
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    PrivateKeyInfo *pki = nullptr;
    Certificate *ours = nullptr;
    Signer() {
        // A process run for one fresh-heap sample reads the key pair its parent wrote.
        if (const char *dir = getenv(kKeyDirEnv)) {
            load(dir);
        } else {
            make();
        }
        // The private key crosses over as PKCS #8: EVP_PKEY to PKCS8_PRIV_KEY_INFO, to DER, to
        // PrivateKeyInfo. The certificate takes the same way through its own DER below.
        PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(key);
        unsigned char *der = nullptr;
        int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
        ASNBuf b = {der, n, 0};
        pki = (PrivateKeyInfo *)ASNSeq_New(AD_PrivateKeyInfo, &b, 0);
        OPENSSL_free(der);
        PKCS8_PRIV_KEY_INFO_free(p8);
        // Must be null again before the next i2d call, which would otherwise write the certificate
        // into the block just freed.
        der = nullptr;
        n = i2d_X509(cert, &der);
        ASNBuf c = {der, n, 0};
        ours = (Certificate *)ASNSeq_New(AD_Certificate, &c, 0);
        OPENSSL_free(der);
    }
    // Set by runFresh() in the parent and inherited by the sample processes; its value is the
    // directory where save() put key.der and cert.der.
    static constexpr const char *kKeyDirEnv = "KREL_BENCH_CMS_KEYS";
    // Makes an RSA-2048 key and a self-signed certificate valid for 86400 seconds, one day, from
    // now.
    void make() {
        key = EVP_RSA_gen(2048);
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                   (const unsigned char *)"bench", -1, -1, 0);
        // Copies the subject as it stands, so the CN entry has to be added first; equal names and
        // the certificate's own key make it self-signed.
        X509_set_issuer_name(cert, X509_get_subject_name(cert));
        X509_set_pubkey(cert, key);
        // Last, because the signature covers every field set above; a later change would leave it
        // not matching.
        X509_sign(cert, key, EVP_sha256());
    }
    // Reads back what save() wrote. A key or certificate that does not parse ends the process, so
    // its parent gets no time from it and drops the sample.
    void load(const std::string &dir) {
        std::vector<BYTE> k = slurp(dir + "/key.der"), c = slurp(dir + "/cert.der");
        const unsigned char *p = k.data();
        key = d2i_AutoPrivateKey(nullptr, &p, (long)k.size());
        // d2i_AutoPrivateKey has moved p through the key's bytes, so it is pointed at the
        // certificate afresh.
        p = c.data();
        cert = d2i_X509(nullptr, &p, (long)c.size());
        if (key == nullptr || cert == nullptr) abort();
    }
    void save(const std::string &dir) const {
        unsigned char *der = nullptr;
        int n = i2d_PrivateKey(key, &der);
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before the buffer is freed and before a sample process can read it.
        std::ofstream(dir + "/key.der", std::ios::binary).write((const char *)der, n);
        OPENSSL_free(der);
        der = nullptr;
        n = i2d_X509(cert, &der);
        std::ofstream(dir + "/cert.der", std::ios::binary).write((const char *)der, n);
        OPENSSL_free(der);
    }
    // A file that cannot be opened gives an empty vector rather than an error.
    static std::vector<BYTE> slurp(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
    }
    // The instance is built on the first call, which kSignerReady makes during static
    // initialisation, before main. A sample process thus reads the key directory variable before
    // main too, so it must be in the environment when that process starts.
    static Signer &get() {
        static Signer s;
        return s;
    }
};

// The key pair is made before any case runs, so that no case's time holds its generation.
[[maybe_unused]] const bool kSignerReady = (Signer::get(), true);

// A fixed signing time, the same for every signature made by our side. tm_year counts from 1900
// and tm_mon from 0, so 126 is 2026 and 0 is January.
const struct tm kWhen = [] {
    struct tm t = {};
    t.tm_year = 126, t.tm_mon = 0, t.tm_mday = 2;
    return t;
}();

// One whole signing operation, from message to DER: build the SignedData with its content, wrap it
// in a ContentInfo, encode, and copy the result out. The copy into a vector is part of the timed
// work, as it is in refSigned().
std::vector<BYTE> oursSigned(const std::vector<BYTE> &msg) {
    Signer &s = Signer::get();
    SignedData *sd = nullptr;
    SignedData_GenWithContent(&sd, msg.data(), (BWT)msg.size(), s.pki, s.ours, nullptr, &sha256,
                              &kWhen, nullptr, nullptr);
    ContentInfo *ci = (ContentInfo *)ASNSeq_New(AD_ContentInfo, nullptr, 0);
    ContentInfo_SetData(ci, (ASN *)sd, Nid_signedData);
    ASNBuf *der = ASN_EncodeDER((ASN *)ci);
    std::vector<BYTE> out(der->data, der->data + der->len);
    free(der);
    // The wrapper and the SignedData put into it are deleted separately, the wrapper first.
    ASN_Delete((ASN *)ci);
    ASN_Delete((ASN *)sd);
    return out;
}

void signOurs(benchmark::State &st) {
    // range(0) is the message size given by Arg() at registration, 1024 or 1048576 bytes.
    std::vector<BYTE> msg((size_t)st.range(0), 0x5A);
    for (auto _ : st) benchmark::DoNotOptimize(oursSigned(msg));
    st.SetBytesProcessed((int64_t)st.iterations() * st.range(0));
}

std::vector<BYTE> refSigned(const std::vector<BYTE> &msg) {
    Signer &s = Signer::get();
    // The memory BIO reads msg in place without copying it, so msg has to outlive the BIO.
    BIO *in = BIO_new_mem_buf(msg.data(), (int)msg.size());
    // The same signed attributes as ours (content type, signing time, message digest): no
    // S/MIME capabilities.
    CMS_ContentInfo *cms = CMS_sign(s.cert, s.key, nullptr, in, CMS_BINARY | CMS_NOSMIMECAP);
    unsigned char *der = nullptr;
    int n = i2d_CMS_ContentInfo(cms, &der);
    std::vector<BYTE> out(der, der + n);
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    return out;
}

void signRef(benchmark::State &st) {
    std::vector<BYTE> msg((size_t)st.range(0), 0x5A);
    for (auto _ : st) benchmark::DoNotOptimize(refSigned(msg));
    st.SetBytesProcessed((int64_t)st.iterations() * st.range(0));
}

void verifyOurs(benchmark::State &st) {
    // Signed once, outside the timing. Each pass then decodes the same bytes, takes the SignedData
    // out, verifies it and frees everything. Each side verifies a message that it signed itself.
    const std::vector<BYTE> der = oursSigned(std::vector<BYTE>((size_t)st.range(0), 0x5A));
    for (auto _ : st) {
        ASNBuf b = {const_cast<BYTE *>(der.data()), (int32_t)der.size(), 0};
        ContentInfo *ci = (ContentInfo *)ASNSeq_New(AD_ContentInfo, &b, 0);
        SignedData *sd = nullptr;
        _ContentInfo_GetData((ASN **)&sd, ci, AD_SignedData);
        // Zero means verified; any other result marks the case as failed instead of letting it
        // report a time.
        if (SignedData_VerifySign(sd, nullptr, nullptr, 0) != 0) st.SkipWithError("not verified");
        ASN_Delete((ASN *)sd);
        ASN_Delete((ASN *)ci);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * st.range(0));
}

void verifyRef(benchmark::State &st) {
    const std::vector<BYTE> der = refSigned(std::vector<BYTE>((size_t)st.range(0), 0x5A));
    for (auto _ : st) {
        const unsigned char *p = der.data();
        CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, (long)der.size());
        BIO *out = BIO_new(BIO_s_mem());
        // CMS_NO_SIGNER_CERT_VERIFY leaves out the certificate chain check, which would fail here
        // because no trust store is given for the self-signed certificate. The signature and the
        // message digest are still checked, and the content is written to the memory BIO.
        if (CMS_verify(cms, nullptr, nullptr, nullptr, out,
                       CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
            st.SkipWithError("not verified");
        BIO_free(out);
        CMS_ContentInfo_free(cms);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * st.range(0));
}

std::vector<BYTE> pkitsPfx() {
    std::ifstream in(std::string(KREL_VECTORS_DIR) + "/x509/PKITS_data/pkcs12/GoodCACert.p12",
                     std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Reads the bundle in two steps: the password opens the list of bags, then it is used again to
// decrypt the private key found in one of them. No byte count is set, so the case reports time
// alone.
void pfxOurs(benchmark::State &st) {
    std::vector<BYTE> der = pkitsPfx();
    for (auto _ : st) {
        ASNBuf b = {der.data(), (int32_t)der.size(), 0};
        SafeBag **bags = nullptr;
        int count = 0;
        if (PIEX_GetSafeBagsFromPFX(&bags, &count, "password", &b) != 0) st.SkipWithError("pfx");
        for (int i = 0; i < count; i++) {
            int id = 0;
            PIEX_GetBagIDFromSafeBag(&id, bags[i]);
            // Only a bag with this id has its value decrypted as a private key; the rest are
            // passed over.
            if (id != 92) continue;
            ASNBuf *kb = nullptr;
            PIEX_GetBagValueFromSafeBag(&kb, bags[i]);
            PrivateKeyInfo *pki = nullptr;
            if (PIEX_GetPKInfoFromEPKInfoBuf(&pki, kb, "password") != 0) st.SkipWithError("key");
            ASN_Delete((ASN *)pki);
            // The bag's value is released here on its own with free(), apart from the bags, which
            // go together once the loop is done.
            free(kb);
        }
        PIEX_DelSafeBags(bags, count);
    }
}

void pfxRef(benchmark::State &st) {
    std::vector<BYTE> der = pkitsPfx();
    for (auto _ : st) {
        const unsigned char *p = der.data();
        PKCS12 *p12 = d2i_PKCS12(nullptr, &p, (long)der.size());
        EVP_PKEY *key = nullptr;
        X509 *cert = nullptr;
        // Does the password check, the decryption and the matching of key to certificate in one
        // call. The key and certificate it returns belong to the caller and are freed in each
        // pass.
        if (PKCS12_parse(p12, "password", &key, &cert, nullptr) != 1) st.SkipWithError("pfx");
        EVP_PKEY_free(key);
        X509_free(cert);
        PKCS12_free(p12);
    }
}

// Builds and opens one envelope; false when either side failed.
bool oursEnveloped(const std::vector<BYTE> &msg) {
    Signer &s = Signer::get();
    // One-entry arrays, in step with the recipient count of 1 passed to EnvelopedData_Gen. The
    // recipient is the Signer's own certificate, so its private key can open the envelope again.
    const Certificate *certs[] = {s.ours};
    const AlgDesc hashes[] = {&sha1};
    ContentInfo *ci = (ContentInfo *)ASNSeq_New(AD_ContentInfo, nullptr, 0);
    ASNStr *os = (ASNStr *)ASNStr_New(AD_OctetString, nullptr, 0);
    ASNStr_Set(os, msg.data(), (int32_t)msg.size());
    ContentInfo_SetData(ci, (ASN *)os, Nid_data);
    EnvelopedData *ed = nullptr;
    ContentInfo *out = nullptr;
    // Opening is tried only when building succeeded, and ok needs both to return 0.
    bool ok = EnvelopedData_Gen(&ed, ci, Nid_seedCBC, 1, certs, nullptr, hashes) == 0 &&
              EnvelopedData_GetContentInfo(&out, ed, s.pki, s.ours, nullptr) == 0;
    ASN_Delete((ASN *)out);
    ASN_Delete((ASN *)ed);
    ASN_Delete((ASN *)os);
    ASN_Delete((ASN *)ci);
    return ok;
}

void envelopeOurs(benchmark::State &st) {
    std::vector<BYTE> msg((size_t)st.range(0), 0x5A);
    for (auto _ : st)
        if (!oursEnveloped(msg)) st.SkipWithError("envelope");
    st.SetBytesProcessed((int64_t)st.iterations() * st.range(0));
}

bool refEnveloped(const std::vector<BYTE> &msg) {
    Signer &s = Signer::get();
    // Statics, so loading and fetching happen once, on the first call. Loading any provider
    // explicitly stops OpenSSL from loading the default one by itself, so it is loaded here too;
    // SEED-CBC can be fetched only after the legacy provider is in.
    static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
    static EVP_CIPHER *seedCbc = EVP_CIPHER_fetch(nullptr, "SEED-CBC", nullptr);
    (void)legacy, (void)deflt;
    STACK_OF(X509) *recips = sk_X509_new_null();
    // The stack takes no reference of its own, and sk_X509_free below frees the stack alone, so
    // the certificate stays with the Signer.
    sk_X509_push(recips, s.cert);
    BIO *in = BIO_new_mem_buf(msg.data(), (int)msg.size());
    // CMS_PARTIAL leaves the structure unfinished, so the key transport padding can still be
    // changed. CMS_KEY_PARAM makes the recipient's key context available at this point; without it
    // there would be none to set the padding on.
    CMS_ContentInfo *cms =
        CMS_encrypt(recips, in, seedCbc, CMS_BINARY | CMS_PARTIAL | CMS_KEY_PARAM);
    CMS_RecipientInfo *ri = sk_CMS_RecipientInfo_value(CMS_get0_RecipientInfos(cms), 0);
    EVP_PKEY_CTX *pctx = CMS_RecipientInfo_get0_pkey_ctx(ri);
    // OAEP with no digest named uses SHA-1, which matches the sha1 entry that oursEnveloped()
    // passes.
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_OAEP_PADDING);
    // Encrypts the content and completes the structure, so it must follow the padding choice.
    CMS_final(cms, in, nullptr, CMS_BINARY);
    BIO *out = BIO_new(BIO_s_mem());
    bool ok = CMS_decrypt(cms, s.key, s.cert, nullptr, out, CMS_BINARY) == 1;
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    sk_X509_free(recips);
    return ok;
}

void envelopeRef(benchmark::State &st) {
    std::vector<BYTE> msg((size_t)st.range(0), 0x5A);
    for (auto _ : st)
        if (!refEnveloped(msg)) st.SkipWithError("ref");
    st.SetBytesProcessed((int64_t)st.iterations() * st.range(0));
}

// ---- fresh heap, fresh process ----

struct FreshCase {
    // Serves both as the label in the table and as the command-line argument by which freshOne()
    // finds the case again in the new process.
    const char *name;
    // Each operation returns true on success; a false result makes freshOne() exit with 1, and no
    // time is printed.
    bool (*ours)(const std::vector<BYTE> &);
    bool (*ref)(const std::vector<BYTE> &);
};
// Adapters that give the signing functions the signature of FreshCase: an empty encoding counts as
// failure.
bool oursSignedOk(const std::vector<BYTE> &m) { return !oursSigned(m).empty(); }
bool refSignedOk(const std::vector<BYTE> &m) { return !refSigned(m).empty(); }
const FreshCase kFresh[] = {
    {"signed_data_sign_1MiB", oursSignedOk, refSignedOk},
    {"seed_cbc_envelope_1MiB", oursEnveloped, refEnveloped},
};
// Odd, so that with no sample lost the median is a true middle value: the sixth of eleven.
const int kFreshSamples = 11;

// In a process of its own: one 1 KiB operation, then the 1 MiB one timed; prints nanoseconds.
int freshOne(const char *name, bool ref) {
    for (const FreshCase &c : kFresh) {
        if (strcmp(c.name, name) != 0) continue;
        bool (*op)(const std::vector<BYTE> &) = ref ? c.ref : c.ours;
        // Both messages are allocated before the clock starts, so the timed span holds only the
        // operation's own allocations.
        const std::vector<BYTE> small(1 << 10, 0x5A), msg(1 << 20, 0x5A);
        if (!op(small)) return 1;
        timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        bool ok = op(msg);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        if (!ok) return 1;
        // The nanosecond difference may be negative and the seconds make up for it: from 1.9 s to
        // 2.1 s gives 1000000000 - 800000000 = 200000000.
        printf("%lld\n",
               (long long)(t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec));
        return 0;
    }
    return 1;
}

// Runs one sample in a new process and returns its nanoseconds, or -1 when the process failed or
// printed no number. The quotes let the program's path hold spaces.
double sampleNs(const std::string &self, const char *name, bool ref) {
    const std::string cmd = "'" + self + "' --fresh-one " + name + (ref ? " ref" : " ours");
    krel_test::RunResult r = krel_test::run_shell(cmd);
    long long ns = -1;
    return r.ok() && sscanf(r.out.c_str(), "%lld", &ns) == 1 ? (double)ns : -1;
}

// Takes the vector by value, so sorting leaves the caller's order alone. With an even count it
// gives the upper of the two middle values, for four samples v[2]; an empty list gives -1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// Interleaved samples of every case; prints the medians and ours/ref (higher is better).
void runFresh() {
    krel_test::ScratchDir keys("bench_cms_keys");
    if (keys.path().empty()) return;
    // The files and the variable must both be in place before the first sample starts, so that
    // every sample process loads this key pair instead of generating its own.
    Signer::get().save(keys.path());
    setenv(Signer::kKeyDirEnv, keys.path().c_str(), 1);
    char self[4096];
    // The real path is resolved here because the command goes through a shell, where
    // /proc/self/exe would name the shell. readlink adds no terminator, so one byte is kept back
    // for the zero set below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    printf("%-40s %12s %12s %10s %8s\n", "fresh process (median ms)", "ours", "ref", "ours/ref",
           "goal");
    for (const FreshCase &c : kFresh) {
        std::vector<double> ours, ref;
        for (int i = 0; i < kFreshSamples; i++) {
            // Our side and the reference take turns, so a slow change in machine load falls on
            // both alike.
            double a = sampleNs(self, c.name, false), b = sampleNs(self, c.name, true);
            // A failed sample is -1 and is left out, so the median is taken over those that
            // succeeded; a case fails only when one side has none.
            if (a > 0) ours.push_back(a);
            if (b > 0) ref.push_back(b);
        }
        if (ours.empty() || ref.empty()) {
            printf("%-40s failed\n", c.name);
            continue;
        }
        // Reference time over our time, so above 1 means ours is faster: 4 ms against 6 ms prints
        // 1.50x. The goal column is fixed text and is not compared with the result.
        double mo = median(ours), mr = median(ref);
        printf("%-40s %12.3f %12.3f %9.2fx %8s\n", c.name, mo / 1e6, mr / 1e6, mr / mo, ">=1.00x");
    }
    unsetenv(Signer::kKeyDirEnv);
    printf("\n");
    // Pushes the table out before the in-process cases start printing.
    fflush(stdout);
}

}  // namespace

BENCHMARK(envelopeOurs)->Arg(1 << 20)->Name("seed_cbc_envelope_1MiB/ours");
BENCHMARK(envelopeRef)->Arg(1 << 20)->Name("seed_cbc_envelope_1MiB/ref");
BENCHMARK(signOurs)->Arg(1 << 10)->Name("signed_data_sign_1KiB/ours");
BENCHMARK(signRef)->Arg(1 << 10)->Name("signed_data_sign_1KiB/ref");
BENCHMARK(signOurs)->Arg(1 << 20)->Name("signed_data_sign_1MiB/ours");
BENCHMARK(signRef)->Arg(1 << 20)->Name("signed_data_sign_1MiB/ref");
BENCHMARK(verifyOurs)->Arg(1 << 10)->Name("signed_data_verify_1KiB/ours");
BENCHMARK(verifyRef)->Arg(1 << 10)->Name("signed_data_verify_1KiB/ref");
BENCHMARK(verifyOurs)->Arg(1 << 20)->Name("signed_data_verify_1MiB/ours");
BENCHMARK(verifyRef)->Arg(1 << 20)->Name("signed_data_verify_1MiB/ref");
BENCHMARK(pfxOurs)->Name("pkits_pfx_read/ours");
BENCHMARK(pfxRef)->Name("pkits_pfx_read/ref");

int main(int argc, char **argv) {
    // Comes before any other argument handling: a sample process does its one operation and prints
    // one number, which sampleNs() parses, and must not start samples or benchmarks of its own.
    // The four arguments are the program, the flag, the case name and the side.
    if (argc == 4 && strcmp(argv[1], "--fresh-one") == 0)
        return freshOne(argv[2], strcmp(argv[3], "ref") == 0);
    // --no-fresh: the in-process cases alone (for profiling them).
    bool fresh = true;
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--no-fresh") == 0) {
            fresh = false;
            // Takes the flag out so that krel_bench_main does not see it: the later arguments each
            // move down one place and argc drops by one, so {prog, --no-fresh, x} becomes {prog,
            // x}.
            for (int j = i; j + 1 < argc; j++) argv[j] = argv[j + 1];
            argc--;
            break;
        }
    if (fresh) runFresh();
    return krel_bench_main(argc, argv);
}
