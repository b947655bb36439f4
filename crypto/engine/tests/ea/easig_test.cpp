// Entity authentication with signatures: mutual runs with RSA PKCS #1 v1.5, RSA-PSS and DSA,
// each signature checked by the Python checker over the input it rebuilds from the tokens;
// then the refusals and the certificate handed back.
#include <string.h>

#include "keys_test_util.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/ea.h"
#include "proto_test_util.h"

using krel_test::Bytes;
using krel_test::to_hex;
using namespace proto_test;
using keytest::Owned;

namespace {

const char *kPeer = "crypto/engine/tests/ea/ea_peer.py";
const Bytes kData = krel_test::bytes_of("bound data");

struct Signer {
    Owned<PrivateKeyInfo> pki;
    Owned<Certificate> cert;
    // The encoded form is kept so that a second, independent Certificate can be decoded from it,
    // as the PSS case does.
    Bytes certDer;
};

// Builds a self-signed certificate for cn and the PKCS #8 form of the same key. With pss set, the
// private key container is rebuilt while the certificate stays as it is.
Signer signer(keytest::Pkey k, const char *cn, bool pss = false) {
    Signer s;
    s.certDer = self_signed(k.get(), cn);
    s.cert = keytest::decode<Certificate>(AD_Certificate, s.certDer);
    s.pki = keytest::decode<PrivateKeyInfo>(AD_PrivateKeyInfo, keytest::pkcs8_der(k.get()));
    if (pss) {  // our RSASSA-PSS container of the same key, parameters naming SHA-256
        keytest::PriKey pri(PKCryptPriKey_New(nullptr, s.pki.get()));
        pri->alg = &rsa21;
        s.pki = Owned<PrivateKeyInfo>(PrivateKeyInfo_New_RSAPSS(pri.get(), &sha256));
    }
    return s;
}

struct Keys {
    Signer rsaA, rsaB, dsaA;
};
// Built on first use and shared by the tests, so the key generation is paid for once. The object
// is not deleted and stays until the process ends; tests must not modify it.
Keys &keys() {
    static Keys *k = [] {
        auto *k = new Keys;
        k->rsaA = signer(keytest::rsa_key("RSA", 2048), "alice");
        k->rsaB = signer(keytest::rsa_key("RSA", 2048), "bob");
        k->dsaA = signer(keytest::dsa_key(), "alice-dsa");
        return k;
    }();
    return *k;
}

// Copies the octets out before the Buf releases the token. A null token gives empty Bytes, which
// is how a refused response shows up in Sides.
Bytes take(ASNBuf *b) {
    Buf own(b);
    return bytes_of(b);
}

// The empty braces zero both contexts, so the destructor can also run when an ASSERT left before
// they were set up.
struct Sides {
    EasigContext a{}, b{};
    Bytes chal, aresp, bresp;
    ~Sides() {
        EASIG_DelContext(&a);
        EASIG_DelContext(&b);
    }
};

void challenge(Sides &s, int mode) {
    ASSERT_EQ(EASIG_NewContext(&s.a, mode), 0);
    ASSERT_EQ(EASIG_NewContext(&s.b, mode), 0);
    ASNBuf *out = nullptr;
    ASSERT_EQ(EASIG_B_Challenge(&out, &s.b), 0);
    s.chal = take(out);
}

// Returns the code and does not assert it, because some tests expect a refusal. aresp is
// overwritten either way.
int respond(Sides &s, const Signer &a, const char *identity, const Bytes &data,
            AlgDesc hash = &sha256) {
    ASNBuf in = view(s.chal), *out = nullptr;
    int rc = EASIG_A_Response(&out, &in, identity, a.pki.get(), nullptr, hash, a.cert.get(), &s.a,
                              data.data(), (BT32)data.size());
    s.aresp = take(out);
    return rc;
}

TEST(Easig, MutualRunsCheckedByPython) {
    Keys &k = keys();
    // Uses the RSA key of rsaA again in a PSS container. The signer() call also makes a new
    // certificate, which the next statement replaces with that of rsaA.
    Signer pss =
        signer(keytest::pkey_from_pkcs8(keytest::der_of((ASN *)k.rsaA.pki.get())), "alice", true);
    pss.cert = keytest::decode<Certificate>(AD_Certificate, k.rsaA.certDer);
    struct Case {
        const char *scheme;
        const Signer *a;
        AlgDesc hash;
    } cases[] = {{"pkcs1", &k.rsaA, &sha256}, {"pss", &pss, &sha256}, {"dsa", &k.dsaA, &sha1}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.scheme);
        Sides s;
        challenge(s, EA_MODE_MUTUAL);
        ASSERT_EQ(respond(s, *c.a, "alice", kData, c.hash), 0);
        ASNBuf in = view(s.aresp);
        Certificate *got = nullptr;
        ASSERT_EQ(EASIG_B_Verify(&got, &in, &s.b, kData.data(), (BT32)kData.size()), 0);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(to_hex(keytest::der_of((ASN *)got)),
                  to_hex(keytest::der_of((ASN *)c.a->cert.get())));
        // The certificate handed out belongs to the caller. Passing null instead, as for
        // EASIG_A_Verify below, skips it.
        ASN_Delete((ASN *)got);
        ASNBuf *out = nullptr;
        ASSERT_EQ(EASIG_B_Response(&out, &in, "bob", k.rsaB.pki.get(), nullptr, &sha256,
                                   k.rsaB.cert.get(), &s.b, kData.data(), (BT32)kData.size()),
                  0);
        s.bresp = take(out);
        in = view(s.bresp);
        ASSERT_EQ(EASIG_A_Verify(nullptr, &in, &s.a, kData.data(), (BT32)kData.size()), 0);

        auto ra = peer(kPeer, {"sig-a", hex(s.chal), hex(s.aresp), hex(kData)});
        ASSERT_TRUE(ok(ra));
        // The checker names the scheme it found in the token. This catches a PSS key that quietly
        // signs with PKCS #1 v1.5, which would still verify.
        EXPECT_EQ(ra["SCHEME"], krel_test::bytes_of(c.scheme));
        EXPECT_TRUE(
            ok(peer(kPeer, {"sig-b", hex(s.chal), hex(s.aresp), hex(s.bresp), hex(kData)})));
    }
}

