// Transaction records: the setters' limits and effects, and every record encodes, decodes
// back equal and passes the independent dialect schema.
#include "cmp_test_util.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/x509_exttypes.h"

using namespace cmptest;

namespace {

// The certificate names a different issuer from its subject although it is signed with the
// holder's own key. That lets tests tell whether a record picked up the issuer or the subject
// name.
struct Fixture {
    Key key = rsa_pair(1024);
    Owned<Certificate> cert;
    Fixture() {
        // The ReqCertInfo test expects this serial number again in the oldCertID control.
        CertSpec s{"CN=Holder,O=krel", "CN=CMP CA,O=krel", 0x2345};
        cert = make_cert(s, key.spki.get(), key.pki.get(), &sha256, nullptr);
    }
};

// Built on first use and then shared, so the key is generated once per process. Tests must leave
// the key and certificate unchanged.
Fixture &fx() {
    static Fixture f;
    return f;
}

// Encodes the value, reads it back through its own descriptor and hands the same bytes to the
// independent schema. The ASSERT leaves only this helper, so the calling test goes on after an
// empty encoding.
void check_dialect(const char *type, ASN *v) {
    Bytes der = der_of(v);
    ASSERT_FALSE(der.empty()) << type;
    // Adds the type and the encoding to failures reported inside reread as well.
    SCOPED_TRACE(std::string(type) + " " + hexs(der));
    Owned<ASN> back = reread<ASN>(v->desc, der);
    EXPECT_EQ(dialect(type, {der}), "ok") << type << " " << hexs(der);
}

TEST(CmpRecords, SecretValueLimits) {
    // The table below keeps pointers into these strings, so they must outlive the loop.
    std::string s255(255, 'a'), s256(256, 'a');
    // Reference and secret each may have 255 characters but not 256. A hash of 0 is accepted only
    // together with a mac of 0, and the MAC nid 99 is refused in the place of the hash. The last
    // rows try a pbe that is accepted, one that is refused, and null strings.
    struct Case {
        const char *ref;
        const char *secret;
        int owf, mac, pbe, rc;
    } cases[] = {
        {s255.c_str(), "pw", 134, 99, 0, 0}, {s256.c_str(), "pw", 134, 99, 0, -1},
        {"r", s255.c_str(), 134, 99, 0, 0},  {"r", s256.c_str(), 134, 99, 0, -1},
        {"r", "pw", 0, 99, 0, -1},           {"r", "pw", 0, 0, 0, 0},
        {"r", "pw", 99, 99, 0, -1},          {"r", "pw", 385, 99, 88, 0},
        {"r", "pw", 385, 99, 5, -1},         {nullptr, "pw", 134, 99, 0, -1},
        {"r", nullptr, 134, 99, 0, -1},      {"r", "pw", 134, 99, 399, 0},
    };
    for (const Case &c : cases) {
        // A new record for each case, so nothing from an earlier row can hide a field that was not
        // set.
        Owned<PKISenderAuthInfo> a(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
        EXPECT_EQ(PKISenderAuthInfo_SetSecretValue(a.get(), c.ref, c.secret, c.owf, c.mac, c.pbe),
                  c.rc)
            << (c.ref ? strlen(c.ref) : 0) << " " << c.owf << " " << c.pbe;
        if (c.rc != 0) continue;
        ASSERT_EQ(a->select, PKISENDER_SECRET_VALUE);
        PKISecretValue *sv = (PKISecretValue *)a->choice;
        // Compared by length, since the stored string need not end in a zero byte.
        EXPECT_EQ(std::string((char *)sv->secret->data, sv->secret->len), c.secret);
        // Without a MAC algorithm the required macAlg field has no OID, so the checks of its
        // parameters and the encoding are skipped.
        if (c.mac == 0) {
            EXPECT_EQ(sv->macAlg->algorithm->oid.len, 0);  // left empty
            continue;
        }
        int nid = 0;
        AlgorithmIdentifier_GetNid(&nid, nullptr, sv->macAlg);
        EXPECT_EQ(nid, Nid_passwordBasedMac);
        // The parameters sit in the identifier as encoded bytes and have to be decoded before the
        // fields can be read.
        Owned<PBMParameter> pbm = decode<PBMParameter>(
            AD_PBMParameter, Bytes(sv->macAlg->parameters->data,
                                   sv->macAlg->parameters->data + sv->macAlg->parameters->len));
        ASSERT_TRUE(pbm);
        int32_t count = 0;
        ASNInt_GetInt(&count, pbm->iterationCount);
        // The caller passes neither count nor salt; 1976 iterations and an 8 byte salt are the
        // setter's own choice.
        EXPECT_EQ(count, 1976);
        EXPECT_EQ(pbm->salt->len, 8);
        if (c.pbe != 0) {
            ASSERT_NE(sv->pbeAlg, nullptr);
            AlgorithmIdentifier_GetNid(&nid, nullptr, sv->pbeAlg);
            EXPECT_EQ(nid, c.pbe);
        }
        check_dialect("PKISenderAuthInfo", (ASN *)a.get());
    }
    EXPECT_EQ(PKISenderAuthInfo_SetSecretValue(nullptr, "r", "s", Nid_SHA1, Nid_hmacWithSHA1, 0),
              -1);
}

TEST(CmpRecords, OtherSenderForms) {
    Owned<PKISenderAuthInfo> a(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
    // One byte longer than the limit, so that the refused length of 129 still describes real
    // memory. Lengths 1 and 128 are the ends of the accepted range.
    BYTE key[129] = {0};
    EXPECT_EQ(PKISenderAuthInfo_SetPopEncCertKey(a.get(), key, 0), -1);
    EXPECT_EQ(PKISenderAuthInfo_SetPopEncCertKey(a.get(), key, 129), -1);
    EXPECT_EQ(PKISenderAuthInfo_SetPopEncCertKey(a.get(), key, 1), 0);
    EXPECT_EQ(PKISenderAuthInfo_SetPopEncCertKey(a.get(), key, 128), 0);
    check_dialect("PKISenderAuthInfo", (ASN *)a.get());

    Owned<Name> n = name("CN=Revoker");
    // The same record is used again, so the setter must switch the choice away from the key set
    // above.
    EXPECT_EQ(PKISenderAuthInfo_SetRevPassPhrase(a.get(), n.get(), "phrase", Nid_SHA256,
                                                 Nid_hmacWithSHA1),
              0);
    EXPECT_EQ(a->select, PKISENDER_REV_PASS_PHRASE);
    check_dialect("PKISenderAuthInfo", (ASN *)a.get());
    EXPECT_EQ(PKISenderAuthInfo_SetRevPassPhrase(a.get(), nullptr, "phrase", Nid_SHA256,
                                                 Nid_hmacWithSHA1),
              -1);
    // An encryption algorithm in the place of the hash is refused.
    EXPECT_EQ(PKISenderAuthInfo_SetRevPassPhrase(a.get(), n.get(), "phrase",
                                                 Nid_pbeWithSHA1AndSEED_CBC_old, Nid_hmacWithSHA1),
              -1);

    EXPECT_EQ(PKISenderAuthInfo_SetCertAndPriKey(a.get(), fx().cert.get(), fx().key.pki.get(),
                                                 nullptr, Nid_SHA256),
              0);
    EXPECT_EQ(a->select, PKISENDER_CERT_AND_PRIKEY);
    check_dialect("PKISenderAuthInfo", (ASN *)a.get());
    EXPECT_EQ(PKISenderAuthInfo_SetCertAndPriKey(a.get(), nullptr, nullptr, nullptr, Nid_SHA256),
              -1);
    EXPECT_EQ(PKISenderAuthInfo_SetCertAndPriKey(a.get(), fx().cert.get(), nullptr, nullptr,
                                                 Nid_hmacWithSHA1),
              -1);
}

TEST(CmpRecords, ReqCertInfo) {
    Owned<PKIReqInfo> r(make<PKIReqInfo>(AD_PKIReqInfo));
    const SubjectPublicKeyInfo *pub = fx().key.spki.get();
    const PrivateKeyInfo *pri = fx().key.pki.get();
    // A request with a key needs a proof method: method 0 is refused even though both halves of
    // the key pair are there.
    EXPECT_EQ(PKIReqInfo_SetReqCertInfo(r.get(), 0, 0, 0, Nid_sha1WithRSAEncryption, 2048, pub, pri,
                                        nullptr, nullptr),
              -1);
    // With method 2 both the public and the private key are needed, so this call and the next each
    // leave one out.
    EXPECT_EQ(PKIReqInfo_SetReqCertInfo(r.get(), 0, 2, 0, Nid_sha1WithRSAEncryption, 2048, pub,
                                        nullptr, nullptr, nullptr),
              -1);
    EXPECT_EQ(PKIReqInfo_SetReqCertInfo(r.get(), 0, 2, 0, Nid_sha1WithRSAEncryption, 2048, nullptr,
                                        pri, nullptr, nullptr),
              -1);
    EXPECT_EQ(PKIReqInfo_SetReqCertInfo(nullptr, 1, 0, 0, Nid_sha1WithRSAEncryption, 2048, nullptr,
                                        nullptr, nullptr, nullptr),
              -1);
    // withoutKey with method 0: accepted, no popMethod.
    EXPECT_EQ(PKIReqInfo_SetReqCertInfo(r.get(), 1, 0, 0, Nid_sha1WithRSAEncryption, 2048, nullptr,
                                        nullptr, nullptr, nullptr),
              0);
    // ci only points into the record that owns the choice. It is aimed at ku's choice further
    // down, where the old value no longer applies.
    PKIReqCertInfo *ci = (PKIReqCertInfo *)r->choice;
    EXPECT_EQ(ci->popMethod, nullptr);
    check_dialect("PKIReqInfo", (ASN *)r.get());
    // Key update with the old certificate: oldCertID control with its issuer and serial.
    Owned<PKIReqInfo> ku(make<PKIReqInfo>(AD_PKIReqInfo));
    ASSERT_EQ(PKIReqInfo_SetReqCertInfo(ku.get(), 0, 2, 1, Nid_sha1WithRSAEncryption, 1024, pub,
                                        pri, nullptr, fx().cert.get()),
              0);
    ci = (PKIReqCertInfo *)ku->choice;
    ASSERT_NE(ci->controls, nullptr);
    ASSERT_EQ(ci->controls->size, 1);
    // The lookup decodes the control's value into a new object, which the caller has to free.
    Owned<CertId> id(
        (CertId *)_SeqOfAttributeTypeAndValue_GetByType(ci->controls, AD_CertId, Nid_oldCertID));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->issuer->select, GENNAME_DIRECTORY_NAME);
    // The fixture's issuer and subject differ, so a control filled from the subject name would
    // fail here.
    EXPECT_EQ(Name_Compare((Name *)id->issuer->choice, fx().cert->tbsCertificate->issuer), 0);
    int32_t serial = 0;
    ASNInt_GetInt(&serial, id->serialNumber);
    EXPECT_EQ(serial, 0x2345);
    check_dialect("PKIReqInfo", (ASN *)ku.get());
    Owned<ASNInt> v = integer(1);
    // An unknown nid must fail without leaving a half-filled entry, so the list still has one
    // control. The valid one after it brings the size to 2.
    EXPECT_EQ(ReqCertInfo_AddControl(ci, 100000, &v->asn), -1);
    EXPECT_EQ(ci->controls->size, 1);
    EXPECT_EQ(ReqCertInfo_AddControl(ci, Nid_protocolEncrKey, &v->asn), 0);
    EXPECT_EQ(ci->controls->size, 2);
}

TEST(CmpRecords, RevGenEntityPolicyResponse) {
    Owned<PKIReqInfo> r(make<PKIReqInfo>(AD_PKIReqInfo));
    EXPECT_EQ(PKIReqInfo_SetReqRevInfo(r.get(), fx().cert.get(), 0x4000), 0);
    PKIReqRevInfo *ri = (PKIReqRevInfo *)r->choice;
    // The reason bits must come back exactly as they were passed in.
    EXPECT_EQ(ReasonFlags_Get(ri->reasons), 0x4000);
    Owned<Extension> ext(make<Extension>(AD_Extension));
    Owned<ASNInt> v = integer(3);
    ASSERT_EQ(Extension_SetByNid(ext.get(), Nid_reasonCode, 0, &v->asn), 0);
    EXPECT_EQ(PKIReqRevInfo_AddCrlEntryDetails(ri, ext.get()), 0);
    check_dialect("PKIReqInfo", (ASN *)r.get());
    EXPECT_EQ(PKIReqInfo_SetReqRevInfo(r.get(), nullptr, 0), -1);

    Owned<KeyPolicyRequest> kp(KeyPolicyRequest_New("ref", nullptr, 0));
    // The record that held the revocation request now becomes a general one. ri pointed into the
    // earlier choice and must not be used from here on.
    EXPECT_EQ(PKIReqInfo_SetReqGenInfo(r.get(), Nid_morva_at_cmp_keyPolicyReq, (ASN *)kp.get()), 0);
    EXPECT_EQ(r->select, PKIREQ_GEN_INFO);
    check_dialect("PKIReqInfo", (ASN *)r.get());
    // The refused call must leave r fit for encoding, because it goes into the PKIContext at the
    // end of this test.
    EXPECT_EQ(PKIReqInfo_SetReqGenInfo(r.get(), 100000, (ASN *)kp.get()), -1);

    Owned<PKIEntityInfo> e(make<PKIEntityInfo>(AD_PKIEntityInfo));
    // The last argument selects the kind of alternative name. It is the setter's own numbering: 3
    // gives a dNSName, which X.509 tags as 2.
    EXPECT_EQ(PKIEntityInfo_SetByStr(e.get(), "CN=Entity,O=krel", "a@example.org", 2), 0);
    EXPECT_EQ(PKIEntityInfo_Set(e.get(), nullptr, "host.example.org", 3), 0);
    ASSERT_EQ(e->altNames->size, 1);  // the second replaced the first
    EXPECT_EQ(((GeneralName *)e->altNames->elm[0])->select, GENNAME_DNS_NAME);
    check_dialect("PKIEntityInfo", (ASN *)e.get());
    // A name string has to be made of type=value parts.
    EXPECT_EQ(PKIEntityInfo_SetByStr(e.get(), "no equals sign", nullptr, 0), -1);
    EXPECT_EQ(PKIEntityInfo_Set(e.get(), nullptr, "x", 9), -1);

    Owned<Extensions> exts(make<Extensions>(AD_Extensions));
    ASNSeqOf_Add(exts.get(), (ASN *)ext.get());
    Owned<PKIPolicyInfo> p(make<PKIPolicyInfo>(AD_PKIPolicyInfo));
    // The null policy name makes the call fail only after other fields were written, so a record
    // must not be taken as unchanged when this setter returns -1.
    EXPECT_EQ(PKIPolicyInfo_SetEx(p.get(), 1, nullptr, 2, Nid_seedCBC, nullptr, exts.get(), 1, 2, 3,
                                  4, 0, nullptr),
              -1);
    EXPECT_NE(p->extensions->size, 0);  // set before the name was refused
    int32_t t3 = 0;
    // The four terms 1, 2, 3, 4 fill term[0] to term[3] in order, so the last slot holds 4.
    ASNInt_GetInt(&t3, p->validityTerm->term[3]);
    EXPECT_EQ(t3, 4);
    EXPECT_EQ(PKIPolicyInfo_SetEx(p.get(), 1, "\xB0\xA1", 2, Nid_seedCBC, nullptr, exts.get(), 1, 2,
                                  3, 4, 1, fx().cert.get()),
              0);
    // The name is converted to UTF-8 on the way in: two bytes were passed and three are stored.
    EXPECT_EQ(std::string((char *)p->policyName->data, p->policyName->len), "\xEA\xB0\x80");
    EXPECT_EQ(p->keyRecCert->select, PKIKEYRECCERT_CERTIFICATE);
    check_dialect("PKIPolicyInfo", (ASN *)p.get());
    // The key recovery flag is still 1 but there is no certificate, so the call succeeds and the
    // choice falls back to none.
    EXPECT_EQ(PKIPolicyInfo_SetEx(p.get(), 1, "n", 2, Nid_seedCBC, nullptr, exts.get(), 1, 2, 3, 4,
                                  1, nullptr),
              0);
    EXPECT_EQ(p->keyRecCert->select, PKIKEYRECCERT_NONE);
    check_dialect("PKIPolicyInfo", (ASN *)p.get());

    Owned<PKIIssuerInfo> is(make<PKIIssuerInfo>(AD_PKIIssuerInfo));
    // With a first argument of 0 the certificate and key are required; with 1, below, both may be
    // null.
    EXPECT_EQ(PKIIssuerInfo_Set(is.get(), 0, nullptr, nullptr), -1);
    EXPECT_EQ(PKIIssuerInfo_Set(is.get(), 0, fx().cert.get(), fx().key.pki.get()), 0);
    check_dialect("PKIIssuerInfo", (ASN *)is.get());
    EXPECT_EQ(PKIIssuerInfo_Set(is.get(), 1, nullptr, nullptr), 0);
    check_dialect("PKIIssuerInfo", (ASN *)is.get());

    Owned<PKICertResponse> cr(make<PKICertResponse>(AD_PKICertResponse));
    Owned<PKIStatusInfo> st(make<PKIStatusInfo>(AD_PKIStatusInfo));
    PKIStatusInfo_Set(st.get(), 0, nullptr, 0);
    Owned<ASNInt> id = integer(0);
    // The id alone is not enough for a response. The next call adds the status, certificate and
    // private key and is accepted.
    EXPECT_EQ(PKICertResponse_Set(cr.get(), id.get(), nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(
        PKICertResponse_Set(cr.get(), id.get(), st.get(), fx().cert.get(), fx().key.pki.get()), 0);
    check_dialect("PKICertResponse", (ASN *)cr.get());

    Owned<PKIContext> ctx(make<PKIContext>(AD_PKIContext));
    EXPECT_EQ(PKIContext_Set(ctx.get(), Nid_seedCBC), 0);
    EXPECT_EQ(PKIContext_Set(nullptr, Nid_seedCBC), -1);
    ASNSeq_NewSetOptional((ASN **)&ctx->caCert, &ctx->seq, (ASN *)fx().cert.get());
    // Creates the empty optional record inside the context first, so that the setter can fill it
    // in place.
    ASNSeq_NewOptional((ASN **)&ctx->senderAuthInfo, &ctx->seq);
    PKISenderAuthInfo_SetSecretValue(ctx->senderAuthInfo, "ref", "secret", Nid_SHA1,
                                     Nid_hmacWithSHA1, Nid_seedCBCwithSHA1);
    ASNSeq_NewOptional((ASN **)&ctx->reqInfos, &ctx->seq);
    // r holds the general request from above, so the context is checked with a nested request as
    // well as a certificate and sender record.
    ASNSeqOf_Add(ctx->reqInfos, (ASN *)r.get());
    check_dialect("PKIContext", (ASN *)ctx.get());
}

}  // namespace
