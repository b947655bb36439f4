// Encrypted data: every content cipher round trips, parameters by cipher, refusals, and SEED-CBC
// against OpenSSL both ways.
#include <gtest/gtest.h>

#include <fstream>

#include "files.h"
#include "pkcs12_test_util.h"
#include "cms_test_util.h"
#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/seed.h"
#include "oxu_ce-3.2/cms_env.h"
#include "oxu_ce-3.2/oid_registry.h"

using namespace p12test;
using cmstest::data_content;

namespace {

TEST(CmsEncrypted, EveryCipherRoundTripsWithItsParameters) {
    struct Case {
        int nid;
        bool ivParam;
    } cases[] = {{Nid_seedECB, true},       {Nid_seedCBC, true},      {Nid_seedOFB, true},
                 {Nid_seedCFB, true},       {Nid_qEVA_CBC, false},    {Nid_rc2CBC, false},
                 {Nid_des_EDE3_CBC, false}, {Nid_rc5_CBC_PAD, false}, {Nid_desCBC, false},
                 {Nid_aRIA_CBC, false}};
    for (const std::string &msg :
         {std::string("hello world"), std::string(48, 'x'), std::string(1, 'z')}) {
        Value ci = data_content(msg);
        for (const Case &c : cases) {
            BYTE key[16];
            BWT keyLen = 0;
            ASSERT_EQ(GenRandomKey(key, &keyLen, c.nid), 0);
            ASSERT_EQ(keyLen, 16u);
            EncryptedData *ed = nullptr;
            ASSERT_EQ(EncryptedData_Gen(&ed, (ContentInfo *)ci.get(), c.nid, key, keyLen), 0)
                << c.nid;
            Value ev((ASN *)ed);
            const ASNAny *p = ed->encryptedContentInfo->contentEncryptionAlgorithm->parameters;
            if (c.ivParam) {
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(p->len, 18) << c.nid;
                EXPECT_EQ(p->data[0], 0x04);
            } else {
                EXPECT_TRUE(p == nullptr || p->len == 0) << c.nid;
            }
            Value back = asntest::decode(AD_EncryptedData, asntest::der_hex((ASN *)ed));
            ASSERT_TRUE(back != nullptr);
            ContentInfo *out = nullptr;
            ASSERT_EQ(EncryptedData_GetContentInfo(&out, (EncryptedData *)back.get(), key, keyLen),
                      0)
                << c.nid;
            Value ov((ASN *)out);
            // Content type kept; content is the OCTET STRING it was made from, header included.
            EXPECT_EQ(asntest::der_hex((ASN *)out), asntest::der_hex(ci.get())) << c.nid;
            // Another key does not give the content back.
            key[0] ^= 0x80;  // not a DES parity bit
            ContentInfo *wrong = nullptr;
            if (EncryptedData_GetContentInfo(&wrong, (EncryptedData *)back.get(), key, keyLen) ==
                0) {
                EXPECT_NE(asntest::der_hex((ASN *)wrong), asntest::der_hex(ci.get())) << c.nid;
                ASN_Delete((ASN *)wrong);
            } else {
                EXPECT_EQ(wrong, nullptr);
            }
        }
    }
}

TEST(CmsEncrypted, Refusals) {
    Value ci = data_content("abc");
    const BYTE key[16] = {1};
    EncryptedData *ed = (EncryptedData *)1;
    EXPECT_EQ(
        EncryptedData_Gen(&ed, (ContentInfo *)ci.get(), Nid_pbeWithSHA1AndSEED_CBC_old, key, 16),
        -1);
    EXPECT_EQ(ed, nullptr);
    Value empty(ASNSeq_New(AD_ContentInfo, nullptr, 0));
    ContentInfo_SetData((ContentInfo *)empty.get(), nullptr, Nid_data);
    EXPECT_EQ(EncryptedData_Gen(&ed, (ContentInfo *)empty.get(), Nid_seedCBC, key, 16), -1);
    EXPECT_EQ(EncryptedData_Gen(&ed, (ContentInfo *)ci.get(), Nid_seedCBC, nullptr, 16), -1);
    BYTE k[16];
    BWT len = 5;
    EXPECT_EQ(GenRandomKey(k, &len, Nid_seedCBC), -1);
    len = 0;
    EXPECT_EQ(GenRandomKey(k, &len, Nid_pbeWithSHA1AndSEED_CBC_old), -1);
    len = 7;
    EXPECT_EQ(GenRandomKey(k, &len, 0), 0);
    EXPECT_EQ(len, 7u);
    // A SEED IV parameter above 32 octets is refused.
    ASSERT_EQ(EncryptedData_Gen(&ed, (ContentInfo *)ci.get(), Nid_seedCBC, key, 16), 0);
    Value ev((ASN *)ed);
    Value iv(ASNStr_New(AD_OctetString, nullptr, 0));
    BYTE longIv[33] = {0};
    ASNStr_Set((ASNStr *)iv.get(), longIv, 33);
    ASNAny_SetASN(ed->encryptedContentInfo->contentEncryptionAlgorithm->parameters, iv.get());
    ContentInfo *out = (ContentInfo *)1;
    EXPECT_EQ(EncryptedData_GetContentInfo(&out, ed, key, 16), -1);
    EXPECT_EQ(out, nullptr);
}

TEST(CmsEncrypted, CallersKeyObjectAndContext) {
    Value ci = data_content("content under a key object");
    const BYTE raw[16] = {7, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0};
    const BYTE iv[16] = {1, 2, 3};
    struct Case {
        const SymmAlgDesc *cipher;
        BYTE mode;
        const BYTE *iv;
        int nid;       // -1: refused
        bool param;    // IV written
        bool reopens;  // opens again to the same content
    } cases[] = {
        {&seed, BCIPHER_MODE_ECB, iv, Nid_seedECB, true, true},
        {&seed, BCIPHER_MODE_CBC, iv, Nid_seedCBC, true, true},
        {&seed, BCIPHER_MODE_CFB, iv, Nid_seedCFB, true, true},
        {&seed, BCIPHER_MODE_OFB, iv, Nid_seedOFB, true, true},
        {&seed, BCIPHER_MODE_CBC, nullptr, Nid_seedCBC, false, true},
        {&aria, BCIPHER_MODE_CBC, nullptr, Nid_aRIA_CBC, false, true},
        // Another cipher under a non-zero IV: the IV is not written, so it does not open again.
        {&aria, BCIPHER_MODE_CBC, iv, Nid_aRIA_CBC, false, false},
        {&seed, BCIPHER_MODE_CFB8, iv, -1, false, false},
        {&aria, BCIPHER_MODE_ECB, nullptr, -1, false, false},
    };
    for (const Case &c : cases) {
        BCipherKey *k = BCIPHER_NewKey(c.cipher);
        ASSERT_EQ(BCIPHER_MakeKey(k, raw, 16, c.cipher), 0);
        BCipherInfo info;
        ASSERT_EQ(BCIPHER_Initialize(&info, c.mode, c.iv, c.cipher), 0);
        EncryptedData *ed = (EncryptedData *)1;
        const int rc = EncryptedData_Gen2(&ed, (ContentInfo *)ci.get(), k, &info);
        Value ev((ASN *)ed);
        if (c.nid < 0) {
            EXPECT_EQ(rc, -1) << (int)c.mode;
            EXPECT_EQ(ed, nullptr);
            BCIPHER_DelKey(k);
            continue;
        }
        ASSERT_EQ(rc, 0) << c.nid;
        const AlgorithmIdentifier *alg = ed->encryptedContentInfo->contentEncryptionAlgorithm;
        EXPECT_EQ(alg->algorithm->nid, c.nid);
        EXPECT_EQ(alg->parameters != nullptr && alg->parameters->len > 0, c.param) << c.nid;
        ContentInfo *out = nullptr, *out2 = nullptr;
        int r1 = EncryptedData_GetContentInfo2(&out, ed, k);
        int r2 = EncryptedData_GetContentInfo(&out2, ed, raw, 16);
        Value ov((ASN *)out), ov2((ASN *)out2);
        const bool same1 = r1 == 0 && asntest::der_hex((ASN *)out) == asntest::der_hex(ci.get());
        const bool same2 = r2 == 0 && asntest::der_hex((ASN *)out2) == asntest::der_hex(ci.get());
        EXPECT_EQ(same1, c.reopens) << c.nid;
        EXPECT_EQ(same2, c.reopens) << c.nid;
        BCIPHER_DelKey(k);
    }
}

TEST(CmsEncryptedInterop, SeedCbcWithOpenSsl) {
    const std::string hexKey = "000102030405060708090a0b0c0d0e0f";
    const BYTE key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const std::string dir = Fixture::get().dir();
    const std::string prov = " -provider legacy -provider default";
    // Theirs into ours: OpenSSL encrypts the DER of an OCTET STRING.
    x509_test::run("cd " + dir +
                   " && printf '\\004\\013hello world' > plain.der && openssl cms"
                   " -EncryptedData_encrypt -binary -seed-cbc -secretkey " +
                   hexKey + prov + " -in plain.der -outform DER -out theirs_ed.der");
    Value ci = load(AD_ContentInfo, dir + "/theirs_ed.der");
    ASSERT_TRUE(ci != nullptr);
    EncryptedData *ed = nullptr;
    ASSERT_EQ(_ContentInfo_GetData((ASN **)&ed, (ContentInfo *)ci.get(), AD_EncryptedData), 0);
    Value ev((ASN *)ed);
    ContentInfo *out = nullptr;
    ASSERT_EQ(EncryptedData_GetContentInfo(&out, ed, key, 16), 0);
    Value ov((ASN *)out);
    EXPECT_EQ(asntest::der_hex((ASN *)out), asntest::der_hex(data_content("hello world").get()));
    // Ours into theirs, wrapped in a ContentInfo of type encryptedData.
    EncryptedData *mine = nullptr;
    ASSERT_EQ(EncryptedData_Gen(&mine, (ContentInfo *)data_content("hello world").get(),
                                Nid_seedCBC, key, 16),
              0);
    Value mv((ASN *)mine);
    Value wrap(ASNSeq_New(AD_ContentInfo, nullptr, 0));
    ASSERT_EQ(ContentInfo_SetData((ContentInfo *)wrap.get(), (ASN *)mine, Nid_encryptedData), 0);
    save(wrap.get(), dir + "/ours_ed.der");
    x509_test::run("cd " + dir + " && openssl cms -EncryptedData_decrypt -binary -secretkey " +
                   hexKey + prov + " -inform DER -in ours_ed.der -out ours_plain.der");
    const std::vector<BYTE> want = {0x04, 0x0b, 'h', 'e', 'l', 'l', 'o',
                                    ' ',  'w',  'o', 'r', 'l', 'd'};
    EXPECT_EQ(krel_test::read_bytes(dir + "/ours_plain.der"), want);
}

TEST(CmsEncryptedInterop, Pyasn1DecodesEveryCipherStrictly) {
    const BYTE key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::vector<std::string> files;
    std::string want;
    for (const cmstest::Cipher &c : cmstest::kCiphers) {
        EncryptedData *ed = nullptr;
        ASSERT_EQ(EncryptedData_Gen(&ed, (ContentInfo *)data_content("hello world").get(), c.nid,
                                    key, 16),
                  0);
        Value ev((ASN *)ed);
        Value wrap(ASNSeq_New(AD_ContentInfo, nullptr, 0));
        ASSERT_EQ(ContentInfo_SetData((ContentInfo *)wrap.get(), (ASN *)ed, Nid_encryptedData), 0);
        files.push_back(Fixture::get().dir() + "/ed_" + std::to_string(c.nid) + ".der");
        save(wrap.get(), files.back());
        // 13 octets of content: padded to 16 in ECB and CBC, as they are in OFB and CFB.
        const bool stream = c.nid == Nid_seedOFB || c.nid == Nid_seedCFB;
        want += std::string("0 1.2.840.113549.1.7.1 ") + c.oid + (stream ? " 13\n" : " 16\n");
    }
    EXPECT_EQ(cmstest::strict_decode("encrypted", files), want);
}

}  // namespace
