// PKCS #12 builders and reader: bundles, MAC refusals, nesting, limits and bag readers.
#include <gtest/gtest.h>
#include <string.h>

#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pbe_params.h"
#include "derive_counter.h"
#include "pkcs12_test_util.h"

using namespace p12test;

namespace {

// Exercises the PKCS #12 generators against the reader of the same library. Small helpers load
// keys and certificates, assemble them into a PFX and encode it; Bags then reads the DER, and the
// tests compare its return code, bag count and bag ids. The refusal tests spoil an otherwise good
// file, either in the value tree before encoding or in the DER bytes afterwards, and expect a code
// that tells the cases apart: -1001 for a MAC that does not match, -1003 for an iteration count,
// -1 for other refusals. Later tests call the bag and ContentInfo functions directly.
const char kPw[] = "secret pw";
const BYTE kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// Loads the plain key and encrypts it under kPw with a fixed scheme, the 8-byte kSalt and 16
// iterations. The key test opens the bag again with the same password.
Value shrouded_key(const std::string &name) {
    Value pki = load(AD_PrivateKeyInfo, Fixture::get().path(name + "_key.der"));
    EncryptedPrivateKeyInfo *e = nullptr;
    // The ASSERT_ macros return void, so helpers that return a value can only use EXPECT_; a
    // failure is recorded and the helper runs on.
    EXPECT_EQ(PIEX_GenEPKInfoAsnFromPKInfo(&e, (PrivateKeyInfo *)pki.get(),
                                           Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, kPw, kSalt, 8, 16),
              0);
    return Value((ASN *)e);
}

Value cert(const std::string &name) {
    return load(AD_Certificate, Fixture::get().path(name + ".der"));
}

// The order ca1, ca2 matters: the bundle test expects the certificates to come back in just this
// order after the end-entity one.
Value cas() {
    Value l(ASNSeqOf_New(AD_SeqOfCertificate, nullptr, 0));
    for (const char *n : {"ca1", "ca2"})
        EXPECT_EQ(ASNSeqOf_Add((ASNSeqOf *)l.get(), cert(n).get()), 0);
    return l;
}

// The key is already encrypted when it gets here, so scheme and iterations go only to the PFX
// generator and leave shrouded_key's own scheme and 16 iterations as they are.
Value bundle(int scheme = 86, BWT iterations = 16) {
    Value key = shrouded_key("ee"), ee = cert("ee"), ca = cas();
    PFX *pfx = nullptr;
    EXPECT_EQ(PIEX_GenPFXFromKeyAndCert(&pfx, (EncryptedPrivateKeyInfo *)key.get(),
                                        (Certificate *)ee.get(), (SeqOfCertificate *)ca.get(),
                                        Nid_SHA1, scheme, kPw, kSalt, 8, iterations),
              0);
    return Value((ASN *)pfx);
}

std::vector<BYTE> cert_der(const SafeBag *bag) {
    int type = 0;
    ASNBuf *b = nullptr;
    EXPECT_EQ(PIEX_GetCertFromCertBag(&type, &b, bag), 0);
    EXPECT_EQ(type, 81);
    std::vector<BYTE> v;
    // When the reader gives no buffer the vector stays empty, so the caller's comparison fails
    // instead of the test reading through a null pointer.
    if (b) v.assign(b->data, b->data + b->len);
    free(b);
    return v;
}

// A SafeContents of one certBag per name, with nested contents bags appended.
Value contents(std::initializer_list<const char *> certs,
               std::initializer_list<ASN *> nested = {}) {
    Value sc(ASNSeqOf_New(AD_SafeContents, nullptr, 0));
    for (const char *n : certs) {
        SafeBag *b = nullptr;
        EXPECT_EQ(PIEX_GenCertBag(&b, 81, (Certificate *)cert(n).get()), 0);
        // ASNSeqOf_AddP is used where a raw pointer is handed over that no Value holds; where a
        // Value or another list still holds the element, the code here calls ASNSeqOf_Add instead.
        // Keep that split when adding cases.
        ASNSeqOf_AddP((ASNSeqOf *)sc.get(), (ASN *)b);
    }
    // Nested contents follow the certificates, so their index equals the number of names: with
    // {"ee", "ca1"} and one nested value the contents bag is element 2, which the nesting test
    // relies on.
    for (ASN *n : nested) {
        SafeBag *b = nullptr;
        EXPECT_EQ(PIEX_GenSafeContentsBag(&b, (SafeContents *)n), 0);
        ASNSeqOf_AddP((ASNSeqOf *)sc.get(), (ASN *)b);
    }
    return sc;
}

// PFX of one data content holding sc.
std::vector<BYTE> pfx_of(ASN *sc, bool withMac = true) {
    ContentInfo *ci = nullptr;
    EXPECT_EQ(PIEX_GenContentInfo_Data(&ci, sc), 0);
    Value as(ASNSeqOf_New(AD_AuthenticatedSafe, nullptr, 0));
    ASNSeqOf_AddP((ASNSeqOf *)as.get(), (ASN *)ci);
    PFX *pfx = nullptr;
    EXPECT_EQ(PIEX_GenPFX(&pfx, (AuthenticatedSafe *)as.get(), Nid_SHA1, kPw, kSalt, 8, 1), 0);
    Value v((ASN *)pfx);
    // The generator makes a MAC in either case, so a file without one is obtained by deleting the
    // optional field. This has to happen before the encoding on the next line.
    if (!withMac) ASNSeq_DelOptional((ASN **)&pfx->macData, &pfx->seq);
    return der_of(v.get());
}

TEST(Pkcs12Bundle, OneKeyTwoCasReadsBackInOrderAndKeyMatches) {
    Value pfx = bundle();
    Bags r(der_of(pfx.get()), kPw);
    ASSERT_EQ(r.rc, 0);
    // One key bag and three certificate bags make four, with the key first. Bag i therefore holds
    // order[i - 1] for i from 1 to 3.
    ASSERT_EQ(r.count, 4);
    EXPECT_EQ(r.id(0), 92);
    ASSERT_NE(r.bags[0]->bagAttributes, nullptr);
    EXPECT_EQ(r.bags[0]->bagAttributes->size, 2);
    const char *order[] = {"ee", "ca1", "ca2"};
    for (int i = 1; i < 4; i++) {
        EXPECT_EQ(r.id(i), 93);
        EXPECT_EQ(cert_der(r.bags[i]), der_of(cert(order[i - 1]).get())) << i;
        // Only the end-entity certificate carries the local key id.
        EXPECT_EQ(r.bags[i]->bagAttributes != nullptr, i == 1) << i;
    }
    ASNBuf *kb = nullptr;
    ASSERT_EQ(PIEX_GetBagValueFromSafeBag(&kb, r.bags[0]), 0);
    PrivateKeyInfo *pki = nullptr;
    // The value of the shrouded bag is itself an EncryptedPrivateKeyInfo, so it needs a second
    // decryption with the password. Reading the PFX does not open the key.
    EXPECT_EQ(PIEX_GetPKInfoFromEPKInfoBuf(&pki, kb, kPw), 0);
    free(kb);
    Value keep((ASN *)pki);
    // Comparing the recovered key with the certificate shows that the bundle kept a matching pair,
    // not just that something decrypted.
    EXPECT_EQ(CERT_CheckKeyPair((Certificate *)cert("ee").get(), pki, nullptr), 0);
}

TEST(Pkcs12Bundle, TwoKeyPairsGetTheirOwnKeyIds) {
    Value k1 = shrouded_key("ee"), k2 = shrouded_key("ee2"), c1 = cert("ee"), c2 = cert("ee2");
    PFX *pfx = nullptr;
    ASSERT_EQ(PIEX_GenPFXFromKeyAndCert2(
                  &pfx, (EncryptedPrivateKeyInfo *)k1.get(), (Certificate *)c1.get(),
                  (EncryptedPrivateKeyInfo *)k2.get(), (Certificate *)c2.get(), nullptr, Nid_SHA1,
                  Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, kPw, kSalt, 8, 4),
              0);
    Value v((ASN *)pfx);
    Bags r(der_of(v.get()), kPw);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.count, 4);
    const int ids[] = {92, 92, 93, 93};
    // Each string is a DER set of 6 bytes holding an OCTET STRING of 4: 31 06, 04 04, then the id.
    // Both keys come before both certificates, so bags 0 and 2 share 01000000 and bags 1 and 3
    // share 01000001.
    const char *keyIds[] = {"3106040401000000", "3106040401000001", "3106040401000000",
                            "3106040401000001"};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(r.id(i), ids[i]);
        // The local key id is the set's element whose value is a 4-byte OCTET STRING.
        std::string attrs = asntest::der_hex((ASN *)r.bags[i]->bagAttributes);
        EXPECT_NE(attrs.find(keyIds[i]), std::string::npos) << i << " " << attrs;
    }
}

