// Requests: CertID hashes against OpenSSL's own hashing, our requests read and answered by
// `openssl ocsp`, the nonce room, signed requests and the extension adders.
#include <vector>

#include "ocsp_test_util.h"

using namespace ocsptest;

namespace {

struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
// Hands OpenSSL the DER of c, so both libraries work from the same octets. d2i_X509 moves the
// pointer it is given, hence the separate p; the result is null if OpenSSL cannot parse the
// encoding.
std::unique_ptr<X509, X509Free> ossl_cert(const Certificate *c) {
    Bytes der = der_of((ASN *)c);
    const unsigned char *p = der.data();
    return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &p, (long)der.size()));
}

Bytes sha1_bytes(const unsigned char *p, size_t n) {
    Bytes d(20);
    SHA1(p, n, d.data());
    return d;
}

Bytes str_bytes(const ASNStr *s) { return Bytes(s->data, s->data + s->len); }

// Builds a request with one entry for pki.ee. A null nonce asks for a request without the
// extension; otherwise the octets the library put into n are copied out. The checks are EXPECT
// because ASSERT needs a void function.
Owned<OCSPRequest> request_for(const Pki &pki, Bytes *nonce) {
    BYTE n[OCSP_NONCE_LEN];
    int len = sizeof n;
    Owned<OCSPRequest> req(OCSP_NewOCSPRequest(nonce ? n : nullptr, nonce ? &len : nullptr));
    EXPECT_TRUE(req);
    if (nonce) *nonce = Bytes(n, n + len);
    Request *r = OCSP_NewRequest(pki.ee.get(), pki.ca.get());
    EXPECT_NE(r, nullptr);
    // r is left unwrapped because AddP gives the pointer to the list, which then owns it along
    // with the request.
    EXPECT_EQ(ASNSeqOf_AddP(req->tbsRequest->requestList, &r->seq.asn), 0);
    return req;
}

}  // namespace

TEST(OcspRequest, CertIdHashesAsOpenSSLComputesThem) {
    Pki pki;
    Owned<Request> r(OCSP_NewRequest(pki.ee.get(), pki.ca.get()));
    ASSERT_TRUE(r);
    auto ee = ossl_cert(pki.ee.get());
    auto ca = ossl_cert(pki.ca.get());
    unsigned char *name = nullptr;
    // With name null, i2d_X509_NAME allocates the encoding itself, so it has to go back through
    // OPENSSL_free.
    int n = i2d_X509_NAME(X509_get_issuer_name(ee.get()), &name);
    ASSERT_GT(n, 0);
    EXPECT_EQ(str_bytes(r->reqCert->issuerNameHash), sha1_bytes(name, (size_t)n));
    OPENSSL_free(name);
    // OpenSSL's data here is the BIT STRING's content without the unused-bits octet, so the hash
    // must cover the key octets alone.
    const ASN1_BIT_STRING *key = X509_get0_pubkey_bitstr(ca.get());
    EXPECT_EQ(str_bytes(r->reqCert->issuerKeyHash), sha1_bytes(key->data, (size_t)key->length));
    // SHA-1 without parameters, and the certificate's serial as it is encoded.
    EXPECT_EQ(krel_test::to_hex(der_of(&r->reqCert->hashAlgorithm->seq.asn)), "300706052b0e03021a");
    EXPECT_EQ(krel_test::to_hex(der_of(&r->reqCert->serialNumber->asn)), "02021234");

    // An issuer without key octets gives no request.
    Owned<Certificate> bare((Certificate *)ASN_Dup(&pki.ca->seq.asn));
    // subjectPublicKey's data begins with the unused-bits octet, so a length of 1 leaves no key
    // octets to hash.
    bare->tbsCertificate->subjectPublicKeyInfo->subjectPublicKey->len = 1;
    EXPECT_EQ(OCSP_NewRequest(pki.ee.get(), bare.get()), nullptr);
}

