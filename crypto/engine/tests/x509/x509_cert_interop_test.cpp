// Certificates and lists made here pass the openssl command, and certificates the openssl
// command makes load, verify and print here.
#include <set>
#include <vector>

#include "cert_test_util.h"
#include "oxu_ce-3.2/oid.h"

using namespace certtest;

namespace {

const time_t kWhen = 1600000000;  // 2020-09-13, inside every validity period made here

struct Chain {
    Owned<Certificate> root, ca, leaf;
};

Chain make_chain(const Key &root, const Key &ca, const Key &leaf, AlgDesc hash, bool pss) {
    Chain c;
    CertSpec r{"cn=Test Root,o=Krel,c=KR", "cn=Test Root,o=Krel,c=KR", 1};
    r.ca = 1;
    c.root = make_cert(r, root.spki.get(), root.pki.get(), hash, nullptr);
    CertSpec i{"cn=Test CA,o=Krel,c=KR", r.subject, 2};
    i.ca = 1;
    i.pathLen = 0;
    c.ca = make_cert(i, ca.spki.get(), root.pki.get(), hash, c.root.get(), pss);
    CertSpec l{"cn=Leaf,o=Krel,c=KR", i.subject, 3};
    l.ca = 0;
    c.leaf = make_cert(l, leaf.spki.get(), ca.pki.get(), hash, c.ca.get(), pss);
    return c;
}

std::set<std::string> openssl_serials(const std::string &text) {
    std::set<std::string> out;
    const std::string key = "Serial Number: ";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        at += key.size();
        size_t end = text.find_first_not_of("0123456789ABCDEF", at);
        out.insert(text.substr(at, end - at));
    }
    return out;
}

std::string hex_serial(const ASNInt *i) {
    char s[2 * ASN_INT_MAX + 1];
    ASNInt_GetStr(s, sizeof s, i);
    std::string r = s;
    return r.size() % 2 ? "0" + r : r;
}

Bytes octets_of(ASNBuf *b) {
    Buf owned(b);
    return owned ? Bytes(owned->data, owned->data + owned->len) : Bytes();
}

// The same value as the signature of cert, with zero octets in front.
void widen_signature(Certificate *cert, size_t zeros) {
    Bytes v = octets_of(CERT_GetSignatureValue(cert));
    v.insert(v.begin(), zeros, 0);
    ASSERT_GE(ASNBitStr_Set(cert->signatureValue, v.data(), 8 * (int32_t)v.size()), 0);
}

}  // namespace

// An RSA signature value is exactly k octets, k the octet length of the signer's modulus (RFC
// 8017 8.2.1), also when n is not a whole number of 32-bit words (2056 and 1032 bits), through
// the key container and through the core key; OpenSSL verifies such certificates and lists.
// A longer value with zero octets in front (stored files may hold one) still verifies here.
TEST(CertInterop, RsaSignatureValuesAreKOctets) {
    for (int bits : {2056, 1032, 2048}) {
        SCOPED_TRACE(bits);
        const size_t k = (size_t)(bits + 7) / 8;
        Key key = key_of(rsa_key("RSA", bits));
        PriKey pri(PKCryptPriKey_New(nullptr, key.pki.get()));
        ASSERT_TRUE(pri);
        CertSpec spec{"cn=Size Root,o=Krel,c=KR", "cn=Size Root,o=Krel,c=KR", 1};
        spec.ca = 1;
        Owned<Certificate> byPki = make_cert(spec, key.spki.get(), key.pki.get(), &sha256, nullptr);
        Owned<Certificate> byPk(make<Certificate>(AD_Certificate));
        ASSERT_EQ(
            CERT_GenPK(byPk.get(), byPki->tbsCertificate, pri.get(), nullptr, &sha256, nullptr), 0);
        Owned<CertificateList> listByPki = make_crl(byPki.get(), key.pki.get(), {5}, &sha256);
        Owned<CertificateList> listByPk(make<CertificateList>(AD_CertificateList));
        ASSERT_EQ(
            CRL_GenPK(listByPk.get(), listByPki->tbsCertList, pri.get(), nullptr, &sha256, nullptr),
            0);
        const std::string tag = std::to_string(bits);
        const std::string ca = cert_file("size" + tag + ".pem", byPki.get());
        int n = 0;
        for (const Certificate *c : {byPki.get(), byPk.get()}) {
            EXPECT_EQ(octets_of(CERT_GetSignatureValue(c)).size(), k);
            const std::string f = cert_file("size" + tag + "-" + std::to_string(n++) + ".pem", c);
            std::string out;
            EXPECT_EQ(
                run("openssl verify -attime " + std::to_string(kWhen) + " -CAfile " + ca + " " + f,
                    &out),
                0)
                << out;
        }
        for (const CertificateList *l : {listByPki.get(), listByPk.get()}) {
            EXPECT_EQ(octets_of(CRL_GetSignatureValue(l)).size(), k);
            const std::string f =
                scratch_dir() + "/size" + tag + "-" + std::to_string(n++) + ".crl";
            ASSERT_EQ(CRL_WriteFile(l, f.c_str()), 0);
            std::string out;
            EXPECT_EQ(run("openssl crl -inform DER -noout -in " + f + " -CAfile " + ca, &out), 0);
            EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
        }
        // The word form of earlier builds: 4 octets per 32-bit word of n.
        widen_signature(byPk.get(), (k + 3) / 4 * 4 - k + 4 * (k % 4 == 0));
        EXPECT_EQ(CERT_VerifySign(byPk.get(), byPki.get(), nullptr), 0);
        EXPECT_EQ(CERT_VerifySignPK(byPk.get(), pri.get(), nullptr, nullptr), 0);
    }
}

