// Password-based encryption against OpenSSL's PBE (EVP_PBE_CipherInit) both ways, composed
// references for the schemes OpenSSL lacks, and the refusals of the parameter decoding.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "pkcs_test_util.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/pbe.h"
#include "oxu_ce-3.2/pbkdf.h"

using krel_test::Bytes;
using krel_test::from_hex;
using krel_test::to_hex;

namespace {

// Minimal DER writers for the parameter records.
Bytes tlv(uint8_t tag, const Bytes &content) {
    Bytes out{tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back((uint8_t)n);
    } else if (n < 0x100) {
        out.push_back(0x81), out.push_back((uint8_t)n);
    } else {
        out.push_back(0x82), out.push_back((uint8_t)(n >> 8)), out.push_back((uint8_t)n);
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes der_int(uint32_t v) {
    Bytes b;
    for (int s = 24; s >= 0; s -= 8)
        if (!b.empty() || (v >> s) & 0xFF || s == 0) b.push_back((uint8_t)(v >> s));
    if (b[0] & 0x80) b.insert(b.begin(), 0);
    return tlv(0x02, b);
}
Bytes der_oid(const char *hexContent) { return tlv(0x06, from_hex(hexContent)); }
Bytes octets(const Bytes &b) { return tlv(0x04, b); }
Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }

const char *kOidPbkdf2 = "2a864886f70d01050c";
const char *kOidHmacSha1 = "2a864886f70d0207";
const char *kOidHmacSha256 = "2a864886f70d0209";
const char *kOidDes3 = "2a864886f70d0307";
const char *kOidDes = "2b0e030207";
const char *kOidRc2 = "2a864886f70d0302";
const char *kOidRc5 = "2a864886f70d0309";
const char *kOidSeed = "2a831a8c9a440104";

Bytes pbe_param(const Bytes &salt, uint32_t iter) { return seq({octets(salt), der_int(iter)}); }

Bytes pbes2(const Bytes &salt, uint32_t iter, const Bytes &cipherAlg, const Bytes &extra = {}) {
    Bytes kdf = seq({der_oid(kOidPbkdf2), seq({octets(salt), der_int(iter), extra})});
    return seq({kdf, cipherAlg});
}

// An empty vector may give a null data(): the functions refuse null pointers.
const BYTE *ptr(const Bytes &b) { return b.empty() ? (const BYTE *)"" : b.data(); }

ASNBuf *buf_of(const Bytes &der) {
    ASNBuf *b = ASNBuf_New((int32_t)der.size());
    if (!der.empty()) memcpy(b->data, der.data(), der.size());
    b->len = (int32_t)der.size();
    b->index = 0;
    return b;
}

int init(PBEContext *ctx, int nid, const Bytes &der, const char *pw) {
    ASNBuf *b = buf_of(der);
    int rc = PBE_Initialize(ctx, nid, b, pw);
    free(b);
    return rc;
}

// OpenSSL's PBE over the same AlgorithmIdentifier.
bool openssl_pbe(int osslNid, const Bytes &params, const std::string &pw, const Bytes &in, bool enc,
                 Bytes &out) {
    krel_test::openssl_load_providers();
    const unsigned char *p = params.data();
    ASN1_TYPE *t = d2i_ASN1_TYPE(nullptr, &p, (long)params.size());
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    bool ok = t != nullptr &&
              EVP_PBE_CipherInit(OBJ_nid2obj(osslNid), pw.data(), (int)pw.size(), t, c, enc) == 1;
    out.assign(in.size() + 32, 0);
    int n1 = 0, n2 = 0;
    ok = ok && EVP_CipherUpdate(c, out.data(), &n1, in.data(), (int)in.size()) == 1 &&
         EVP_CipherFinal_ex(c, out.data() + n1, &n2) == 1;
    out.resize(ok ? (size_t)(n1 + n2) : 0);
    EVP_CIPHER_CTX_free(c);
    ASN1_TYPE_free(t);
    return ok;
}

struct OsslCase {
    const char *what;
    int nid;
    int osslNid;
    Bytes params;
};

}  // namespace

TEST(Pbe, MatchesOpenSslBothWays) {
    uint64_t seed = 0x706265;
    const Bytes s8 = krel_test::random_bytes(8, seed), s20 = krel_test::random_bytes(20, seed);
    const Bytes iv8 = krel_test::random_bytes(8, seed), iv16 = krel_test::random_bytes(16, seed);
    const OsslCase cases[] = {
        {"md5-des", 60, NID_pbeWithMD5AndDES_CBC, pbe_param(s8, 2048)},
        {"md5-rc2", 62, NID_pbeWithMD5AndRC2_CBC, pbe_param(s8, 7)},
        {"sha1-des", 63, NID_pbeWithSHA1AndDES_CBC, pbe_param(s8, 1)},
        {"sha1-rc2", 64, NID_pbeWithSHA1AndRC2_CBC, pbe_param(s8, 100)},
        {"p12 3des", 86, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, pbe_param(s20, 2048)},
        {"p12 2des", 87, NID_pbe_WithSHA1And2_Key_TripleDES_CBC, pbe_param(s8, 3)},
        {"p12 rc2-128", 88, NID_pbe_WithSHA1And128BitRC2_CBC, pbe_param(s8, 10)},
        {"p12 rc2-40", 89, NID_pbe_WithSHA1And40BitRC2_CBC, pbe_param(s20, 10)},
        {"pbes2 3des", 66, NID_pbes2, pbes2(s8, 2048, seq({der_oid(kOidDes3), octets(iv8)}))},
        {"pbes2 3des prf", 66, NID_pbes2,
         pbes2(s20, 5, seq({der_oid(kOidDes3), octets(iv8)}),
               seq({der_oid(kOidHmacSha1), tlv(0x05, {})}))},
        {"pbes2 des", 66, NID_pbes2, pbes2(s8, 9, seq({der_oid(kOidDes), octets(iv8)}))},
        {"pbes2 rc2-128", 66, NID_pbes2,
         pbes2(s8, 9, seq({der_oid(kOidRc2), seq({der_int(58), octets(iv8)})}))},
        {"pbes2 rc2-40", 66, NID_pbes2,
         pbes2(s8, 9, seq({der_oid(kOidRc2), seq({der_int(160), octets(iv8)})}))},
        {"pbes2 seed", 66, NID_pbes2, pbes2(s8, 9, seq({der_oid(kOidSeed), octets(iv16)}))},
    };
    for (const auto &c : cases) {
        for (size_t len : {0u, 1u, 8u, 15u, 16u, 33u}) {
            const std::string pw = "pw-" + std::to_string(len) + "-\x7e";
            const Bytes msg = krel_test::random_bytes(len, seed);
            PBEContext ctx;
            ASSERT_EQ(init(&ctx, c.nid, c.params, pw.c_str()), 0) << c.what;
            Bytes ct(len + 16);
            BWT n = 0;
            ASSERT_EQ(PBE_Encrypt(ct.data(), &n, ptr(msg), (BWT)len, &ctx), 0) << c.what;
            ct.resize(n);
            Bytes ref;
            ASSERT_TRUE(openssl_pbe(c.osslNid, c.params, pw, msg, true, ref)) << c.what;
            EXPECT_EQ(to_hex(ct), to_hex(ref)) << c.what << " len " << len;
            Bytes pt(ref.size());
            ASSERT_EQ(PBE_Decrypt(pt.data(), &n, ref.data(), (BWT)ref.size(), &ctx), 0) << c.what;
            pt.resize(n);
            EXPECT_EQ(pt, msg) << c.what;
            PBE_WipeContext(&ctx);
        }
    }
}

// The SEED and ARIA key-file schemes: PBKDF1 from OpenSSL, then the cipher from OpenSSL with
// the key and IV each scheme takes; counts above 10000 are taken as 1.
TEST(Pbe, KisaSchemesMatchComposedReference) {
    uint64_t seed = 0x6b6973;
    const std::string pw = "kisa-password";
    const Bytes salt = krel_test::random_bytes(8, seed);
    const Bytes msg = krel_test::random_bytes(45, seed);
    struct Case {
        int nid;
        unsigned statedIter, usedIter;
    };
    for (const Case c : {Case{6, 1024, 1024}, Case{6, 20000, 1}, Case{208, 2048, 2048},
                         Case{399, 10000, 10000}, Case{417, 10001, 1}, Case{208, 0x80000000u, 1}}) {
        Bytes key, iv;
        const char *cipher = c.nid == 417 ? "ARIA-128-CBC" : "SEED-CBC";
        if (c.nid == 6) {
            key = pkcstest::ref_pbkdf1("SHA1", pw, salt, c.usedIter, 16);
            iv = krel_test::bytes_of("0123456789012345");
        } else if (c.nid == 399) {
            Bytes dk = pkcstest::ref_pbkdf1("SHA256", pw, salt, c.usedIter, 32);
            key.assign(dk.begin(), dk.begin() + 16);
            iv.assign(dk.begin() + 16, dk.end());
        } else {
            Bytes dk = pkcstest::ref_pbkdf1("SHA1", pw, salt, c.usedIter, 20);
            key.assign(dk.begin(), dk.begin() + 16);
            Bytes h = krel_test::openssl_digest("SHA1", Bytes(dk.begin() + 16, dk.end()));
            iv.assign(h.begin(), h.begin() + 16);
        }
        krel_test::CipherOptions pad;
        pad.pad = true;
        const Bytes ref = krel_test::openssl_cipher(cipher, key, iv, msg, true, pad);
        // Four octets 80 00 00 00 read as a negative INTEGER: the clamp compares it unsigned.
        Bytes params = c.statedIter == 0x80000000u
                           ? seq({octets(salt), tlv(0x02, from_hex("80000000"))})
                           : pbe_param(salt, c.statedIter);
        PBEContext ctx;
        ASSERT_EQ(init(&ctx, c.nid, params, pw.c_str()), 0) << c.nid;
        EXPECT_EQ(ctx.iteration, c.usedIter) << c.nid;
        Bytes ct(msg.size() + 16);
        BWT n;
        ASSERT_EQ(PBE_Encrypt(ct.data(), &n, msg.data(), (BWT)msg.size(), &ctx), 0);
        ct.resize(n);
        EXPECT_EQ(to_hex(ct), to_hex(ref)) << "nid " << c.nid << " count " << c.statedIter;
    }
}

TEST(Pbe, LegacySchemesIgnoreParameters) {
    const Bytes msg = krel_test::bytes_of("a legacy key file body of some length");
    for (int nid : {7, 190}) {
        PBEContext a, b;
        ASSERT_EQ(init(&a, nid, pbe_param(from_hex("0101010101010101"), 5), "pw"), 0);
        ASSERT_EQ(init(&b, nid, from_hex("0500"), "pw"), 0);  // not even a PBEParameter
        EXPECT_EQ(a.iteration, 173u);
        Bytes ca(64), cb(64), pt(64);
        BWT na, nb, np;
        ASSERT_EQ(PBE_Encrypt(ca.data(), &na, msg.data(), (BWT)msg.size(), &a), 0);
        ASSERT_EQ(PBE_Encrypt(cb.data(), &nb, msg.data(), (BWT)msg.size(), &b), 0);
        EXPECT_EQ(Bytes(ca.begin(), ca.begin() + na), Bytes(cb.begin(), cb.begin() + nb));
        ASSERT_EQ(PBE_Decrypt(pt.data(), &np, ca.data(), na, &b), 0);
        EXPECT_EQ(Bytes(pt.begin(), pt.begin() + np), msg);
    }
}

TEST(Pbe, WrongPasswordNeverCrashes) {
    uint64_t seed = 0x77726f;
    const Bytes params = pbe_param(krel_test::random_bytes(8, seed), 3);
    const Bytes msg = krel_test::random_bytes(40, seed);
    PBEContext ctx;
    ASSERT_EQ(init(&ctx, 63, params, "right"), 0);
    Bytes ct(56);
    BWT n;
    ASSERT_EQ(PBE_Encrypt(ct.data(), &n, msg.data(), (BWT)msg.size(), &ctx), 0);
    ct.resize(n);
    int padErrors = 0;
    for (int k = 0; k < 200; ++k) {
        const std::string pw = "wrong" + std::to_string(k);
        ASSERT_EQ(init(&ctx, 63, params, pw.c_str()), 0);
        Bytes pt(ct.size());
        BWT m = 0;
        int rc = PBE_Decrypt(pt.data(), &m, ct.data(), (BWT)ct.size(), &ctx);
        if (rc == -1001)
            ++padErrors;
        else {
            ASSERT_EQ(rc, 0);
            EXPECT_LE(m, ct.size());
            EXPECT_NE(Bytes(pt.begin(), pt.begin() + m), msg);
        }
    }
    EXPECT_GT(padErrors, 100);
}

TEST(Pbe, InitializeRefusals) {
    const Bytes s8 = from_hex("0102030405060708"), iv8 = from_hex("0001020304050607");
    const Bytes iv16 = from_hex("000102030405060708090a0b0c0d0e0f");
    const std::string pw127(127, 'a'), pw128(128, 'a');
    struct Case {
        const char *what;
        int nid;
        Bytes params;
        const char *pw;
        int expected;
    };
    const Case cases[] = {
        {"rc4 scheme", 84, pbe_param(s8, 1), "pw", -1001},
        {"unknown nid", 12345, pbe_param(s8, 1), "pw", -1001},
        {"salt 32", 86, pbe_param(Bytes(32, 1), 1), "pw", 0},
        {"salt 33", 86, pbe_param(Bytes(33, 1), 1), "pw", -1},
        {"password 127", 63, pbe_param(s8, 1), pw127.c_str(), 0},
        {"password 128", 63, pbe_param(s8, 1), pw128.c_str(), -1},
        {"truncated params", 63, Bytes{0x30, 0x0a, 0x04, 0x08, 1, 2}, "pw", -1},
        {"no count", 63, seq({octets(s8)}), "pw", -1},
        {"pbes2 seed no iv", 66, pbes2(s8, 1, seq({der_oid(kOidSeed)})), "pw", 0},
        {"pbes2 seed iv 15", 66, pbes2(s8, 1, seq({der_oid(kOidSeed), octets(Bytes(15, 0))})), "pw",
         -1},
        {"pbes2 3des no iv", 66, pbes2(s8, 1, seq({der_oid(kOidDes3)})), "pw", -1},
        {"pbes2 des iv 16", 66, pbes2(s8, 1, seq({der_oid(kOidDes), octets(iv16)})), "pw", -1},
        {"pbes2 unknown cipher", 66, pbes2(s8, 1, seq({der_oid("2a864886f70d0304")})), "pw", -1002},
        {"pbes2 prf sha256", 66,
         pbes2(s8, 1, seq({der_oid(kOidDes3), octets(iv8)}),
               seq({der_oid(kOidHmacSha256), tlv(0x05, {})})),
         "pw", -1002},
        {"pbes2 otherSource salt", 66,
         seq({seq({der_oid(kOidPbkdf2), seq({seq({der_oid(kOidHmacSha1)}), der_int(1)})}),
              seq({der_oid(kOidDes3), octets(iv8)})}),
         "pw", -1002},
        {"pbes2 kdf not pbkdf2", 66,
         seq({seq({der_oid(kOidHmacSha1), seq({octets(s8), der_int(1)})}),
              seq({der_oid(kOidDes3), octets(iv8)})}),
         "pw", -1},
        {"rc2 version 7", 66, pbes2(s8, 1, seq({der_oid(kOidRc2), seq({der_int(7), octets(iv8)})})),
         "pw", -1},
        {"rc2 version 256", 66,
         pbes2(s8, 1, seq({der_oid(kOidRc2), seq({der_int(256), octets(iv8)})})), "pw", 0},
        {"rc2 no version", 66, pbes2(s8, 1, seq({der_oid(kOidRc2), seq({octets(iv8)})})), "pw", 0},
        {"rc5 8 rounds", 66,
         pbes2(s8, 1,
               seq({der_oid(kOidRc5), seq({der_int(16), der_int(8), der_int(64), octets(iv8)})}),
               der_int(16)),
         "pw", 0},
        {"rc5 12 rounds", 66,
         pbes2(s8, 1,
               seq({der_oid(kOidRc5), seq({der_int(16), der_int(12), der_int(64), octets(iv8)})}),
               der_int(16)),
         "pw", -1002},
        {"rc5 128-bit blocks", 66,
         pbes2(s8, 1, seq({der_oid(kOidRc5), seq({der_int(16), der_int(8), der_int(128)})}),
               der_int(16)),
         "pw", -1002},
        {"rc5 without keyLength", 66,
         pbes2(s8, 1, seq({der_oid(kOidRc5), seq({der_int(16), der_int(8), der_int(64)})})), "pw",
         -1},
    };
    for (const auto &c : cases) {
        PBEContext ctx;
        EXPECT_EQ(init(&ctx, c.nid, c.params, c.pw), c.expected) << c.what;
    }
    PBEContext ctx;
    EXPECT_EQ(PBE_Initialize(&ctx, 63, nullptr, "pw"), -1);
    EXPECT_EQ(init(&ctx, 63, Bytes{}, "pw"), -1);
    EXPECT_EQ(init(&ctx, 63, pbe_param(s8, 1), nullptr), -1);
}

TEST(Pbe, Pbes2Rc2VersionDecidesKeyLength) {
    // keyLength 5 stated, version 58: the key is 16 bytes.
    const Bytes s8 = from_hex("0102030405060708"), iv8 = from_hex("0001020304050607");
    PBEContext ctx;
    ASSERT_EQ(
        init(&ctx, 66,
             pbes2(s8, 1, seq({der_oid(kOidRc2), seq({der_int(58), octets(iv8)})}), der_int(5)),
             "pw"),
        0);
    EXPECT_EQ(ctx.keyLen, 16u);
}

TEST(Pbe, PrintShowsNoPassword) {
    PBEContext ctx;
    ASSERT_EQ(init(&ctx, 66,
                   pbes2(from_hex("a1a2a3a4a5a6a7a8"), 2048,
                         seq({der_oid(kOidDes3), octets(from_hex("0102030405060708"))})),
                   "s3cret"),
              0);
    testing::internal::CaptureStdout();
    PBE_PrintPBEContext(&ctx);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "PKCS5 - PBE2\n"
              "password : ******\n"
              "salt length : 8 bytes\n"
              "salt : a1a2a3a4a5a6a7a8\n"
              "iteration : 2048\n"
              "key length : 24 bytes\n"
              "iv : 0102030405060708\n"
              "prf : SHA1\n"
              "encryption scheme : TDES\n");
}