TEST(Pkcs12Bundle, RefusedArguments) {
    Value ee = cert("ee");
    // A non-null marker that is never dereferenced. The first refused call must itself write null
    // over it for the check in the loop to pass.
    PFX *pfx = (PFX *)1;
    struct Case {
        const char *why;
        const Certificate *cert;
        const char *pw;
        const BYTE *salt;
        int mac, scheme;
    } cases[] = {
        {"no certificate", nullptr, kPw, kSalt, 134, 86},
        {"no password", (Certificate *)ee.get(), nullptr, kSalt, 134, 86},
        {"no salt", (Certificate *)ee.get(), kPw, nullptr, 134, 86},
        {"MAC other than SHA-1", (Certificate *)ee.get(), kPw, kSalt, 135, 86},
        {"unknown scheme", (Certificate *)ee.get(), kPw, kSalt, 134, 66},
    };
    // The key and the CA list are null in every row, and a row departs from the common arguments
    // in one place only, which is the one its text names.
    for (const Case &c : cases) {
        EXPECT_EQ(PIEX_GenPFXFromKeyAndCert(&pfx, nullptr, c.cert, nullptr, c.mac, c.scheme, c.pw,
                                            c.salt, 8, 1),
                  -1)
            << c.why;
        EXPECT_EQ(pfx, nullptr) << c.why;
    }
}

