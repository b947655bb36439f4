// RSA against OpenSSL on random keys (ours and OpenSSL's) of 1024, 1536 and 2048 bits and
// random messages, for every hash: signatures both ways, OAEP both ways, rsa20's v1.5
// encryption both ways, and our generated keys through OpenSSL's key check.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "emulation.h"
#include "openssl_oracle.h"
#include "rsa_test_util.h"

using namespace rsa_test;
using krel_test::Bytes;
using krel_test::openssl_digest_sign;
using krel_test::openssl_digest_verify;
using krel_test::openssl_pkey;
using krel_test::PkeyOp;

namespace {

struct Pair {
    std::string name;
    RsaPri pri;
    EVP_PKEY *pkey;
};

// One key of each kind per size for the whole program: key generation is the slow part. Under an
// emulator ours are made at 1024 (the exact generator) and 2048 (the other one) only.
std::vector<Pair> all;

struct FreeKeys : ::testing::Environment {
    // Copying a Pair copies only the raw pkey pointer, so the entries in the list are the ones
    // that own the handles, and each is freed once here. Clearing the list afterwards keeps keys()
    // from handing out freed handles: finding it empty, it would build new ones.
    void TearDown() override {
        for (Pair &p : all) EVP_PKEY_free(p.pkey);
        all.clear();
    }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The initializer of
// this constant does the registration, before the tests run.
const auto *const kFreeKeys = ::testing::AddGlobalTestEnvironment(new FreeKeys);

// Failures are reported with EXPECT because ASSERT returns without a value and cannot be used in a
// function that returns a Pair. They show up in whichever test calls keys() first.
Pair our_key(BWT bits) {
    Pair ours;
    RsaPub pub;
    int rc = bits == 1024 ? RSA_GenKey_Exact(&ours.pri, &pub, bits, 65537)
                          : RSA_GenKeyEx(&ours.pri, &pub, bits, 65537);
    EXPECT_EQ(rc, 0);
    ours.name = "ours-" + std::to_string(bits);
    ours.pkey = to_openssl(ours.pri);
    return ours;
}

const std::vector<Pair> &keys() {
    if (all.empty()) {
        const BWT sizes[] = {1024, 1536, 2048};
        for (BWT bits : sizes) {
            // An emulator drops only our 1536-bit key. Index 1 is therefore OpenSSL's 1024-bit key
            // in both cases, and OaepLabelBothWays relies on that.
            if (bits != 1536 || !krel_test::emulated()) all.push_back(our_key(bits));
            Pair ref;
            ref.pkey = krel_test::openssl_rsa_keygen("RSA", (int)bits);
            ref.pri = from_openssl(ref.pkey);
            ref.name = "openssl-" + std::to_string(bits);
            all.push_back(ref);
        }
    }
    return all;
}

// Lengths run from 1 to 300 octets, never 0, and come from the seed as it stands before the call:
// a seed of 1 gives 2 octets, 299 gives 300.
Bytes random_msg(uint64_t &seed) { return krel_test::random_bytes(1 + seed % 300, seed); }

MINT sig_int(const Bytes &s) { return mint(s); }

TEST(RsaOpenssl, Pkcs1SignaturesAreByteEqualBothWays) {
    uint64_t seed = 1;
    for (const Pair &k : keys()) {
        RsaPub pub = pub_of(k.pri);
        for (const Hash &h : hashes()) {
            if (h.desc == &sha224) continue;  // no DigestInfo prefix here
            SCOPED_TRACE(k.name + " " + h.name);
            Bytes msg = random_msg(seed);
            MINT s;
            ASSERT_EQ(RSA_SSA_S(&s, msg.data(), (BWT)msg.size(), &k.pri, nullptr, h.desc), 0);
            Bytes ref = openssl_digest_sign(k.pkey, h.name, msg, RSA_PKCS1_PADDING);
            // The integer is written out at the full modulus length, since OpenSSL's signature has
            // that fixed size even when its leading octets are zero.
            EXPECT_EQ(krel_test::to_hex(octets(s, k_of(pub))), krel_test::to_hex(ref));
            MINT r = sig_int(ref);
            EXPECT_EQ(RSA_SSA_V(&r, msg.data(), (BWT)msg.size(), &pub, nullptr, h.desc), 0);
            MINT s20;
            ASSERT_EQ(RSA20_SSA_S(&s20, msg.data(), (BWT)msg.size(), &k.pri, nullptr, h.desc), 0);
            EXPECT_EQ(MINT_Compare(&s20, &s), 0);
        }
    }
}

TEST(RsaOpenssl, PssSignaturesVerifyBothWays) {
    uint64_t seed = 2;
    for (const Pair &k : keys()) {
        RsaPub pub = pub_of(k.pri);
        BWT bits = MINT_GetBitLength(&pub.n);
        for (const Hash &h : hashes()) {
            SCOPED_TRACE(k.name + " " + h.name);
            Bytes msg = random_msg(seed);
            MINT s;
            ASSERT_EQ(RSA_SSA_PSS_S(&s, msg.data(), (BWT)msg.size(), &k.pri, nullptr, h.desc), 0);
            // The salt is random, so there is no reference signature to compare with. AUTO lets
            // OpenSSL read the salt length from the signature, which is needed where the salt is
            // shorter than the hash, as with SHA-512 under 1024 bits: 128 - 64 - 2 = 62 octets.
            EXPECT_TRUE(openssl_digest_verify(k.pkey, h.name, msg, octets(s, k_of(pub)),
                                              RSA_PKCS1_PSS_PADDING, RSA_PSS_SALTLEN_AUTO));
            BWT hLen = h.desc->digestLen;
            // The left side is the encoded length, 128 octets for 1024 bits. SHA-512 would need 2
            // * 64 + 2 = 130, so only the direction above is tested for that pair.
            if ((bits - 1 + 7) / 8 < 2 * hLen + 2) continue;  // OpenSSL cannot use sLen = hLen
            Bytes ref = openssl_digest_sign(k.pkey, h.name, msg, RSA_PKCS1_PSS_PADDING,
                                            RSA_PSS_SALTLEN_DIGEST);
            MINT r = sig_int(ref);
            EXPECT_EQ(RSA_SSA_PSS_V(&r, msg.data(), (BWT)msg.size(), &pub, nullptr, h.desc), 0);
            // OpenSSL's default, the largest salt, is another salt length: refused.
            Bytes big = openssl_digest_sign(k.pkey, h.name, msg, RSA_PKCS1_PSS_PADDING,
                                            RSA_PSS_SALTLEN_MAX);
            // The largest salt is the encoded length less hLen + 2, for example 128 - 32 - 2 = 94
            // octets for SHA-256 under 1024 bits, against the 32 expected. A new key size whose
            // encoded length is exactly 2 * hLen + 2 would make the two equal and break this
            // expectation.
            MINT b = sig_int(big);
            EXPECT_EQ(RSA_SSA_PSS_V(&b, msg.data(), (BWT)msg.size(), &pub, nullptr, h.desc),
                      RSA_ERR_PSS_VERIFY);
        }
    }
}

TEST(RsaOpenssl, OaepBothWays) {
    uint64_t seed = 3;
    for (const Pair &k : keys()) {
        RsaPub pub = pub_of(k.pri);
        BWT kLen = (BWT)k_of(pub);
        for (const Hash &h : hashes()) {
            BWT hLen = h.desc->digestLen;
            if (h.desc == &md5 || kLen < 2 * hLen + 2) continue;
            SCOPED_TRACE(k.name + " " + h.name);
            // The length ranges from 0 to the OAEP maximum, kLen - 2 * hLen - 2: 0 to 62 octets
            // for SHA-256 under 1024 bits. The size check above also keeps the divisor at 1 or
            // more.
            Bytes msg = krel_test::random_bytes(seed % (kLen - 2 * hLen - 1), seed);
            Bytes c(kLen), out(kLen);
            BWT cLen = 0, outLen = 0;
            const BYTE *m = msg.empty() ? c.data() : msg.data();  // any non-null address
            ASSERT_EQ(RSAES_OAEP_ENCRYPT21(c.data(), &cLen, m, (BWT)msg.size(), &pub, nullptr,
                                           h.desc, nullptr),
                      0);
            EXPECT_EQ(cLen, kLen);
            EXPECT_EQ(openssl_pkey(k.pkey, PkeyOp::Decrypt, c, RSA_PKCS1_OAEP_PADDING, h.name),
                      msg);
            Bytes ref = openssl_pkey(k.pkey, PkeyOp::Encrypt, msg, RSA_PKCS1_OAEP_PADDING, h.name);
            ASSERT_EQ(RSAES_OAEP_DECRYPT21(out.data(), &outLen, ref.data(), (BWT)ref.size(), &k.pri,
                                           nullptr, h.desc, nullptr),
                      0);
            // The buffer is as long as the modulus, so only its first outLen octets are the
            // message. An outLen of 0 gives an empty range, which matches an empty message.
            EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), msg);
            // rsa20's OAEP is the same block behind the leading zero.
            ASSERT_EQ(RSA20_ES_D(out.data(), &outLen, ref.data(), (BWT)ref.size(), &k.pri, nullptr,
                                 h.desc, nullptr),
                      0);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), msg);
        }
    }
}

