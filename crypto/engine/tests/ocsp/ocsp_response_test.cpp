// Responses: OpenSSL's requests answered by our responder and verified by `openssl ocsp`;
// our client's checks on our own responses, one case per way a response can be wrong.
#include <vector>

#include "ocsp_test_util.h"

using namespace ocsptest;

namespace {

// Fixed times keep the expected text and the window test independent of the day the tests run.
// accept() also uses kThis as the client's clock; kNext is seven days later.
const time_t kThis = utc_time(2026, 3, 1, 12, 0, 0);
const time_t kNext = utc_time(2026, 3, 8, 12, 0, 0);
const time_t kRevoked = utc_time(2025, 11, 2, 8, 30, 0);

// pki is not read: the command takes ca.pem and ee.pem by name, so those files must already be in
// place when this is called.
Owned<OCSPRequest> openssl_request(const Pki &pki) {
    (void)pki;
    int rc;
    std::string out = openssl("ocsp -issuer ca.pem -cert ee.pem -reqout oreq.der", &rc);
    EXPECT_EQ(rc, 0) << out;
    return decode<OCSPRequest>(AD_OCSPRequest, file_bytes(scratch_dir() + "/oreq.der"));
}

// What the responder puts into one answer.
struct Answer {
    int status = OCSP_STATUS_GOOD;
    int kind = OCSP_RESPID_BY_NAME;
    int certs = 1;  // 0 none, 1 the responder's, 2 a list of responder and CA
    // 0 means no nextUpdate; OCSP_NewSingleResponse then leaves the field out.
    time_t nextUpdate = kNext;
};

// Builds, fills and signs in that order, because the signature covers tbsResponseData and so the
// single response and the nonce. An empty nonce is passed as null with length 0.
Owned<BasicOCSPResponse> answer(const Pki &pki, const CertID *id, const Bytes &nonce,
                                const Answer &a) {
    Owned<BasicOCSPResponse> basic(OCSP_NewBasicOCSPResponse(
        pki.responder.get(), a.kind, nonce.empty() ? nullptr : nonce.data(), (int)nonce.size()));
    EXPECT_TRUE(basic);
    SingleResponse *s = OCSP_NewSingleResponse(id, a.status, kThis, a.nextUpdate, kRevoked, 0);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(OCSP_AddSingleResponseP(basic.get(), s), 0);
    Owned<SeqOfCertificate> list(make<SeqOfCertificate>(AD_SeqOfCertificate));
    ASNSeqOf_Add(list.get(), &pki.responder->seq.asn);
    ASNSeqOf_Add(list.get(), &pki.ca->seq.asn);
    // a.certs picks the argument: 1 passes the responder's certificate, 2 the list, 0 neither, in
    // which case certs stays absent. list is built each time but used only for 2.
    EXPECT_EQ(OCSP_SignBasicOCSPResponse(basic.get(), pki.respKey.pki.get(),
                                         a.certs == 1 ? pki.responder.get() : nullptr, nullptr,
                                         a.certs == 2 ? list.get() : nullptr),
              0);
    return basic;
}

Bytes wrapped(const BasicOCSPResponse *basic) {
    // Status 0, successful, needs both a type and a body. basic is still the caller's to free.
    Owned<OCSPResponse> r(OCSP_NewOCSPResponse(0, &Oid_ocsp_basic, basic));
    EXPECT_TRUE(r);
    return der_of(&r->seq.asn);
}

// Renders the date the way openssl prints it: %e pads a one-digit day with a space, so kThis has
// two spaces between Mar and 1.
std::string gmt(time_t t) {
    char buf[64];
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(buf, sizeof buf, "%b %e %H:%M:%S %Y GMT", &tm);
    return buf;
}

// The full acceptance sequence a client runs (see the README); 0 accepted.
int accept(const Bytes &wire, const Pki &pki, const Bytes &nonce, int *status) {
    // Each check returns a code of its own, so a failing test shows which step refused. A response
    // that does not decode and a nonzero response status share -1.
    Owned<OCSPResponse> resp = decode<OCSPResponse>(AD_OCSPResponse, wire);
    if (!resp || OCSP_GetResponseStatus(resp.get()) != 0) return -1;
    Owned<BasicOCSPResponse> basic(OCSP_GetBasicOCSPResponse(resp.get()));
    if (!basic) return -2;
    // The certificate comes out of the response itself, so up to this point it is only a claim;
    // CERT_Verify below ties it to the CA, at time kThis. Without that step a response signed with
    // some other key and carrying a matching OCSP signing certificate would pass.
    Owned<Certificate> responder(OCSP_GetResponderCert(basic.get()));
    if (!responder) return -3;
    // An empty nonce becomes null with length 0, which turns the nonce check off.
    if (OCSP_VerifyBasicResponse(basic.get(), responder.get(), nullptr,
                                 nonce.empty() ? nullptr : nonce.data(), (int)nonce.size()) != 0)
        return -4;
    if (OCSP_CheckResponderID(basic.get(), responder.get()) != 0) return -5;
    if (OCSP_CheckCertOCSPSigning(responder.get()) != 0) return -6;
    if (CERT_Verify(responder.get(), pki.ca.get(), kThis, nullptr, nullptr) != 0) return -7;
    SingleResponse *s =
        OCSP_GetSingleResponseP(basic.get(), pki.ee->tbsCertificate->serialNumber, pki.ca.get());
    if (s == nullptr) return -8;
    // The window test below lets a nextUpdate of 0 pass as not given; both comparisons are strict,
    // so a thisUpdate equal to the clock is accepted.
    time_t thisUpdate, nextUpdate;
    Owned<RevokedInfo> ri(OCSP_CheckCertStatus(status, &thisUpdate, &nextUpdate, s));
    // A negative status marks a certStatus of no known kind; good, revoked and unknown all go on,
    // and the caller reads them from status.
    if (*status < 0) return -9;
    // Freshness against the caller's clock: here the responder's thisUpdate window.
    if (thisUpdate > kThis || (nextUpdate != 0 && nextUpdate < kThis)) return -10;
    return 0;
}

}  // namespace

