// Message protection: the password-based MAC against an independent computation (hashlib,
// hmac) and against a message OpenSSL protected, signatures checked by `openssl dgst`, and the
// message checks' edge cases.
#include "cmp_test_util.h"

using namespace cmptest;

namespace {

// The count goes in as given, so tests can ask for values that the MAC routine refuses. The
// identifier ends up carrying the parameters as encoded bytes, which IterationCap decodes again.
// EXPECT rather than ASSERT, because a fatal gtest assertion needs a function returning void.
Owned<AlgorithmIdentifier> pbm_alg(const Bytes &salt, int owf, int count, int mac) {
    Owned<PBMParameter> p(make<PBMParameter>(AD_PBMParameter));
    ASNStr_Set(p->salt, salt.data(), (int32_t)salt.size());
    AlgorithmIdentifier_SetNid(p->owf, owf, nullptr);
    ASNInt_SetInt(p->iterationCount, count);
    AlgorithmIdentifier_SetNid(p->mac, mac, nullptr);
    Owned<AlgorithmIdentifier> a(make<AlgorithmIdentifier>(AD_AlgorithmIdentifier));
    EXPECT_EQ(AlgorithmIdentifier_SetByNid(a.get(), Nid_passwordBasedMac, (ASN *)p.get()), 0);
    return a;
}

// Returns the MAC as bytes and hands the library's return code out through rc when the caller
// passes one. A refused call shows up as an empty result if no output buffer was made.
Bytes mac_of(const Bytes &data, const AlgorithmIdentifier *a, const Bytes &pw, int *rc = nullptr) {
    // ASNBuf holds a non-const pointer, hence the cast on the input.
    ASNBuf in = {const_cast<BYTE *>(data.data()), (int32_t)data.size(), 0};
    ASNBuf *out = nullptr;
    int r = CMP_MakePasswordBasedMac(&out, &in, a, pw.data(), (int)pw.size());
    if (rc) *rc = r;
    // The bytes are copied out before the buffer is released, and out starts as null so that a
    // call that produced nothing gives an empty vector.
    Bytes b = out ? Bytes(out->data, out->data + out->len) : Bytes();
    free(out);
    return b;
}

// RFC 4210 5.1.3.1 written out independently.
std::string py_pbm(const char *hash, const Bytes &pw, const Bytes &salt, int count,
                   const Bytes &data) {
    // The key starts as password followed by salt and is hashed count times, so count 1 means H(pw
    // || salt) and count 2 means H(H(pw || salt)). The last digest keys an HMAC that is fixed to
    // SHA-1, so only mac nid 99 can be compared with it. The output is upper case because it is
    // compared as text with hexs().
    return py(
        "import hashlib, hmac\n"
        "k = bytes.fromhex('" +
        hexs(pw) + hexs(salt) +
        "')\n"
        "for _ in range(" +
        std::to_string(count) + "): k = hashlib.new('" + hash +
        "', k).digest()\n"
        "print(hmac.new(k, bytes.fromhex('" +
        hexs(data) + "'), 'sha1').hexdigest().upper())\n");
}

TEST(CmpPbm, AgainstIndependentComputation) {
    struct Case {
        int owf;
        const char *name;
        // Each nid must agree with the hashlib name next to it. Count 1 covers a single hash with
        // no repetition, and the digests run from 16 bytes for md5 to 64 for sha512, so the HMAC
        // key is tried both shorter and longer than the 20 byte SHA-1 output.
        int count;
    } cases[] = {{134, "sha1", 1},
                 {385, "sha256", 500},
                 {387, "sha512", 3},
                 {98, "md5", 2},
                 {386, "sha384", 7}};
    for (const Case &c : cases) {
        // Fresh random input on each run; the two sides share nothing but these bytes, the hash
        // choice and the count.
        Bytes pw = rnd(13), salt = rnd(16), data = rnd(300);
        Owned<AlgorithmIdentifier> a = pbm_alg(salt, c.owf, c.count, 99);
        EXPECT_EQ(hexs(mac_of(data, a.get(), pw)), py_pbm(c.name, pw, salt, c.count, data))
            << c.name;
    }
}

TEST(CmpPbm, Limits) {
    Bytes data = {1, 2, 3}, salt6(6, 0x5A);
    int rc = 0;
    Owned<AlgorithmIdentifier> a = pbm_alg(salt6, 134, 10, 99);
    // With the 6 byte salt, 250 bytes of password make 256 together and are refused, while 249
    // make 255 and pass.
    mac_of(data, a.get(), Bytes(250, 'p'), &rc);
    EXPECT_EQ(rc, -1);
    // 20 bytes is the size of a SHA-1 HMAC. mac_of overwrites rc on each call, so the check of rc
    // has to follow directly.
    EXPECT_EQ(mac_of(data, a.get(), Bytes(249, 'p'), &rc).size(), 20u);
    EXPECT_EQ(rc, 0);
    // An empty password is an error, not a MAC keyed by the salt alone.
    mac_of(data, a.get(), Bytes(), &rc);
    EXPECT_EQ(rc, -1);
    Owned<AlgorithmIdentifier> sha256mac = pbm_alg(salt6, 134, 10, 384);  // not hmacWithSHA1
    mac_of(data, sha256mac.get(), Bytes(4, 'p'), &rc);
    EXPECT_EQ(rc, -1);
    // An identifier that names a plain hash instead of the password-based MAC.
    Owned<AlgorithmIdentifier> notPbm = alg(134);
    mac_of(data, notPbm.get(), Bytes(4, 'p'), &rc);
    EXPECT_EQ(rc, -1);
    // One byte of password, so it is the 257 byte salt that is refused.
    Owned<AlgorithmIdentifier> big = pbm_alg(Bytes(257, 1), 134, 1, 99);
    mac_of(data, big.get(), Bytes(1, 'p'), &rc);
    EXPECT_EQ(rc, -1);
}

// OpenSSL's own client, against its in-process mock server: our MAC over the ProtectedPart of
// its ir, with its PBMParameter, equals its protection.
TEST(CmpPbm, OpenSslProtectedRequest) {
    std::string d = scratch_dir();
    // The steps are chained with && so that the first failure gives a non-zero status, and the
    // collected output is then printed by the ASSERT. The mock server runs inside the openssl
    // process, so no network or port is needed. The secret S given here has to match pw further
    // down.
    std::string cmd =
        "cd " + d +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=TestCA"
        " -days 30 && openssl genrsa -out new.key 2048 && openssl req -new -key new.key -subj"
        " /CN=New -out ee.csr && openssl x509 -req -in ee.csr -CA ca.pem -CAkey ca.key"
        " -CAcreateserial -out ee.pem -days 30 && openssl cmp -cmd ir -use_mock_srv -srv_ref 1234"
        " -srv_secret pass:S -ref 1234 -secret pass:S -newkey new.key -subject /CN=New -rsp_cert"
        " ee.pem -srv_cert ca.pem -srv_key ca.key -recipient /CN=TestCA -reqout ir.der -rspout"
        " ip.der -certout got.pem";
    std::string out;
    ASSERT_EQ(run(cmd, &out), 0) << out;
    // Python rebuilds the ProtectedPart from the decoded header and body and prints it, then the
    // protection OID with its parameters, then the protection bits. The four tokens are read back
    // split on whitespace, so the order of the prints and of the extraction must stay the same.
    std::string parts =
        py("from pyasn1.codec.der import decoder, encoder\nfrom pyasn1_modules import rfc4210\n"
           "m, _ = decoder.decode(open('" +
           d +
           "/ir.der', 'rb').read(), asn1Spec=rfc4210.PKIMessage())\n"
           "pp = rfc4210.ProtectedPart()\npp.setComponentByPosition(0, m['header'])\n"
           "pp.setComponentByPosition(1, m['body'])\n"
           "print(encoder.encode(pp).hex())\n"
           "a = m['header']['protectionAlg']\nprint(a['algorithm'], "
           "encoder.encode(a['parameters']).hex() if a['parameters'].isValue else '')\n"
           "print(m['protection'].asOctets().hex())\n");
    std::istringstream in(parts);
    std::string ppHex, oid, paramsHex, protHex;
    in >> ppHex >> oid >> paramsHex >> protHex;
    // The dotted form of the password-based MAC identifier.
    EXPECT_EQ(oid, "1.2.840.113533.7.66.13");
    Bytes params = krel_test::from_hex(paramsHex);
    Owned<AlgorithmIdentifier> a(make<AlgorithmIdentifier>(AD_AlgorithmIdentifier));
    // OpenSSL's own parameter encoding is wrapped as it came, so its hash, salt and count are used
    // instead of values chosen by pbm_alg.
    ASNBuf pb = {params.data(), (int32_t)params.size(), 0};
    Owned<ASNAny> p((ASNAny *)ASNAny_New(AD_Any, &pb, 0));
    ASSERT_TRUE(p);
    ASSERT_EQ(AlgorithmIdentifier_SetNid(a.get(), Nid_passwordBasedMac, p.get()), 0);
    Bytes pw = {'S'};
    EXPECT_EQ(hexs(mac_of(krel_test::from_hex(ppHex), a.get(), pw)),
              hexs(krel_test::from_hex(protHex)));
}

// The smallest header and body that CMP_MakePKIMessage takes. Message time and protection
// algorithm are optional fields and stay absent until time() or protect() is called, which lets
// the tests check the behaviour without them.
struct Msg {
    Owned<PKIHeader> header{make<PKIHeader>(AD_PKIHeader)};
    Owned<PKIBody> body{make<PKIBody>(AD_PKIBody)};
    Msg() {
        ASNInt_SetInt(header->pvno, 1);
        Owned<Name> n = name("CN=Client,O=krel");
        GenName_Set(header->sender, GENNAME_DIRECTORY_NAME, n.get());
        Owned<Name> r = name("CN=CMP CA,O=krel");
        GenName_Set(header->recipient, GENNAME_DIRECTORY_NAME, r.get());
        ASNChoice_Select(body.get(), PKIBODY_PKICONF);
    }
    // The optional field has to be created and marked present in the sequence before a value can
    // be written to it.
    void time(time_t t) {
        ASNSeq_NewOptional((ASN **)&header->messageTime, &header->seq);
        ASNUTCTime_SetByTimeT(header->messageTime, t);
    }
    // The algorithm set here decides how CMP_MakePKIMessage protects the message: none leaves it
    // unprotected, and an unsuitable one makes it fail.
    void protect(const AlgorithmIdentifier *a) {
        ASNSeq_NewSetOptional((ASN **)&header->protectionAlg, &header->seq, (ASN *)a);
    }
};

TEST(CmpMessage, PasswordProtection) {
    Owned<PKISenderAuthInfo> auth(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
    ASSERT_EQ(PKISenderAuthInfo_SetSecretValue(auth.get(), "1234", "secret", Nid_SHA256,
                                               Nid_hmacWithSHA1, 0),
              0);
    Msg m;
    // Only the algorithm with its parameters is taken from the auth record. The password itself is
    // passed separately to the maker and the verifier.
    m.protect(((PKISecretValue *)auth->choice)->macAlg);
    // A fixed time, given to the verifier as an argument, keeps the result independent of the
    // machine's clock.
    const time_t t0 = 1800000000;
    m.time(t0);
    const Bytes pw = {'s', 'e', 'c', 'r', 'e', 't'};
    Owned<PKIMessage> msg(make<PKIMessage>(AD_PKIMessage));
    ASSERT_EQ(CMP_MakePKIMessage(msg.get(), m.header.get(), m.body.get(), nullptr, nullptr, nullptr,
                                 pw.data(), (int)pw.size(), nullptr),
              0);
    ASSERT_NE(msg->protection, nullptr);
    Bytes der = der_of((ASN *)msg.get());
    EXPECT_EQ(dialect("PKIMessage", {der}), "ok");
    // The message time may differ from now by up to 7201 seconds in either direction; at 7202 the
    // check gives -199.
    struct Case {
        time_t now;
        int rc;
    } times[] = {{t0, 0}, {t0 + 7201, 0}, {t0 - 7201, 0}, {t0 + 7202, -199}, {t0 - 7202, -199}};
    for (const Case &c : times)
        EXPECT_EQ(CMP_VerifyPKIMessage(msg.get(), nullptr, pw.data(), (int)pw.size(), c.now), c.rc)
            << c.now - t0;
    // Differs from the password only in the case of the last letter.
    const Bytes wrong = {'s', 'e', 'c', 'r', 'e', 'T'};
    EXPECT_EQ(CMP_VerifyPKIMessage(msg.get(), nullptr, wrong.data(), 6, t0), -198);
    // With neither a certificate nor a password there is nothing to verify against, which gives
    // the same code as a wrong password.
    EXPECT_EQ(CMP_VerifyPKIMessage(msg.get(), nullptr, nullptr, 0, t0), -198);
    // One flipped bit in the MAC must be noticed. It is flipped back below so that the next check
    // starts from a valid message.
    msg->protection->data[3] ^= 1;
    EXPECT_EQ(CMP_VerifyPKIMessage(msg.get(), nullptr, pw.data(), 6, t0), -198);
    msg->protection->data[3] ^= 1;
    // The version is part of the protected header, so the MAC no longer matches either. Getting
    // -200 and not -198 shows that the version is tested first.
    ASNInt_SetInt(msg->header->pvno, 2);
    EXPECT_EQ(CMP_VerifyPKIMessage(msg.get(), nullptr, pw.data(), 6, t0), -200);
    // No messageTime: no time test.
    Msg plain;
    plain.protect(((PKISecretValue *)auth->choice)->macAlg);
    Owned<PKIMessage> untimed(make<PKIMessage>(AD_PKIMessage));
    ASSERT_EQ(CMP_MakePKIMessage(untimed.get(), plain.header.get(), plain.body.get(), nullptr,
                                 nullptr, nullptr, pw.data(), 6, nullptr),
              0);
    // A current time of 1 is decades away from any real message and still passes.
    EXPECT_EQ(CMP_VerifyPKIMessage(untimed.get(), nullptr, pw.data(), 6, 1), 0);
    // Without protectionAlg: unprotected, and refused.
    Msg bare;
    Owned<PKIMessage> unprotected(make<PKIMessage>(AD_PKIMessage));
    ASSERT_EQ(CMP_MakePKIMessage(unprotected.get(), bare.header.get(), bare.body.get(), nullptr,
                                 nullptr, nullptr, nullptr, 0, nullptr),
              0);
    EXPECT_EQ(unprotected->protection, nullptr);
    // The password is supplied, so the refusal comes from the missing protection alone.
    EXPECT_EQ(CMP_VerifyPKIMessage(unprotected.get(), nullptr, pw.data(), 6, 0), -197);
    // A protection nid that is neither: -196.
    Msg odd;
    // nid 98 is the md5 hash from the cases above, neither a MAC nor a signature algorithm, so the
    // maker itself fails.
    Owned<AlgorithmIdentifier> md5 = alg(98);
    odd.protect(md5.get());
    Owned<PKIMessage> oddMsg(make<PKIMessage>(AD_PKIMessage));
    EXPECT_EQ(CMP_MakePKIMessage(oddMsg.get(), odd.header.get(), odd.body.get(), nullptr, nullptr,
                                 nullptr, pw.data(), 6, nullptr),
              -196);
}

// The sender's iteration count is bounded before any derivation, in the MAC itself and in the
// message check that runs it on unauthenticated input. At the cap the MAC is made and verifies.
TEST(CmpPbm, IterationCap) {
    const Bytes data = rnd(64), salt = rnd(8), pw = {'s', 'e', 'c', 'r', 'e', 't'};
    for (const CapCase &c : cap_cases(CMP_MAX_ITERATIONS)) {
        Owned<AlgorithmIdentifier> a = pbm_alg(salt, 134, c.count, 99);
        // Counts key derivations while it is in scope, which is how the test tells a refusal made
        // up front from one made after the work was done.
        DeriveCounter seen(CMP_MAX_ITERATIONS);
        int rc = 0;
        Bytes mac = mac_of(data, a.get(), pw, &rc);
        EXPECT_EQ(rc, c.allowed ? 0 : CMP_ERR_ITERATIONS) << c.what;
        EXPECT_EQ(seen.calls(), c.allowed ? 1 : 0) << c.what;
        if (c.allowed) {
            // The derivation must have run with exactly the requested count, not a clamped one.
            EXPECT_EQ(seen.most(), (BWT)c.count);
            EXPECT_EQ(hexs(mac), py_pbm("sha1", pw, salt, c.count, data));
        }

        // The message check: made with a count the maker takes, then the count on the wire
        // replaced (its MAC no longer matches, but that must not be found out the slow way).
        Msg m;
        // The maker would refuse a count over the cap, so those messages are made with 10 and
        // altered afterwards. For an allowed count the replacement below writes the same value
        // again, and the MAC still matches.
        Owned<AlgorithmIdentifier> made = pbm_alg(salt, 134, c.allowed ? c.count : 10, 99);
        m.protect(made.get());
        Owned<PKIMessage> msg(make<PKIMessage>(AD_PKIMessage));
        ASSERT_EQ(CMP_MakePKIMessage(msg.get(), m.header.get(), m.body.get(), nullptr, nullptr,
                                     nullptr, pw.data(), (int)pw.size(), nullptr),
                  0);
        set_pbm_count(msg->header->protectionAlg, c.count);
        // Drops the derivation done while making the message, leaving only those of the
        // verification.
        seen.reset();
        // The header has no message time, so a current time of 0 does no harm.
        EXPECT_EQ(CMP_VerifyPKIMessage(msg.get(), nullptr, pw.data(), (int)pw.size(), 0),
                  c.allowed ? 0 : CMP_ERR_ITERATIONS)
            << c.what;
        EXPECT_EQ(seen.calls(), c.allowed ? 1 : 0) << c.what;
        // The maker refuses such a count too: no message a peer here would refuse.
        if (!c.allowed) {
            Msg r;
            r.protect(a.get());
            Owned<PKIMessage> refused(make<PKIMessage>(AD_PKIMessage));
            // The maker reports its general protection error here, not the iteration code that the
            // MAC routine and the verifier return.
            EXPECT_EQ(CMP_MakePKIMessage(refused.get(), r.header.get(), r.body.get(), nullptr,
                                         nullptr, nullptr, pw.data(), (int)pw.size(), nullptr),
                      CMP_ERR_PROTECT)
                << c.what;
        }
    }
    // A count beyond 32 bits (2^31 as DER) is beyond the cap.
    Owned<AlgorithmIdentifier> big = pbm_alg(salt, 134, 1, 99);
    // pbm_alg takes an int and cannot express 2^31, so the parameters are decoded, changed and
    // encoded back into the identifier.
    Owned<PBMParameter> p = decode<PBMParameter>(
        AD_PBMParameter,
        Bytes(big->parameters->data, big->parameters->data + big->parameters->len));
    // Big-endian magnitude of 2147483648, one more than the largest int32_t. Cut down to 32 signed
    // bits it would turn negative and slip under a plain upper limit.
    const BYTE twoTo31[] = {0x80, 0, 0, 0};
    ASSERT_GE(ASNInt_SetBin(p->iterationCount, twoTo31, 4), 0);
    ASSERT_EQ(ASNAny_SetASN(big->parameters, (ASN *)p.get()), 0);
    DeriveCounter seen(CMP_MAX_ITERATIONS);
    int rc = 0;
    mac_of(data, big.get(), pw, &rc);
    EXPECT_EQ(rc, CMP_ERR_ITERATIONS);
    EXPECT_EQ(seen.calls(), 0);
}

TEST(CmpMessage, SignatureProtectionVerifiedByOpenSsl) {
    Key k = rsa_pair(2048);
    // Subject and issuer are the same and the certificate is signed with its own key, so no
    // separate CA is needed.
    CertSpec s{"CN=Client,O=krel", "CN=Client,O=krel", 5};
    Owned<Certificate> cert = make_cert(s, k.spki.get(), k.pki.get(), &sha256, nullptr);
    Msg m;
    Owned<AlgorithmIdentifier> a = alg(388);
    m.protect(a.get());
    Owned<SeqOfCertificate> extra(make<SeqOfCertificate>(AD_SeqOfCertificate));
    ASNSeqOf_Add(extra.get(), (ASN *)cert.get());
    Owned<PKIMessage> msg(make<PKIMessage>(AD_PKIMessage));
    // A private key and certificate take the place of the password, which is null with length 0.
    ASSERT_EQ(CMP_MakePKIMessage(msg.get(), m.header.get(), m.body.get(), k.pki.get(), cert.get(),
                                 nullptr, nullptr, 0, extra.get()),
              0);
    EXPECT_EQ(CMP_VerifyPKIMessage(msg.get(), cert.get(), nullptr, 0, 0), 0);
    EXPECT_EQ(CMP_VerifyPKIMessage(msg.get(), nullptr, nullptr, 0, 0), -198);
    // The signed bytes are rebuilt from the header and body of the finished message, not from m,
    // so they are what a receiver would check.
    Owned<ProtectedPart> pp(make<ProtectedPart>(AD_ProtectedPart));
    pp->header->seq.asn.copy(&pp->header->seq.asn, (ASN *)msg->header);
    pp->body->asn.copy(&pp->body->asn, (ASN *)msg->body);
    std::string ppPath = write_file("pp.der", der_of((ASN *)pp.get()));
    // The buffer with the signature bytes belongs to the caller and is freed once they are written
    // to the file.
    ASNBuf *sig = ASNBitStr_GetASNBuf(msg->protection);
    std::string sigPath = write_file("sig.bin", Bytes(sig->data, sig->data + sig->len));
    free(sig);
    // The public key comes from the OpenSSL side of the key pair, so the check does not rely on
    // our own encoding of the certificate.
    std::string pubPath = write_file("pub.der", spki_der(k.ossl.get()));
    std::string out;
    EXPECT_EQ(run("openssl dgst -sha256 -verify " + pubPath + " -keyform DER -signature " +
                      sigPath + " " + ppPath,
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("Verified OK"), std::string::npos);
    EXPECT_EQ(dialect("PKIMessage", {der_of((ASN *)msg.get())}), "ok");
    // The flipped bit is not restored, so any further check on msg has to come before this.
    msg->protection->data[10] ^= 0x80;
    EXPECT_EQ(CMP_VerifyPKIMessage(msg.get(), cert.get(), nullptr, 0, 0), -198);
}

}  // namespace
