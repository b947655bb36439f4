// rsa0 against OpenSSL on a key of its own generator (1024 bits) and one of OpenSSL's (2048):
// md5 and sha1 signatures byte-equal both ways, md2 signatures through OpenSSL's recovery of
// the DigestInfo (OpenSSL 3 has no MD2 digest; nettle computes it), PKCS #1 v1.5 and OAEP-SHA1
// encryption both ways.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/md2.h"
#include "oxu_cc-3.2/md5.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/sha.h"
#include "openssl_keys.h"
#include "openssl_oracle.h"
#include "rsa0_test_util.h"
#ifdef KREL_HAVE_NETTLE
#include <nettle/md2.h>
#endif

using namespace rsa0_test;
using krel_test::to_hex;

namespace {

// Checks rsa0 against OpenSSL by letting each side consume what the other produced. The signature
// and encryption tests loop over the keys from keys(), where each entry holds the same key in both
// libraries' forms, and the signature tests also loop over kSigHashes. Signatures are
// deterministic and can be compared octet by octet; encryption is randomized, so there each
// library decrypts the other's ciphertext. The ossl_ helpers differ only in operation and padding,
// and the last test repeats one key through the PKCRYPT interface.
struct Key {
    std::string name;
    RsaPri pri;
    RsaPub pub;
    EVP_PKEY *pkey;
    size_t k;
};

// Builds both entries on the first call and returns the same list afterwards, so the 2048-bit key
// is generated once per run. The order matters: the interface test takes index 1 as the OpenSSL
// key.
const std::vector<Key> &keys() {
    static std::vector<Key> all;
    if (all.empty()) {
        const KeyPair &ours = shared_key(1024);
        all.push_back({"ours-1024", ours.pri, ours.pub, ours.pkey, ours.k});
        EVP_PKEY *ref = krel_test::openssl_rsa_keygen("RSA", 2048);
        // Here the numbers travel the other way: OpenSSL generates the key and its values are
        // copied into the rsa0 structures, so operations also run on a key that rsa0 did not make.
        RsaPri pri = rsa_test::from_openssl(ref);
        RsaPub pub = rsa_test::pub_of(pri);
        all.push_back({"openssl-2048", pri, pub, ref, rsa_test::k_of(pub)});
    }
    return all;
}

// One hash as both sides need it: the name for OpenSSL, the descriptor for rsa0, and the prefix
// octets that stand inside the inner SEQUENCE of the DigestInfo.
struct SigHash {
    const char *name;  // OpenSSL's
    const HashAlgDesc *desc;
    const BYTE *prefix;
    size_t prefixLen;
};
const SigHash kSigHashes[] = {
    {"MD2", &md2, RSA0_MD2, sizeof RSA0_MD2},
    {"MD5", &md5, RSA0_MD5, sizeof RSA0_MD5},
    {"SHA1", &sha1, RSA0_SHA1, sizeof RSA0_SHA1},
};

// The digest from outside the library: nettle for MD2 where the build has it (the i386 tree
// does not; there the core's MD2, itself checked against RFC 1319, stands in), else OpenSSL.
Bytes reference_digest(const SigHash &h, const Bytes &msg) {
    if (h.desc != &md2) return krel_test::openssl_digest(h.name, msg);
    Bytes out(16);
#ifdef KREL_HAVE_NETTLE
    md2_ctx c;
    md2_init(&c);
    md2_update(&c, msg.size(), msg.data());
    md2_digest(&c, out.size(), out.data());
#else
    HashContext c;
    HASH_Initialize(&c, &md2);
    HASH_Update(&c, msg.data(), (BWT)msg.size());
    BWT n = 0;
    HASH_Finalize(out.data(), &n, &c);
#endif
    return out;
}

// Builds the DER DigestInfo independently of the library's own encoder. For MD5 the prefix is 12
// octets and the digest 16, so the outer length is 12 + 16 + 4 = 32, where the 4 counts the tag
// and length octets of the two inner elements. One-octet lengths are enough because every total
// stays below 128.
Bytes digest_info(const SigHash &h, const Bytes &digest) {
    Bytes t;
    t.reserve(6 + h.prefixLen + digest.size());
    t = {0x30, (BYTE)(h.prefixLen + digest.size() + 4), 0x30, (BYTE)h.prefixLen};
    t.insert(t.end(), h.prefix, h.prefix + h.prefixLen);
    t.push_back(0x04);
    t.push_back((BYTE)digest.size());
    t.insert(t.end(), digest.begin(), digest.end());
    return t;
}

// PKCS #1 v1.5 type 1 over octets the caller prepared (pkeyutl -sign, -verifyrecover).
Bytes ossl_raw_sign(EVP_PKEY *pkey, const Bytes &t) {
    return krel_test::openssl_pkey(pkey, krel_test::PkeyOp::Sign, t, RSA_PKCS1_PADDING);
}
Bytes ossl_recover(EVP_PKEY *pkey, const Bytes &sig) {
    return krel_test::openssl_pkey(pkey, krel_test::PkeyOp::VerifyRecover, sig, RSA_PKCS1_PADDING);
}
// hash null: PKCS #1 v1.5; else OAEP with that hash.
Bytes ossl_encrypt(EVP_PKEY *pkey, const Bytes &m, const char *hash, const Bytes &label = {}) {
    return krel_test::openssl_pkey(pkey, krel_test::PkeyOp::Encrypt, m,
                                   hash ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING, hash, label);
}
Bytes ossl_decrypt(EVP_PKEY *pkey, const Bytes &c, const char *hash, const Bytes &label = {}) {
    return krel_test::openssl_pkey(pkey, krel_test::PkeyOp::Decrypt, c,
                                   hash ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING, hash, label);
}

TEST(Rsa0Openssl, Md5AndSha1SignaturesAreByteEqualBothWays) {
    uint64_t seed = 11;
    for (const Key &key : keys()) {
        for (const SigHash &h : kSigHashes) {
            // The name is handed to OpenSSL's digest signing below, which MD2 cannot use; the
            // DigestInfo test covers it.
            if (h.desc == &md2) continue;
            SCOPED_TRACE(key.name + " " + h.name);
            Bytes msg = krel_test::random_bytes(seed % 500, seed);
            MINT s;
            ASSERT_EQ(RSA0_SSA_S(&s, msg.data(), (BWT)msg.size(), &key.pri, nullptr, h.desc), 0);
            Bytes ref = krel_test::openssl_digest_sign(key.pkey, h.name, msg);
            // octets() writes the integer as k octets, so leading zeros are kept and the text
            // lines up with OpenSSL's fixed-length signature.
            EXPECT_EQ(to_hex(octets(s, key.k)), to_hex(ref));
            MINT r = rsa_test::mint(ref);
            EXPECT_EQ(RSA0_SSA_V(&r, msg.data(), (BWT)msg.size(), &key.pub, nullptr, h.desc), 0);
            // The digest form over OpenSSL's digest gives the same signature.
            Bytes d = krel_test::openssl_digest(h.name, msg);
            MINT sh;
            ASSERT_EQ(RSA0_SSA_S_Hash(&sh, d.data(), (BWT)d.size(), &key.pri, nullptr, h.desc), 0);
            EXPECT_EQ(MINT_Compare(&sh, &s), 0);
            // r is OpenSSL's signature, so the digest form too is checked on a value made outside
            // the library.
            EXPECT_EQ(RSA0_SSA_V_Hash(&r, d.data(), (BWT)d.size(), &key.pub, nullptr, h.desc), 0);
        }
    }
}

TEST(Rsa0Openssl, SignaturesRecoverToTheDigestInfo) {
    uint64_t seed = 12;
    for (const Key &key : keys()) {
        for (const SigHash &h : kSigHashes) {
            SCOPED_TRACE(key.name + " " + h.name);
            Bytes msg = krel_test::random_bytes(seed % 300, seed);
            // T is assembled from a separately computed digest, so neither rsa0's hashing nor its
            // encoding contributes to the expected value.
            Bytes t = digest_info(h, reference_digest(h, msg));
            MINT s;
            ASSERT_EQ(RSA0_SSA_S(&s, msg.data(), (BWT)msg.size(), &key.pri, nullptr, h.desc), 0);
            // Recovery strips the type 1 padding and returns T. OpenSSL does not need to know the
            // hash for this, which is why MD2 can be tested as well.
            EXPECT_EQ(to_hex(ossl_recover(key.pkey, octets(s, key.k))), to_hex(t));
            // And OpenSSL's signature over that DigestInfo verifies here.
            MINT r = rsa_test::mint(ossl_raw_sign(key.pkey, t));
            EXPECT_EQ(RSA0_SSA_V(&r, msg.data(), (BWT)msg.size(), &key.pub, nullptr, h.desc), 0);
        }
    }
}

TEST(Rsa0Openssl, Pkcs1v15EncryptionBothWays) {
    uint64_t seed = 13;
    for (const Key &key : keys()) {
        // The last length is the v1.5 maximum: 117 octets for the 1024-bit key and 245 for the
        // 2048-bit one.
        for (size_t len : {(size_t)0, (size_t)1, (size_t)37, key.k - 11}) {
            SCOPED_TRACE(key.name + " length " + std::to_string(len));
            Bytes msg = krel_test::random_bytes(len, seed);
            Bytes c(key.k), out(key.k);
            BWT cLen = 0, outLen = 0;
            // The data pointer of an empty vector may be null, and RSA0_ES_E refuses null
            // arguments. Any valid pointer will do, since no octet is read from it at length 0.
            ASSERT_EQ(RSA0_ES_E(c.data(), &cLen, msg.data() ? msg.data() : c.data(),
                                (BWT)msg.size(), &key.pub, nullptr, nullptr, nullptr),
                      0);
            EXPECT_EQ(cLen, key.k);
            EXPECT_EQ(ossl_decrypt(key.pkey, c, nullptr), msg);
            Bytes ref = ossl_encrypt(key.pkey, msg, nullptr);
            ASSERT_EQ(RSA0_ES_D(out.data(), &outLen, ref.data(), (BWT)ref.size(), &key.pri, nullptr,
                                nullptr, nullptr),
                      0);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), msg);
        }
    }
}