// A signature whose top 32-bit words are zero keeps them: k octets, s = 1 here (about one real
// signature in 2^32 under a 2048-bit key has a zero top word).
TEST(CertInterop, ZeroTopWordsOfAnRsaSignatureAreWritten) {
    static Key key = rsa_pair(2048);
    PriKey one = rsa_signing_one(key.pki.get());
    Owned<PrivateKeyInfo> onePki(PrivateKeyInfo_New(one.get(), nullptr));
    ASSERT_TRUE(onePki);
    Bytes want(256, 0);
    want[255] = 1;
    CertSpec spec{"cn=One,o=Krel,c=KR", "cn=One,o=Krel,c=KR", 1};
    Owned<Certificate> byPki = make_cert(spec, key.spki.get(), onePki.get(), &sha256, nullptr);
    EXPECT_EQ(octets_of(CERT_GetSignatureValue(byPki.get())), want);
    Owned<Certificate> byPk(make<Certificate>(AD_Certificate));
    ASSERT_EQ(CERT_GenPK(byPk.get(), byPki->tbsCertificate, one.get(), nullptr, &sha256, nullptr),
              0);
    EXPECT_EQ(octets_of(CERT_GetSignatureValue(byPk.get())), want);
    Owned<CertificateList> list(make<CertificateList>(AD_CertificateList));
    Owned<CertificateList> model = make_crl(byPki.get(), onePki.get(), {}, &sha256);
    EXPECT_EQ(octets_of(CRL_GetSignatureValue(model.get())), want);
    ASSERT_EQ(CRL_GenPK(list.get(), model->tbsCertList, one.get(), nullptr, &sha256, nullptr), 0);
    EXPECT_EQ(octets_of(CRL_GetSignatureValue(list.get())), want);
}