// OpenSSL's request, our answer, OpenSSL's verdict: every status, both responder-ID forms,
// with and without certificates, RSA and DSA responders. OpenSSL takes an RSA signature of
// exactly k octets only: the 1032-bit key's (k = 129, not whole 32-bit words) shows it is.
TEST(OcspResponse, OpenSSLClientVerifiesOurAnswers) {
    struct Signer {
        const char *name;
        Key (*key)();
    } signers[] = {{"rsa", [] { return rsa_pair(2048); }},
                   {"rsa1032", [] { return rsa_pair(1032); }},
                   {"dsa", [] { return key_of(dsa_key(2048, 256)); }}};
    for (const Signer &sg : signers) {
        SCOPED_TRACE(sg.name);
        Pki pki(sg.key());
        Owned<OCSPRequest> req = openssl_request(pki);
        ASSERT_TRUE(req);
        ASSERT_EQ(OCSP_GetRequestNumber(req.get()), 1);
        EXPECT_EQ(OCSP_ValidateRequestSignature(req.get(), nullptr), 1);
        // OpenSSL wraps its 16 octets in an OCTET STRING of its own: 18 octets come back.
        BYTE nonce[64];
        int n = OCSP_GetRequestNonce(nonce, sizeof nonce, req.get());
        ASSERT_EQ(n, 18);
        EXPECT_EQ(nonce[0], 0x04);
        EXPECT_EQ(nonce[1], 0x10);
        const CertID *id = OCSP_GetRequestP(req.get(), 0)->reqCert;

        Answer cases[] = {
            {OCSP_STATUS_GOOD, OCSP_RESPID_BY_NAME, 1, kNext},
            // No certificates: OpenSSL finds the signer among -VAfile by the byKey hash.
            {OCSP_STATUS_REVOKED, OCSP_RESPID_BY_KEY, 0, kNext},
            {OCSP_STATUS_UNKNOWN, OCSP_RESPID_BY_NAME, 2, 0},
            {OCSP_STATUS_REVOKED, OCSP_RESPID_BY_NAME, 2, kNext},
            {OCSP_STATUS_GOOD, OCSP_RESPID_BY_KEY, 1, 0},
        };
        for (const Answer &a : cases) {
            SCOPED_TRACE(::testing::Message() << a.status << "/" << a.kind << "/" << a.certs);
            // The 18 octets go back as read, header included, so the extension value equals the
            // one OpenSSL sent and its comparison with oreq.der succeeds.
            Owned<BasicOCSPResponse> basic = answer(pki, id, Bytes(nonce, nonce + n), a);
            write_file("oresp.der", wrapped(basic.get()));
            std::string out = openssl(
                "ocsp -respin oresp.der -reqin oreq.der -issuer ca.pem -VAfile r.pem -resp_text");
            EXPECT_NE(out.find("Response verify OK"), std::string::npos) << out;
            // Indexed by status, so it holds only while good, revoked and unknown are 1, 2 and 3.
            const char *word[] = {"", "good", "revoked", "unknown"};
            EXPECT_NE(out.find(std::string("Cert Status: ") + word[a.status]), std::string::npos)
                << out;
            EXPECT_NE(out.find("This Update: " + gmt(kThis)), std::string::npos) << out;
            if (a.nextUpdate) {
                EXPECT_NE(out.find("Next Update: " + gmt(kNext)), std::string::npos) << out;
            }
            if (a.status == OCSP_STATUS_REVOKED) {
                EXPECT_NE(out.find("Revocation Reason: unspecified (0x0)"), std::string::npos)
                    << out;
                EXPECT_NE(out.find("Revocation Time: " + gmt(kRevoked)), std::string::npos);
            }
            EXPECT_NE(out.find(a.kind == OCSP_RESPID_BY_NAME
                                   ? "Responder Id: O = krel, CN = OCSP Responder"
                                   : "Responder Id: "),
                      std::string::npos)
                << out;
            int certs = basic->certs ? basic->certs->size : 0;
            EXPECT_EQ(certs, a.certs);
        }
    }
}