TEST(Pkcs12Pfx, GenPfxRefusesOtherMacAlgorithm) {
    Value as(ASNSeqOf_New(AD_AuthenticatedSafe, nullptr, 0));
    PFX *pfx = (PFX *)1;
    // The safe is empty but well formed, so the digest nid is what gets refused. The marker shows
    // that the output is cleared on failure.
    EXPECT_EQ(PIEX_GenPFX(&pfx, (AuthenticatedSafe *)as.get(), Nid_SHA256, kPw, kSalt, 8, 1), -1);
    EXPECT_EQ(pfx, nullptr);
}

TEST(Pkcs12Pfx, EncDataSchemesAndSaltLengths) {
    Value sc = contents({"ca1"});
    struct Case {
        int nid;
        BWT saltLen;
        // Salt rules differ by scheme. The MD2 scheme takes 8 bytes and refuses 7, while the 3-key
        // triple DES scheme takes 3 bytes and refuses 33. PBES2 and nid 0 are refused even with an
        // 8-byte salt.
        int rc;
    } cases[] = {
        {Nid_pbeWithMD2AndDES_CBC, 8, 0},
        {Nid_pbeWithSHA1AndRC2_CBC, 8, 0},
        {Nid_pbeWithMD2AndDES_CBC, 7, -1},
        {Nid_pbeWithSHAAnd2_KeyTripleDES_CBC, 20, 0},
        {Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, 3, 0},
        {Nid_pbeWithSHAAnd128BitRC2_CBC, 8, 0},
        {Nid_pbeWithSHA1AndQEVA_CBC, 16, 0},
        {Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, 33, -1},
        {Nid_id_PBES2, 8, -1},
        {0, 8, -1},
    };
    // Sized for the longest row, so a saltLen of 33 still lies inside the array. The first byte is
    // 9 and the rest are zero.
    const BYTE salt[33] = {9};
    for (const Case &c : cases) {
        ContentInfo *ci = (ContentInfo *)1;
        EXPECT_EQ(PIEX_GenContentInfo_EncData(&ci, sc.get(), c.nid, kPw, salt, c.saltLen, 2), c.rc)
            << c.nid << "/" << c.saltLen;
        // Taken over before the branch, so that the content is held on both paths. It is then
        // added to the safe while keep still holds it.
        Value keep((ASN *)ci);
        if (c.rc != 0) {
            EXPECT_EQ(ci, nullptr);
            continue;
        }
        // Readable as an encrypted content of a PFX.
        Value as(ASNSeqOf_New(AD_AuthenticatedSafe, nullptr, 0));
        ASNSeqOf_Add((ASNSeqOf *)as.get(), (ASN *)ci);
        PFX *pfx = nullptr;
        ASSERT_EQ(PIEX_GenPFX(&pfx, (AuthenticatedSafe *)as.get(), Nid_SHA1, kPw, kSalt, 8, 1), 0);
        Value pv((ASN *)pfx);
        Bags r(der_of(pv.get()), kPw);
        EXPECT_EQ(r.rc, 0) << c.nid;
        EXPECT_EQ(r.count, 1) << c.nid;
    }
}

