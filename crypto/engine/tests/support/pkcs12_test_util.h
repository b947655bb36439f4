// Key and certificates made once per test program by the OpenSSL command line, and PFX helpers.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn_test_util.h"
#include "oxu_ce-3.2/pkcs12.h"
#include "scratch.h"
#include "x509_test_util.h"

namespace p12test {

using asntest::Buf;
using asntest::Value;

inline Value load(const ASNDescriptor *d, const std::string &path) {
    Buf b(ASNBuf_NewFromFile(path.c_str()));
    if (!b) {
        ADD_FAILURE() << "cannot read " << path;
        return nullptr;
    }
    Value v(((ASNNewFunc)d[0].type)(d, b.get(), 0));
    if (!v) ADD_FAILURE() << "cannot decode " << path;
    return v;
}

inline void save(const ASN *v, const std::string &path) {
    Buf b(ASN_EncodeDER(const_cast<ASN *>(v)));
    ASSERT_TRUE(b != nullptr);
    ASSERT_EQ(ASNBuf_SaveToFile(b.get(), path.c_str()), 0);
}

// An end-entity key pair (ee.key/ee.pem as PEM, ee_key.der PKCS #8, ee.der) and two CA
// certificates (ca1.der, ca2.der), plus a second key pair (ee2.*).
class Fixture {
public:
    static Fixture &get() {
        static Fixture f;
        return f;
    }
    const std::string &dir() const { return dir_.path(); }
    std::string path(const std::string &name) const { return dir_.file(name); }

private:
    Fixture() : dir_("pkcs12_test") {
        std::string cmd = "cd " + dir_.path() + " && ";
        for (const char *n : {"ee", "ee2", "ca1", "ca2"}) {
            std::string s(n);
            cmd += "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + s + ".key -out " + s +
                   ".pem -subj /CN=" + s + " -days 30 2>/dev/null && openssl x509 -in " + s +
                   ".pem -outform DER -out " + s + ".der && openssl pkcs8 -topk8 -nocrypt -in " +
                   s + ".key -outform DER -out " + s + "_key.der && ";
        }
        x509_test::run(cmd + "true");
    }
    krel_test::ScratchDir dir_;
};

using asntest::der_of;

// Bags read from PFX DER; rc receives the reader's result.
struct Bags {
    SafeBag **bags = nullptr;
    int count = 0;
    int rc = -2;
    Bags(std::vector<BYTE> der, const char *password) {
        ASNBuf b = {der.data(), (int32_t)der.size(), 0};
        rc = PIEX_GetSafeBagsFromPFX(&bags, &count, password, &b);
    }
    ~Bags() { PIEX_DelSafeBags(bags, count); }
    int id(int i) const {
        int nid = -1;
        EXPECT_EQ(PIEX_GetBagIDFromSafeBag(&nid, bags[i]), 0);
        return nid;
    }
};

}  // namespace p12test