TEST(OcspResponse, ClientAcceptsOnlyTheRightResponse) {
    Pki pki;
    Owned<Request> r(OCSP_NewRequest(pki.ee.get(), pki.ca.get()));
    Bytes nonce(20, 0x5A);
    Owned<BasicOCSPResponse> good = answer(pki, r->reqCert, nonce, Answer{});
    Bytes wire = wrapped(good.get());
    int status = 0;
    ASSERT_EQ(accept(wire, pki, nonce, &status), 0);
    EXPECT_EQ(status, OCSP_STATUS_GOOD);

    // Any changed octet inside the signed part or the signature is refused.
    Bytes tbs = der_of(&good->tbsResponseData->seq.asn);
    size_t at = 0;
    // Finds the signed part by its encoding. It lies inside the wrapping, so its offset cannot be
    // 0 and 0 can stand for not found.
    for (size_t i = 0; i + tbs.size() <= wire.size(); i++)
        if (std::equal(tbs.begin(), tbs.end(), wire.begin() + (long)i)) at = i;
    ASSERT_GT(at, 0u);
    // The offsets hit the middle of the signed part, the nonce at its end, and the last octet of
    // the wire, which lies in the attached certificate since that is encoded after the signature.
    // accept may refuse at different steps, so any nonzero code will do.
    for (size_t off : {at + tbs.size() / 2, at + tbs.size() - 3, wire.size() - 1}) {
        Bytes bad = wire;
        bad[off] ^= 0x01;
        EXPECT_NE(accept(bad, pki, nonce, &status), 0) << off;
    }

    Bytes last_off = nonce;
    last_off.back() ^= 1;
    // The nonce: expected but absent, of another length, one octet off.
    struct NonceCase {
        const char *why;
        Bytes sent, expected;
    } nonces[] = {
        {"no responseExtensions", Bytes(), nonce},
        {"shorter", Bytes(nonce.begin(), nonce.end() - 1), nonce},
        {"longer", nonce, Bytes(21, 0x5A)},
        {"last octet", last_off, nonce},
    };
    // In the longer case the sent octets are a prefix of the expected ones, so the lengths must be
    // compared too.
    for (const NonceCase &c : nonces) {
        Owned<BasicOCSPResponse> b = answer(pki, r->reqCert, c.sent, Answer{});
        EXPECT_EQ(OCSP_VerifyBasicResponse(b.get(), pki.responder.get(), nullptr, c.expected.data(),
                                           (int)c.expected.size()),
                  -1)
            << c.why;
        // The same response passes when no nonce is expected, which shows that the nonce alone
        // caused the refusal.
        EXPECT_EQ(OCSP_VerifyBasicResponse(b.get(), pki.responder.get(), nullptr, nullptr, 0), 0)
            << c.why;
    }

    // Signed by a key other than the certificate's.
    EXPECT_EQ(OCSP_VerifyBasicResponse(good.get(), pki.ca.get(), nullptr, nullptr, 0), -1);
}

