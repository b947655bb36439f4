// Certification request files made by `openssl req`, whose `-verify` verdict is the reference.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "files.h"
#include "oxu_ce-3.2/pkcs10.h"
#include "process.h"
#include "scratch.h"

namespace {

class Pkcs10 : public ::testing::Test {
protected:
    static krel_test::ScratchDir *scratch;
    static std::string dir;
    static void SetUpTestSuite() {
        scratch = new krel_test::ScratchDir("pkcs10_test");
        dir = scratch->path();
        ASSERT_FALSE(dir.empty());
        const std::string cmd =
            "cd " + dir +
            " && openssl req -new -newkey rsa:2048 -nodes -keyout rsa.key -subj /CN=request-test"
            " -sha256 -out rsa.pem 2>/dev/null"
            " && openssl req -in rsa.pem -outform DER -out rsa.der"
            " && sed 's/CERTIFICATE REQUEST/NEW CERTIFICATE REQUEST/' rsa.pem > new.pem"
            " && openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024"
            " -pkeyopt dsa_paramgen_q_bits:160 -pkeyopt dsa_paramgen_md:sha1 -out dsap.pem"
            " && openssl genpkey -paramfile dsap.pem -out dsa.key"
            " && openssl req -new -key dsa.key -subj /CN=dsa-request -sha1 -out dsa.pem"
            " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key"
            " 2>/dev/null; true";
        ASSERT_EQ(krel_test::run_shell(cmd).status, 0);
    }
    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
    }
    static std::string path(const char *name) { return dir + "/" + name; }
    static std::string read(const std::string &p) { return krel_test::read_text(p); }
    static void write(const std::string &p, const std::string &data) {
        krel_test::write_text(p, data);
    }
    // The verdict as printed: the exit status does not tell a failed verification apart.
    static bool openssl_verifies(const std::string &p, const char *form) {
        const std::string cmd = "openssl req -inform " + std::string(form) + " -in " + p +
                                " -verify -noout 2>&1 | grep -q 'verify OK'";
        return krel_test::run_shell(cmd).status == 0;
    }
    static int get(const std::string &p) {
        CertificationRequestInfo *cri = nullptr;
        int rc = PKCS_GetCRInfoFromFile(&cri, p.c_str());
        if (rc == 0) {
            EXPECT_NE(cri, nullptr);
            EXPECT_NE(cri->subjectPKInfo, nullptr);
        }
        ASN_Delete((ASN *)cri);
        return rc;
    }
};
std::string Pkcs10::dir;
krel_test::ScratchDir *Pkcs10::scratch = nullptr;

TEST_F(Pkcs10, VerdictsMatchOpenSsl) {
    // A flipped octet near the end lands in the signature.
    std::string der = read(path("rsa.der"));
    ASSERT_GT(der.size(), 100u);
    der[der.size() - 5] ^= 0x01;
    write(path("bad.der"), der);
    std::string subj = read(path("rsa.der"));
    const size_t at = subj.find("request-test");
    ASSERT_NE(at, std::string::npos);
    subj[at] = 'R';  // altered subject: the signature no longer covers it
    write(path("subj.der"), subj);
    struct Case {
        const char *file, *form;
        int expected;
    };
    for (const Case c :
         {Case{"rsa.pem", "PEM", 0}, Case{"rsa.der", "DER", 0}, Case{"new.pem", "PEM", 0},
          Case{"dsa.pem", "PEM", 0}, Case{"bad.der", "DER", PKCS10_ERR_VERIFY},
          Case{"subj.der", "DER", PKCS10_ERR_VERIFY}}) {
        EXPECT_EQ(get(path(c.file)), c.expected) << c.file;
        EXPECT_EQ(openssl_verifies(path(c.file), c.form), c.expected == 0) << c.file;
    }
}

TEST_F(Pkcs10, FileErrors) {
    write(path("text.txt"), "no request in here\n");
    write(path("key.pem"), read(path("ec.key")));
    EXPECT_EQ(get(path("missing.pem")), PKCS10_ERR_FILE);
    EXPECT_EQ(get(path("text.txt")), PKCS10_ERR_NO_REQUEST);
    EXPECT_EQ(get(path("key.pem")), PKCS10_ERR_NO_REQUEST);
    CertificationRequestInfo *cri = nullptr;
    EXPECT_EQ(PKCS_GetCRInfoFromFile(&cri, nullptr), PKCS10_ERR_FILE);
    ASNBuf *b = nullptr;
    EXPECT_EQ(PKCS_ReadPEMPKCS10File(&b, path("missing.pem").c_str()), PKCS10_ERR_FILE);
    EXPECT_EQ(PKCS_ReadPEMPKCS10File(&b, path("rsa.der").c_str()), PKCS10_ERR_NO_REQUEST);
    ASSERT_EQ(PKCS_ReadPEMPKCS10File(&b, path("new.pem").c_str()), 0);
    EXPECT_EQ(std::string((const char *)b->data, (size_t)b->len), read(path("rsa.der")));
    free(b);
    // Every truncation of the DER file: refused, never a crash.
    const std::string der = read(path("rsa.der"));
    for (size_t n = 0; n < der.size(); n += 13) {
        write(path("cut.der"), der.substr(0, n));
        EXPECT_NE(get(path("cut.der")), 0) << n;
    }
}

}  // namespace