TEST(RsaOpenssl, OaepLabelBothWays) {
    const Pair &k = keys()[1];
    RsaPub pub = pub_of(k.pri);
    BWT kLen = (BWT)k_of(pub);
    Bytes msg = krel_test::bytes_of("label test"), lab = krel_test::bytes_of("a label");
    RSALabel label = {lab.data(), (BT32)lab.size()};
    Bytes c(kLen), out(kLen);
    BWT cLen = 0, outLen = 0;
    ASSERT_EQ(RSAES_OAEP_ENCRYPT21(c.data(), &cLen, msg.data(), (BWT)msg.size(), &pub, &label,
                                   &sha256, nullptr),
              0);
    EXPECT_EQ(openssl_pkey(k.pkey, PkeyOp::Decrypt, c, RSA_PKCS1_OAEP_PADDING, "SHA256", lab), msg);
    // OAEP stores a hash of the label in the block, so decrypting without the label must fail even
    // though the key and hash are right.
    EXPECT_EQ(RSAES_OAEP_DECRYPT21(out.data(), &outLen, c.data(), cLen, &k.pri, nullptr, &sha256,
                                   nullptr),
              -1);
    ASSERT_EQ(
        RSAES_OAEP_DECRYPT21(out.data(), &outLen, c.data(), cLen, &k.pri, &label, &sha256, nullptr),
        0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), msg);
}