TEST(OcspResponse, ResponderIdAndSigningAuthority) {
    Pki pki;
    Owned<BasicOCSPResponse> byKey(
        OCSP_NewBasicOCSPResponse(pki.responder.get(), OCSP_RESPID_BY_KEY, nullptr, 0));
    Owned<BasicOCSPResponse> byName(
        OCSP_NewBasicOCSPResponse(pki.responder.get(), OCSP_RESPID_BY_NAME, nullptr, 0));
    // An unknown kind with no certificate still gives a response, but one whose responder ID does
    // not match the responder; by key without a certificate gives null, as the last check of this
    // group shows.
    Owned<BasicOCSPResponse> none(OCSP_NewBasicOCSPResponse(nullptr, 7, nullptr, 0));
    ASSERT_TRUE(byKey && byName && none);
    EXPECT_EQ(OCSP_CheckResponderID(byKey.get(), pki.responder.get()), 0);
    EXPECT_EQ(OCSP_CheckResponderID(byName.get(), pki.responder.get()), 0);
    EXPECT_EQ(OCSP_CheckResponderID(byKey.get(), pki.ca.get()), -1);
    EXPECT_EQ(OCSP_CheckResponderID(byName.get(), pki.ca.get()), -1);
    EXPECT_EQ(OCSP_CheckResponderID(none.get(), pki.responder.get()), -1);
    ASNStr *key = (ASNStr *)byKey->tbsResponseData->responderID->choice;
    // The first 19 octets still agree, so the check has to insist on the full 20.
    key->len = 19;
    EXPECT_EQ(OCSP_CheckResponderID(byKey.get(), pki.responder.get()), -1);
    EXPECT_EQ(OCSP_NewBasicOCSPResponse(nullptr, OCSP_RESPID_BY_KEY, nullptr, 0), nullptr);

    // Extended key usage: OCSPSigning listed, other purposes only, none, undecodable.
    EXPECT_EQ(OCSP_CheckCertOCSPSigning(pki.responder.get()), 0);
    EXPECT_EQ(OCSP_CheckCertOCSPSigning(pki.ca.get()), -1);
    Owned<Certificate> server((Certificate *)ASN_Dup(&pki.ee->seq.asn));
    add_eku(server.get(), Oid_serverAuth, pki.caKey.pki.get(), pki.ca.get());
    EXPECT_EQ(OCSP_CheckCertOCSPSigning(server.get()), -1);
    Owned<Certificate> broken((Certificate *)ASN_Dup(&pki.responder->seq.asn));
    Extension *eku = Extensions_GetPByOid(broken->tbsCertificate->extensions, &Oid_extKeyUsage);
    ASSERT_NE(eku, nullptr);
    // Turns the SEQUENCE tag 0x30 into 0x31, SET, so the extension is present but its value no
    // longer decodes. broken is a copy; pki.responder is unchanged.
    eku->extnValue->data[0] = 0x31;
    EXPECT_EQ(OCSP_CheckCertOCSPSigning(broken.get()), -1);
}

// Serial numbers are matched as encoded; the CertID's hash algorithm and issuer must match.
TEST(OcspResponse, SingleResponseLookup) {
    Pki pki(rsa_pair(2048), 0x80);  // encoded 00 80
    Owned<Request> r(OCSP_NewRequest(pki.ee.get(), pki.ca.get()));
    ASSERT_EQ(r->reqCert->serialNumber->len, 2);
    Owned<BasicOCSPResponse> basic(
        OCSP_NewBasicOCSPResponse(pki.responder.get(), OCSP_RESPID_BY_NAME, nullptr, 0));
    // First a CertID under another hash, then one without the leading 00, then the right one.
    Owned<CertID> otherAlg((CertID *)ASN_Dup(&r->reqCert->seq.asn));
    // The OID is no hash at all; it only has to differ from the one in the request's CertID.
    AlgorithmIdentifier_Set(otherAlg->hashAlgorithm, &Oid_ocsp_basic, nullptr);
    Owned<CertID> short80((CertID *)ASN_Dup(&r->reqCert->seq.asn));
    // A bare 80 is not the same encoding as 00 80, although the two look alike once leading zeros
    // are dropped.
    short80->serialNumber->data[0] = 0x80;
    short80->serialNumber->len = 1;
    // The ids are freed by their own owners later, so OCSP_NewSingleResponse has to copy them. The
    // order fixes the indexes: 0 other hash, 1 short serial, 2 the right one.
    for (const CertID *id : {otherAlg.get(), short80.get(), r->reqCert})
        ASSERT_EQ(OCSP_AddSingleResponseP(
                      basic.get(), OCSP_NewSingleResponse(id, OCSP_STATUS_GOOD, kThis, 0, 0, 0)),
                  0);
    SeqOfSingleResponse *list = basic->tbsResponseData->responses;
    EXPECT_EQ(
        OCSP_GetSingleResponseP(basic.get(), pki.ee->tbsCertificate->serialNumber, pki.ca.get()),
        (SingleResponse *)list->elm[2]);
    EXPECT_EQ(OCSP_GetSingleResponseP(basic.get(), short80->serialNumber, pki.ca.get()),
              (SingleResponse *)list->elm[1]);
    EXPECT_EQ(OCSP_GetSingleResponseP(basic.get(), pki.ee->tbsCertificate->serialNumber,
                                      pki.responder.get()),
              nullptr);
    Owned<ASNInt> other = integer(0x81);
    EXPECT_EQ(OCSP_GetSingleResponseP(basic.get(), other.get(), pki.ca.get()), nullptr);
}