TEST(OcspRequest, NonceNeedsRoomForTwentyOctets) {
    struct Case {
        // Value of len on entry, the space offered. With 64 offered the call still sets len to 20,
        // and a refusal leaves it as it was.
        int room;
        bool made;
    } cases[] = {{19, false}, {0, false}, {20, true}, {64, true}};
    for (const Case &c : cases) {
        BYTE buf[64] = {0};
        int len = c.room;
        Owned<OCSPRequest> req(OCSP_NewOCSPRequest(buf, &len));
        EXPECT_EQ((bool)req, c.made) << c.room;
        if (!req) {
            EXPECT_EQ(len, c.room);
            continue;
        }
        EXPECT_EQ(len, 20);
        BYTE back[32];
        ASSERT_EQ(OCSP_GetRequestNonce(back, sizeof back, req.get()), 20);
        EXPECT_EQ(Bytes(back, back + 20), Bytes(buf, buf + 20));
        // Too little room is an error and does not give a shortened nonce.
        EXPECT_EQ(OCSP_GetRequestNonce(back, 19, req.get()), -1);
        // Not critical, and the octets themselves in extnValue (no inner OCTET STRING).
        const Extension *e = (const Extension *)req->tbsRequest->requestExtensions->elm[0];
        // 0x21 = 33 is 11 octets for the OID and 22 for extnValue, whose length 0x14 = 20 is the
        // bare nonce. An inner OCTET STRING would have made that length 22.
        EXPECT_EQ(krel_test::to_hex(der_of((ASN *)e)),
                  "302106092b06010505073001020414" + krel_test::to_hex(Bytes(buf, buf + 20)));
    }
    BYTE a[20], b[20];
    int la = 20, lb = 20;
    Owned<OCSPRequest> ra(OCSP_NewOCSPRequest(a, &la)), rb(OCSP_NewOCSPRequest(b, &lb));
    // Each request has to get a nonce of its own; a constant one would pass the checks above.
    EXPECT_NE(Bytes(a, a + 20), Bytes(b, b + 20));
    Owned<OCSPRequest> plain(OCSP_NewOCSPRequest(nullptr, nullptr));
    BYTE back[20];
    // A request without a nonce gives 0, as opposed to -1 for a buffer that is too small.
    EXPECT_EQ(OCSP_GetRequestNonce(back, sizeof back, plain.get()), 0);
    EXPECT_EQ(plain->tbsRequest->requestExtensions, nullptr);
}