TEST(Easig, SignedInputLimit) {
    // 16 + 16 + 200 + 24 = 256 octets are signed; 40 octets of data make 272 and are refused.
    std::string id(200, 'i');
    Bytes d24(24, 7), d40(40, 7);
    Sides s;
    challenge(s, EA_MODE_UNILATERAL);
    EXPECT_EQ(respond(s, keys().rsaA, id.c_str(), d40), -1);
    EXPECT_TRUE(s.aresp.empty());
    // A fresh pair of contexts, so the refused attempt has no influence on the run that has to
    // succeed.
    Sides t;
    challenge(t, EA_MODE_UNILATERAL);
    EXPECT_EQ(respond(t, keys().rsaA, id.c_str(), d24), 0);
    ASNBuf in = view(t.aresp);
    EXPECT_EQ(EASIG_B_Verify(nullptr, &in, &t.b, d24.data(), 24), 0);
}

TEST(Easig, RefusalsAndModes) {
    Keys &k = keys();
    Sides s;
    challenge(s, EA_MODE_UNILATERAL);
    ASNBuf *out = nullptr;
    EXPECT_EQ(EASIG_B_Challenge(&out, &s.b), -1);  // the slot is filled
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(respond(s, k.rsaA, "alice", kData), 0);

    // Other data, or a signature bit flipped: refused, certOut null.
    ASNBuf in = view(s.aresp);
    // A non-null marker, so that null afterwards proves that the refused call cleared it.
    Certificate *got = (Certificate *)&s;
    // Just 3 of the 10 octets of kData, so the signed input differs on B's side.
    EXPECT_EQ(EASIG_B_Verify(&got, &in, &s.b, kData.data(), 3), -1);
    EXPECT_EQ(got, nullptr);
    Bytes flipped = s.aresp;
    // The outer header takes 4 octets (30 82 and two of length), as the certificate makes the
    // token long. nonceA is 2 + 16 and "alice" 2 + 5, so the AlgorithmIdentifier starts at 4 + 18
    // + 7 = 29.
    size_t sigAt = 4 + 18 + 7;            // SEQUENCE, nonceA, identity "alice"
    // Skips the AlgorithmIdentifier by its own length octet. With 13 content octets, for example,
    // this gives 29 + 2 + 13 + 5 = 49, the first octet of the signature, and the flip lands ten
    // octets into it.
    sigAt += 2 + flipped[sigAt + 1] + 5;  // AlgorithmIdentifier, BIT STRING header and 00
    flipped[sigAt + 10] ^= 1;
    EasigContext b2;
    ASSERT_EQ(EASIG_NewContext(&b2, 1), 0);
    // The refused call left A's token in a slot of s.b, so the altered token needs another context
    // with the same challenge. It is duplicated because b2 and s.b are deleted separately and must
    // not share one object.
    b2.chalTokenB = (EASIG_B_ChalToken *)ASN_Dup((ASN *)s.b.chalTokenB);
    in = view(flipped);
    EXPECT_EQ(EASIG_B_Verify(&got, &in, &b2, kData.data(), (BT32)kData.size()), -1);
    EXPECT_EQ(got, nullptr);
    EASIG_DelContext(&b2);

    // The token decoded by the refused call stays in its slot and verifies with the right data.
    in = view(s.aresp);
    EXPECT_EQ(EASIG_B_Verify(nullptr, &in, &s.b, kData.data(), (BT32)kData.size()), 0);
    // Mode 1 has no B response and no A verification.
    EXPECT_EQ(EASIG_B_Response(&out, &in, "bob", k.rsaB.pki.get(), nullptr, &sha256,
                               k.rsaB.cert.get(), &s.b, nullptr, 0),
              -1);
    EXPECT_EQ(EASIG_A_Verify(nullptr, &in, &s.a, nullptr, 0), -1);
    // A deleted context refuses everything.
    EASIG_DelContext(&s.b);
    // Deleting resets the mode, unlike EAHMAC_DelContext, which keeps mode and key for a new run.
    // The destructor of Sides deletes this context a second time, so deletion has to be
    // repeatable.
    EXPECT_EQ(s.b.mode, 0);
    EXPECT_EQ(EASIG_B_Challenge(&out, &s.b), -1);
    EXPECT_EQ(EASIG_DelContext(nullptr), -1);
}

}  // namespace
