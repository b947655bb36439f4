// Key operations on containers, checked against OpenSSL both ways (PKCS #1 v1.5, PSS, DSA,
// OAEP) and against the Python KCDSA model; then the parameter sources, z rules and codes.
#include <openssl/pem.h>
#include <string.h>

#include "emulation.h"
#include "keys_test_util.h"
#include "openssl_oracle.h"
#include "proto_test_util.h"
#include "oxu_cc-3.2/dsa.h"
#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/kcdsa.h"
#include "oxu_cc-3.2/md5.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pk_sig.h"
#include "vectors.h"

using namespace keytest;
using krel_test::from_hex;
using krel_test::to_hex;

namespace {

// Signs, verifies, encrypts and generates keys through the CKM functions on PrivateKeyInfo,
// SubjectPublicKeyInfo and Certificate containers, and lets OpenSSL or a Python KCDSA model judge
// the results. OpenSSL keys are written as DER and decoded into a Party, so both libraries work on
// one key; KCDSA pairs come from CKM_GenKeyPair and are put into a template certificate. Parties
// and pairs are made on first use and shared between tests, so a test must not change them.
// ReleaseShared frees those holding OpenSSL keys before the process exits.
const Bytes kMsg = krel_test::bytes_of("key operations on containers, checked both ways");

// OpenSSL keys shared by the tests, released before OpenSSL's own clean-up at exit.
struct Shared {
    // signer signs the test certificates; any is the subject key of the template certificate, to
    // be overwritten by cert_with.
    Pkey signer, any;
};
// Returns the pointer itself, not the object, so that TearDown can reset it. A call after that
// reset would make new keys.
std::unique_ptr<Shared> &shared() {
    static std::unique_ptr<Shared> s;
    if (!s) {
        s.reset(new Shared);
        s->signer = rsa_key("RSA", 1024);
        s->any = rsa_key("RSA", 1024);
    }
    return s;
}

// A certificate carrying the key, self-signed by OpenSSL with a throwaway RSA key (only its
// key and its DER matter here).
Bytes cert_der_for(EVP_PKEY *subject) {
    return proto_test::self_signed(subject, "keys", shared()->signer.get());
}

// The template certificate with its key replaced by ours (KCDSA has no OpenSSL key).
Owned<Certificate> cert_with(const SubjectPublicKeyInfo *spki) {
    // A new certificate is decoded on each call, so replacing its key does not touch another one.
    auto c = decode<Certificate>(AD_Certificate, cert_der_for(shared()->any.get()));
    // The caller goes on owning spki. The certificate's signature no longer fits its contents
    // after this, which does not matter where just the key and the DER are used.
    EXPECT_EQ(ASNSeq_copy((ASN *)c->tbsCertificate->subjectPublicKeyInfo, (const ASN *)spki), 0);
    return c;
}

// One key in the forms the tests need: an OpenSSL handle, a private key container and a
// certificate, decoded and as DER. What one library makes can thus be checked by the other.
struct Party {
    Pkey evp;
    Owned<PrivateKeyInfo> pki;
    Owned<Certificate> cert;
    Bytes certDer;
};

// The handle is moved into the party last; moved earlier, k would be empty when the containers are
// made from it.
Party party(Pkey k) {
    Party p;
    p.pki = decode<PrivateKeyInfo>(AD_PrivateKeyInfo, pkcs8_der(k.get()));
    p.certDer = cert_der_for(k.get());
    p.cert = decode<Certificate>(AD_Certificate, p.certDer);
    p.evp = std::move(k);
    return p;
}

// Plain globals, so that TearDown can release them; the two functions below fill them at the first
// call and return the same party from then on.
std::unique_ptr<Party> gRsa, gDsa;
Party &rsa2048() {
    if (!gRsa) gRsa.reset(new Party(party(rsa_key("RSA", 2048))));
    return *gRsa;
}
Party &dsa1024() {
    if (!gDsa) gDsa.reset(new Party(party(dsa_key())));
    return *gDsa;
}

// googletest runs TearDown after the last test, while the program is still in main. Left to static
// destruction, the keys could be freed after OpenSSL's own clean-up. The KCDSA pairs are not
// listed since they hold no OpenSSL keys.
class ReleaseShared : public ::testing::Environment {
    void TearDown() override {
        gRsa.reset();
        gDsa.reset();
        shared().reset();
    }
};
// The initializer registers the environment before main starts the tests. googletest takes
// ownership of the object, so it must not be deleted here.
const auto *const kRelease = ::testing::AddGlobalTestEnvironment(new ReleaseShared);

// Copies the octets, so the result stays valid when the buffer goes, as in bytes(Buf(out).get()).
Bytes bytes(const ASNBuf *b) { return Bytes(b->data, b->data + b->len); }

// OpenSSL signature over kMsg; pss: salt of the digest length.
Bytes ossl_sign(EVP_PKEY *k, const EVP_MD *md, bool pss) {
    EVP_MD_CTX *c = EVP_MD_CTX_new();
    // pc is set by the init call and belongs to c: it is freed with c and must not be freed on its
    // own.
    EVP_PKEY_CTX *pc = nullptr;
    EXPECT_EQ(EVP_DigestSignInit(c, &pc, md, nullptr, k), 1);
    if (pss) {
        EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pc, RSA_PSS_SALTLEN_DIGEST);
    }
    // The first call, without a buffer, gives an upper bound for the size; the second writes the
    // signature and sets the true length. A DSA signature in DER can be shorter than the bound,
    // hence the resize.
    size_t n = 0;
    EVP_DigestSign(c, nullptr, &n, kMsg.data(), kMsg.size());
    Bytes s(n);
    EXPECT_EQ(EVP_DigestSign(c, s.data(), &n, kMsg.data(), kMsg.size()), 1);
    s.resize(n);
    EVP_MD_CTX_free(c);
    return s;
}

bool ossl_verify(EVP_PKEY *k, const EVP_MD *md, bool pss, const Bytes &sig) {
    EVP_MD_CTX *c = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pc = nullptr;
    EXPECT_EQ(EVP_DigestVerifyInit(c, &pc, md, nullptr, k), 1);
    if (pss) {
        EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PSS_PADDING);
        // The salt length is read from the signature itself, so this check does not depend on the
        // length our side chose.
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pc, RSA_PSS_SALTLEN_AUTO);
    }
    int r = EVP_DigestVerify(c, sig.data(), sig.size(), kMsg.data(), kMsg.size());
    EVP_MD_CTX_free(c);
    // The call can also return 0 or a negative number. Just 1 counts as verified, so a signature
    // that OpenSSL cannot decode gives false like one that does not match.
    return r == 1;
}

