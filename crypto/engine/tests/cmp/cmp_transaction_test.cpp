// Whole client transactions against an independent CA (cmp_test_ca.py: pyasn1 and
// python3-cryptography): our requests go to it as DER, its answers come back as DER. The CA
// checks our protection, proofs of possession, archived keys, nonces and transaction
// continuity; every certificate it issues must pass `openssl verify` and carry the key we hold.
#include "cmp_request_util.h"

using namespace cmptest;

namespace {

// TestCa registers this pair with the CA at init, and Client authenticates with the same pair. A
// test that wants a refusal changes one of the two for its own client.
const char *kRef = "ref-77";
const char *kSecret = "s3cret";

// The CA in a directory of its own.
struct TestCa {
    // The CA's state lives here. Each serve call starts a new process that gets this path as its
    // only link to earlier messages, so one transaction has to stay with one TestCa.
    std::string dir;
    Owned<Certificate> cert;
    // The static counter gives each instance its own directory within the run: ca0, ca1 and so on.
    // A failed init is only recorded, because a constructor cannot use the ASSERT macros; the
    // decode below then reports as well.
    TestCa() {
        static int n = 0;
        dir = scratch_dir() + "/ca" + std::to_string(n++);
        std::string out;
        EXPECT_EQ(run(script() + " init " + dir + " " + kRef + " " + kSecret, &out), 0) << out;
        cert = decode<Certificate>(AD_Certificate, file_bytes(dir + "/ca.der"));
        EXPECT_TRUE(cert);
    }
    static std::string script() {
        return std::string(KREL_PYTHON) + " " +
               krel_test::source_path("crypto/engine/tests/cmp/cmp_test_ca.py");
    }
    // Sends msg; the CA's verdict line, and its answer when it gave one.
    std::string serve(const PKIMessage *msg, Owned<PKIMessage> *answer = nullptr,
                      const std::string &fault = "") {
        std::string req = write_file("req.der", der_of((ASN *)msg));
        std::string rsp = scratch_dir() + "/rsp.der";
        // A refused request may leave no answer, so the previous message's file has to go first.
        // Otherwise the old answer would be read as the reply to this message.
        remove(rsp.c_str());
        std::string out;
        // The exit status is ignored because the verdict line is what the tests compare. The fault
        // list is one comma-separated word without spaces; an empty one adds only a trailing blank
        // and no argument.
        run(script() + " serve " + dir + " " + req + " " + rsp + " " + fault, &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        // The caller's answer is replaced in either case: an empty response file resets it, so a
        // message left from an earlier call cannot pass for a new one.
        if (answer != nullptr) {
            Bytes der = file_bytes(rsp);
            *answer = der.empty() ? Owned<PKIMessage>() : decode<PKIMessage>(AD_PKIMessage, der);
        }
        return out;
    }
    Bytes file(const std::string &name) { return file_bytes(dir + "/" + name); }
};

// What a resolved answer gave the client.
struct Resolved {
    // The PKIBODY_ alternative of the answer, set once its protection has been checked.
    int body = 0;
    // DER of the certificates in the order of the responses. resolve_answer appends without
    // clearing, so a Resolved used for two answers keeps the certificates of both.
    std::vector<Bytes> certs;
};

// The answer taken into the context. This stands in for the response side
// (PKIMSG_ResolveResponse with the PKIRepInfo it fills) until that is wired here: the answer's
// protection is checked, its header adopted, certificates collected, an encrypted one decrypted
// with its own request's private key, whose transported key then keys the confirmation.
int resolve_answer(PKIContext *ctx, const PKIMessage *rsp, Resolved *out) {
    if (rsp == nullptr) return -1;
    // The context says how the answer is checked. With a shared secret its octets are passed on;
    // with a signing certificate pw stays null and the check has caCert to rest on. The secret is
    // read here, before the key of an encrypted certificate replaces this choice further down.
    const PKISenderAuthInfo *auth = ctx->senderAuthInfo;
    const ASNStr *pw = auth->select == PKISENDER_SECRET_VALUE
                           ? ((const PKISecretValue *)auth->choice)->secret
                           : nullptr;
    int rc = CMP_VerifyPKIMessage(rsp, ctx->caCert, pw ? pw->data : nullptr, pw ? pw->len : 0, 0);
    if (rc != 0) return rc;
    out->body = rsp->body->select;
    if (out->body == PKIBODY_IP || out->body == PKIBODY_CP || out->body == PKIBODY_KUP ||
        out->body == PKIBODY_CCP) {
        // Responses are paired with request records by position and not by certReqId: response i
        // is decrypted with the private key of reqInfos element i. The answer must therefore keep
        // the order of the request.
        const ASNSeqOf *rs = ((const CertRepMessage *)rsp->body->choice)->response;
        for (int32_t i = 0; i < rs->size; i++) {
            const CertResponse *r = (const CertResponse *)rs->elm[i];
            const CertOrEncCert *c = r->certifiedKeyPair->certOrEncCert;
            // Alternative 1 is the plain certificate, taken as it is. The other one carries an
            // EncryptedValue and goes through the decryption below.
            if (c->select == 1) {
                out->certs.push_back(der_of(c->choice));
                continue;
            }
            const PKIReqCertInfo *ci =
                (const PKIReqCertInfo *)((const PKIReqInfo *)ctx->reqInfos->elm[i])->choice;
            Bytes plain(4096), key(128);
            int plainLen = 0, keyLen = 0;
            // One call yields two results: the certificate's DER in plain and the symmetric key
            // that encrypted it in key. Both buffers are passed with their capacities, 4096 and
            // 128 octets, and only the returned lengths are used.
            rc = EncryptedValue_Get((const EncryptedValue *)c->choice, ci->privateKey, plain.data(),
                                    &plainLen, 4096, key.data(), &keyLen, 128, nullptr);
            if (rc != 0) return rc;
            out->certs.push_back(Bytes(plain.begin(), plain.begin() + plainLen));
            // This switches the context's authentication from the shared secret to the transported
            // key, so the next message built from the context is protected with that key.
            if (PKISenderAuthInfo_SetPopEncCertKey(ctx->senderAuthInfo, key.data(), keyLen) != 0)
                return -1;
        }
    }
    // The header is adopted last, so any earlier return leaves the context with the header it had.
    // The next request or confirmation continues the transaction from this header.
    return ASNSeq_NewSetOptional((ASN **)&ctx->header, &ctx->seq, (ASN *)rsp->header);
}

// `openssl verify` against the CA, and the certificate's key is the record's.
void expect_issued(TestCa &ca, const Bytes &cert, const PrivateKeyInfo *key) {
    std::string d = scratch_dir();
    std::string certPath = write_file("issued.der", cert);
    std::string keyPath = write_file("issued.key.der", der_of((ASN *)key));
    std::string out;
    // The later openssl commands read PEM, so the DER is converted first. The conversion is
    // asserted because they would otherwise work on a missing file or on one from an earlier
    // certificate.
    ASSERT_EQ(run("openssl x509 -inform DER -in " + certPath + " -out " + d + "/issued.pem", &out),
              0)
        << out;
    EXPECT_EQ(run("openssl verify -CAfile " + ca.dir + "/ca.pem " + d + "/issued.pem", &out), 0)
        << out;
    std::string certKey, ourKey;
    EXPECT_EQ(run("openssl x509 -in " + d + "/issued.pem -noout -pubkey", &certKey), 0);
    EXPECT_EQ(run("openssl pkey -inform DER -in " + keyPath + " -pubout", &ourKey), 0);
    // Both commands print the public key as PEM text, so equal strings mean equal keys. The search
    // below rules out a match between two empty or failed outputs.
    EXPECT_EQ(certKey, ourKey);
    EXPECT_NE(certKey.find("BEGIN PUBLIC KEY"), std::string::npos);
}

// One end user: an RSA pair, a context that carries the transaction from message to message, the
// identity for requests and the authentication data. The constructor chooses the shared secret;
// tests that sign, or that use other credentials, overwrite auth before the first request.
struct Client {
    Key key = rsa_pair(1024);
    Owned<PKIContext> ctx{make<PKIContext>(AD_PKIContext)};
    Owned<PKIEntityInfo> entity{make<PKIEntityInfo>(AD_PKIEntityInfo)};
    Owned<PKISenderAuthInfo> auth{make<PKISenderAuthInfo>(AD_PKISenderAuthInfo)};
    explicit Client(const char *dn = "CN=Client,O=krel") {
        EXPECT_EQ(PKIContext_Set(ctx.get(), 101), 0);
        EXPECT_EQ(PKIEntityInfo_SetByStr(entity.get(), dn, "client@krel.test", 2), 0);
        EXPECT_EQ(PKISenderAuthInfo_SetSecretValue(auth.get(), kRef, kSecret, 134, 99, 86), 0);
    }
    // One record per method; key pairs generated by the library where gen is set.
    Owned<ASNSeqOf> infos(const std::vector<int> &methods, int archive = 0, bool gen = false,
                          const Certificate *oldCert = nullptr) {
        Owned<ASNSeqOf> list(make<ASNSeqOf>(AD_SeqOfPKIReqInfo));
        for (int m : methods) {
            Owned<PKIReqInfo> ri(make<PKIReqInfo>(AD_PKIReqInfo));
            // With gen set both key pointers are null and the pair is made for the record. The
            // private key must then be read through key_of, since the client's own key has no part
            // in that record.
            EXPECT_EQ(PKIReqInfo_SetReqCertInfo(ri.get(), 0, m, archive, 388, 1024,
                                                gen ? nullptr : key.spki.get(),
                                                gen ? nullptr : key.pki.get(), nullptr, oldCert),
                      0);
            ASNSeqOf_Add(list.get(), (ASN *)ri.get());
        }
        return list;
    }
    // Reads the records held by the context, so it needs a request made beforehand. The cast fits
    // certificate records only, not revocation or general ones, and the pointer belongs to the
    // context.
    const PrivateKeyInfo *key_of(int i) const {
        return ((const PKIReqCertInfo *)((const PKIReqInfo *)ctx->reqInfos->elm[i])->choice)
            ->privateKey;
    }
};

// Request, answer, resolution, confirmation; returns the certificates.
std::vector<Bytes> certify(TestCa &ca, Client &c, int kind, ASNSeqOf *infos, const char *verdict,
                           const Certificate *encCert = nullptr) {
    // The order is fixed: making the request fills the context with the records and the
    // authentication data, resolving reads them and adopts the answer's header, and the
    // confirmation is built from the result.
    Owned<PKIMessage> req(make<PKIMessage>(AD_PKIMessage)), rsp;
    EXPECT_EQ(PKIMSG_MakeRequest(req.get(), c.ctx.get(), 0, kind, c.entity.get(), c.auth.get(),
                                 infos, ca.cert.get(), encCert),
              0);
    EXPECT_EQ(ca.serve(req.get(), &rsp), verdict);
    Resolved r;
    EXPECT_EQ(resolve_answer(c.ctx.get(), rsp.get(), &r), 0);
    // Each certificate request body is followed by its answer in the numbering, so an ir must
    // bring an ip, a cr a cp, and likewise for kur and ccr.
    EXPECT_EQ(r.body, kind + 1);
    EXPECT_EQ(r.certs.size(), (size_t)infos->size);
    // Certificate i is compared with the key in record i, which covers supplied and generated keys
    // alike.
    for (size_t i = 0; i < r.certs.size(); i++) expect_issued(ca, r.certs[i], c.key_of((int)i));
    Owned<PKIMessage> conf(make<PKIMessage>(AD_PKIMessage));
    EXPECT_EQ(PKIMSG_MakeConfirm(conf.get(), c.ctx.get(), 0), 0);
    EXPECT_EQ(ca.serve(conf.get()), "ok pkiconf");
    return r.certs;
}

TEST(CmpTransaction, MacProtectedProofsOfPossession) {
    TestCa ca;
    Client c;
    // raVerified, signature (with a key the library generates, archived to the CA) and key
    // encipherment (the CA decrypts the key).
    Owned<ASNSeqOf> infos = c.infos({1}, 0);
    // The lists are merged into one request: record 0 uses method 1, record 1 method 2 with a
    // generated key, record 2 method 3. The CA's file names archived_1 and popkey_2 carry these
    // indexes.
    Owned<ASNSeqOf> gen = c.infos({2}, 1, true);
    Owned<ASNSeqOf> enc = c.infos({3});
    ASNSeqOf_Add(infos.get(), gen->elm[0]);
    ASNSeqOf_Add(infos.get(), enc->elm[0]);
    certify(ca, c, PKIBODY_IR, infos.get(), "ok ir methods=1,2,3", ca.cert.get());
    // The archived key is the one generated into our record; the enciphered one is ours.
    Bytes generated = der_of((ASN *)c.key_of(1));
    // Checked first, because the comparison with the archived file would say little if the record
    // simply held the client's own key.
    EXPECT_NE(hexs(generated), hexs(der_of((ASN *)c.key.pki.get())));
    EXPECT_EQ(hexs(ca.file("archived_1.der")), hexs(generated));
    EXPECT_EQ(hexs(ca.file("popkey_2.der")), hexs(der_of((ASN *)c.key.pki.get())));

    // A second request in the same context continues the transaction: the CA checks the
    // transactionID and that the request answers its last nonce.
    Owned<ASNSeqOf> more = c.infos({2});
    certify(ca, c, PKIBODY_CR, more.get(), "ok cr methods=2");
}

// Without an encryption certificate the keys travel under the shared secret (pbeAlg: PKCS #12
// 3-key Triple DES); the CA derives the key itself.
TEST(CmpTransaction, KeysUnderTheSharedSecret) {
    TestCa ca;
    Client c;
    Owned<ASNSeqOf> infos = c.infos({3});
    // The order is the reverse of the previous test: the enciphered key is record 0 and the
    // archived one record 1, hence popkey_0 and archived_1. No encryption certificate is passed to
    // certify, which selects the shared secret for both.
    Owned<ASNSeqOf> arch = c.infos({2}, 1, true);
    ASNSeqOf_Add(infos.get(), arch->elm[0]);
    certify(ca, c, PKIBODY_CR, infos.get(), "ok cr methods=3,2");
    EXPECT_EQ(hexs(ca.file("popkey_0.der")), hexs(der_of((ASN *)c.key.pki.get())));
    EXPECT_EQ(hexs(ca.file("archived_1.der")), hexs(der_of((ASN *)c.key_of(1))));
}

TEST(CmpTransaction, EncryptedCertificateAndTransportedKey) {
    TestCa ca;
    Client c;
    // With method 6 the CA returns the certificate encrypted, and the client proves possession by
    // decrypting it and keying the confirmation with what it found.
    Owned<ASNSeqOf> infos = c.infos({6});
    Owned<PKIMessage> req(make<PKIMessage>(AD_PKIMessage)), rsp;
    ASSERT_EQ(PKIMSG_MakeRequest(req.get(), c.ctx.get(), 0, PKIBODY_IR, c.entity.get(),
                                 c.auth.get(), infos.get(), ca.cert.get(), nullptr),
              0);
    ASSERT_EQ(ca.serve(req.get(), &rsp), "ok ir methods=6");
    // The copy is taken before the answer is resolved, while the context still authenticates with
    // the shared secret. Resolving replaces that in the client's own context.
    Owned<PKIContext> before((PKIContext *)ASN_Dup((ASN *)c.ctx.get()));
    Resolved r;
    ASSERT_EQ(resolve_answer(c.ctx.get(), rsp.get(), &r), 0);
    ASSERT_EQ(r.certs.size(), 1u);
    expect_issued(ca, r.certs[0], c.key.pki.get());
    ASSERT_EQ(c.ctx->senderAuthInfo->select, PKISENDER_POP_ENC_CERT_KEY);
    // A confirmation under the shared secret is refused; the one keyed by the transported key
    // is taken.
    ASSERT_EQ(ASNSeq_NewSetOptional((ASN **)&before->header, &before->seq, (ASN *)c.ctx->header),
              0);
    Owned<PKIMessage> wrong(make<PKIMessage>(AD_PKIMessage));
    ASSERT_EQ(PKIMSG_MakeConfirm(wrong.get(), before.get(), 0), 0);
    EXPECT_EQ(ca.serve(wrong.get()), "refused MAC");
    Owned<PKIMessage> conf(make<PKIMessage>(AD_PKIMessage));
    ASSERT_EQ(PKIMSG_MakeConfirm(conf.get(), c.ctx.get(), 0), 0);
    // The refusal before did not end the transaction, so the right confirmation is still accepted.
    // It closes the transaction, and the same message sent again is refused.
    EXPECT_EQ(ca.serve(conf.get()), "ok pkiconf");
    EXPECT_EQ(ca.serve(conf.get()), "refused pkiconf outside a certificate transaction");
}

TEST(CmpTransaction, SignedRequests) {
    TestCa ca;
    // A certificate to sign with, from a MAC'd initialisation.
    Client first;
    Owned<ASNSeqOf> infos = first.infos({2});
    std::vector<Bytes> got = certify(ca, first, PKIBODY_IR, infos.get(), "ok ir methods=2");
    ASSERT_EQ(got.size(), 1u);
    Owned<Certificate> mine = decode<Certificate>(AD_Certificate, got[0]);
    ASSERT_TRUE(mine);

    struct Case {
        int kind;
        const char *verdict;
        // Set for the key update alone, whose record names the certificate being replaced.
        bool oldCert;
    } cases[] = {{PKIBODY_CR, "ok cr methods=2", false},
                 {PKIBODY_KUR, "ok kur methods=2", true},
                 {PKIBODY_CCR, "ok ccr methods=2", false}};
    for (const Case &k : cases) {
        Client c;
        // Replaces the shared secret set by the constructor. The request is signed with the first
        // client's key and certificate, while the new certificate is asked for this client's own
        // fresh pair.
        ASSERT_EQ(PKISenderAuthInfo_SetCertAndPriKey(c.auth.get(), mine.get(), first.key.pki.get(),
                                                     nullptr, 385),
                  0);
        Owned<ASNSeqOf> ri = c.infos({2}, 0, false, k.oldCert ? mine.get() : nullptr);
        certify(ca, c, k.kind, ri.get(), k.verdict);
    }

    // Revocation of that certificate, a general message and the key-policy request.
    Client c;
    ASSERT_EQ(PKISenderAuthInfo_SetCertAndPriKey(c.auth.get(), mine.get(), first.key.pki.get(),
                                                 nullptr, 385),
              0);
    Owned<ASNSeqOf> rr(make<ASNSeqOf>(AD_SeqOfPKIReqInfo));
    Owned<PKIReqInfo> ri(make<PKIReqInfo>(AD_PKIReqInfo));
    ASSERT_EQ(PKIReqInfo_SetReqRevInfo(ri.get(), mine.get(), 0x4000), 0);
    ASNSeqOf_Add(rr.get(), (ASN *)ri.get());
    Owned<PKIMessage> req(make<PKIMessage>(AD_PKIMessage)), rsp;
    ASSERT_EQ(PKIMSG_MakeRequest(req.get(), c.ctx.get(), 0, PKIBODY_RR, nullptr, c.auth.get(),
                                 rr.get(), ca.cert.get(), nullptr),
              0);
    EXPECT_EQ(ca.serve(req.get(), &rsp), "ok rr");
    Resolved r;
    // Resolving matters even without certificates to collect: it adopts the header that lets the
    // general message below continue this transaction.
    ASSERT_EQ(resolve_answer(c.ctx.get(), rsp.get(), &r), 0);
    EXPECT_EQ(r.body, PKIBODY_RP);

    Owned<ASNSeqOf> gm(make<ASNSeqOf>(AD_SeqOfPKIReqInfo));
    Owned<PKIReqInfo> gi(make<PKIReqInfo>(AD_PKIReqInfo));
    Owned<ASNInt> v = integer(3);
    ASSERT_EQ(PKIReqInfo_SetReqGenInfo(gi.get(), 283, (ASN *)v.get()), 0);
    ASNSeqOf_Add(gm.get(), (ASN *)gi.get());
    Owned<PKIMessage> g(make<PKIMessage>(AD_PKIMessage));
    ASSERT_EQ(PKIMSG_MakeRequest(g.get(), c.ctx.get(), 0, PKIBODY_GENM, nullptr, c.auth.get(),
                                 gm.get(), ca.cert.get(), nullptr),
              0);
    EXPECT_EQ(ca.serve(g.get(), &rsp), "ok genm");  // continues the rr transaction
    ASSERT_EQ(resolve_answer(c.ctx.get(), rsp.get(), &r), 0);
    EXPECT_EQ(r.body, PKIBODY_GENP);

    // The same request goes out once signed and once under the shared secret. The reference is
    // passed both times, and the CA must find it in the request in both cases.
    for (bool signed_ : {true, false}) {
        Owned<PKIContext> ctx(make<PKIContext>(AD_PKIContext));
        Owned<PKIMessage> kp(make<PKIMessage>(AD_PKIMessage));
        ASSERT_EQ(PKIMSG_MakeKeyPolicyReq(
                      kp.get(), ctx.get(), kRef, kSecret, signed_ ? mine.get() : nullptr,
                      signed_ ? first.key.pki.get() : nullptr, 0, ca.cert.get(), ca.cert.get()),
                  0);
        EXPECT_EQ(ca.serve(kp.get(), &rsp), "ok genm");
        EXPECT_EQ(hexs(ca.file("keypolicy_req.txt")), hexs(Bytes(kRef, kRef + strlen(kRef))));
        ASSERT_TRUE(rsp);
        ASSERT_EQ(rsp->body->select, PKIBODY_GENP);
        const InfoTypeAndValue *itv =
            (const InfoTypeAndValue *)((const ASNSeqOf *)rsp->body->choice)->elm[0];
        EXPECT_EQ(Oid_GetNid(&itv->infoType->oid), 285);
        // infoValue holds the encoding of a value whose type depends on infoType, so its octets
        // are decoded a second time with the descriptor of KeyPolicies.
        Owned<KeyPolicies> kps = decode<KeyPolicies>(
            AD_KeyPolicies,
            Bytes(itv->infoValue->data, itv->infoValue->data + itv->infoValue->len));
        ASSERT_TRUE(kps);
        EXPECT_EQ(kps->policies->size, 2);
        Resolved kr;
        EXPECT_EQ(resolve_answer(ctx.get(), rsp.get(), &kr), 0);
    }
}

TEST(CmpTransaction, CaRefusals) {
    TestCa ca;
    // A wrong shared secret, an unknown reference, a tampered proof of possession.
    struct Case {
        // Each case departs from a good request in one point: the secret differs in the case of
        // its first letter, the reference in its last digit, or the proof in one bit.
        const char *what, *ref, *secret;
        bool tamper;
        const char *verdict;
    } cases[] = {{"wrong secret", kRef, "S3cret", false, "refused MAC"},
                 {"unknown reference", "ref-78", kSecret, false, "refused unknown senderKID"},
                 {"tampered signature", kRef, kSecret, true, "refused POP signature"}};
    for (const Case &k : cases) {
        Client c;
        ASSERT_EQ(PKISenderAuthInfo_SetSecretValue(c.auth.get(), k.ref, k.secret, 134, 99, 0), 0);
        Owned<ASNSeqOf> infos = c.infos({2});
        Owned<PKIMessage> req(make<PKIMessage>(AD_PKIMessage));
        ASSERT_EQ(PKIMSG_MakeRequest(req.get(), c.ctx.get(), 0, PKIBODY_IR, c.entity.get(),
                                     c.auth.get(), infos.get(), ca.cert.get(), nullptr),
                  0);
        if (k.tamper) {
            // Flipping the lowest bit of the tenth signature octet keeps every length, so the
            // message still decodes and the CA gets as far as checking the proof.
            const CertReqMsg *crm = (const CertReqMsg *)((ASNSeqOf *)req->body->choice)->elm[0];
            ((POPOSigningKey *)crm->pop->choice)->signature->data[9] ^= 1;
            // Protect again over the changed body.
            Owned<PKIHeader> h((PKIHeader *)ASN_Dup((ASN *)req->header));
            // Header and body are copied because the call below writes into the message they come
            // from. The MAC has to be made anew, or the CA would stop at the protection and answer
            // with "refused MAC".
            Owned<PKIBody> b((PKIBody *)ASN_Dup((ASN *)req->body));
            ASSERT_EQ(CMP_MakePKIMessage(req.get(), h.get(), b.get(), nullptr, nullptr, nullptr,
                                         (const BYTE *)k.secret, (int)strlen(k.secret), nullptr),
                      0);
        }
        EXPECT_EQ(ca.serve(req.get()), k.verdict) << k.what;
    }
}

// The CA's fault switches, on which the response checks' refusals rest: each answer is wrong in
// the one way it names and otherwise sound.
TEST(CmpTransaction, CaFaultSwitches) {
    TestCa ca;
    // An absent nonce becomes an empty string of octets, so optional members can be compared
    // without a null check at each use.
    auto nonce = [](const ASNStr *s) { return s ? Bytes(s->data, s->data + s->len) : Bytes(); };
    struct Case {
        const char *fault;
        int method;
        // Runs a complete first exchange before the faulty one. The wrong transactionID needs it,
        // since only a request that continues a transaction has an established value to compare
        // with.
        bool continuing;
    } cases[] = {{"", 1, false},
                 {"wrong-recipient", 1, false},
                 {"wrong-sender", 1, false},
                 {"wrong-recipnonce", 1, false},
                 {"prefix-recipnonce", 1, false},
                 {"no-recipnonce", 1, false},
                 {"no-sendernonce", 1, false},
                 {"wrong-tid", 1, true},
                 {"no-protectionalg", 1, false},
                 {"wrong-mac", 1, false},
                 {"time-off", 1, false},
                 {"count", 1, false},
                 {"plain-cert", 6, false},
                 {"enc-cert", 1, false},
                 {"unknown-body", 1, false},
                 {"error", 1, false},
                 {"error,wrong-mac", 1, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.fault);
        Client c;
        Owned<PKIMessage> req(make<PKIMessage>(AD_PKIMessage)), rsp;
        Owned<ASNSeqOf> infos = c.infos({k.method});
        if (k.continuing) {
            ASSERT_EQ(PKIMSG_MakeRequest(req.get(), c.ctx.get(), 0, PKIBODY_IR, c.entity.get(),
                                         c.auth.get(), infos.get(), ca.cert.get(), nullptr),
                      0);
            ASSERT_EQ(ca.serve(req.get(), &rsp), "ok ir methods=1");
            Resolved r;
            ASSERT_EQ(resolve_answer(c.ctx.get(), rsp.get(), &r), 0);
            // The second request starts from an empty message, with the context as the only thing
            // carried over. No confirmation is sent in between.
            req.v.reset((ASN *)make<PKIMessage>(AD_PKIMessage));
        }
        ASSERT_EQ(PKIMSG_MakeRequest(req.get(), c.ctx.get(), 0, PKIBODY_IR, c.entity.get(),
                                     c.auth.get(), infos.get(), ca.cert.get(), nullptr),
                  0);
        // The verdict judges the request, which is good in every case, so it reads "ok" even when
        // the answer is made faulty.
        ASSERT_EQ(ca.serve(req.get(), &rsp, k.fault),
                  std::string("ok ir methods=") + std::to_string(k.method));
        ASSERT_TRUE(rsp);
        const PKIHeader *q = req->header, *h = rsp->header;
        // Commas on both sides make the search match whole names: "error,wrong-mac" becomes
        // ",error,wrong-mac,", in which both names are found, while "recipnonce" would not be
        // found in ",wrong-recipnonce,".
        std::string faults = std::string(",") + k.fault + ",";
        auto has = [&](const char *f) {
            return faults.find(std::string(",") + f + ",") != std::string::npos;
        };
        int verify = CMP_VerifyPKIMessage(rsp.get(), nullptr, (const BYTE *)kSecret,
                                          (int)strlen(kSecret), 0);
        // Only a broken or missing protection and a wrong time fail here. The other faults lie
        // under a valid MAC and pass this call, so whoever takes an answer has to compare names,
        // nonces and transactionID separately.
        EXPECT_EQ(verify, has("wrong-mac") || has("no-protectionalg") ? CMP_ERR_EXTRA
                          : has("time-off")                           ? CMP_ERR_BODY
                                                                      : 0);
        EXPECT_EQ(
            Name_Compare((const Name *)h->recipient->choice, (const Name *)q->sender->choice) == 0,
            !has("wrong-recipient"));
        EXPECT_EQ(
            Name_Compare((const Name *)h->sender->choice, ca.cert->tbsCertificate->subject) == 0,
            !has("wrong-sender"));
        Bytes want = nonce(q->senderNonce), got = nonce(h->recipNonce);
        // The nonce lacks only its last octet, so a comparison over the shorter length would
        // accept it. The lengths have to be compared as well.
        if (has("prefix-recipnonce")) {
            EXPECT_EQ(hexs(got), hexs(Bytes(want.begin(), want.end() - 1)));
        } else if (has("no-recipnonce")) {
            EXPECT_EQ(h->recipNonce, nullptr);
        } else {
            EXPECT_EQ(got == want, !has("wrong-recipnonce"));
        }
        EXPECT_EQ(h->senderNonce != nullptr, !has("no-sendernonce"));
        if (k.continuing) {
            EXPECT_NE(hexs(nonce(h->transactionID)), hexs(nonce(q->transactionID)));
        } else {
            EXPECT_EQ(nonce(h->transactionID).size(), 16u);
        }
        EXPECT_EQ(h->protectionAlg == nullptr, has("no-protectionalg"));
        int body = has("unknown-body") ? PKIBODY_PKICONF
                   : has("error")      ? PKIBODY_ERROR
                                       : PKIBODY_IP;
        ASSERT_EQ(rsp->body->select, body);
        // The remaining checks cast the body to CertRepMessage, which fits an ip alone.
        if (body != PKIBODY_IP) continue;
        const ASNSeqOf *rs = ((const CertRepMessage *)rsp->body->choice)->response;
        EXPECT_EQ(rs->size, has("count") ? 2 : 1);
        const CertResponse *r0 = (const CertResponse *)rs->elm[0];
        // Alternative 2 is the encrypted certificate. Method 6 without a fault gives 2 and with
        // plain-cert gives 1; method 1 gives 1, and with enc-cert 2. Each of the two faults thus
        // returns the form the request did not ask for.
        EXPECT_EQ(r0->certifiedKeyPair->certOrEncCert->select,
                  has("enc-cert") || (k.method == 6 && !has("plain-cert")) ? 2 : 1);
    }
}

}  // namespace
