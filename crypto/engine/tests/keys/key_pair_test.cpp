// Key pairs whose containers cannot be built: the pair is made, then building the private or
// the public container fails. The builders are replaced through the unit's record; the answer,
// the caller's outputs and the release of what was already built are checked for RSA and DSA
// pairs, generated and derived. Leaks show in the sanitizer build.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define KREL_LEAK_CHECK 1
#endif

#include "keys_test_util.h"
#include "oxu_cc-3.2/dsa.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_ce-3.2/ckm.h"

#include "key_pair.cpp"

using namespace keytest;

namespace {

// What the builders saw, and which of them fails. Nothing made by the call is kept by address
// once it returns: a pointer left here would hide a leak from the sanitizer.
struct Seam {
    bool failPki = false, failSpki = false;
    int pkiCalls = 0, spkiCalls = 0;
    const PKCryptKey *pkiKey = nullptr, *pkiParam = nullptr;  // cleared by make()
    const PKCryptKey *spkiKey = nullptr, *spkiParam = nullptr;
    AlgDesc pkiAlg = nullptr, pkiParamAlg = nullptr, spkiAlg = nullptr;
    bool distinctKeys = false, sameParam = false;
    Bytes pkiMade, spkiMade;  // DER of what was built
};
Seam gSeam;

PrivateKeyInfo *pki_new(const PKCryptKey *pri, const PKCryptKey *param) {
    gSeam.pkiCalls++;
    gSeam.pkiKey = pri;
    gSeam.pkiParam = param;
    gSeam.pkiAlg = pri ? pri->alg : nullptr;
    gSeam.pkiParamAlg = param ? param->alg : nullptr;
    PrivateKeyInfo *p = gSeam.failPki ? nullptr : PrivateKeyInfo_New(pri, param);
    if (p) gSeam.pkiMade = der_of((ASN *)p);
    return p;
}

SubjectPublicKeyInfo *spki_new(const PKCryptKey *pub, const PKCryptKey *param) {
    gSeam.spkiCalls++;
    gSeam.spkiKey = pub;
    gSeam.spkiParam = param;
    gSeam.spkiAlg = pub ? pub->alg : nullptr;
    SubjectPublicKeyInfo *p = gSeam.failSpki ? nullptr : PublicKeyInfo_New(pub, param);
    if (p) gSeam.spkiMade = der_of((ASN *)p);
    return p;
}

const keys::PairContainers kRecording = {pki_new, spki_new};

// DSA domain parameters from OpenSSL, as the ANY of a PrivateKeyInfo.
const ASNAny *dsa_params() {
    static Owned<PrivateKeyInfo> pki;
    if (!pki) {
        Pkey k = dsa_key();
        pki = decode<PrivateKeyInfo>(AD_PrivateKeyInfo, pkcs8_der(k.get()));
    }
    return pki->privateKeyAlgorithm->parameters;
}

struct Row {
    const char *name;
    int nid;
    AlgDesc scheme;
    bool withParams, udk;
};
const Row kRows[] = {
    {"rsa generated", Nid_rsaEncryption, &rsa, false, false},
    {"dsa generated", Nid_dsa, &dsa, true, false},
    {"dsa derived", Nid_dsa, &dsa, true, true},
};
const Bytes kUdk = krel_test::bytes_of("octets the pair is derived from");

// Runs gen_pair through the recording builders, outputs preset to values that must not survive.
int make(const Row &r, bool failPki, bool failSpki, SubjectPublicKeyInfo **s, PrivateKeyInfo **k) {
    gSeam = Seam();
    gSeam.failPki = failPki;
    gSeam.failSpki = failSpki;
    *s = (SubjectPublicKeyInfo *)0x1;
    *k = (PrivateKeyInfo *)0x2;
    int rc = keys::gen_pair(s, k, r.withParams ? dsa_params() : nullptr, r.nid, 1024, r.udk,
                            kUdk.data(), (BWT)kUdk.size(), kRecording);
    gSeam.distinctKeys = gSeam.spkiKey != gSeam.pkiKey;
    gSeam.sameParam = gSeam.spkiParam == gSeam.pkiParam;
    gSeam.pkiKey = gSeam.pkiParam = gSeam.spkiKey = gSeam.spkiParam = nullptr;
    return rc;
}

// Both builders get the new pair's objects and the one parameter object (none for RSA).
void expect_builder_args(const Row &r, bool spkiToo) {
    EXPECT_EQ(gSeam.pkiAlg, r.scheme);
    EXPECT_EQ(gSeam.pkiParamAlg, r.withParams ? r.scheme : nullptr);
    if (!spkiToo) return;
    EXPECT_EQ(gSeam.spkiAlg, r.scheme);
    EXPECT_TRUE(gSeam.distinctKeys);
    EXPECT_TRUE(gSeam.sameParam);
}

// A failing builder: the code, null outputs, the public container not attempted after the
// private one failed, and the private container built before a public failure released.
TEST(KeyPairContainers, BuildFailures) {
    struct Failure {
        const char *name;
        bool pki, spki;
        int code;
    };
    const Failure failures[] = {{"private", true, false, CKM_ERR_PKI_BUILD},
                                {"public", false, true, CKM_ERR_SPKI_BUILD}};
    for (const Failure &f : failures) {
        for (const Row &r : kRows) {
            SCOPED_TRACE(std::string(f.name) + " container, " + r.name);
            SubjectPublicKeyInfo *s;
            PrivateKeyInfo *k;
            EXPECT_EQ(make(r, f.pki, f.spki, &s, &k), f.code);
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(k, nullptr);
            EXPECT_EQ(gSeam.pkiCalls, 1);
            EXPECT_EQ(gSeam.spkiCalls, f.pki ? 0 : 1);
            EXPECT_EQ(gSeam.pkiMade.empty(), f.pki);
            expect_builder_args(r, !f.pki);
#ifdef KREL_LEAK_CHECK
            EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
        }
    }
}

// The control: with builders that succeed, the outputs are exactly what they built, and the
// pair belongs together.
TEST(KeyPairContainers, BuiltContainersReachTheCaller) {
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        SubjectPublicKeyInfo *s;
        PrivateKeyInfo *k;
        ASSERT_EQ(make(r, false, false, &s, &k), 0);
        Owned<SubjectPublicKeyInfo> spki(s);
        Owned<PrivateKeyInfo> pki(k);
        EXPECT_EQ(der_of((ASN *)s), gSeam.spkiMade);
        EXPECT_EQ(der_of((ASN *)k), gSeam.pkiMade);
        expect_builder_args(r, true);
        EXPECT_EQ(CKM_CheckKeyPair(spki.get(), pki.get(), nullptr), 0);
    }
}

}  // namespace