TEST(OcspResponse, BuildingEdgeCases) {
    Pki pki;
    // Revoked with reason 0 still carries the reason; an unknown status selects nothing.
    Owned<SingleResponse> rev(
        OCSP_NewSingleResponse(nullptr, OCSP_STATUS_REVOKED, kThis, 0, kRevoked, 0));
    ASSERT_TRUE(rev);
    RevokedInfo *ri = (RevokedInfo *)rev->certStatus->choice;
    ASSERT_NE(ri->revocationReason, nullptr);
    // a0 03 is the explicit [0] wrapper and 0a 01 00 the ENUMERATED 0 inside it.
    EXPECT_NE(krel_test::to_hex(der_of(&ri->seq.asn)).find("a0030a0100"), std::string::npos);
    EXPECT_EQ(rev->nextUpdate, nullptr);
    Owned<SingleResponse> odd(OCSP_NewSingleResponse(nullptr, 7, kThis, kNext, 0, 0));
    // Starts at 5 so that the -1 must come from the call; a null result alone would also fit good
    // or unknown.
    int status = 5;
    time_t t1, t2;
    EXPECT_EQ(OCSP_CheckCertStatus(&status, &t1, &t2, odd.get()), nullptr);
    EXPECT_EQ(status, -1);

    // Wrapping: tryLater without a body; success needs type and body.
    Owned<OCSPResponse> later(OCSP_NewOCSPResponse(3, nullptr, nullptr));
    ASSERT_TRUE(later);
    EXPECT_EQ(krel_test::to_hex(der_of(&later->seq.asn)), "30030a0103");
    EXPECT_EQ(OCSP_GetBasicOCSPResponse(later.get()), nullptr);
    EXPECT_EQ(OCSP_NewOCSPResponse(0, &Oid_ocsp_basic, nullptr), nullptr);
    Owned<BasicOCSPResponse> basic(
        OCSP_NewBasicOCSPResponse(pki.responder.get(), OCSP_RESPID_BY_NAME, nullptr, 0));
    EXPECT_EQ(OCSP_NewOCSPResponse(0, nullptr, basic.get()), nullptr);

    // Signing with both a responder certificate and a list sends only the list.
    Owned<SeqOfCertificate> list(make<SeqOfCertificate>(AD_SeqOfCertificate));
    ASNSeqOf_Add(list.get(), &pki.ca->seq.asn);
    ASSERT_EQ(OCSP_SignBasicOCSPResponse(basic.get(), pki.respKey.pki.get(), pki.responder.get(),
                                         nullptr, list.get()),
              0);
    ASSERT_EQ(basic->certs->size, 1);
    EXPECT_EQ(der_of(basic->certs->elm[0]), der_of(&pki.ca->seq.asn));
    // The first certificate in the list is returned, whether or not it signed: here the CA's,
    // though the responder's key made the signature. The result is freed apart from basic.
    Owned<Certificate> first(OCSP_GetResponderCert(basic.get()));
    EXPECT_EQ(der_of(&first->seq.asn), der_of(&pki.ca->seq.asn));

    // The adders on the response side refuse an unregistered nid too.
    Owned<ASNInt> v = integer(5);
    EXPECT_EQ(OCSP_AddResponseExtensions(basic.get(), &v->asn, 999999), -1);
    EXPECT_EQ(basic->tbsResponseData->responseExtensions, nullptr);
    EXPECT_EQ(OCSP_AddSingleExtensions(rev.get(), &v->asn, 999999), -1);
    // The adders take the value as given: an INTEGER goes in under the CRL OID without complaint.
    EXPECT_EQ(OCSP_AddSingleExtensions(rev.get(), &v->asn, Oid_GetNid(&Oid_ocsp_crl)), 0);
    // This changes the signed part after signing, so basic would have to be signed again before
    // use.
    EXPECT_EQ(OCSP_AddResponseExtensions(basic.get(), &v->asn, Oid_GetNid(&Oid_ocsp_crl)), 0);
}