// Offsets of the stored MAC digest in the DER of a PFX.
size_t mac_offset(const std::vector<BYTE> &der) {
    // The digest is the only OCTET STRING of 20 bytes right after the SHA-1 identifier.
    static const BYTE sha1Alg[] = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};
    // Searches backwards because macData is the last field of a PFX. The test compares i with 7
    // before lowering it, so i runs from size - 1 down to 7 and i - 7 never goes below zero. With
    // the identifier at offset 100, i is 107; two bytes of NULL parameters move p to 109, and the
    // digest starts at 111, after tag and length.
    for (size_t i = der.size(); i-- > sizeof sha1Alg;) {
        if (memcmp(&der[i - sizeof sha1Alg], sha1Alg, sizeof sha1Alg) != 0) continue;
        size_t p = i;
        if (der[p] == 0x05) p += 2;  // NULL parameters
        if (der[p] == 0x04 && der[p + 1] == 20) return p + 2;
    }
    ADD_FAILURE() << "no MAC";
    return 0;
}

TEST(Pkcs12Mac, WrongPasswordAndEveryAlteredByteGive1001) {
    Value pfx = bundle();
    const std::vector<BYTE> der = der_of(pfx.get());
    EXPECT_EQ(Bags(der, "wrong").rc, -1001);
    EXPECT_EQ(Bags(der, "").rc, -1001);
    const size_t at = mac_offset(der);
    for (size_t i = 0; i < 20; i++) {
        // A fresh copy each round keeps exactly one digest bit wrong, so a comparison that skipped
        // any of the 20 bytes would show up at that index.
        std::vector<BYTE> d = der;
        d[at + i] ^= 0x01;
        Bags r(d, kPw);
        EXPECT_EQ(r.rc, -1001) << i;
        // A failed MAC must hand out nothing: the code alone is not enough, since a caller might
        // look at the bags before the return value.
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.bags, nullptr);
    }
}

TEST(Pkcs12Mac, StoredMacOfOtherLengthGives1001) {
    Value pfx = bundle();
    PFX *p = (PFX *)pfx.get();
    ASNStr *dg = p->macData->mac->digest;
    // One byte longer than the digest, so that the 21-byte case can be the right digest followed
    // by a zero. The 19-byte case is a correct prefix. A comparison over the shorter of the two
    // lengths would accept both.
    BYTE mac[21];
    ASSERT_EQ(ASNStr_Get(mac, 20, dg), 20);
    for (int32_t len : {19, 21, 0}) {
        mac[20] = 0;
        // The digest is replaced inside the same PFX each round, but always from the saved copy in
        // mac, so earlier lengths do not affect later ones.
        ASSERT_GE(ASNStr_Set(dg, mac, len), 0);
        EXPECT_EQ(Bags(der_of(pfx.get()), kPw).rc, -1001) << len;
    }
}

