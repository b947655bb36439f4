// Enveloped data: recipients found by certificate, content ciphers, refusals, and SEED-CBC with
// OAEP-SHA1 against OpenSSL both ways.
#include <gtest/gtest.h>

#include <fstream>

#include "files.h"
#include "pkcs12_test_util.h"
#include "cms_test_util.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/cms_env.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/oid_registry.h"

using namespace p12test;
using cmstest::data_content;

namespace {

std::string path(const std::string &n) { return Fixture::get().path(n); }
Value cert(const std::string &n) { return load(AD_Certificate, path(n + ".der")); }
Value key(const std::string &n) { return load(AD_PrivateKeyInfo, path(n + "_key.der")); }

TEST(CmsEnveloped, EachRecipientOpensItsCopy) {
    Value c1 = cert("ee"), c2 = cert("ee2"), k1 = key("ee"), k2 = key("ee2"), other = cert("ca1");
    Value ci = data_content("enveloped content");
    const Certificate *certs[] = {(Certificate *)c1.get(), (Certificate *)c2.get()};
    const AlgDesc hashes[] = {&sha1, &sha256};
    for (int nid : {6, 383, 101}) {
        EnvelopedData *ed = nullptr;
        BYTE ck[CMS_CONTENT_KEY_LEN];
        BWT ckLen = 0;
        ASSERT_EQ(EnvelopedData_GenOutputKey(&ed, ck, &ckLen, (ContentInfo *)ci.get(), nid, 2,
                                             certs, nullptr, hashes),
                  0)
            << nid;
        Value ev((ASN *)ed);
        EXPECT_EQ(ckLen, 16u);
        Value back = asntest::decode(AD_EnvelopedData, asntest::der_hex((ASN *)ed));
        ASSERT_TRUE(back != nullptr);
        const EnvelopedData *b = (const EnvelopedData *)back.get();
        EXPECT_EQ(b->recipientInfos->size, 2);
        const ASNAny *p = b->encryptedContentInfo->contentEncryptionAlgorithm->parameters;
        EXPECT_EQ(p != nullptr && p->len == 18, nid == Nid_seedCBC) << nid;
        for (auto kc : {std::make_pair(&k1, &c1), std::make_pair(&k2, &c2)}) {
            ContentInfo *out = nullptr;
            ASSERT_EQ(EnvelopedData_GetContentInfo(&out, b, (PrivateKeyInfo *)kc.first->get(),
                                                   (Certificate *)kc.second->get(), nullptr),
                      0)
                << nid;
            Value ov((ASN *)out);
            EXPECT_EQ(asntest::der_hex((ASN *)out), asntest::der_hex(ci.get()));
        }
        ContentInfo *out = (ContentInfo *)1;
        EXPECT_EQ(EnvelopedData_GetContentInfo(&out, b, (PrivateKeyInfo *)k1.get(),
                                               (Certificate *)other.get(), nullptr),
                  -1);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(GetRecipientInfoFromEnvelopedData(b, nullptr),
                  (RecipientInfo *)b->recipientInfos->elm[0]);
    }
}

TEST(CmsEnveloped, OneRecipientOpensWithoutCertificate) {
    Value c1 = cert("ee"), k1 = key("ee");
    Value ci = data_content("x");
    const Certificate *certs[] = {(Certificate *)c1.get()};
    const AlgDesc hashes[] = {&sha1};
    EnvelopedData *ed = nullptr;
    ASSERT_EQ(
        EnvelopedData_Gen(&ed, (ContentInfo *)ci.get(), Nid_seedCFB, 1, certs, nullptr, hashes), 0);
    Value ev((ASN *)ed);
    ContentInfo *out = nullptr;
    ASSERT_EQ(EnvelopedData_GetContentInfo(&out, ed, (PrivateKeyInfo *)k1.get(), nullptr, nullptr),
              0);
    Value ov((ASN *)out);
    EXPECT_EQ(asntest::der_hex((ASN *)out), asntest::der_hex(ci.get()));
}

TEST(CmsEnveloped, Refusals) {
    Value c1 = cert("ee");
    Value ci = data_content("x");
    const Certificate *certs[] = {(Certificate *)c1.get()};
    struct Case {
        const char *why;
        int nid;
        AlgDesc hash;
    } cases[] = {{"rsaEncryption transport", Nid_seedCBC, nullptr},
                 {"unknown cipher", Nid_pbeWithSHA1AndSEED_CBC_old, &sha1}};
    for (const Case &c : cases) {
        const AlgDesc hashes[] = {c.hash};
        EnvelopedData *ed = (EnvelopedData *)1;
        EXPECT_EQ(EnvelopedData_Gen(&ed, (ContentInfo *)ci.get(), c.nid, 1, certs, nullptr, hashes),
                  -1)
            << c.why;
        EXPECT_EQ(ed, nullptr) << c.why;
    }
}

// A key-agreement recipient (originator by key identifier, recipient by issuer and serial) and
// a KEK recipient, as the types list them.
Value other_recipient(int kind, const Certificate *c) {
    Value ri(ASNChoice_New(AD_RecipientInfo, nullptr, 0));
    RecipientInfo *r = (RecipientInfo *)ri.get();
    EXPECT_EQ(ASNChoice_Select(r, kind), 0);
    ASNSeq *rec = (ASNSeq *)r->choice;
    const BYTE octets[] = {1, 2, 3, 4};
    EXPECT_EQ(ASNInt_SetInt((ASNInt *)rec->member[0], kind == RECIPINFO_KARI ? 3 : 4), 0);
    if (kind == RECIPINFO_KARI) {
        ASNChoice *orig = (ASNChoice *)rec->member[1];
        EXPECT_EQ(ASNChoice_Select(orig, ORIGINATOR_SUBJECT_KEY_ID), 0);
        EXPECT_GE(ASNStr_Set((ASNStr *)orig->choice, octets, 4), 0);
        EXPECT_GE(ASNStr_Set((ASNStr *)rec->member[2], octets, 2), 0);
        EXPECT_EQ(
            AlgorithmIdentifier_SetNid((AlgorithmIdentifier *)rec->member[3], Nid_seedCBC, nullptr),
            0);
        ASNSeq *rek = (ASNSeq *)rec->member[4];
        ASNChoice *rid = (ASNChoice *)rek->member[0];
        EXPECT_EQ(ASNChoice_Select(rid, KARID_ISSUER_AND_SERIAL_NUMBER), 0);
        IssuerAndSerialNumber *ias = (IssuerAndSerialNumber *)rid->choice;
        EXPECT_EQ(
            ((ASN *)ias->issuer)->copy((ASN *)ias->issuer, (const ASN *)c->tbsCertificate->issuer),
            0);
        EXPECT_EQ(ias->serialNumber->asn.copy(&ias->serialNumber->asn,
                                              &c->tbsCertificate->serialNumber->asn),
                  0);
        EXPECT_GE(ASNStr_Set((ASNStr *)rek->member[1], octets, 4), 0);
    } else {
        EXPECT_GE(ASNStr_Set((ASNStr *)rec->member[1], octets, 3), 0);
        EXPECT_EQ(
            AlgorithmIdentifier_SetNid((AlgorithmIdentifier *)rec->member[2], Nid_seedCBC, nullptr),
            0);
    }
    return ri;
}

TEST(CmsEnveloped, OtherRecipientKindsAreCarriedButNotOpened) {
    Value c1 = cert("ee"), k1 = key("ee");
    Value ci = data_content("for ee");
    const Certificate *certs[] = {(Certificate *)c1.get()};
    const AlgDesc hashes[] = {&sha1};
    EnvelopedData *ed = nullptr;
    ASSERT_EQ(
        EnvelopedData_Gen(&ed, (ContentInfo *)ci.get(), Nid_seedCBC, 1, certs, nullptr, hashes), 0);
    Value ev((ASN *)ed);
    Value kari = other_recipient(RECIPINFO_KARI, (Certificate *)c1.get());
    Value kekri = other_recipient(RECIPINFO_KEKRI, (Certificate *)c1.get());
    // Alone, neither opens, with or without the certificate.
    Value others(ASN_Dup((ASN *)ed));
    EnvelopedData *o = (EnvelopedData *)others.get();
    ASSERT_EQ(ASNSetOf_Reset(o->recipientInfos), 0);
    ASSERT_EQ(ASNSetOf_Add(o->recipientInfos, kari.get()), 0);
    ASSERT_EQ(ASNSetOf_Add(o->recipientInfos, kekri.get()), 0);
    Value back = asntest::decode(AD_EnvelopedData, asntest::der_hex(others.get()));
    ASSERT_TRUE(back != nullptr);
    const EnvelopedData *b = (const EnvelopedData *)back.get();
    ASSERT_EQ(b->recipientInfos->size, 2);
    int kinds = 0;
    for (int32_t i = 0; i < 2; i++) {
        const RecipientInfo *ri = (const RecipientInfo *)b->recipientInfos->elm[i];
        kinds |= 1 << ri->select;
        BYTE key[CMS_MAX_RECOVERED_KEY];
        BWT keyLen = 0;
        EXPECT_EQ(GetKeyFromRecipientInfo(key, &keyLen, ri, (PrivateKeyInfo *)k1.get(),
                                          (Certificate *)c1.get(), nullptr),
                  -1);
    }
    EXPECT_EQ(kinds, (1 << RECIPINFO_KARI) | (1 << RECIPINFO_KEKRI));
    EXPECT_EQ(
        asntest::der_hex(b->recipientInfos->elm[0]) + asntest::der_hex(b->recipientInfos->elm[1]),
        asntest::der_hex(o->recipientInfos->elm[0]) + asntest::der_hex(o->recipientInfos->elm[1]));
    EXPECT_EQ(GetRecipientInfoFromEnvelopedData(b, (Certificate *)c1.get()), nullptr);
    for (const Certificate *c : {(const Certificate *)c1.get(), (const Certificate *)nullptr}) {
        ContentInfo *out = (ContentInfo *)1;
        EXPECT_EQ(EnvelopedData_GetContentInfo(&out, b, (PrivateKeyInfo *)k1.get(), c, nullptr),
                  -1);
        EXPECT_EQ(out, nullptr);
    }
    // Beside a key-transport recipient, that one is found and opens.
    ASSERT_EQ(ASNSetOf_Add(o->recipientInfos, ed->recipientInfos->elm[0]), 0);
    Value mixed = asntest::decode(AD_EnvelopedData, asntest::der_hex(others.get()));
    ASSERT_TRUE(mixed != nullptr);
    ContentInfo *out = nullptr;
    ASSERT_EQ(
        EnvelopedData_GetContentInfo(&out, (EnvelopedData *)mixed.get(), (PrivateKeyInfo *)k1.get(),
                                     (Certificate *)c1.get(), nullptr),
        0);
    Value ov((ASN *)out);
    EXPECT_EQ(asntest::der_hex((ASN *)out), asntest::der_hex(ci.get()));
}

TEST(CmsEnvelopedInterop, SeedCbcOaepWithOpenSsl) {
    const std::string cd = "cd " + Fixture::get().dir() + " && ";
    const std::string prov = " -provider legacy -provider default";
    Value c1 = cert("ee"), k1 = key("ee");
    // Theirs into ours.
    x509_test::run(cd +
                   "printf '\\004\\013hello world' > env_plain.der && openssl cms -encrypt -binary"
                   " -seed-cbc -recip ee.pem -keyopt rsa_padding_mode:oaep -outform DER" +
                   prov + " -in env_plain.der -out theirs_env.der");
    Value ci = load(AD_ContentInfo, path("theirs_env.der"));
    ASSERT_TRUE(ci != nullptr);
    EnvelopedData *ed = nullptr;
    ASSERT_EQ(_ContentInfo_GetData((ASN **)&ed, (ContentInfo *)ci.get(), AD_EnvelopedData), 0);
    Value ev((ASN *)ed);
    ContentInfo *out = nullptr;
    ASSERT_EQ(EnvelopedData_GetContentInfo(&out, ed, (PrivateKeyInfo *)k1.get(),
                                           (Certificate *)c1.get(), nullptr),
              0);
    Value ov((ASN *)out);
    EXPECT_EQ(asntest::der_hex((ASN *)out), asntest::der_hex(data_content("hello world").get()));
    // Ours into theirs.
    const Certificate *certs[] = {(Certificate *)c1.get()};
    const AlgDesc hashes[] = {&sha1};
    EnvelopedData *mine = nullptr;
    ASSERT_EQ(EnvelopedData_Gen(&mine, (ContentInfo *)data_content("hello world").get(),
                                Nid_seedCBC, 1, certs, nullptr, hashes),
              0);
    Value mv((ASN *)mine);
    Value wrap(ASNSeq_New(AD_ContentInfo, nullptr, 0));
    ASSERT_EQ(ContentInfo_SetData((ContentInfo *)wrap.get(), (ASN *)mine, Nid_envelopedData), 0);
    save(wrap.get(), path("ours_env.der"));
    x509_test::run(cd +
                   "openssl cms -decrypt -binary -inform DER -in ours_env.der -recip ee.pem"
                   " -inkey ee.key" +
                   prov + " -out ours_env_plain.der");
    const std::vector<BYTE> want = {0x04, 0x0b, 'h', 'e', 'l', 'l', 'o',
                                    ' ',  'w',  'o', 'r', 'l', 'd'};
    EXPECT_EQ(krel_test::read_bytes(path("ours_env_plain.der")), want);
}

TEST(CmsEnvelopedInterop, Pyasn1DecodesEveryCipherStrictly) {
    Value c1 = cert("ee"), c2 = cert("ee2");
    const Certificate *certs[] = {(Certificate *)c1.get(), (Certificate *)c2.get()};
    const AlgDesc hashes[] = {&sha1, &sha256};
    std::vector<std::string> files;
    std::string want;
    for (const cmstest::Cipher &c : cmstest::kCiphers) {
        EnvelopedData *ed = nullptr;
        ASSERT_EQ(EnvelopedData_Gen(&ed, (ContentInfo *)data_content("hello world").get(), c.nid, 2,
                                    certs, nullptr, hashes),
                  0);
        Value ev((ASN *)ed);
        Value wrap(ASNSeq_New(AD_ContentInfo, nullptr, 0));
        ASSERT_EQ(ContentInfo_SetData((ContentInfo *)wrap.get(), (ASN *)ed, Nid_envelopedData), 0);
        files.push_back(Fixture::get().dir() + "/env_" + std::to_string(c.nid) + ".der");
        save(wrap.get(), files.back());
        const bool stream = c.nid == Nid_seedOFB || c.nid == Nid_seedCFB;
        want +=
            std::string("0 ktri ktri 1.2.840.113549.1.7.1 ") + c.oid + (stream ? " 13\n" : " 16\n");
    }
    EXPECT_EQ(cmstest::strict_decode("enveloped", files), want);
}

}  // namespace