TEST(Rsa0Openssl, OaepSha1BothWays) {
    uint64_t seed = 14;
    const Bytes label = krel_test::bytes_of("encoding parameters");
    for (const Key &key : keys()) {
        // OAEP with SHA-1 uses 2 * 20 + 2 = 42 octets, so the longest messages are 86 and 214
        // octets.
        for (size_t len : {(size_t)0, (size_t)1, (size_t)20, key.k - 42}) {
            for (bool withLabel : {false, true}) {
                SCOPED_TRACE(key.name + " length " + std::to_string(len) +
                             (withLabel ? " with P" : ""));
                Bytes msg = krel_test::random_bytes(len, seed);
                RSALabel P = {label.data(), (BWT)label.size()};
                // An absent P is a null pointer for rsa0 and an empty label for OpenSSL. Both hash
                // the empty string, so the two sides must agree.
                const void *p = withLabel ? &P : nullptr;
                // Without a label the reference binds to a temporary, whose lifetime the const
                // reference extends to the end of the block.
                const Bytes &l = withLabel ? label : Bytes();
                Bytes c(key.k), out(key.k);
                BWT cLen = 0, outLen = 0;
                ASSERT_EQ(RSA0_ES_E(c.data(), &cLen, msg.data() ? msg.data() : c.data(),
                                    (BWT)msg.size(), &key.pub, p, &sha1, nullptr),
                          0);
                EXPECT_EQ(cLen, key.k);
                EXPECT_EQ(ossl_decrypt(key.pkey, c, "SHA1", l), msg);
                Bytes ref = ossl_encrypt(key.pkey, msg, "SHA1", l);
                ASSERT_EQ(RSA0_ES_D(out.data(), &outLen, ref.data(), (BWT)ref.size(), &key.pri, p,
                                    &sha1, nullptr),
                          0);
                EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), msg);
            }
        }
    }
}