TEST(Pkcs12Mac, RefusedMacParameters) {
    // Each row alters the MAC data of a good PFX; none may reach a derivation.
    struct Case {
        const char *why;
        // A plain function pointer, so the lambdas in the table cannot capture anything and work
        // only on the MacData they are given.
        void (*alter)(MacData *);
    } cases[] = {
        {"salt of 33 bytes",
         [](MacData *m) {
             BYTE s[33] = {0};
             ASNStr_Set(m->macSalt, s, 33);
         }},
        {"digest of 65 bytes",
         [](MacData *m) {
             BYTE s[65] = {0};
             ASNStr_Set(m->mac->digest, s, 65);
         }},
        {"SHA-256 MAC",
         [](MacData *m) {
             AlgorithmIdentifier_SetNid(m->mac->digestAlgorithm, Nid_SHA256, nullptr);
         }},
    };
    for (const Case &c : cases) {
        // Built anew for each row so that alterations do not add up.
        Value pfx = bundle();
        c.alter(((PFX *)pfx.get())->macData);
        // Created after bundle(), whose own derivations must not be counted; from here on only the
        // reader runs. The result is -1 and not -1001 because the parameters are refused before a
        // MAC is computed.
        DeriveCounter seen(1000);
        EXPECT_EQ(Bags(der_of(pfx.get()), kPw).rc, -1) << c.why;
        EXPECT_EQ(seen.calls(), 0) << c.why;
    }
}

TEST(Pkcs12Read, WithoutMacDataNothingIsChecked) {
    Value sc = contents({"ca1", "ca2"});
    // The certificates sit in a plain data content, so with the MAC gone the password is not
    // needed for anything and an arbitrary one reads both bags.
    Bags r(pfx_of(sc.get(), false), "any password");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.count, 2);
}

TEST(Pkcs12Read, NestedBagsFollowTheirLevel) {
    Value inner = contents({"ee2"});
    Value mid = contents({"ca2"}, {inner.get()});
    Value top = contents({"ee", "ca1"}, {mid.get()});
    // Put the contents bag first, so its nested bags must still come after "ee" and "ca1".
    ASNSeqOf *t = (ASNSeqOf *)top.get();
    // Copied before the removal, so that the copy in scb does not depend on what happens to the
    // removed element.
    ASN *scb = ASN_Dup(t->elm[2]);
    ASNSeqOf_Remove(t, 2);
    Value rest(ASNSeqOf_New(AD_SafeContents, nullptr, 0));
    ASNSeqOf_AddP((ASNSeqOf *)rest.get(), scb);
    for (int i = 0; i < t->size; i++) ASNSeqOf_Add((ASNSeqOf *)rest.get(), t->elm[i]);
    Bags r(pfx_of(rest.get()), kPw);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.count, 6);
    // Bags come out level by level. The top level gives the contents bag, "ee" and "ca1"; the next
    // gives "ca2" and another contents bag; the last gives "ee2". A depth-first reader would
    // return "ca2" straight after the first bag.
    const int ids[] = {96, 93, 93, 93, 96, 93};
    const char *certs[] = {nullptr, "ee", "ca1", "ca2", nullptr, "ee2"};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(r.id(i), ids[i]) << i;
        if (certs[i]) {
            EXPECT_EQ(cert_der(r.bags[i]), der_of(cert(certs[i]).get())) << i;
        }
    }
}

TEST(Pkcs12Read, NestingDepthIsCapped) {
    for (int depth : {8, 9}) {
        Value sc = contents({"ca1"});
        // Each round wraps the previous contents in one more bag. With depth 8 that makes 8
        // contents bags around one certificate, hence the expected count of depth + 1, or 9.
        for (int i = 0; i < depth; i++) sc = contents({}, {sc.get()});
        Bags r(pfx_of(sc.get()), kPw);
        EXPECT_EQ(r.rc, depth <= PIEX_MAX_NESTING ? 0 : -1) << depth;
        if (r.rc == 0) {
            EXPECT_EQ(r.count, depth + 1);
        }
    }
}