TEST(KeyOperations, Pkcs1v15BothWaysWithOpenSSL) {
    Party &p = rsa2048();
    // The hash, OpenSSL's function for the same hash, and the signature nid that CKM_Sign must
    // derive from the RSA key and that hash.
    struct Row {
        AlgDesc hash;
        const EVP_MD *(*md)();
        int nid;
    };
    const Row rows[] = {{&md5, EVP_md5, Nid_md5WithRSAEncryption},
                        {&sha1, EVP_sha1, Nid_sha1WithRSAEncryption},
                        {&sha256, EVP_sha256, Nid_sha256WithRSAEncription},
                        {&sha384, EVP_sha384, Nid_sha384WithRSAEncription},
                        {&sha512, EVP_sha512, Nid_sha512WithRSAEncription}};
    for (const Row &r : rows) {
        ASNBuf *out = nullptr;
        int nid = 0;
        ASSERT_EQ(CKM_Sign(&out, &nid, kMsg.data(), (BWT)kMsg.size(), p.pki.get(), nullptr, nullptr,
                           r.hash),
                  0);
        Buf sig(out);
        EXPECT_EQ(nid, r.nid);
        // k octets: 2048 / 8 = 256.
        EXPECT_EQ(sig->len, 256);
        EXPECT_TRUE(ossl_verify(p.evp.get(), r.md(), false, bytes(sig.get()))) << r.nid;
        EXPECT_EQ(
            CKM_VerifySign(sig.get(), kMsg.data(), (BWT)kMsg.size(), p.cert.get(), nullptr, r.nid),
            0);

        Bytes theirs = ossl_sign(p.evp.get(), r.md(), false);
        // tb points into theirs and holds no copy, so the change made to theirs below is seen
        // through tb.
        ASNBuf tb = {theirs.data(), (int32_t)theirs.size(), 0};
        EXPECT_EQ(CKM_VerifySign(&tb, kMsg.data(), (BWT)kMsg.size(), p.cert.get(), nullptr, r.nid),
                  0)
            << r.nid;
        // PKCS #1 v1.5 is deterministic: the same octets.
        EXPECT_EQ(to_hex(theirs), to_hex(bytes(sig.get()))) << r.nid;
        // One flipped bit in the middle of the signature, in place: the same call that succeeded
        // above must now fail.
        theirs[10] ^= 1;
        EXPECT_NE(CKM_VerifySign(&tb, kMsg.data(), (BWT)kMsg.size(), p.cert.get(), nullptr, r.nid),
                  0);
    }
    // The command line reads our signature too.
    ASNBuf *out = nullptr;
    // The nid output may be null when the caller does not need it.
    ASSERT_EQ(CKM_Sign(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), p.pki.get(), nullptr, nullptr,
                       &sha256),
              0);
    Buf sig(out);
    // write_file puts its files into this directory, which is why the command can name them under
    // dir.
    std::string dir = scratch_dir();
    write_file("msg", kMsg);
    write_file("sig", bytes(sig.get()));
    write_file("spki.der", spki_der(p.evp.get()));
    std::string text;
    EXPECT_EQ(run("openssl dgst -sha256 -keyform DER -verify " + dir + "/spki.der -signature " +
                      dir + "/sig " + dir + "/msg",
                  &text),
              0)
        << text;
}

TEST(KeyOperations, FileDigestAndPairFormsAgree) {
    Party &p = rsa2048();
    std::string path = write_file("signed_file", kMsg);
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASNBuf *out = nullptr;
    int nid = 0;
    // 0xFFFFFFFF as the length takes the file to its end: the check against the whole of kMsg
    // below holds only then.
    ASSERT_EQ(CKM_SignFile(&out, &nid, f, 0xFFFFFFFF, p.pki.get(), p.cert.get(), nullptr, &sha384),
              0);
    Buf fromFile(out);
    EXPECT_EQ(nid, Nid_sha384WithRSAEncription);
    EXPECT_TRUE(ossl_verify(p.evp.get(), EVP_sha384(), false, bytes(fromFile.get())));
    // Signing has read the file to its end, so it must be rewound before the verifying call reads
    // it. That call gets the exact length instead.
    rewind(f);
    EXPECT_EQ(CKM_VerifySignFile(fromFile.get(), f, (BWT)kMsg.size(), p.cert.get(), nullptr,
                                 Nid_sha384WithRSAEncription),
              0);
    fclose(f);

    // A digest made by the caller: the same deterministic signature.
    Bytes d = krel_test::openssl_digest("SHA384", kMsg);
    PKCryptSignature rec;
    // The record form leaves the signature as numbers in rec instead of encoded octets, and its
    // verifying twin takes the same record.
    ASSERT_EQ(CKM_SignHash_PK(&rec, &nid, d.data(), (BWT)d.size(), p.pki.get(), nullptr, nullptr,
                              &sha384),
              0);
    EXPECT_EQ(CKM_VerifySignHash_PK(&rec, d.data(), (BWT)d.size(), p.cert.get(), nullptr,
                                    Nid_sha384WithRSAEncription),
              0);
    ASSERT_EQ(CKM_SignHash(&out, nullptr, d.data(), (BWT)d.size(), p.pki.get(), nullptr, nullptr,
                           &sha384),
              0);
    Buf fromDigest(out);
    EXPECT_EQ(to_hex(bytes(fromDigest.get())), to_hex(bytes(fromFile.get())));
    EXPECT_EQ(CKM_VerifySignHash(fromDigest.get(), d.data(), (BWT)d.size(), p.cert.get(), nullptr,
                                 Nid_sha384WithRSAEncription),
              0);
    // Pair and raw forms: the signature alone, then its minimal octets.
    ASNBuf *second = (ASNBuf *)0x1;
    ASSERT_EQ(CKM_Sign2(&out, &second, nullptr, kMsg.data(), (BWT)kMsg.size(), p.pki.get(), nullptr,
                        nullptr, &sha384),
              0);
    Buf pair(out);
    // second started as the bogus address 1, so a null here shows that the call wrote it: an RSA
    // signature is one value and has no second part.
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(CKM_VerifySign2(pair.get(), nullptr, kMsg.data(), (BWT)kMsg.size(), p.cert.get(),
                              nullptr, Nid_sha384WithRSAEncription),
              0);
    ASSERT_EQ(CKM_SignRawBytes(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), p.pki.get(), nullptr,
                               nullptr, &sha384),
              0);
    Buf raw(out);
    // The raw form is checked with the bare key from the certificate, so it works without a
    // certificate.
    EXPECT_EQ(CKM_VerifySignRawBytesByPublicKeyInfo(raw.get(), kMsg.data(), (BWT)kMsg.size(),
                                                    p.cert->tbsCertificate->subjectPublicKeyInfo,
                                                    nullptr, Nid_sha384WithRSAEncription),
              0);
    // A key of one scheme asked to verify another's signature.
    EXPECT_EQ(CKM_VerifySign(fromFile.get(), kMsg.data(), (BWT)kMsg.size(), p.cert.get(), nullptr,
                             Nid_dsa_with_sha1),
              -1004);
    // Missing arguments.
    EXPECT_EQ(CKM_Sign(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), p.pki.get(), nullptr, nullptr,
                       nullptr),
              -1);
    // A missing output pointer is refused like a missing hash; the call below leaves out the
    // certificate.
    EXPECT_EQ(CKM_Sign(nullptr, nullptr, kMsg.data(), (BWT)kMsg.size(), p.pki.get(), nullptr,
                       nullptr, &sha1),
              -1);
    EXPECT_EQ(CKM_VerifySign(fromFile.get(), kMsg.data(), (BWT)kMsg.size(), nullptr, nullptr,
                             Nid_sha384WithRSAEncription),
              -1);
}

