// Password-based encryption against OpenSSL's PBE (EVP_PBE_CipherInit) both ways, composed
// references for the schemes OpenSSL lacks, and the refusals of the parameter decoding.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "derive_counter.h"
#include "pkcs_test_util.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pbe.h"
#include "oxu_ce-3.2/pbkdf.h"

#ifdef KREL_HAVE_CRYPTOPP
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/rc5.h>
#endif

using krel_test::Bytes;
using krel_test::from_hex;
using krel_test::to_hex;
using namespace pkcstest;

namespace {

// An empty vector may give a null data(): the functions refuse null pointers.
const BYTE *ptr(const Bytes &b) { return b.empty() ? (const BYTE *)"" : b.data(); }

// Copies the DER into a new buffer with the read position at the start. The caller releases it
// with free(). The copy is skipped for an empty vector, whose data() may be null and must not be
// passed to memcpy.
ASNBuf *buf_of(const Bytes &der) {
    ASNBuf *b = ASNBuf_New((int32_t)der.size());
    if (!der.empty()) memcpy(b->data, der.data(), der.size());
    b->len = (int32_t)der.size();
    b->index = 0;
    return b;
}

// Initialises ctx from raw parameter DER. The buffer is released before returning, whatever the
// result, so everything the tests do with the context later happens without it. A null password is
// passed on as it is, which the refusal tests make use of.
int init(PBEContext *ctx, int nid, const Bytes &der, const char *pw) {
    ASNBuf *b = buf_of(der);
    int rc = PBE_Initialize(ctx, nid, b, pw);
    free(b);
    return rc;
}

// OpenSSL's PBE over the same AlgorithmIdentifier.
bool openssl_pbe(int osslNid, const Bytes &params, const std::string &pw, const Bytes &in, bool enc,
                 Bytes &out) {
    // Must come before the lookup of the ciphers: OpenSSL keeps single DES, RC2 and SEED in its
    // legacy provider, which is not loaded by default.
    krel_test::openssl_load_providers();
    // d2i_ASN1_TYPE moves the pointer it is given past what it read, so it gets a copy.
    const unsigned char *p = params.data();
    ASN1_TYPE *t = d2i_ASN1_TYPE(nullptr, &p, (long)params.size());
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    // Each step runs just if those before it succeeded. Parameters that do not parse leave t null
    // and skip the cipher calls, but control still reaches the two frees at the end, and both
    // accept null.
    bool ok = t != nullptr &&
              EVP_PBE_CipherInit(OBJ_nid2obj(osslNid), pw.data(), (int)pw.size(), t, c, enc) == 1;
    // Room for the input and the padding, which adds at most one block of 16 octets here. The
    // vector is cut to the real length afterwards, or emptied on failure.
    out.assign(in.size() + 32, 0);
    int n1 = 0, n2 = 0;
    ok = ok && EVP_CipherUpdate(c, out.data(), &n1, in.data(), (int)in.size()) == 1 &&
         EVP_CipherFinal_ex(c, out.data() + n1, &n2) == 1;
    out.resize(ok ? (size_t)(n1 + n2) : 0);
    EVP_CIPHER_CTX_free(c);
    ASN1_TYPE_free(t);
    return ok;
}

// One scheme under two numbers: nid is the one this library uses, osslNid the one OpenSSL uses.
// Both sides read the same params.
struct OsslCase {
    const char *what;
    int nid;
    int osslNid;
    Bytes params;
};

}  // namespace

