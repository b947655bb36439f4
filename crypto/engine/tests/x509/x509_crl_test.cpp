// Revocation lists: lists from python3-cryptography and PKITS listed entry for entry as
// `openssl crl -text` lists them and verified where OpenSSL verifies them; editing the raw
// list; the revocation checks; malformed raw lists; signing with key objects; files.
#include <dirent.h>

#include <map>
#include <utility>
#include <vector>

#include "cert_test_util.h"
#include "vectors.h"

using namespace certtest;

namespace {

using Entry = std::pair<std::string, std::string>;  // serial hex, revocation date text

// As OpenSSL prints it: even-length hex, a negative number as '-' and its magnitude.
std::string serial_hex(const ASNInt *i) {
    // An empty INTEGER has no first octet to test for the sign below, so it leaves here with a
    // text that is no hex number.
    if (i->len < 1) return "<none>";
    Bytes b(i->data, i->data + i->len);
    std::string sign;
    if (b[0] & 0x80) {
        sign = "-";
        // Negate a two's complement number: invert every octet, then add one. FF 7F (-129) becomes
        // 00 80, then 00 81, and prints as "-81" once the leading zero octet is dropped.
        for (BYTE &x : b) x = (BYTE)~x;
        // Add one from the last octet upwards, carrying on only while an octet wraps to 0. FF 00
        // (-256) is inverted to 00 FF; the last octet wraps, the carry makes it 01 00, and the
        // loop stops.
        for (size_t k = b.size(); k-- > 0 && ++b[k] == 0;) {}
    }
    while (b.size() > 1 && b[0] == 0) b.erase(b.begin());
    std::string h = krel_test::to_hex(b);
    for (char &c : h) c = (char)toupper((unsigned char)c);
    return sign + h;
}

// Gives the text `openssl crl -text` prints, so dates can be compared as strings. %e pads a
// one-digit day with a space, as in "Jan  1 00:00:00 2021 GMT".
std::string date_text(const Time *t) {
    struct tm tm;
    if (Time_Get(&tm, t) != 0) return "<none>";
    char buf[64];
    strftime(buf, sizeof buf, "%b %e %H:%M:%S %Y GMT", &tm);
    return buf;
}

// Walks the list with the cursor protocol: a null position starts, each returned position goes
// into the next call, and null ends the walk. Every step hands over a new entry that has to be
// deleted here. The end of the list and an entry that does not decode both end the walk the same
// way, so a damaged list just comes out shorter.
std::vector<Entry> our_entries(const TBSCertList *tbs) {
    std::vector<Entry> out;
    RevokedCertificate *e = nullptr;
    for (const void *pos = TBSCertList_GetRevokedCertNext(&e, tbs, nullptr); pos != nullptr;
         pos = TBSCertList_GetRevokedCertNext(&e, tbs, pos)) {
        out.emplace_back(serial_hex(e->userCertificate), date_text(e->revocationDate));
        ASN_Delete((ASN *)e);
    }
    return out;
}

// Rest of the line after the first key found at or after at, or an empty string if there is none.
// On a last line without a newline, find gives npos and substr simply runs to the end of the text.
std::string line_value(const std::string &text, size_t at, const std::string &key) {
    size_t k = text.find(key, at);
    if (k == std::string::npos) return "";
    k += key.size();
    return text.substr(k, text.find('\n', k) - k);
}

std::vector<Entry> openssl_entries(const std::string &path) {
    std::string text;
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    // After a failure the comparison in the caller fails too.
    EXPECT_EQ(run("openssl crl -inform DER -noout -text -in " + path, &text), 0) << text;
    std::vector<Entry> out;
    const std::string key = "Serial Number: ";
    // Each match of the key opens one entry, and its date is searched from that same point, so
    // serial and date stay paired. Starting the next search at at + 1 steps past the current
    // match.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        out.emplace_back(line_value(text, at, key), line_value(text, at, "Revocation Date: "));
    return out;
}

// -CAfile wants PEM, so the DER certificate is converted first, into a file beside it with ".pem"
// added to the name. That directory must be writable: a failed conversion counts as "not
// verified".
bool openssl_verifies(const std::string &crl, const std::string &caDer) {
    std::string pem = caDer + ".pem", out;
    if (run("openssl x509 -inform DER -in " + caDer + " -out " + pem, &out) != 0) return false;
    run("openssl crl -inform DER -noout -in " + crl + " -CAfile " + pem, &out);
    // The verdict is taken from the printed text; the exit status of the command above is ignored.
    return out.find("verify OK") != std::string::npos;
}

// Raw-list octets as the list holds them.
void set_raw(TBSCertList *tbs, const Bytes &raw) {
    // revokedCertificates is OPTIONAL and absent from a new list, so it has to be created before
    // it can be filled. A second call on the same list replaces the contents.
    if (tbs->revokedCertificates == nullptr)
        ASNSeq_NewOptional((ASN **)&tbs->revokedCertificates, &tbs->seq);
    // The ASNBuf data pointer is not const, hence the cast. raw is the entries one after another,
    // without the header of the SEQUENCE OF around them.
    ASNBuf b = {const_cast<BYTE *>(raw.data()), (int32_t)raw.size(), 0};
    ASNAny_Set(tbs->revokedCertificates, &b);
}

Bytes hex(const char *h) { return krel_test::from_hex(h); }

// The serial number the fixture gives entry i, as INTEGER contents.
Owned<ASNInt> fixture_serial(int i) {
    // Has to match the numbering in crl_fixture.py: entry 0 is 07 and entry 1 is 1000010, or 0F 42
    // 4A. v is never 0, so b has at least one octet when b[0] is read.
    uint64_t v = 1000003ull * (uint64_t)i + 7;
    Bytes b;
    for (; v != 0; v >>= 8) b.insert(b.begin(), (BYTE)v);
    // A set top bit would make the INTEGER negative, so a zero octet goes in front: entry 9 is
    // 9000034, hex 895462, and becomes 00 89 54 62.
    if (b[0] & 0x80) b.insert(b.begin(), 0);
    return integer_bytes(b);
}

const std::string kPkits = std::string(KREL_VECTORS_DIR) + "/x509/PKITS_data/";

std::vector<std::string> pkits_crls() {
    std::vector<std::string> out;
    DIR *d = opendir((kPkits + "crls").c_str());
    // If the directory did not open, the condition is null at once and the result is empty; the
    // callers' count checks turn that into a failure.
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".crl") out.push_back(n);
    }
    if (d) closedir(d);
    // readdir gives no fixed order; sorting makes runs and their failure output comparable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(CrlInterop, PythonListsEntryForEntry) {
    struct Row {
        const char *name;
        int count;
    } rows[] = {{"entry-extensions", 9}, {"hundred-thousand", 100000}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string base = scratch_dir() + "/" + r.name;
        std::string out;
        // The script writes two files from the base name, <base>.crl and <base>.ca.der, which are
        // loaded below.
        ASSERT_EQ(run(std::string(KREL_PYTHON) + " " +
                          krel_test::source_path("crypto/engine/tests/x509/data/crl_fixture.py") +
                          " " + base + " " + std::to_string(r.count),
                      &out),
                  0)
            << out;
        Owned<CertificateList> crl(CRL_NewFromFile((base + ".crl").c_str()));
        Owned<Certificate> ca(CERT_NewFromFile((base + ".ca.der").c_str()));
        ASSERT_TRUE(crl && ca);
        EXPECT_EQ(CRL_VerifySign(crl.get(), ca.get(), nullptr), 0);
        std::vector<Entry> ours = our_entries(crl->tbsCertList);
        ASSERT_EQ(ours.size(), (size_t)r.count);
        // Compares order as well as content: serial and date have to agree at every position.
        EXPECT_EQ(ours, openssl_entries(base + ".crl"));
        // The entries' own length octets: short form and, with extensions, 0x81 and 0x82.
        std::map<BYTE, int> forms;
        const ASNAny *raw = crl->tbsCertList->revokedCertificates;
        RevokedCertificate *e = nullptr;
        // Offset of the entry that e holds. The iterator returns the position of the next entry,
        // so at is updated only after the current length octet has been read, and the end position
        // is never used as an index.
        size_t at = 0;
        for (const void *pos = TBSCertList_GetRevokedCertNext(&e, crl->tbsCertList, nullptr);
             pos != nullptr; pos = TBSCertList_GetRevokedCertNext(&e, crl->tbsCertList, pos)) {
            // data[at] is the SEQUENCE tag and data[at + 1] its first length octet. Below 0x80
            // that octet is the length itself, and all such entries are counted under key 0; 0x81
            // and 0x82 say that one or two length octets follow.
            forms[raw->data[at + 1] & 0x80 ? raw->data[at + 1] : 0]++;
            at = (uintptr_t)pos;
            ASN_Delete((ASN *)e);
        }
        // Only the small fixture has to show all three length forms.
        if (r.count < 1000) {
            EXPECT_GT(forms[0], 0);
            EXPECT_GT(forms[0x81], 0);
            EXPECT_GT(forms[0x82], 0);
        }
        // Every entry answers, by serial and by time; a serial never issued does not.
        for (int i = 0; i < r.count; i += r.count < 1000 ? 1 : 9973) {
            Owned<ASNInt> serial = fixture_serial(i);
            EXPECT_EQ(TBSCertList_CheckRevocated(crl->tbsCertList, serial.get()), CRL_REVOKED) << i;
            // Has to lie before the revocation date of every entry tried here; a serial that is
            // listed with a later date is reported as such, not as unlisted.
            struct tm before = utc(2020, 12, 31);
            EXPECT_EQ(TBSCertList_CheckRevocatedAtTime(crl->tbsCertList, serial.get(), &before),
                      CRL_REVOKED_LATER);
            Owned<RevokedCertificate> got(
                TBSCertList_GetRevokedCert(crl->tbsCertList, serial.get()));
            ASSERT_TRUE(got);
            // Relies on the fixture writing its entries in index order, so that entry i is also
            // item i of the walk.
            EXPECT_EQ(date_text(got->revocationDate), ours[(size_t)i].second);
        }
        // Fixture serials are 7, 1000010, 2000013 and so on, so 8 falls in the gap after the
        // first.
        Owned<ASNInt> missing = integer(8);
        EXPECT_EQ(TBSCertList_CheckRevocated(crl->tbsCertList, missing.get()), CRL_NOT_REVOKED);
    }
}

