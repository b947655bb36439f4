// Every certificate of Debian's ca-certificates bundle decodes with the certificate
// descriptors (as PEM and as DER) and re-encodes to the same octets; OpenSSL confirms the
// fields. pyasn1's indefinite-length BER of some of them decodes to the same values.
#include <dirent.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "asn_test_util.h"
#include "oxu_ce-3.2/x509_cert.h"
#include "oxu_ce-3.2/oid.h"
#include "process.h"

using namespace asntest;

namespace {

// Root of the walk done by collect. Both bundle-wide tests assert a minimum number of files,
// because a missing directory gives an empty list instead of an error.
const char kBundle[] = "/usr/share/ca-certificates";

// Appends matching paths below dir depth first, in the order readdir gives them, which is not
// sorted. The suffix is tested before the entry type, so anything named *.crt is listed and never
// descended into. A directory that cannot be opened adds nothing.
void collect(const std::string &dir, std::vector<std::string> &out) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        // The size test keeps size() - 4 from wrapping on short names, and a file called just
        // ".crt" is left out too.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".crt")
            out.push_back(path);
        else if (e->d_type == DT_DIR)
            collect(path, out);
    }
    closedir(d);
}

std::vector<std::string> bundle() {
    std::vector<std::string> files;
    collect(kBundle, files);
    return files;
}

// The certificate's DER as OpenSSL reads it from the PEM file.
std::vector<BYTE> openssl_der(const std::string &path, X509 **cert) {
    // An empty result stands for every failure. When the file does not open, *cert is left as it
    // was, so callers start with a null pointer; otherwise it is theirs to release with X509_free.
    FILE *f = fopen(path.c_str(), "r");
    std::vector<BYTE> der;
    if (f == nullptr) return der;
    *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (*cert == nullptr) return der;
    // A null output pointer makes i2d_X509 allocate the buffer itself, which is why it goes back
    // through OPENSSL_free. A negative length on failure leaves der empty.
    unsigned char *p = nullptr;
    int n = i2d_X509(*cert, &p);
    if (n > 0) der.assign(p, p + n);
    OPENSSL_free(p);
    return der;
}

// A failed ASSERT here returns from this helper only; the calling loop goes on to its next step.
void check_fields(const Certificate *c, X509 *x, const std::string &path) {
    char serial[2 * ASN_INT_MAX + 1];
    ASSERT_GT(ASNInt_GetStr(serial, sizeof serial, c->tbsCertificate->serialNumber), 0) << path;
    BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
    char *ref = BN_bn2hex(bn);
    std::string r = ref;
    // Bring OpenSSL's text to the form ASNInt_GetStr gives: whole octets, no leading zero octets,
    // and a plain "0" for zero. For example "ABC" becomes "0ABC", and "0" becomes "00" and then
    // "0" again.
    if (r.size() % 2) r = "0" + r;
    while (r.size() > 2 && r.compare(0, 2, "00") == 0) r = r.substr(2);
    if (r == "00") r = "0";
    EXPECT_EQ(std::string(serial), r) << path;
    OPENSSL_free(ref);
    BN_free(bn);
    char dotted[OID_TEXT_MAX], ref_oid[OID_TEXT_MAX];
    Oid_SprintEx(dotted, &c->signatureAlgorithm->algorithm->oid);
    // The last argument 1 asks for the dotted number even when OpenSSL knows a name for the OID.
    OBJ_obj2txt(ref_oid, sizeof ref_oid, X509_get0_tbs_sigalg(x)->algorithm, 1);
    EXPECT_STREQ(dotted, ref_oid) << path;
    const ASN1_BIT_STRING *sig;
    // sig points into x, so it is not freed and must not be used after x is.
    X509_get0_signature(&sig, nullptr, x);
    BYTE bits[ASN_BITSTR_MAX];
    // Lengths here are in bits. The equality check below makes n a multiple of 8, so n / 8 in the
    // memcmp covers the whole signature.
    int32_t n = ASNBitStr_Get(bits, 8 * ASN_BITSTR_MAX, c->signatureValue);
    ASSERT_EQ(n, 8 * ASN1_STRING_length(sig)) << path;
    EXPECT_EQ(memcmp(bits, ASN1_STRING_get0_data(sig), (size_t)n / 8), 0) << path;
    // The result of ASNInt_GetInt is not looked at; -1 is a start value that no valid certificate
    // version equals. Both sides count from zero, so a v3 certificate compares as 2.
    int32_t version = -1;
    ASNInt_GetInt(&version, c->tbsCertificate->version);
    EXPECT_EQ(version, X509_get_version(x)) << path;
}

}  // namespace

