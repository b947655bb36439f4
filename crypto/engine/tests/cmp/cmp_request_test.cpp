// The client's requests without a CA: headers and their continuity, bodies, refusals. Every
// message built is read back by the independent dialect schema and its protection checked.
#include "cmp_request_util.h"
#include "oxu_ce-3.2/oid_registry.h"

using namespace cmptest;

namespace {

// Keys and certificates shared by the tests here. The ca pair signs the three certificates, client
// signs requests, and fresh is the pair that requests ask to have certified. The keys are member
// initialisers, so they exist before the constructor body uses them.
struct Fx {
    Key ca = rsa_pair(2048);
    Key client = rsa_pair(1024);
    Key fresh = rsa_pair(1024);
    Owned<Certificate> caCert, clientCert, clientNoSki;
    Fx() {
        // The identifier bytes come back as text later: CA CA 01 is the "CACA01" expected in
        // recipKID when this certificate is passed as the CA.
        caCert = cert_with_ski("CN=CMP CA,O=krel", "CN=CMP CA,O=krel", ca.spki.get(), ca.pki.get(),
                               Bytes{0xCA, 0xCA, 0x01});
        clientCert = cert_with_ski("CN=Client,O=krel", "CN=CMP CA,O=krel", client.spki.get(),
                                   ca.pki.get(), Bytes{0xC1, 0x1E, 0x47});
        // Holds the same public key as clientCert under another subject and serial. Signatures
        // made with the client key therefore verify under either certificate, while the expected
        // sender name and senderKID differ.
        CertSpec s{"CN=Plain,O=krel", "CN=CMP CA,O=krel", 9};
        clientNoSki = make_cert(s, client.spki.get(), ca.pki.get(), &sha256, nullptr);
    }
};
// A function-local static is built on the first call and then shared by later tests. A test that
// changed it would affect the ones that run after it.
Fx &fx() {
    static Fx f;
    return f;
}

// A null string gives empty Bytes, so an absent field and a zero-length one compare equal. Tests
// that care about absence compare the pointer with nullptr instead.
Bytes str_of(const ASNStr *s) { return s ? Bytes(s->data, s->data + s->len) : Bytes(); }

const Name *dir_name(const GeneralName *gn) {
    // The select test must come before the cast, because choice is untyped. Another kind of name
    // gives nullptr, which name_count then reports as -1.
    return gn != nullptr && gn->select == GENNAME_DIRECTORY_NAME ? (const Name *)gn->choice
                                                                 : nullptr;
}

// Tells a missing name (-1) from a Name without RDNs (0). The checks for an empty sender or
// recipient expect 0, so a header with no directoryName at all fails them.
int name_count(const Name *n) { return n == nullptr ? -1 : ((const ASNSeqOf *)n->choice)->size; }

// One certificate request record with the fresh key pair.
Owned<ASNSeqOf> cert_infos(std::vector<int> methods, const Certificate *oldCert = nullptr,
                           int archive = 0, bool withKey = true) {
    Owned<ASNSeqOf> list(make<ASNSeqOf>(AD_SeqOfPKIReqInfo));
    // One record per entry, in list order, which is also the order of the certReqIds: {1, 2, 1}
    // gives ids 0, 1 and 2. The records share the fresh pair, or have no key when withKey is
    // false.
    for (int m : methods) {
        Owned<PKIReqInfo> ri(make<PKIReqInfo>(AD_PKIReqInfo));
        // The second argument stays 0 even without keys. Null keys with 0 leave the pair for
        // PKIMSG_MakeRequest to generate, whereas 1 marks a record that is to have no key, as
        // PiecesAndKeyPolicyRequest does.
        EXPECT_EQ(
            PKIReqInfo_SetReqCertInfo(ri.get(), 0, m, archive, Nid_sha1WithRSAEncryption, 1024,
                                      withKey ? fx().fresh.spki.get() : nullptr,
                                      withKey ? fx().fresh.pki.get() : nullptr, nullptr, oldCert),
            0);
        ASNSeqOf_Add(list.get(), (ASN *)ri.get());
    }
    return list;
}

Owned<PKISenderAuthInfo> secret_auth(const char *secret = "s3cret", int pbe = 86) {
    Owned<PKISenderAuthInfo> a(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // an object cannot do. The reference "ref-77" is what the header tests look for in senderKID.
    // A pbe of 0 means no algorithm for encrypting under the secret.
    EXPECT_EQ(PKISenderAuthInfo_SetSecretValue(a.get(), "ref-77", secret, Nid_SHA1,
                                               Nid_hmacWithSHA1, pbe),
              0);
    return a;
}
Owned<PKISenderAuthInfo> sig_auth(const Certificate *cert) {
    Owned<PKISenderAuthInfo> a(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
    // The private key is fixed to the client's, so cert must hold the client's public key for the
    // signature to verify. Both clientCert and clientNoSki do.
    EXPECT_EQ(PKISenderAuthInfo_SetCertAndPriKey(a.get(), cert, fx().client.pki.get(), nullptr,
                                                 Nid_SHA256),
              0);
    return a;
}
Owned<PKIEntityInfo> entity(const char *alt = nullptr) {
    Owned<PKIEntityInfo> e(make<PKIEntityInfo>(AD_PKIEntityInfo));
    // A non-null alt ends up as the subjectAltName that BodiesAndKeys looks for in the template.
    EXPECT_EQ(PKIEntityInfo_SetByStr(e.get(), "CN=New,O=krel", alt, 2), 0);
    return e;
}

// The message is plain dialect DER and its protection holds.
void expect_sound(const PKIMessage *m, const Certificate *signer, const char *secret) {
    EXPECT_EQ(dialect("PKIMessage", {der_of((ASN *)m)}), "ok");
    // Exactly one of signer and secret is enough: a null secret is passed with length 0. The final
    // 0 suits messages built with time 0, which are stamped from the clock; a message built for a
    // fixed time is verified with that time instead.
    EXPECT_EQ(
        CMP_VerifyPKIMessage(m, signer, (const BYTE *)secret, secret ? (int)strlen(secret) : 0, 0),
        0);
}

TEST(CmpRequest, FirstRequestHeaders) {
    // MAC under a shared secret: empty sender, the reference as senderKID, the CA named.
    Owned<PKIContext> ctx(make<PKIContext>(AD_PKIContext));
    PKIContext_Set(ctx.get(), Nid_des_EDE3_CBC);
    Owned<PKIMessage> m(make<PKIMessage>(AD_PKIMessage));
    // Method 2 stands between two 1s, so the loop below can tell by position whether a proof was
    // built for the wrong record.
    Owned<ASNSeqOf> infos = cert_infos({1, 2, 1});
    // The temporaries from entity() and secret_auth() live until the full expression ends, so the
    // raw pointers hold during the call. They are gone when ctx->senderAuthInfo is read further
    // down.
    ASSERT_EQ(PKIMSG_MakeRequest(m.get(), ctx.get(), 0, PKIBODY_IR, entity().get(),
                                 secret_auth().get(), infos.get(), fx().caCert.get(), nullptr),
              0);
    expect_sound(m.get(), nullptr, "s3cret");
    const PKIHeader *h = m->header;
    // Zero RDNs, not a missing name: the sender must still be a directoryName, since name_count
    // would give -1 otherwise. A requester known by a shared secret is identified by senderKID
    // instead.
    EXPECT_EQ(name_count(dir_name(h->sender)), 0);
    EXPECT_EQ(Name_Compare(dir_name(h->recipient), fx().caCert->tbsCertificate->subject), 0);
    EXPECT_EQ(hexs(str_of(h->senderKID)), hexs(Bytes{'r', 'e', 'f', '-', '7', '7'}));
    EXPECT_EQ(hexs(str_of(h->recipKID)), "CACA01");
    ASSERT_NE(h->senderNonce, nullptr);
    EXPECT_EQ(h->senderNonce->len, 16);
    // There has been no answer yet, so there is no nonce to return and no transaction to continue.
    // ContinuityAndConfirm shows both fields filled once the context holds an answer's header.
    EXPECT_EQ(h->recipNonce, nullptr);
    EXPECT_EQ(h->transactionID, nullptr);
    ASSERT_NE(h->messageTime, nullptr);
    time_t t = 0;
    ASSERT_EQ(ASNUTCTime_GetByTimeT(&t, h->messageTime), 0);
    // An hour of slack absorbs a slow run, while a stamp of 0 would be decades off.
    EXPECT_LE(std::labs((long)(time(nullptr) - t)), 3600L);  // stamped with the clock, not 0
    // certReqIds in order, version 2 templates carrying subject and key.
    ASSERT_EQ(m->body->select, PKIBODY_IR);
    const ASNSeqOf *crms = (const ASNSeqOf *)m->body->choice;
    ASSERT_EQ(crms->size, 3);
    for (int i = 0; i < 3; i++) {
        const CertReqMsg *crm = (const CertReqMsg *)crms->elm[i];
        // Starting at -1 keeps a failed read from passing as the valid id 0.
        int32_t id = -1, v = -1;
        ASNInt_GetInt(&id, crm->certReq->certReqId);
        ASNInt_GetInt(&v, crm->certReq->certTemplate->version);
        EXPECT_EQ(id, i);
        EXPECT_EQ(v, 2);
        EXPECT_EQ(hexs(der_of((ASN *)crm->certReq->certTemplate->publicKey)),
                  hexs(der_of((ASN *)fx().fresh.spki.get())));
        // CMP_VerifyPOP writes the method it found. With the list {1, 2, 1}, the record at i == 1
        // must give 2 and its neighbours 1.
        int method = 0;
        EXPECT_EQ(CMP_VerifyPOP(&method, nullptr, nullptr, crm, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(method, i == 1 ? 2 : 1);
    }
    // The context keeps what comes next needs.
    ASSERT_NE(ctx->header, nullptr);
    // The kept header must equal the one sent, byte for byte. The answer is later compared with
    // it: its nonce, transactionID and names have to match what was sent.
    EXPECT_EQ(hexs(der_of((ASN *)ctx->header)), hexs(der_of((ASN *)m->header)));
    ASSERT_NE(ctx->caCert, nullptr);
    ASSERT_NE(ctx->reqInfos, nullptr);
    EXPECT_EQ(ctx->reqInfos->size, 3);
    ASSERT_NE(ctx->senderAuthInfo, nullptr);
    EXPECT_EQ(ctx->senderAuthInfo->select, PKISENDER_SECRET_VALUE);

    // Signed: the certificate's subject and key identifier; without one, no senderKID. Without a
    // CA certificate a MAC'd request names an empty recipient and carries no recipKID.
    struct Case {
        const Certificate *signer;
        const char *skid;
    } cases[] = {{fx().clientCert.get(), "C11E47"}, {fx().clientNoSki.get(), ""}};
    for (const Case &c : cases) {
        // A new context for each signer makes both messages first requests. With a shared one, the
        // second would continue from the first.
        Owned<PKIContext> sctx(make<PKIContext>(AD_PKIContext));
        PKIContext_Set(sctx.get(), Nid_des_EDE3_CBC);
        Owned<PKIMessage> s(make<PKIMessage>(AD_PKIMessage));
        Owned<ASNSeqOf> one = cert_infos({2});
        ASSERT_EQ(
            PKIMSG_MakeRequest(s.get(), sctx.get(), 0, PKIBODY_CR, entity().get(),
                               sig_auth(c.signer).get(), one.get(), fx().caCert.get(), nullptr),
            0);
        // With no secret passed, the message can verify only through the signer's certificate.
        expect_sound(s.get(), c.signer, nullptr);
        EXPECT_EQ(Name_Compare(dir_name(s->header->sender), c.signer->tbsCertificate->subject), 0);
        EXPECT_EQ(hexs(str_of(s->header->senderKID)), c.skid);
        int nid = 0;
        AlgorithmIdentifier_GetNid(&nid, nullptr, s->header->protectionAlg);
        EXPECT_EQ(nid, Nid_sha256WithRSAEncription);  // RSA key with SHA-256
    }
    // Not prepared with PKIContext_Set, unlike the contexts above, and the request still has to
    // build.
    Owned<PKIContext> nctx(make<PKIContext>(AD_PKIContext));
    Owned<PKIMessage> n(make<PKIMessage>(AD_PKIMessage));
    Owned<ASNSeqOf> one = cert_infos({1});
    ASSERT_EQ(PKIMSG_MakeRequest(n.get(), nctx.get(), 0, PKIBODY_CR, entity().get(),
                                 secret_auth().get(), one.get(), nullptr, nullptr),
              0);
    // The recipient is present as a name with no RDNs, because no CA certificate was there to
    // supply one. An answer to such a request has to carry the same empty name as its sender.
    EXPECT_EQ(name_count(dir_name(n->header->recipient)), 0);
    EXPECT_EQ(n->header->recipKID, nullptr);
    EXPECT_EQ(nctx->caCert, nullptr);
}

// A response header as the response side leaves it in the context.
Owned<PKIHeader> answer_header(const PKIHeader *req) {
    Owned<PKIHeader> h(make<PKIHeader>(AD_PKIHeader));
    Owned<ASNStr> tid(make<ASNStr>(AD_OctetString)), sn(make<ASNStr>(AD_OctetString)),
        skid(make<ASNStr>(AD_OctetString));
    // The key identifier CA FE differs from the CA certificate's CA CA 01, so a later recipKID
    // shows which of the two it was taken from.
    Bytes t = rnd(16), n = rnd(16), k = {0xCA, 0xFE};
    ASNStr_Set(tid.get(), t.data(), 16);
    ASNStr_Set(sn.get(), n.data(), 16);
    ASNStr_Set(skid.get(), k.data(), 2);
    // The roles are swapped: the request's recipient becomes the sender, its senderKID becomes
    // recipKID and its senderNonce becomes recipNonce. The transactionID is new, as the CA assigns
    // it on a first request that had none.
    EXPECT_EQ(
        PKIMSG_MakePKIHeader(h.get(), dir_name(req->recipient), dir_name(req->sender), 0, nullptr,
                             skid.get(), req->senderKID, tid.get(), sn.get(), req->senderNonce),
        0);
    return h;
}

TEST(CmpRequest, ContinuityAndConfirm) {
    Owned<PKIContext> ctx(make<PKIContext>(AD_PKIContext));
    PKIContext_Set(ctx.get(), Nid_des_EDE3_CBC);
    Owned<PKIMessage> m(make<PKIMessage>(AD_PKIMessage));
    Owned<ASNSeqOf> infos = cert_infos({2});
    ASSERT_EQ(PKIMSG_MakeRequest(m.get(), ctx.get(), 0, PKIBODY_IR, entity().get(),
                                 secret_auth().get(), infos.get(), fx().caCert.get(), nullptr),
              0);
    Owned<PKIHeader> rsp = answer_header(m->header);
    // Takes the place of the request header that PKIMSG_MakeRequest left. From here on the context
    // holds the answer, so messages built from it must address themselves to the answer's sender.
    ASSERT_EQ(ASNSeq_NewSetOptional((ASN **)&ctx->header, &ctx->seq, (ASN *)rsp.get()), 0);
    Bytes before = der_of((ASN *)ctx.get());

    Owned<PKIMessage> conf(make<PKIMessage>(AD_PKIMessage));
    // A fixed time far from the clock. Building, verifying and reading back must use it alike, and
    // since it has whole seconds it can be compared exactly.
    time_t when = utc_time(2031, 5, 6, 7, 8, 9);
    ASSERT_EQ(PKIMSG_MakeConfirm(conf.get(), ctx.get(), when), 0);
    EXPECT_EQ(dialect("PKIMessage", {der_of((ASN *)conf.get())}), "ok");
    EXPECT_EQ(CMP_VerifyPKIMessage(conf.get(), nullptr, (const BYTE *)"s3cret", 6, when), 0);
    EXPECT_EQ(hexs(der_of((ASN *)ctx.get())), hexs(before));  // the context is not changed
    const PKIHeader *c = conf->header;
    EXPECT_EQ(conf->body->select, PKIBODY_PKICONF);
    // The confirmation mirrors the answer: same transactionID, the answer's senderNonce returned
    // as recipNonce, and both key identifiers and both names exchanged.
    EXPECT_EQ(hexs(str_of(c->transactionID)), hexs(str_of(rsp->transactionID)));
    EXPECT_EQ(hexs(str_of(c->recipNonce)), hexs(str_of(rsp->senderNonce)));
    EXPECT_EQ(hexs(str_of(c->senderKID)), hexs(str_of(rsp->recipKID)));
    EXPECT_EQ(hexs(str_of(c->recipKID)), hexs(str_of(rsp->senderKID)));
    EXPECT_EQ(Name_Compare(dir_name(c->sender), dir_name(rsp->recipient)), 0);
    EXPECT_EQ(Name_Compare(dir_name(c->recipient), dir_name(rsp->sender)), 0);
    EXPECT_EQ(c->senderNonce->len, 16);
    // The confirmation needs a nonce of its own. Repeating the request's would pass the length
    // check above but not this one.
    EXPECT_NE(hexs(str_of(c->senderNonce)), hexs(str_of(m->header->senderNonce)));
    time_t t = 0;
    ASNUTCTime_GetByTimeT(&t, c->messageTime);
    EXPECT_EQ(t, when);

    // A further request continues the transaction.
    Owned<PKIMessage> next(make<PKIMessage>(AD_PKIMessage));
    Owned<ASNSeqOf> more = cert_infos({1});
    // The context still holds the answer's header, since the confirmation left it unchanged. No CA
    // certificate is passed, so the CACA01 used for the first request is not supplied here and
    // recipKID comes from the header.
    ASSERT_EQ(PKIMSG_MakeRequest(next.get(), ctx.get(), 0, PKIBODY_CR, entity().get(),
                                 secret_auth().get(), more.get(), nullptr, nullptr),
              0);
    EXPECT_EQ(hexs(str_of(next->header->transactionID)), hexs(str_of(rsp->transactionID)));
    EXPECT_EQ(hexs(str_of(next->header->recipNonce)), hexs(str_of(rsp->senderNonce)));
    EXPECT_EQ(hexs(str_of(next->header->recipKID)), "CAFE");  // falls back to the answer's
    EXPECT_EQ(hexs(str_of(next->header->senderKID)), hexs(str_of(rsp->recipKID)));

    // Under a transported key (after an encrypted certificate): PBM over SHA-1 keyed by it.
    Owned<PKIContext> kctx((PKIContext *)ASN_Dup((ASN *)ctx.get()));
    Bytes key = rnd(24);
    // The change is made on a duplicate. The original context must keep its shared secret, because
    // the signed variant below is duplicated from it.
    ASSERT_EQ(PKISenderAuthInfo_SetPopEncCertKey(kctx->senderAuthInfo, key.data(), 24), 0);
    Owned<PKIMessage> kc(make<PKIMessage>(AD_PKIMessage));
    ASSERT_EQ(PKIMSG_MakeConfirm(kc.get(), kctx.get(), 0), 0);
    EXPECT_EQ(CMP_VerifyPKIMessage(kc.get(), nullptr, key.data(), 24, 0), 0);
    // The old secret has to fail. Together with the check above, this shows that the transported
    // key took its place in the MAC and was not merely accepted beside it.
    EXPECT_NE(CMP_VerifyPKIMessage(kc.get(), nullptr, (const BYTE *)"s3cret", 6, 0), 0);
    // The algorithm parameters are held as raw DER, so they are decoded separately before the
    // count and salt can be read.
    Owned<PBMParameter> pbm = decode<PBMParameter>(
        AD_PBMParameter, Bytes(kc->header->protectionAlg->parameters->data,
                               kc->header->protectionAlg->parameters->data +
                                   kc->header->protectionAlg->parameters->len));
    ASSERT_TRUE(pbm);
    int32_t count = 0;
    ASNInt_GetInt(&count, pbm->iterationCount);
    // The authentication was given a key and nothing else, so the count and the 8-octet salt are
    // the library's own fixed values. A change to either would alter the messages sent and has to
    // show here.
    EXPECT_EQ(count, 1976);
    EXPECT_EQ(hexs(str_of(pbm->salt)), hexs(Bytes(CMP_PBMSalt, CMP_PBMSalt + 8)));

    // Signed confirmation, and the refusals.
    Owned<PKIContext> sctx((PKIContext *)ASN_Dup((ASN *)ctx.get()));
    // Replaces the secret by a certificate and key in this copy; the answer's header stays, so the
    // confirmation still has something to answer.
    ASSERT_EQ(ASNSeq_NewSetOptional((ASN **)&sctx->senderAuthInfo, &sctx->seq,
                                    (ASN *)sig_auth(fx().clientCert.get()).get()),
              0);
    Owned<PKIMessage> sc(make<PKIMessage>(AD_PKIMessage));
    ASSERT_EQ(PKIMSG_MakeConfirm(sc.get(), sctx.get(), 0), 0);
    EXPECT_EQ(CMP_VerifyPKIMessage(sc.get(), fx().clientCert.get(), nullptr, 0, 0), 0);
    Owned<PKISenderAuthInfo> rev(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
    Owned<Name> who = name("CN=Client,O=krel");
    ASSERT_EQ(PKISenderAuthInfo_SetRevPassPhrase(rev.get(), who.get(), "pass", Nid_SHA1,
                                                 Nid_hmacWithSHA1),
              0);
    // The same context confirmed successfully a moment ago, so the -1 below is due to the
    // revocation pass phrase alone.
    ASSERT_EQ(ASNSeq_NewSetOptional((ASN **)&sctx->senderAuthInfo, &sctx->seq, (ASN *)rev.get()),
              0);
    EXPECT_EQ(PKIMSG_MakeConfirm(sc.get(), sctx.get(), 0), -1);
    Owned<PKIContext> bare(make<PKIContext>(AD_PKIContext));
    EXPECT_EQ(PKIMSG_MakeConfirm(sc.get(), bare.get(), 0), -1);  // no header
    EXPECT_EQ(PKIMSG_MakeConfirm(nullptr, ctx.get(), 0), -1);
}

// Refusals of the request builder, one line each.
TEST(CmpRequest, RefusalTable) {
    // Lists built once and duplicated for the cases that use them, so a case works on its own
    // copy.
    Owned<ASNSeqOf> revs(make<ASNSeqOf>(AD_SeqOfPKIReqInfo));
    {
        Owned<PKIReqInfo> ri(make<PKIReqInfo>(AD_PKIReqInfo));
        PKIReqInfo_SetReqRevInfo(ri.get(), fx().clientCert.get(), 0x4000);
        ASNSeqOf_Add(revs.get(), (ASN *)ri.get());
    }
    Owned<ASNSeqOf> empty(make<ASNSeqOf>(AD_SeqOfPKIReqInfo));
    // Left as created, with no alternative selected. It is a non-null object that still must be
    // refused, with -199, while a null pointer gives -1.
    Owned<PKISenderAuthInfo> none(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
    Owned<PKISenderAuthInfo> pek(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
    const BYTE k16[16] = {1};
    PKISenderAuthInfo_SetPopEncCertKey(pek.get(), k16, 16);
    Owned<PKISenderAuthInfo> noPbe(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
    // The final 0 leaves out pbeAlg. As the loop passes no encryption certificate either, proof
    // method 3 and archiving have nothing to encrypt under and give -196.
    PKISenderAuthInfo_SetSecretValue(noPbe.get(), "r", "s", Nid_SHA1, Nid_hmacWithSHA1, 0);
    Owned<PKISenderAuthInfo> sig = sig_auth(fx().clientCert.get());
    Owned<PKISenderAuthInfo> sec = secret_auth();
    Owned<PKIEntityInfo> ent = entity();
    // Names the request list for a case; the switch in the loop builds it afresh.
    enum Infos { CERT, KUR_NOOLD, POP7, POP3, ARCHIVE, REV, EMPTY };
    // The auth pointers are borrowed from the locals above, which outlive the table. withEntity
    // and withCa decide whether those two arguments are passed or null, and want is the exact
    // return code.
    struct Case {
        const char *what;
        int kind;
        Infos infos;
        const PKISenderAuthInfo *auth;
        bool withEntity, withCa;
        int want;
    } cases[] = {
        {"body ip", PKIBODY_IP, CERT, sec.get(), true, true, -200},
        {"body genp", PKIBODY_GENP, CERT, sec.get(), true, true, -200},
        {"body 21", 21, CERT, sec.get(), true, true, -200},
        {"rr with certInfo", PKIBODY_RR, CERT, sec.get(), true, true, -198},
        {"genm with revInfo", PKIBODY_GENM, REV, sec.get(), true, true, -198},
        {"ir with revInfo", PKIBODY_IR, REV, sec.get(), true, true, -198},
        {"kur without oldCertID", PKIBODY_KUR, KUR_NOOLD, sec.get(), true, true, -192},
        {"popMethod 7", PKIBODY_IR, POP7, sec.get(), true, true, -196},
        {"popMethod 3 without encCert or pbeAlg", PKIBODY_IR, POP3, noPbe.get(), true, true, -196},
        {"archive without encCert or pbeAlg", PKIBODY_IR, ARCHIVE, noPbe.get(), true, true, -196},
        {"sender popEncCertKey", PKIBODY_RR, REV, pek.get(), true, true, -199},
        {"sender unselected", PKIBODY_RR, REV, none.get(), true, true, -199},
        {"no entity", PKIBODY_CR, CERT, sec.get(), false, true, -1},
        {"signed without CA", PKIBODY_RR, REV, sig.get(), true, false, -1},
        {"no request information", PKIBODY_RR, EMPTY, sec.get(), true, true, -1},
        {"no auth", PKIBODY_RR, REV, nullptr, true, true, -1},
        {"rr without entity", PKIBODY_RR, REV, sec.get(), false, true, 0},
    };
    for (const Case &c : cases) {
        Owned<ASNSeqOf> infos;
        switch (c.infos) {
        case CERT: infos = cert_infos({1}); break;
        // A key update with neither an old certificate nor keys. The order matters: the missing
        // oldCertID must be noticed before the builder generates the key pair that the record asks
        // for.
        case KUR_NOOLD: infos = cert_infos({2}, nullptr, 0, false); break;
        case POP7: infos = cert_infos({7}); break;
        case POP3: infos = cert_infos({3}); break;
        case ARCHIVE: infos = cert_infos({2}, nullptr, 1); break;
        case REV: infos.v.reset(ASN_Dup((ASN *)revs.get())); break;
        case EMPTY: infos.v.reset(ASN_Dup((ASN *)empty.get())); break;
        }
        // A new context per case, so a header found after a refusal can only come from that call.
        Owned<PKIContext> ctx(make<PKIContext>(AD_PKIContext));
        PKIContext_Set(ctx.get(), Nid_des_EDE3_CBC);
        Owned<PKIMessage> m(make<PKIMessage>(AD_PKIMessage));
        EXPECT_EQ(PKIMSG_MakeRequest(m.get(), ctx.get(), 0, c.kind,
                                     c.withEntity ? ent.get() : nullptr, c.auth, infos.get(),
                                     c.withCa ? fx().caCert.get() : nullptr, nullptr),
                  c.want)
            << c.what;
        // A refused request must not move the context on, or the next message would continue from
        // one that was not sent. The last row succeeds and is left out.
        if (c.want != 0) {
            EXPECT_EQ(ctx->header, nullptr) << c.what << ": context updated";
        }
        if (c.infos == KUR_NOOLD) {  // refused before a key pair was made for it
            // Generated keys are written into the caller's own records, as BodiesAndKeys shows, so
            // null keys here mean that no pair was made.
            const PKIReqCertInfo *ci =
                (const PKIReqCertInfo *)((PKIReqInfo *)infos->elm[0])->choice;
            EXPECT_EQ(ci->publicKey, nullptr);
            EXPECT_EQ(ci->privateKey, nullptr);
        }
    }
    Owned<PKIMessage> m(make<PKIMessage>(AD_PKIMessage));
    Owned<PKIContext> ctx(make<PKIContext>(AD_PKIContext));
    // The message, the context and the request list are left out in turn. These give the plain -1,
    // not one of the specific codes in the table.
    EXPECT_EQ(PKIMSG_MakeRequest(nullptr, ctx.get(), 0, 9, nullptr, sec.get(), revs.get(), nullptr,
                                 nullptr),
              -1);
    EXPECT_EQ(PKIMSG_MakeRequest(m.get(), nullptr, 0, 9, nullptr, sec.get(), revs.get(), nullptr,
                                 nullptr),
              -1);
    EXPECT_EQ(
        PKIMSG_MakeRequest(m.get(), ctx.get(), 0, 9, nullptr, sec.get(), nullptr, nullptr, nullptr),
        -1);
}

TEST(CmpRequest, BodiesAndKeys) {
    // Key generation into the caller's records, archive under the CA's encryption certificate,
    // key encipherment: the archive control is left out when the key itself is the proof.
    Owned<PKIContext> ctx(make<PKIContext>(AD_PKIContext));
    PKIContext_Set(ctx.get(), Nid_des_EDE3_CBC);
    // The first record asks for a generated key with proof method 2 and archiving. The second,
    // added below, has the fresh key with method 3 and asks for archiving too.
    Owned<ASNSeqOf> infos = cert_infos({2}, nullptr, 1, false);
    Owned<ASNSeqOf> pop3 = cert_infos({3}, nullptr, 1);
    ASNSeqOf_Add(infos.get(), pop3->elm[0]);
    Owned<PKIMessage> m(make<PKIMessage>(AD_PKIMessage));
    // The CA certificate is passed twice, as recipient and as encryption certificate. That is why
    // the CA's private key opens both the archived key and the key sent as proof further down.
    ASSERT_EQ(
        PKIMSG_MakeRequest(m.get(), ctx.get(), 0, PKIBODY_IR, entity("new@krel.test").get(),
                           secret_auth().get(), infos.get(), fx().caCert.get(), fx().caCert.get()),
        0);
    expect_sound(m.get(), nullptr, "s3cret");
    // The generated pair has to reach the caller's record, since the private key would otherwise
    // be known only to the context.
    const PKIReqCertInfo *gen = (const PKIReqCertInfo *)((PKIReqInfo *)infos->elm[0])->choice;
    ASSERT_NE(gen->publicKey, nullptr);
    ASSERT_NE(gen->privateKey, nullptr);
    EXPECT_EQ(CKM_CheckKeyPair(gen->publicKey, gen->privateKey, nullptr), 0);
    // The context's copy has the generated key too.
    const PKIReqCertInfo *kept =
        (const PKIReqCertInfo *)((PKIReqInfo *)ctx->reqInfos->elm[0])->choice;
    // The copy in the context matters later: when the certificate arrives, the response side takes
    // the private key to put beside it from these records.
    EXPECT_EQ(hexs(der_of((ASN *)kept->privateKey)), hexs(der_of((ASN *)gen->privateKey)));
    const ASNSeqOf *crms = (const ASNSeqOf *)m->body->choice;
    const CertReqMsg *first = (const CertReqMsg *)crms->elm[0];
    const CertReqMsg *second = (const CertReqMsg *)crms->elm[1];
    AttributeTypeAndValue *archive =
        SeqOfAttributeTypeAndValue_GetPByNid(first->certReq->controls, Nid_pkiArchiveOptions);
    ASSERT_NE(archive, nullptr);
    Owned<PKIArchiveOptions> opts = decode<PKIArchiveOptions>(
        AD_PKIArchiveOptions,
        Bytes(archive->value->data, archive->value->data + archive->value->len));
    ASSERT_TRUE(opts);
    // Two nested choices lead to the encrypted value. Each select is asserted before its cast,
    // because a wrong alternative would be read as the wrong type.
    ASSERT_EQ(opts->select, ARCHIVE_ENCRYPTED_PRIVKEY);
    const CRMFEncryptedKey *ek = (const CRMFEncryptedKey *)opts->choice;
    ASSERT_EQ(ek->select, ENCKEY_ENCRYPTED_VALUE);
    Bytes plain(4096);
    int plainLen = 0;
    ASSERT_EQ(EncryptedValue_Get((const EncryptedValue *)ek->choice, fx().ca.pki.get(),
                                 plain.data(), &plainLen, 4096, nullptr, nullptr, 0, nullptr),
              0);
    // The buffer is larger than the key, so it is cut to the decrypted length before the
    // comparison with the key's DER.
    plain.resize(plainLen);
    EXPECT_EQ(hexs(plain), hexs(der_of((ASN *)gen->privateKey)));
    // Either the controls are missing altogether or they lack the archive option. The null test
    // comes first so that the lookup is not made on absent controls.
    EXPECT_EQ(second->certReq->controls == nullptr ||
                  SeqOfAttributeTypeAndValue_GetPByNid(second->certReq->controls,
                                                       Nid_pkiArchiveOptions) == nullptr,
              true);
    int method = 0;
    PrivateKeyInfo *pri = nullptr;
    // Method 3 sends the private key itself, encrypted, so checking it needs the CA's private key
    // and yields the recovered key. The caller owns that key and deletes it below.
    EXPECT_EQ(CMP_VerifyPOP(&method, nullptr, &pri, second, fx().ca.pki.get(), nullptr, nullptr),
              0);
    EXPECT_EQ(method, 3);
    EXPECT_NE(pri, nullptr);
    ASN_Delete((ASN *)pri);
    // The alternative name became a non-critical subjectAltName.
    Extension *san =
        Extensions_GetPByNid(first->certReq->certTemplate->extensions, Nid_subjectAltName);
    ASSERT_NE(san, nullptr);
    int critical = -1;
    // The returned value is allocated for the caller and is freed at once, since only the critical
    // flag is wanted.
    free(Extension_Get(nullptr, &critical, san));
    EXPECT_EQ(critical, 0);

    // Archive under the shared secret with its pbeAlg (no encryption certificate).
    Owned<PKIContext> pctx(make<PKIContext>(AD_PKIContext));
    Owned<ASNSeqOf> pinfos = cert_infos({2}, nullptr, 1);
    Owned<PKIMessage> pm(make<PKIMessage>(AD_PKIMessage));
    // No certificate is passed for encryption. The pbeAlg that secret_auth sets by default is what
    // lets archiving work here; the same request without it is refused with -196 in RefusalTable.
    ASSERT_EQ(PKIMSG_MakeRequest(pm.get(), pctx.get(), 0, PKIBODY_CR, entity().get(),
                                 secret_auth().get(), pinfos.get(), nullptr, nullptr),
              0);
    const CertReqMsg *pc = (const CertReqMsg *)((ASNSeqOf *)pm->body->choice)->elm[0];
    archive = SeqOfAttributeTypeAndValue_GetPByNid(pc->certReq->controls, Nid_pkiArchiveOptions);
    ASSERT_NE(archive, nullptr);
    opts = decode<PKIArchiveOptions>(
        AD_PKIArchiveOptions,
        Bytes(archive->value->data, archive->value->data + archive->value->len));
    ASSERT_TRUE(opts);
    plainLen = 0;
    // The earlier resize shrank the buffer to the first key's length, so it is brought back to the
    // 4096 octets announced in the call.
    plain.assign(4096, 0);
    // Opened with the pass phrase and its length 6 instead of a private key. The result must be
    // the fresh key, as this record supplied one and nothing was generated.
    ASSERT_EQ(EncryptedValue_Get((const EncryptedValue *)((CRMFEncryptedKey *)opts->choice)->choice,
                                 nullptr, plain.data(), &plainLen, 4096, (BYTE *)"s3cret", nullptr,
                                 6, nullptr),
              0);
    plain.resize(plainLen);
    EXPECT_EQ(hexs(plain), hexs(der_of((ASN *)fx().fresh.pki.get())));

    // Key update carries the old certificate's id; revocation and general messages.
    Owned<ASNSeqOf> kur = cert_infos({2}, fx().clientCert.get());
    Owned<PKIMessage> km(make<PKIMessage>(AD_PKIMessage));
    Owned<PKIContext> kctx(make<PKIContext>(AD_PKIContext));
    ASSERT_EQ(PKIMSG_MakeRequest(km.get(), kctx.get(), 0, PKIBODY_KUR, entity().get(),
                                 sig_auth(fx().clientCert.get()).get(), kur.get(),
                                 fx().caCert.get(), nullptr),
              0);
    expect_sound(km.get(), fx().clientCert.get(), nullptr);
    const CertReqMsg *kc = (const CertReqMsg *)((ASNSeqOf *)km->body->choice)->elm[0];
    EXPECT_NE(SeqOfAttributeTypeAndValue_GetPByNid(kc->certReq->controls, Nid_oldCertID), nullptr);

    Owned<ASNSeqOf> rr(make<ASNSeqOf>(AD_SeqOfPKIReqInfo));
    // A mask of 0 stands for no stated reason and must leave revocationReason out; 0x4000 must
    // come back unchanged. The checks below rely on this order, with the reason at i == 1.
    for (int mask : {0, 0x4000}) {
        Owned<PKIReqInfo> ri(make<PKIReqInfo>(AD_PKIReqInfo));
        PKIReqInfo_SetReqRevInfo(ri.get(), fx().clientCert.get(), mask);
        ASNSeqOf_Add(rr.get(), (ASN *)ri.get());
    }
    Owned<PKIMessage> rm(make<PKIMessage>(AD_PKIMessage));
    Owned<PKIContext> rctx(make<PKIContext>(AD_PKIContext));
    // The entity may be null for a revocation: the serial number, issuer and subject are checked
    // against the certificate being revoked.
    ASSERT_EQ(PKIMSG_MakeRequest(rm.get(), rctx.get(), 0, PKIBODY_RR, nullptr, secret_auth().get(),
                                 rr.get(), fx().caCert.get(), nullptr),
              0);
    expect_sound(rm.get(), nullptr, "s3cret");
    const ASNSeqOf *rds = (const ASNSeqOf *)rm->body->choice;
    ASSERT_EQ(rds->size, 2);
    for (int i = 0; i < 2; i++) {
        const RevDetails *rd = (const RevDetails *)rds->elm[i];
        EXPECT_EQ(hexs(der_of((ASN *)rd->certDetails->serialNumber)),
                  hexs(der_of((ASN *)fx().clientCert->tbsCertificate->serialNumber)));
        EXPECT_EQ(Name_Compare(rd->certDetails->issuer, fx().clientCert->tbsCertificate->issuer),
                  0);
        EXPECT_EQ(Name_Compare(rd->certDetails->subject, fx().clientCert->tbsCertificate->subject),
                  0);
        EXPECT_EQ(rd->revocationReason != nullptr, i == 1);
        if (i == 1) {
            EXPECT_EQ(ReasonFlags_Get(rd->revocationReason), 0x4000);
        }
    }
}

TEST(CmpRequest, PiecesAndKeyPolicyRequest) {
    // Nonces: 16 fresh octets each.
    Owned<ASNStr> a(make<ASNStr>(AD_OctetString)), b(make<ASNStr>(AD_OctetString));
    ASSERT_EQ(PKIMSG_MakeNonce(a.get()), 0);
    ASSERT_EQ(PKIMSG_MakeNonce(b.get()), 0);
    EXPECT_EQ(a->len, 16);
    EXPECT_NE(hexs(str_of(a.get())), hexs(str_of(b.get())));
    EXPECT_EQ(PKIMSG_MakeNonce(nullptr), -1);
    // Headers: NULL names refused; absent pieces stay absent.
    Owned<PKIHeader> h(make<PKIHeader>(AD_PKIHeader));
    Owned<Name> n = name("CN=A");
    EXPECT_EQ(PKIMSG_MakePKIHeader(h.get(), nullptr, n.get(), 0, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
              -1);
    EXPECT_EQ(PKIMSG_MakePKIHeader(nullptr, n.get(), n.get(), 0, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
              -1);
    // The time 0 and the null pieces are accepted; the two names are the pieces that may not be
    // null. The nonce passed in must appear as senderNonce, not recipNonce.
    ASSERT_EQ(PKIMSG_MakePKIHeader(h.get(), n.get(), n.get(), 0, nullptr, nullptr, nullptr, nullptr,
                                   a.get(), nullptr),
              0);
    EXPECT_EQ(hexs(str_of(h->senderNonce)), hexs(str_of(a.get())));
    EXPECT_EQ(h->protectionAlg, nullptr);
    EXPECT_EQ(h->transactionID, nullptr);
    EXPECT_EQ(dialect("PKIHeader", {der_of((ASN *)h.get())}), "ok");
    // RevDetails.
    Owned<RevDetails> rd(make<RevDetails>(AD_RevDetails));
    // The serial number is required even when both names are given. The next call shows the
    // reverse: with a serial number the names may be left out.
    EXPECT_EQ(PKIMSG_MakeRevDetails(rd.get(), nullptr, n.get(), n.get(), 0, nullptr), -200);
    Owned<ASNInt> serial = integer(4711);
    ASSERT_EQ(PKIMSG_MakeRevDetails(rd.get(), serial.get(), nullptr, nullptr, 0x8000, nullptr), 0);
    EXPECT_EQ(rd->certDetails->issuer, nullptr);
    EXPECT_EQ(ReasonFlags_Get(rd->revocationReason), 0x8000);
    // CertReqMsg without a key: no proof of possession, no public key.
    Owned<CertReqMsg> crm(make<CertReqMsg>(AD_CertReqMsg));
    Owned<PKIReqInfo> ri(make<PKIReqInfo>(AD_PKIReqInfo));
    // The second argument 1 marks a record without a key, and archiving is requested as well. With
    // no key there is nothing to archive, so the controls must be absent rather than empty.
    PKIReqInfo_SetReqCertInfo(ri.get(), 1, 0, 1, Nid_sha1WithRSAEncryption, 1024, nullptr, nullptr,
                              nullptr, nullptr);
    Owned<AlgorithmIdentifier> tdes = alg(101);
    ASSERT_EQ(PKIMSG_MakeCertReqMsg(crm.get(), 5, entity().get(), secret_auth().get(),
                                    (PKIReqCertInfo *)ri->choice, nullptr, tdes.get()),
              0);
    EXPECT_EQ(crm->pop, nullptr);
    EXPECT_EQ(crm->certReq->certTemplate->publicKey, nullptr);
    EXPECT_EQ(crm->certReq->controls, nullptr);
    EXPECT_EQ(dialect("CertReqMsg", {der_of((ASN *)crm.get())}), "ok");
    // A method with nothing to build (above 9): no proof rather than an empty choice.
    Owned<CertReqMsg> odd(make<CertReqMsg>(AD_CertReqMsg));
    Owned<PKIReqInfo> ri10(make<PKIReqInfo>(AD_PKIReqInfo));
    // The key is supplied this time, so the template must still carry it although no proof can be
    // built for the method.
    PKIReqInfo_SetReqCertInfo(ri10.get(), 0, 10, 0, Nid_sha1WithRSAEncryption, 1024,
                              fx().fresh.spki.get(), fx().fresh.pki.get(), nullptr, nullptr);
    ASSERT_EQ(PKIMSG_MakeCertReqMsg(odd.get(), 0, entity().get(), secret_auth().get(),
                                    (PKIReqCertInfo *)ri10->choice, nullptr, tdes.get()),
              0);
    EXPECT_EQ(odd->pop, nullptr);
    EXPECT_NE(odd->certReq->certTemplate->publicKey, nullptr);
    EXPECT_EQ(dialect("CertReqMsg", {der_of((ASN *)odd.get())}), "ok");
    // Even a record without a key needs an entity.
    EXPECT_EQ(PKIMSG_MakeCertReqMsg(crm.get(), 5, nullptr, secret_auth().get(),
                                    (PKIReqCertInfo *)ri->choice, nullptr, tdes.get()),
              -1);

    // The key-policy request: MAC'd (the requester unnamed) or signed (the requester named).
    for (bool signed_ : {false, true}) {
        Owned<PKIContext> ctx(make<PKIContext>(AD_PKIContext));
        Owned<PKIMessage> m(make<PKIMessage>(AD_PKIMessage));
        // The reference and secret are passed both times. Adding a certificate with its key is
        // what switches the request to a signature, as the selected authentication shows at the
        // end of the loop.
        ASSERT_EQ(PKIMSG_MakeKeyPolicyReq(m.get(), ctx.get(), "ref-77", "s3cret",
                                          signed_ ? fx().clientCert.get() : nullptr,
                                          signed_ ? fx().client.pki.get() : nullptr, 1,
                                          fx().caCert.get(), fx().caCert.get()),
                  0);
        expect_sound(m.get(), signed_ ? fx().clientCert.get() : nullptr, "s3cret");
        ASSERT_EQ(m->body->select, PKIBODY_GENM);
        const ASNSeqOf *g = (const ASNSeqOf *)m->body->choice;
        ASSERT_EQ(g->size, 1);
        // The request travels as one typed value whose content is raw DER, so it is decoded before
        // its fields are examined.
        const InfoTypeAndValue *itv = (const InfoTypeAndValue *)g->elm[0];
        Owned<KeyPolicyRequest> kpr = decode<KeyPolicyRequest>(
            AD_KeyPolicyRequest,
            Bytes(itv->infoValue->data, itv->infoValue->data + itv->infoValue->len));
        ASSERT_TRUE(kpr);
        EXPECT_EQ(kpr->nonce->len, 16);
        EXPECT_EQ(hexs(str_of(kpr->reference)), hexs(Bytes{'r', 'e', 'f', '-', '7', '7'}));
        EXPECT_NE(kpr->flag, nullptr);
        EXPECT_EQ(kpr->requester != nullptr, signed_);
        EXPECT_EQ(dialect("KeyPolicyRequest", {der_of((ASN *)kpr.get())}), "ok");
        EXPECT_EQ(ctx->senderAuthInfo->select,
                  signed_ ? PKISENDER_CERT_AND_PRIKEY : PKISENDER_SECRET_VALUE);
    }
    Owned<PKIContext> ctx(make<PKIContext>(AD_PKIContext));
    Owned<PKIMessage> m(make<PKIMessage>(AD_PKIMessage));
    // The second certificate argument is missing here and the reference in the next call; both
    // give -1 although the secret is present.
    EXPECT_EQ(PKIMSG_MakeKeyPolicyReq(m.get(), ctx.get(), "r", "s", nullptr, nullptr, 0,
                                      fx().caCert.get(), nullptr),
              -1);
    EXPECT_EQ(PKIMSG_MakeKeyPolicyReq(m.get(), ctx.get(), nullptr, "s", nullptr, nullptr, 0,
                                      fx().caCert.get(), fx().caCert.get()),
              -1);
}

}  // namespace