// A PFX whose one encryptedData content (under nid 86) states contentCount, its MAC macCount.
std::vector<BYTE> pfx_with_counts(int32_t contentCount, int32_t macCount) {
    Value sc = contents({"ca1"});
    ContentInfo *ci = nullptr;
    // Small counts are encrypted as stated; any other is stated over one iteration's ciphertext.
    const bool smallContent = contentCount >= 1 && contentCount <= 10000;
    EXPECT_EQ(PIEX_GenContentInfo_EncData(&ci, sc.get(), Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, kPw,
                                          kSalt, 8, smallContent ? (BWT)contentCount : 1),
              0);
    Value civ((ASN *)ci);
    // The scheme's parameters rewritten with the count a writer chose.
    EncryptedData *ed = nullptr;
    EXPECT_EQ(_ContentInfo_GetData((ASN **)&ed, ci, AD_EncryptedData), 0);
    Value edv((ASN *)ed);
    Value params(ASNSeq_New(AD_pkcs_12PbeParams, nullptr, 0));
    ASNStr_Set(((pkcs_12PbeParams *)params.get())->salt, kSalt, 8);
    // The salt stays the one used for encryption, so a count that was really used still decrypts
    // after the rewrite; this is what lets the 2048 case be read in full.
    ASNInt_SetInt(((pkcs_12PbeParams *)params.get())->iterationCount, contentCount);
    EXPECT_EQ(ASNAny_SetASN(ed->encryptedContentInfo->contentEncryptionAlgorithm->parameters,
                            params.get()),
              0);
    // The edited value goes back into the content before the PFX is generated. The MAC then covers
    // the changed count, and the reader gets past the MAC to the content it is meant to judge.
    EXPECT_EQ(ContentInfo_SetData(ci, (ASN *)ed, Nid_encryptedData), 0);
    Value as(ASNSeqOf_New(AD_AuthenticatedSafe, nullptr, 0));
    ASNSeqOf_Add((ASNSeqOf *)as.get(), (ASN *)ci);
    // A small count is MAC'd as stated; any other is stated over a MAC of one iteration.
    const bool small = macCount >= 1 && macCount <= 10000;
    PFX *pfx = nullptr;
    EXPECT_EQ(PIEX_GenPFX(&pfx, (AuthenticatedSafe *)as.get(), Nid_SHA1, kPw, kSalt, 8,
                          small ? (BWT)macCount : 1),
              0);
    Value pv((ASN *)pfx);
    // Changed only after generation, since the generator would otherwise run the stated count. A
    // macCount of 0, for example, is computed with 1 iteration and then stated as 0.
    if (!small) ASNInt_SetInt(pfx->macData->iterations, macCount);
    return der_of(pv.get());
}

// The MAC's and each encrypted content's counts are the file's: refused (-1003) before any
// derivation of theirs. At the cap the derivation starts with the full count, stopped there by
// the seam instead of run (honest counts are read in full by the tests above).
TEST(Pkcs12Read, IterationCap) {
    for (const CapCase &c : cap_cases(PIEX_MAX_ITERATIONS)) {
        {
            const std::vector<BYTE> der = pfx_with_counts(1, c.count);
            DeriveCounter seen(1000);
            Bags r(der, kPw);
            EXPECT_EQ(r.rc, c.allowed ? -1 : PIEX_ERR_ITERATIONS) << "MAC, " << c.what;
            EXPECT_EQ(seen.calls(), c.allowed ? 1 : 0) << "MAC, " << c.what;
            EXPECT_EQ(seen.most(), c.allowed ? (BWT)c.count : 0) << "MAC, " << c.what;
            EXPECT_EQ(r.bags, nullptr);
        }
        // The content's count: only the MAC's own single iteration is derived before.
        const std::vector<BYTE> der = pfx_with_counts(c.count, 1);
        DeriveCounter seen(1000);
        Bags r(der, kPw);
        EXPECT_EQ(r.rc, c.allowed ? -1 : PIEX_ERR_ITERATIONS) << "content, " << c.what;
        // An allowed count gives two calls, the MAC's and the content derivation where the read
        // stops; a refused one leaves just the MAC's call.
        EXPECT_EQ(seen.calls(), c.allowed ? 2 : 1) << "content, " << c.what;
        EXPECT_EQ(seen.most(), c.allowed ? (BWT)c.count : 1) << "content, " << c.what;
        EXPECT_EQ(r.bags, nullptr);
    }
    // The counters of the loop have ended with their scopes here, so both derivations of 2048
    // iterations run to the end.
    Bags honest(pfx_with_counts(2048, 2048), kPw);
    EXPECT_EQ(honest.rc, 0);
    EXPECT_EQ(honest.count, 1);
}

