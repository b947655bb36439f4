// PSS verification checks the whole encoded message (RFC 8017 9.1.2): a signature forged from
// an e = 3 public key alone, encoded messages with one padding octet or bit changed, the
// modulus sizes whose EM is one octet shorter than n, and NIST's PSS signatures.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>

#include "openssl_keys.h"
#include "oxu_cc-3.2/pkcrypt.h"
#include "pss_forgery.h"
#include "rsa_test_util.h"

// The encoder with its salt argument and MGF1.
#include "mgf1.cpp"
#include "pss.cpp"

using namespace rsa_test;
using krel_test::Bytes;

namespace {

struct Bn {
    BIGNUM *b = BN_new();
    Bn() = default;
    Bn(const Bn &) = delete;
    ~Bn() { BN_free(b); }
    operator BIGNUM *() const { return b; }
};

const Bytes kBearer = krel_test::bytes_of("pay the bearer");

// The signature as a PKCRYPT object of the key's scheme.
PKCryptSignature as_sig(const MINT &s) {
    PKCryptSignature sig;
    memset(&sig, 0, sizeof sig);
    sig.alg = &rsa21;
    memcpy(sig.data, &s, sizeof s);
    return sig;
}

TEST(RsaPssVerify, SignatureForgedUnderExponent3IsRefused) {
    MINT pri[8], pub[2];
    ASSERT_EQ(RSA_GenKeyE(pri, pub, 2048, 3), 0);
    RsaPub key;
    key.n = pub[0], key.e = pub[1];
    BYTE mHash[32], h2[32];
    oxu::pk::digest2(mHash, &sha256, kBearer.data(), (BWT)kBearer.size(), nullptr, 0);
    MINT s = mint(krel_test::forge_pss_e3(octets(key.n, k_of(key)), mHash));

    // What the forger aimed at: s^3 mod n ends in 0xBC and an H that matches the salt at the
    // end of DB; the octets above are whatever the cube left.
    MINT m;
    ASSERT_EQ(RSA_VP1(&m, &s, &key), 0);
    Bytes em = octets(m, 256);
    EXPECT_EQ(em[255], 0xbc);
    Bytes db(em.begin(), em.begin() + 223);
    oxu::pk::mgf1_xor(db.data(), 223, em.data() + 223, 32, &sha256);
    oxu::pk::pss_hash(h2, &sha256, mHash, 32, db.data() + 223 - 32, 32);
    EXPECT_EQ(memcmp(h2, em.data() + 223, 32), 0) << "H matches the salt";

    PKCryptKey *pk = PKCRYPT_NewPubKey(&rsa21);
    ASSERT_NE(pk, nullptr);
    *static_cast<RsaPub *>(pk->data) = key;
    PKCryptSignature sig = as_sig(s);
    EXPECT_EQ(
        PKCRYPT_Verify(&sig, kBearer.data(), (BWT)kBearer.size(), pk, nullptr, &sha256, nullptr),
        RSA_ERR_PSS_VERIFY);
    EXPECT_EQ(PKCRYPT_VerifyHash(&sig, mHash, 32, pk, nullptr, &sha256, nullptr),
              RSA_ERR_PSS_VERIFY);
    EXPECT_EQ(RSA_SSA_PSS_V(&s, kBearer.data(), (BWT)kBearer.size(), &key, nullptr, &sha256),
              RSA_ERR_PSS_VERIFY);

    // The same key's honest signatures still verify.
    PKCryptKey *sk = PKCRYPT_NewPriKey(&rsa21);
    ASSERT_NE(sk, nullptr);
    memcpy(sk->data, pri, sizeof pri);
    ASSERT_EQ(
        PKCRYPT_Sign(&sig, kBearer.data(), (BWT)kBearer.size(), sk, nullptr, &sha256, nullptr), 0);
    EXPECT_EQ(
        PKCRYPT_Verify(&sig, kBearer.data(), (BWT)kBearer.size(), pk, nullptr, &sha256, nullptr),
        0);
    PKCRYPT_DelPriKey(sk);
    PKCRYPT_DelPubKey(pk);
}

// EM of an honest encoding with DB (or EM itself) changed, re-masked and signed with the raw
// private operation; salts are tried until EM is below n.
struct Change {
    const char *what;
    bool on_em;  // change EM after masking, else DB before it
    size_t at;
    BYTE x;
    size_t at2 = 0;  // a second octet of DB, when x2 is not zero
    BYTE x2 = 0;
};

MINT sign_changed(const RsaPri &pri, const HashAlgDesc *hash, const BYTE *mHash, const Change &c) {
    BWT modBits = MINT_GetBitLength(&pri.n), emBits = modBits - 1, emLen = (emBits + 7) / 8;
    BWT hLen = hash->digestLen, dbLen = emLen - hLen - 1;
    BYTE top = (BYTE)(0xff >> (8 * emLen - emBits));
    for (BYTE seed = 1;; ++seed) {
        BYTE salt[64];
        memset(salt, seed, sizeof salt);
        Bytes em(emLen);
        EXPECT_EQ(oxu::pk::pss_encode(em.data(), modBits, mHash, hash, salt), 0);
        if (!c.on_em) {
            // Unmask, change, mask again: H and the salt stay as they were.
            oxu::pk::mgf1_xor(em.data(), dbLen, em.data() + dbLen, hLen, hash);
            em[c.at] ^= c.x;
            em[c.at2] ^= c.x2;
            oxu::pk::mgf1_xor(em.data(), dbLen, em.data() + dbLen, hLen, hash);
            em[0] &= top;
        } else {
            em[c.at] ^= c.x;
        }
        MINT x = mint(em), s;
        if (MINT_Compare(&x, &pri.n) >= 0) continue;
        EXPECT_EQ(RSA_SP1(&s, &x, &pri), 0);
        return s;
    }
}

TEST(RsaPssVerify, EveryPaddingOctetAndBitCounts) {
    const RsaPri pri = openssl_key(1024);
    const RsaPub pub = pub_of(pri);
    const Bytes msg = krel_test::bytes_of("padding cases");
    // SHA-256: emLen 128, DB 95 octets = 62 zero octets, 0x01 at 62, then the 32-octet salt.
    // SHA-512 (salt of 62 octets): DB 63 octets = 0x01 and the salt, no zero octets.
    struct Case {
        const HashAlgDesc *hash;
        Change change;
        int rc;
    } cases[] = {
        {&sha256, {"unchanged", false, 0, 0}, 0},
        {&sha256, {"first zero octet 0x01", false, 0, 0x01}, RSA_ERR_PSS_VERIFY},
        {&sha256, {"first zero octet 0x40", false, 0, 0x40}, RSA_ERR_PSS_VERIFY},
        {&sha256, {"a middle zero octet", false, 30, 0x42}, RSA_ERR_PSS_VERIFY},
        {&sha256, {"last zero octet", false, 61, 0x80}, RSA_ERR_PSS_VERIFY},
        {&sha256, {"0x01 made 0x00", false, 62, 0x01}, RSA_ERR_PSS_VERIFY},
        {&sha256, {"0x01 made 0x03", false, 62, 0x02}, RSA_ERR_PSS_VERIFY},
        {&sha256, {"0x01 made 0xFE", false, 62, 0xff}, RSA_ERR_PSS_VERIFY},
        {&sha256, {"0x01 one octet early", false, 61, 0x01, 62, 0x01}, RSA_ERR_PSS_VERIFY},
        {&sha256, {"leftmost bit of maskedDB", true, 0, 0x80}, RSA_ERR_PSS_VERIFY},
        {&sha256, {"a salt octet", false, 70, 0x01}, RSA_ERR_PSS_VERIFY},
        {&sha256, {"trailer", true, 127, 0x01}, RSA_ERR_PSS_VERIFY},
        {&sha512, {"unchanged", false, 0, 0}, 0},
        {&sha512, {"0x01 made 0x00", false, 0, 0x01}, RSA_ERR_PSS_VERIFY},
        {&sha512, {"0x01 made 0x03", false, 0, 0x02}, RSA_ERR_PSS_VERIFY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.hash->digestLen) + "-octet hash: " + c.change.what);
        BYTE mHash[64];
        BWT hLen = oxu::pk::digest2(mHash, c.hash, msg.data(), (BWT)msg.size(), nullptr, 0);
        MINT s = sign_changed(pri, c.hash, mHash, c.change);
        EXPECT_EQ(RSA_SSA_PSS_V(&s, msg.data(), (BWT)msg.size(), &pub, nullptr, c.hash), c.rc);
        EXPECT_EQ(RSA_SSA_PSS_V_Hash(&s, mHash, hLen, &pub, nullptr, c.hash), c.rc);
    }
}

