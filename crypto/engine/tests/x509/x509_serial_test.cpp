// Serial numbers (time octets, then random) and key identifiers against OpenSSL's
// subjectKeyIdentifier of certificates made by `openssl req -x509`.
#include "oxu_ce-3.2/x509_serial.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>

#include "x509_test_util.h"

namespace {

// time() may lag the clock the generator reads by a tick.
time_t now_secs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

std::string serial_hex(const ASNInt *v) {
    std::string s;
    for (int32_t i = 0; i < v->len; i++) {
        char h[3];
        snprintf(h, sizeof h, "%02X", v->data[i]);
        s += h;
    }
    return s;
}

TEST(X509Serial, TimeOctetsThenUniqueRandom) {
    Name *issuer = (Name *)ASNChoice_New(AD_Name, nullptr, 0);
    Name *subject = (Name *)ASNChoice_New(AD_Name, nullptr, 0);
    ASNInt *sn = (ASNInt *)ASNInt_New(AD_Integer, nullptr, 0);
    std::set<std::string> seen;
    for (int i = 0; i < 2000; i++) {  // many fall in the same millisecond
        time_t before = now_secs();
        ASSERT_EQ(i % 2 ? CertificateSerialNumber_Gen(sn, issuer, subject)
                        : CertificateSerialNumber_Gen2(sn, &issuer->asn, &subject->asn),
                  0);
        time_t after = now_secs();
        const BYTE *p = sn->data;
        int32_t n = sn->len;
        if (p[0] == 0) {  // positive INTEGER: a 00 only in front of a set top bit
            ASSERT_TRUE(p[1] & 0x80);
            p++;
            n--;
        }
        ASSERT_EQ(n, SERIAL_NUMBER_LEN);
        uint32_t secs = (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
        EXPECT_GE(secs, (uint32_t)before);
        EXPECT_LE(secs, (uint32_t)after);
        EXPECT_LT(p[4] << 8 | p[5], 1000);
        EXPECT_TRUE(seen.insert(serial_hex(sn)).second) << "repeated serial number";
    }
    // 2024-2026 seconds start with 0x65..0x6A: no leading 00 octet.
    EXPECT_NE(sn->data[0], 0);
    ASNInt before = *sn;
    EXPECT_EQ(CertificateSerialNumber_Gen(sn, nullptr, subject), -1);
    EXPECT_EQ(CertificateSerialNumber_Gen2(sn, &issuer->asn, nullptr), -1);
    EXPECT_EQ(CertificateSerialNumber_Gen(nullptr, issuer, subject), -1);
    EXPECT_EQ(memcmp(&before, sn, sizeof before), 0);
    ASN_Delete(&sn->asn);
    ASN_Delete(&issuer->asn);
    ASN_Delete(&subject->asn);
}

TEST(X509Serial, KeyIdentifierEqualsOpenSslSubjectKeyIdentifier) {
    const char *keys[] = {"ec -pkeyopt ec_paramgen_curve:P-256", "rsa:2048", "ed25519"};
    for (const char *k : keys) {
        char path[] = "/tmp/x509_ski_XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        x509_test::run(std::string("openssl req -x509 -newkey ") + k +
                       " -nodes -keyout /dev/null -subj /CN=ski -days 1 -outform DER -out " + path +
                       " 2>/dev/null");
        FILE *f = fopen(path, "rb");
        ASSERT_NE(f, nullptr);
        X509 *cert = d2i_X509_fp(f, nullptr);
        fclose(f);
        remove(path);
        ASSERT_NE(cert, nullptr) << k;
        const ASN1_OCTET_STRING *ski = X509_get0_subject_key_id(cert);
        ASSERT_NE(ski, nullptr) << k;
        ASN1_BIT_STRING *pub = X509_get0_pubkey_bitstr(cert);
        ASNBitStr bits;
        memset(&bits, 0, sizeof bits);
        bits.len = pub->length + 1;  // unused-bits octet (0), then the key
        memcpy(bits.data + 1, pub->data, (size_t)pub->length);
        ASNStr *id = KeyIdentifier_Gen(&bits);
        ASSERT_NE(id, nullptr);
        ASSERT_EQ(id->len, ASN1_STRING_length(ski)) << k;
        EXPECT_EQ(memcmp(id->data, ASN1_STRING_get0_data(ski), (size_t)id->len), 0) << k;
        ASNStr *again = KeyIdentifier_Gen(&bits);
        EXPECT_EQ(ASNStr_Cmp(id, again), 0);
        ASN_Delete(&again->asn);
        ASN_Delete(&id->asn);
        X509_free(cert);
    }
    EXPECT_EQ(KeyIdentifier_Gen(nullptr), nullptr);
    ASNBitStr empty;
    memset(&empty, 0, sizeof empty);
    EXPECT_EQ(KeyIdentifier_Gen(&empty), nullptr);
}

}  // namespace
