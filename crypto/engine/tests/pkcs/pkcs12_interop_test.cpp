// PKCS #12 against other readers and writers: the PKITS bundles, OpenSSL and python3-cryptography
// both ways, and pyasn1's RFC 7292 schemas decoding our output strictly.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "oxu_ce-3.2/oid_registry.h"
#include "files.h"
#include "pkcs12_test_util.h"
#include "vectors.h"

using namespace p12test;

namespace {

const char kPw[] = "interop pw";
const BYTE kSalt[8] = {8, 7, 6, 5, 4, 3, 2, 1};

std::vector<BYTE> bytes_of(ASNBuf *b) {
    std::vector<BYTE> v;
    if (b) v.assign(b->data, b->data + b->len);
    free(b);
    return v;
}

// Checks a bag list holding one shrouded key and the certificates whose DER is given; the key
// opens with password and matches the first certificate.
void expect_key_and_certs(const Bags &r, const char *password,
                          const std::vector<std::vector<BYTE>> &certs, const std::string &what) {
    ASSERT_EQ(r.rc, 0) << what;
    ASSERT_EQ(r.count, (int)certs.size() + 1) << what;
    std::vector<std::vector<BYTE>> got;
    PrivateKeyInfo *pki = nullptr;
    for (int i = 0; i < r.count; i++) {
        if (r.id(i) == 92) {
            ASNBuf *kb = nullptr;
            ASSERT_EQ(PIEX_GetBagValueFromSafeBag(&kb, r.bags[i]), 0);
            EXPECT_EQ(PIEX_GetPKInfoFromEPKInfoBuf(&pki, kb, password), 0) << what;
            free(kb);
            continue;
        }
        ASSERT_EQ(r.id(i), 93) << what;
        int type = 0;
        ASNBuf *cb = nullptr;
        ASSERT_EQ(PIEX_GetCertFromCertBag(&type, &cb, r.bags[i]), 0);
        EXPECT_EQ(type, 81);
        got.push_back(bytes_of(cb));
    }
    Value keep((ASN *)pki);
    ASSERT_NE(pki, nullptr) << what;
    EXPECT_EQ(got, certs) << what;
    ASNBuf b = {const_cast<BYTE *>(certs[0].data()), (int32_t)certs[0].size(), 0};
    Value c(ASNSeq_New(AD_Certificate, &b, 0));
    EXPECT_EQ(CERT_CheckKeyPair((Certificate *)c.get(), pki, nullptr), 0) << what;
}

TEST(Pkcs12Pkits, EveryBundleReadsAndItsMacGuardsIt) {
    const std::string dir = std::string(KREL_VECTORS_DIR) + "/x509/PKITS_data/pkcs12";
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".p12") == 0) names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 405u);
    for (const std::string &n : names) {
        std::vector<BYTE> der = krel_test::read_bytes(dir + "/" + n);
        // The certificate, as the oracle sees it.
        std::vector<BYTE> cert =
            krel_test::read_bytes(dir + "/../certs/" + n.substr(0, n.size() - 4) + ".crt");
        Bags r(der, "password");
        expect_key_and_certs(r, "password", {cert}, n);
        // One flipped bit of the stored MAC, and a password differing in case.
        PFX *pfx = nullptr;
        {
            ASNBuf b = {der.data(), (int32_t)der.size(), 0};
            pfx = (PFX *)ASNSeq_New(AD_PFX, &b, 0);
        }
        Value pv((ASN *)pfx);
        ASSERT_NE(pfx, nullptr);
        ASSERT_NE(pfx->macData, nullptr);
        pfx->macData->mac->digest->data[19] ^= 0x80;
        EXPECT_EQ(Bags(der_of(pv.get()), "password").rc, -1001) << n;
        EXPECT_EQ(Bags(der, "Password").rc, -1001) << n;
    }
}

std::vector<BYTE> our_bundle(const std::string &p12) {
    Fixture &f = Fixture::get();
    Value pki = load(AD_PrivateKeyInfo, f.path("ee_key.der"));
    EncryptedPrivateKeyInfo *e = nullptr;
    EXPECT_EQ(
        PIEX_GenEPKInfoAsnFromPKInfo(&e, (PrivateKeyInfo *)pki.get(),
                                     Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, kPw, kSalt, 8, 2048),
        0);
    Value key((ASN *)e);
    Value ee = load(AD_Certificate, f.path("ee.der"));
    Value cas(ASNSeqOf_New(AD_SeqOfCertificate, nullptr, 0));
    for (const char *n : {"ca1", "ca2"})
        ASNSeqOf_Add((ASNSeqOf *)cas.get(),
                     load(AD_Certificate, f.path(std::string(n) + ".der")).get());
    PFX *pfx = nullptr;
    EXPECT_EQ(PIEX_GenPFXFromKeyAndCert(&pfx, e, (Certificate *)ee.get(),
                                        (SeqOfCertificate *)cas.get(), Nid_SHA1,
                                        Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, kPw, kSalt, 8, 2048),
              0);
    Value pv((ASN *)pfx);
    save(pv.get(), f.path(p12));
    return der_of(pv.get());
}