// A fresh random prime of `bits` bits into to; false, the test failed, when none was made.
bool prime_into(BIGNUM *to, int bits) {
    BIGNUM *p = krel_test::openssl_prime(bits);
    bool ok = p != nullptr && BN_copy(to, p) != nullptr;
    BN_free(p);
    return ok;
}

// A key of an odd size (the generators make even ones), e = 65537: OpenSSL's primes have their
// top two bits set, so primes of (bits + 1) / 2 and bits / 2 bits make a modulus of bits bits.
RsaPri odd_size_key(unsigned bits) {
    BN_CTX *ctx = BN_CTX_new();
    Bn p, q, n, e, p1, q1, phi, d, dp, dq, qinv;
    BN_set_word(e, 65537);
    do {
        if (!prime_into(p, (int)(bits + 1) / 2) || !prime_into(q, (int)bits / 2)) break;
        BN_mul(n, p, q, ctx);
        BN_sub(p1, p, BN_value_one());
        BN_sub(q1, q, BN_value_one());
        BN_mul(phi, p1, q1, ctx);
    } while ((unsigned)BN_num_bits(n) != bits || BN_cmp(p, q) == 0 ||
             BN_mod_inverse(d, e, phi, ctx) == nullptr);
    BN_mod(dp, d, p1, ctx);
    BN_mod(dq, d, q1, ctx);
    BN_mod_inverse(qinv, q, p, ctx);
    RsaPri k;
    k.n = prime_test::from_bn(n), k.e = prime_test::from_bn(e), k.d = prime_test::from_bn(d);
    k.p = prime_test::from_bn(p), k.q = prime_test::from_bn(q);
    k.dP = prime_test::from_bn(dp), k.dQ = prime_test::from_bn(dq);
    k.qInv = prime_test::from_bn(qinv);
    BN_CTX_free(ctx);
    return k;
}