TEST(CrlPkits, EveryListDecodesAndListsAsOpenSSL) {
    std::vector<std::string> names = pkits_crls();
    // An exact count, so that a list missing from the directory is noticed and not silently left
    // untested.
    ASSERT_EQ(names.size(), 173u) << "PKITS from python3-cryptography-vectors";
    for (const std::string &n : names) {
        std::string path = kPkits + "crls/" + n;
        Owned<CertificateList> crl(CRL_NewFromFile(path.c_str()));
        ASSERT_TRUE(crl) << n;
        EXPECT_EQ(our_entries(crl->tbsCertList), openssl_entries(path)) << n;
    }
}

// Each <X>CRL.crl that OpenSSL verifies with <X>Cert.crt verifies here too. (OpenSSL also
// refuses a well-signed list whose issuer name is not the certificate's subject.)
TEST(CrlPkits, SignaturesVerifyWhereOpenSSLVerifies) {
    int verified = 0;
    for (const std::string &n : pkits_crls()) {
        // "CRL.crl" has 7 characters; asking for at least 8 leaves a non-empty <X> and keeps the
        // subtraction from wrapping.
        if (n.size() < 8 || n.substr(n.size() - 7) != "CRL.crl") continue;
        std::string x = n.substr(0, n.size() - 7);
        std::string cert =
            kPkits + "certs/" + (x == "TrustAnchorRoot" ? x + "Certificate.crt" : x + "Cert.crt");
        Owned<Certificate> ca(CERT_NewFromFile(cert.c_str()));
        // Some lists have no certificate under the matching name; they are passed over and not
        // counted.
        if (!ca) continue;
        std::string path = kPkits + "crls/" + n;
        Owned<CertificateList> crl(CRL_NewFromFile(path.c_str()));
        ASSERT_TRUE(crl) << n;
        // Only one direction is tested: what OpenSSL accepts has to verify here. Nothing is
        // claimed about lists it refuses.
        if (!openssl_verifies(path, cert)) continue;
        EXPECT_EQ(CRL_VerifySign(crl.get(), ca.get(), nullptr), 0) << n;
        verified++;
    }
    // The two skips above could otherwise empty the loop and let the test pass without checking
    // anything.
    EXPECT_GE(verified, 147) << "lists OpenSSL accepts";
}

