// Encrypted values against OpenSSL (pkeyutl for the transported key, enc for the value) and
// pyasn1-modules' RFC 4211 schema; proofs of possession made and checked, OpenSSL's own request
// included.
#include "cmp_test_util.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pbe_params.h"

using namespace cmptest;

namespace {

// Drives EncryptedValue_Set and EncryptedValue_Get, then the proof makers CMP_MakePOP and
// CertReqMsg_AddPOP against the verifier CMP_VerifyPOP, pinning result codes as well as successes.
// The tests share one fixture: its 2048-bit key plays the CA that receives enciphered data, its
// 1024-bit key plays the requester and also serves as the wrong key. The EncryptedValue tests seal
// with Set and open through get(), while most proof tests build a Req, call make_pop and hand its
// message to the verifier. Negative cases alter one part of an otherwise good object, so the
// expected code points at that part. Keys and names returned by the verifier belong to the caller
// and are deleted in the tests.
struct Fx {
    Key key = rsa_pair(2048);
    Key other = rsa_pair(1024);
    Owned<Certificate> cert;
    Fx() {
        // Subject and issuer are the same name and the key signs its own public key, so the
        // certificate is self-signed and anything enciphered to it opens with key.pki.
        CertSpec s{"CN=CMP CA,O=krel", "CN=CMP CA,O=krel", 1};
        cert = make_cert(s, key.spki.get(), key.pki.get(), &sha256, nullptr);
    }
};
// Builds the fixture on the first call and returns the same object afterwards, so the RSA keys are
// generated once per process. Tests share it and have to leave it unchanged; a test that needs a
// damaged object damages its own message or a duplicate.
Fx &fx() {
    static Fx f;
    return f;
}

// Copies the contents of a bit string into a vector and frees the intermediate buffer. A null
// buffer gives an empty vector, so a failed conversion shows up as a mismatch in the caller's
// comparison and not as a crash.
Bytes bits_of(const ASNBitStr *b) {
    ASNBuf *x = ASNBitStr_GetASNBuf(b);
    Bytes r = x ? Bytes(x->data, x->data + x->len) : Bytes();
    free(x);
    return r;
}

// Opens an EncryptedValue in one of two modes. With a private key, the symmetric key is recovered
// from the value and handed back through key. Without one, pw is the password or the raw symmetric
// key, depending on the algorithm. On failure both outputs end up empty, so a caller cannot
// compare stale bytes.
int get(const EncryptedValue *ev, const PrivateKeyInfo *k, Bytes &out, Bytes *key = nullptr,
        const std::string &pw = "", int room = 4096) {
    // At least one byte is allocated even for room 0, so that out.data() points at real storage;
    // the limit passed on is still room itself.
    out.assign(room > 0 ? room : 1, 0);
    Bytes kb(128, 0);
    int outLen = 0, keyLen = 0;
    // The key buffer argument changes direction with the mode. Given a private key, it is an
    // output of up to 128 bytes with its length in keyLen. Given none, it is an input, so
    // pw.data() goes there, its length takes the place of the capacity, and there is no length to
    // report.
    int rc = k != nullptr ? EncryptedValue_Get(ev, k, out.data(), &outLen, room, kb.data(), &keyLen,
                                               (int)kb.size(), nullptr)
                          : EncryptedValue_Get(ev, nullptr, out.data(), &outLen, room,
                                               (BYTE *)pw.data(), nullptr, (int)pw.size(), nullptr);
    out.resize(rc == 0 ? outLen : 0);
    if (key != nullptr) *key = Bytes(kb.begin(), kb.begin() + (rc == 0 ? keyLen : 0));
    return rc;
}

TEST(CmpEncryptedValue, KeyTransportAgainstOpenSsl) {
    struct Case {
        int nid;
        int keyLen;
        const char *cipher;
    } cases[] = {{Nid_seedCBC, 16, "seed-cbc"},
                 {Nid_rc2CBC, 16, "rc2-cbc"},
                 {Nid_des_EDE3_CBC, 16, "des-ede-cbc"},
                 {Nid_des_EDE3_CBC, 24, "des-ede3-cbc"}};
    Owned<AlgorithmIdentifier> sha1Alg = alg(134);
    std::string keyPath = write_file("rsa.der", pkcs8_der(fx().key.ossl.get()));
    for (const Case &c : cases) {
        // 333 bytes is no multiple of the block size, so the padding is exercised: both the 8-byte
        // and the 16-byte block ciphers fill it up to 336.
        Bytes data = rnd(333);
        Owned<AlgorithmIdentifier> symm = alg(c.nid);
        Owned<EncryptedValue> ev(make<EncryptedValue>(AD_EncryptedValue));
        // A null key together with a length asks Set to generate a symmetric key of that many
        // bytes and to encipher it for the given public key. The two triple-DES rows share a nid
        // and differ in this length alone: 16 bytes is two-key and 24 bytes three-key triple DES.
        ASSERT_EQ(EncryptedValue_Set(ev.get(), data.data(), (int)data.size(), nullptr, c.keyLen,
                                     symm.get(), fx().key.spki.get(), sha1Alg.get()),
                  0)
            << c.cipher;
        Bytes plain, key;
        ASSERT_EQ(get(ev.get(), fx().key.pki.get(), plain, &key), 0);
        EXPECT_EQ(hexs(plain), hexs(data));
        // The recovered length has to be the one requested, since it is what tells the 16-byte
        // triple-DES row from the 24-byte one.
        ASSERT_EQ(key.size(), (size_t)c.keyLen);
        // The transported key, by OpenSSL.
        std::string ekPath = write_file("ek.bin", bits_of(ev->encSymmKey));
        std::string out;
        // Decrypting with SHA-1 OAEP pins the padding that Set applies to the transported key; any
        // other padding or hash would make pkeyutl fail here.
        ASSERT_EQ(run("openssl pkeyutl -decrypt -inkey " + keyPath + " -keyform DER -in " + ekPath +
                          " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -out " +
                          scratch_dir() + "/k.bin",
                      &out),
                  0)
            << out;
        EXPECT_EQ(hexs(file_bytes(scratch_dir() + "/k.bin")), hexs(key));
        // The value, by OpenSSL with an all-zero IV.
        std::string evPath = write_file("ev.bin", bits_of(ev->encValue));
        // The IV is given in hex, two digits per byte: 32 zeros for SEED's 16-byte block, 16 zeros
        // for the 8-byte blocks of the others. SEED and RC2 come from the legacy provider, and
        // naming a provider stops the default one from loading by itself, so both are listed.
        ASSERT_EQ(run(std::string("openssl enc -d -") + c.cipher + " -K " + hexs(key) + " -iv " +
                          std::string(c.nid == Nid_seedCBC ? 32 : 16, '0') + " -in " + evPath +
                          " -out " + scratch_dir() + "/pt.bin -provider legacy -provider default",
                      &out),
                  0)
            << c.cipher << out;
        EXPECT_EQ(hexs(file_bytes(scratch_dir() + "/pt.bin")), hexs(data)) << c.cipher;
        EXPECT_EQ(dialect("EncryptedValue", {der_of((ASN *)ev.get())}), "ok");
    }
}

TEST(CmpEncryptedValue, ErrorsAndPasswords) {
    Bytes data = rnd(1000), out;
    Owned<AlgorithmIdentifier> seed = alg(6), sha1Alg = alg(134);
    Owned<EncryptedValue> ev(make<EncryptedValue>(AD_EncryptedValue));
    // The value is freshly made and holds no encrypted data yet, which is reported as absent
    // before the lack of a transported key matters.
    EXPECT_EQ(get(ev.get(), fx().key.pki.get(), out), EV_ERR_ABSENT);
    Bytes key = rnd(16);
    // With a raw key and neither recipient nor key algorithm, the data is enciphered directly
    // under the 16 bytes given and no key is transported. Opening it therefore needs the same
    // bytes, which get() takes as a string.
    ASSERT_EQ(EncryptedValue_Set(ev.get(), data.data(), 1000, key.data(), 16, seed.get(), nullptr,
                                 nullptr),
              0);
    std::string k(key.begin(), key.end());
    EXPECT_EQ(get(ev.get(), nullptr, out, nullptr, k), 0);
    EXPECT_EQ(hexs(out), hexs(data));
    // The plaintext is 1000 bytes, so 999 is the largest room that must still be refused.
    EXPECT_EQ(get(ev.get(), nullptr, out, nullptr, k, 999), EV_ERR_ROOM);
    // A private key is of no use without a transported key to decrypt, and that gets its own code,
    // distinct from a failed decryption.
    EXPECT_EQ(get(ev.get(), fx().key.pki.get(), out), EV_ERR_NO_ENCSYMMKEY);
    // 129 bytes is one more than the 128-byte key buffer in get(), and Set refuses the same length
    // below.
    EXPECT_EQ(get(ev.get(), nullptr, out, nullptr, std::string(129, 'x')), EV_ERR_NO_KEY);
    EXPECT_EQ(
        EncryptedValue_Get(ev.get(), nullptr, out.data(), nullptr, 0, nullptr, nullptr, 0, nullptr),
        -1);
    // NEAT: no cipher for the nid.
    Owned<AlgorithmIdentifier> neat = alg(43);
    EXPECT_EQ(
        EncryptedValue_Set(ev.get(), data.data(), 10, key.data(), 16, neat.get(), nullptr, nullptr),
        EV_ERR_ALG);
    // Set refuses this algorithm, so a value naming it is made by relabelling a duplicate of a
    // good one. Get then has to fail as well, here with the general -1 and not EV_ERR_ALG.
    Owned<EncryptedValue> neatEv((EncryptedValue *)ASN_Dup((ASN *)ev.get()));
    AlgorithmIdentifier_SetNid(neatEv->symmAlg, Nid_nEAT_CBC_p, nullptr);
    EXPECT_EQ(get(neatEv.get(), nullptr, out, nullptr, k), -1);
    // Limits of Set.
    EXPECT_EQ(
        EncryptedValue_Set(ev.get(), data.data(), 0, key.data(), 16, seed.get(), nullptr, nullptr),
        -1);
    EXPECT_EQ(
        EncryptedValue_Set(ev.get(), data.data(), 5, key.data(), 129, seed.get(), nullptr, nullptr),
        -1);
    Owned<AlgorithmIdentifier> md5 = alg(98);
    EXPECT_EQ(
        EncryptedValue_Set(ev.get(), data.data(), 5, key.data(), 16, md5.get(), nullptr, nullptr),
        -1);
    EXPECT_EQ(EncryptedValue_Set(ev.get(), data.data(), 5, nullptr, 16, seed.get(),
                                 fx().key.spki.get(), nullptr),
              -1);
    // Transported key: missing keyAlg, wrong private key.
    Owned<EncryptedValue> kt(make<EncryptedValue>(AD_EncryptedValue));
    // A good transported value is made first; the next checks change the private key or remove
    // keyAlg, so each failure has one cause.
    ASSERT_EQ(EncryptedValue_Set(kt.get(), data.data(), 64, nullptr, 16, seed.get(),
                                 fx().key.spki.get(), sha1Alg.get()),
              0);
    EXPECT_EQ(get(kt.get(), fx().other.pki.get(), out), EV_ERR_KEY_DECRYPT);
    Owned<EncryptedValue> noKeyAlg((EncryptedValue *)ASN_Dup((ASN *)kt.get()));
    // Removing an optional member takes both the pointer and the sequence's own record of which
    // members are present, hence the two arguments. It is done on a duplicate.
    ASNSeq_DelOptional((ASN **)&noKeyAlg->keyAlg, &noKeyAlg->seq);
    EXPECT_EQ(get(noKeyAlg.get(), fx().key.pki.get(), out), EV_ERR_NO_KEYALG);
    // Password-based, with the built-in parameters and with given ones.
    for (int nid : {88, 86, 208}) {
        Owned<AlgorithmIdentifier> pbe = alg(nid);
        Owned<EncryptedValue> pv(make<EncryptedValue>(AD_EncryptedValue));
        const std::string pw = "pass phrase";
        ASSERT_EQ(EncryptedValue_Set(pv.get(), data.data(), 100, (const BYTE *)pw.data(),
                                     (int)pw.size(), pbe.get(), nullptr, nullptr),
                  0)
            << nid;
        // The parameters are read back from the value and not from pbe, because it is the stored
        // algorithm that a receiver has to work from. Its count of 1353 is what Set filled in by
        // default.
        Owned<pkcs_12PbeParams> pp = decode<pkcs_12PbeParams>(
            AD_pkcs_12PbeParams,
            Bytes(pv->symmAlg->parameters->data,
                  pv->symmAlg->parameters->data + pv->symmAlg->parameters->len));
        ASSERT_TRUE(pp);
        int32_t it = 0;
        ASNInt_GetInt(&it, pp->iterationCount);
        EXPECT_EQ(it, 1353);
        EXPECT_EQ(get(pv.get(), nullptr, out, nullptr, pw), 0) << nid;
        EXPECT_EQ(hexs(out), hexs(Bytes(data.begin(), data.begin() + 100)));
        EXPECT_NE(get(pv.get(), nullptr, out, nullptr, "wrong"), 0);
        // Duplicated before the count is changed, so pv still opens with its own parameters. A
        // count of -118 must give EV_ERR_ITERATIONS instead of being used as a huge unsigned
        // number.
        Owned<EncryptedValue> negative((EncryptedValue *)ASN_Dup((ASN *)pv.get()));
        ASNInt_SetInt(pp->iterationCount, -118);
        ASSERT_EQ(ASNAny_SetASN(negative->symmAlg->parameters, (ASN *)pp.get()), 0);
        EXPECT_EQ(get(negative.get(), nullptr, out, nullptr, pw), EV_ERR_ITERATIONS) << nid;
        ASNInt_SetInt(pp->iterationCount, 1353);  // the same re-encoding, the count restored
        ASSERT_EQ(ASNAny_SetASN(negative->symmAlg->parameters, (ASN *)pp.get()), 0);
        EXPECT_EQ(get(negative.get(), nullptr, out, nullptr, pw), 0) << nid;
        // Without parameters there is no salt or count to derive from, so the value is refused as
        // a bad algorithm even with the right password.
        ASNSeq_DelOptional((ASN **)&pv->symmAlg->parameters, &pv->symmAlg->seq);
        EXPECT_EQ(get(pv.get(), nullptr, out, nullptr, pw), EV_ERR_ALG);
    }
}

// The iteration count of a password-based symmetric algorithm, replaced in place.
void set_pbe_count(AlgorithmIdentifier *a, int32_t count) {
    // A failed ASSERT leaves this helper only, and the calling test runs on with the old count.
    // Changing the count does not re-encrypt anything: a value already sealed will no longer open
    // unless it is sealed again under the new count.
    ASSERT_NE(a->parameters, nullptr);
    Owned<pkcs_12PbeParams> p = decode<pkcs_12PbeParams>(
        AD_pkcs_12PbeParams, Bytes(a->parameters->data, a->parameters->data + a->parameters->len));
    ASSERT_TRUE(p);
    ASNInt_SetInt(p->iterationCount, count);
    ASSERT_EQ(ASNAny_SetASN(a->parameters, (ASN *)p.get()), 0);
}

// A password-based value states its own count: bounded before any derivation. At the cap it
// opens.
TEST(CmpEncryptedValue, IterationCap) {
    const Bytes data = rnd(100);
    const std::string pw = "pass phrase";
    for (int nid : {86, 208}) {
        for (const CapCase &c : cap_cases(CMP_MAX_ITERATIONS)) {
            Owned<AlgorithmIdentifier> pbe = alg(nid);
            Owned<EncryptedValue> ev(make<EncryptedValue>(AD_EncryptedValue));
            ASSERT_EQ(
                EncryptedValue_Set(ev.get(), data.data(), (int)data.size(), (const BYTE *)pw.data(),
                                   (int)pw.size(), pbe.get(), nullptr, nullptr),
                0);
            set_pbe_count(ev->symmAlg, c.count);
            if (c.allowed) {  // sealed again under the count it now states
                // Set rewrites ev, so the algorithm is handed over as a separate copy and not as a
                // pointer into the object being replaced. Because it already has parameters, Set
                // derives under the count they state and not under its default.
                Owned<AlgorithmIdentifier> given(
                    (AlgorithmIdentifier *)ASN_Dup((ASN *)ev->symmAlg));
                ASSERT_EQ(EncryptedValue_Set(ev.get(), data.data(), (int)data.size(),
                                             (const BYTE *)pw.data(), (int)pw.size(), given.get(),
                                             nullptr, nullptr),
                          0);
            }
            // Created after the sealing, which derives keys too, so that the calls counted are
            // those made by get().
            DeriveCounter seen(CMP_MAX_ITERATIONS);
            Bytes out;
            // For a refused count the value is still sealed under the default count. The code must
            // therefore be EV_ERR_ITERATIONS, and zero derivations below show that the refusal
            // came first.
            EXPECT_EQ(get(ev.get(), nullptr, out, nullptr, pw), c.allowed ? 0 : EV_ERR_ITERATIONS)
                << nid << " " << c.what;
            // PKCS #12 derives key and IV apart; SEED's PBKDF1 scheme both at once.
            EXPECT_EQ(seen.calls(), !c.allowed                   ? 0
                                    : nid == Nid_seedCBCwithSHA1 ? 1
                                                                 : 2)
                << nid << " " << c.what;
            if (c.allowed) {
                EXPECT_EQ(hexs(out), hexs(data));
                // SEED's scheme reads counts above 10000 as 1, as its key files do.
                EXPECT_EQ(seen.most(), nid == Nid_seedCBCwithSHA1 ? 1u : (BWT)c.count);
            }
        }
    }
}

// ---- proofs of possession ----

struct Req {
    // The request message under test. Its pop is absent until make_pop, add_input_pop or
    // CertReqMsg_AddPOP puts one in.
    Owned<CertReqMsg> crm{make<CertReqMsg>(AD_CertReqMsg)};
    Owned<PKIReqInfo> info{make<PKIReqInfo>(AD_PKIReqInfo)};
    // Borrowed from info, which owns it, so it must not be deleted on its own. Tests change the
    // method or signature algorithm through it before make_pop reads them.
    PKIReqCertInfo *ci = nullptr;
    // Fills in the subject (option 5) and, if withKey, the public key (option 6) of the template,
    // then stores method and key pair for make_pop. Leaving the key out is for proofs signed over
    // poposkInput, which carry the key themselves. The check is an EXPECT because ASSERT returns a
    // value-less return and cannot be used in a constructor.
    Req(int method, const Key &k, bool withKey = true) {
        ASNInt_SetInt(crm->certReq->certReqId, 0);
        Owned<Name> n = name("CN=New,O=krel");
        CertTemplate_SetOption(crm->certReq->certTemplate, &n->asn, 5);
        if (withKey) CertTemplate_SetOption(crm->certReq->certTemplate, (ASN *)k.spki.get(), 6);
        EXPECT_EQ(PKIReqInfo_SetReqCertInfo(info.get(), 0, method, 0, Nid_sha1WithRSAEncryption,
                                            2048, k.spki.get(), k.pki.get(), nullptr, nullptr),
                  0);
        ci = (PKIReqCertInfo *)info->choice;
    }
    // Creates the optional pop and lets CMP_MakePOP fill it by the method stored in ci. For method
    // 3, enc is the certificate to encipher the private key to and symm the cipher; without enc,
    // the shared secret in auth is used. The maker's result code is returned unchecked.
    int make_pop(const PKISenderAuthInfo *auth = nullptr, const Certificate *enc = nullptr,
                 const AlgorithmIdentifier *symm = nullptr) {
        ASNSeq_NewOptional((ASN **)&crm->pop, &crm->seq);
        return CMP_MakePOP(crm->pop, crm->certReq, auth, ci, enc, symm);
    }
};

TEST(CmpPop, MethodsMadeAndVerified) {
    const Key &k = fx().other;
    // Each row gives the method, the maker's code, the verifier's code and the method the verifier
    // reports. Row {4, 4, 1, 0} reads: method 4 cannot be made (4), the message then has no pop
    // (1), and the reported method is 0.
    struct Case {
        int method, make, verify, reported;
    } cases[] = {{1, 0, 0, 1}, {2, 0, 0, 2}, {6, 0, 0, 6}, {4, 4, 1, 0},
                 {5, 4, 1, 0}, {7, 4, 1, 0}, {8, 4, 1, 0}, {9, 4, 1, 0}};
    for (const Case &c : cases) {
        Req r(c.method, k);
        EXPECT_EQ(r.make_pop(), c.make) << c.method;
        if (c.make != 0) {
            EXPECT_EQ(r.crm->pop->select, 0);  // nothing selected
            // The empty choice is taken out so that the verifier sees a request with no proof at
            // all and answers 1. The message must still match the schema, as pop is optional.
            ASNSeq_DelOptional((ASN **)&r.crm->pop, &r.crm->seq);
        }
        // Starts at -1, a value no row expects, so the reported 0 of the failing rows proves that
        // the verifier writes the method on failure too.
        int method = -1;
        SubjectPublicKeyInfo *pub = nullptr;
        EXPECT_EQ(CMP_VerifyPOP(&method, &pub, nullptr, r.crm.get(), nullptr, nullptr, nullptr),
                  c.verify)
            << c.method;
        EXPECT_EQ(method, c.reported);
        if (c.verify == 0) {
            ASSERT_NE(pub, nullptr);
            EXPECT_EQ(hexs(der_of((ASN *)pub)), hexs(der_of((ASN *)k.spki.get())));
        }
        ASN_Delete((ASN *)pub);
        Bytes der = der_of((ASN *)r.crm.get());
        EXPECT_EQ(dialect("CertReqMsg", {der}), "ok") << c.method;
    }
    // Method 0: nothing built. A flipped signature: 12. A signature nid outside the set: -1.
    Req none(2, k);
    ASNInt_SetInt(none.ci->popMethod, 0);
    EXPECT_EQ(none.make_pop(), 0);
    Req bad(2, k);
    ASSERT_EQ(bad.make_pop(), 0);
    ((POPOSigningKey *)bad.crm->pop->choice)->signature->data[20] ^= 1;
    int method = 0;
    EXPECT_EQ(CMP_VerifyPOP(&method, nullptr, nullptr, bad.crm.get(), nullptr, nullptr, nullptr),
              12);
    // The algorithm is replaced after the Req is built, so the refusal comes from the maker itself
    // and not from PKIReqInfo_SetReqCertInfo.
    Req md5(2, k);
    AlgorithmIdentifier_SetNid(md5.ci->sigAlg, Nid_md5, nullptr);
    EXPECT_EQ(md5.make_pop(), -1);
}

TEST(CmpPop, KeyEnciphermentTable) {
    const Key &k = fx().other;
    Owned<AlgorithmIdentifier> seed = alg(6);
    // To the CA's encryption certificate.
    Req r(3, k);
    // The requester's private key is enciphered to the CA certificate under SEED. Opening it takes
    // the CA's private key and yields the requester's, which the verifier matches against the
    // public key in the template.
    ASSERT_EQ(r.make_pop(nullptr, fx().cert.get(), seed.get()), 0);
    EXPECT_EQ(dialect("CertReqMsg", {der_of((ASN *)r.crm.get())}), "ok");
    int method = 0;
    SubjectPublicKeyInfo *pub = nullptr;
    PrivateKeyInfo *pri = nullptr;
    EXPECT_EQ(CMP_VerifyPOP(&method, &pub, &pri, r.crm.get(), fx().key.pki.get(), nullptr, nullptr),
              0);
    EXPECT_EQ(method, 3);
    ASSERT_NE(pri, nullptr);
    EXPECT_EQ(hexs(der_of((ASN *)pri)), hexs(der_of((ASN *)k.pki.get())));
    ASN_Delete((ASN *)pri);
    ASN_Delete((ASN *)pub);
    pub = nullptr;
    // No key to open the proof with: 21. pri still holds the pointer deleted above, so finding it
    // null afterwards shows that the verifier clears its output before failing.
    EXPECT_EQ(CMP_VerifyPOP(&method, &pub, &pri, r.crm.get(), nullptr, nullptr, nullptr), 21);
    EXPECT_NE(pub, nullptr);  // still reported
    EXPECT_EQ(pri, nullptr);
    // With code 21 the public key is handed out although the call did not succeed, so it has to be
    // deleted on this path as well.
    ASN_Delete((ASN *)pub);
    EXPECT_EQ(CMP_VerifyPOP(&method, nullptr, nullptr, r.crm.get(), fx().other.pki.get(), nullptr,
                            nullptr),
              11);
    // A key that does not belong to the template's public key: refused (13).
    CertTemplate_SetOption(r.crm->certReq->certTemplate, (ASN *)fx().key.spki.get(), 6);
    // The enciphered key is still the requester's, but the template now names the CA's public key.
    // Unlike code 21, this failure hands out neither key: pub, still the pointer just deleted,
    // must come back null.
    EXPECT_EQ(CMP_VerifyPOP(&method, &pub, &pri, r.crm.get(), fx().key.pki.get(), nullptr, nullptr),
              13);
    EXPECT_EQ(pri, nullptr);
    EXPECT_EQ(pub, nullptr);
    // Without a template key: 2.
    ASNSeq_DelOptional((ASN **)&r.crm->certReq->certTemplate->publicKey,
                       &r.crm->certReq->certTemplate->seq);
    EXPECT_EQ(
        CMP_VerifyPOP(&method, nullptr, nullptr, r.crm.get(), fx().key.pki.get(), nullptr, nullptr),
        2);

    // Under the shared secret (no encryption certificate).
    Owned<PKISenderAuthInfo> auth(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
    // The last argument names the password-based cipher that a method 3 proof under this secret
    // will use; the 0 passed further down leaves it out, which gives 19.
    ASSERT_EQ(PKISenderAuthInfo_SetSecretValue(auth.get(), "ref", "shared", Nid_SHA1,
                                               Nid_hmacWithSHA1, Nid_pbeWithSHAAnd128BitRC2_CBC),
              0);
    Req s(3, k);
    ASSERT_EQ(s.make_pop(auth.get()), 0);
    EXPECT_EQ(CMP_VerifyPOP(&method, nullptr, &pri, s.crm.get(), nullptr, nullptr, "shared"), 0);
    EXPECT_NE(pri, nullptr);
    ASN_Delete((ASN *)pri);
    // The same proof without the password cannot be opened at all and gives -1, unlike a wrong
    // password, which is noticed after decrypting.
    EXPECT_EQ(CMP_VerifyPOP(&method, nullptr, nullptr, s.crm.get(), nullptr, nullptr, nullptr), -1);
    // A wrong password fails in the padding (11) or, when the padding happens to fit, in the
    // key's decoding (10).
    int wrongPw = CMP_VerifyPOP(&method, nullptr, nullptr, s.crm.get(), nullptr, nullptr, "wrong");
    EXPECT_TRUE(wrongPw == 11 || wrongPw == 10) << wrongPw;
    // No certificate and no secret value: -1; a secret value without pbeAlg: 19.
    Req n(3, k);
    EXPECT_EQ(n.make_pop(), -1);
    Owned<PKISenderAuthInfo> noPbe(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
    ASSERT_EQ(PKISenderAuthInfo_SetSecretValue(noPbe.get(), "ref", "shared", Nid_SHA1,
                                               Nid_hmacWithSHA1, 0),
              0);
    EXPECT_EQ(n.make_pop(noPbe.get()), 19);
    // thisMessage that is no EncryptedValue: 9. No pop: 1.
    Req junk(1, k);
    // Method 1 serves just to get a pop allocated; its choice is then switched by hand to key
    // encipherment with thisMessage.
    ASSERT_EQ(junk.make_pop(), 0);
    ASNChoice_Select(junk.crm->pop, POP_KEY_ENCIPHERMENT);
    ASNChoice_Select((POPOPrivKey *)junk.crm->pop->choice, POPOPRIVKEY_THIS_MESSAGE);
    const BYTE j[] = {1, 2, 3};
    // The length is in bits: 24 for the three bytes. They do not decode as an EncryptedValue, and
    // since a password is supplied, its absence cannot be the cause of the failure.
    ASNBitStr_Set((ASNBitStr *)((POPOPrivKey *)junk.crm->pop->choice)->choice, j, 24);
    EXPECT_EQ(CMP_VerifyPOP(&method, nullptr, nullptr, junk.crm.get(), nullptr, nullptr, "x"), 9);
    ASNSeq_DelOptional((ASN **)&junk.crm->pop, &junk.crm->seq);
    EXPECT_EQ(CMP_VerifyPOP(&method, nullptr, nullptr, junk.crm.get(), nullptr, nullptr, "x"), 1);
}

// Signature over poposkInput: the authInfo must check out.
TEST(CmpPop, SigningKeyInputAuthInfo) {
    const Key &k = fx().other;
    // Makes a request whose template has no public key and whose signature covers a poposkInput
    // instead. Choice 1 identifies the sender by directory name; any other choice puts in a MAC
    // over the public key, keyed by password, for which auth is needed merely to supply the MAC
    // algorithm.
    auto build = [&](int authChoice, const char *password) {
        Req r(2, k, false);
        if (authChoice == 1) {
            Owned<GeneralName> gn(make<GeneralName>(AD_GeneralName));
            Owned<Name> n = name("CN=New,O=krel");
            GenName_Set(gn.get(), GENNAME_DIRECTORY_NAME, n.get());
            add_input_pop(r.crm.get(), k, gn.get());
        } else {
            Owned<PKISenderAuthInfo> auth(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
            PKISenderAuthInfo_SetSecretValue(auth.get(), "r", password, Nid_SHA1, Nid_hmacWithSHA1,
                                             0);
            add_input_pop(r.crm.get(), k, nullptr, ((PKISecretValue *)auth->choice)->macAlg,
                          password);
        }
        return r;
    };
    int method = 0;
    SubjectPublicKeyInfo *pub = nullptr;
    GeneralName *sender = nullptr;
    Req mac = build(2, "secret");
    EXPECT_EQ(dialect("CertReqMsg", {der_of((ASN *)mac.crm.get())}), "ok");
    // The public key reported is the one from poposkInput, as the template has none. The Ex form
    // also returns the sender name, which stays null here because authInfo holds a MAC.
    EXPECT_EQ(
        CMP_VerifyPOPEx(&method, &pub, nullptr, &sender, mac.crm.get(), nullptr, nullptr, "secret"),
        0);
    EXPECT_EQ(method, 2);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(hexs(der_of((ASN *)pub)), hexs(der_of((ASN *)k.spki.get())));
    EXPECT_EQ(sender, nullptr);
    ASN_Delete((ASN *)pub);
    // The password differs in one letter's case. A failed MAC shares code 12 with a bad signature,
    // and a missing password below gives 12 too, not the -1 of an enciphered key. The public key
    // is withheld, since nothing vouches for it.
    EXPECT_EQ(CMP_VerifyPOP(&method, &pub, nullptr, mac.crm.get(), nullptr, nullptr, "Secret"), 12);
    EXPECT_EQ(pub, nullptr);
    EXPECT_EQ(CMP_VerifyPOP(&method, &pub, nullptr, mac.crm.get(), nullptr, nullptr, nullptr), 12);
    Req named = build(1, nullptr);
    // No password is needed when authInfo is a name. The name goes back to the caller, who owns it
    // and can compare it with the sender expected.
    EXPECT_EQ(CMP_VerifyPOPEx(&method, nullptr, nullptr, &sender, named.crm.get(), nullptr, nullptr,
                              nullptr),
              0);
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(sender->select, GENNAME_DIRECTORY_NAME);
    Owned<Name> want = name("CN=New,O=krel");
    EXPECT_EQ(Name_Compare((Name *)sender->choice, want.get()), 0);
    ASN_Delete((ASN *)sender);
    // poposkInput while the template carries the key: 6; neither: 8.
    CertTemplate_SetOption(named.crm->certReq->certTemplate, (ASN *)k.spki.get(), 6);
    EXPECT_EQ(CMP_VerifyPOP(&method, nullptr, nullptr, named.crm.get(), nullptr, nullptr, nullptr),
              6);
    // The maker signs without complaint when the template lacks a key; it is the verifier that
    // finds no public key in either place and answers 8.
    Req bare(2, k, false);
    ASSERT_EQ(bare.make_pop(), 0);
    EXPECT_EQ(CMP_VerifyPOP(&method, nullptr, nullptr, bare.crm.get(), nullptr, nullptr, nullptr),
              8);
}

// The proof's password-based parts state their own counts: the publicKeyMAC of poposkInput and
// the EncryptedValue of a key enciphered under the shared secret. Both are bounded before any
// derivation (22); at the cap both verify.
TEST(CmpPop, IterationCap) {
    const Key &k = fx().other;
    for (const CapCase &c : cap_cases(CMP_MAX_ITERATIONS)) {
        // publicKeyMAC: made at a count the maker takes, the count then replaced and the input
        // signed again, so that only the count is wrong.
        Owned<PKISenderAuthInfo> auth(make<PKISenderAuthInfo>(AD_PKISenderAuthInfo));
        ASSERT_EQ(
            PKISenderAuthInfo_SetSecretValue(auth.get(), "r", "secret", Nid_SHA1, Nid_hmacWithSHA1,
                                             Nid_pbeWithSHAAnd128BitRC2_CBC),
            0);
        PKISecretValue *sv = (PKISecretValue *)auth->choice;
        // For an allowed count the MAC must really be computed under it, so it is set before the
        // proof is made. A refused count is left out here and written into the finished proof
        // below.
        if (c.allowed) set_pbm_count(sv->macAlg, c.count);
        Req mac(2, k, false);
        add_input_pop(mac.crm.get(), k, nullptr, sv->macAlg, "secret");
        POPOSigningKey *sk = (POPOSigningKey *)mac.crm->pop->choice;
        set_pbm_count(((PKMACValue *)sk->poposkInput->authInfo->choice)->algId, c.count);
        // The signature covers the DER of poposkInput, count included. Without signing again, the
        // refused cases would end as a bad signature (12) and never show the count check.
        Bytes input = der_of((ASN *)sk->poposkInput);
        ASNBuf *sig = nullptr;
        ASSERT_EQ(CKM_SignByPublicKeyInfo(&sig, nullptr, input.data(), (BWT)input.size(),
                                          k.pki.get(), k.spki.get(), nullptr, &sha1),
                  0);
        ASNBitStr_SetASNBuf(sk->signature, sig);
        free(sig);
        int method = 0;
        // Started after the proof is made, since making the MAC derives a key as well. Verifying a
        // publicKeyMAC takes one derivation, and a refused count none.
        DeriveCounter seen(CMP_MAX_ITERATIONS);
        EXPECT_EQ(
            CMP_VerifyPOP(&method, nullptr, nullptr, mac.crm.get(), nullptr, nullptr, "secret"),
            c.allowed ? 0 : CMP_POP_ITERATIONS)
            << c.what;
        EXPECT_EQ(seen.calls(), c.allowed ? 1 : 0) << c.what;

        // The private key enciphered under the shared secret (pbeAlg nid 88).
        if (c.allowed) set_pbe_count(sv->pbeAlg, c.count);
        Req enc(3, k);
        ASSERT_EQ(enc.make_pop(auth.get()), 0);
        ASNBitStr *bits = (ASNBitStr *)((POPOPrivKey *)enc.crm->pop->choice)->choice;
        // The first octet of a bit string's contents is the number of unused bits, so the DER of
        // the EncryptedValue starts at data + 1.
        Owned<EncryptedValue> ev = decode<EncryptedValue>(
            AD_EncryptedValue, Bytes(bits->data + 1, bits->data + bits->len));
        ASSERT_TRUE(ev);
        // No signature covers thisMessage, so writing the count back is enough here. In the
        // allowed cases the value already states this count and still opens.
        set_pbe_count(ev->symmAlg, c.count);
        Bytes evDer = der_of((ASN *)ev.get());
        // A plain view of evDer, not a copy: evDer keeps the memory and must outlive the call.
        // Success of the setter is any non-negative number, hence the GE check instead of a
        // comparison with 0.
        ASNBuf evBuf = {evDer.data(), (int32_t)evDer.size(), 0};
        ASSERT_GE(ASNBitStr_SetASNBuf(bits, &evBuf), 0);
        // Making the proof derived keys too, so the counter starts again from zero for the
        // verifier. Two calls are then expected: one for the cipher key, one for the IV.
        seen.reset();
        PrivateKeyInfo *pri = nullptr;
        EXPECT_EQ(CMP_VerifyPOP(&method, nullptr, &pri, enc.crm.get(), nullptr, nullptr, "secret"),
                  c.allowed ? 0 : CMP_POP_ITERATIONS)
            << c.what;
        EXPECT_EQ(seen.calls(), c.allowed ? 2 : 0) << c.what;
        EXPECT_EQ(pri != nullptr, c.allowed);
        ASN_Delete((ASN *)pri);
    }
}

TEST(CmpPop, AddPopWithCoreKeys) {
    const Key &k = fx().other;
    Req r(2, k);
    // CertReqMsg_AddPOP takes a key object and the method as arguments, where CMP_MakePOP reads
    // both from the Req's ci.
    PriKey pri(PKCryptPriKey_New(nullptr, k.pki.get()));
    ASSERT_TRUE(pri);
    ASSERT_EQ(CertReqMsg_AddPOP(r.crm.get(), pri.get(), 2, nullptr, nullptr, nullptr), 0);
    int method = 0;
    EXPECT_EQ(CMP_VerifyPOP(&method, nullptr, nullptr, r.crm.get(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(method, 2);
    // The enveloped form is not an EncryptedValue: the verifier here cannot read it.
    ASSERT_EQ(CertReqMsg_AddPOP(r.crm.get(), pri.get(), 3, fx().cert.get(), nullptr, nullptr), 0);
    EXPECT_EQ(
        CMP_VerifyPOP(&method, nullptr, nullptr, r.crm.get(), fx().key.pki.get(), nullptr, nullptr),
        9);
    // The maker's limits: method 1 is not offered here, although CMP_MakePOP accepts it, and
    // method 3 needs a certificate to encipher to.
    EXPECT_EQ(CertReqMsg_AddPOP(r.crm.get(), pri.get(), 1, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(CertReqMsg_AddPOP(r.crm.get(), pri.get(), 3, nullptr, nullptr, nullptr), -1);
}

// An RSA proof's signature is k octets of the key's modulus through both makers, also for n of
// 1032 bits (not whole 32-bit words), and s = 1 keeps its zero top words.
TEST(CmpPop, RsaSignatureIsKOctets) {
    // 1032 bits are 129 octets, or 32.25 words of 32 bits. A maker that wrote whole words would
    // give 132 octets, which the size checks below would catch.
    Key k = key_of(rsa_key("RSA", 1032));
    auto signature = [](const Req &r) {
        return bits_of(((POPOSigningKey *)r.crm->pop->choice)->signature);
    };
    Req viaInfo(2, k);
    ASSERT_EQ(viaInfo.make_pop(), 0);
    EXPECT_EQ(signature(viaInfo).size(), 129u);
    int method = 0;
    EXPECT_EQ(
        CMP_VerifyPOP(&method, nullptr, nullptr, viaInfo.crm.get(), nullptr, nullptr, nullptr), 0);
    Req viaKey(2, k);
    PriKey pri(PKCryptPriKey_New(nullptr, k.pki.get()));
    ASSERT_EQ(CertReqMsg_AddPOP(viaKey.crm.get(), pri.get(), 2, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(signature(viaKey).size(), 129u);
    EXPECT_EQ(CMP_VerifyPOP(&method, nullptr, nullptr, viaKey.crm.get(), nullptr, nullptr, nullptr),
              0);
    // With this key the signature value is 1, so 128 zero octets must precede the final 1.
    // Dropping leading zeros would shorten the signature to fewer than the 129 octets of the
    // modulus.
    PriKey one = rsa_signing_one(k.pki.get());
    Req zeros(2, k);
    ASSERT_EQ(CertReqMsg_AddPOP(zeros.crm.get(), one.get(), 2, nullptr, nullptr, nullptr), 0);
    Bytes want(129, 0);
    want[128] = 1;
    EXPECT_EQ(signature(zeros), want);
}

// OpenSSL's own CertReqMsg (its ir, RFC 4211 tags): verified, with new.key's public key.
TEST(CmpPop, OpenSslRequest) {
    std::string d = scratch_dir();
    std::string out;
    // What is needed from the cmp step is ir.der, the request it writes out. The semicolon before
    // the last command means that the status checked is that of the public key export, not of the
    // exchange with the mock server.
    ASSERT_EQ(run("cd " + d +
                      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem"
                      " -subj /CN=TestCA -days 30 && openssl genrsa -out new.key 2048 && openssl"
                      " cmp -cmd ir -use_mock_srv -srv_ref 1234 -srv_secret pass:S -ref 1234"
                      " -secret pass:S -newkey new.key -subject /CN=New -srv_cert ca.pem -srv_key"
                      " ca.key -rsp_cert ca.pem -recipient /CN=TestCA -reqout ir.der -certout"
                      " got.pem; openssl pkey -in new.key -pubout -outform DER -out new.pub",
                  &out),
              0)
        << out;
    // Takes the first CertReqMsg out of the PKIMessage and encodes it on its own. The signature
    // covers the DER of certReq, so the verification below also depends on this re-encoding giving
    // the same octets.
    std::string crmHex =
        py("from pyasn1.codec.der import decoder, encoder\nfrom pyasn1_modules import rfc4210\n"
           "m, _ = decoder.decode(open('" +
           d +
           "/ir.der', 'rb').read(), asn1Spec=rfc4210.PKIMessage())\n"
           "print(encoder.encode(m['body']['ir'][0]).hex())\n");
    Bytes crmDer = krel_test::from_hex(crmHex);
    Owned<CertReqMsg> crm = reread<CertReqMsg>(AD_CertReqMsg, crmDer);
    ASSERT_TRUE(crm);
    int method = 0;
    SubjectPublicKeyInfo *pub = nullptr;
    EXPECT_EQ(CMP_VerifyPOP(&method, &pub, nullptr, crm.get(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(method, 2);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(hexs(der_of((ASN *)pub)), hexs(file_bytes(d + "/new.pub")));
    ASN_Delete((ASN *)pub);
    ((POPOSigningKey *)crm->pop->choice)->signature->data[40] ^= 4;
    EXPECT_EQ(CMP_VerifyPOP(&method, nullptr, nullptr, crm.get(), nullptr, nullptr, nullptr), 12);
}

// Our proof judged by OpenSSL: our CertReqMsg replaces the one in an ir that OpenSSL's client
// made (RFC 4210 wrapper, pyasn1-modules), and the client sends it again (-reqin, fresh
// transactionID, protected anew) to its mock server, which checks the proof.
TEST(CmpPop, OursCheckedByOpenSsl) {
    std::string d = scratch_dir() + "/ours";
    std::string out;
    // Shared by the first run and the two resends, so that these differ in the request alone. The
    // certificate the mock server returns, ee.pem, is issued for new.key, the key the client
    // holds, whatever key our proof was made with.
    const std::string cmp =
        "openssl cmp -cmd ir -use_mock_srv -srv_ref 1234 -srv_secret pass:S -ref 1234 -secret"
        " pass:S -newkey new.key -subject /CN=New -rsp_cert ee.pem -srv_cert ca.pem -srv_key"
        " ca.key -recipient /CN=TestCA -certout got.pem";
    // The steps are joined by &&, so this also requires OpenSSL's own request to go through. A
    // later refusal can then be put down to the replaced CertReqMsg and not to the setup.
    ASSERT_EQ(run("mkdir -p " + d + " && cd " + d +
                      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem"
                      " -subj /CN=TestCA -days 30 && openssl genrsa -out new.key 2048 && openssl"
                      " req -new -key new.key -subj /CN=New -out ee.csr && openssl x509 -req -in"
                      " ee.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out ee.pem -days 30 && " +
                      cmp + " -reqout ir.der",
                  &out),
              0)
        << out;
    // Signed with the fixture's key, not new.key: the template carries the matching public key,
    // and that is what the proof is checked against.
    Req r(2, fx().key);
    ASSERT_EQ(r.make_pop(), 0);
    write_file("ours/good.crm", der_of((ASN *)r.crm.get()));
    ((POPOSigningKey *)r.crm->pop->choice)->signature->data[20] ^= 1;
    write_file("ours/bad.crm", der_of((ASN *)r.crm.get()));
    // Puts each of our two messages in place of the first request in ir.der and leaves the rest of
    // the PKIMessage as it was. Decoding with the RFC 4211 schema also fails the step if our
    // encoding does not fit it.
    py("from pyasn1.codec.der import decoder, encoder\n"
       "from pyasn1_modules import rfc4210, rfc4211\n"
       "d = '" +
       d +
       "/'\n"
       "for name in ('good', 'bad'):\n"
       "    m, _ = decoder.decode(open(d + 'ir.der', 'rb').read(), asn1Spec=rfc4210.PKIMessage())\n"
       "    crm, _ = decoder.decode(open(d + name + '.crm', 'rb').read(),\n"
       "                            asn1Spec=rfc4211.CertReqMsg())\n"
       "    m['body']['ir'].setComponentByPosition(0, crm)\n"
       "    open(d + name + '.der', 'wb').write(encoder.encode(m))\n");
    EXPECT_EQ(run("cd " + d + " && " + cmp + " -reqin good.der -reqin_new_tid", &out), 0) << out;
    // The exit status alone could hide a refusal carried in a reply, so the log must show that an
    // IP came back and must not mention badPOP.
    EXPECT_NE(out.find("received IP"), std::string::npos) << out;
    EXPECT_EQ(out.find("badPOP"), std::string::npos) << out;
    EXPECT_NE(run("cd " + d + " && " + cmp + " -reqin bad.der -reqin_new_tid", &out), 0);
    // The failing exit status could have other causes, so the reason is checked too: the flipped
    // signature bit must be reported as badPOP, which shows that the server does examine the
    // proof.
    EXPECT_NE(out.find("PKIFailureInfo: badPOP"), std::string::npos) << out;
}

}  // namespace
