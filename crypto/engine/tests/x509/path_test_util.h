// Certificates of data/path_fixtures.py (made once per test program), PKITS certificates, and
// certificate lists built from them by name.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <initializer_list>
#include <map>
#include <string>

#include "asn_test_util.h"
#include "oxu_ce-3.2/x509_store.h"
#include "scratch.h"
#include "vectors.h"
#include "x509_test_util.h"

namespace pathtest {

using asntest::Value;

// 2020-09-13 12:26:40 UTC: inside every fixture's and PKITS certificate's validity.
constexpr time_t kWhen = 1600000000;

inline Certificate *load_der(const std::string &path) {
    ASNBuf *b = ASNBuf_NewFromFile(path.c_str());
    if (b == nullptr) {
        ADD_FAILURE() << "cannot read " << path;
        return nullptr;
    }
    Certificate *c = (Certificate *)ASNSeq_New(AD_Certificate, b, 0);
    free(b);
    if (c == nullptr) ADD_FAILURE() << "cannot decode " << path;
    return c;
}

// The generated fixtures, by file name without ".der".
class Fixtures {
public:
    static Fixtures &get() {
        static Fixtures f;
        return f;
    }
    const Certificate *operator[](const std::string &name) {
        auto it = certs_.find(name);
        if (it != certs_.end()) return (const Certificate *)it->second.get();
        Certificate *c = load_der(dir_.file(name + ".der"));
        certs_[name].reset((ASN *)c);
        return c;
    }

private:
    Fixtures() : dir_("x509_paths") {
        x509_test::run(std::string(KREL_PYTHON) + " " +
                       krel_test::source_path("crypto/engine/tests/x509/data/path_fixtures.py") +
                       " " + dir_.path());
    }
    krel_test::ScratchDir dir_;
    std::map<std::string, Value> certs_;
};

inline const Certificate *fx(const std::string &name) { return Fixtures::get()[name]; }

inline const Certificate *pkits(const std::string &name) {
    static std::map<std::string, Value> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return (const Certificate *)it->second.get();
    Certificate *c = load_der(krel_test::vector_path("x509/PKITS_data/certs/" + name + ".crt"));
    cache[name].reset((ASN *)c);
    return c;
}

// A list of copies, in the order given.
inline Value list(std::initializer_list<const Certificate *> certs) {
    Value l(ASNSeqOf_New(AD_SeqOfCertificate, nullptr, 0));
    for (const Certificate *c : certs) {
        EXPECT_NE(c, nullptr);
        if (c != nullptr) {
            EXPECT_EQ(ASNSeqOf_Add((ASNSeqOf *)l.get(), (const ASN *)c), 0);
        }
    }
    return l;
}
inline const SeqOfCertificate *seq(const Value &v) { return (const SeqOfCertificate *)v.get(); }

inline std::string cn_of(const Certificate *c) {
    char buf[256] = "";
    int nid = 0;
    Name_Get(buf, sizeof buf, &nid, c->tbsCertificate->subject, 0, 0);
    return buf;
}

}  // namespace pathtest