// modBits - 1 a multiple of 8 (2049 and 1025 bits): EM has k - 1 octets, and m must fit them.
TEST(RsaPssVerify, LeadingOctetWhenEmIsShorterThanN) {
    const Bytes msg = krel_test::bytes_of("one octet more");
    for (unsigned bits : {2049u, 1025u}) {
        SCOPED_TRACE(bits);
        const RsaPri pri = odd_size_key(bits);
        const RsaPub pub = pub_of(pri);
        ASSERT_EQ(MINT_GetBitLength(&pri.n), bits);
        const BWT emLen = (bits - 1) / 8;
        MINT s;
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(RSA_SSA_PSS_S(&s, msg.data(), (BWT)msg.size(), &pri, nullptr, &sha256), 0);
            EXPECT_EQ(RSA_SSA_PSS_V(&s, msg.data(), (BWT)msg.size(), &pub, nullptr, &sha256), 0);
        }
        // An honest EM with a leading octet of 1 in front, as long as that stays below n.
        BYTE mHash[32];
        oxu::pk::digest2(mHash, &sha256, msg.data(), (BWT)msg.size(), nullptr, 0);
        bool made = false;
        for (BYTE seed = 1; seed < 200 && !made; ++seed) {
            BYTE salt[32];
            memset(salt, seed, sizeof salt);
            Bytes em(emLen + 1, 0);
            ASSERT_EQ(oxu::pk::pss_encode(em.data() + 1, bits, mHash, &sha256, salt), 0);
            MINT x = mint(em);
            ASSERT_EQ(RSA_SP1(&s, &x, &pri), 0);
            EXPECT_EQ(RSA_SSA_PSS_V(&s, msg.data(), (BWT)msg.size(), &pub, nullptr, &sha256), 0);
            em[0] = 0x01;
            x = mint(em);
            if (MINT_Compare(&x, &pri.n) >= 0) continue;
            ASSERT_EQ(RSA_SP1(&s, &x, &pri), 0);
            EXPECT_EQ(RSA_SSA_PSS_V(&s, msg.data(), (BWT)msg.size(), &pub, nullptr, &sha256),
                      RSA_ERR_PSS_VERIFY);
            made = true;
        }
        EXPECT_TRUE(made);
    }
}

// FIPS 186-2 RSASSA-PSS signatures (CAVS 11.4, SigGenPSS_186-2.txt in
// python3-cryptography-vectors): the salt is 20 octets, so the SHA-1 ones are those of this
// scheme's salt length; moduli up to 2048 bits.
TEST(RsaPssVerify, NistSignaturesVerify) {
    auto all = krel_test::read_cavp(
        krel_test::vector_path("asymmetric/RSA/FIPS_186-2/SigGenPSS_186-2.txt"));
    ASSERT_FALSE(all.empty());
    RsaPub pub;
    int checked = 0;
    for (const auto &c : all) {
        if (c.has("n")) pub.n = mint(krel_test::from_hex(c.at("n")));
        if (c.has("e")) pub.e = mint(krel_test::from_hex(c.at("e")));
        if (!c.has("S") || c.at("SHAAlg") != "SHA1" || MINT_GetBitLength(&pub.n) > 2048) continue;
        SCOPED_TRACE("line " + std::to_string(c.line));
        Bytes msg = krel_test::from_hex(c.at("Msg"));
        MINT s = mint(krel_test::from_hex(c.at("S")));
        EXPECT_EQ(RSA_SSA_PSS_V(&s, msg.data(), (BWT)msg.size(), &pub, nullptr, &sha1), 0);
        msg[0] ^= 0x01;
        EXPECT_EQ(RSA_SSA_PSS_V(&s, msg.data(), (BWT)msg.size(), &pub, nullptr, &sha1),
                  RSA_ERR_PSS_VERIFY);
        ++checked;
    }
    EXPECT_EQ(checked, 30);
}

}  // namespace