// 4.4.1 to 4.4.3: a CA's list given to CERT_Verify; the anchor's list for the CA itself.
TEST(CrlPkits, RevocationThroughCertVerify) {
    auto cert = [](const char *n) {
        return Owned<Certificate>(CERT_NewFromFile((kPkits + "certs/" + n + ".crt").c_str()));
    };
    auto list = [](const char *n) {
        return Owned<CertificateList>(CRL_NewFromFile((kPkits + "crls/" + n + ".crl").c_str()));
    };
    Owned<Certificate> anchor = cert("TrustAnchorRootCertificate"), good = cert("GoodCACert");
    Owned<Certificate> revokedSub = cert("RevokedsubCACert");
    Owned<Certificate> ee1 = cert("ValidCertificatePathTest1EE");
    Owned<Certificate> ee3 = cert("InvalidRevokedEETest3EE");
    Owned<CertificateList> anchorCrl = list("TrustAnchorRootCRL"), goodCrl = list("GoodCACRL");
    Owned<CertificateList> badSigned = list("BadCRLSignatureCACRL");
    ASSERT_TRUE(anchor && good && revokedSub && ee1 && ee3 && anchorCrl && goodCrl && badSigned);
    // A fixed date, so the results do not change with the day the test runs.
    const time_t when = utc_time(2020, 9, 13);
    // The first and fifth rows use the same certificate and issuer and differ only in the list. A
    // list from another CA fails the whole call with CERT_ERR_CRL_ISSUER, even though the
    // certificate passes with the proper list.
    struct Row {
        const char *name;
        const Certificate *cert, *issuer;
        const CertificateList *crl;
        int rc;
    } rows[] = {
        {"4.4.1 CA under the anchor", good.get(), anchor.get(), anchorCrl.get(), 0},
        {"4.4.1 EE under Good CA", ee1.get(), good.get(), goodCrl.get(), 0},
        {"4.4.2 revoked sub-CA", revokedSub.get(), good.get(), goodCrl.get(), CERT_ERR_REVOKED},
        {"4.4.3 revoked EE", ee3.get(), good.get(), goodCrl.get(), CERT_ERR_REVOKED},
        {"Good CA's list for the anchor's CA", good.get(), anchor.get(), goodCrl.get(),
         CERT_ERR_CRL_ISSUER},
        {"a list with a bad signature", ee3.get(), good.get(), badSigned.get(),
         CERT_ERR_CRL_ISSUER},
    };
    for (const Row &r : rows)
        EXPECT_EQ(CERT_Verify(r.cert, r.issuer, when, r.crl, nullptr), r.rc) << r.name;
}

