// The CA's side of a certificate request: requests made by OpenSSL's client (its ir, RFC 4211
// tags) and by our builders, each refusal from a changed template, the proofs of possession, and
// archived private keys, one of them encrypted independently in Python.
#include "cmp_test_util.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pk_map.h"

using namespace cmptest;

namespace {

// OpenSSL's CA (read into our containers), its answer certificate and requester key; our own
// requester keys; the two ways the CA knows the requester.
struct Ca {
    std::string dir = scratch_dir() + "/ca";
    Owned<Certificate> cert;
    Owned<PrivateKeyInfo> key;
    Key req = rsa_pair(2048);
    // A pair that does not belong to the request; the archive tests use it both as a wrong
    // recipient and as a wrong private key.
    Key other = rsa_pair(1024);
    Owned<PKISenderAuthInfo> sigAuth{make<PKISenderAuthInfo>(AD_PKISenderAuthInfo)};
    Owned<PKISenderAuthInfo> secretAuth{make<PKISenderAuthInfo>(AD_PKISenderAuthInfo)};
    // Makes the CA, the requester's new.key and the answer certificate ee.pem with the openssl
    // command, then reads the CA's DER files into our containers. The steps are joined with &&, so
    // the first one to fail stops the rest and its output is shown. EXPECT is used because ASSERT
    // cannot be used in a constructor; the tests therefore assert the certificate and key before
    // using them.
    Ca() {
        std::string out;
        EXPECT_EQ(run("mkdir -p " + dir + " && cd " + dir +
                          " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem"
                          " -subj /CN=TestCA -days 30 && openssl genrsa -out new.key 2048 &&"
                          " openssl req -new -key new.key -subj /CN=New -out ee.csr && openssl"
                          " x509 -req -in ee.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out"
                          " ee.pem -days 30 && openssl x509 -in ca.pem -outform DER -out ca.der &&"
                          " openssl pkcs8 -topk8 -nocrypt -in ca.key -outform DER -out cakey.der &&"
                          " openssl pkey -in new.key -pubout -outform DER -out new.pub",
                      &out),
                  0)
            << out;
        cert = decode<Certificate>(AD_Certificate, file_bytes(dir + "/ca.der"));
        key = decode<PrivateKeyInfo>(AD_PrivateKeyInfo, file_bytes(dir + "/cakey.der"));
        EXPECT_TRUE(cert && key) << out;
        EXPECT_EQ(PKISenderAuthInfo_SetCertAndPriKey(sigAuth.get(), cert.get(), key.get(), nullptr,
                                                     Nid_SHA256),
                  0);
        EXPECT_EQ(
            PKISenderAuthInfo_SetSecretValue(secretAuth.get(), "1234", "S", Nid_SHA256,
                                             Nid_hmacWithSHA1, Nid_pbeWithSHAAnd128BitRC2_CBC),
            0);
    }
};
// Built at the first call and then shared by the tests in this process, which saves generating the
// RSA keys again. A test that changed the CA would change it for those that run later.
Ca &ca() {
    static Ca c;
    return c;
}

// OpenSSL's CertReqMsg from an ir made with opts; the mock server may refuse the proof, the
// request is written before.
Owned<CertReqMsg> openssl_request(const std::string &opts) {
    const std::string &d = ca().dir;
    std::string out;
    // The old ir.der is removed first, so that a failed run cannot leave the request of an earlier
    // call to be read as the new one.
    run("cd " + d +
            " && rm -f ir.der && openssl cmp -cmd ir -use_mock_srv -srv_ref 1234"
            " -srv_secret pass:S -ref 1234 -secret pass:S -newkey new.key -rsp_cert ee.pem"
            " -srv_cert ca.pem -srv_key ca.key -recipient /CN=TestCA -certout got.pem"
            " -reqout ir.der " +
            opts,
        &out);
    EXPECT_FALSE(read_all(d + "/ir.der").empty()) << out;
    // The file holds a whole PKIMessage; pyasn1 takes the first CertReqMsg out of its ir body and
    // encodes it alone, which is the form the resolver takes.
    std::string hex =
        py("from pyasn1.codec.der import decoder, encoder\nfrom pyasn1_modules import rfc4210\n"
           "m, _ = decoder.decode(open('" +
           d +
           "/ir.der', 'rb').read(), asn1Spec=rfc4210.PKIMessage())\n"
           "print(encoder.encode(m['body']['ir'][0]).hex())\n");
    return reread<CertReqMsg>(AD_CertReqMsg, krel_test::from_hex(hex));
}

// The outcome of one resolution: the filled record, the return code, and readers that turn an
// absent member into a value that can be compared.
struct Resolved {
    Owned<PKIReqCertInfo> info{make<PKIReqCertInfo>(AD_PKIReqCertInfo)};
    int rc = 0;
    // Gives -1 when no method was recorded, which is what the tables expect for refused requests.
    int method() const {
        int32_t m = -1;
        if (info->popMethod != nullptr) ASNInt_GetInt(&m, info->popMethod);
        return m;
    }
    std::string pub() const { return info->publicKey ? hexs(der_of((ASN *)info->publicKey)) : ""; }
    std::string pri() const {
        return info->privateKey ? hexs(der_of((ASN *)info->privateKey)) : "";
    }
};

// Resolves into a fresh record as the test CA would, expecting the subject CN=New unless told
// otherwise. Without the CA key, whatever is encrypted to the CA's certificate cannot be opened.
Resolved resolve(const CertReqMsg *crm, const PKISenderAuthInfo *auth, bool withCaKey = true,
                 const char *subject = "CN=New") {
    Resolved r;
    Owned<Name> n = name(subject);
    r.rc = PKIMSG_ResolveCertReqMsg(r.info.get(), crm, nullptr, n.get(), auth, ca().cert.get(),
                                    withCaKey ? ca().key.get() : nullptr, nullptr);
    return r;
}

std::string hex_of(const SubjectPublicKeyInfo *k) { return hexs(der_of((ASN *)k)); }
std::string hex_of(const PrivateKeyInfo *k) { return hexs(der_of((ASN *)k)); }

TEST(CmpCaRequest, OpenSslRequests) {
    ASSERT_TRUE(ca().cert && ca().key);
    const std::string newPub = hexs(file_bytes(ca().dir + "/new.pub"));
    struct Case {
        const char *opts;
        // The return code and the recorded proof method; a refused request is expected to record
        // none, shown as -1.
        int rc, method;
    } cases[] = {
        {"-subject /CN=New", 0, 2},                                      // signature
        {"-subject /CN=New -popo 0 -issuer /CN=TestCA -days 10", 0, 1},  // raVerified
        {"-subject /CN=New -popo 2", 0, 6},                              // encrCert
        {"-subject /CN=New -popo -1", -196, -1},                         // key, no proof
        {"-subject /CN=New -issuer /CN=OtherCA", -199, -1},
        {"-subject /CN=Else", -197, -1},
    };
    for (const Case &c : cases) {
        Owned<CertReqMsg> crm = openssl_request(c.opts);
        ASSERT_TRUE(crm) << c.opts;
        Resolved r = resolve(crm.get(), ca().sigAuth.get());
        EXPECT_EQ(r.rc, c.rc) << c.opts;
        EXPECT_EQ(r.method(), c.method) << c.opts;
        if (c.rc == 0) {
            // The key has to match, octet for octet, the file that OpenSSL wrote for new.key.
            EXPECT_EQ(r.pub(), newPub) << c.opts;
            // None of the three accepted proofs carries a private key, so the record must not hold
            // one.
            EXPECT_EQ(r.info->privateKey, nullptr);
            EXPECT_EQ(ASNBool_Get(r.info->withoutKey), 0);
        }
    }
    // A flipped bit of OpenSSL's signature.
    Owned<CertReqMsg> crm = openssl_request("-subject /CN=New");
    ASSERT_TRUE(crm);
    ((POPOSigningKey *)crm->pop->choice)->signature->data[40] ^= 4;
    // The octet lies inside the 256 octets of a 2048-bit RSA signature, so the structure stays
    // intact and the refusal comes from the proof, with the same code as a missing one.
    EXPECT_EQ(resolve(crm.get(), ca().sigAuth.get()).rc, -196);
}

// Our request: template options, then the proof made over the changed template.
struct OurRequest {
    Owned<CertReqMsg> crm{make<CertReqMsg>(AD_CertReqMsg)};
    Owned<PKIReqInfo> info{make<PKIReqInfo>(AD_PKIReqInfo)};
    CertTemplate *t() { return crm->certReq->certTemplate; }
    // Starts with request number 0, subject CN=New (template field 5) and, if wanted, the
    // requester's public key (field 6). The method and both halves of the key pair go into info,
    // where pop finds them; withKey changes the template alone.
    explicit OurRequest(int method, bool withKey = true) {
        const Key &k = ca().req;
        ASNInt_SetInt(crm->certReq->certReqId, 0);
        Owned<Name> n = name("CN=New");
        CertTemplate_SetOption(t(), &n->asn, 5);
        if (withKey) CertTemplate_SetOption(t(), (ASN *)k.spki.get(), 6);
        EXPECT_EQ(PKIReqInfo_SetReqCertInfo(info.get(), 0, method, 0, Nid_sha1WithRSAEncryption,
                                            2048, k.spki.get(), k.pki.get(), nullptr, nullptr),
                  0);
    }
    // Has to come after the last change to the template or the controls, because a signature proof
    // covers certReq and a later change would break it. For method 3, enc is the certificate the
    // private key is encrypted to; without it the secret in auth is used.
    int pop(const PKISenderAuthInfo *auth = nullptr, const Certificate *enc = nullptr) {
        Owned<AlgorithmIdentifier> seed = alg(6);
        // The proof is an optional member and has to be created first. A request on which pop was
        // not called therefore carries no proof at all, which the bare and keyless cases rely on.
        ASNSeq_NewOptional((ASN **)&crm->pop, &crm->seq);
        return CMP_MakePOP(crm->pop, crm->certReq, auth, (PKIReqCertInfo *)info->choice, enc,
                           seed.get());
    }
};

// Joins the key algorithm of the CA's certificate with a hash to get the number of the signature
// algorithm, so the table below needs to name just the hash.
int rsa_sig(int hashNid) {
    int pk = 0;
    AlgorithmIdentifier_GetNid(&pk, nullptr,
                               ca().cert->tbsCertificate->subjectPublicKeyInfo->algorithm);
    return AlgNid_GetSigAlgNid(pk, hashNid);
}

// The checks run in the order version (-200), issuer (-199), signingAlg (-198), subject (-197).
// The last three rows have several wrong fields at once and must report the earliest.
TEST(CmpCaRequest, TemplateChecksInOrder) {
    ASSERT_TRUE(ca().cert && ca().key);
    struct Case {
        const char *what;
        // Of the values tried, 0 and -1 are refused while 1 and 2 are accepted; 3 also gets past
        // this check, as the later codes of the last two rows show.
        int32_t version;  // 0x7fffffff: none
        const char *issuer;
        // A positive value is a hash to combine with the CA's key algorithm, and -1 stands for DSA
        // with SHA-1, which does not fit an RSA key.
        int sigHash;  // 0: no signingAlg
        const char *subject;
        int rc;
    } cases[] = {
        {"as built", 0x7fffffff, nullptr, 0, "CN=New", 0},
        {"version 2 (v3)", 2, nullptr, 0, "CN=New", 0},
        {"version 1", 1, nullptr, 0, "CN=New", 0},
        {"version 0", 0, nullptr, 0, "CN=New", -200},
        {"version -1", -1, nullptr, 0, "CN=New", -200},
        {"issuer the CA", 0x7fffffff, "CN=TestCA", 0, "CN=New", 0},
        {"issuer another", 0x7fffffff, "CN=Other CA", 0, "CN=New", -199},
        {"signingAlg SHA-1", 0x7fffffff, nullptr, Nid_SHA1, "CN=New", 0},
        {"signingAlg SHA-256", 0x7fffffff, nullptr, Nid_SHA256, "CN=New", 0},
        {"signingAlg SHA-512", 0x7fffffff, nullptr, Nid_SHA512, "CN=New", 0},
        {"signingAlg MD5", 0x7fffffff, nullptr, Nid_md5, "CN=New", -198},
        {"signingAlg a DSA nid", 0x7fffffff, nullptr, -1, "CN=New", -198},
        {"subject another", 0x7fffffff, nullptr, 0, "CN=Someone", -197},
        {"all wrong: version first", 0, "CN=Other CA", Nid_md5, "CN=Someone", -200},
        {"issuer before signingAlg", 3, "CN=Other CA", Nid_md5, "CN=Someone", -199},
        {"signingAlg before subject", 3, "CN=TestCA", Nid_md5, "CN=Someone", -198},
    };
    for (const Case &c : cases) {
        OurRequest q(2);
        if (c.version != 0x7fffffff) {
            Owned<ASNInt> v = integer(c.version);
            ASSERT_EQ(CertTemplate_SetOption(q.t(), &v->asn, 0), 0);
        }
        if (c.issuer != nullptr) {
            Owned<Name> n = name(c.issuer);
            ASSERT_EQ(CertTemplate_SetOption(q.t(), &n->asn, 3), 0);
        }
        if (c.sigHash != 0) {
            Owned<AlgorithmIdentifier> a =
                alg(c.sigHash > 0 ? rsa_sig(c.sigHash) : Nid_dsa_with_sha1);
            ASSERT_EQ(CertTemplate_SetOption(q.t(), (ASN *)a.get(), 2), 0);
        }
        Owned<Name> s = name(c.subject);
        // Replaces the CN=New set by the constructor, also in the rows where the name is the same.
        ASSERT_EQ(CertTemplate_SetOption(q.t(), &s->asn, 5), 0);
        // Made after all the changes, so the signature is valid in every row and a refusal can
        // only come from the template.
        ASSERT_EQ(q.pop(), 0);
        EXPECT_EQ(dialect("CertReqMsg", {der_of((ASN *)q.crm.get())}), "ok") << c.what;
        Resolved r = resolve(q.crm.get(), ca().sigAuth.get());
        EXPECT_EQ(r.rc, c.rc) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(r.pub(), hex_of(ca().req.spki.get())) << c.what;
        }
    }
}

