// The client's check and resolution of answers: every refusal in its order, pairing by
// certReqId, encrypted certificates opened with the requester's key, revocation, general,
// key-policy and error answers. Answers are built here from the message types and protected by
// the message layer; one is built and protected independently in Python (pyasn1, hashlib/hmac,
// python3-cryptography).
#include "cmp_test_util.h"

using namespace cmptest;

namespace {

const time_t kT0 = 1800000000;  // every answer's messageTime; checks pass their own time
const char *kSecret = "s3cret-value";
// The two names go into the certificates and into the header names alike. The check compares
// answers with the request's names, so both uses must stay equal.
const char *kClientDn = "CN=Client,O=krel";
const char *kCaDn = "CN=CMP CA,O=krel";

// One CA issues the certificates, and other serves as the wrong signer. Entries of req and issued
// belong together by index: issued[i] certifies req[i], and the tests use the same i as certReqId.
struct Fx {
    Key ca = rsa_pair(2048);
    Key other = rsa_pair(1024);
    Key client = rsa_pair(1024);
    Key req[3] = {rsa_pair(1024), rsa_pair(1024), rsa_pair(1024)};
    Owned<Certificate> caCert, clientCert, issued[3];
    Fx() {
        CertSpec cs{kCaDn, kCaDn, 1};
        cs.ca = 1;
        // Self-signed, so no issuer certificate is passed; the later certificates pass caCert,
        // which must therefore be built first.
        caCert = make_cert(cs, ca.spki.get(), ca.pki.get(), &sha256, nullptr);
        CertSpec cl{kClientDn, kCaDn, 2};
        clientCert = make_cert(cl, client.spki.get(), ca.pki.get(), &sha256, caCert.get());
        for (int i = 0; i < 3; i++) {
            // Subject and serial differ for each index (EE 0 with 10 up to EE 2 with 12), so a
            // certificate delivered for the wrong request shows in a byte comparison.
            std::string dn = "CN=EE " + std::to_string(i) + ",O=krel";
            CertSpec s{dn, kCaDn, 10 + i};
            issued[i] = make_cert(s, req[i].spki.get(), ca.pki.get(), &sha256, caCert.get());
        }
    }
};
// Built on first use and then shared. Tests alter their own contexts and answers, not this set.
Fx &fx() {
    static Fx f;
    return f;
}

// The member created (empty without src, else a copy of src), replacing what was there.
template <class T>
void set_opt(ASNSeq *seq, T *&member, const ASN *src) {
    // A failing ASSERT leaves this helper but not the test that called it; the test goes on with
    // the failure recorded.
    if (src == nullptr) {
        ASSERT_EQ(ASNSeq_NewOptional((ASN **)&member, seq), 0);
    } else {
        ASSERT_EQ(ASNSeq_NewSetOptional((ASN **)&member, seq, src), 0);
    }
}
template <class T>
void del_opt(ASNSeq *seq, T *&member) {
    // An absent member is left alone, so a case can delete a field without knowing whether it was
    // set.
    if (member != nullptr) ASNSeq_DelOptional((ASN **)&member, seq);
}
void set_octets(ASNSeq *seq, ASNStr *&member, const Bytes &b) {
    // An existing member is kept and its content overwritten. The nonce cases use this to put 15
    // or 17 octets where the constructor had put 16.
    if (member == nullptr) {
        ASSERT_EQ(ASNSeq_NewOptional((ASN **)&member, seq), 0);
    }
    ASNStr_Set(member, b.data(), (int32_t)b.size());
}
// A directoryName; an empty Name for dn NULL.
void set_dir(GeneralName *gn, const char *dn) {
    Owned<Name> n = dn != nullptr ? name(dn) : Owned<Name>(make<Name>(AD_Name));
    // Selecting the alternative makes this an empty list of RDNs. A Name with nothing selected
    // would be an incomplete value, not an empty name.
    if (dn == nullptr) ASNChoice_Select(n.get(), NAME_RDN_SEQUENCE);  // no RDNs
    ASSERT_EQ(GenName_Set(gn, GENNAME_DIRECTORY_NAME, n.get()), 0);
}
Bytes octets(const ASNStr *s) { return s ? Bytes(s->data, s->data + s->len) : Bytes(); }
// Takes an untyped pointer, so the argument must point at the start of a message object. Null
// gives empty bytes, which means two absent objects compare equal.
Bytes der(const void *v) { return v ? der_of((ASN *)v) : Bytes(); }

// How the requester authenticates itself, which decides what protection its answer may carry. The
// pass phrase variant uses kSecret too, so the same MAC'd answers suit both.
enum class Auth { Secret, Signature, PassPhrase };

// The context as a request left it: the request's header, the sender authentication, one
// certificate request per key (ids 0 .. n-1) and the CA certificate.
struct Ctx {
    Owned<PKIContext> ctx{make<PKIContext>(AD_PKIContext)};
    // With tid false the context looks like one after a first request, which has no transactionID.
    // With caNamed false the recipient is an empty name and no CA certificate is stored.
    Ctx(Auth auth, int n, int popMethod = 2, bool tid = true, bool caNamed = true) {
        PKIContext *c = ctx.get();
        EXPECT_EQ(PKIContext_Set(c, Nid_des_EDE3_CBC), 0);
        Owned<PKIHeader> h(make<PKIHeader>(AD_PKIHeader));
        ASNInt_SetInt(h->pvno, 1);
        // A signing requester is named by its certificate's subject; the other two send an empty
        // name. The answer's recipient is compared with this field.
        set_dir(h->sender, auth == Auth::Signature ? kClientDn : nullptr);
        set_dir(h->recipient, caNamed ? kCaDn : nullptr);
        set_octets(&h->seq, h->senderNonce, rnd(16));
        if (tid) set_octets(&h->seq, h->transactionID, rnd(16));
        set_opt(&c->seq, c->header, (ASN *)h.get());
        Owned<PKISenderAuthInfo> a(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
        // The secret is set up with SHA-256 while Answer builds its MAC with SHA-1. Valid answers
        // must pass all the same, so the check has to take the parameters from the answer's
        // header.
        if (auth == Auth::Secret)
            EXPECT_EQ(PKISenderAuthInfo_SetSecretValue(a.get(), "1234", kSecret, Nid_SHA256,
                                                       Nid_hmacWithSHA1, 0),
                      0);
        else if (auth == Auth::Signature)
            EXPECT_EQ(
                PKISenderAuthInfo_SetCertAndPriKey(a.get(), fx().clientCert.get(),
                                                   fx().client.pki.get(), nullptr, Nid_SHA256),
                0);
        else
            EXPECT_EQ(PKISenderAuthInfo_SetRevPassPhrase(a.get(), name(kClientDn).get(), kSecret,
                                                         Nid_SHA1, Nid_hmacWithSHA1),
                      0);
        set_opt(&c->seq, c->senderAuthInfo, (ASN *)a.get());
        ASNSeq_NewOptional((ASN **)&c->reqInfos, &c->seq);
        // i serves as key index and, through its position in the list, as certReqId. There are
        // three keys, so n may be at most 3.
        for (int i = 0; i < n; i++) add_cert_req(popMethod, false, i);
        if (caNamed) set_opt(&c->seq, c->caCert, (ASN *)fx().caCert.get());
    }
    void add_cert_req(int popMethod, bool withoutKey, int key) {
        Owned<PKIReqInfo> ri(make<PKIReqInfo>(AD_PKIReqInfo));
        const Key &k = fx().req[key];
        // Without a key both pointers are null and the flag is set, so the record asks for a
        // certificate that will have no private key beside it.
        EXPECT_EQ(
            PKIReqInfo_SetReqCertInfo(ri.get(), withoutKey, popMethod, 0, Nid_sha1WithRSAEncryption,
                                      1024, withoutKey ? nullptr : k.spki.get(),
                                      withoutKey ? nullptr : k.pki.get(), nullptr, nullptr),
            0);
        ASNSeqOf_Add(ctx->reqInfos, (ASN *)ri.get());
    }
    PKIHeader *header() const { return ctx->header; }
};

// One answer under construction: a header that answers the context's request, a body.
struct Answer {
    Owned<PKIHeader> h{make<PKIHeader>(AD_PKIHeader)};
    Owned<PKIBody> b{make<PKIBody>(AD_PKIBody)};
    Answer(const Ctx &c, int kind, bool signature = false) {
        const PKIHeader *req = c.header();
        ASNInt_SetInt(h->pvno, 1);
        // Sender and recipient are the request's, exchanged. Cases that test names overwrite them
        // afterwards.
        h->sender->asn.copy(&h->sender->asn, &req->recipient->asn);
        h->recipient->asn.copy(&h->recipient->asn, &req->sender->asn);
        set_opt(&h->seq, h->messageTime, nullptr);
        ASNUTCTime_SetByTimeT(h->messageTime, kT0);
        set_octets(&h->seq, h->recipNonce, octets(req->senderNonce));
        set_octets(&h->seq, h->senderNonce, rnd(16));
        // A request with a transactionID gets it back; a first request gets a new random one, as a
        // CA would assign it.
        set_octets(&h->seq, h->transactionID,
                   req->transactionID ? octets(req->transactionID) : rnd(16));
        if (signature) {
            set_opt(&h->seq, h->protectionAlg, (ASN *)alg(388).get());
        } else {
            // Built only for its MAC algorithm with parameters, which the header needs. The secret
            // itself is given later, in message().
            Owned<PKISenderAuthInfo> a(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
            PKISenderAuthInfo_SetSecretValue(a.get(), "1234", kSecret, Nid_SHA1, Nid_hmacWithSHA1,
                                             0);
            set_opt(&h->seq, h->protectionAlg, (ASN *)((PKISecretValue *)a->choice)->macAlg);
        }
        EXPECT_EQ(ASNChoice_Select(b.get(), kind), 0);
    }
    // The cast is unchecked, so this and add_response are meant for the kinds whose body is a
    // CertRepMessage: ip, cp, kup and ccp in these tests.
    CertRepMessage *rep() const { return (CertRepMessage *)b->choice; }
    // A CertResponse: form 0 none, 1 plain certificate, 2 certificate encrypted to key `to`
    // under the transported key `symm` (triple DES).
    void add_response(int id, int status, int form, int cert, int to = -1,
                      const Bytes &symm = Bytes(24, 0x5C)) {
        Owned<CertResponse> r(make<CertResponse>(AD_CertResponse));
        ASNInt_SetInt(r->certReqId, id);
        PKIStatusInfo_Set(r->status, status, nullptr, 0);
        if (form != 0) {
            // The key pair part is optional and is left out for form 0, which gives a response
            // with a status alone. For the others, form is passed on directly as the choice to
            // select.
            ASNSeq_NewOptional((ASN **)&r->certifiedKeyPair, &r->seq);
            CertOrEncCert *c = r->certifiedKeyPair->certOrEncCert;
            ASSERT_EQ(ASNChoice_Select(c, form), 0);
            if (form == 1) {
                c->choice->copy(c->choice, (ASN *)fx().issued[cert].get());
            } else {
                // A negative cert encrypts 200 random octets instead of a certificate. Decryption
                // then succeeds but decoding cannot, which separates -182 from -181.
                Bytes d = cert >= 0 ? der(fx().issued[cert].get()) : rnd(200);
                // The receiving key is the certificate's own unless to names another. With cert -1
                // there is no matching key, so to must be given or the index would be -1.
                ASSERT_EQ(
                    EncryptedValue_Set((EncryptedValue *)c->choice, d.data(), (int)d.size(),
                                       symm.data(), (int)symm.size(), alg(101).get(),
                                       fx().req[to < 0 ? cert : to].spki.get(), alg(134).get()),
                    0);
            }
        }
        ASNSeqOf_Add(rep()->response, (ASN *)r.get());
    }
    // Protected with the shared secret (or pw), or signed with the CA key (or signer).
    Owned<PKIMessage> message(const char *pw = kSecret, const Key *signer = nullptr) {
        Owned<PKIMessage> m(make<PKIMessage>(AD_PKIMessage));
        const Key &k = signer ? *signer : fx().ca;
        // Both a signing key and a password are supplied; the algorithm set in the header by the
        // constructor decides which protection is made. The header and body stay usable, so a test
        // can change them and ask for another message.
        EXPECT_EQ(CMP_MakePKIMessage(m.get(), h.get(), b.get(), k.pki.get(), fx().caCert.get(),
                                     nullptr, (const BYTE *)pw, (int)strlen(pw), nullptr),
                  0);
        // What goes on the wire and comes back.
        return decode<PKIMessage>(AD_PKIMessage, der(m.get()));
    }
};

Owned<PKIRepInfo> new_rep() { return Owned<PKIRepInfo>(make<PKIRepInfo>(AD_PKIRepInfo)); }

// The refusals of the check, each on an otherwise valid answer, in the order of the tests.
TEST(CmpVerifyResponse, RefusalsInOrder) {
    // One context serves the whole table. That works because the check leaves it unchanged, which
    // is asserted after the table.
    Ctx c(Auth::Secret, 1);
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas cannot capture. The context is passed in for
        // the cases that derive their change from the request.
        void (*change)(Answer &, const Ctx &);
        int rc;
    } cases[] = {
        {"valid", [](Answer &, const Ctx &) {}, 0},
        {"pvno 2", [](Answer &a, const Ctx &) { ASNInt_SetInt(a.h->pvno, 2); }, -200},
        {"recipient a URI",
         [](Answer &a, const Ctx &) { GenName_Set(a.h->recipient, GENNAME_URI, "cmp:client", 10); },
         -199},
        {"recipient another name", [](Answer &a, const Ctx &) { set_dir(a.h->recipient, kCaDn); },
         -198},
        {"sender a DNS name",
         [](Answer &a, const Ctx &) {
             GenName_Set(a.h->sender, GENNAME_DNS_NAME, "ca.example", 10);
         },
         -197},
        {"sender another name",
         [](Answer &a, const Ctx &) { set_dir(a.h->sender, "CN=Other CA,O=krel"); }, -196},
        {"no recipNonce", [](Answer &a, const Ctx &) { del_opt(&a.h->seq, a.h->recipNonce); },
         -195},
        {"recipNonce changed", [](Answer &a, const Ctx &) { a.h->recipNonce->data[15] ^= 1; },
         -194},
        {"recipNonce a proper prefix",
         [](Answer &a, const Ctx &c) {
             // The first 15 octets of the right nonce. A comparison over the shorter length would
             // accept it, so this pins that the lengths are compared too.
             Bytes n = octets(c.header()->senderNonce);
             n.pop_back();
             set_octets(&a.h->seq, a.h->recipNonce, n);
         },
         -194},
        {"recipNonce longer",
         [](Answer &a, const Ctx &c) {
             // The right 16 octets followed by a zero. A comparison over the request's length
             // would accept this one.
             Bytes n = octets(c.header()->senderNonce);
             n.push_back(0);
             set_octets(&a.h->seq, a.h->recipNonce, n);
         },
         -194},
        {"no senderNonce", [](Answer &a, const Ctx &) { del_opt(&a.h->seq, a.h->senderNonce); },
         -193},
        {"no transactionID", [](Answer &a, const Ctx &) { del_opt(&a.h->seq, a.h->transactionID); },
         -192},
        {"another transactionID",
         [](Answer &a, const Ctx &) { a.h->transactionID->data[0] ^= 0x80; }, -191},
        {"no protectionAlg", [](Answer &a, const Ctx &) { del_opt(&a.h->seq, a.h->protectionAlg); },
         -190},
    };
    for (const Case &k : cases) {
        Answer a(c, PKIBODY_IP);
        a.add_response(0, 0, 1, 0);
        // The change is made before the message is protected, so the MAC covers the altered
        // header. A refusal therefore comes from the test of that field and not from a failed MAC,
        // which would be -188.
        k.change(a, c);
        Owned<PKIMessage> m = a.message();
        ASSERT_TRUE(m) << k.what;
        EXPECT_EQ(PKIMSG_VerifyResponse(m.get(), c.ctx.get(), kT0), k.rc) << k.what;
    }

