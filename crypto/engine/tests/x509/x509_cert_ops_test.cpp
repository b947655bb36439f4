// Single-certificate operations: file forms, PEM layout and safe writing, filling, validity,
// the checks of CERT_Verify in their order (with a list from the issuer, from another issuer
// and forged), key-pair checks, signing with key objects, digest and the print context.
#include <dirent.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <vector>

#include "cert_test_util.h"
#include "files.h"
#include "pss_forgery.h"
#include "oxu_ce-3.2/base64.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/x509_crl.h"

using namespace certtest;

namespace {

// A three-level chain of root, CA and leaf, built in that order because make_cert takes the
// issuer's certificate as its last argument; the root passes null there and signs itself. The leaf
// carries otherKey and is signed by caKey, so tests use otherKey as the leaf's own key pair. The
// keys are members initialised before the constructor body, which needs them.
struct Fixture {
    Key rootKey = rsa_pair(), caKey = rsa_pair(1024), otherKey = rsa_pair(1024);
    Owned<Certificate> root, ca, leaf;
    Fixture() {
        CertSpec r{"cn=Ops Root,c=KR", "cn=Ops Root,c=KR", 1};
        r.ca = 1;
        root = make_cert(r, rootKey.spki.get(), rootKey.pki.get(), &sha256, nullptr);
        CertSpec c{"cn=Ops CA,c=KR", r.subject, 2};
        c.ca = 1;
        ca = make_cert(c, caKey.spki.get(), rootKey.pki.get(), &sha256, root.get());
        CertSpec l{"cn=Ops Leaf,c=KR", c.subject, 0x1234};
        // Fixed, odd-looking times let the validity test probe one second either side of both
        // bounds, and the print test compare known text.
        l.notBefore = utc(2021, 3, 4, 5, 6, 7);
        l.notAfter = utc(2022, 3, 4, 5, 6, 7);
        l.ca = 0;
        leaf = make_cert(l, otherKey.spki.get(), caKey.pki.get(), &sha256, ca.get());
    }
};
// The static is built on first use and then shared by the tests of this program, which saves
// generating keys again. Because it is shared, a test that alters a certificate works on an
// ASN_Dup copy, as the tampering and re-signing tests do.
Fixture &fx() {
    static Fixture f;
    return f;
}

// Returns the full path, so a caller can write the file and hand its name to the function under
// test in one expression.
std::string write_text(const std::string &name, const std::string &text) {
    std::string path = scratch_dir() + "/" + name;
    krel_test::write_text(path, text);
    return path;
}

// Lists the scratch directory so that a test can compare it before and after a write. Names
// starting with a dot are left out, which also drops "." and "..". If the directory can't be
// opened, the result is empty.
std::vector<std::string> dir_entries() {
    std::vector<std::string> out;
    DIR *d = opendir(scratch_dir().c_str());
    // With a null d the condition yields null at once, so readdir is not called on it.
    while (struct dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.') out.push_back(e->d_name);
    if (d) closedir(d);
    return out;
}

// The first content octet of a BIT STRING counts its unused bits and is not part of the key, so
// the hex starts one octet later. The value must hold at least that octet: with len 0 the size
// would wrap to a huge size_t.
std::string key_hex(const ASNBitStr *key) {
    std::string h = krel_test::to_hex(key->data + 1, (size_t)key->len - 1);
    // The print context writes upper-case hex. The cast matters because toupper is undefined for
    // negative char values other than EOF.
    for (char &ch : h) ch = (char)toupper((unsigned char)ch);
    return h;
}

// Gives the bit length of one number of an OpenSSL key. The -100 for a missing parameter cannot be
// a real length, so a comparison with it fails visibly instead of matching by chance.
int bn_bits(EVP_PKEY *k, const char *param) {
    BIGNUM *bn = nullptr;
    // OpenSSL allocates the number when the pointer is null on entry, hence the initialisation
    // above and the BN_free below.
    if (EVP_PKEY_get_bn_param(k, param, &bn) != 1) return -100;
    int n = BN_num_bits(bn);
    BN_free(bn);
    return n;
}

// Encodes the DER and cuts the text into lines of 64 characters, each followed by eol, the last
// one included. Twice the input plus 16 is ample, as Base64 needs four characters for three octets
// plus a terminator. A failure is reported with EXPECT because ASSERT cannot be used in a function
// that returns a value.
std::string base64(const Bytes &der, const char *eol) {
    std::vector<char> text(der.size() * 2 + 16);
    EXPECT_EQ(Base64_Encode(text.data(), (int32_t)text.size(), der.data(), (int32_t)der.size()), 0);
    std::string s = text.data(), out;
    for (size_t i = 0; i < s.size(); i += 64) out += s.substr(i, 64) + eol;
    return out;
}

}  // namespace

// Writes the same certificate in several file forms and requires the loader to accept or refuse
// each. The label between the PEM markers does not matter, CRLF line ends are accepted, and so is
// Base64 with no markers. The truncated file lacks its last octet, so the outer length promises
// more than is there.
TEST(CertFile, FormsAndRefusals) {
    Bytes der = der_of((ASN *)fx().leaf.get());
    struct Row {
        const char *name;
        std::string content;
        bool loads;
    } rows[] = {
        {"der", std::string(der.begin(), der.end()), true},
        {"pem-any-label",
         "-----BEGIN SOME OTHER LABEL 2-----\n" + base64(der, "\n") +
             "-----END SOME OTHER LABEL 2-----\n",
         true},
        {"pem-crlf",
         "-----BEGIN CERTIFICATE-----\r\n" + base64(der, "\r\n") + "-----END CERTIFICATE-----",
         true},
        {"bare-base64-crlf", base64(der, "\r\n"), true},
        {"empty", "", false},
        {"truncated-der", std::string(der.begin(), der.end() - 1), false},
        {"bad-base64", base64(der, "\n").substr(3), false},
        {"not-a-certificate", "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----",
         false},
    };
    for (const Row &r : rows) {
        // The temporary path string lives until the end of the full expression, so its c_str()
        // stays valid during the call.
        Owned<Certificate> c(CERT_NewFromFile(write_text(r.name, r.content).c_str()));
        EXPECT_EQ((bool)c, r.loads) << r.name;
        if (c) {
            // Encoding the loaded object again and comparing octets shows that the form of the
            // file left no trace in the certificate.
            EXPECT_EQ(der_of((ASN *)c.get()), der) << r.name;
        }
    }
    EXPECT_EQ(CERT_NewFromFile((scratch_dir() + "/absent").c_str()), nullptr);
    EXPECT_EQ(CERT_NewFromFile(nullptr), nullptr);
}

// The subject's length moves the DER length: one of them is a multiple of 48 octets, whose
// Base64 fills its last line exactly.
TEST(CertFile, PemLinesOf64WithoutFinalLineFeed) {
    // Guards the test itself: if no length in the loop were a multiple of 48, the case of a full
    // last line would go untested without notice.
    bool sawFullLast = false;
    // Each further x lengthens the DER, so the 48 rounds run through differing remainders modulo
    // 48 and modulo 3, the two values the line layout depends on.
    for (int n = 1; n <= 48; n++) {
        CertSpec s{"cn=" + std::string((size_t)n, 'x'), "cn=Ops CA,c=KR", 7};
        Owned<Certificate> c =
            make_cert(s, fx().otherKey.spki.get(), fx().caKey.pki.get(), &sha256, nullptr);
        Bytes der = der_of((ASN *)c.get());
        std::string text = read_all(cert_file("layout.pem", c.get()));
        const std::string begin = "-----BEGIN CERTIFICATE-----\n",
                          end = "\n-----END CERTIFICATE-----";
        ASSERT_EQ(text.compare(0, begin.size(), begin), 0);
        // Checked before the subtraction below, which would wrap in size_t if the text were
        // shorter than its two markers.
        ASSERT_GE(text.size(), begin.size() + end.size());
        ASSERT_EQ(text.substr(text.size() - end.size()), end) << "no line feed after the marker";
        // Both line feeds next to the markers belong to begin and end, so body holds just the
        // Base64 lines and the line feeds between them.
        std::string body = text.substr(begin.size(), text.size() - begin.size() - end.size());
        // Lines of 64; the characters of a final partial group join the last line.
        std::vector<size_t> lines;
        // The <= lets the last line, which has no line feed, be recorded. For 64 characters, a
        // line feed and 20 more, body.size() is 85: the first pass stores 64 and moves to 65, the
        // second takes 85 as the end, stores 20 and moves to 86, which stops the loop. A stray
        // final line feed would add a line of length 0.
        for (size_t at = 0; at <= body.size();) {
            size_t lf = body.find('\n', at);
            if (lf == std::string::npos) lf = body.size();
            lines.push_back(lf - at);
            at = lf + 1;
        }
        size_t chars = 0;
        for (size_t i = 0; i < lines.size(); i++) {
            chars += lines[i];
            if (i + 1 < lines.size()) {
                EXPECT_EQ(lines[i], 64u) << n;
            }
        }
        // Base64 turns each started group of three octets into four characters: 481 octets make
        // 161 groups and 644 characters.
        EXPECT_EQ(chars, (der.size() + 2) / 3 * 4) << n;
        // A last line of 68 arises when full lines are followed by one partial group. With 481
        // octets, 480 fill ten lines of 64, and the four characters for the remaining octet join
        // the tenth. When the length divides by 3 there is no partial group, so 64 is the limit.
        EXPECT_LE(lines.back(), der.size() % 3 ? 68u : 64u) << n;
        if (der.size() % 48 == 0) {
            EXPECT_EQ(lines.back(), 64u) << n;
        }
        if (der.size() % 48 == 0) sawFullLast = true;
        // Reading the file back shows that the loader copes with the writer's own layout, the
        // 68-character line included.
        Owned<Certificate> back(CERT_NewFromFile((scratch_dir() + "/layout.pem").c_str()));
        ASSERT_TRUE(back);
        EXPECT_EQ(der_of((ASN *)back.get()), der);
    }
    EXPECT_TRUE(sawFullLast);
}

// A failed write keeps the old file and leaves no temporary behind.
TEST(CertFile, FailedWriteKeepsTheOldFile) {
    const std::string path = write_text("keep.pem", "old contents");
    // An extension large enough that the PEM text (32,768 octets) cannot hold it.
    CertSpec s{"cn=Big,c=KR", "cn=Ops CA,c=KR", 9};
    Owned<Certificate> big =
        make_cert(s, fx().otherKey.spki.get(), fx().caKey.pki.get(), &sha256, nullptr);
    Owned<ASNStr> blob(make<ASNStr>(AD_OctetString));
    // The filler alone passes the limit: 25,000 octets make 8,334 groups, or 33,336 characters,
    // against 32,768.
    std::vector<BYTE> filler(25000, 0xA5);
    ASNStr_Set(blob.get(), filler.data(), (int32_t)filler.size());
    Owned<Extensions> ext(make<Extensions>(AD_Extensions));
    Oid oid;
    Oid_Sread(&oid, "1.3.6.1.4.1.55555.1");
    // The extension goes in after make_cert has signed, so the signature no longer matches the
    // contents. That is harmless here, as this test writes the certificate and does not verify it.
    ASSERT_EQ(Extensions_Add(ext.get(), &oid, 0, (ASN *)blob.get()), 0);
    ASSERT_EQ(ASNSeq_NewSetOptional((ASN **)&big->tbsCertificate->extensions,
                                    &big->tbsCertificate->seq, (ASN *)ext.get()),
              0);
    // Taken after keep.pem exists, so the failed PEM write and the later DER replacement must both
    // leave the same set of names.
    std::vector<std::string> before = dir_entries();
    EXPECT_EQ(CERT_WriteFile(big.get(), path.c_str(), CERT_FORMAT_PEM), -1);
    EXPECT_EQ(read_all(path), "old contents");
    EXPECT_EQ(dir_entries(), before);
    // DER has no such limit, and replaces the file whole.
    EXPECT_EQ(CERT_WriteFile(big.get(), path.c_str(), CERT_FORMAT_DER), 0);
    Bytes der = der_of((ASN *)big.get());
    EXPECT_EQ(read_all(path), std::string(der.begin(), der.end()));
    EXPECT_EQ(dir_entries(), before);

    // A path whose parent directory is absent is a write failure, -1, while null arguments give
    // -3; callers can tell the two apart.
    EXPECT_EQ(CERT_WriteFile(fx().leaf.get(), (scratch_dir() + "/no/such/dir").c_str(), 1), -1);
    EXPECT_EQ(CERT_WriteFile(nullptr, path.c_str(), 1), -3);
    EXPECT_EQ(CERT_WriteFile(fx().leaf.get(), nullptr, 1), -3);
    // The replacement gets the mode a plain fopen would give it.
    const std::string target = scratch_dir() + "/victim";
    EXPECT_EQ(CERT_WriteFile(fx().leaf.get(), target.c_str(), CERT_FORMAT_DER), 0);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The umask can be read only by setting it, so the lambda sets a value, keeps the old one and
    // puts it back. With a umask of 022 the expected mode is 0644.
    EXPECT_EQ(
        st.st_mode & 0777, 0666 & ~[] {
            mode_t m = umask(022);
            umask(m);
            return m;
        }());
}

// Fills one TBSCertificate twice, first with extensions and then without, to show that the version
// follows them in both directions and that nothing is left over from the first filling. The
// structure belongs to c, so it has no owner of its own here.
TEST(CertFill, VersionFollowsExtensions) {
    Owned<Certificate> c(make<Certificate>(AD_Certificate));
    TBSCertificate *tbs = c->tbsCertificate;
    Owned<Name> n = name("cn=Fill,c=KR");
    // b is the last second that is written as UTCTime, and late is the first that needs
    // GeneralizedTime.
    struct tm a = utc(2020, 1, 1), b = utc(2049, 12, 31, 23, 59, 59), late = utc(2050, 1, 1);
    CertSpec ca;
    ca.ca = 1;
    Owned<Extensions> ext = extensions_of(ca);
    const SubjectPublicKeyInfo *spki = fx().otherKey.spki.get();
    int32_t v = -1;
    ASSERT_EQ(TBSCertificate_Set(tbs, nullptr, n.get(), &a, &b, n.get(), spki, ext.get()), 0);
    ASNInt_GetInt(&v, tbs->version);
    // The encoded number is one less than the usual name: 2 stands for v3, which extensions
    // require, and 0 for v1.
    EXPECT_EQ(v, 2);
    ASSERT_NE(tbs->extensions, nullptr);
    EXPECT_GE(tbs->serialNumber->len, 16) << "made from the time and the names";
    ASSERT_EQ(TBSCertificate_Set(tbs, nullptr, n.get(), &a, &late, n.get(), spki, nullptr), 0);
    ASNInt_GetInt(&v, tbs->version);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(tbs->extensions, nullptr);
    // Version 0 is the default and is not written: 30 len 02 (serial) follows the header.
    ASSERT_EQ(CERT_Gen(c.get(), tbs, fx().caKey.pki.get(), nullptr, &sha256, nullptr), 0);
    Bytes der = der_of((ASN *)tbs);
    ASSERT_GT(der.size(), 4u);
    // Finds the first octet after the SEQUENCE header. If the second octet has its high bit set,
    // its low seven bits count the length octets that follow: for 30 82 xx xx the index is 2 + 2 =
    // 4. Otherwise the length is that octet itself and the index is 2. The size check above keeps
    // index 4 in range. A written version would show its own context tag here instead of INTEGER.
    EXPECT_EQ(der[der[1] & 0x80 ? 2 + (der[1] & 0x7F) : 2], 0x02);
    EXPECT_EQ(tbs->validity->notAfter->select, TIME_GENERALIZED_TIME)
        << "GeneralizedTime from 2050";
    EXPECT_EQ(tbs->validity->notBefore->select, TIME_UTC_TIME) << "UTCTime before 2050";
    EXPECT_EQ(TBSCertificate_Set(nullptr, nullptr, n.get(), &a, &b, n.get(), spki, nullptr), -3);
    EXPECT_EQ(TBSCertificate_Set(tbs, nullptr, n.get(), nullptr, &b, n.get(), spki, nullptr), -3);
    EXPECT_EQ(TBSCertificate_Set(tbs, nullptr, n.get(), &a, &b, n.get(), nullptr, nullptr), -3);
    EXPECT_EQ(CERT_Gen(nullptr, tbs, fx().caKey.pki.get(), nullptr, &sha256, nullptr), -1);
    EXPECT_EQ(CERT_Gen(c.get(), tbs, fx().caKey.pki.get(), nullptr, nullptr, nullptr), -1);
}

// Tests one second before and at notBefore, then at and one second after notAfter, so an
// off-by-one in either comparison changes a result.
TEST(CertChecks, ValidityBoundsAreInclusive) {
    const Certificate *leaf = fx().leaf.get();  // 2021-03-04 05:06:07 .. 2022-03-04 05:06:07
    struct Row {
        struct tm now;
        int rc;
    } rows[] = {
        {utc(2021, 3, 4, 5, 6, 6), CERT_ERR_NOT_YET_VALID},
        {utc(2021, 3, 4, 5, 6, 7), 0},
        {utc(2022, 3, 4, 5, 6, 7), 0},
        {utc(2022, 3, 4, 5, 6, 8), CERT_ERR_EXPIRED},
        {utc(2035, 1, 1), CERT_ERR_EXPIRED},
    };
    for (const Row &r : rows) EXPECT_EQ(CERT_VerifyTime(leaf, &r.now), r.rc) << asctime(&r.now);
    EXPECT_EQ(CERT_VerifyTime(nullptr, &rows[0].now), -3);
}

// The steps of CERT_Verify in order, each with the first failure it reports.
TEST(CertChecks, VerifyStepsWithLists) {
    Fixture &f = fx();
    const time_t inside = utc_time(2021, 9, 1);
    // A copy, because flipping a bit in the shared leaf would break the other tests.
    Owned<Certificate> tampered((Certificate *)ASN_Dup((ASN *)f.leaf.get()));
    // Octet 0 of the BIT STRING counts unused bits, so index 10 lies within the signature value,
    // and its length and encoding stay intact.
    tampered->signatureValue->data[10] ^= 1;
    // Lists: the CA's own, one naming the CA but signed with another key, one from the root.
    Owned<CertificateList> own = make_crl(f.ca.get(), f.caKey.pki.get(), {0x1234}, &sha256);
    Owned<CertificateList> ownClean = make_crl(f.ca.get(), f.caKey.pki.get(), {0x99}, &sha256);
    // This list does not name the leaf's serial 0x1234. If its signature went unchecked the leaf
    // would pass with 0, so the expected CERT_ERR_CRL_ISSUER proves that the check is made.
    Owned<CertificateList> forged = make_crl(f.ca.get(), f.otherKey.pki.get(), {0x55}, &sha256);
    // The root's list does hold 0x1234, so matching by serial alone would report the leaf as
    // revoked; a serial counts only within its own issuer.
    Owned<CertificateList> otherIssuer =
        make_crl(f.root.get(), f.rootKey.pki.get(), {0x1234}, &sha256);
    // Some rows carry two faults to pin the order of the checks. The root as issuer has neither
    // the right name nor the right key, yet the name error is reported. In "expired before the
    // list" the leaf is also listed as revoked, yet the expiry is reported.
    struct Row {
        const char *name;
        const Certificate *cert, *issuer;
        time_t when;
        const CertificateList *crl;
        int rc;
    } rows[] = {
        {"valid", f.leaf.get(), f.ca.get(), inside, nullptr, 0},
        {"wrong issuer", f.leaf.get(), f.root.get(), inside, nullptr, CERT_ERR_ISSUER},
        {"bad signature", tampered.get(), f.ca.get(), inside, nullptr, CERT_ERR_SIGNATURE},
        {"expired", f.leaf.get(), f.ca.get(), utc_time(2023, 1, 1), nullptr, CERT_ERR_EXPIRED},
        {"not yet valid", f.leaf.get(), f.ca.get(), utc_time(2020, 1, 1), nullptr,
         CERT_ERR_NOT_YET_VALID},
        {"listed", f.leaf.get(), f.ca.get(), inside, own.get(), CERT_ERR_REVOKED},
        {"not listed", f.leaf.get(), f.ca.get(), inside, ownClean.get(), 0},
        {"another issuer's list", f.leaf.get(), f.ca.get(), inside, otherIssuer.get(),
         CERT_ERR_CRL_ISSUER},
        {"forged list", f.leaf.get(), f.ca.get(), inside, forged.get(), CERT_ERR_CRL_ISSUER},
        {"expired before the list", f.leaf.get(), f.ca.get(), utc_time(2023, 1, 1), own.get(),
         CERT_ERR_EXPIRED},
        {"no certificate", nullptr, f.ca.get(), inside, nullptr, -1},
        {"no issuer", f.leaf.get(), nullptr, inside, nullptr, -1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(CERT_Verify(r.cert, r.issuer, r.when, r.crl, nullptr), r.rc) << r.name;
}

// otherKey belongs to the leaf, so it must match there and caKey must not. The RSA key against the
// DSA certificate must fail on the algorithm, before any numbers could be compared.
TEST(CertChecks, KeyPairs) {
    Fixture &f = fx();
    PriKey pri(PKCryptPriKey_New(nullptr, f.otherKey.pki.get()));
    ASSERT_TRUE(pri);
    PriKey pss(PKCryptPriKey_New(nullptr, f.otherKey.pki.get()));
    // Marks a second object holding the same RSA numbers as rsa21; pri is a separate object and
    // keeps its own algorithm.
    pss->alg = &rsa21;
    Owned<PrivateKeyInfo> pssInfo(PrivateKeyInfo_New_RSAPSS(pss.get(), &sha256));
    ASSERT_TRUE(pssInfo);
    Key dsa = key_of(dsa_key());
    CertSpec s{"cn=Dsa,c=KR", "cn=Ops CA,c=KR", 5};
    Owned<Certificate> dsaCert = make_cert(s, dsa.spki.get(), f.caKey.pki.get(), &sha256, nullptr);
    EXPECT_EQ(CERT_CheckKeyPair(f.leaf.get(), f.otherKey.pki.get(), nullptr), 0);
    EXPECT_EQ(CERT_CheckKeyPair(f.leaf.get(), pssInfo.get(), nullptr), 0) << "rsa21 for rsa";
    EXPECT_NE(CERT_CheckKeyPair(f.leaf.get(), f.caKey.pki.get(), nullptr), 0);
    EXPECT_EQ(CERT_CheckKeyPair(dsaCert.get(), f.otherKey.pki.get(), nullptr), CERT_ERR_KEY_ALG);
    EXPECT_EQ(CERT_CheckKeyPair(dsaCert.get(), dsa.pki.get(), nullptr), 0);
    EXPECT_EQ(CERT_CheckKeyPair(nullptr, dsa.pki.get(), nullptr), -1);
    EXPECT_EQ(CERT_CheckKeyPairPK(f.leaf.get(), pri.get(), nullptr), 0);
    // The same key gives two answers. Packed as a PrivateKeyInfo it passes for the leaf's rsa key
    // above, but as a key object marked rsa21 it is refused, because this call treats the two
    // algorithms as different.
    EXPECT_EQ(CERT_CheckKeyPairPK(f.leaf.get(), pss.get(), nullptr), CERT_ERR_KEY_ALG);
    EXPECT_EQ(CERT_CheckKeyPairPK(nullptr, pri.get(), nullptr), -1);
}

TEST(CertSign, KeyObjectsAndSignatureValues) {
    Fixture &f = fx();
    PriKey pri(PKCryptPriKey_New(nullptr, f.caKey.pki.get()));
    PubKey pub(PKCryptPubKey_New(nullptr, f.caKey.spki.get()));
    Key dsa = key_of(dsa_key());
    Param dsaParam;
    PubKey dsaPub(PKCryptPubKey_New(nullptr, dsa.spki.get()));
    Owned<Certificate> c((Certificate *)ASN_Dup((ASN *)f.leaf.get()));
    // Signs the copy again with SHA-384 in place of the fixture's SHA-256. The verify calls below
    // are not told the hash, so they must take it from the certificate.
    ASSERT_EQ(CERT_GenPK(c.get(), c->tbsCertificate, pri.get(), nullptr, &sha384, nullptr), 0);
    EXPECT_EQ(CERT_VerifySignPK(c.get(), pub.get(), nullptr, nullptr), 0);
    EXPECT_EQ(CERT_VerifySign(c.get(), f.ca.get(), nullptr), 0);
    EXPECT_EQ(CERT_VerifySignPK(c.get(), dsaPub.get(), nullptr, nullptr), CERT_ERR_KEY_ALG);
    EXPECT_EQ(CERT_VerifySignPK(nullptr, pub.get(), nullptr, nullptr), -3);
    PKCryptSignature sig;
    EXPECT_EQ(CERT_GetSignatureValuePK(&sig, c.get()), 0);
    EXPECT_EQ(CERT_GetSignatureValuePK(nullptr, c.get()), -3);
    Buf value(CERT_GetSignatureValue(c.get()));
    ASSERT_TRUE(value);
    // An RSA signature is as long as its modulus: 1024 bits are 128 octets.
    EXPECT_EQ(value->len, 128);
    EXPECT_EQ(CERT_GenPK(c.get(), c->tbsCertificate, nullptr, nullptr, &sha256, nullptr), -1);

    // Past 8,384 bits the signature is not read at all.
    ASSERT_GE(ASNBitStr_Set(c->signatureValue, std::vector<BYTE>(1049, 1).data(), 8 * 1049), 0);
    EXPECT_EQ(CERT_GetSignatureValue(c.get()), nullptr);
    // The two verify calls report the unreadable signature differently: CERT_ERR_SIGNATURE with an
    // issuer certificate, -1 with a key object.
    EXPECT_EQ(CERT_VerifySign(c.get(), f.ca.get(), nullptr), CERT_ERR_SIGNATURE);
    EXPECT_EQ(CERT_VerifySignPK(c.get(), pub.get(), nullptr, nullptr), -1);
    ASSERT_GE(ASNBitStr_Set(c->signatureValue, std::vector<BYTE>(1048, 1).data(), 8 * 1048), 0);
    value.reset(CERT_GetSignatureValue(c.get()));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->len, 1048);
}

// A certificate under an e = 3 key whose RSASSA-PSS signature was forged from the public key
// alone (the low octets of EM fixed by a cube root) is refused; OpenSSL refuses it too.
TEST(CertSign, PssSignatureForgedUnderExponent3IsRefused) {
    Pkey k = rsa_key("RSA", 2048, 3);
    ASSERT_TRUE(k);
    Key key = key_of(std::move(k));
    CertSpec spec;
    spec.subject = spec.issuer = "CN=Bearer,O=krel";
    Owned<Certificate> c =
        make_cert(spec, key.spki.get(), key.pki.get(), &sha256, nullptr, /*pss=*/true);
    // The genuine signature has to verify first; otherwise the refusals below could come from a
    // badly built certificate. The certificate is self-signed, so it serves as its own issuer.
    ASSERT_EQ(CERT_VerifySign(c.get(), c.get(), nullptr), 0);

    // The signature covers the DER of tbsCertificate, so its SHA-256 is the digest the forged
    // value must be made for. Replacing signatureValue later leaves this digest unchanged.
    Buf tbs(ASN_EncodeDER(&c->tbsCertificate->seq.asn));
    ASSERT_TRUE(tbs);
    BYTE h[32];
    ASSERT_EQ(EVP_Digest(tbs->data, (size_t)tbs->len, h, nullptr, EVP_sha256(), nullptr), 1);
    BIGNUM *n = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key.ossl.get(), "n", &n), 1);
    // BN_num_bytes gives the length without a leading zero octet, so a 2048-bit modulus fills 256
    // octets, most significant first.
    std::vector<BYTE> nb((size_t)BN_num_bytes(n));
    BN_bn2bin(n, nb.data());
    BN_free(n);
    std::vector<BYTE> forged = krel_test::forge_pss_e3(nb, h);
    ASSERT_GE(ASNBitStr_Set(c->signatureValue, forged.data(), (int32_t)(8 * forged.size())), 0);
    // Both the general call, which picks the scheme itself, and the RSASSA-PSS call must refuse
    // the value.
    EXPECT_EQ(CERT_VerifySign(c.get(), c.get(), nullptr), CERT_ERR_SIGNATURE);
    EXPECT_EQ(CERT_VerifySign_RSAPSS(c.get(), c.get(), nullptr), CERT_ERR_SIGNATURE);