// With n of 1032 bits the signature is k = 129 octets (not the 132 of 33 whole words), the
// octets OpenSSL writes for the same deterministic signature. About one signature in 256 has a
// zero top octet: its DER and pair forms keep it, and it verifies.
TEST(KeyOperations, RsaSignatureIsKOctets) {
    Party p = party(rsa_key("RSA", 1032));
    ASNBuf *out = nullptr, *second = nullptr;
    ASSERT_EQ(CKM_Sign(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), p.pki.get(), nullptr, nullptr,
                       &sha256),
              0);
    Buf first(out);
    // Equal octets mean equal length too, so a signature padded to whole words would fail here.
    EXPECT_EQ(to_hex(bytes(first.get())), to_hex(ossl_sign(p.evp.get(), EVP_sha256(), false)));
    EXPECT_TRUE(ossl_verify(p.evp.get(), EVP_sha256(), false, bytes(first.get())));
    bool seen = false;
    // The messages differ just in their number. With a chance of about 1 in 256 per message,
    // missing a zero top octet 20000 times has a probability near e^-78, so the bound is there to
    // end a broken run.
    for (uint32_t i = 0; i < 20000 && !seen; ++i) {
        Bytes msg = krel_test::bytes_of("message " + std::to_string(i));
        ASSERT_EQ(CKM_Sign(&out, nullptr, msg.data(), (BWT)msg.size(), p.pki.get(), nullptr,
                           nullptr, &sha256),
                  0);
        Buf sig(out);
        // Checked for each message, before the skip below: a signature with a zero top octet must
        // not come out as 128 octets.
        ASSERT_EQ(sig->len, 129);
        if (sig->data[0] != 0) continue;
        seen = true;
        EXPECT_EQ(CKM_VerifySign(sig.get(), msg.data(), (BWT)msg.size(), p.cert.get(), nullptr,
                                 Nid_sha256WithRSAEncription),
                  0);
        // The pair form must keep the zero octet as well; the raw form, not used here, is the one
        // with minimal octets.
        ASSERT_EQ(CKM_Sign2(&out, &second, nullptr, msg.data(), (BWT)msg.size(), p.pki.get(),
                            nullptr, nullptr, &sha256),
                  0);
        Buf pair(out);
        EXPECT_EQ(to_hex(bytes(pair.get())), to_hex(bytes(sig.get())));
        EXPECT_EQ(second, nullptr);
    }
    // Without this, a loop that met no zero top octet would pass with its inner checks unrun.
    EXPECT_TRUE(seen);
}

// What is written is one form (DER for DSA, k octets for RSA), but what is read is wider: a DSA
// value in BER, an RSA value with zero octets in front. Each such value verifies here, and
// OpenSSL, which wants the one form, refuses it: a signature's octets do not name it uniquely.
TEST(KeyOperations, SignatureValuesVerifyInMoreThanOneEncoding) {
    Party &d = dsa1024();
    ASNBuf *out = nullptr;
    ASSERT_EQ(CKM_Sign(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), d.pki.get(), nullptr, nullptr,
                       &sha1),
              0);
    const Bytes der = bytes(Buf(out).get());
    // The body is taken from offset 2, which is right only for a length in one octet.
    ASSERT_LT(der[1], 0x80);
    const Bytes body(der.begin() + 2, der.end());  // r's INTEGER, then s's
    // Three variants of the same two numbers: the length in long form (81), the indefinite form
    // (80, closed by 00 00 below), and r with a zero octet in front. The 0 in paddedR is filled in
    // once the size is known.
    Bytes longForm = {0x30, 0x81, der[1]}, indefinite = {0x30, 0x80}, paddedR = {0x30, 0};
    longForm.insert(longForm.end(), body.begin(), body.end());
    indefinite.insert(indefinite.end(), body.begin(), body.end());
    indefinite.insert(indefinite.end(), {0, 0});
    // body[1] is the length of r. It grows by one for the added 00, and the copy below goes on
    // from offset 2, past r's old tag and length, through r's octets and then s.
    paddedR.insert(paddedR.end(), {0x02, (BYTE)(body[1] + 1), 0x00});
    paddedR.insert(paddedR.end(), body.begin() + 2, body.end());
    paddedR[1] = (BYTE)(paddedR.size() - 2);
    for (const Bytes &v : {longForm, indefinite, paddedR}) {
        // ASNBuf has a non-const data pointer, hence the cast; the buffer is used as input only.
        ASNBuf b = {const_cast<BYTE *>(v.data()), (int32_t)v.size(), 0};
        EXPECT_EQ(CKM_VerifySign(&b, kMsg.data(), (BWT)kMsg.size(), d.cert.get(), nullptr,
                                 Nid_dsa_with_sha1),
                  0)
            << to_hex(v);
        EXPECT_FALSE(ossl_verify(d.evp.get(), EVP_sha1(), false, v)) << to_hex(v);
    }
    Party &r = rsa2048();
    ASSERT_EQ(CKM_Sign(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), r.pki.get(), nullptr, nullptr,
                       &sha256),
              0);
    // Four zero octets in front make 260 octets out of 256 for the same number.
    Bytes wide(4, 0);
    const Bytes k = bytes(Buf(out).get());
    wide.insert(wide.end(), k.begin(), k.end());
    ASNBuf b = {wide.data(), (int32_t)wide.size(), 0};
    EXPECT_EQ(CKM_VerifySign(&b, kMsg.data(), (BWT)kMsg.size(), r.cert.get(), nullptr,
                             Nid_sha256WithRSAEncription),
              0);
    EXPECT_FALSE(ossl_verify(r.evp.get(), EVP_sha256(), false, wide));
}

// The PSS parameters of a signature algorithm with SHA-256 (what a certificate carries).
Owned<ASNAny> pss_params_sha256(bool withHash) {
    // Both forms end in the salt length member, 0x20 = 32, the length of a SHA-256 digest. The
    // longer one also names the hash and the mask function with its hash.
    Bytes der = withHash ? from_hex(
                               "3034a00f300d06096086480165030402010500"
                               "a11c301a06092a864886f70d010108300d06096086480165030402010500"
                               "a203020120")
                         : from_hex("3005a203020120");
    // The outer length is set from the actual size, so members can be edited without counting by
    // hand, as long as the contents stay below 128 octets.
    der[1] = (BYTE)(der.size() - 2);
    ASNBuf b = {der.data(), (int32_t)der.size(), 0};
    Owned<ASNAny> a((ASNAny *)ASNAny_New(AD_Any, nullptr, 0));
    ASNAny_Set(a.get(), &b);
    return a;
}