TEST(RsaOpenssl, Rsa20Pkcs1EncryptionBothWays) {
    uint64_t seed = 4;
    for (const Pair &k : keys()) {
        SCOPED_TRACE(k.name);
        RsaPub pub = pub_of(k.pri);
        BWT kLen = (BWT)k_of(pub);
        for (int i = 0; i < 3; ++i) {
            // PKCS #1 v1.5 padding takes at least 11 octets, so the length runs from 1 to kLen -
            // 11, which is 117 for 1024 bits.
            Bytes msg = krel_test::random_bytes(1 + seed % (kLen - 11), seed);
            Bytes c(kLen), out(kLen);
            BWT cLen = 0, outLen = 0;
            // A null hash selects v1.5 padding; with a hash given, the same rsa20 calls use OAEP,
            // as in OaepBothWays.
            ASSERT_EQ(RSA20_ES_E(c.data(), &cLen, msg.data(), (BWT)msg.size(), &pub, nullptr,
                                 nullptr, nullptr),
                      0);
            EXPECT_EQ(openssl_pkey(k.pkey, PkeyOp::Decrypt, c, RSA_PKCS1_PADDING, nullptr), msg);
            Bytes ref = openssl_pkey(k.pkey, PkeyOp::Encrypt, msg, RSA_PKCS1_PADDING, nullptr);
            ASSERT_EQ(RSA20_ES_D(out.data(), &outLen, ref.data(), (BWT)ref.size(), &k.pri, nullptr,
                                 nullptr, nullptr),
                      0);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), msg);
        }
    }
}

// Our keys, written as RSAPrivateKey DER, pass the command-line tool's key check; OpenSSL's
// keys pass ours.
TEST(RsaOpenssl, GeneratedKeysPassBothKeyChecks) {
    for (const Pair &k : keys()) {
        SCOPED_TRACE(k.name);
        RsaPub pub = pub_of(k.pri);
        EXPECT_EQ(RSA_CheckKey(&k.pri, &pub), 0);
        // OpenSSL's keys stop here, after our own check. The rest depends on the name our_key
        // gives, where the size starts at offset 5: "ours-1024" yields 1024.
        if (k.name.rfind("ours", 0) != 0) continue;
        BWT bits = (BWT)std::stoul(k.name.substr(5));
        // The product of two primes of half the size can fall one bit short, so bits - 1 is
        // accepted as well.
        EXPECT_TRUE(MINT_GetBitLength(&pub.n) == bits || MINT_GetBitLength(&pub.n) == bits - 1);
        EXPECT_EQ(MINT_Compare(&pub.e, &k.pri.e), 0);
        // A null pointer makes i2d_PrivateKey allocate the buffer itself, which is why it is
        // released with OPENSSL_free.
        unsigned char *der = nullptr;
        int len = i2d_PrivateKey(k.pkey, &der);
        ASSERT_GT(len, 0);
        // mkstemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char path[] = "/tmp/rsa_key_XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, der, (size_t)len), len);
        close(fd);
        OPENSSL_free(der);
        // Standard error is merged in so that the verdict is found whichever stream the tool uses.
        // The tool opens the file by name, so the unlink has to come after it.
        std::string out = prime_test::run("openssl rsa -inform DER -check -noout -in " +
                                          std::string(path) + " 2>&1");
        unlink(path);
        EXPECT_NE(out.find("RSA key ok"), std::string::npos) << out;
    }
}

}  // namespace