    // Protection and message time, with a fixed check time.
    Answer a(c, PKIBODY_IP);
    a.add_response(0, 0, 1, 0);
    Owned<PKIMessage> good = a.message();
    // Offsets from the message time of up to 7200 seconds pass both ways. On the late side 7201
    // still passes and 7202 is refused, with the same code as a failed MAC.
    struct Time {
        time_t at;
        int rc;
    } times[] = {
        {kT0 + 7200, 0}, {kT0 - 7200, 0}, {kT0 + 7201, 0}, {kT0 + 7202, -188}, {kT0 - 7202, -188}};
    for (const Time &t : times)
        EXPECT_EQ(PKIMSG_VerifyResponse(good.get(), c.ctx.get(), t.at), t.rc) << t.at - kT0;
    // A protection algorithm no sender authentication uses (after the transaction tests).
    Owned<PKIMessage> md5 = a.message();
    // Exchanged after the message was protected, so the MAC no longer fits either. Getting -189
    // and not -188 shows that the algorithm is tested before the MAC.
    md5->header->protectionAlg->seq.asn.copy(&md5->header->protectionAlg->seq.asn,
                                             (ASN *)alg(98).get());
    EXPECT_EQ(PKIMSG_VerifyResponse(md5.get(), c.ctx.get(), kT0), -189);
    // The password differs from the shared secret only in the case of its last letter.
    EXPECT_EQ(PKIMSG_VerifyResponse(a.message("s3cret-valuE").get(), c.ctx.get(), kT0), -188);
    // Damages the message in place, so it has to follow the time checks that use it.
    good->protection->data[5] ^= 1;
    EXPECT_EQ(PKIMSG_VerifyResponse(good.get(), c.ctx.get(), kT0), -188);