TEST(KeyOperations, PssBothWaysWithOpenSSL) {
    Party &p = rsa2048();
    // Our PSS container of the same key: the signature nid is 418.
    PriKey pri(PKCryptPriKey_New(nullptr, p.pki.get()));
    // Just the scheme of the key record changes. The numbers stay those of p, so OpenSSL can check
    // the result with p.evp.
    pri->alg = &rsa21;
    Owned<PrivateKeyInfo> pss(PrivateKeyInfo_New_RSAPSS(pri.get(), &sha256));
    ASNBuf *out = nullptr;
    int nid = 0;
    ASSERT_EQ(
        CKM_Sign(&out, &nid, kMsg.data(), (BWT)kMsg.size(), pss.get(), nullptr, nullptr, &sha256),
        0);
    Buf sig(out);
    EXPECT_EQ(nid, Nid_id_RSASSA_PSS);
    EXPECT_TRUE(ossl_verify(p.evp.get(), EVP_sha256(), true, bytes(sig.get())));
    auto params = pss_params_sha256(true);
    // The certificate's key is labelled rsaEncryption and is accepted.
    EXPECT_EQ(CKM_VerifySign(sig.get(), kMsg.data(), (BWT)kMsg.size(), p.cert.get(), params.get(),
                             Nid_id_RSASSA_PSS),
              0);
    // The Ex form takes the hash as a nid, which replaces the parameters.
    EXPECT_EQ(CKM_VerifySignEx(sig.get(), kMsg.data(), (BWT)kMsg.size(), p.cert.get(), nullptr,
                               Nid_id_RSASSA_PSS, Nid_SHA256),
              0);

    // Made with a salt of digest length, 32 octets, to fit the salt length in params.
    Bytes theirs = ossl_sign(p.evp.get(), EVP_sha256(), true);
    ASNBuf tb = {theirs.data(), (int32_t)theirs.size(), 0};
    EXPECT_EQ(CKM_VerifySign(&tb, kMsg.data(), (BWT)kMsg.size(), p.cert.get(), params.get(),
                             Nid_id_RSASSA_PSS),
              0);
    // No hashAlgorithm member, or no parameters: no SHA-1 default.
    auto noHash = pss_params_sha256(false);
    // The signature itself is good, as the call above showed, so the refusal comes from the
    // missing hash.
    EXPECT_EQ(CKM_VerifySign(&tb, kMsg.data(), (BWT)kMsg.size(), p.cert.get(), noHash.get(),
                             Nid_id_RSASSA_PSS),
              -1);
    EXPECT_EQ(CKM_VerifySign(&tb, kMsg.data(), (BWT)kMsg.size(), p.cert.get(), nullptr,
                             Nid_id_RSASSA_PSS),
              -1);
    // Elsewhere 418 reaches the core without a hash, which refuses.
    EXPECT_NE(CKM_VerifySignByPublicKeyInfo(&tb, kMsg.data(), (BWT)kMsg.size(),
                                            p.cert->tbsCertificate->subjectPublicKeyInfo,
                                            params.get(), Nid_id_RSASSA_PSS),
              0);
    // md2WithRSAEncryption is not a signature nid here.
    EXPECT_EQ(CKM_VerifySign(&tb, kMsg.data(), (BWT)kMsg.size(), p.cert.get(), nullptr,
                             Nid_md2WithRSAEncryption),
              -1);

    // OpenSSL's command line reads our PSS container of the key (its restrictions name
    // SHA-256 for hash and mask) and verifies, salt length recovered from the signature.
    PubKey pub(PKCryptPubKey_New(nullptr, p.cert->tbsCertificate->subjectPublicKeyInfo));
    // The same switch on the public key, so that its container names PSS instead of rsaEncryption.
    pub->alg = &rsa21;
    Owned<SubjectPublicKeyInfo> ourSpki(PublicKeyInfo_New_RSAPSS(pub.get(), &sha256));
    std::string dir = scratch_dir();
    write_file("pmsg", kMsg);
    write_file("psig", bytes(sig.get()));
    write_file("pspki.der", der_of((ASN *)ourSpki.get()));
    std::string text;
    EXPECT_EQ(run("openssl dgst -sha256 -keyform DER -verify " + dir + "/pspki.der -signature " +
                      dir + "/psig " + dir + "/pmsg",
                  &text),
              0)
        << text;
    // The same with OpenSSL's own container of the key, salt length recovered.
    write_file("rsaspki.der", spki_der(p.evp.get()));
    // This container says rsaEncryption and nothing about PSS, so the padding has to be given as
    // an option; the command above took it from the key.
    EXPECT_EQ(run("openssl dgst -sha256 -keyform DER -verify " + dir +
                      "/rsaspki.der -sigopt "
                      "rsa_padding_mode:pss -sigopt rsa_pss_saltlen:auto -signature " +
                      dir + "/psig " + dir + "/pmsg",
                  &text),
              0)
        << text;
}

TEST(KeyOperations, DsaSha1BothWaysWithOpenSSL) {
    Party &p = dsa1024();
    ASNBuf *out = nullptr;
    int nid = 0;
    ASSERT_EQ(
        CKM_Sign(&out, &nid, kMsg.data(), (BWT)kMsg.size(), p.pki.get(), nullptr, nullptr, &sha1),
        0);
    Buf sig(out);
    EXPECT_EQ(nid, Nid_dsa_with_sha1);
    EXPECT_TRUE(ossl_verify(p.evp.get(), EVP_sha1(), false, bytes(sig.get())));
    EXPECT_EQ(CKM_VerifySign(sig.get(), kMsg.data(), (BWT)kMsg.size(), p.cert.get(), nullptr,
                             Nid_dsa_with_sha1),
              0);
    // DSA draws a new number for each signature, so r and s differ every time, and with them the
    // lengths of their INTEGERs. Several rounds meet more than one shape.
    for (int i = 0; i < 4; ++i) {
        Bytes theirs = ossl_sign(p.evp.get(), EVP_sha1(), false);
        ASNBuf tb = {theirs.data(), (int32_t)theirs.size(), 0};
        EXPECT_EQ(CKM_VerifySign(&tb, kMsg.data(), (BWT)kMsg.size(), p.cert.get(), nullptr,
                                 Nid_dsa_with_sha1),
                  0);
    }
    // A DSA key has no raw form.
    EXPECT_EQ(CKM_SignRawBytes(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), p.pki.get(),
                               p.cert.get(), nullptr, &sha1),
              -1);
    // Parameters only in the certificate: taken from there; in no source: -10399.
    Owned<PrivateKeyInfo> bare((PrivateKeyInfo *)ASN_Dup((const ASN *)p.pki.get()));
    // Removes the parameters from the duplicate; the shared party's own container must keep them
    // for the other tests.
    ASNSeq_DelOptional((ASN **)&bare->privateKeyAlgorithm->parameters,
                       &bare->privateKeyAlgorithm->seq);
    // The certificate is passed here just as a source of parameters; the same call without it
    // fails below.
    ASSERT_EQ(CKM_Sign(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), bare.get(), p.cert.get(),
                       nullptr, &sha1),
              0);
    Buf sig2(out);
    EXPECT_TRUE(ossl_verify(p.evp.get(), EVP_sha1(), false, bytes(sig2.get())));
    // A code of its own, -10399, tells missing parameters apart from a missing argument, which
    // gives -1.
    EXPECT_EQ(
        CKM_Sign(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), bare.get(), nullptr, nullptr, &sha1),
        -10399);
    // ... or from the parameter argument.
    ASSERT_EQ(CKM_Sign(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), bare.get(), nullptr,
                       p.pki->privateKeyAlgorithm->parameters, &sha1),
              0);
    // This last signature was not handed to a Buf, so it is released by hand.
    free(out);
}

