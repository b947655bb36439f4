// Store lookups and path building: a table of stores and targets with the paths expected, and
// the bounds of the search on stores built to blow it up.
#include <stdio.h>

#include <string>
#include <vector>

#include "oxu_ce-3.2/oid_registry.h"
#include "path_test_util.h"

using namespace pathtest;
using asntest::der_hex;

namespace {

const Name *subject(const char *fixture) { return fx(fixture)->tbsCertificate->subject; }

TEST(CertStore, Lookups) {
    Value store = list({fx("root"), fx("ca"), fx("ee"), fx("root_twin")});
    const SeqOfCertificate *s = seq(store);

    Value byName((ASN *)CERTS_GetBySubjectName(s, subject("root")));
    ASSERT_NE(byName, nullptr);
    const SeqOfCertificate *names = seq(byName);
    ASSERT_EQ(names->size, 2);  // both in store order, as copies
    EXPECT_EQ(der_hex(names->elm[0]), der_hex((ASN *)fx("root")));
    EXPECT_EQ(der_hex(names->elm[1]), der_hex((ASN *)fx("root_twin")));
    EXPECT_NE(names->elm[0], s->elm[0]);
    EXPECT_EQ(CERTS_GetBySubjectName(s, subject("x.y")), nullptr);

    Value keyId(_Extensions_GetByType(nullptr, fx("ca")->tbsCertificate->extensions, AD_OctetString,
                                      Nid_subjectKeyIdentifier));
    ASSERT_NE(keyId, nullptr);
    Value byKey((ASN *)CERTS_GetBySubjectKeyId(s, (const ASNStr *)keyId.get()));
    ASSERT_NE(byKey, nullptr);
    ASSERT_EQ(seq(byKey)->size, 1);
    EXPECT_EQ(der_hex(seq(byKey)->elm[0]), der_hex((ASN *)fx("ca")));
    // One octet short of the identifier is another identifier.
    ((ASNStr *)keyId.get())->len--;
    EXPECT_EQ(CERTS_GetBySubjectKeyId(s, (const ASNStr *)keyId.get()), nullptr);

    // root and root_twin share issuer and serial number: the first one wins.
    const TBSCertificate *t = fx("root_twin")->tbsCertificate;
    EXPECT_EQ(CERTS_GetIndexByIssuerAndSN(s, t->issuer, t->serialNumber), 0);
    const TBSCertificate *e = fx("ee")->tbsCertificate;
    EXPECT_EQ(CERTS_GetIndexByIssuerAndSN(s, e->issuer, e->serialNumber), 2);
    Value byIsn((ASN *)CERTS_GetByIssuerAndSN(s, e->issuer, e->serialNumber));
    EXPECT_EQ(der_hex(byIsn.get()), der_hex((ASN *)fx("ee")));
    // The right serial number under another issuer, and the right issuer with another serial.
    EXPECT_EQ(CERTS_GetIndexByIssuerAndSN(s, t->issuer, e->serialNumber), -1);
    EXPECT_EQ(CERTS_GetByIssuerAndSN(s, e->issuer, t->serialNumber), nullptr);

    Value empty = list({});
    EXPECT_EQ(CERTS_GetBySubjectName(seq(empty), subject("root")), nullptr);
    EXPECT_EQ(CERTS_GetBySubjectName(nullptr, subject("root")), nullptr);
    EXPECT_EQ(CERTS_GetBySubjectKeyId(s, nullptr), nullptr);
    EXPECT_EQ(CERTS_GetIndexByIssuerAndSN(s, nullptr, e->serialNumber), -1);
}

// Found paths as fixture names, anchor first, e.g. "root,ca,ee"; "NULL" for no array.
std::vector<std::string> find(const std::vector<const char *> &store, const char *roots,
                              const char *target, const std::vector<const char *> &names) {
    Value st = list({});
    for (const char *n : store) ASNSeqOf_Add((ASNSeqOf *)st.get(), (const ASN *)fx(n));
    Value rt;
    if (roots != nullptr) rt = list({fx(roots)});
    int count = -1;
    SeqOfCertificate **paths = CERTS_GetPath(&count, seq(st), seq(rt), fx(target));
    std::vector<std::string> out;
    if (paths == nullptr) {
        EXPECT_EQ(count, 0);
        out.push_back("NULL");
        return out;
    }
    for (int i = 0; i < count; i++) {
        std::string p;
        for (int j = 0; j < paths[i]->size; j++) {
            std::string hit = "?";
            for (const char *n : names)
                if (der_hex(paths[i]->elm[j]) == der_hex((ASN *)fx(n))) hit = n;
            p += (j ? "," : "") + hit;
        }
        out.push_back(p);
    }
    CERTS_DelPath(count, paths);
    return out;
}

struct PathCase {
    const char *why;
    std::vector<const char *> store;
    const char *roots;  // one trusted root, or none
    const char *target;
    std::vector<std::string> paths;
};

TEST(CertPath, Table) {
    const std::vector<const char *> names = {"root",    "root_twin", "ca",         "ee",
                                             "ee_root", "root2.new", "root2.link", "ee.root2",
                                             "x.y",     "y.x",       "y",          "ee.x"};
    // clang-format off
    const PathCase cases[] = {
        {"chain up to the self-signed root", {"ca", "root", "ee"}, nullptr, "ee", {"root,ca,ee"}},
        {"the trusted root ends it", {"ca", "root", "ee"}, "root", "ee", {"root,ca,ee"}},
        {"a root with the same issuer and serial but other octets is no anchor",
         {"ca", "root", "root_twin"}, "root_twin", "ee", {}},
        {"a self-signed target is a path of one", {"ca"}, nullptr, "root", {"root"}},
        {"a trusted root list without the self-signed target", {"ca"}, "root_twin", "root",
         {"NULL"}},
        {"no issuer in the store", {"root"}, nullptr, "ee", {"NULL"}},
        {"the key identifier picks the issuer among equal names", {"root_twin", "root", "ca"},
         nullptr, "ee", {"root,ca,ee"}},
        {"without key identifiers every issuer by name is a branch", {"root", "root_twin"},
         nullptr, "ee_root", {"root,ee_root", "root_twin,ee_root"}},
        {"a self-issued certificate of a rolled-over key is no root", {"root2.link", "root2.new"},
         nullptr, "ee.root2", {"root2.new,root2.link,ee.root2"}},
        {"a cross-certified pair ends the branch", {"x.y", "y.x"}, nullptr, "ee.x", {}},
        {"past the pair, the self-signed CA is found", {"x.y", "y.x", "y"}, nullptr, "ee.x",
         {"y,x.y,ee.x"}},
    };
    // clang-format on
    for (const PathCase &c : cases)
        EXPECT_EQ(find(c.store, c.roots, c.target, names), c.paths) << c.why;
}

TEST(CertPath, NullArguments) {
    Value st = list({fx("root")});
    int count = 7;
    EXPECT_EQ(CERTS_GetPath(nullptr, seq(st), nullptr, fx("ee_root")), nullptr);
    EXPECT_EQ(CERTS_GetPath(&count, nullptr, nullptr, fx("ee_root")), nullptr);
    EXPECT_EQ(CERTS_GetPath(&count, seq(st), nullptr, nullptr), nullptr);
    CERTS_DelPath(3, nullptr);
}

// Copies of a template certificate with the given subject, issuer and serial number.
Certificate *variant(const Certificate *tmpl, const std::string &subject, const std::string &issuer,
                     int serial) {
    Certificate *c = (Certificate *)ASN_Dup((const ASN *)tmpl);
    EXPECT_EQ(Name_SetByStr(c->tbsCertificate->subject, subject.c_str()), 0);
    EXPECT_EQ(Name_SetByStr(c->tbsCertificate->issuer, issuer.c_str()), 0);
    EXPECT_EQ(ASNInt_SetInt(c->tbsCertificate->serialNumber, serial), 0);
    return c;
}

struct Search {
    Value store = list({});
    void add(Certificate *c) { ASSERT_EQ(ASNSeqOf_AddP((ASNSeqOf *)store.get(), (ASN *)c), 0); }
    // Number of paths found (-1 for no array), and their longest length.
    std::pair<int, int> run(const Certificate *target, const SeqOfCertificate *roots = nullptr) {
        int count = -1;
        SeqOfCertificate **paths = CERTS_GetPath(&count, seq(store), roots, target);
        if (paths == nullptr) return {-1, 0};
        int longest = 0;
        for (int i = 0; i < count; i++) longest = std::max(longest, (int)paths[i]->size);
        CERTS_DelPath(count, paths);
        return {count, longest};
    }
};

TEST(CertPath, ThousandIssuersUnderOneName) {
    // 1,000 self-signed "CN=Root" certificates: any of them ends a path for ee_root.
    Search s;
    for (int i = 0; i < 1000; i++) s.add(variant(fx("root"), "CN=Root", "CN=Root", i + 1));
    EXPECT_EQ(s.run(fx("ee_root")), std::make_pair(CERTS_MAX_PATHS, 2));
    // None of them trusted: every branch fails and the visit budget ends the search.
    Value roots = list({fx("ca")});
    EXPECT_EQ(s.run(fx("ee_root"), seq(roots)), std::make_pair(0, 0));
}

TEST(CertPath, DepthBound) {
    // L0 self-signed, L(i) issued by L(i-1), 40 deep; no key identifiers.
    Search s;
    std::vector<Value> chain;
    for (int i = 0; i < 40; i++) {
        std::string issuer = "CN=L" + std::to_string(i ? i - 1 : 0);
        chain.emplace_back((ASN *)variant(fx("ee_root"), "CN=L" + std::to_string(i), issuer, i));
        s.add((Certificate *)ASN_Dup(chain.back().get()));
    }
    auto at = [&](int i) { return (const Certificate *)chain[i].get(); };
    EXPECT_EQ(s.run(at(CERTS_PATH_DEPTH - 1)), std::make_pair(1, CERTS_PATH_DEPTH));
    EXPECT_EQ(s.run(at(CERTS_PATH_DEPTH)), std::make_pair(0, 0));
    EXPECT_EQ(s.run(at(39)), std::make_pair(0, 0));
}

TEST(CertPath, CrossCertifiedMesh) {
    // Every pair of ten CAs certifies each other and each has a self-signed certificate: the
    // search stays within its bounds.
    Search s;
    int serial = 1;
    for (int a = 0; a < 10; a++) {
        std::string sa = "CN=M" + std::to_string(a);
        s.add(variant(fx("ee_root"), sa, sa, serial++));
        for (int b = 0; b < 10; b++)
            if (a != b) s.add(variant(fx("ee_root"), sa, "CN=M" + std::to_string(b), serial++));
    }
    Value target((ASN *)variant(fx("ee_root"), "CN=EE", "CN=M0", serial));
    auto r = s.run((const Certificate *)target.get());
    EXPECT_GE(r.first, 1);
    EXPECT_LE(r.first, CERTS_MAX_PATHS);
    EXPECT_LE(r.second, CERTS_PATH_DEPTH);
}

}  // namespace
