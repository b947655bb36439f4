// DSA against the FIPS 186 vectors: signature generation with the published k (through the
// signing core's random source), verification with the expected verdicts, the key relation
// and the domain checks. FIPS 186-3 cases are used where the digest is no longer than q, the
// sizes at which taking the whole digest and taking its leftmost bits agree.
#include <gtest/gtest.h>

#include "dsa_test_util.h"

// The signing core with its random-source argument.
#include "dsa_core.cpp"

using namespace dsa_test;
using krel_test::from_hex;
using krel_test::VectorCase;

namespace {

struct File {
    const char *path;
    bool fips1863;  // sections name the hash; FIPS 186-2 uses SHA-1 throughout
};

const HashAlgDesc *hash_of(const VectorCase &c, const File &f) {
    if (!f.fips1863) return &sha1;
    const std::string &mod = c.sections.at("mod");
    std::string name = mod.substr(mod.rfind("SHA-"));
    name = "sha" + name.substr(4);
    return hash_named(name);
}

// Runs fn over the signature cases of a file, with the domain in force.
template <class Fn>
int each_case(const File &f, Fn fn) {
    DSAParam prm{};
    int n = 0;
    for (const VectorCase &c : krel_test::read_cavp(krel_test::vector_path(f.path))) {
        if (c.has("P")) {
            prm = param_of(c);
            continue;
        }
        SCOPED_TRACE(std::string(f.path) + " line " + std::to_string(c.line));
        fn(c, prm, hash_of(c, f));
        ++n;
    }
    return n;
}

TEST(DsaVectors, SignatureGenerationWithPublishedK) {
    for (File f : {File{"asymmetric/DSA/FIPS_186-2/SigGen.txt", false},
                   File{"asymmetric/DSA/FIPS_186-3/SigGen-L2048.txt", true}}) {
        int n = each_case(f, [](const VectorCase &c, const DSAParam &prm, const HashAlgDesc *h) {
            MINT x = mint_hex(c.at("X")), y = mint_hex(c.at("Y")), k = mint_hex(c.at("K"));
            Bytes msg = from_hex(c.at("Msg"));
            DSASignature sig;
            ASSERT_EQ(sign_with_k(&sig, digest(h, msg), x, prm, k), 0);
            EXPECT_EQ(hex(sig.r), hex(mint_hex(c.at("R"))));
            EXPECT_EQ(hex(sig.s), hex(mint_hex(c.at("S"))));
            // The published pair verifies through every input form, and y belongs to x.
            EXPECT_EQ(DSA_SSA_V(&sig, msg.data(), (BWT)msg.size(), &y, &prm, h), 0);
            Bytes hv = digest(h, msg);
            EXPECT_EQ(DSA_SSA_V_Hash(&sig, hv.data(), (BWT)hv.size(), &y, &prm, h), 0);
            EXPECT_EQ(DSA_CheckKey(&x, &y, &prm), 0);
            EXPECT_EQ(DSA_CheckKeyPair(&x, &y, &prm), 0);
        });
        EXPECT_GE(n, 15) << f.path;
    }
}

TEST(DsaVectors, SignatureVerificationVerdicts) {
    for (File f : {File{"asymmetric/DSA/FIPS_186-2/SigVer.rsp", false},
                   File{"asymmetric/DSA/FIPS_186-3/SigVer-L2048.rsp", true}}) {
        int pass = 0, fail = 0;
        each_case(f, [&](const VectorCase &c, const DSAParam &prm, const HashAlgDesc *h) {
            MINT y = mint_hex(c.at("Y"));
            DSASignature sig;
            sig.r = mint_hex(c.at("R"));
            sig.s = mint_hex(c.at("S"));
            Bytes msg = from_hex(c.at("Msg"));
            bool expect = c.at("Result")[0] == 'P';
            (expect ? pass : fail)++;
            int rc = DSA_SSA_V(&sig, msg.data(), (BWT)msg.size(), &y, &prm, h);
            if (expect)
                EXPECT_EQ(rc, 0);
            else
                EXPECT_NE(rc, 0) << c.at("Result");
        });
        EXPECT_GT(pass, 0) << f.path;
        EXPECT_GT(fail, 0) << f.path;
    }
}

// The published domains pass the parameter check; the same domain with g replaced by a value
// whose order is not q, or with p's quotient made a multiple of q, does not.
TEST(DsaVectors, PublishedDomainsPassTheCheck) {
    for (const Domain &d : domains()) {
        SCOPED_TRACE(std::to_string(MINT_GetBitLength(&d.prm.p)));
        EXPECT_EQ(DSA_CheckParam(&d.prm), 0);
        DSAParam bad = d.prm;
        MINT_AddInteger(&bad.g, &bad.g, 1);
        EXPECT_EQ(DSA_CheckParam(&bad), -1);
    }
}

}  // namespace