TEST(KeyOperations, OaepBothWaysWithOpenSSL) {
    Party &p = rsa2048();
    const Bytes secret = from_hex("00112233445566778899aabbccddeeff");
    // params is the DER that the encrypting call must write into the AlgorithmIdentifier for this
    // hash.
    struct Row {
        AlgDesc hash;
        const EVP_MD *(*md)();
        const char *params;
    };
    // SHA-1 is the default for OAEP and DER leaves defaults out, so its parameters are the empty
    // SEQUENCE 30 00.
    const Row rows[] = {{&sha1, EVP_sha1, "3000"},
                        {&sha256, EVP_sha256, "300fa00d06096086480165030402010500"},
                        {&sha512, EVP_sha512, "300da00b0609608648016503040203"}};
    for (const Row &r : rows) {
        BYTE ct[512];
        BWT ctLen = 0;
        Owned<AlgorithmIdentifier> alg(
            (AlgorithmIdentifier *)ASNSeq_New(AD_AlgorithmIdentifier, nullptr, 0));
        // Besides the ciphertext this fills alg, which is used again below to decrypt what OpenSSL
        // encrypts.
        ASSERT_EQ(CKM_EncryptEx(ct, &ctLen, alg.get(), secret.data(), (BWT)secret.size(),
                                p.cert.get(), nullptr, r.hash),
                  0);
        EXPECT_EQ(to_hex(alg->parameters->data, (size_t)alg->parameters->len), r.params);
        // OpenSSL decrypts with the same hash for OAEP and MGF1.
        EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(p.evp.get(), nullptr);
        EVP_PKEY_decrypt_init(c);
        EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_OAEP_PADDING);
        EVP_PKEY_CTX_set_rsa_oaep_md(c, r.md());
        EVP_PKEY_CTX_set_rsa_mgf1_md(c, r.md());
        BYTE pt[512];
        // For OpenSSL this is the buffer's capacity on entry and the length on return.
        size_t ptLen = sizeof pt;
        EXPECT_EQ(EVP_PKEY_decrypt(c, pt, &ptLen, ct, ctLen), 1);
        EXPECT_EQ(to_hex(pt, ptLen), to_hex(secret));
        // And encrypts for us; the AlgorithmIdentifier written above names the hash.
        EVP_PKEY_encrypt_init(c);
        EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_OAEP_PADDING);
        EVP_PKEY_CTX_set_rsa_oaep_md(c, r.md());
        EVP_PKEY_CTX_set_rsa_mgf1_md(c, r.md());
        // n has to be set to the capacity again: OpenSSL checks it before it writes the
        // ciphertext.
        size_t n = sizeof ct;
        ASSERT_EQ(EVP_PKEY_encrypt(c, ct, &n, secret.data(), secret.size()), 1);
        EVP_PKEY_CTX_free(c);
        // Starts at 0 and the call still succeeds, so unlike OpenSSL's lengths it is no capacity:
        // the caller must bring a buffer that is large enough.
        BWT outLen = 0;
        ASSERT_EQ(CKM_DecryptEx(pt, &outLen, ct, (BWT)n, p.pki.get(), nullptr, nullptr, alg.get()),
                  0);
        EXPECT_EQ(to_hex(pt, outLen), to_hex(secret));
        // The nid form names OAEP but no hash. With an rsaEncryption key it means SHA-1, so just
        // that row can use it.
        if (r.hash == &sha1) {
            outLen = 0;
            ASSERT_EQ(CKM_Decrypt(pt, &outLen, ct, (BWT)n, p.pki.get(), nullptr, nullptr,
                                  Nid_id_RSAES_OAEP),
                      0);
            EXPECT_EQ(to_hex(pt, outLen), to_hex(secret));
        }
    }
    // Without a hash the core's OAEP refuses, and nothing is written.
    BYTE ct[512];
    BWT ctLen = 0;
    // An unrelated nid as start value, so that the check after the refused call shows it was left
    // alone.
    int nid = Nid_hmacWithSHA1;
    EXPECT_EQ(CKM_Encrypt(ct, &ctLen, &nid, secret.data(), (BWT)secret.size(), p.cert.get(),
                          nullptr, nullptr),
              -1);
    EXPECT_EQ(nid, Nid_hmacWithSHA1);
    ASSERT_EQ(CKM_Encrypt(ct, &ctLen, &nid, secret.data(), (BWT)secret.size(), p.cert.get(),
                          nullptr, &sha1),
              0);
    EXPECT_EQ(nid, Nid_id_RSAES_OAEP);
    BYTE pt[512];
    BWT ptLen = 0;
    // An rsaEncryption nid does not select OAEP and is refused, although key and ciphertext fit
    // together.
    EXPECT_EQ(CKM_Decrypt(pt, &ptLen, ct, ctLen, p.pki.get(), nullptr, nullptr, Nid_rsaEncryption),
              -1);

    // An RSASSA-PSS private key reads 56 as OAEP with SHA-256.
    PriKey pri(PKCryptPriKey_New(nullptr, p.pki.get()));
    // As in the PSS test: the same RSA numbers under the other scheme.
    pri->alg = &rsa21;
    Owned<PrivateKeyInfo> pss(PrivateKeyInfo_New_RSAPSS(pri.get(), &sha256));
    ASSERT_EQ(CKM_Encrypt(ct, &ctLen, nullptr, secret.data(), (BWT)secret.size(), p.cert.get(),
                          nullptr, &sha256),
              0);
    // The nid carries no hash, so it has to come from the key container, which was made with
    // SHA-256.
    ASSERT_EQ(CKM_Decrypt(pt, &ptLen, ct, ctLen, pss.get(), nullptr, nullptr, Nid_id_RSAES_OAEP),
              0);
    EXPECT_EQ(to_hex(pt, ptLen), to_hex(secret));
    // The counterpart: the same ciphertext with the rsaEncryption container is read with SHA-1 and
    // fails.
    EXPECT_NE(CKM_Decrypt(pt, &ptLen, ct, ctLen, p.pki.get(), nullptr, nullptr, Nid_id_RSAES_OAEP),
              0);
    // For a PSS key the rsaEncryption nid is a mismatch of schemes, -1004, where the plain RSA key
    // above gave -1.
    EXPECT_EQ(CKM_Decrypt(pt, &ptLen, ct, ctLen, pss.get(), nullptr, nullptr, Nid_rsaEncryption),
              -1004);

    // A bare SubjectPublicKeyInfo serves the same way; the nid form names OAEP.
    const SubjectPublicKeyInfo *spki = p.cert->tbsCertificate->subjectPublicKeyInfo;
    Owned<AlgorithmIdentifier> alg(
        (AlgorithmIdentifier *)ASNSeq_New(AD_AlgorithmIdentifier, nullptr, 0));
    // SHA-384 is used nowhere else in this test, and the whole AlgorithmIdentifier is compared,
    // not just its parameters.
    ASSERT_EQ(CKM_EncryptByPublicKeyInfoEx(ct, &ctLen, alg.get(), secret.data(), (BWT)secret.size(),
                                           spki, nullptr, &sha384),
              0);
    EXPECT_EQ(to_hex(der_of((ASN *)alg.get())),
              "301a06092a864886f70d010107300da00b0609608648016503040202");
    ASSERT_EQ(CKM_DecryptEx(pt, &ptLen, ct, ctLen, p.pki.get(), nullptr, nullptr, alg.get()), 0);
    EXPECT_EQ(to_hex(pt, ptLen), to_hex(secret));
    // Cleared because it still holds the OAEP nid from the call above; without this the check
    // below would pass even if nothing were written.
    nid = 0;
    ASSERT_EQ(CKM_EncryptByPublicKeyInfo(ct, &ctLen, &nid, secret.data(), (BWT)secret.size(), spki,
                                         nullptr, &sha1),
              0);
    EXPECT_EQ(nid, Nid_id_RSAES_OAEP);
    ASSERT_EQ(CKM_Decrypt(pt, &ptLen, ct, ctLen, p.pki.get(), nullptr, nullptr, Nid_id_RSAES_OAEP),
              0);
    EXPECT_EQ(to_hex(pt, ptLen), to_hex(secret));
    // OAEP parameters that do not decode.
    Owned<AlgorithmIdentifier> bad(
        (AlgorithmIdentifier *)ASNSeq_New(AD_AlgorithmIdentifier, nullptr, 0));
    // Sets the OAEP algorithm without parameters, so DecryptEx finds nothing to tell it the hash.
    AlgorithmIdentifier_SetNid(bad.get(), Nid_id_RSAES_OAEP, nullptr);
    EXPECT_EQ(CKM_DecryptEx(pt, &ptLen, ct, ctLen, p.pki.get(), nullptr, nullptr, bad.get()), -1);
}