TEST(CertInterop, ChainsMadeHereVerifyInOpenSSL) {
    static Key rsaRoot = rsa_pair(), rsaCa = rsa_pair(), rsaLeaf = rsa_pair();
    static Key dsaRoot = key_of(dsa_key()), dsaCa = key_of(dsa_key());
    struct Row {
        const char *name;
        const Key &root, &ca;
        AlgDesc hash;
        bool pss;
        const char *sigText;
    } rows[] = {
        {"rsa-sha1", rsaRoot, rsaCa, &sha1, false, "sha1WithRSAEncryption"},
        {"rsa-sha256", rsaRoot, rsaCa, &sha256, false, "sha256WithRSAEncryption"},
        {"rsa-sha384", rsaRoot, rsaCa, &sha384, false, "sha384WithRSAEncryption"},
        {"rsa-sha512", rsaRoot, rsaCa, &sha512, false, "sha512WithRSAEncryption"},
        {"rsa-pss-sha256", rsaRoot, rsaCa, &sha256, true, "Salt Length: 0x20"},
        {"dsa-sha1", dsaRoot, dsaCa, &sha1, false, "dsaWithSHA1"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Chain c = make_chain(row.root, row.ca, rsaLeaf, row.hash, row.pss);
        EXPECT_EQ(CERT_Verify(c.root.get(), c.root.get(), kWhen, nullptr, nullptr), 0);
        EXPECT_EQ(CERT_Verify(c.ca.get(), c.root.get(), kWhen, nullptr, nullptr), 0);
        EXPECT_EQ(CERT_Verify(c.leaf.get(), c.ca.get(), kWhen, nullptr, nullptr), 0);
        std::string dir = std::string(row.name) + "-";
        std::string root = cert_file(dir + "root.pem", c.root.get());
        std::string ca = cert_file(dir + "ca.pem", c.ca.get());
        std::string leaf = cert_file(dir + "leaf.der", c.leaf.get(), false);
        std::string out;
        EXPECT_EQ(run("openssl verify -attime " + std::to_string(kWhen) + " -CAfile " + root +
                          " -untrusted " + ca + " " + leaf,
                      &out),
                  0)
            << out;
        EXPECT_NE(out.find(leaf + ": OK"), std::string::npos) << out;
        EXPECT_EQ(run("openssl x509 -inform DER -noout -text -in " + leaf, &out), 0) << out;
        EXPECT_NE(out.find(row.sigText), std::string::npos) << out;
    }
}

TEST(CertInterop, ListsMadeHereVerifyInOpenSSL) {
    static Key root = rsa_pair(), ca = rsa_pair(), leaf = rsa_pair();
    static Key dsaCa = key_of(dsa_key());
    struct Row {
        const char *name;
        const Key &key;
        AlgDesc hash;
        std::vector<int32_t> serials;
    } rows[] = {
        {"rsa-sha256", ca, &sha256, {3, 0x1234, 77777, 0x00800000}},
        {"rsa-sha1-empty", ca, &sha1, {}},
        {"dsa-sha1", dsaCa, &sha1, {9, 0x7FFFFFFF}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Chain c = make_chain(root, row.key, leaf, row.hash, false);
        Owned<CertificateList> crl = make_crl(c.ca.get(), row.key.pki.get(), row.serials, row.hash);
        EXPECT_EQ(CRL_VerifySign(crl.get(), c.ca.get(), nullptr), 0);
        std::string ca_pem = cert_file(std::string(row.name) + "-crlca.pem", c.ca.get());
        std::string path = scratch_dir() + "/" + row.name + ".crl";
        ASSERT_EQ(CRL_WriteFile(crl.get(), path.c_str()), 0);
        std::string out;
        EXPECT_EQ(run("openssl crl -inform DER -noout -in " + path + " -CAfile " + ca_pem, &out),
                  0);
        EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
        EXPECT_EQ(run("openssl crl -inform DER -noout -text -in " + path, &out), 0) << out;
        std::set<std::string> ours;
        RevokedCertificate *e = nullptr;
        for (const void *pos = TBSCertList_GetRevokedCertNext(&e, crl->tbsCertList, nullptr);
             pos != nullptr; pos = TBSCertList_GetRevokedCertNext(&e, crl->tbsCertList, pos)) {
            ours.insert(hex_serial(e->userCertificate));
            ASN_Delete((ASN *)e);
        }
        EXPECT_EQ(ours.size(), row.serials.size());
        std::set<std::string> theirs = openssl_serials(out);
        EXPECT_EQ(ours, theirs) << out;
        Owned<CertificateList> back(CRL_NewFromFile(path.c_str()));
        ASSERT_TRUE(back);
        EXPECT_EQ(der_of((ASN *)back.get()), der_of((ASN *)crl.get()));
    }
}

// openssl req -x509 and openssl x509 -req, read back as DER, PEM and bare Base64 with CRLF.
TEST(CertInterop, CertificatesFromOpenSSLLoadVerifyAndPrint) {
    std::string d = scratch_dir() + "/ossl-";
    std::string out;
    ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d +
                      "root.key -subj "
                      "'/C=KR/O=Krel/CN=OpenSSL Root' -days 3650 -set_serial 0x00ABCDEF -out " +
                      d + "root.pem",
                  &out),
              0)
        << out;
    ASSERT_EQ(run("openssl req -newkey rsa:1024 -nodes -keyout " + d +
                      "leaf.key -subj "
                      "'/C=KR/O=Krel/CN=OpenSSL Leaf' -out " +
                      d + "leaf.csr",
                  &out),
              0)
        << out;
    ASSERT_EQ(run("openssl x509 -req -in " + d + "leaf.csr -CA " + d + "root.pem -CAkey " + d +
                      "root.key -set_serial 4660 -days 30 -sha384 -out " + d + "leaf.pem",
                  &out),
              0)
        << out;
    for (const char *c : {"root", "leaf"}) {
        std::string base = d + c;
        ASSERT_EQ(run("openssl x509 -in " + base + ".pem -outform DER -out " + base + ".der"), 0);
        ASSERT_EQ(run("openssl base64 -in " + base + ".der | sed 's/$/\\r/' > " + base + ".b64"),
                  0);
    }
    const time_t now = time(nullptr);
    for (const char *form : {".pem", ".der", ".b64"}) {
        SCOPED_TRACE(form);
        Owned<Certificate> root(CERT_NewFromFile((d + "root" + form).c_str()));
        Owned<Certificate> leaf(CERT_NewFromFile((d + "leaf" + form).c_str()));
        ASSERT_TRUE(root && leaf);
        EXPECT_EQ(CERT_Verify(root.get(), root.get(), now, nullptr, nullptr), 0);
        EXPECT_EQ(CERT_Verify(leaf.get(), root.get(), now, nullptr, nullptr), 0);
        struct Expect {
            const Certificate *cert;
            int bits;
            const char *serial, *version;
        } expect[] = {{root.get(), 2048, "ABCDEF", "V3"}, {leaf.get(), 1024, "1234", "V1"}};
        for (const Expect &e : expect) {
            CertPrintCtx *p = CERT_NewPrintCtx(e.cert);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->publicKeyBits, e.bits);
            EXPECT_STREQ(p->serialNumber, e.serial);
            EXPECT_STREQ(p->version, e.version);
            EXPECT_STREQ(p->publicKeyAlgorithm, "RSA");
            char name[64];
            Nid_Sprint(name, e.cert->tbsCertificate->signature->algorithm->nid);
            EXPECT_STREQ(p->signatureAlgorithm, name);
            CERT_DelPrintCtx(p);
        }
    }
}