    EVP_PKEY_CTX *vc = EVP_PKEY_CTX_new(key.ossl.get(), nullptr);
    ASSERT_TRUE(vc && EVP_PKEY_verify_init(vc) > 0 &&
                EVP_PKEY_CTX_set_rsa_padding(vc, RSA_PKCS1_PSS_PADDING) > 0 &&
                EVP_PKEY_CTX_set_signature_md(vc, EVP_sha256()) > 0 &&
                EVP_PKEY_CTX_set_rsa_pss_saltlen(vc, RSA_PSS_SALTLEN_DIGEST) > 0);
    // EVP_PKEY_verify takes the digest, not the message. It returns 1 for success and 0 or a
    // negative value otherwise, so comparing with 0 alone would be too narrow.
    EXPECT_NE(EVP_PKEY_verify(vc, forged.data(), forged.size(), h, sizeof h), 1);
    EVP_PKEY_CTX_free(vc);
}

// The digest covers the whole certificate, signature included, so OpenSSL is given the full DER of
// the leaf.
TEST(CertDigest, MatchesOpenSSL) {
    Bytes der = der_of((ASN *)fx().leaf.get());
    struct Row {
        AlgDesc hash;
        const char *name;
    } rows[] = {{&sha1, "SHA1"}, {&sha256, "SHA256"}, {&sha512, "SHA512"}};
    for (const Row &r : rows) {
        BYTE d[64];
        BWT n = 0;
        ASSERT_EQ(CERT_GetCertHash(d, &n, fx().leaf.get(), r.hash), 0);
        unsigned char ref[EVP_MAX_MD_SIZE];
        unsigned int refLen = 0;
        EVP_Digest(der.data(), der.size(), ref, &refLen, EVP_get_digestbyname(r.name), nullptr);
        // Comparing vectors also compares the lengths: 20, 32 and 64 octets. The 64-octet buffer
        // is just large enough for SHA-512.
        EXPECT_EQ(Bytes(d, d + n), Bytes(ref, ref + refLen)) << r.name;
    }
    BYTE d[64];
    BWT n;
    EXPECT_EQ(CERT_GetCertHash(d, &n, nullptr, &sha1), -1);
}