// ---- KCDSA ----

struct KcdsaPair {
    Owned<SubjectPublicKeyInfo> spki;
    Owned<PrivateKeyInfo> pki;
    Owned<Certificate> cert;
};

// One pair per form, each with a domain of its own; under an emulator, where a domain search
// takes up to half a minute, the second form's pair is made on the first one's domain (the two
// forms share the domain generation).
KcdsaPair &kcdsa_pair(int nid) {
    // Index 0 is for Nid_kCDSA, index 1 for any other nid passed in. The pairs live until the
    // process ends, and an empty pki marks one not made yet.
    static KcdsaPair pairs[2];
    KcdsaPair &p = pairs[nid == Nid_kCDSA ? 0 : 1];
    const KcdsaPair &other = pairs[nid == Nid_kCDSA ? 1 : 0];
    if (!p.pki) {
        SubjectPublicKeyInfo *s = nullptr;
        PrivateKeyInfo *k = nullptr;
        // Borrowed from the other pair, and only if that one exists already; null asks for a new
        // domain. On a normal run the domain is null for both forms.
        const ASNAny *domain =
            krel_test::emulated() && other.spki ? other.spki->algorithm->parameters : nullptr;
        EXPECT_EQ(CKM_GenKeyPair(&s, &k, domain, nid, 1024), 0);
        // The raw pointers become owned here. s may still be used on the last line because p.spki
        // keeps the object alive.
        p.spki = Owned<SubjectPublicKeyInfo>(s);
        p.pki = Owned<PrivateKeyInfo>(k);
        p.cert = cert_with(s);
    }
    return p;
}

// Drops the zero octets that an INTEGER carries in front, such as the sign octet, two digits at a
// time. 00 80 gives "80", and the value zero stays "00".
std::string hex_of_int(const ASNInt *i) {
    std::string h = to_hex(i->data, (size_t)i->len);
    while (h.size() > 2 && h.compare(0, 2, "00") == 0) h.erase(0, 2);
    return h;
}

// The Python model's verdict on a signature record.
std::string model_verify(const char *hashName, const char *mode, const SubjectPublicKeyInfo *spki,
                         const std::string &zarg, const PKCryptSignature &sig, int rLen) {
    // The domain numbers are not plain members of the key: they are DER inside the algorithm
    // parameters and have to be decoded first.
    auto params = decode<Dss_Parms>(
        AD_Dss_Parms, Bytes(spki->algorithm->parameters->data,
                            spki->algorithm->parameters->data + spki->algorithm->parameters->len));
    // The first octet of a BIT STRING's content counts its unused bits; the INTEGER with y begins
    // after it.
    Bytes yDer(spki->subjectPublicKey->data + 1,
               spki->subjectPublicKey->data + spki->subjectPublicKey->len);
    auto y = decode<ASNInt>(AD_Integer, yDer);
    const KCDSASignature *k = (const KCDSASignature *)sig.data;
    // One request line: hash, mode, p, q, g, y, message, z argument, R and s, separated by blanks.
    // An empty z argument is sent as "-" so that the fields behind it keep their places. R is
    // passed at its full length rLen, leading zeros included.
    std::string line = std::string("verify ") + hashName + " " + mode + " " +
                       hex_of_int(params->p) + " " + hex_of_int(params->q) + " " +
                       hex_of_int(params->g) + " " + hex_of_int(y.get()) + " " + to_hex(kMsg) +
                       " " + (zarg.empty() ? "-" : zarg) + " " + to_hex(k->R, (size_t)rLen) + " " +
                       mint_hex(&k->s);
    std::string script = krel_test::source_path("crypto/core/tests/pk/kcdsa_model.py");
    std::string req = write_file("model_in", krel_test::bytes_of(line + "\n"));
    std::string out;
    run("python3 " + script + " < " + req, &out);
    // Takes the first line alone. If the script prints nothing the result is empty, so the
    // comparison with "ok" fails instead of passing unnoticed.
    return out.substr(0, out.find('\n'));
}

// rhash supplies an independent HAS-160. The cut to 40 hex digits, 20 octets, drops anything
// printed after the digest.
std::string has160_hex(const Bytes &data) {
    std::string path = write_file("has160_in", data);
    std::string out;
    run("rhash --has160 -p '%x{has160}' " + path, &out);
    return out.substr(0, 40);
}

TEST(KeyOperations, KcdsaWithCertificates) {
    // hLen is the length of R that goes to the model, equal to the digest length of the hash in
    // each row.
    struct Row {
        int keyNid, sigNid;
        AlgDesc hash;
        const char *name;
        int hLen;
    };
    const Row rows[] = {{Nid_kCDSA, Nid_kcdsaWithHAS160, &has160, "has160", 20},
                        {Nid_kCDSA, Nid_kcdsaWithSHA1, &sha1, "sha1", 20},
                        {Nid_kCDSA1, Nid_kcdsa1WithHAS160, &has160, "has160", 20},
                        {Nid_kCDSA1, Nid_kcdsa1WithSHA1, &sha1, "sha1", 20},
                        {Nid_kCDSA1, Nid_kcdsa1WithSHA256, &sha256, "sha256", 32}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.sigNid);
        KcdsaPair &p = kcdsa_pair(r.keyNid);
        ASNBuf *out = nullptr;
        int nid = 0;
        // The certificate is passed for both key forms: kcdsa needs its DER to form z, while
        // KCDSA1 needs the public key in it.
        ASSERT_EQ(CKM_Sign(&out, &nid, kMsg.data(), (BWT)kMsg.size(), p.pki.get(), p.cert.get(),
                           nullptr, r.hash),
                  0);
        Buf sig(out);
        EXPECT_EQ(nid, r.sigNid);
        EXPECT_EQ(CKM_VerifySign(sig.get(), kMsg.data(), (BWT)kMsg.size(), p.cert.get(), nullptr,
                                 r.sigNid),
                  0);
        std::string text;
        std::string path = write_file("kcsig.der", bytes(sig.get()));
        EXPECT_EQ(run("openssl asn1parse -inform DER -in " + path, &text), 0) << text;
        // The two forms encode R differently, and the parsed output must show the type that
        // belongs to the form.
        EXPECT_NE(text.find(r.keyNid == Nid_kCDSA ? "INTEGER" : "BIT STRING"), std::string::npos);

        // The model agrees, with z from the certificate's DER (kcdsa) or from y (KCDSA1).
        PKCryptSignature rec;
        // The model wants R and s apart, so the DER signature is decoded back into a record.
        ASSERT_EQ(Sig_Decode(&rec, sig.get(), r.sigNid), 0);
        std::string zarg;
        // For kcdsa z is the digest of the whole certificate, encoded here after its key was
        // replaced, and is worked out by another tool. For KCDSA1 the model gets y itself and
        // forms z on its own.
        if (r.keyNid == Nid_kCDSA) {
            Bytes der = der_of((ASN *)p.cert.get());
            zarg = r.hash == &has160 ? has160_hex(der)
                                     : to_hex(krel_test::openssl_digest("SHA1", der));
        } else {
            auto y = decode<ASNInt>(
                AD_Integer, Bytes(p.spki->subjectPublicKey->data + 1,
                                  p.spki->subjectPublicKey->data + p.spki->subjectPublicKey->len));
            zarg = hex_of_int(y.get());
        }
        EXPECT_EQ(model_verify(r.name, r.keyNid == Nid_kCDSA ? "z" : "y", p.spki.get(), zarg, rec,
                               r.hLen),
                  "ok");
        // Another message does not verify.
        Bytes other = kMsg;
        // One changed bit in a copy; kMsg is shared by the tests and stays as it is.
        other[0] ^= 1;
        EXPECT_NE(CKM_VerifySign(sig.get(), other.data(), (BWT)other.size(), p.cert.get(), nullptr,
                                 r.sigNid),
                  0);
    }
}