// Our request is read by `openssl ocsp`, answered by its one-shot responder from an index,
// and the answer passes both OpenSSL's check and ours, with our nonce copied unchanged.
TEST(OcspRequest, OpenSSLResponderAnswersOurRequest) {
    Pki pki;
    struct Case {
        const char *index;  // %s: the end-entity serial
        int status;
        int reason;  // -1 none
    } cases[] = {
        {"V\t351231000000Z\t\t%s\tunknown\t/CN=Column Key Holder/O=krel\n", OCSP_STATUS_GOOD, -1},
        {"R\t351231000000Z\t210601000000Z,keyCompromise\t%s\tunknown\t/CN=x\n", OCSP_STATUS_REVOKED,
         1},
        {"V\t351231000000Z\t\t99\tunknown\t/CN=other\n", OCSP_STATUS_UNKNOWN, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        Bytes nonce;
        Owned<OCSPRequest> req = request_for(pki, &nonce);
        write_file("req.der", der_of(&req->seq.asn));
        char index[256];
        // The third row has no %s: the argument is then ignored and the index lists serial 99
        // only, so the responder does not know ours.
        snprintf(index, sizeof index, c.index, "1234");
        write_file("idx.txt", Bytes(index, index + strlen(index)));

        std::string text = openssl("ocsp -reqin req.der -req_text");
        EXPECT_NE(text.find("Serial Number: 1234"), std::string::npos) << text;
        EXPECT_NE(text.find("OCSP Nonce"), std::string::npos) << text;

        int rc;
        std::string out = openssl(
            "ocsp -index idx.txt -CA ca.pem -rsigner r.pem -rkey r.key "
            "-reqin req.der -respout resp.der -rmd sha1",
            &rc);
        ASSERT_EQ(rc, 0) << out;
        // The verdict is looked for in the printed text; this command's exit code is not captured.
        out = openssl("ocsp -respin resp.der -reqin req.der -issuer ca.pem -VAfile r.pem");
        EXPECT_NE(out.find("Response verify OK"), std::string::npos) << out;

        Owned<OCSPResponse> resp =
            decode<OCSPResponse>(AD_OCSPResponse, file_bytes(scratch_dir() + "/resp.der"));
        ASSERT_TRUE(resp);
        EXPECT_EQ(OCSP_GetResponseStatus(resp.get()), 0);
        Owned<BasicOCSPResponse> basic(OCSP_GetBasicOCSPResponse(resp.get()));
        ASSERT_TRUE(basic);
        EXPECT_EQ(OCSP_VerifyBasicResponse(basic.get(), pki.responder.get(), nullptr, nonce.data(),
                                           (int)nonce.size()),
                  0);
        EXPECT_EQ(OCSP_CheckResponderID(basic.get(), pki.responder.get()), 0);
        EXPECT_EQ(OCSP_CheckCertOCSPSigning(pki.responder.get()), 0);
        // s points into basic and is not freed on its own, so basic must outlive it; the
        // RevokedInfo from OCSP_CheckCertStatus is separate and owned here.
        SingleResponse *s = OCSP_GetSingleResponseP(
            basic.get(), pki.ee->tbsCertificate->serialNumber, pki.ca.get());
        ASSERT_NE(s, nullptr);
        int status;
        time_t thisUpdate, nextUpdate;
        Owned<RevokedInfo> ri(OCSP_CheckCertStatus(&status, &thisUpdate, &nextUpdate, s));
        EXPECT_EQ(status, c.status);
        EXPECT_GT(thisUpdate, 0);
        EXPECT_EQ((bool)ri, c.status == OCSP_STATUS_REVOKED);
        if (ri) {
            time_t at;
            ASSERT_EQ(ASNUTCTime_GetByTimeT(&at, ri->revocationTime), 0);
            // The index's 210601000000Z read back as a time; reason 1 is keyCompromise.
            EXPECT_EQ(at, utc_time(2021, 6, 1));
            ASSERT_NE(ri->revocationReason, nullptr);
            EXPECT_EQ(ri->revocationReason->value, c.reason);
        }
    }
}

TEST(OcspRequest, SignedRequestCarriesSignerLast) {
    Pki pki;
    Owned<OCSPRequest> req = request_for(pki, nullptr);
    // Three outcomes: 1 for a request with no signature, 0 for a signature that verifies, -1 for
    // one that does not or that has no usable certificate.
    EXPECT_EQ(OCSP_ValidateRequestSignature(req.get(), nullptr), 1);

    Owned<SeqOfCertificate> further(make<SeqOfCertificate>(AD_SeqOfCertificate));
    ASSERT_EQ(ASNSeqOf_Add(further.get(), &pki.ca->seq.asn), 0);
    ASSERT_EQ(
        OCSP_SignOCSPRequest(req.get(), pki.eeKey.pki.get(), pki.ee.get(), nullptr, further.get()),
        0);
    const Signature *sig = req->optionalSignature;
    ASSERT_NE(sig, nullptr);
    // The signer's certificate goes after the further ones, and the check takes its key from the
    // last entry; the removals below depend on that order.
    ASSERT_EQ(sig->certs->size, 2);
    EXPECT_EQ(der_of(sig->certs->elm[0]), der_of(&pki.ca->seq.asn));
    EXPECT_EQ(der_of(sig->certs->elm[1]), der_of(&pki.ee->seq.asn));
    EXPECT_EQ(req->tbsRequest->requestorName->select, GENNAME_DIRECTORY_NAME);

    // The wire form decodes to a request that verifies; OpenSSL reads the signer's name.
    Bytes wire = der_of(&req->seq.asn);
    Owned<OCSPRequest> back = decode<OCSPRequest>(AD_OCSPRequest, wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(OCSP_ValidateRequestSignature(back.get(), nullptr), 0);
    write_file("sreq.der", wire);
    std::string text = openssl("ocsp -reqin sreq.der -req_text");
    EXPECT_NE(text.find("CN = Column Key Holder"), std::string::npos) << text;

    // A changed request, a missing or emptied certificate list, a wrong last certificate.
    Owned<OCSPRequest> changed = decode<OCSPRequest>(AD_OCSPRequest, wire);
    ((Request *)changed->tbsRequest->requestList->elm[0])->reqCert->serialNumber->data[1] ^= 1;
    // The serial went from 12 34 to 12 35 after decoding, so the signature no longer fits the
    // request.
    EXPECT_EQ(OCSP_ValidateRequestSignature(changed.get(), nullptr), -1);
    Owned<OCSPRequest> swapped = decode<OCSPRequest>(AD_OCSPRequest, wire);
    // The steps build on one another: without entry 1 the CA is last and its key does not fit,
    // without entry 0 the list is empty, and then the optional list itself is dropped.
    ASNSeqOf_Remove(swapped->optionalSignature->certs, 1);
    EXPECT_EQ(OCSP_ValidateRequestSignature(swapped.get(), nullptr), -1);
    ASNSeqOf_Remove(swapped->optionalSignature->certs, 0);
    EXPECT_EQ(OCSP_ValidateRequestSignature(swapped.get(), nullptr), -1);
    ASNSeq_DelOptional((ASN **)&swapped->optionalSignature->certs,
                       &swapped->optionalSignature->seq);
    EXPECT_EQ(OCSP_ValidateRequestSignature(swapped.get(), nullptr), -1);
}

// The four adders append non-critical extensions holding the value's DER; an unregistered nid
// is refused and leaves no empty list behind. OpenSSL names the caller-defined types it reads.
TEST(OcspRequest, ExtensionAddersAndCallerTypes) {
    Pki pki;
    Owned<OCSPRequest> req = request_for(pki, nullptr);
    Owned<AcceptableResponses> acc(make<AcceptableResponses>(AD_AcceptableResponses));
    Owned<ASNOid> basic(make<ASNOid>(AD_Oid));
    ASNOid_Set(basic.get(), &Oid_ocsp_basic);
    ASSERT_EQ(ASNSeqOf_Add(acc.get(), &basic->asn), 0);
    Owned<CrlID> crl(make<CrlID>(AD_CrlID));
    // An optional field is null until created, so crlNum has to be made before it is set; 77 is
    // the 4D looked for in the text below.
    ASSERT_EQ(ASNSeq_NewOptional((ASN **)&crl->crlNum, &crl->seq), 0);
    ASNInt_SetInt(crl->crlNum, 77);

    // The refusals come before the successful adds, because afterwards the list would exist anyway
    // and the null check would say nothing.
    EXPECT_EQ(OCSP_AddRequestExtensions(req.get(), &acc->asn, 999999), -1);
    EXPECT_EQ(req->tbsRequest->requestExtensions, nullptr);
    Request *r = OCSP_GetRequestP(req.get(), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OCSP_GetRequestP(req.get(), 1), nullptr);
    EXPECT_EQ(OCSP_AddSingleRequestExtensions(r, &crl->seq.asn, -5), -1);
    EXPECT_EQ(r->singleRequestExtensions, nullptr);

    ASSERT_EQ(OCSP_AddRequestExtensions(req.get(), &acc->asn, Oid_GetNid(&Oid_ocsp_response)), 0);
    ASSERT_EQ(OCSP_AddSingleRequestExtensions(r, &crl->seq.asn, Oid_GetNid(&Oid_ocsp_crl)), 0);
    const Extension *e = (const Extension *)req->tbsRequest->requestExtensions->elm[0];
    // In the size check below, 2 is the sequence header, 11 the OID and 2 the OCTET STRING header;
    // a critical flag would add 3.
    Bytes value = der_of(&acc->asn);
    EXPECT_EQ(Bytes(e->extnValue->data, e->extnValue->data + e->extnValue->len), value);
    // OID, then extnValue: no critical flag in the encoding.
    EXPECT_EQ(der_of((ASN *)e).size(), 2 + 11 + 2 + value.size());

    write_file("ereq.der", der_of(&req->seq.asn));
    std::string text = openssl("ocsp -reqin ereq.der -req_text");
    EXPECT_NE(text.find("Basic OCSP Response"), std::string::npos) << text;
    EXPECT_NE(text.find("crlNum: 4D"), std::string::npos) << text;
}