TEST(Pkcs12Read, MalformedInputs) {
    Value sc = contents({"ca1"});
    const std::vector<BYTE> good = pfx_of(sc.get());
    struct Case {
        const char *why;
        std::vector<BYTE> der;
    } cases[] = {
        {"empty", {}},
        {"not a sequence", {0x04, 0x00}},
        {"truncated", std::vector<BYTE>(good.begin(), good.end() - 7)},
        {"no authSafe content", krel_test::from_hex("3011020103300B06092A864886F70D010701")},
        {"authSafe of type signedData",
         [&] {
             Value as(ASNSeqOf_New(AD_AuthenticatedSafe, nullptr, 0));
             Value pfx(ASNSeq_New(AD_PFX, nullptr, 0));
             ASNStr *os = (ASNStr *)ASNStr_New(AD_OctetString, nullptr, 0);
             // The two bytes are an empty DER sequence, which is a valid empty safe. The content
             // is therefore fine and only the signedData type gives a reason to refuse it.
             ASNStr_Set(os, (const BYTE *)"\x30\x00", 2);
             ContentInfo_SetData(((PFX *)pfx.get())->authSafe, (ASN *)os, Nid_signedData);
             ASNInt_SetInt(((PFX *)pfx.get())->version, 3);
             ASN_Delete((ASN *)os);
             return der_of(pfx.get());
         }()},
    };
    for (const Case &c : cases) {
        Bags r(c.der, kPw);
        EXPECT_EQ(r.rc, -1) << c.why;
        EXPECT_EQ(r.count, 0) << c.why;
    }
    EXPECT_EQ(PIEX_GetSafeBagsFromPFX(nullptr, nullptr, kPw, nullptr), -1);
}

TEST(Pkcs12Read, EmptyAuthenticatedSafeGivesNoBags) {
    Value as(ASNSeqOf_New(AD_AuthenticatedSafe, nullptr, 0));
    PFX *pfx = nullptr;
    ASSERT_EQ(PIEX_GenPFX(&pfx, (AuthenticatedSafe *)as.get(), Nid_SHA1, kPw, kSalt, 8, 1), 0);
    Value v((ASN *)pfx);
    Bags r(der_of(v.get()), kPw);
    // An empty safe is a success with zero bags, unlike the malformed inputs, which give -1 with
    // the same count.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.count, 0);
}