    // The check changes nothing, and needs a request header and a usable authentication.
    Bytes before = der(c.ctx.get());
    Owned<PKIMessage> fine = a.message();
    EXPECT_EQ(PKIMSG_VerifyResponse(fine.get(), c.ctx.get(), kT0), 0);
    EXPECT_EQ(hexs(der(c.ctx.get())), hexs(before));
    EXPECT_EQ(PKIMSG_VerifyResponse(nullptr, c.ctx.get(), kT0), -1);
    EXPECT_EQ(PKIMSG_VerifyResponse(fine.get(), nullptr, kT0), -1);
    // A second context loses its header, because the first is still needed whole for the checks
    // that follow.
    Ctx noHeader(Auth::Secret, 1);
    del_opt(&noHeader.ctx->seq, noHeader.ctx->header);
    EXPECT_EQ(PKIMSG_VerifyResponse(fine.get(), noHeader.ctx.get(), kT0), -1);
    Owned<PKIRepInfo> rep = new_rep();
    EXPECT_EQ(PKIMSG_ResolveResponse(rep.get(), noHeader.ctx.get(), fine.get(), kT0), -1);
    const BYTE key[16] = {1};
    // A transported key serves for confirmations and cannot check an answer. This replaces the
    // shared secret in c, so nothing after this point can expect a valid answer to pass.
    ASSERT_EQ(PKISenderAuthInfo_SetPopEncCertKey(c.ctx->senderAuthInfo, key, 16), 0);
    EXPECT_EQ(PKIMSG_VerifyResponse(fine.get(), c.ctx.get(), kT0), -1);
    del_opt(&c.ctx->seq, c.ctx->senderAuthInfo);
    EXPECT_EQ(PKIMSG_VerifyResponse(fine.get(), c.ctx.get(), kT0), -1);
}

// Which protection fits which sender authentication.
TEST(CmpVerifyResponse, ProtectionBySenderAuthentication) {
    // A null signer stands for the CA key. The code tells two failures apart: -189 for a kind of
    // protection that does not suit the requester, -188 for a suitable one that does not verify.
    struct Case {
        const char *what;
        Auth auth;
        bool signedAnswer;
        bool withCaCert;
        const Key *signer;
        int rc;
    } cases[] = {
        {"signature, signed by the CA", Auth::Signature, true, true, nullptr, 0},
        {"signature, signed by another key", Auth::Signature, true, true, &fx().other, -188},
        {"signature, MAC answer", Auth::Signature, false, true, nullptr, -189},
        {"secret, signed by the CA", Auth::Secret, true, true, nullptr, 0},
        {"secret, signed, no CA certificate", Auth::Secret, true, false, nullptr, -189},
        {"pass phrase, MAC answer", Auth::PassPhrase, false, true, nullptr, 0},
        {"pass phrase, signed answer", Auth::PassPhrase, true, true, nullptr, -189},
    };
    for (const Case &k : cases) {
        Ctx c(k.auth, 1);
        // A signed answer cannot be verified without the CA certificate, so for a shared-secret
        // requester it counts as unsuitable protection rather than as a bad signature.
        if (!k.withCaCert) del_opt(&c.ctx->seq, c.ctx->caCert);
        // A secret holder may receive either protection, a signing requester needs a signature and
        // a pass phrase holder needs a MAC. The table covers both sides of those rules.
        Answer a(c, PKIBODY_CP, k.signedAnswer);
        a.add_response(0, 0, 1, 0);
        Owned<PKIMessage> m = a.message(kSecret, k.signer);
        EXPECT_EQ(PKIMSG_VerifyResponse(m.get(), c.ctx.get(), kT0), k.rc) << k.what;
    }
    // md5WithRSA passes the first test and fails the message check.
    Ctx c(Auth::Signature, 1);
    Answer a(c, PKIBODY_CP, true);
    a.add_response(0, 0, 1, 0);
    Owned<PKIMessage> m = a.message();
    Owned<AlgorithmIdentifier> md5rsa = alg(54);
    // The header is altered after signing, so the signature does not match the algorithm now
    // named. The code -188 shows that the answer got past the test for suitable protection.
    m->header->protectionAlg->seq.asn.copy(&m->header->protectionAlg->seq.asn, (ASN *)md5rsa.get());
    EXPECT_EQ(PKIMSG_VerifyResponse(m.get(), c.ctx.get(), kT0), -188);
}

// The answer's PBM count is the sender's: bounded before any derivation, by the check and by
// the resolution, whatever the body (an error answer refused so is not stored either).
TEST(CmpVerifyResponse, IterationCap) {
    for (const CapCase &k : cap_cases(CMP_MAX_ITERATIONS)) {
        for (int kind : {PKIBODY_IP, PKIBODY_ERROR}) {
            Ctx c(Auth::Secret, 1);
            Answer a(c, kind);
            if (kind == PKIBODY_IP) a.add_response(0, 0, 1, 0);
            // An allowed count must be in place before the message is protected, since the MAC is
            // computed with it.
            if (k.allowed) set_pbm_count(a.h->protectionAlg, k.count);
            Owned<PKIMessage> m = a.message();
            ASSERT_TRUE(m);
            // A refused count is written into the finished message instead, so building the test
            // does not run the long derivation. The MAC no longer fits, which does not matter
            // because the count must be refused before it is looked at.
            if (!k.allowed) set_pbm_count(m->header->protectionAlg, k.count);
            // Counts key derivations. One is expected for an allowed count and none for a refused
            // one, which proves that the refusal comes before the work and not after it.
            DeriveCounter seen(CMP_MAX_ITERATIONS);
            EXPECT_EQ(PKIMSG_VerifyResponse(m.get(), c.ctx.get(), kT0),
                      k.allowed ? 0 : PKIRESP_ERR_ITERATIONS)
                << k.what;
            EXPECT_EQ(seen.calls(), k.allowed ? 1 : 0) << k.what;
            // Cleared so that the resolution is counted by itself: it too must derive the key
            // once, not twice.
            seen.reset();
            Owned<PKIRepInfo> rep = new_rep();
            EXPECT_EQ(PKIMSG_ResolveResponse(rep.get(), c.ctx.get(), m.get(), kT0),
                      k.allowed ? 0 : PKIRESP_ERR_ITERATIONS)
                << k.what << " " << kind;
            EXPECT_EQ(seen.calls(), k.allowed ? 1 : 0) << k.what;
            // An error answer with a bad MAC is normally stored with -187. One refused for its
            // count must leave the result empty, like the other body.
            if (!k.allowed) {
                EXPECT_EQ(rep->select, 0) << k.what;
            }
        }
    }
}

TEST(CmpVerifyResponse, NamesAndTransactionOfAFirstRequest) {
    // A request built without a CA certificate named an empty recipient.
    Ctx anon(Auth::Secret, 1, 2, false, false);
    Answer named(anon, PKIBODY_IP);
    // Overrides the empty name that the constructor copied from the request. Even the CA's real
    // name is refused, since the sender has to equal the recipient that was named, here an empty
    // one.
    set_dir(named.h->sender, kCaDn);
    named.add_response(0, 0, 1, 0);
    EXPECT_EQ(PKIMSG_VerifyResponse(named.message().get(), anon.ctx.get(), kT0), -196);
    Answer empty(anon, PKIBODY_IP);
    // This answer keeps the empty sender and carries a random transactionID, which the request had
    // no value to compare with.
    empty.add_response(0, 0, 1, 0);
    EXPECT_EQ(PKIMSG_VerifyResponse(empty.message().get(), anon.ctx.get(), kT0), 0);
    // A first request has no transactionID: the answer may carry one or none.
    del_opt(&empty.h->seq, empty.h->transactionID);
    // Building the message again makes a new MAC over the header without the field, so its absence
    // is the one thing under test.
    EXPECT_EQ(PKIMSG_VerifyResponse(empty.message().get(), anon.ctx.get(), kT0), 0);
}

const PKICertResponse *response(const PKIRepInfo *rep, int i) {
    // The casts assume that PKIREP_CERT_REP is selected. The index is the position in the answer,
    // which is not the certReqId when the CA answers out of order.
    const PKICertRepInfo *info = (const PKICertRepInfo *)rep->choice;
    return (const PKICertResponse *)info->responses->elm[i];
}

// A CA answering out of order: each certificate lands beside its own request's key.
TEST(CmpResolveResponse, CertificatesPairByRequestId) {
    Ctx c(Auth::Signature, 3);
    Answer a(c, PKIBODY_IP, true);
    // A rotation in which no id stands at its own position, so pairing by position would give a
    // wrong key every time.
    const int ids[3] = {2, 0, 1};
    // Id 0 gets status 1, granted with modifications, and must deliver its certificate like the
    // plain status 0.
    for (int id : ids) a.add_response(id, id == 0 ? 1 : 0, 1, id);
    set_opt(&a.rep()->seq, a.rep()->caPubs, nullptr);
    ASNSeqOf_Add(a.rep()->caPubs, (ASN *)fx().caCert.get());
    Owned<PKIMessage> m = a.message();
    Owned<PKIRepInfo> rep = new_rep();
    ASSERT_EQ(PKIMSG_ResolveResponse(rep.get(), c.ctx.get(), m.get(), kT0), 0);
    ASSERT_EQ(rep->select, PKIREP_CERT_REP);
    const PKICertRepInfo *info = (const PKICertRepInfo *)rep->choice;
    ASSERT_EQ(info->responses->size, 3);
    ASSERT_NE(info->caPubs, nullptr);
    EXPECT_EQ(hexs(der(info->caPubs->elm[0])), hexs(der(fx().caCert.get())));
    for (int i = 0; i < 3; i++) {
        const PKICertResponse *r = response(rep.get(), i);
        int32_t id = -1;
        ASNInt_GetInt(&id, r->certReqId);
        // The result keeps the answer's order. At i = 0 the id is 2, so the certificate must be
        // issued[2] and the private key that of req[2].
        EXPECT_EQ(id, ids[i]);
        ASSERT_NE(r->certificate, nullptr);
        ASSERT_NE(r->privateKey, nullptr);
        EXPECT_EQ(hexs(der(r->certificate)), hexs(der(fx().issued[id].get())));
        EXPECT_EQ(hexs(der(r->privateKey)), hexs(der(fx().req[id].pki.get())));
        // Checks the pair itself and not just equality with the expected bytes: the delivered key
        // has to fit the delivered certificate.
        EXPECT_EQ(CKM_CheckKeyPair(r->certificate->tbsCertificate->subjectPublicKeyInfo,
                                   r->privateKey, nullptr),
                  0);
    }
    // The context continues from the answer.
    EXPECT_EQ(hexs(der(c.header())), hexs(der(m->header)));
    EXPECT_EQ(dialect("PKICertResponse", {der(response(rep.get(), 0))}), "ok");
    // The same answer again no longer answers the context's (now the answer's) header.
    Owned<PKIRepInfo> again = new_rep();
    // The context's header is now the answer's, whose sender is the CA. The repeated answer is
    // addressed to the client, so it fails at the recipient test, before its nonce is looked at.
    EXPECT_EQ(PKIMSG_ResolveResponse(again.get(), c.ctx.get(), m.get(), kT0), -198);
}

// Pairing and the forms of certificate responses; a failure leaves the context's header.
TEST(CmpResolveResponse, CertResponseTable) {
    // The arguments of add_response in the same order, so a row reads as the list of responses in
    // the message.
    struct Resp {
        int id, status, form, cert;
    };
    struct Case {
        const char *what;
        int body;
        int popMethod;
        std::vector<Resp> resps;
        int rc;
    } cases[] = {
        {"in order", PKIBODY_CP, 2, {{0, 0, 1, 0}, {1, 0, 1, 1}, {2, 0, 1, 2}}, 0},
        {"two answers to three requests", PKIBODY_CP, 2, {{0, 0, 1, 0}, {1, 0, 1, 1}}, -185},
        {"four answers",
         PKIBODY_CP,
         2,
         {{0, 0, 1, 0}, {1, 0, 1, 1}, {2, 0, 1, 2}, {2, 0, 1, 2}},
         -185},
        {"repeated id", PKIBODY_CP, 2, {{0, 0, 1, 0}, {0, 0, 1, 0}, {1, 0, 1, 1}}, -185},
        {"unknown id", PKIBODY_CP, 2, {{0, 0, 1, 0}, {1, 0, 1, 1}, {3, 0, 1, 2}}, -185},
        {"negative id", PKIBODY_CP, 2, {{0, 0, 1, 0}, {1, 0, 1, 1}, {-1, 0, 1, 2}}, -185},
        {"accepted without a certificate",
         PKIBODY_KUP,
         2,
         {{0, 0, 1, 0}, {1, 0, 0, 0}, {2, 0, 1, 2}},
         -184},
        {"granted with mods without a certificate",
         PKIBODY_CCP,
         2,
         {{0, 1, 0, 0}, {1, 0, 1, 1}, {2, 0, 1, 2}},
         -184},
        {"encrypted where plain was due",
         PKIBODY_IP,
         2,
         {{0, 0, 1, 0}, {1, 0, 2, 1}, {2, 0, 1, 2}},
         -183},
        {"plain where encrypted was due",
         PKIBODY_IP,
         6,
         {{0, 0, 2, 0}, {1, 0, 1, 1}, {2, 0, 2, 2}},
         -183},
        {"method 7", PKIBODY_IP, 7, {{0, 0, 1, 0}, {1, 0, 1, 1}, {2, 0, 1, 2}}, -1},
        {"method 7, all rejected", PKIBODY_IP, 7, {{0, 2, 0, 0}, {1, 2, 0, 0}, {2, 3, 0, 0}}, 0},
        {"not an answer: pkiconf", PKIBODY_PKICONF, 2, {}, -186},
        {"not an answer: rr", PKIBODY_RR, 2, {}, -186},
        {"not an answer: genm", PKIBODY_GENM, 2, {}, -186},
    };
    for (const Case &k : cases) {
        // The method decides the form expected back: 6 calls for an encrypted certificate and 2
        // for a plain one. The two -183 rows mix them up, one in each direction.
        Ctx c(Auth::Secret, 3, k.popMethod);
        Answer a(c, k.body);
        // The rows with bodies that are not answers have no responses, which keeps add_response
        // away from a body of another type.
        for (const Resp &r : k.resps) a.add_response(r.id, r.status, r.form, r.cert);
        Owned<PKIMessage> m = a.message();
        Bytes header = der(c.header());
        Owned<PKIRepInfo> rep = new_rep();
        // Method 7 gives -1 when there is a certificate to deliver. With the three responses
        // rejected (2, 2 and 3) the method does not matter and the result is 0.
        EXPECT_EQ(PKIMSG_ResolveResponse(rep.get(), c.ctx.get(), m.get(), kT0), k.rc) << k.what;
        // Counts and ids are settled before anything is stored, so a pairing failure must leave
        // the result unselected. The later failures are not held to this here.
        if (k.rc == -185) {
            EXPECT_EQ(rep->select, 0) << k.what << ": nothing copied";
        }
        if (k.rc != 0) {
            // A failed resolution must leave the request's header in place, so that a correct
            // answer can still be matched with it.
            EXPECT_EQ(hexs(der(c.header())), hexs(header)) << k.what;
        }
    }
}

TEST(CmpResolveResponse, RejectedAndKeylessRequests) {
    Ctx c(Auth::Secret, 2);
    c.add_cert_req(0, true, 2);  // request 2 carries no key
    Answer a(c, PKIBODY_CP);
    // Form 0 adds no certificate, so the last argument is not used.
    a.add_response(1, 2, 0, 0);  // rejected: status only
    a.add_response(2, 0, 1, 2);
    a.add_response(0, 0, 1, 0);
    Owned<PKIRepInfo> rep = new_rep();
    ASSERT_EQ(PKIMSG_ResolveResponse(rep.get(), c.ctx.get(), a.message().get(), kT0), 0);
    // Positions follow the answer, not the requests: 0 is request 1, 1 is request 2 and 2 is
    // request 0.
    const PKICertResponse *rejected = response(rep.get(), 0);
    int32_t st = -1;
    ASNInt_GetInt(&st, rejected->status->status);
    EXPECT_EQ(st, 2);
    EXPECT_EQ(rejected->certificate, nullptr);
    EXPECT_EQ(rejected->privateKey, nullptr);
    const PKICertResponse *keyless = response(rep.get(), 1);
    EXPECT_NE(keyless->certificate, nullptr);
    // A missing private key is no failure here, since the request was marked as having none.
    EXPECT_EQ(keyless->privateKey, nullptr);
    EXPECT_NE(response(rep.get(), 2)->privateKey, nullptr);
    // A certificate response to a request that asked for no certificate.
    Ctx rev(Auth::Secret, 0);
    Owned<PKIReqInfo> ri(make<PKIReqInfo>(AD_PKIReqInfo));
    // The context was made with no certificate requests, so this revocation record is its only
    // one.
    ASSERT_EQ(PKIReqInfo_SetReqRevInfo(ri.get(), fx().issued[0].get(), 0), 0);
    ASNSeqOf_Add(rev.ctx->reqInfos, (ASN *)ri.get());
    Answer wrong(rev, PKIBODY_CP);
    // One response with id 0 fits the one request by count and id. What is wrong is the kind of
    // request, hence -186 and not the pairing code -185.
    wrong.add_response(0, 0, 1, 0);
    Owned<PKIRepInfo> r2 = new_rep();
    EXPECT_EQ(PKIMSG_ResolveResponse(r2.get(), rev.ctx.get(), wrong.message().get(), kT0), -186);
}

Bytes pop_key(const PKIContext *ctx) {
    // Empty bytes mean that the context still authenticates in another way, so comparing the
    // result with a key also checks the switch.
    if (ctx->senderAuthInfo->select != PKISENDER_POP_ENC_CERT_KEY) return Bytes();
    const ASNBitStr *k = ((const PKIPOPEncCertKey *)ctx->senderAuthInfo->choice)->key;
    // The length is kept in bits: a 24-octet key has a bitLen of 192, and 192 / 8 gives the buffer
    // size.
    Bytes b((size_t)k->bitLen / 8);
    ASNBitStr_Get(b.data(), k->bitLen, k);
    return b;
}

// Certificates that come back encrypted open with the requester's own private key; the first
// transported key then keys the confirmation's MAC.
TEST(CmpResolveResponse, EncryptedCertificates) {
    const Bytes k0 = rnd(24), k1 = rnd(24);
    Ctx c(Auth::Secret, 2, 6);
    Answer a(c, PKIBODY_IP);
    // Id 1 comes first in the answer, so the first transported key is k1. Using different keys for
    // the two shows whether the context takes the first by position or the one with id 0.
    a.add_response(1, 0, 2, 1, -1, k1);
    a.add_response(0, 0, 2, 0, -1, k0);
    Owned<PKIRepInfo> rep = new_rep();
    ASSERT_EQ(PKIMSG_ResolveResponse(rep.get(), c.ctx.get(), a.message().get(), kT0), 0);
    EXPECT_EQ(hexs(der(response(rep.get(), 0)->certificate)), hexs(der(fx().issued[1].get())));
    EXPECT_EQ(hexs(der(response(rep.get(), 1)->certificate)), hexs(der(fx().issued[0].get())));
    // The private key beside each certificate follows the id, even though the response for id 0
    // stands second.
    EXPECT_EQ(hexs(der(response(rep.get(), 1)->privateKey)), hexs(der(fx().req[0].pki.get())));
    EXPECT_EQ(hexs(pop_key(c.ctx.get())), hexs(k1));

    struct Case {
        const char *what;
        int cert, to;
        int rc;
    } cases[] = {
        {"encrypted to the other request's key", 1, 0, -181},
        {"plaintext not a certificate", -1, 1, -182},
    };
    for (const Case &k : cases) {
        Ctx d(Auth::Secret, 2, 6);
        Answer b(d, PKIBODY_IP);
        // The first response opens correctly and the second fails. Opening one is not enough: the
        // context must keep its shared secret unless the whole answer resolves.
        b.add_response(0, 0, 2, 0);
        b.add_response(1, 0, 2, k.cert, k.to);
        Owned<PKIRepInfo> r = new_rep();
        EXPECT_EQ(PKIMSG_ResolveResponse(r.get(), d.ctx.get(), b.message().get(), kT0), k.rc)
            << k.what;
        EXPECT_EQ(d.ctx->senderAuthInfo->select, PKISENDER_SECRET_VALUE) << k.what;
    }
}

// An answer made by an independent CA in Python: dialect schema, PasswordBasedMac by hashlib
// and hmac, the certificate issued and encrypted (triple DES, RSAES-OAEP with SHA-1) by
// python3-cryptography, the responses in reverse order.
TEST(CmpResolveResponse, AnswerBuiltInPython) {
    Ctx c(Auth::Secret, 2, 6);
    // Turns the second request to method 2, so that one answer holds both forms: id 0 comes
    // encrypted and id 1 plain, as the script builds them.
    ASNInt_SetInt(((PKIReqCertInfo *)((PKIReqInfo *)c.ctx->reqInfos->elm[1])->choice)->popMethod,
                  2);
    // The script gets the request header and both public keys as hex and prints the message, both
    // certificates and the transported key. It derives the MAC key by hashing the secret and salt
    // with SHA-256 777 times in all. The plain certificate's first octet is replaced by a0 for the
    // choice's implicit tag, while the printed certificate keeps its own.
    std::string code =
        "import sys, hashlib, hmac, os, datetime\n"
        "sys.path.insert(0, '" +
        krel_test::source_path("crypto/engine/tests/cmp") +
        "')\n"
        "import cmp_dialect as d\n"
        "from pyasn1.codec.der import decoder, encoder\n"
        "from pyasn1.type import univ, useful\n"
        "from pyasn1_modules import rfc4211, rfc5280\n"
        "from cryptography import x509\n"
        "from cryptography.x509.oid import NameOID\n"
        "from cryptography.hazmat.primitives import hashes, serialization, padding\n"
        "from cryptography.hazmat.primitives.asymmetric import rsa, padding as apad\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, modes\n"
        "try:\n"
        "    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES\n"
        "except ImportError:\n"
        "    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES\n"
        "req, _ = decoder.decode(bytes.fromhex('" +
        hexs(der(c.header())) +
        "'), asn1Spec=d.PKIHeader())\n"
        "spki = ['" +
        hexs(der(fx().req[0].spki.get())) + "', '" + hexs(der(fx().req[1].spki.get())) +
        "']\n"
        "cakey = rsa.generate_private_key(public_exponent=65537, key_size=2048)\n"
        "caname = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'Python CA')])\n"
        "def issue(i):\n"
        "    pub = serialization.load_der_public_key(bytes.fromhex(spki[i]))\n"
        "    now = datetime.datetime(2026, 1, 1)\n"
        "    b = "
        "x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "
        "'EE %d' % i)]))\n"
        "    b = b.issuer_name(caname).public_key(pub).serial_number(100 + i)\n"
        "    b = b.not_valid_before(now).not_valid_after(now + datetime.timedelta(days=30))\n"
        "    return b.sign(cakey, hashes.SHA256()).public_bytes(serialization.Encoding.DER)\n"
        "certs = [issue(0), issue(1)]\n"
        "def bits(parent, name, octets):\n"
        "    t = parent.componentType\n"
        "    return t.getTypeByPosition(t.getPositionByName(name)).clone(hexValue=octets.hex())\n"
        "symm = os.urandom(24)\n"
        "def encrypted(i):\n"
        "    p = padding.PKCS7(64).padder(); data = p.update(certs[i]) + p.finalize()\n"
        "    e = Cipher(TripleDES(symm), modes.CBC(bytes(8))).encryptor()\n"
        "    ct = e.update(data) + e.finalize()\n"
        "    pub = serialization.load_der_public_key(bytes.fromhex(spki[i]))\n"
        "    ek = pub.encrypt(symm, apad.OAEP(apad.MGF1(hashes.SHA1()), hashes.SHA1(), None))\n"
        "    ev = d.CertOrEncCert()['encryptedCert']\n"
        "    ev['symmAlg']['algorithm'] = univ.ObjectIdentifier('1.2.840.113549.3.7')\n"
        "    ev['encSymmKey'] = bits(ev, 'encSymmKey', ek)\n"
        "    ev['keyAlg']['algorithm'] = univ.ObjectIdentifier('1.2.840.113549.1.1.7')\n"
        "    ev['keyAlg']['parameters'] = encoder.encode(univ.Sequence())\n"
        "    ev['encValue'] = bits(ev, 'encValue', ct)\n"
        "    return ev\n"
        "body = d.PKIBody()\n"
        "rep = body['ip']\n"
        "for i in (1, 0):\n"
        "    r = d.CertResponse()\n"
        "    r['certReqId'] = i\n"
        "    r['status']['status'] = 0\n"
        "    ckp = r['certifiedKeyPair']\n"
        "    if i == 0:\n"
        "        ckp['certOrEncCert']['encryptedCert'] = encrypted(0)\n"
        "    else:\n"
        "        ckp['certOrEncCert']['certificate'] = decoder.decode(b'\\xa0' + certs[1][1:], "
        "asn1Spec=d.CertOrEncCert()['certificate'])[0]\n"
        "    rep['response'].append(r)\n"
        "h = d.PKIHeader()\n"
        "h['pvno'] = 1\n"
        "h['sender'] = req['recipient']\n"
        "h['recipient'] = req['sender']\n"
        "h['messageTime'] = '20270115080000Z'\n"
        "salt = os.urandom(12)\n"
        "pbm = d.PBMParameter()\n"
        "pbm['salt'] = salt\n"
        "pbm['owf']['algorithm'] = univ.ObjectIdentifier('2.16.840.1.101.3.4.2.1')\n"
        "pbm['iterationCount'] = 777\n"
        "pbm['mac']['algorithm'] = univ.ObjectIdentifier('1.3.6.1.5.5.8.1.2')\n"
        "h['protectionAlg']['algorithm'] = univ.ObjectIdentifier('1.2.840.113533.7.66.13')\n"
        "h['protectionAlg']['parameters'] = encoder.encode(pbm)\n"
        "h['transactionID'] = req['transactionID'].asOctets()\n"
        "h['senderNonce'] = os.urandom(16)\n"
        "h['recipNonce'] = req['senderNonce'].asOctets()\n"
        "pp = d.ProtectedPart(); pp['header'] = h; pp['body'] = body\n"
        "k = b'" +
        std::string(kSecret) +
        "' + salt\n"
        "for _ in range(777): k = hashlib.sha256(k).digest()\n"
        "m = d.PKIMessage(); m['header'] = h; m['body'] = body\n"
        "m['protection'] = bits(m, 'protection', hmac.new(k, encoder.encode(pp), "
        "'sha1').digest())\n"
        "print(encoder.encode(m).hex(), certs[0].hex(), certs[1].hex(), symm.hex())\n";
    // The four values are plain hex separated by blanks, so stream extraction splits them in the
    // order printed.
    std::istringstream out(py(code));
    std::string msgHex, cert0, cert1, symm;
    out >> msgHex >> cert0 >> cert1 >> symm;
    Owned<PKIMessage> m = decode<PKIMessage>(AD_PKIMessage, krel_test::from_hex(msgHex));
    ASSERT_TRUE(m);
    // The same instant as the messageTime written in the script. The two must be changed together,
    // or the answer falls outside the permitted time.
    const time_t at = utc_time(2027, 1, 15, 8, 0, 0);
    Owned<PKIRepInfo> rep = new_rep();
    ASSERT_EQ(PKIMSG_ResolveResponse(rep.get(), c.ctx.get(), m.get(), at), 0);
    // The script adds the responses in the order 1, 0, so position 0 holds the second certificate.
    EXPECT_EQ(krel_test::to_hex(der(response(rep.get(), 0)->certificate)), cert1);
    EXPECT_EQ(krel_test::to_hex(der(response(rep.get(), 1)->certificate)), cert0);
    EXPECT_EQ(hexs(der(response(rep.get(), 1)->privateKey)), hexs(der(fx().req[0].pki.get())));
    // One certificate came encrypted, so its transported key is the one the context must keep.
    EXPECT_EQ(krel_test::to_hex(pop_key(c.ctx.get())), symm);
    EXPECT_EQ(hexs(der(c.header())), hexs(der(m->header)));
}

TEST(CmpResolveResponse, RevocationGeneralAndErrorAnswers) {
    // rp: one status per request, and as many revCerts when there are any.
    for (int statuses = 1; statuses <= 3; statuses++) {
        for (int revCerts = 0; revCerts <= 3; revCerts++) {
            Ctx c(Auth::Secret, 2);
            Answer a(c, PKIBODY_RP);
            RevRepContent *rp = (RevRepContent *)a.b->choice;
            for (int i = 0; i < statuses; i++) {
                Owned<PKIStatusInfo> s(make<PKIStatusInfo>(AD_PKIStatusInfo));
                PKIStatusInfo_Set(s.get(), 0, nullptr, 0);
                ASNSeqOf_Add(rp->status, (ASN *)s.get());
            }
            // With no revCerts the optional list is left out, not sent empty.
            if (revCerts > 0) set_opt(&rp->seq, rp->revCerts, nullptr);
            for (int i = 0; i < revCerts; i++) {
                Owned<CertId> id(make<CertId>(AD_CertId));
                set_dir(id->issuer, kCaDn);
                ASNInt_SetInt(id->serialNumber, 10 + i);
                ASNSeqOf_Add(rp->revCerts, (ASN *)id.get());
            }
            Owned<PKIMessage> m = a.message();
            Owned<PKIRepInfo> rep = new_rep();
            // There are two requests, so two statuses are needed with either no revCerts or two.
            // Of the twelve combinations these two pass; two statuses with one or three revCerts
            // fail like a wrong number of statuses.
            bool ok = statuses == 2 && (revCerts == 0 || revCerts == 2);
            ASSERT_EQ(PKIMSG_ResolveResponse(rep.get(), c.ctx.get(), m.get(), kT0), ok ? 0 : -185)
                << statuses << " " << revCerts;
            if (ok) {
                EXPECT_EQ(rep->select, PKIREP_REV_REP);
                // The whole content is compared, so the statuses and any revCerts must arrive
                // unchanged and in order.
                EXPECT_EQ(hexs(der(rep->choice)), hexs(der(rp)));
            }
        }
    }
    // genp: the list as it came.
    Ctx g(Auth::Secret, 1);
    Answer gp(g, PKIBODY_GENP);
    Owned<InfoTypeAndValue> itv(make<InfoTypeAndValue>(AD_InfoTypeAndValue));
    ASNOid_SetByNid(itv->infoType, Nid_morva_at_cmp_keyPolicyId);
    ASNSeqOf_Add((ASNSeqOf *)gp.b->choice, (ASN *)itv.get());
    Owned<PKIRepInfo> grep = new_rep();
    ASSERT_EQ(PKIMSG_ResolveResponse(grep.get(), g.ctx.get(), gp.message().get(), kT0), 0);
    EXPECT_EQ(grep->select, PKIREP_GEN_REP);
    EXPECT_EQ(hexs(der(grep->choice)), hexs(der(gp.b->choice)));

    // error: stored whether or not its MAC verifies; only a verified one moves the context on.
    for (bool goodMac : {true, false}) {
        Ctx c(Auth::Secret, 1);
        Answer e(c, PKIBODY_ERROR);
        ErrorMsgContent *em = (ErrorMsgContent *)e.b->choice;
        PKIStatusInfo_Set(em->pKIStatusInfo, 2, "refused", 0x40);
        // Protected with the wrong password on the second pass; the message is otherwise well
        // formed.
        Owned<PKIMessage> m = e.message(goodMac ? kSecret : "wrong");
        Bytes header = der(c.header());
        Owned<PKIRepInfo> rep = new_rep();
        // An error answer has its own code for a failed MAC, -187 instead of -188, so the caller
        // can tell that the stored error text is not authenticated.
        EXPECT_EQ(PKIMSG_ResolveResponse(rep.get(), c.ctx.get(), m.get(), kT0), goodMac ? 0 : -187);
        EXPECT_EQ(rep->select, PKIREP_ERROR_REP);
        EXPECT_EQ(hexs(der(rep->choice)), hexs(der(em)));
        // A verified error moves the context to the answer's header. An unverified one must leave
        // the request's header, so that a genuine answer can still be accepted.
        EXPECT_EQ(hexs(der(c.header())), hexs(goodMac ? der(m->header) : header));
    }
    // Any other answer with a bad MAC: nothing stored.
    Ctx c(Auth::Secret, 1);
    Answer a(c, PKIBODY_IP);
    a.add_response(0, 0, 1, 0);
    Owned<PKIRepInfo> rep = new_rep();
    EXPECT_EQ(PKIMSG_ResolveResponse(rep.get(), c.ctx.get(), a.message("wrong").get(), kT0), -188);
    EXPECT_EQ(rep->select, 0);
    Owned<PKIMessage> m = a.message();
    EXPECT_EQ(PKIMSG_ResolveResponse(nullptr, c.ctx.get(), m.get(), kT0), -1);
    EXPECT_EQ(PKIMSG_ResolveResponse(rep.get(), nullptr, m.get(), kT0), -1);
    EXPECT_EQ(PKIMSG_ResolveResponse(rep.get(), c.ctx.get(), nullptr, kT0), -1);
}

// A set with one policy, its fields filled so that it encodes completely. It serves both as the
// content of the answer and as the value expected back.
Owned<KeyPolicies> key_policies() {
    Owned<KeyPolicies> kp(make<KeyPolicies>(AD_KeyPolicies));
    ASNStr_Set(kp->id, (const BYTE *)"set-1", 5);
    Owned<KeyPolicy> p(make<KeyPolicy>(AD_KeyPolicy));
    ASNStr_Set(p->id, (const BYTE *)"p1", 2);
    ASNStr_Set(p->name, (const BYTE *)"column key", 10);
    AlgorithmIdentifier_SetNid(p->alg, Nid_seedCBC, nullptr);
    ASNInt_SetInt(p->value, 128);
    ASNStr_Set(p->text, (const BYTE *)"seed", 4);
    ASNSeqOf_Add(kp->policies, (ASN *)p.get());
    return kp;
}

void add_info(ASNSeqOf *list, int nid, const ASN *value) {
    Owned<InfoTypeAndValue> itv(make<InfoTypeAndValue>(AD_InfoTypeAndValue));
    ASNOid_SetByNid(itv->infoType, nid);
    // A null value leaves infoValue absent, which is how the test makes an entry that has the
    // right type and no content.
    if (value != nullptr) {
        set_opt(&itv->seq, itv->infoValue, nullptr);
        ASNAny_SetASN(itv->infoValue, const_cast<ASN *>(value));
    }
    ASNSeqOf_Add(list, (ASN *)itv.get());
}

// Key policies from a genp (checked at the current time: these answers carry no messageTime).
TEST(CmpResolveKeyPolicies, FirstDecodableAnswer) {
    Owned<KeyPolicies> want = key_policies();
    // A valid value that is not a set of policies; under the right type it must be passed over,
    // not end the search.
    Owned<ASNInt> notPolicies = integer(5);
    struct Case {
        const char *what;
        int body;
        bool withPolicies;
        int rc;
    } cases[] = {
        {"genp with policies", PKIBODY_GENP, true, 0},
        {"genp without", PKIBODY_GENP, false, -1},
        {"error answer", PKIBODY_ERROR, true, -1},
    };
    for (const Case &k : cases) {
        Ctx c(Auth::Secret, 1);
        Answer a(c, k.body);
        // PKIMSG_ResolveKeyPolicies takes no time argument, so the fixed messageTime could not be
        // matched by a fixed check time. Removing it makes the test independent of the clock.
        del_opt(&a.h->seq, a.h->messageTime);
        if (k.body == PKIBODY_GENP) {
            ASNSeqOf *list = (ASNSeqOf *)a.b->choice;
            // Three entries stand before the real one: policies under another type, the right type
            // without a value, and the right type with an integer. The row without policies has
            // just these three and must fail, so the first is not accepted despite its content.
            add_info(list, Nid_morva_at_cmp_keyPolicyId, (ASN *)want.get());
            add_info(list, Nid_morva_at_cmp_keyPolicyRes, nullptr);
            add_info(list, Nid_morva_at_cmp_keyPolicyRes, (ASN *)notPolicies.get());
            if (k.withPolicies) add_info(list, Nid_morva_at_cmp_keyPolicyRes, (ASN *)want.get());
        } else {
            PKIStatusInfo_Set(((ErrorMsgContent *)a.b->choice)->pKIStatusInfo, 2, nullptr, 0);
        }
        Owned<PKIMessage> m = a.message();
        // Starts as a non-null marker, so finding null after a failure proves that the function
        // cleared it.
        KeyPolicies *out = (KeyPolicies *)1;
        EXPECT_EQ(PKIMSG_ResolveKeyPolicies(&out, m.get(), c.ctx.get()), k.rc) << k.what;
        // Takes over the result for deletion. This relies on the function having replaced the
        // marker by a real object or null.
        Owned<KeyPolicies> got(out);
        if (k.rc == 0) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(hexs(der(out)), hexs(der(want.get())));
            EXPECT_EQ(dialect("KeyPolicies", {der(out)}), "ok");
        } else {
            EXPECT_EQ(out, nullptr) << k.what;
        }
    }
    Ctx c(Auth::Secret, 1);
    Answer a(c, PKIBODY_GENP);
    Owned<PKIMessage> m = a.message();
    KeyPolicies *out = nullptr;
    // The output, the message and the context are left out in turn, and each gives -1.
    EXPECT_EQ(PKIMSG_ResolveKeyPolicies(nullptr, m.get(), c.ctx.get()), -1);
    EXPECT_EQ(PKIMSG_ResolveKeyPolicies(&out, nullptr, c.ctx.get()), -1);
    EXPECT_EQ(PKIMSG_ResolveKeyPolicies(&out, m.get(), nullptr), -1);
}

}  // namespace