TEST(Pbe, MatchesOpenSslBothWays) {
    // A fixed seed makes the salts, IVs and messages the same on each run.
    uint64_t seed = 0x706265;
    const Bytes s8 = krel_test::random_bytes(8, seed), s20 = krel_test::random_bytes(20, seed);
    const Bytes iv8 = krel_test::random_bytes(8, seed), iv16 = krel_test::random_bytes(16, seed);
    // The salts have 8 or 20 octets and the counts lie between 1 and 2048. In the RC2 parameters
    // the version number encodes the effective key bits as RFC 2268 defines: 58 stands for 128
    // bits and 160 for 40. One 3DES entry names HMAC-SHA1 explicitly, the other PBES2 entries
    // leave it to the default.
    const OsslCase cases[] = {
        {"md5-des", Nid_pbeWithMD5AndDES_CBC, NID_pbeWithMD5AndDES_CBC, pbe_param(s8, 2048)},
        {"md5-rc2", Nid_pbeWithMD5AndRC2_CBC, NID_pbeWithMD5AndRC2_CBC, pbe_param(s8, 7)},
        {"sha1-des", Nid_pbeWithSHA1AndDES_CBC, NID_pbeWithSHA1AndDES_CBC, pbe_param(s8, 1)},
        {"sha1-rc2", Nid_pbeWithSHA1AndRC2_CBC, NID_pbeWithSHA1AndRC2_CBC, pbe_param(s8, 100)},
        {"p12 3des", Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
         pbe_param(s20, 2048)},
        {"p12 2des", Nid_pbeWithSHAAnd2_KeyTripleDES_CBC, NID_pbe_WithSHA1And2_Key_TripleDES_CBC,
         pbe_param(s8, 3)},
        {"p12 rc2-128", Nid_pbeWithSHAAnd128BitRC2_CBC, NID_pbe_WithSHA1And128BitRC2_CBC,
         pbe_param(s8, 10)},
        {"p12 rc2-40", Nid_pbewithSHAAnd40BitRC2_CBC, NID_pbe_WithSHA1And40BitRC2_CBC,
         pbe_param(s20, 10)},
        {"pbes2 3des", Nid_id_PBES2, NID_pbes2,
         pbes2(s8, 2048, seq({der_oid(kOidDes3), octets(iv8)}))},
        {"pbes2 3des prf", Nid_id_PBES2, NID_pbes2,
         pbes2(s20, 5, seq({der_oid(kOidDes3), octets(iv8)}),
               seq({der_oid(kOidHmacSha1), tlv(0x05, {})}))},
        {"pbes2 des", Nid_id_PBES2, NID_pbes2, pbes2(s8, 9, seq({der_oid(kOidDes), octets(iv8)}))},
        {"pbes2 rc2-128", Nid_id_PBES2, NID_pbes2,
         pbes2(s8, 9, seq({der_oid(kOidRc2), seq({der_int(58), octets(iv8)})}))},
        {"pbes2 rc2-40", Nid_id_PBES2, NID_pbes2,
         pbes2(s8, 9, seq({der_oid(kOidRc2), seq({der_int(160), octets(iv8)})}))},
        {"pbes2 seed", Nid_id_PBES2, NID_pbes2,
         pbes2(s8, 9, seq({der_oid(kOidSeed), octets(iv16)}))},
    };
    for (const auto &c : cases) {
        // Lengths on and beside block boundaries. Padding adds 1 octet up to a whole block: an
        // empty message becomes one full block, and 33 octets become 40 with an 8-octet block or
        // 48 with SEED's 16.
        for (size_t len : {0u, 1u, 8u, 15u, 16u, 33u}) {
            const std::string pw = "pw-" + std::to_string(len) + "-\x7e";
            const Bytes msg = krel_test::random_bytes(len, seed);
            PBEContext ctx;
            ASSERT_EQ(init(&ctx, c.nid, c.params, pw.c_str()), 0) << c.what;
            // len + 16 is enough for every scheme in the table, since padding adds no more than
            // one block and the largest block is 16 octets.
            Bytes ct(len + 16);
            BWT n = 0;
            ASSERT_EQ(PBE_Encrypt(ct.data(), &n, ptr(msg), (BWT)len, &ctx), 0) << c.what;
            // The buffer was sized for the worst case; n is the length really written.
            ct.resize(n);
            Bytes ref;
            ASSERT_TRUE(openssl_pbe(c.osslNid, c.params, pw, msg, true, ref)) << c.what;
            EXPECT_EQ(to_hex(ct), to_hex(ref)) << c.what << " len " << len;
            Bytes pt(ref.size());
            // Decrypts OpenSSL's output with the context that has just encrypted. This works
            // because encryption leaves the context's password, salt and IV as they were, so one
            // initialisation serves for both directions.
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
    // statedIter is written into the parameters, usedIter is what the derivation must run with.
    // They differ in the cases where the stated count is above 10000.
    struct Case {
        int nid;
        unsigned statedIter, usedIter;
    };
    // The limit is tested on both sides: 10000 is used as stated, 10001 becomes 1. The last entry
    // has the top bit set and also becomes 1.
    for (const Case c :
         {Case{Nid_seedCBC, 1024, 1024}, Case{Nid_seedCBC, 20000, 1},
          Case{Nid_seedCBCwithSHA1, 2048, 2048}, Case{Nid_seedCBCWithSHA256, 10000, 10000},
          Case{Nid_pbewithSHA1andARIA_CBC, 10001, 1}, Case{Nid_seedCBCwithSHA1, 0x80000000u, 1}}) {
        Bytes key, iv;
        const char *cipher = c.nid == Nid_pbewithSHA1andARIA_CBC ? "ARIA-128-CBC" : "SEED-CBC";
        // This scheme derives the key alone, as the first 16 octets of PBKDF1 with SHA-1. Its IV
        // is a constant, the 16 ASCII digits below, whatever the salt and password are.
        if (c.nid == Nid_seedCBC) {
            key = pkcstest::ref_pbkdf1("SHA1", pw, salt, c.usedIter, 16);
            iv = krel_test::bytes_of("0123456789012345");
        } else if (c.nid == Nid_seedCBCWithSHA256) {
            // SHA-256 gives 32 octets, enough for both: the first 16 are the key and the last 16
            // the IV.
            Bytes dk = pkcstest::ref_pbkdf1("SHA256", pw, salt, c.usedIter, 32);
            key.assign(dk.begin(), dk.begin() + 16);
            iv.assign(dk.begin() + 16, dk.end());
        } else {
            // SHA-1 gives 20 octets, so only 4 are left after the key. These 4 are hashed once
            // more, and the first 16 octets of that digest become the IV. The ARIA scheme takes
            // this path as well.
            Bytes dk = pkcstest::ref_pbkdf1("SHA1", pw, salt, c.usedIter, 20);
            key.assign(dk.begin(), dk.begin() + 16);
            Bytes h = krel_test::openssl_digest("SHA1", Bytes(dk.begin() + 16, dk.end()));
            iv.assign(h.begin(), h.begin() + 16);
        }
        krel_test::CipherOptions pad;
        // The library pads its input, so the reference has to do the same: the 45 octets of the
        // message become 48.
        pad.pad = true;
        const Bytes ref = krel_test::openssl_cipher(cipher, key, iv, msg, true, pad);
        // Four octets 80 00 00 00 read as a negative INTEGER: the clamp compares it unsigned.
        Bytes params = c.statedIter == 0x80000000u
                           ? seq({octets(salt), tlv(0x02, from_hex("80000000"))})
                           : pbe_param(salt, c.statedIter);
        PBEContext ctx;
        ASSERT_EQ(init(&ctx, c.nid, params, pw.c_str()), 0) << c.nid;
        // Shows the count after the limit was applied, so an error there is told apart from one in
        // the derivation or the cipher.
        EXPECT_EQ(ctx.iteration, c.usedIter) << c.nid;
        Bytes ct(msg.size() + 16);
        BWT n;
        ASSERT_EQ(PBE_Encrypt(ct.data(), &n, msg.data(), (BWT)msg.size(), &ctx), 0);
        ct.resize(n);
        EXPECT_EQ(to_hex(ct), to_hex(ref)) << "nid " << c.nid << " count " << c.statedIter;
    }
}

// Schemes OpenSSL has no PBE for, and PBES2 without an IV parameter: the derivation from a
// reference (nettle's MD2 for PBKDF1 with MD2, OpenSSL's PKCS #12 derivation and PBKDF2), then
// the cipher from OpenSSL with padding.
TEST(Pbe, OtherSchemesMatchComposedReference) {
    uint64_t seed = 0x636f6d;
    const std::string pw = "composed pw";
    const Bytes salt = krel_test::random_bytes(8, seed), msg = krel_test::random_bytes(37, seed);
    // The expected key and IV are stored with each case, so the loop below needs nothing but a
    // plain cipher call as reference. rc2Bits is the effective key size for RC2 and 0 for the
    // other ciphers.
    struct Case {
        int nid;
        Bytes params;
        const char *cipher;
        Bytes key, iv;
        int rc2Bits;
    };
    std::vector<Case> cases;
    Bytes k(16), iv(16);
    // In the PKCS #12 derivation the fifth argument selects the purpose: 1 gives key material, 2
    // an IV. Both calls use the same password, salt and count of 9, and differ in that number
    // alone.
    ASSERT_EQ(PKCS12_key_gen_asc(pw.c_str(), (int)pw.size(), (unsigned char *)salt.data(), 8, 1, 9,
                                 16, k.data(), EVP_sha1()),
              1);
    ASSERT_EQ(PKCS12_key_gen_asc(pw.c_str(), (int)pw.size(), (unsigned char *)salt.data(), 8, 2, 9,
                                 16, iv.data(), EVP_sha1()),
              1);
    cases.push_back({Nid_pbeWithSHA1AndSEED_CBC_old2, pbe_param(salt, 9), "SEED-CBC", k, iv, 0});
    // Writes over k. The case added before holds its own copy of the old value, so the push has to
    // stay ahead of this call.
    ASSERT_EQ(
        PKCS5_PBKDF2_HMAC(pw.data(), (int)pw.size(), salt.data(), 8, 9, EVP_sha1(), 16, k.data()),
        1);
    // The encryption scheme is an OID without parameters, and the IV is then taken as 16 zero
    // octets.
    cases.push_back(
        {Nid_id_PBES2, pbes2(salt, 9, seq({der_oid(kOidSeed)})), "SEED-CBC", k, Bytes(16, 0), 0});
#ifdef KREL_HAVE_NETTLE
    // An MD2 digest has 16 octets, which PBES1 splits into 8 for the key and 8 for the IV.
    const Bytes dk = ref_pbkdf1_md2(pw, salt, 9);
    const Bytes k8(dk.begin(), dk.begin() + 8), iv8(dk.begin() + 8, dk.end());
    cases.push_back({Nid_pbeWithMD2AndDES_CBC, pbe_param(salt, 9), "DES-CBC", k8, iv8, 0});
    // RC2 needs its effective key size apart from the key's length; here both are 64 bits.
    cases.push_back({Nid_pbeWithMD2AndRC2_CBC, pbe_param(salt, 9), "RC2-CBC", k8, iv8, 64});
#endif
    for (const auto &c : cases) {
        krel_test::CipherOptions opt;
        opt.pad = true;
        opt.rc2_bits = c.rc2Bits;
        const Bytes ref = krel_test::openssl_cipher(c.cipher, c.key, c.iv, msg, true, opt);
        PBEContext ctx;
        ASSERT_EQ(init(&ctx, c.nid, c.params, pw.c_str()), 0) << c.nid;
        // 37 octets grow to 40 with the 8-octet block ciphers and to 48 with SEED, so 53 are
        // enough in both directions.
        Bytes ct(msg.size() + 16), pt(msg.size() + 16);
        BWT n = 0;
        ASSERT_EQ(PBE_Encrypt(ct.data(), &n, msg.data(), (BWT)msg.size(), &ctx), 0) << c.nid;
        ct.resize(n);
        EXPECT_EQ(to_hex(ct), to_hex(ref)) << c.nid;
        ASSERT_EQ(PBE_Decrypt(pt.data(), &n, ref.data(), (BWT)ref.size(), &ctx), 0) << c.nid;
        EXPECT_EQ(Bytes(pt.begin(), pt.begin() + n), msg) << c.nid;
    }
}

TEST(Pbe, LegacySchemesIgnoreParameters) {
    const Bytes msg = krel_test::bytes_of("a legacy key file body of some length");
    // Both contexts get the same password but different parameters, and must still agree in
    // everything compared below.
    for (int nid : {7, 190}) {
        PBEContext a, b;
        ASSERT_EQ(init(&a, nid, pbe_param(from_hex("0101010101010101"), 5), "pw"), 0);
        ASSERT_EQ(init(&b, nid, from_hex("0500"), "pw"), 0);  // not even a PBEParameter
        // The parameters of a state 5 iterations, and yet 173 are used.
        EXPECT_EQ(a.iteration, 173u);
        Bytes ca(64), cb(64), pt(64);
        BWT na, nb, np;
        ASSERT_EQ(PBE_Encrypt(ca.data(), &na, msg.data(), (BWT)msg.size(), &a), 0);
        ASSERT_EQ(PBE_Encrypt(cb.data(), &nb, msg.data(), (BWT)msg.size(), &b), 0);
        // Equal ciphertexts mean that key and IV come from the password and fixed values, with no
        // part taken from the salt in a's parameters. The decryption below crosses over: b opens
        // what a encrypted.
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
    ASSERT_EQ(init(&ctx, Nid_pbeWithSHA1AndDES_CBC, params, "right"), 0);
    // 40 octets are padded to 48, so 56 leaves room. The ciphertext is then cut to its real
    // length, because the loop passes ct.size() on.
    Bytes ct(56);
    BWT n;
    ASSERT_EQ(PBE_Encrypt(ct.data(), &n, msg.data(), (BWT)msg.size(), &ctx), 0);
    ct.resize(n);
    // Counts how often the wrong key is noticed. Padding is the one thing that can reveal it, as
    // these schemes carry no checksum.
    int padErrors = 0;
    for (int k = 0; k < 200; ++k) {
        const std::string pw = "wrong" + std::to_string(k);
        // The same context is initialised again on each round, with the salt and count unchanged
        // and a new password.
        ASSERT_EQ(init(&ctx, Nid_pbeWithSHA1AndDES_CBC, params, pw.c_str()), 0);
        Bytes pt(ct.size());
        BWT m = 0;
        int rc = PBE_Decrypt(pt.data(), &m, ct.data(), (BWT)ct.size(), &ctx);
        // Result -1001 from decryption means that the last block does not end in valid padding.
        if (rc == -1001)
            ++padErrors;
        else {
            // By chance a wrong key can produce valid padding, most simply a final octet of 01,
            // about once in 256 tries. Decryption then succeeds, and what can still be required is
            // that the length stays within the ciphertext and that the text is not the original.
            ASSERT_EQ(rc, 0);
            EXPECT_LE(m, ct.size());
            EXPECT_NE(Bytes(pt.begin(), pt.begin() + m), msg);
        }
    }
    // With odds of about 1 in 256, nearly every one of the 200 tries should end in a padding
    // error. The bound of 100 is far below that, and with fixed passwords and a fixed seed the
    // count does not vary between runs.
    EXPECT_GT(padErrors, 100);
}

TEST(Pbe, InitializeRefusals) {
    const Bytes s8 = from_hex("0102030405060708"), iv8 = from_hex("0001020304050607");
    const Bytes iv16 = from_hex("000102030405060708090a0b0c0d0e0f");
    // Named variables, because the table below keeps the c_str() pointers and the strings have to
    // outlive it.
    const std::string pw127(127, 'a'), pw128(128, 'a');
    struct Case {
        const char *what;
        int nid;
        Bytes params;
        const char *pw;
        int expected;
    };
    // The results fall into groups. -1001 is a scheme number without support. -1002 is a
    // well-formed PBES2 structure with a part that is not supported, such as another cipher, PRF,
    // salt source or RC5 round count. -1 is a malformed, missing or out-of-range value. Limits
    // appear in pairs, one accepted and one refused: a salt of 32 and 33 octets, a password of 127
    // and 128. The truncated entry announces 10 octets of content but has 4.
    const Case cases[] = {
        {"rc4 scheme", Nid_pbeWithSHAAnd128BitRC4, pbe_param(s8, 1), "pw", -1001},
        {"unknown nid", 12345, pbe_param(s8, 1), "pw", -1001},
        {"salt 32", Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, pbe_param(Bytes(32, 1), 1), "pw", 0},
        {"salt 33", Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, pbe_param(Bytes(33, 1), 1), "pw", -1},
        {"password 127", Nid_pbeWithSHA1AndDES_CBC, pbe_param(s8, 1), pw127.c_str(), 0},
        {"password 128", Nid_pbeWithSHA1AndDES_CBC, pbe_param(s8, 1), pw128.c_str(), -1},
        {"truncated params", Nid_pbeWithSHA1AndDES_CBC, Bytes{0x30, 0x0a, 0x04, 0x08, 1, 2}, "pw",
         -1},
        {"no count", Nid_pbeWithSHA1AndDES_CBC, seq({octets(s8)}), "pw", -1},
        {"pbes2 seed no iv", Nid_id_PBES2, pbes2(s8, 1, seq({der_oid(kOidSeed)})), "pw", 0},
        {"pbes2 seed iv 15", Nid_id_PBES2,
         pbes2(s8, 1, seq({der_oid(kOidSeed), octets(Bytes(15, 0))})), "pw", -1},
        {"pbes2 3des no iv", Nid_id_PBES2, pbes2(s8, 1, seq({der_oid(kOidDes3)})), "pw", -1},
        {"pbes2 des iv 16", Nid_id_PBES2, pbes2(s8, 1, seq({der_oid(kOidDes), octets(iv16)})), "pw",
         -1},
        {"pbes2 unknown cipher", Nid_id_PBES2, pbes2(s8, 1, seq({der_oid("2a864886f70d0304")})),
         "pw", -1002},
        {"pbes2 prf sha256", Nid_id_PBES2,
         pbes2(s8, 1, seq({der_oid(kOidDes3), octets(iv8)}),
               seq({der_oid(kOidHmacSha256), tlv(0x05, {})})),
         "pw", -1002},
        {"pbes2 otherSource salt", Nid_id_PBES2,
         seq({seq({der_oid(kOidPbkdf2), seq({seq({der_oid(kOidHmacSha1)}), der_int(1)})}),
              seq({der_oid(kOidDes3), octets(iv8)})}),
         "pw", -1002},
        {"pbes2 kdf not pbkdf2", Nid_id_PBES2,
         seq({seq({der_oid(kOidHmacSha1), seq({octets(s8), der_int(1)})}),
              seq({der_oid(kOidDes3), octets(iv8)})}),
         "pw", -1},
        {"rc2 version 7", Nid_id_PBES2,
         pbes2(s8, 1, seq({der_oid(kOidRc2), seq({der_int(7), octets(iv8)})})), "pw", -1},
        {"rc2 version 256", Nid_id_PBES2,
         pbes2(s8, 1, seq({der_oid(kOidRc2), seq({der_int(256), octets(iv8)})})), "pw", 0},
        {"rc2 no version", Nid_id_PBES2, pbes2(s8, 1, seq({der_oid(kOidRc2), seq({octets(iv8)})})),
         "pw", 0},
        {"rc5 8 rounds", Nid_id_PBES2,
         pbes2(s8, 1,
               seq({der_oid(kOidRc5), seq({der_int(16), der_int(8), der_int(64), octets(iv8)})}),
               der_int(16)),
         "pw", 0},
        {"rc5 12 rounds", Nid_id_PBES2,
         pbes2(s8, 1,
               seq({der_oid(kOidRc5), seq({der_int(16), der_int(12), der_int(64), octets(iv8)})}),
               der_int(16)),
         "pw", -1002},
        {"rc5 128-bit blocks", Nid_id_PBES2,
         pbes2(s8, 1, seq({der_oid(kOidRc5), seq({der_int(16), der_int(8), der_int(128)})}),
               der_int(16)),
         "pw", -1002},
        {"rc5 without keyLength", Nid_id_PBES2,
         pbes2(s8, 1, seq({der_oid(kOidRc5), seq({der_int(16), der_int(8), der_int(64)})})), "pw",
         -1},
    };
    for (const auto &c : cases) {
        PBEContext ctx;
        // EXPECT instead of ASSERT, so that one wrong result does not hide those of the remaining
        // cases.
        EXPECT_EQ(init(&ctx, c.nid, c.params, c.pw), c.expected) << c.what;
    }
    PBEContext ctx;
    // init() cannot pass a missing buffer, so this call is made directly. The two after it cover a
    // buffer without content and a null password.
    EXPECT_EQ(PBE_Initialize(&ctx, Nid_pbeWithSHA1AndDES_CBC, nullptr, "pw"), -1);
    EXPECT_EQ(init(&ctx, Nid_pbeWithSHA1AndDES_CBC, Bytes{}, "pw"), -1);
    EXPECT_EQ(init(&ctx, Nid_pbeWithSHA1AndDES_CBC, pbe_param(s8, 1), nullptr), -1);
}

// The stated iteration count, checked by PBE_Initialize before anything is derived: 1 to
// PBE_MAX_ITERATIONS for every scheme that reads it. The SEED and ARIA schemes first read a count
// above 10000 (compared unsigned) as 1; the legacy ones use 173 whatever is stated. At the cap
// the derivation starts with the full count (stopped there by the seam rather than run).
TEST(Pbe, IterationCap) {
    const Bytes s8 = from_hex("0102030405060708");
    const Bytes msg = krel_test::bytes_of("sixteen octets!!");
    // How a scheme treats the count: Capped takes it as stated up to the limit, Kisa first
    // replaces large values with 1, and Legacy does not look at it.
    enum Kind { Capped, Kisa, Legacy };
    struct Scheme {
        const char *what;
        int nid;
        Kind kind;
        // Takes the count as finished DER and not as a number, so that negative and oversized
        // INTEGERs can be put in as well. The lambdas capture nothing, which is what lets them
        // convert to a plain function pointer.
        Bytes (*params)(const Bytes &salt, const Bytes &count);
    } schemes[] = {
        {"pbes1", Nid_pbeWithSHA1AndDES_CBC, Capped,
         [](const Bytes &s, const Bytes &c) {
             return seq({octets(s), c});
         }},
        {"pkcs12", Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, Capped,
         [](const Bytes &s, const Bytes &c) {
             return seq({octets(s), c});
         }},
        {"pbes2", Nid_id_PBES2, Capped,
         [](const Bytes &s, const Bytes &c) {
             // In PBES2 the count sits one level deeper, inside the PBKDF2 parameters next to the
             // salt.
             Bytes kdf = seq({der_oid(kOidPbkdf2), seq({octets(s), c})});
             return seq({kdf, seq({der_oid(kOidDes3), octets(from_hex("0001020304050607"))})});
         }},
        {"seed-cbc", Nid_seedCBC, Kisa,
         [](const Bytes &s, const Bytes &c) {
             return seq({octets(s), c});
         }},
        {"aria", Nid_pbewithSHA1andARIA_CBC, Kisa,
         [](const Bytes &s, const Bytes &c) {
             return seq({octets(s), c});
         }},
        {"legacy", Nid_pbeWithSHA1AndSEED_CBC_old, Legacy,
         [](const Bytes &s, const Bytes &c) {
             return seq({octets(s), c});
         }},
    };
    for (const Scheme &sc : schemes) {
        for (const CapCase &c : cap_cases(PBE_MAX_ITERATIONS)) {
            const std::string what = std::string(sc.what) + ", " + c.what;
            // Starts with the expectation for a Capped scheme; the two conditions below adjust it
            // for the other kinds.
            BWT used = (BWT)c.count;
            int rc = c.allowed ? 0 : PBE_ERR_ITERATIONS;
            // A count of 0 is left out because these schemes refuse it like the capped ones. Any
            // other count is accepted: 10000 is used as it is, 10001 becomes 1, and a negative
            // count turns into a large unsigned number and becomes 1 too.
            if (sc.kind == Kisa && c.count != 0) {
                rc = 0;
                if ((BWT)c.count > 10000) used = 1;
            }
            if (sc.kind == Legacy) rc = 0, used = 173;
            PBEContext ctx;
            ASSERT_EQ(init(&ctx, sc.nid, sc.params(s8, der_sint(c.count)), "pw"), rc) << what;
            // A refused context has no count worth checking and must not be used for encryption.
            if (rc != 0) continue;
            EXPECT_EQ(ctx.iteration, used) << what;
            // Set up after initialisation, so it sees the derivation that PBE_Encrypt starts. It
            // has to be in place before that call, since a count near the cap would otherwise be
            // worked through in full.
            DeriveCounter seen(1000);
            Bytes out(msg.size() + 16);
            BWT n = 0;
            // Encryption reports -1 when the derivation was stopped, which happens for counts
            // above 1000. The counter has still noted the count asked for, so the check after this
            // holds for stopped and completed derivations alike.
            EXPECT_EQ(PBE_Encrypt(out.data(), &n, msg.data(), (BWT)msg.size(), &ctx),
                      used > 1000 ? -1 : 0)
                << what;
            EXPECT_EQ(seen.most(), used) << what;
        }
    }
    // Counts beyond 32 bits (2^31 and 2^32 as DER) are beyond the cap in every scheme.
    for (const Scheme &sc : schemes) {
        // These schemes ignore the count, so an oversized one is no error for them.
        if (sc.kind == Legacy) continue;
        // The first value has a leading zero octet and is therefore a positive 2^31, unlike the
        // four octets 80 00 00 00, which are negative and which the SEED schemes take as 1. The
        // second is 2^32, whose low 32 bits are 0. Here the SEED and ARIA schemes refuse as well,
        // so the replacement by 1 does not reach numbers this wide.
        for (const char *big : {"0080000000", "0100000000"}) {
            PBEContext ctx;
            EXPECT_EQ(init(&ctx, sc.nid, sc.params(s8, tlv(0x02, from_hex(big))), "pw"),
                      PBE_ERR_ITERATIONS)
                << sc.what << " " << big;
        }
    }
}

// What encryption and decryption refuse: ciphertext that is not a whole number of blocks, null
// pointers and a context never initialised.
TEST(Pbe, CryptRefusals) {
    const Bytes s8 = from_hex("0102030405060708");
    const Bytes msg = krel_test::bytes_of("sixteen octets!!");
    PBEContext ctx;
    // A scheme with 8-octet blocks, which the lengths below depend on.
    ASSERT_EQ(init(&ctx, Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, pbe_param(s8, 3), "pw"), 0);
    Bytes ct(msg.size() + 16), pt(ct.size());
    BWT n = 0;
    ASSERT_EQ(PBE_Encrypt(ct.data(), &n, msg.data(), (BWT)msg.size(), &ctx), 0);
    // 16 octets already fill two blocks, so the padding adds a third: 24.
    ASSERT_EQ(n, 24u);
    // The same call with good arguments has to succeed first. The refusals after it change one
    // argument at a time, so each -1 can be put down to that argument.
    ASSERT_EQ(PBE_Decrypt(pt.data(), &n, ct.data(), 24, &ctx), 0);
    EXPECT_EQ(Bytes(pt.begin(), pt.begin() + n), msg);
    // Less than one block, and lengths just beside a multiple of 8.
    for (BWT ragged : {1u, 7u, 9u, 23u})
        EXPECT_EQ(PBE_Decrypt(pt.data(), &n, ct.data(), ragged, &ctx), -1) << ragged;
    EXPECT_EQ(PBE_Decrypt(nullptr, &n, ct.data(), 24, &ctx), -1);
    EXPECT_EQ(PBE_Decrypt(pt.data(), nullptr, ct.data(), 24, &ctx), -1);
    EXPECT_EQ(PBE_Decrypt(pt.data(), &n, nullptr, 24, &ctx), -1);
    // A null context is refused too, in place of being read.
    EXPECT_EQ(PBE_Encrypt(ct.data(), &n, msg.data(), 16, nullptr), -1);
    PBEContext blank;
    // Zeroing gives the context a defined state that no successful initialisation has touched.
    // Without it the two calls would read indeterminate memory, and their result would mean
    // nothing.
    memset(&blank, 0, sizeof blank);
    EXPECT_EQ(PBE_Encrypt(ct.data(), &n, msg.data(), 16, &blank), -1);
    EXPECT_EQ(PBE_Decrypt(pt.data(), &n, ct.data(), 24, &blank), -1);
}

TEST(Pbe, Pbes2Rc2VersionDecidesKeyLength) {
    // keyLength 5 stated, version 58: the key is 16 bytes.
    const Bytes s8 = from_hex("0102030405060708"), iv8 = from_hex("0001020304050607");
    PBEContext ctx;
    ASSERT_EQ(
        init(&ctx, Nid_id_PBES2,
             pbes2(s8, 1, seq({der_oid(kOidRc2), seq({der_int(58), octets(iv8)})}), der_int(5)),
             "pw"),
        0);
    // Version 58 means 128 effective bits, and this wins over the 5 octets stated for PBKDF2.
    EXPECT_EQ(ctx.keyLen, 16u);
}

#ifdef KREL_HAVE_CRYPTOPP
// RC5-CBC-Pad, 8 rounds, over a PBKDF2-HMAC-SHA1 key of the stated keyLength: Crypto++'s RC5
// in its own CBC mode with PKCS padding is the reference, with and without the IV parameter.
TEST(Pbe, Pbes2Rc5MatchesCryptoPp) {
    uint64_t seed = 0x726335;
    // RC5 takes keys of any length, so the key length comes from the PBKDF2 parameters alone. The
    // values run from a single octet up to 32.
    for (uint32_t keyLen : {1u, 5u, 16u, 32u}) {
        for (bool withIv : {true, false}) {
            const Bytes salt = krel_test::random_bytes(8, seed);
            // Without an IV in the parameters the library uses 8 zero octets, and the reference
            // gets the same.
            const Bytes iv = withIv ? krel_test::random_bytes(8, seed) : Bytes(8, 0);
            // The numbers are the version, the rounds and the block size in bits. The IV is the
            // last member and can be left out.
            const Bytes rc5Params = withIv ? seq({der_int(16), der_int(8), der_int(64), octets(iv)})
                                           : seq({der_int(16), der_int(8), der_int(64)});
            const Bytes params =
                pbes2(salt, 7, seq({der_oid(kOidRc5), rc5Params}), der_int(keyLen));
            const std::string pw = "rc5-" + std::to_string(keyLen);
            Bytes key(keyLen);
            // The same derivation as the library's: the same salt, 7 iterations and HMAC-SHA1,
            // with the output as long as the stated key.
            ASSERT_EQ(PKCS5_PBKDF2_HMAC(pw.data(), (int)pw.size(), salt.data(), 8, 7, EVP_sha1(),
                                        (int)keyLen, key.data()),
                      1);
            PBEContext ctx;
            ASSERT_EQ(init(&ctx, Nid_id_PBES2, params, pw.c_str()), 0) << keyLen;
            EXPECT_EQ(ctx.keyLen, keyLen);
            for (size_t len : {0u, 7u, 8u, 33u}) {
                const Bytes msg = krel_test::random_bytes(len, seed);
                // A new cipher object for each message, because in CBC mode it keeps the last
                // ciphertext block and would chain the next message to it. The library's context,
                // in contrast, is used again for all four lengths.
                CryptoPP::CBC_Mode<CryptoPP::RC5>::Encryption e;
                e.SetKey(
                    key.data(), key.size(),
                    CryptoPP::MakeParameters(CryptoPP::Name::Rounds(), 8)(
                        CryptoPP::Name::IV(), CryptoPP::ConstByteArrayParameter(iv.data(), 8)));
                std::string want;
                // The source pushes the whole message through while it is being constructed, so
                // want is complete after this statement. It also takes ownership of the filter,
                // and the filter of the sink, so neither is deleted here.
                CryptoPP::StringSource src(
                    ptr(msg), len, true,
                    new CryptoPP::StreamTransformationFilter(e, new CryptoPP::StringSink(want)));
                // RC5 has 8-octet blocks here, so 8 more octets are enough: a message of 33
                // becomes 40.
                Bytes ct(len + 8);
                BWT n = 0;
                ASSERT_EQ(PBE_Encrypt(ct.data(), &n, ptr(msg), (BWT)len, &ctx), 0);
                ct.resize(n);
                EXPECT_EQ(to_hex(ct), to_hex(krel_test::bytes_of(want)))
                    << "key " << keyLen << " iv " << withIv << " len " << len;
                Bytes pt(ct.size());
                ASSERT_EQ(PBE_Decrypt(pt.data(), &n, ct.data(), (BWT)ct.size(), &ctx), 0);
                pt.resize(n);
                EXPECT_EQ(pt, msg);
            }
            PBE_WipeContext(&ctx);
        }
    }
}
#endif

TEST(Pbe, PrintShowsNoPassword) {
    PBEContext ctx;
    // No PRF is stated, so the SHA1 in the expected text is the PBKDF2 default. The key length of
    // 24 follows from 3DES, with three keys of 8 octets.
    ASSERT_EQ(init(&ctx, Nid_id_PBES2,
                   pbes2(from_hex("a1a2a3a4a5a6a7a8"), 2048,
                         seq({der_oid(kOidDes3), octets(from_hex("0102030405060708"))})),
                   "s3cret"),
              0);
    // The capture has to start before the print and end after it, since the function writes to
    // stdout and returns no text.
    testing::internal::CaptureStdout();
    PBE_PrintPBEContext(&ctx);
    const std::string out = testing::internal::GetCapturedStdout();
    // Compares the complete text, so a new line or another label in the output has to be entered
    // here too. Of the derived key only the length appears, and the password is shown as
    // asterisks.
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