TEST(Pkcs12Bags, ReadersCheckTheBagType) {
    Value pki = load(AD_PrivateKeyInfo, Fixture::get().path("ee_key.der"));
    SafeBag *kb = nullptr;
    ASSERT_EQ(PIEX_GenKeyBag(&kb, (PrivateKeyInfo *)pki.get()), 0);
    Value kv((ASN *)kb);
    int type = 0;
    ASNBuf *out = (ASNBuf *)1;
    // The certificate reader must refuse a key bag and clear the marker in out, so that a caller
    // cannot go on to free or read a stale pointer.
    EXPECT_EQ(PIEX_GetCertFromCertBag(&type, &out, kb), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(PIEX_GetCRLFromCertBag(&type, &out, kb), -1);
    // The key bag's value is the PrivateKeyInfo itself.
    ASNBuf *val = nullptr;
    ASSERT_EQ(PIEX_GetBagValueFromSafeBag(&val, kb), 0);
    EXPECT_EQ(std::vector<BYTE>(val->data, val->data + val->len), der_of(pki.get()));
    free(val);

    SafeBag *cb = nullptr;
    ASSERT_EQ(PIEX_GenCertBag(&cb, 81, (Certificate *)cert("ca1").get()), 0);
    Value cv((ASN *)cb);
    EXPECT_EQ(PIEX_GetCRLFromCertBag(&type, &out, cb), -1);

    const BYTE secret[] = {0x04, 0x03, 'a', 'b', 'c'};
    // Points at the local array, so this buffer is not passed to free() like the ones the library
    // returns.
    ASNBuf sb = {(BYTE *)secret, sizeof secret, 0};
    SafeBag *sbag = nullptr;
    ASSERT_EQ(PIEX_GenSecretBag(&sbag, 68, &sb), 0);
    Value sv((ASN *)sbag);
    // The outer length 0x23 is 35: 13 bytes of bag identifier and 22 of value. The secret's own
    // encoding, 04 03 61 62 63, appears unchanged at the end.
    EXPECT_EQ(asntest::der_hex((ASN *)sbag),
              "3023060b2a864886f70d010c0a0105a014301206092a864886f70d010701a0050403616263");
    // sv already holds the first bag, so letting the refused call overwrite sbag with null loses
    // nothing.
    EXPECT_EQ(PIEX_GenSecretBag(&sbag, 68, nullptr), -1);
    EXPECT_EQ(sbag, nullptr);
    EXPECT_EQ(PIEX_GenCertBag(&sbag, 81, nullptr), -1);
    EXPECT_EQ(PIEX_GenKeyBag(&sbag, nullptr), -1);
    // Nothing to assert: a null array with a count of 3 must simply return without touching any
    // element.
    PIEX_DelSafeBags(nullptr, 3);
}

TEST(Pkcs12Bags, CrlBagRoundTrip) {
    // An empty index file and a minimal configuration are all openssl needs to issue a CRL with no
    // entries under ca1's key. Its messages are discarded, so a failure there first shows as the
    // null check below.
    x509_test::run(
        "cd " + Fixture::get().dir() +
        " && printf '' > idx && printf 'dir=.\\n[ca]\\ndefault_ca=c\\n[c]\\ndatabase=idx\\n"
        "default_md=sha256\\ndefault_crl_days=1\\n' > ca.cnf && openssl ca -config ca.cnf"
        " -gencrl -keyfile ca1.key -cert ca1.pem -out crl.pem 2>/dev/null && openssl crl"
        " -in crl.pem -outform DER -out crl.der");
    Value crl = load(AD_CertificateList, Fixture::get().path("crl.der"));
    ASSERT_TRUE(crl != nullptr);
    SafeBag *bag = nullptr;
    ASSERT_EQ(PIEX_GenCRLBag(&bag, 82, (CertificateList *)crl.get()), 0);
    Value bv((ASN *)bag);
    int type = 0;
    ASNBuf *out = nullptr;
    ASSERT_EQ(PIEX_GetCRLFromCertBag(&type, &out, bag), 0);
    EXPECT_EQ(type, 82);
    EXPECT_EQ(std::vector<BYTE>(out->data, out->data + out->len), der_of(crl.get()));
    free(out);
}

TEST(Pkcs12ContentInfo, SetAndGetData) {
    Value ci(ASNSeq_New(AD_ContentInfo, nullptr, 0));
    ASSERT_EQ(ContentInfo_SetData((ContentInfo *)ci.get(), nullptr, Nid_data), 0);
    // With null data only the type is written: length 0x0b is the 11 bytes of the identifier.
    // Adding "hi" below brings 6 more, a0 04 04 02 68 69, for a length of 0x11.
    EXPECT_EQ(asntest::der_hex(ci.get()), "300b06092a864886f70d010701");
    ASN *out = (ASN *)1;
    EXPECT_EQ(_ContentInfo_GetData(&out, (ContentInfo *)ci.get(), AD_OctetString), -1);
    EXPECT_EQ(out, nullptr);
    Value os(ASNStr_New(AD_OctetString, nullptr, 0));
    ASNStr_Set((ASNStr *)os.get(), (const BYTE *)"hi", 2);
    ASSERT_EQ(ContentInfo_SetData((ContentInfo *)ci.get(), os.get(), Nid_data), 0);
    EXPECT_EQ(asntest::der_hex(ci.get()), "301106092a864886f70d010701a00404026869");
    ASSERT_EQ(_ContentInfo_GetData(&out, (ContentInfo *)ci.get(), AD_OctetString), 0);
    // Held before the last call, which reuses out and is expected to fail because the content is
    // an OCTET STRING and not an INTEGER.
    Value keep(out);
    EXPECT_EQ(asntest::der_hex(out), "04026869");
    EXPECT_EQ(_ContentInfo_GetData(&out, (ContentInfo *)ci.get(), AD_Integer), -1);
}

}  // namespace