TEST(CmpCaRequest, ProofsOfPossession) {
    ASSERT_TRUE(ca().cert && ca().key);
    const std::string reqPub = hex_of(ca().req.spki.get());
    const std::string reqPri = hex_of(ca().req.pki.get());
    const PKISenderAuthInfo *sig = ca().sigAuth.get(), *secret = ca().secretAuth.get();
    // Differs from the CA's own record in the secret alone, T instead of S, so a failure cannot be
    // put down to the reference or the algorithms.
    Owned<PKISenderAuthInfo> wrongSecret(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
    ASSERT_EQ(PKISenderAuthInfo_SetSecretValue(wrongSecret.get(), "1234", "T", Nid_SHA256,
                                               Nid_hmacWithSHA1, Nid_pbeWithSHAAnd128BitRC2_CBC),
              0);
    // A third kind of authentication, neither certificate and key nor shared secret. With a
    // signature proof it gives -1, not the -196 of a failed proof.
    Owned<PKISenderAuthInfo> revPass(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
    Owned<Name> rn = name("CN=New");
    ASSERT_EQ(PKISenderAuthInfo_SetRevPassPhrase(revPass.get(), rn.get(), "pp", Nid_SHA256,
                                                 Nid_hmacWithSHA1),
              0);
    struct Case {
        const char *what;
        int method;
        bool toCaCert;  // method 3: to the CA's certificate, else under the secret
        const PKISenderAuthInfo *auth;
        bool caKey;
        int rc, reported;
        // Whether the record must hold the requester's private key afterwards; of the methods
        // tried, 3 is the one that sends it.
        bool privateKey;
    } cases[] = {
        {"raVerified", 1, false, sig, true, 0, 1, false},
        {"signature", 2, false, sig, true, 0, 2, false},
        {"signature, secret known", 2, false, secret, true, 0, 2, false},
        {"key to the CA", 3, true, sig, true, 0, 3, true},
        {"key to the CA, no CA key", 3, true, sig, false, -196, -1, false},
        {"key under the secret", 3, false, secret, true, 0, 3, true},
        {"key under the secret, no CA key", 3, false, secret, false, 0, 3, true},
        {"key under another secret", 3, false, wrongSecret.get(), true, -196, -1, false},
        {"key under the secret, CA knows none", 3, false, sig, true, -196, -1, false},
        {"encrypted certificate", 6, false, sig, true, 0, 6, false},
        {"an auth that is neither", 2, false, revPass.get(), true, -1, -1, false},
    };
    for (const Case &c : cases) {
        OurRequest q(c.method);
        // The requester's side uses the secret S in every row; the rows about another or an
        // unknown secret change just what the CA is given in the next line.
        ASSERT_EQ(q.pop(secret, c.toCaCert ? ca().cert.get() : nullptr), 0) << c.what;
        Resolved r = resolve(q.crm.get(), c.auth, c.caKey);
        EXPECT_EQ(r.rc, c.rc) << c.what;
        EXPECT_EQ(r.method(), c.reported) << c.what;
        // After a refusal there are no keys to compare; the code and the missing method have been
        // checked above.
        if (c.rc != 0) continue;
        EXPECT_EQ(ASNBool_Get(r.info->withoutKey), 0) << c.what;
        EXPECT_EQ(r.pub(), reqPub) << c.what;
        EXPECT_EQ(r.pri(), c.privateKey ? reqPri : "") << c.what;
    }
    // A flipped signature; a key without proof; neither key nor proof.
    OurRequest flipped(2);
    ASSERT_EQ(flipped.pop(), 0);
    ((POPOSigningKey *)flipped.crm->pop->choice)->signature->data[30] ^= 1;
    EXPECT_EQ(resolve(flipped.crm.get(), sig).rc, -196);
    // The template has a public key but pop is not called, so nothing shows that the requester
    // holds the private key.
    OurRequest bare(2);
    EXPECT_EQ(resolve(bare.crm.get(), sig).rc, -196);
    OurRequest keyless(2, false);
    // With neither key nor proof the request is accepted and marked withoutKey. The same auth was
    // refused with a signature proof, so its kind does not matter when there is no proof to check.
    Resolved none = resolve(keyless.crm.get(), revPass.get());
    EXPECT_EQ(none.rc, 0);
    EXPECT_EQ(ASNBool_Get(none.info->withoutKey), 1);
    EXPECT_EQ(none.info->publicKey, nullptr);
    EXPECT_EQ(none.info->popMethod, nullptr);
    // A record that held another request's keys keeps none of them.
    OurRequest enc(3);
    ASSERT_EQ(enc.pop(nullptr, ca().cert.get()), 0);
    Owned<Name> n = name("CN=New");
    Resolved reused = resolve(enc.crm.get(), sig);
    // Makes sure that there is a private key to clear, without which the checks below would pass
    // for nothing.
    ASSERT_NE(reused.info->privateKey, nullptr);
    // The same record is filled again from the keyless request, so a key left over from the first
    // one would be handed on as belonging to the second.
    EXPECT_EQ(PKIMSG_ResolveCertReqMsg(reused.info.get(), keyless.crm.get(), nullptr, n.get(), sig,
                                       ca().cert.get(), ca().key.get(), nullptr),
              0);
    EXPECT_EQ(reused.info->privateKey, nullptr);
    EXPECT_EQ(reused.info->publicKey, nullptr);
    // Nor when the next request is refused.
    ASSERT_EQ(PKIMSG_ResolveCertReqMsg(reused.info.get(), enc.crm.get(), nullptr, n.get(), sig,
                                       ca().cert.get(), ca().key.get(), nullptr),
              0);
    ASSERT_NE(reused.info->privateKey, nullptr);
    Owned<Name> else_ = name("CN=Else");
    // The subject does not match, so this request is refused while the template is checked; the
    // old private key must be gone all the same.
    EXPECT_EQ(PKIMSG_ResolveCertReqMsg(reused.info.get(), enc.crm.get(), nullptr, else_.get(), sig,
                                       ca().cert.get(), ca().key.get(), nullptr),
              -197);
    EXPECT_EQ(reused.info->privateKey, nullptr);
    // Missing arguments.
    PKIReqCertInfo *i = reused.info.get();
    // The calls below each leave out one required argument and must give -1. The CA key is null in
    // all of them, but it is optional: a proof under the shared secret was accepted without it
    // above.
    const CertReqMsg *m = enc.crm.get();
    const Certificate *cc = ca().cert.get();
    EXPECT_EQ(PKIMSG_ResolveCertReqMsg(nullptr, m, nullptr, n.get(), sig, cc, nullptr, nullptr),
              -1);
    EXPECT_EQ(PKIMSG_ResolveCertReqMsg(i, nullptr, nullptr, n.get(), sig, cc, nullptr, nullptr),
              -1);
    EXPECT_EQ(PKIMSG_ResolveCertReqMsg(i, m, nullptr, nullptr, sig, cc, nullptr, nullptr), -1);
    EXPECT_EQ(PKIMSG_ResolveCertReqMsg(i, m, nullptr, n.get(), nullptr, cc, nullptr, nullptr), -1);
    EXPECT_EQ(PKIMSG_ResolveCertReqMsg(i, m, nullptr, n.get(), sig, nullptr, nullptr, nullptr), -1);
}

// Signature over poposkInput (no key in the template): the named sender must be the expected
// subject as a directoryName; a publicKeyMAC must verify under the CA's shared secret.
TEST(CmpCaRequest, SigningKeyInputSender) {
    ASSERT_TRUE(ca().cert && ca().key);
    const Key &k = ca().req;
    // Builds a request whose template has no key, with a proof that names the sender either by a
    // MAC or by a GeneralName. A macSecret selects the MAC, and the two name arguments are then
    // not used.
    auto build = [&](int genNameChoice, const char *senderDn, const char *macSecret) {
        OurRequest q(2, false);
        if (macSecret != nullptr) {
            // The MAC parameters are taken from the CA's own record, so the rows with S and T
            // differ in the secret and nothing else.
            const PKISecretValue *sv = (const PKISecretValue *)ca().secretAuth->choice;
            add_input_pop(q.crm.get(), k, nullptr, sv->macAlg, macSecret);
            return q;
        }
        Owned<GeneralName> gn(make<GeneralName>(AD_GeneralName));
        if (genNameChoice == 4)
            GenName_Set(gn.get(), GENNAME_DIRECTORY_NAME, name(senderDn).get());
        else
            GenName_Set(gn.get(), genNameChoice, senderDn, (int)strlen(senderDn));
        add_input_pop(q.crm.get(), k, gn.get());
        return q;
    };
    struct Case {
        const char *what;
        // The GeneralName alternative: 4 takes a Name built from the text, other values take the
        // text itself with its length. The rows with a MAC put 0 here.
        int choice;
        const char *sender, *macSecret;
        const PKISenderAuthInfo *auth;
        int rc;
    } cases[] = {
        {"sender the subject", 4, "CN=New", nullptr, ca().sigAuth.get(), 0},
        {"sender another name", 4, "CN=Other", nullptr, ca().sigAuth.get(), -196},
        {"sender an rfc822Name", 2, "new@example.org", nullptr, ca().sigAuth.get(), -196},
        {"MAC under the secret", 0, nullptr, "S", ca().secretAuth.get(), 0},
        {"MAC, CA knows no secret", 0, nullptr, "S", ca().sigAuth.get(), -196},
        {"MAC under another secret", 0, nullptr, "T", ca().secretAuth.get(), -196},
    };
    for (const Case &c : cases) {
        OurRequest q = build(c.choice, c.sender, c.macSecret);
        EXPECT_EQ(dialect("CertReqMsg", {der_of((ASN *)q.crm.get())}), "ok") << c.what;
        Resolved r = resolve(q.crm.get(), c.auth);
        EXPECT_EQ(r.rc, c.rc) << c.what;
        if (c.rc == 0) {
            // Both ways of naming the sender count as a signature proof, method 2.
            EXPECT_EQ(r.method(), 2);
            // The template has no key, so the one in the record must have come from the input that
            // was signed.
            EXPECT_EQ(r.pub(), hex_of(k.spki.get())) << c.what;
        }
    }
}

// ---- archived private keys ----

void add_control(CertReqMsg *crm, int nid, const Bytes &valueDer) {
    // Appends one control to the request. A failed ASSERT in here returns from this helper and not
    // from the test that called it, though the failure is still recorded.
    CertRequest *cr = crm->certReq;
    // The list of controls is optional and absent in a new request; the first call creates it and
    // later calls add to it, so controls keep the order in which they were added.
    if (cr->controls == nullptr) {
        ASSERT_EQ(ASNSeq_NewOptional((ASN **)&cr->controls, &cr->seq), 0);
    }
    Owned<AttributeTypeAndValue> a(make<AttributeTypeAndValue>(AD_AttributeTypeAndValue));
    ASSERT_EQ(ASNOid_SetByNid(a->type, nid), 0);
    if (a->value == nullptr) ASNSeq_NewOptional((ASN **)&a->value, &a->seq);
    // The buffer refers to the caller's octets, and its data pointer is not const, hence the cast.
    // The value must be one complete DER element, since it is placed in the attribute as it
    // stands.
    ASNBuf b = {const_cast<BYTE *>(valueDer.data()), (int32_t)valueDer.size(), 0};
    ASSERT_GE(ASNAny_Set(a->value, &b), 0);
    ASSERT_EQ(ASNSeqOf_Add(cr->controls, (ASN *)a.get()), 0);
}

// PKIArchiveOptions choosing encryptedPrivKey with the EncryptedValue.
Bytes archive_options(const EncryptedValue *ev) {
    // Two choices are nested here: the archive option selects the encrypted key, and that in turn
    // selects EncryptedValue. Each Select has to come before its choice pointer is used, because
    // it decides the type behind the pointer.
    Owned<PKIArchiveOptions> ao(make<PKIArchiveOptions>(AD_PKIArchiveOptions));
    EXPECT_EQ(ASNChoice_Select(ao.get(), ARCHIVE_ENCRYPTED_PRIVKEY), 0);
    CRMFEncryptedKey *ek = (CRMFEncryptedKey *)ao->choice;
    EXPECT_EQ(ASNChoice_Select(ek, ENCKEY_ENCRYPTED_VALUE), 0);
    // Fills the selected member with the contents of ev through its own copy method, which leaves
    // the caller's value unchanged.
    EXPECT_EQ(ek->choice->copy(ek->choice, (ASN *)ev), 0);
    Bytes der = der_of((ASN *)ao.get());
    EXPECT_EQ(dialect("PKIArchiveOptions", {der}), "ok");
    return der;
}

// Encrypts in one of two ways. With a password, its octets are passed as the key and there is no
// recipient. Without one, no key octets are passed but a key length, 24 for triple DES and 16
// otherwise, together with the recipient's public key and SHA-1.
Owned<EncryptedValue> encrypt(const Bytes &plain, int symmNid, const SubjectPublicKeyInfo *to,
                              const char *password = nullptr) {
    Owned<EncryptedValue> ev(make<EncryptedValue>(AD_EncryptedValue));
    Owned<AlgorithmIdentifier> symm = alg(symmNid), sha1Alg = alg(Nid_SHA1);
    int rc =
        password != nullptr
            ? EncryptedValue_Set(ev.get(), plain.data(), (int)plain.size(), (const BYTE *)password,
                                 (int)strlen(password), symm.get(), nullptr, nullptr)
            : EncryptedValue_Set(ev.get(), plain.data(), (int)plain.size(), nullptr,
                                 symmNid == Nid_des_EDE3_CBC ? 24 : 16, symm.get(), to,
                                 sha1Alg.get());
    EXPECT_EQ(rc, 0);
    return ev;
}

// The same value re-encrypted by Python (cryptography): a fresh 3DES key sent by RSA-OAEP
// (SHA-1) to the CA certificate's key, the key under 3DES-CBC with an all-zero IV and PKCS #7
// padding. Only the algorithm identifiers are kept from our value.
Bytes python_encrypted(const Bytes &plain) {
    // Eight dummy octets are enough here: Python replaces both the encrypted key and the encrypted
    // value and keeps the rest as a frame.
    Owned<EncryptedValue> shape =
        encrypt(Bytes(8, 1), Nid_des_EDE3_CBC, ca().cert->tbsCertificate->subjectPublicKeyInfo);
    // The padding adds 1 to 8 octets: a plaintext of 13 octets gets 3, one of 16 gets 8 more. The
    // new encSymmKey takes over the tag set of the old one, since a plain BIT STRING would lose
    // its context tag.
    std::string hex = py(
        "import os\nfrom pyasn1.codec.der import decoder, encoder\nfrom pyasn1.type import univ\n"
        "from pyasn1_modules import rfc4211\nfrom cryptography import x509\n"
        "from cryptography.hazmat.primitives import hashes\n"
        "from cryptography.hazmat.primitives.asymmetric import padding\n"
        "from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, modes\n"
        "ev, _ = decoder.decode(bytes.fromhex('" +
        hexs(der_of((ASN *)shape.get())) +
        "'), asn1Spec=rfc4211.EncryptedValue())\n"
        "ca = x509.load_pem_x509_certificate(open('" +
        ca().dir +
        "/ca.pem', 'rb').read())\n"
        "k = os.urandom(24)\n"
        "ek = ca.public_key().encrypt(k, padding.OAEP(padding.MGF1(hashes.SHA1()), "
        "hashes.SHA1(), None))\n"
        "pt = bytes.fromhex('" +
        hexs(plain) +
        "')\n"
        "n = 8 - len(pt) % 8\npt += bytes([n]) * n\n"
        "e = Cipher(TripleDES(k), modes.CBC(bytes(8))).encryptor()\n"
        "ct = e.update(pt) + e.finalize()\n"
        "t = ev['encSymmKey'].tagSet\n"
        "ev['encSymmKey'] = univ.BitString(hexValue=ek.hex(), tagSet=t)\n"
        "ev['encValue'] = univ.BitString(hexValue=ct.hex())\n"
        "print(encoder.encode(ev).hex())\n");
    return krel_test::from_hex(hex);
}

TEST(CmpCaRequest, ArchivedKeys) {
    ASSERT_TRUE(ca().cert && ca().key);
    // The octets that must come back whenever an archived key is accepted.
    const Bytes reqPri = der_of((ASN *)ca().req.pki.get());
    const SubjectPublicKeyInfo *caPub = ca().cert->tbsCertificate->subjectPublicKeyInfo;
    Owned<EncryptedValue> toCa = encrypt(reqPri, Nid_seedCBC, caPub);
    Owned<EncryptedValue> toOther = encrypt(reqPri, Nid_seedCBC, ca().other.spki.get());
    Owned<EncryptedValue> underSecret =
        encrypt(reqPri, Nid_pbeWithSHAAnd128BitRC2_CBC, nullptr, "S");
    // Decrypts with the CA's key like the good value, but 300 random octets are not a private key,
    // so the refusal comes after the decryption.
    Owned<EncryptedValue> junk = encrypt(rnd(300), Nid_seedCBC, caPub);
    // A well-formed private key, correctly encrypted to the CA, that does not belong to the public
    // key in the template.
    Owned<EncryptedValue> otherKey =
        encrypt(der_of((ASN *)ca().other.pki.get()), Nid_des_EDE3_CBC, caPub);
    Owned<EncryptedValue> python =
        decode<EncryptedValue>(AD_EncryptedValue, python_encrypted(reqPri));
    ASSERT_TRUE(python);
    // A valid PKIArchiveOptions of another alternative; it has a code of its own, -194, apart from
    // the -195 for a key that cannot be used.
    Owned<PKIArchiveOptions> keyGen(make<PKIArchiveOptions>(AD_PKIArchiveOptions));
    ASSERT_EQ(ASNChoice_Select(keyGen.get(), ARCHIVE_KEYGEN_PARAMETERS), 0);
    const BYTE p[] = {1, 2, 3};
    ASNStr_Set((ASNStr *)keyGen->choice, p, sizeof p);
    // An INTEGER, well-formed DER of the wrong type. It serves both as a bad archive control and
    // as the harmless value of the unrelated control added to each request.
    const Bytes notOptions = der_of((ASN *)integer(5).get());

    const PKISenderAuthInfo *sig = ca().sigAuth.get(), *secret = ca().secretAuth.get();
    struct Case {
        const char *what;
        Bytes control;
        const PKISenderAuthInfo *auth;
        bool caKey;
        int rc;
        // Whether the record must hold the private key. Without the CA key a request can be
        // accepted and still leave this empty: the archived key then stays encrypted in the
        // controls.
        bool archived;
    } cases[] = {
        {"to the CA (SEED)", archive_options(toCa.get()), sig, true, 0, true},
        {"to the CA by Python (3DES)", archive_options(python.get()), sig, true, 0, true},
        {"under the secret", archive_options(underSecret.get()), secret, true, 0, true},
        {"under the secret, CA knows none", archive_options(underSecret.get()), sig, true, -1,
         false},
        {"no CA key: left as it is", archive_options(toCa.get()), sig, false, 0, false},
        {"to another key", archive_options(toOther.get()), sig, true, -195, false},
        {"not a private key", archive_options(junk.get()), sig, true, -195, false},
        {"another pair's key", archive_options(otherKey.get()), sig, true, -195, false},
        {"keyGenParameters", der_of((ASN *)keyGen.get()), sig, true, -194, false},
        {"not PKIArchiveOptions", notOptions, sig, true, -1, false},
    };
    for (const Case &c : cases) {
        // Method 1 sends no private key with the proof, so one found in the record can only have
        // come from the archive control.
        OurRequest q(1);
        add_control(q.crm.get(), Nid_oldCertID,
                    notOptions);  // another control first: copied, not read
        add_control(q.crm.get(), Nid_pkiArchiveOptions, c.control);
        // The controls are part of certReq, so they are added before the proof is made.
        ASSERT_EQ(q.pop(), 0);
        Resolved r = resolve(q.crm.get(), c.auth, c.caKey);
        EXPECT_EQ(r.rc, c.rc) << c.what;
        if (c.rc != 0) continue;
        EXPECT_EQ(r.pri(), c.archived ? hexs(reqPri) : "") << c.what;
        ASSERT_NE(r.info->controls, nullptr);
        // The controls must be passed on unchanged, both the unrelated one and the archive one,
        // whether or not the key in it was opened.
        EXPECT_EQ(hexs(der_of((ASN *)r.info->controls)),
                  hexs(der_of((ASN *)q.crm->certReq->controls)));
    }
    // The key that came with the proof is not replaced by an archived one.
    OurRequest both(3);
    // On its own this control is refused with -195, as the table above shows.
    add_control(both.crm.get(), Nid_pkiArchiveOptions, archive_options(otherKey.get()));
    ASSERT_EQ(both.pop(nullptr, ca().cert.get()), 0);
    Resolved r = resolve(both.crm.get(), sig);
    // The proof has already supplied a private key, so the archived one that does not match causes
    // no refusal, and the requester's own key is the one kept.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.pri(), hexs(reqPri));
}

}  // namespace