TEST(Pkcs12Interop, OpenSslReadsOurs) {
    our_bundle("ours.p12");
    const std::string cd = "cd " + Fixture::get().dir() + " && ";
    const std::string in = "openssl pkcs12 -in ours.p12 -passin pass:'" + std::string(kPw) + "'";
    std::string info = x509_test::run(cd + in + " -info -nodes 2>&1");
    EXPECT_NE(info.find("MAC: sha1, Iteration 2048"), std::string::npos) << info;
    EXPECT_NE(info.find("pbeWithSHA1And3-KeyTripleDES-CBC"), std::string::npos) << info;
    // Key, end-entity certificate and CAs as OpenSSL extracts them.
    x509_test::run(cd + in +
                   " -nocerts -nodes 2>/dev/null | openssl pkcs8 -topk8 -nocrypt "
                   "-outform DER -out got_key.der");
    x509_test::run(cd + in +
                   " -nokeys -clcerts 2>/dev/null | openssl x509 -outform DER -out got_ee.der");
    EXPECT_EQ(krel_test::read_bytes(Fixture::get().path("got_key.der")),
              krel_test::read_bytes(Fixture::get().path("ee_key.der")));
    EXPECT_EQ(krel_test::read_bytes(Fixture::get().path("got_ee.der")),
              krel_test::read_bytes(Fixture::get().path("ee.der")));
    std::string cas =
        x509_test::run(cd + in + " -nokeys -cacerts 2>/dev/null | grep -c 'BEGIN CERT'");
    EXPECT_EQ(cas, "2\n");
}

TEST(Pkcs12Interop, PythonReadsOurs) {
    our_bundle("ours_py.p12");
    const std::string out = x509_test::python(
        "from cryptography.hazmat.primitives.serialization import pkcs12, Encoding, PrivateFormat, "
        "NoEncryption\n"
        "k, c, extra = pkcs12.load_key_and_certificates(open('" +
        Fixture::get().path("ours_py.p12") + "','rb').read(), b'" + kPw +
        "')\n"
        "print(k.private_bytes(Encoding.DER, PrivateFormat.PKCS8, NoEncryption()).hex())\n"
        "print(c.public_bytes(Encoding.DER).hex())\n"
        "print(' '.join(x.public_bytes(Encoding.DER).hex() for x in extra))\n");
    auto hex = [](const std::vector<BYTE> &v) {
        return x509_test::hex_of(v.data(), (int)v.size());
    };
    Fixture &f = Fixture::get();
    std::string want = hex(krel_test::read_bytes(f.path("ee_key.der"))) + "\n" +
                       hex(krel_test::read_bytes(f.path("ee.der"))) + "\n" +
                       hex(krel_test::read_bytes(f.path("ca1.der"))) + " " +
                       hex(krel_test::read_bytes(f.path("ca2.der"))) + "\n";
    std::transform(want.begin(), want.end(), want.begin(), ::tolower);
    EXPECT_EQ(out, want);
}

TEST(Pkcs12Interop, WeReadOpenSslOutput) {
    Fixture &f = Fixture::get();
    const std::string cd = "cd " + f.dir() + " && cat ca1.pem ca2.pem > chain.pem && ";
    const std::string base =
        "openssl pkcs12 -export -inkey ee.key -in ee.pem -certfile chain.pem "
        "-passout pass:'" +
        std::string(kPw) + "' ";
    struct Case {
        const char *what, *options;
    } cases[] = {
        {"3DES, SHA-1 MAC", "-keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1"},
        {"legacy", "-legacy"},
    };
    for (const Case &c : cases) {
        x509_test::run(cd + base + c.options + " -out theirs.p12 2>/dev/null");
        Bags r(krel_test::read_bytes(f.path("theirs.p12")), kPw);
        expect_key_and_certs(
            r, kPw,
            {krel_test::read_bytes(f.path("ee.der")), krel_test::read_bytes(f.path("ca1.der")),
             krel_test::read_bytes(f.path("ca2.der"))},
            c.what);
        EXPECT_EQ(Bags(krel_test::read_bytes(f.path("theirs.p12")), "not it").rc, -1001) << c.what;
    }
}

TEST(Pkcs12Interop, Pyasn1DecodesOursStrictly) {
    our_bundle("ours_asn.p12");
    const std::string out = x509_test::python_strict(
        "from pyasn1_modules import rfc7292, rfc5652, rfc5208\n"
        "pfx = strict(open('" +
        Fixture::get().path("ours_asn.p12") +
        "','rb').read(), rfc7292.PFX())\n"
        "assert int(pfx['version']) == 3\n"
        "assert pfx['authSafe']['contentType'] == rfc5652.id_data\n"
        "data = strict(bytes(pfx['authSafe']['content']), rfc7292.univ.OctetString())\n"
        "auth = strict(bytes(data), rfc7292.AuthenticatedSafe())\n"
        "kinds = []\n"
        "for ci in auth:\n"
        "    kinds.append(str(ci['contentType']))\n"
        "    if ci['contentType'] == rfc5652.id_data:\n"
        "        os_ = strict(bytes(ci['content']), rfc7292.univ.OctetString())\n"
        "        sc = strict(bytes(os_), rfc7292.SafeContents())\n"
        "        for bag in sc:\n"
        "            kinds.append(str(bag['bagId']))\n"
        "            strict(bytes(bag['bagValue']), rfc5208.EncryptedPrivateKeyInfo())\n"
        "            for a in bag['bagAttributes']:\n"
        "                kinds.append(str(a['attrType']))\n"
        "    else:\n"
        "        strict(bytes(ci['content']), rfc5652.EncryptedData())\n"
        "print(' '.join(kinds), int(pfx['macData']['iterations']))\n");
    EXPECT_EQ(out,
              "1.2.840.113549.1.7.1 1.2.840.113549.1.12.10.1.2 1.2.840.113549.1.9.21 "
              "1.3.6.1.4.1.311.17.1 1.2.840.113549.1.7.6 2048\n");
}

}  // namespace