TEST(CrlList, EditingAndChecks) {
    // All three certificates share this key, so the revocation checks below can tell them apart
    // only by names and serial numbers.
    Key key = rsa_pair(1024);
    CertSpec s{"cn=List CA,c=KR", "cn=List CA,c=KR", 1};
    s.ca = 1;
    Owned<Certificate> ca = make_cert(s, key.spki.get(), key.pki.get(), &sha256, nullptr);
    // Same serial as the member certificate but another issuer. It has to give CRL_ERR_ISSUER even
    // while 42 is listed, because a serial number means something only together with its issuer.
    CertSpec o{"cn=Other,c=KR", "cn=Other CA,c=KR", 0x42};
    Owned<Certificate> foreign = make_cert(o, key.spki.get(), key.pki.get(), &sha256, nullptr);
    CertSpec m{"cn=Member,c=KR", s.subject, 0x42};
    Owned<Certificate> member = make_cert(m, key.spki.get(), key.pki.get(), &sha256, nullptr);

    // An empty set of serials leaves the optional member out altogether, which the next checks
    // depend on.
    Owned<CertificateList> crl = make_crl(ca.get(), key.pki.get(), {}, &sha256);
    TBSCertList *tbs = crl->tbsCertList;
    Owned<ASNInt> serial = integer(0x42), other = integer(0x43);
    // No revokedCertificates member at all: nothing is listed, iteration ends at once.
    EXPECT_EQ(tbs->revokedCertificates, nullptr);
    EXPECT_EQ(TBSCertList_CheckRevocated(tbs, serial.get()), CRL_NOT_REVOKED);
    RevokedCertificate *e = nullptr;
    EXPECT_EQ(TBSCertList_GetRevokedCertNext(&e, tbs, nullptr), nullptr);
    EXPECT_EQ(TBSCertList_DelRevocatedCert(tbs, serial.get()), CRL_NOT_REVOKED);

    // t1 goes in first and t2 second for the same serial, so the checks below can tell which of
    // the two entries answered.
    struct tm t1 = utc(2021, 5, 5, 10, 0, 0), t2 = utc(2022, 1, 1);
    ASSERT_EQ(TBSCertList_AddRevocatedCert(tbs, revoked_entry(serial.get(), t1).get()), 0);
    ASSERT_EQ(TBSCertList_AddRevocatedCert(tbs, revoked_entry(serial.get(), t2).get()), 0);
    ASSERT_EQ(TBSCertList_AddRevocatedCert(tbs, revoked_entry(other.get(), t2).get()), 0);
    EXPECT_EQ(our_entries(tbs).size(), 3u) << "a duplicate is kept";
    struct Row {
        struct tm when;
        int rc;
    } times[] = {{utc(2021, 5, 5, 10, 0, 0), CRL_REVOKED},
                 {utc(2021, 5, 5, 9, 59, 59), CRL_REVOKED_LATER},
                 {utc(2030, 1, 1), CRL_REVOKED}};
    // With two entries for 42 the first one decides: 2021-05-05 10:00:00 already counts as revoked
    // although the second entry is dated 2022. The limit is inclusive, and one second earlier
    // gives CRL_REVOKED_LATER.
    for (const Row &r : times) {
        EXPECT_EQ(TBSCertList_CheckRevocatedAtTime(tbs, serial.get(), &r.when), r.rc);
        EXPECT_EQ(TBSCertList_CheckRevocatedCertAtTime(tbs, member.get(), &r.when), r.rc);
    }
    EXPECT_EQ(TBSCertList_CheckRevocatedCert(tbs, member.get()), CRL_REVOKED);
    EXPECT_EQ(TBSCertList_CheckRevocatedCert(tbs, foreign.get()), CRL_ERR_ISSUER);
    EXPECT_EQ(TBSCertList_CheckRevocatedCertAtTime(tbs, foreign.get(), &t1), CRL_ERR_ISSUER);

    // Deleting removes the first match only: the later date is what is left.
    EXPECT_EQ(TBSCertList_DelRevocatedCert(tbs, serial.get()), 0);
    EXPECT_EQ(TBSCertList_CheckRevocatedAtTime(tbs, serial.get(), &t1), CRL_REVOKED_LATER);
    // The second call takes out the remaining entry for 42, a third finds none, and the entry for
    // 43 stays throughout.
    EXPECT_EQ(TBSCertList_DelRevocatedCert(tbs, serial.get()), 0);
    EXPECT_EQ(TBSCertList_CheckRevocated(tbs, serial.get()), CRL_NOT_REVOKED);
    EXPECT_EQ(TBSCertList_DelRevocatedCert(tbs, serial.get()), CRL_NOT_REVOKED);
    EXPECT_EQ(TBSCertList_CheckRevocated(tbs, other.get()), CRL_REVOKED);
    // Serial numbers match octet for octet: 00 43 is not 43.
    Owned<ASNInt> padded = integer_bytes(hex("0043"));
    EXPECT_EQ(TBSCertList_CheckRevocated(tbs, padded.get()), CRL_NOT_REVOKED);

    // The edited list signs and verifies, and reads back the same.
    ASSERT_EQ(CRL_Gen(crl.get(), nullptr, key.pki.get(), nullptr, &sha256, ca.get()), 0);
    EXPECT_EQ(CRL_VerifySign(crl.get(), ca.get(), nullptr), 0);
    Bytes der = der_of((ASN *)crl.get());
    Owned<CertificateList> back(CRL_NewFromMem(der.data(), (int32_t)der.size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(our_entries(back->tbsCertList), our_entries(tbs));

    // Two kinds of bad argument are kept apart: an INTEGER object without contents gives -1, a
    // null pointer gives -3. CRL_NewFromMem returns an object, so it can only answer with null.
    Owned<ASNInt> empty(make<ASNInt>(AD_Integer));
    EXPECT_EQ(TBSCertList_CheckRevocated(tbs, empty.get()), -1);
    EXPECT_EQ(TBSCertList_CheckRevocatedAtTime(tbs, empty.get(), &t1), -1);
    EXPECT_EQ(TBSCertList_CheckRevocated(nullptr, serial.get()), -3);
    EXPECT_EQ(TBSCertList_CheckRevocated(tbs, nullptr), -3);
    EXPECT_EQ(TBSCertList_CheckRevocatedAtTime(tbs, serial.get(), nullptr), -3);
    EXPECT_EQ(TBSCertList_CheckRevocatedCert(tbs, nullptr), -3);
    EXPECT_EQ(TBSCertList_AddRevocatedCert(tbs, nullptr), -3);
    EXPECT_EQ(CRL_NewFromMem(der.data(), 0), nullptr);
    EXPECT_EQ(CRL_NewFromMem(nullptr, 10), nullptr);
}

TEST(CrlList, VersionFollowsExtensions) {
    Key key = rsa_pair(1024);
    Owned<Name> issuer = name("cn=Version CA,c=KR");
    // UTCTime reaches only to 2049, so a next update in 2050 forces the other choice of Time,
    // which is checked in the loop.
    struct tm now = utc(2021, 1, 1), next = utc(2050, 6, 1);
    CertSpec withExt;
    withExt.ca = 1;
    Owned<Extensions> ext = extensions_of(withExt);
    Owned<RevokedCertificates> list(make<RevokedCertificates>(AD_RevokedCertificates));
    Owned<ASNInt> serial = integer(5);
    // The entry is a temporary that is destroyed at the end of this statement, so the list has to
    // keep a copy of its own.
    ASNSeqOf_Add(list.get(), (ASN *)revoked_entry(serial.get(), now).get());
    struct Row {
        const Extensions *ext;
        const RevokedCertificates *revoked;
        int32_t version;
    } rows[] = {{nullptr, nullptr, 0}, {ext.get(), list.get(), 1}, {nullptr, list.get(), 0}};
    // One object serves all rows on purpose. The second row sets extensions and version 1; the
    // third passes no extensions, so TBSCertList_Set has to remove the old ones and take the
    // version back to 0.
    Owned<CertificateList> crl(make<CertificateList>(AD_CertificateList));
    for (const Row &r : rows) {
        ASSERT_EQ(TBSCertList_Set(crl->tbsCertList, issuer.get(), &now, &next, r.revoked, r.ext),
                  0);
        ASSERT_EQ(CRL_Gen(crl.get(), nullptr, key.pki.get(), nullptr, &sha1, nullptr), 0);
        Bytes der = der_of((ASN *)crl->tbsCertList);
        // The version is written even when 0: 30 len 02 01 vv.
        size_t at = der[1] & 0x80 ? 2 + (der[1] & 0x7F) : 2;
        // at skips the outer tag and length: 30 5E puts the version at offset 2, 30 81 A0 at
        // offset 3, 30 82 01 00 at offset 4.
        EXPECT_EQ(Bytes(der.begin() + at, der.begin() + at + 3),
                  (Bytes{0x02, 0x01, (BYTE)r.version}));
        EXPECT_EQ(crl->tbsCertList->crlExtensions != nullptr, r.ext != nullptr);
        EXPECT_EQ(TBSCertList_CheckRevocated(crl->tbsCertList, serial.get()),
                  r.revoked ? CRL_REVOKED : CRL_NOT_REVOKED);
        EXPECT_EQ(crl->tbsCertList->nextUpdate->select, TIME_GENERALIZED_TIME)
            << "GeneralizedTime from 2050";
    }
    // A null next update has to remove the field that the rows above left in the same object.
    ASSERT_EQ(TBSCertList_Set(crl->tbsCertList, issuer.get(), &now, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(crl->tbsCertList->nextUpdate, nullptr);
    EXPECT_EQ(TBSCertList_Set(crl->tbsCertList, nullptr, &now, nullptr, nullptr, nullptr), -3);
    EXPECT_EQ(TBSCertList_Set(crl->tbsCertList, issuer.get(), nullptr, nullptr, nullptr, nullptr),
              -3);
    EXPECT_EQ(CRL_Gen(nullptr, nullptr, key.pki.get(), nullptr, &sha1, nullptr), -3);
    EXPECT_EQ(CRL_Gen(crl.get(), nullptr, nullptr, nullptr, &sha1, nullptr), -3);

    TBSCertList *fresh = make<TBSCertList>(AD_TBSCertList);
    ASSERT_EQ(TBSCertList_Set(fresh, issuer.get(), &now, nullptr, list.get(), nullptr), 0);
    // The list takes over the pointer itself, as the next check shows, so fresh now belongs to crl
    // and is not deleted here.
    EXPECT_EQ(CRL_SetTBSCertListP(crl.get(), fresh), 0);
    EXPECT_EQ(crl->tbsCertList, fresh);
    EXPECT_EQ(CRL_SetTBSCertListP(crl.get(), nullptr), -3);
}

// Raw lists that no encoder would write: nothing is found past a fault, nothing is read past
// the octets, no length wraps, and an out-of-range position ends the iteration.
TEST(CrlList, MalformedRawLists) {
    Owned<CertificateList> crl(make<CertificateList>(AD_CertificateList));
    TBSCertList *tbs = crl->tbsCertList;
    // Entry for serial 01 and for serial 02 (revoked 2021-01-01), well formed.
    const std::string e1 = "3010020101170B323130313031303030305A";
    // 30 10 is an entry of 16 octets: 02 01 02 is the serial, and 17 0B with 11 characters is the
    // UTCTime 2101010000Z, written without seconds. With its header each entry takes 18 octets.
    const std::string e2 = "3010020102170B323130313031303030305A";
    struct Row {
        const char *name;
        // In the wrapping row the bad entry starts at offset 18, its header takes 6 octets and its
        // length is FFFFFFF0. Added up in 32 bits that gives 18 + 6 - 16 = 8, a position back
        // inside the list, so a length has to be compared with what is left and not added first.
        std::string raw;
        // Lookup and iteration are expected apart because they need different things. 30 03 02 01
        // 01 has a serial but no date: the lookup reads only the serial, finds 1 and goes on to 2,
        // while iteration has to decode the whole entry and ends there with 0 entries.
        int found1, found2;
        size_t entries;
    } rows[] = {
        {"well formed", e1 + e2, 1, 1, 2},
        {"second entry truncated", e1 + e2.substr(0, 20), 1, 0, 1},
        {"0x84 length of 2^32-1", "3084FFFFFFFF020101" + e2, 0, 0, 0},
        {"0x84 length wrapping past the list", e1 + "3084FFFFFFF0020102", 1, 0, 1},
        {"five length octets", "30850000000011020101", 0, 0, 0},
        {"indefinite length", "3080020101170A3231303130313030305A0000", 0, 0, 0},
        {"zero-length entry", "3000" + e1, 0, 0, 0},
        {"not a SEQUENCE", "310F0201011700" + e1, 0, 0, 0},
        {"serial runs past its entry", "3003020501" + e2, 0, 0, 0},
        {"serial of length zero", "30020200" + e2, 0, 0, 0},
        {"no INTEGER first", "3003040101" + e2, 0, 0, 0},
        {"entry that does not decode", "3003020101" + e2, 1, 1, 0},
        {"lone tag", e1 + "30", 1, 0, 1},
    };
    Owned<ASNInt> s1 = integer(1), s2 = integer(2);
    for (const Row &r : rows) {
        set_raw(tbs, hex(r.raw.c_str()));
        EXPECT_EQ(TBSCertList_CheckRevocated(tbs, s1.get()),
                  r.found1 ? CRL_REVOKED : CRL_NOT_REVOKED)
            << r.name;
        EXPECT_EQ(TBSCertList_CheckRevocated(tbs, s2.get()),
                  r.found2 ? CRL_REVOKED : CRL_NOT_REVOKED)
            << r.name;
        EXPECT_EQ(our_entries(tbs).size(), r.entries) << r.name;
    }
    set_raw(tbs, hex((e1 + e2).c_str()));
    const size_t len = (size_t)tbs->revokedCertificates->len;
    // The end itself, one past it, a value that turns negative in 32 bits, all bits set, and 3,
    // which lies within the first entry on an octet 01 that is no SEQUENCE tag.
    for (uintptr_t pos :
         {(uintptr_t)len, (uintptr_t)len + 1, (uintptr_t)1 << 31, ~(uintptr_t)0, (uintptr_t)3}) {
        RevokedCertificate *e = nullptr;
        EXPECT_EQ(TBSCertList_GetRevokedCertNext(&e, tbs, (const void *)pos), nullptr) << pos;
        // A failed step leaves the output pointer alone, so there is nothing to delete.
        EXPECT_EQ(e, nullptr);
    }
    RevokedCertificate *e = nullptr;
    EXPECT_EQ(TBSCertList_GetRevokedCertNext(nullptr, tbs, nullptr), nullptr);
    const void *second = TBSCertList_GetRevokedCertNext(&e, tbs, nullptr);
    ASSERT_NE(second, nullptr);
    // The next call overwrites e, so the first entry has to be released before it; the cursor in
    // second does not depend on it.
    ASN_Delete((ASN *)e);
    ASSERT_NE(TBSCertList_GetRevokedCertNext(&e, tbs, second), nullptr);
    EXPECT_EQ(serial_hex(e->userCertificate), "02");
    ASN_Delete((ASN *)e);
}

TEST(CrlSign, KeyObjectsAndFiles) {
    Key rsaKey = rsa_pair(1024), dsa = key_of(dsa_key());
    CertSpec s{"cn=Pk CA,c=KR", "cn=Pk CA,c=KR", 1};
    s.ca = 1;
    Owned<Certificate> dsaCa = make_cert(s, dsa.spki.get(), dsa.pki.get(), &sha1, nullptr);
    Owned<CertificateList> crl = make_crl(dsaCa.get(), dsa.pki.get(), {1, 2}, &sha1);
    PriKey pri(PKCryptPriKey_New(nullptr, dsa.pki.get()));
    Param param;
    // PKCryptPubKey_New hands the DSA domain parameters back through a raw pointer, which is then
    // given to param to own. Signing and verifying with key objects both take them as a separate
    // argument.
    PKCryptKey *p = nullptr;
    PubKey pub(PKCryptPubKey_New(&p, dsa.spki.get()));
    param.reset(p);
    PubKey rsaPub(PKCryptPubKey_New(nullptr, rsaKey.spki.get()));
    ASSERT_TRUE(pri && pub && param);
    // Replaces the signature made by make_crl. Verifying it below with the key object and with the
    // CA certificate shows that the two ways agree.
    ASSERT_EQ(CRL_GenPK(crl.get(), nullptr, pri.get(), param.get(), &sha1, nullptr), 0);
    EXPECT_EQ(CRL_VerifySignPK(crl.get(), pub.get(), param.get(), nullptr), 0);
    EXPECT_EQ(CRL_VerifySign(crl.get(), dsaCa.get(), nullptr), 0);
    // A key of another algorithm has its own error code and is not reported as a bad signature.
    EXPECT_EQ(CRL_VerifySignPK(crl.get(), rsaPub.get(), nullptr, nullptr), CRL_ERR_KEY_ALG);
    EXPECT_EQ(CRL_VerifySignPK(nullptr, pub.get(), nullptr, nullptr), -3);
    EXPECT_EQ(CRL_VerifySign(crl.get(), nullptr, nullptr), -3);
    EXPECT_EQ(CRL_GenPK(crl.get(), nullptr, nullptr, nullptr, &sha1, nullptr), -3);
    PKCryptSignature sig;
    EXPECT_EQ(CRL_GetSignatureValuePK(&sig, crl.get()), 0);
    EXPECT_EQ(CRL_GetSignatureValuePK(&sig, nullptr), -3);
    Buf value(CRL_GetSignatureValue(crl.get()));
    EXPECT_TRUE(value);

    // Files: DER written whole; PEM under the usual label, and bare Base64, read back.
    std::string der = scratch_dir() + "/pk.crl";
    ASSERT_EQ(CRL_WriteFile(crl.get(), der.c_str()), 0);
    std::string out;
    ASSERT_EQ(run("openssl crl -inform DER -in " + der + " -out " + der + ".pem", &out), 0) << out;
    ASSERT_EQ(run("openssl base64 -in " + der + " -out " + der + ".b64", &out), 0) << out;
    // The same call reads all three forms; the caller does not say which one a file holds.
    for (const std::string &path : {der, der + ".pem", der + ".b64"}) {
        Owned<CertificateList> back(CRL_NewFromFile(path.c_str()));
        ASSERT_TRUE(back) << path;
        EXPECT_EQ(der_of((ASN *)back.get()), der_of((ASN *)crl.get())) << path;
    }
    // The directory does not exist, so the file cannot be created. CRL_WriteFile answers a null
    // list with -1 too, unlike the -3 of the signing calls.
    EXPECT_EQ(CRL_WriteFile(crl.get(), (scratch_dir() + "/none/x.crl").c_str()), -1);
    EXPECT_EQ(CRL_WriteFile(nullptr, der.c_str()), -1);
    EXPECT_EQ(CRL_NewFromFile((scratch_dir() + "/absent.crl").c_str()), nullptr);
}