TEST(KeyOperations, KcdsaZRules) {
    KcdsaPair &p = kcdsa_pair(Nid_kCDSA);
    ASNBuf *out = nullptr;
    // Only a SubjectPublicKeyInfo: z is the digest of no octets.
    ASSERT_EQ(CKM_SignByPublicKeyInfo(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), p.pki.get(),
                                      p.spki.get(), nullptr, &sha1),
              0);
    Buf sig(out);
    // Signer and verifier both lack a certificate, so both use the same z.
    EXPECT_EQ(CKM_VerifySignByPublicKeyInfo(sig.get(), kMsg.data(), (BWT)kMsg.size(), p.spki.get(),
                                            nullptr, Nid_kcdsaWithSHA1),
              0);
    // With the certificate z becomes the digest of its DER, so the same signature no longer
    // verifies. Both sides must agree on which container they pass.
    EXPECT_NE(CKM_VerifySign(sig.get(), kMsg.data(), (BWT)kMsg.size(), p.cert.get(), nullptr,
                             Nid_kcdsaWithSHA1),
              0);
    PKCryptSignature rec;
    ASSERT_EQ(Sig_Decode(&rec, sig.get(), Nid_kcdsaWithSHA1), 0);
    EXPECT_EQ(model_verify("sha1", "z", p.spki.get(), to_hex(krel_test::openssl_digest("SHA1", {})),
                           rec, 20),
              "ok");
    // Forms kcdsa does not support, and a missing certificate.
    BYTE digest[20] = {0};
    // kcdsa refuses a ready digest with a code of its own, -10398, in both directions; KCDSA1
    // accepts one, as the next test shows.
    EXPECT_EQ(CKM_SignHash(&out, nullptr, digest, 20, p.pki.get(), p.cert.get(), nullptr, &sha1),
              -10398);
    EXPECT_EQ(CKM_VerifySignHash(sig.get(), digest, 20, p.cert.get(), nullptr, Nid_kcdsaWithSHA1),
              -10398);
    // For a plain message the missing certificate is an error, not a reason to fall back to the z
    // of the call by public key above.
    EXPECT_EQ(CKM_Sign(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), p.pki.get(), nullptr, nullptr,
                       &sha1),
              -1);
    EXPECT_EQ(CKM_SignRawBytesEx(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), p.pki.get(),
                                 p.spki.get(), nullptr, &sha1),
              -1);
    // Raw and pair forms with a certificate.
    ASSERT_EQ(CKM_SignRawBytes(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), p.pki.get(),
                               p.cert.get(), nullptr, &has160),
              0);
    Buf raw(out);
    // 20 octets of R and 20 of s, the latter bounded by the 160-bit q.
    EXPECT_EQ(raw->len, 40);
    EXPECT_EQ(CKM_VerifySignRawBytes(raw.get(), kMsg.data(), (BWT)kMsg.size(), p.cert.get(),
                                     nullptr, Nid_kcdsaWithHAS160),
              0);
    // The raw verifying form does not accept a bare public key for kcdsa: it needs the
    // certificate.
    EXPECT_EQ(CKM_VerifySignRawBytesByPublicKeyInfo(raw.get(), kMsg.data(), (BWT)kMsg.size(),
                                                    p.spki.get(), nullptr, Nid_kcdsaWithHAS160),
              -1);
    ASNBuf *second = nullptr;
    // Here both outputs are filled, where RSA left the second one null, and both parts go back
    // into the verifying call.
    ASSERT_EQ(CKM_Sign2(&out, &second, nullptr, kMsg.data(), (BWT)kMsg.size(), p.pki.get(),
                        p.cert.get(), nullptr, &sha1),
              0);
    Buf first(out), sec(second);
    EXPECT_EQ(CKM_VerifySign2(first.get(), sec.get(), kMsg.data(), (BWT)kMsg.size(), p.cert.get(),
                              nullptr, Nid_kcdsaWithSHA1),
              0);
}

TEST(KeyOperations, Kcdsa1SignerKeyAndDigests) {
    KcdsaPair &p = kcdsa_pair(Nid_kCDSA1);
    BYTE digest[32];
    Bytes d = krel_test::openssl_digest("SHA256", kMsg);
    PKCryptSignature rec;
    int nid = 0;
    // Without a certificate there is no public key to sign by, so this fails before the form with
    // the certificate below succeeds.
    EXPECT_EQ(CKM_SignHash_PK(&rec, &nid, d.data(), 32, p.pki.get(), nullptr, nullptr, &sha256),
              -1);
    memcpy(digest, d.data(), 32);
    ASNBuf *out = nullptr;
    // The hash operations take H = Hash(z || M), which only the scheme can form: a digest
    // signed here verifies through the hash operation, not the message one.
    ASSERT_EQ(CKM_SignHash(&out, &nid, digest, 32, p.pki.get(), p.cert.get(), nullptr, &sha256), 0);
    Buf sig(out);
    EXPECT_EQ(nid, Nid_kcdsa1WithSHA256);
    EXPECT_EQ(
        CKM_VerifySignHash(sig.get(), digest, 32, p.cert.get(), nullptr, Nid_kcdsa1WithSHA256), 0);
    // Without a SubjectPublicKeyInfo KCDSA1 cannot sign by it.
    EXPECT_EQ(CKM_SignByPublicKeyInfo(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), p.pki.get(),
                                      nullptr, nullptr, &sha1),
              -1);
    // Refused for kcdsa in the test above but accepted here: KCDSA1 takes z from y, and the bare
    // public key holds y.
    ASSERT_EQ(CKM_SignRawBytesEx(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), p.pki.get(),
                                 p.spki.get(), nullptr, &sha1),
              0);
    Buf raw(out);
    EXPECT_EQ(CKM_VerifySignRawBytesByPublicKeyInfo(raw.get(), kMsg.data(), (BWT)kMsg.size(),
                                                    p.spki.get(), nullptr, Nid_kcdsa1WithSHA1),
              0);
    // A 32-octet R has no 40-octet raw form.
    EXPECT_EQ(CKM_SignRawBytes(&out, nullptr, kMsg.data(), (BWT)kMsg.size(), p.pki.get(),
                               p.cert.get(), nullptr, &sha256),
              -1);
}

// ---- key pairs ----