TEST(Certificates, BundleDecodesAndReencodesByteIdentical) {
    std::vector<std::string> files = bundle();
    ASSERT_GT(files.size(), 50u) << "ca-certificates is not installed";
    // Only the name is needed, so the descriptor is closed at once. Each round reopens the file
    // with "wb", which truncates it, so a shorter certificate keeps no tail of a longer one before
    // it.
    char tmp[] = "/tmp/asn_cert_XXXXXX";
    int fd = mkstemp(tmp);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const std::string &path : files) {
        X509 *x = nullptr;
        std::vector<BYTE> der = openssl_der(path, &x);
        ASSERT_FALSE(der.empty()) << path;
        // PEM file.
        Buf pem(ASNBuf_NewFromFile(path.c_str()));
        ASSERT_TRUE(pem) << path;
        // The buffer read from a PEM file already holds the decoded DER, not the text, so it can
        // be compared with OpenSSL's octets directly.
        ASSERT_EQ((size_t)pem->len, der.size()) << path;
        EXPECT_EQ(memcmp(pem->data, der.data(), der.size()), 0) << path;
        Value v(ASNSeq_New(AD_Certificate, pem.get(), 0));
        ASSERT_TRUE(v) << path;
        // The decoder moves index forward as it reads; reaching len means that no octet was left
        // over.
        EXPECT_EQ(pem->index, pem->len) << path;
        EXPECT_EQ(der_hex(v.get()), krel_test::to_hex(der.data(), der.size())) << path;
        check_fields(as<Certificate>(v), x, path);
        // DER file.
        FILE *f = fopen(tmp, "wb");
        fwrite(der.data(), 1, der.size(), f);
        fclose(f);
        Buf raw(ASNBuf_NewFromFile(tmp));
        ASSERT_TRUE(raw);
        Value w(ASNSeq_New(AD_Certificate, raw.get(), 0));
        ASSERT_TRUE(w) << path;
        Value dup(ASN_Dup(w.get()));
        ASSERT_TRUE(dup);
        // The original goes away before the copy is encoded, so a copy that still pointed into it
        // would show up here.
        w.reset();
        EXPECT_EQ(der_hex(dup.get()), krel_test::to_hex(der.data(), der.size())) << path;
        X509_free(x);
    }
    unlink(tmp);
}

TEST(Certificates, IndefiniteLengthsFromPyasn1) {
    std::vector<std::string> files = bundle();
    // More than 20 files also keeps the step files.size() / 16 below from being 0, which would
    // make that loop endless.
    ASSERT_GT(files.size(), 20u);
    std::string cmd = std::string(KREL_PYTHON) + " " + KREL_TESTDATA_DIR +
                      "/crypto/engine/tests/x509/data/ber_indefinite.py";
    std::vector<std::string> picked;
    // Spread the sample over the bundle: 140 files give a step of 8 and 18 picks (0, 8, ... 136),
    // while 21 files give a step of 1 and all 21.
    for (size_t i = 0; i < files.size(); i += files.size() / 16) picked.push_back(files[i]);
    for (const std::string &p : picked) cmd += " '" + p + "'";
    krel_test::RunResult r = krel_test::run_shell(cmd);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = krel_test::split_lines(r.out);
    // Output line i is taken as the hex for picked[i], so the script has to print one line per
    // path in argument order.
    ASSERT_EQ(lines.size(), picked.size());
    for (size_t i = 0; i < picked.size(); i++) {
        X509 *x = nullptr;
        std::vector<BYTE> der = openssl_der(picked[i], &x);
        X509_free(x);
        krel_test::Bytes ber = krel_test::from_hex(lines[i]);
        ASSERT_EQ(ber[1], 0x80) << picked[i];  // really indefinite
        // b only borrows the memory of ber, which has to stay alive and unresized while decoding
        // runs; nothing here frees b.
        ASNBuf b = {ber.data(), (int32_t)ber.size(), 0};
        Value v(ASNSeq_New(AD_Certificate, &b, 0));
        ASSERT_TRUE(v) << picked[i];
        EXPECT_EQ(b.index, b.len) << picked[i];
        // pyasn1 writes TRUE as 01; the value keeps the octet it was given, so set it to the
        // DER form before comparing.
        ASNSeqOf *exts = as<Certificate>(v)->tbsCertificate->extensions;
        for (int32_t k = 0; exts != nullptr && k < exts->size; k++) {
            auto *e = (Extension *)exts->elm[k];
            ASNBool_Set(e->critical, ASNBool_Get(e->critical));
        }
        EXPECT_EQ(der_hex(v.get()), krel_test::to_hex(der.data(), der.size())) << picked[i];
    }
}

TEST(Certificates, MutatedInputsNeverCrash) {
    // Flipped, cut and inserted octets of a real certificate: every decode ends in a value or
    // NULL, and whatever decodes also encodes (ASan and UBSan watch the rest).
    std::vector<std::string> files = bundle();
    ASSERT_FALSE(files.empty());
    X509 *x = nullptr;
    std::vector<BYTE> der = openssl_der(files[0], &x);
    X509_free(x);
    uint64_t seed = 5;
    for (int round = 0; round < 3000; round++) {
        // Each round starts from the intact certificate, so changes do not pile up and every input
        // is one edit away from a valid one.
        krel_test::Bytes m(der.begin(), der.end());
        krel_test::Bytes r = krel_test::random_bytes(8, seed);
        // Two random octets give 0 to 65535, reduced to a valid offset: 04 10 is 1040, which in a
        // 1000-octet certificate means offset 40.
        size_t at = ((size_t)r[0] << 8 | r[1]) % m.size();
        switch (r[2] % 4) {
        // The mask is 1 to 255, never 0, so this case always changes the octet.
        case 0: m[at] ^= (BYTE)(1 + r[3] % 255); break;
        // With at equal to 0 this leaves an empty input, which the decoder has to cope with as
        // well.
        case 1: m.resize(at); break;
        case 2: m.insert(m.begin() + (long)at, r[3]); break;
        // 0x80 in a length position means indefinite length and 0x00 means no contents, or half of
        // an end-of-contents mark.
        default: m[at] = (r[3] & 1) ? 0x80 : 0x00; break;
        }
        ASNBuf b = {m.data(), (int32_t)m.size(), 0};
        Value v(ASNSeq_New(AD_Certificate, &b, 0));
        if (v) {
            // Not an equality: an edit can shorten the outer length, and the decoder then stops
            // before the end of the input.
            EXPECT_LE(b.index, b.len);
            Buf enc(ASN_EncodeDER(v.get()));
            EXPECT_TRUE(enc) << krel_test::to_hex(m);
        }
    }
}