TEST(CertPrint, Fields) {
    Fixture &f = fx();
    CertPrintCtx *p = CERT_NewPrintCtx(f.leaf.get());
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->version, "V3");
    EXPECT_STREQ(p->serialNumber, "1234");
    EXPECT_STREQ(p->publicKeyAlgorithm, "RSA");
    // OpenSSL's 1024-bit modulus has a leading zero octet: still 1024 bits.
    EXPECT_EQ(p->publicKeyBits, 1024);
    // tm_year counts from 1900, so 2021 is 121.
    EXPECT_EQ(p->notBeforeTime.tm_year, 121);
    EXPECT_NE(p->issuer, nullptr);
    EXPECT_NE(p->subject, nullptr);
    EXPECT_NE(p->extensions, nullptr);
    char expect[64];
    Time_Sprint(expect, sizeof expect, f.leaf->tbsCertificate->validity->notAfter);
    EXPECT_STREQ(p->notAfter, expect);
    EXPECT_EQ(std::string(p->publicKey),
              key_hex(f.leaf->tbsCertificate->subjectPublicKeyInfo->subjectPublicKey));
    CERT_DelPrintCtx(p);
    // Deleting a null context must be harmless.
    CERT_DelPrintCtx(nullptr);
    EXPECT_EQ(CERT_NewPrintCtx(nullptr), nullptr);

    // Odd values stay inside their fields: a version of 5, a serial of 0, a DSA key, and a
    // 4,096-bit key whose hex is longer than its field.
    Key dsa = key_of(dsa_key());
    Key big = key_of(rsa_key("RSA", 4096));
    // bits of 0 means that the key size is not compared. The DSA size is taken from the public
    // value of the key itself, since that number can be shorter than the modulus.
    struct Row {
        const char *name;
        const SubjectPublicKeyInfo *spki;
        int32_t version, serial;
        const char *versionText, *serialText, *alg;
        int bits;
    } rows[] = {
        {"dsa", dsa.spki.get(), 5, 0, "unknown", "0", "DSA", bn_bits(dsa.ossl.get(), "pub")},
        // Its 513-octet modulus is beyond the runtime's INTEGER: no size, the hex is cut.
        {"rsa-4096", big.spki.get(), 1, 77, "V2", "4D", "RSA", 0},
    };
    for (const Row &r : rows) {
        CertSpec s{"cn=Odd,c=KR", "cn=Ops CA,c=KR", r.serial};
        Owned<Certificate> c = make_cert(s, r.spki, f.caKey.pki.get(), &sha256, nullptr);
        // Changed after signing, which does not matter as the print context is expected to show
        // the fields without a valid signature. The text is one above the number, so 1 gives V2,
        // while 5 has no name. The serial is printed in hex: 77 is 4D.
        ASNInt_SetInt(c->tbsCertificate->version, r.version);
        CertPrintCtx *q = CERT_NewPrintCtx(c.get());
        ASSERT_NE(q, nullptr) << r.name;
        EXPECT_STREQ(q->version, r.versionText) << r.name;
        EXPECT_STREQ(q->serialNumber, r.serialText) << r.name;
        EXPECT_STREQ(q->publicKeyAlgorithm, r.alg) << r.name;
        if (r.bits != 0) {
            EXPECT_EQ(q->publicKeyBits, r.bits) << r.name;
        }
        // The expected hex is cut at two characters less than the field, which leaves room for the
        // terminator. substr leaves a shorter key whole, so one expression serves both rows.
        EXPECT_EQ(std::string(q->publicKey),
                  key_hex(r.spki->subjectPublicKey).substr(0, sizeof q->publicKey - 2))
            << r.name;
        // make_cert was given no extension settings in s, unlike the fixture's leaf, so the field
        // must be null here.
        EXPECT_EQ(q->extensions, nullptr);
        CERT_DelPrintCtx(q);
    }
}