TEST(KeyOperations, GenKeyPairPerNid) {
    // A null check marks the keys that OpenSSL cannot read. Otherwise the text just switches the
    // OpenSSL check on; it is not passed to the command.
    struct Row {
        int nid, bits;
        const char *check;  // openssl pkey -check, or null
    };
    // The second row asks with a signature nid and must still get a plain RSA pair.
    const Row rows[] = {{Nid_rsaEncryption, 1024, "rsa"}, {Nid_sha1WithRSAEncryption, 1024, "rsa"},
                        {Nid_id_RSASSA_PSS, 1024, "pss"}, {Nid_dsa, 1024, "dsa"},
                        {Nid_kCDSA1, 1024, nullptr},      {Nid_kCDSA, 1024, nullptr}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.nid);
        SubjectPublicKeyInfo *s = nullptr;
        PrivateKeyInfo *k = nullptr;
        // The KCDSA rows reuse the domain of the shared pair, which spares them a new search; the
        // other rows pass null and have their parameters generated.
        const ASNAny *params = r.nid == Nid_kCDSA1 || r.nid == Nid_kCDSA
                                   ? kcdsa_pair(r.nid).spki->algorithm->parameters
                                   : nullptr;
        ASSERT_EQ(CKM_GenKeyPair(&s, &k, params, r.nid, r.bits), 0);
        Owned<SubjectPublicKeyInfo> spki(s);
        Owned<PrivateKeyInfo> pki(k);
        EXPECT_EQ(CKM_CheckKeyPair(spki.get(), pki.get(), nullptr), 0);
        if (r.check) {
            std::string path = write_file("gen.der", der_of((ASN *)pki.get()));
            std::string text;
            // OpenSSL checks the private key here, while the line below just needs the public
            // container to decode as a key.
            EXPECT_EQ(run("openssl pkey -inform DER -in " + path + " -check -noout", &text), 0)
                << text;
            EXPECT_TRUE(pkey_from_spki(der_of((ASN *)spki.get())));
        }
    }
    // Generated KCDSA parameters: p of 1024 bits, q of 160.
    KcdsaPair &p = kcdsa_pair(Nid_kCDSA);
    auto pq = decode<Dss_Parms>(AD_Dss_Parms, Bytes(p.spki->algorithm->parameters->data,
                                                    p.spki->algorithm->parameters->data +
                                                        p.spki->algorithm->parameters->len));
    // Lengths in hex digits: 1024 / 4 = 256 and 160 / 4 = 40, with any sign octet already removed.
    EXPECT_EQ(hex_of_int(pq->p).size(), 256u);
    EXPECT_EQ(hex_of_int(pq->q).size(), 40u);
    // An RSA public key with a KCDSA private key.
    auto rsaSpki =
        decode<SubjectPublicKeyInfo>(AD_SubjectPublicKeyInfo, spki_der(rsa2048().evp.get()));
    // Two valid keys of different schemes give the mismatch code -1004, as in the signature tests,
    // and not a plain failure.
    EXPECT_EQ(CKM_CheckKeyPair(rsaSpki.get(), p.pki.get(), nullptr), -1004);
}

TEST(KeyOperations, GenKeyPairCodes) {
    // Bogus addresses that are compared but not followed. They tell an output left alone from one
    // set to null.
    SubjectPublicKeyInfo *s = (SubjectPublicKeyInfo *)0x1;
    PrivateKeyInfo *k = (PrivateKeyInfo *)0x2;
    // A nid that names no key type gives -199 and leaves both outputs as they were.
    EXPECT_EQ(CKM_GenKeyPair(&s, &k, nullptr, Nid_pbeWithSHA1AndSEED_CBC_old, 1024), -199);
    EXPECT_EQ(s, (SubjectPublicKeyInfo *)0x1);
    EXPECT_EQ(k, (PrivateKeyInfo *)0x2);
    // Parameters that do not pass their check, or do not decode.
    Bytes bad = from_hex(
        "3009020117"
        "02010b"
        "020102");
    // The octets decode as p = 23, q = 11, g = 2. The arithmetic even fits, since 2^11 = 2048 = 89
    // * 23 + 1, but numbers of this size must not pass the parameter check.
    ASNBuf b = {bad.data(), (int32_t)bad.size(), 0};
    Owned<ASNAny> any((ASNAny *)ASNAny_New(AD_Any, nullptr, 0));
    ASNAny_Set(any.get(), &b);
    EXPECT_EQ(CKM_GenKeyPair(&s, &k, any.get(), Nid_dsa, 1024), -200);
    // Unlike the unknown nid above, refused parameters set both outputs to null.
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(CKM_GenKeyPair(&s, &k, any.get(), Nid_kCDSA1, 1024), -200);
    // Key generation refused by the core: an RSA size it does not make.
    EXPECT_EQ(CKM_GenKeyPair(&s, &k, nullptr, Nid_rsaEncryption, 256), -198);
    // Derivation refused: no octets.
    KcdsaPair &p = kcdsa_pair(Nid_kCDSA1);
    // The domain is a valid one, so the empty derivation input is what gets refused. The code is
    // -198, the same as for a key size the core does not make.
    EXPECT_EQ(CKM_GenKeyPair_UDK(&s, &k, p.spki->algorithm->parameters, Nid_kCDSA1, 1024,
                                 (const BYTE *)"", 0),
              -198);
}

TEST(KeyOperations, DerivedPairsAreDeterministicAndValid) {
    Party &d = dsa1024();
    const Bytes udk = krel_test::bytes_of("user derivation octets");
    struct Row {
        int nid;
        const ASNAny *params;
    };
    // Each row derives on a domain that belongs to an existing key, as derivation gives no new
    // parameters.
    const Row rows[] = {{Nid_dsa, d.pki->privateKeyAlgorithm->parameters},
                        {Nid_kCDSA1, kcdsa_pair(Nid_kCDSA1).spki->algorithm->parameters},
                        {Nid_kCDSA, kcdsa_pair(Nid_kCDSA).spki->algorithm->parameters}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.nid);
        SubjectPublicKeyInfo *s1, *s2;
        PrivateKeyInfo *k1, *k2;
        // The size is given as 0: the parameters already fix it.
        ASSERT_EQ(CKM_GenKeyPair_UDK(&s1, &k1, r.params, r.nid, 0, udk.data(), (BWT)udk.size()), 0);
        ASSERT_EQ(CKM_GenKeyPair_UDK(&s2, &k2, r.params, r.nid, 0, udk.data(), (BWT)udk.size()), 0);
        // Both calls must have succeeded before this point, as the four pointers start without a
        // value.
        Owned<SubjectPublicKeyInfo> a(s1), b(s2);
        Owned<PrivateKeyInfo> c(k1), e(k2);
        // Equal public keys on the same domain show that the derivation input alone decided the
        // private key.
        EXPECT_EQ(to_hex(der_of((ASN *)a.get())), to_hex(der_of((ASN *)b.get())));
        EXPECT_EQ(CKM_CheckKeyPair(a.get(), c.get(), nullptr), 0);
        // Just the DSA pair can be checked by OpenSSL as well; the KCDSA pairs rely on
        // CKM_CheckKeyPair above.
        if (r.nid == Nid_dsa) {
            std::string path = write_file("udk.der", der_of((ASN *)c.get()));
            std::string text;
            EXPECT_EQ(run("openssl pkey -inform DER -in " + path + " -check -noout", &text), 0)
                << text;
        }
    }
}

}  // namespace