// The public-key interface with rsa0 objects reaches the same operations.
TEST(Rsa0Openssl, ThroughThePublicKeyInterface) {
    const Key &key = keys()[1];
    PKCryptKey *pri = PKCRYPT_NewPriKey(&rsa0), *pub = PKCRYPT_NewPubKey(&rsa0);
    ASSERT_NE(pri, nullptr);
    ASSERT_NE(pub, nullptr);
    // The interface objects are filled by copying the key structures straight into their data, so
    // these must have the layout that the rsa0 operations expect there.
    memcpy(pri->data, &key.pri, sizeof key.pri);
    memcpy(pub->data, &key.pub, sizeof key.pub);
    Bytes msg = krel_test::bytes_of("through the interface");
    PKCryptSignature sig;
    ASSERT_EQ(PKCRYPT_Sign(&sig, msg.data(), (BWT)msg.size(), pri, nullptr, &sha1, nullptr), 0);
    // Signing also records the scheme in the signature object.
    EXPECT_EQ(sig.alg, &rsa0);
    // The data of the signature object holds a MINT, which is read in place and widened to k
    // octets for the comparison.
    EXPECT_EQ(to_hex(octets(*reinterpret_cast<const MINT *>(sig.data), key.k)),
              to_hex(krel_test::openssl_digest_sign(key.pkey, "SHA1", msg)));
    EXPECT_EQ(PKCRYPT_Verify(&sig, msg.data(), (BWT)msg.size(), pub, nullptr, &sha1, nullptr), 0);
    // A null hash selects v1.5 on both sides, and SHA1 selects OAEP.
    for (const char *hash : {(const char *)nullptr, "SHA1"}) {
        SCOPED_TRACE(hash ? hash : "v1.5");
        Bytes c(key.k), out(key.k);
        BWT cLen = 0, outLen = 0;
        AlgDesc h = hash ? &sha1 : nullptr;
        ASSERT_EQ(
            PKCRYPT_Encrypt(c.data(), &cLen, msg.data(), (BWT)msg.size(), pub, nullptr, h, nullptr),
            0);
        EXPECT_EQ(ossl_decrypt(key.pkey, c, hash), msg);
        // Decryption gets the length that encryption reported, because any value other than k
        // would be refused.
        ASSERT_EQ(PKCRYPT_Decrypt(out.data(), &outLen, c.data(), cLen, pri, nullptr, h, nullptr),
                  0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), msg);
    }
    PKCRYPT_WipePriKey(pri);
    PKCRYPT_DelPriKey(pri);
    PKCRYPT_DelPubKey(pub);
}

}  // namespace
