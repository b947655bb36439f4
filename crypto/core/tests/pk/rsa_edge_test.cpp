// RSA edge cases and refusals: key generation and checks, the primitives, PKCS #1 v1.5, PSS
// and OAEP limits, rsa20's k - 1 octet encodings, bad inputs with untouched outputs, and the
// pair-wise tests.
#include <gtest/gtest.h>
#include <openssl/params.h>

#include <cstring>

#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/md2.h"
#include "rsa_test_util.h"

// The encoders with their salt and seed argument.
#include "mgf1.cpp"
#include "oaep.cpp"
#include "pss.cpp"

using namespace rsa_test;
using krel_test::Bytes;

namespace {

const Bytes kMsg = krel_test::bytes_of("edge case message");

// OpenSSL's keys: quick to make, and any valid key serves these cases.
const RsaPri &key1024() {
    // Generated once and returned by constant reference. Tests that alter the key copy it first,
    // so no test can disturb another.
    static RsaPri k = openssl_key(1024);
    return k;
}

MINT mint_of(BT32 w) {
    MINT x;
    MINT_SetByInteger(&x, w);
    return x;
}

// A MINT filled with a marker, to see that failures leave outputs alone.
MINT marked() {
    MINT x;
    // Filling the whole object gives every octet a known value, so two marked numbers can be
    // compared with memcmp. The count is then set to 3, because 0x5a5a5a5a would be no usable word
    // count.
    memset(&x, 0x5a, sizeof x);
    x.count = 3;
    return x;
}

// Whether OpenSSL's decryption opens the ciphertext (hash: OAEP's, null: PKCS #1 v1.5). Its
// refusals are the RFC's "decryption error"; implicit rejection, where OpenSSL has it, is off.
bool openssl_opens(const RsaPri &k, const Bytes &ct, const char *hash) {
    EVP_PKEY *pkey = to_openssl(k);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    // The chain stops at the first step that fails, so a null context never reaches the later
    // calls.
    bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(
                  ctx, hash != nullptr ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) == 1;
    // OAEP's own hash and the one inside MGF1 are set to the same function, since the code under
    // test takes a single hash for both.
    if (ok && hash != nullptr)
        ok = EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, hash, nullptr) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, hash, nullptr) == 1;
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
    // With implicit rejection on, a badly padded v1.5 block would decrypt with success to made-up
    // plaintext, and there would be no refusal to compare with.
    unsigned int off = 0;
    OSSL_PARAM p[] = {OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &off),
                      OSSL_PARAM_construct_end()};
    if (ok) ok = EVP_PKEY_CTX_set_params(ctx, p) == 1;
#endif
    // A failed setup also ends in false and would look like a refusal, so it is reported on its
    // own here.
    EXPECT_TRUE(ok);
    Bytes out(ct.size());
    size_t len = out.size();
    bool opened = ok && EVP_PKEY_decrypt(ctx, out.data(), &len, ct.data(), ct.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return opened;
}

TEST(RsaKeys, GenerationSizesAndExponent) {
    RsaPri pri;
    RsaPub pub;
    ASSERT_EQ(RSA_GenKey(&pri, &pub, 1024), 0);
    EXPECT_EQ(MINT_Compare(&pub.e, &pri.e), 0);
    MINT e = mint_of(65537);
    EXPECT_EQ(MINT_Compare(&pri.e, &e), 0);
    BWT bits = MINT_GetBitLength(&pub.n);
    // Two 512-bit primes have a product of at least 2^1022, so n can come out one bit short of
    // 1024. The exact variant below must give the full 1024.
    EXPECT_TRUE(bits == 1024 || bits == 1023) << bits;
    EXPECT_EQ(RSA_CheckKey(&pri, &pub), 0);
    EXPECT_EQ(RSA_CheckKeyPair(&pri, &pub), 0);

    ASSERT_EQ(RSA_GenKey_Exact(&pri, &pub, 1024, 3), 0);
    EXPECT_EQ(MINT_GetBitLength(&pub.n), 1024u);
    EXPECT_EQ(RSA_CheckKey(&pri, &pub), 0);
    // d is taken modulo lambda: v2.0's check, which wants e d = 1 mod (p-1)(q-1), refuses it
    // unless lambda happens to equal (p-1)(q-1) / 2 and d falls right.
    MINT p1, q1, phi, ed, quot, rem;
    MINT_SubInteger(&p1, &pri.p, 1);
    MINT_SubInteger(&q1, &pri.q, 1);
    MINT_Mult(&phi, &p1, &q1);
    MINT_Mult(&ed, &pri.e, &pri.d);
    // In small numbers, p = 5 and q = 11 give (p-1)(q-1) = 40 and lambda = 20. For e = 3, d is 7,
    // and 21 mod 40 is not 1, so v2.0 refuses it. For e = 9, d is 9, and 81 mod 40 is 1, so v2.0
    // accepts it.
    MINT_Div(&quot, &rem, &ed, &phi);
    MINT one = mint_of(1);
    // Which outcome is right depends on the random key, so the expected result is computed from
    // the remainder and not fixed.
    EXPECT_EQ(RSA20_CheckKey(&pri, &pub), MINT_Compare(&rem, &one) == 0 ? 0 : -1);
}

TEST(RsaKeys, Rsa20GenerationUsesPhi) {
    RsaPri pri;
    RsaPub pub;
    ASSERT_EQ(RSA20_GenKey(&pri, &pub, 768), 0);
    // This key satisfies both checks, whereas a key from RSA_GenKey_Exact may fail the v2.0 one.
    EXPECT_EQ(RSA20_CheckKey(&pri, &pub), 0);
    EXPECT_EQ(RSA_CheckKey(&pri, &pub), 0);
}

TEST(RsaKeys, GenerationRefusals) {
    RsaPri pri;
    RsaPub pub;
    // The generation calls run while the table is being filled, so rc already holds their results
    // and the loop only compares them. 511 and 2081 lie just outside the accepted range of 512 to
    // 2080.
    struct Case {
        const char *what;
        int rc;
    } cases[] = {
        {"bits below 512", RSA_GenKeyE(&pri, &pub, 511, 65537)},
        {"bits above 2080", RSA_GenKeyE(&pri, &pub, 2081, 65537)},
        {"even e", RSA_GenKeyE(&pri, &pub, 1024, 65536)},
        {"e of 1", RSA_GenKeyE(&pri, &pub, 1024, 1)},
        {"null private key", RSA_GenKey(nullptr, &pub, 1024)},
        {"null public key", RSA20_GenKey(&pri, nullptr, 1024)},
        {"pair-wise tests cannot fit", RSA_GenKeyEx(&pri, &pub, 590, 65537)},
        {"odd exact size", RSA_GenKey_Exact(&pri, &pub, 1025, 65537)},
    };
    for (const Case &c : cases) EXPECT_EQ(c.rc, -1) << c.what;
}

// d is never tested against e: another exponent coprime to p-1 and q-1, in both keys, passes.
TEST(RsaKeys, CheckIgnoresD) {
    RsaPri pri = key1024();
    RsaPub pub = pub_of(pri);
    EXPECT_EQ(RSA_CheckKey(&pri, &pub), 0);
    MINT p1, q1, g1, g2;
    MINT_SubInteger(&p1, &pri.p, 1);
    MINT_SubInteger(&q1, &pri.q, 1);
    // Starting at 3 and stepping by 2 tries odd values only, since p-1 and q-1 are even and would
    // share the factor 2 with an even e.
    BT32 e = 3;
    for (;; e += 2) {
        MINT E = mint_of(e);
        MINT_BinGCD(&g1, &E, &p1);
        MINT_BinGCD(&g2, &E, &q1);
        // A gcd with a bit length of 1 is 1, meaning no common factor. 65537 is skipped because it
        // is the usual exponent, and the test needs one that d does not belong to.
        if (MINT_GetBitLength(&g1) == 1 && MINT_GetBitLength(&g2) == 1 && e != 65537) break;
    }
    // Both keys get the new exponent, because a difference between them would be refused for that
    // reason alone. d, dP and dQ stay as they were.
    pri.e = pub.e = mint_of(e);
    EXPECT_EQ(RSA_CheckKey(&pri, &pub), 0);
}

TEST(RsaKeys, CheckFailures) {
    const RsaPri good = key1024();
    struct Case {
        const char *what;
        // Each function damages a fresh copy of the good key. The shared-factor case sets e to 2
        // in both keys, so that it is not refused merely for unequal exponents.
        void (*spoil)(RsaPri &, RsaPub &);
    } cases[] = {
        {"p not prime", [](RsaPri &k, RsaPub &) { MINT_AddInteger(&k.p, &k.p, 2); }},
        {"n not p q", [](RsaPri &k, RsaPub &) { MINT_AddInteger(&k.n, &k.n, 2); }},
        {"e shares a factor with p-1", [](RsaPri &k, RsaPub &p) { k.e = p.e = mint_of(2); }},
        {"public n differs", [](RsaPri &, RsaPub &p) { MINT_AddInteger(&p.n, &p.n, 2); }},
        {"public e differs", [](RsaPri &, RsaPub &p) { p.e = mint_of(3); }},
        {"dP wrong", [](RsaPri &k, RsaPub &) { MINT_AddInteger(&k.dP, &k.dP, 1); }},
        {"dQ wrong", [](RsaPri &k, RsaPub &) { MINT_AddInteger(&k.dQ, &k.dQ, 1); }},
        {"qInv wrong", [](RsaPri &k, RsaPub &) { MINT_AddInteger(&k.qInv, &k.qInv, 1); }},
    };
    for (const Case &c : cases) {
        RsaPri k = good;
        RsaPub p = pub_of(k);
        c.spoil(k, p);
        EXPECT_EQ(RSA_CheckKey(&k, &p), -1) << c.what;
        EXPECT_EQ(RSA20_CheckKey(&k, &p), -1) << c.what;
    }
    RsaPub p = pub_of(good);
    EXPECT_EQ(RSA_CheckKey(nullptr, &p), -1);
    EXPECT_EQ(RSA_CheckKeyPair(&good, nullptr), -1);
    // Only the public exponent changes, so the private key stays valid by itself and the pair
    // check has to notice the mismatch.
    p.e = mint_of(3);
    EXPECT_EQ(RSA_CheckKeyPair(&good, &p), -1);
}

TEST(RsaPrimitives, I2ospKeepsWholeWords) {
    MINT x;
    x.count = 3;
    // Word 0 is the least significant, so the last word is written first. The top word 0x0000000a
    // keeps its three zero octets, which gives 12 octets where the shortest form would have 9.
    x.words[0] = 0x01020304, x.words[1] = 0x05060708, x.words[2] = 0x0000000a;
    BYTE out[16];
    BWT len = 99;
    ASSERT_EQ(RSA_I2OSP(out, &len, &x), 0);
    EXPECT_EQ(krel_test::to_hex(out, len), "0000000a0506070801020304");
    // A number with no words has no encoding: the call fails and sets the length, 12 from the call
    // before, to 0.
    x.count = 0;
    EXPECT_EQ(RSA_I2OSP(out, &len, &x), -1);
    EXPECT_EQ(len, 0u);
}

TEST(RsaPrimitives, RangeAndUnusableKeysLeaveOutputsAlone) {
    RsaPri pri = key1024();
    RsaPub pub = pub_of(pri);
    MINT out = marked(), before = marked();
    // n is the smallest value out of range, as the input must be below the modulus.
    EXPECT_EQ(RSA_VP1(&out, &pub.n, &pub), RSA_ERR_SIG_RANGE);
    EXPECT_EQ(memcmp(&out, &before, sizeof out), 0);
    MINT m = mint_of(12345);
    RsaPri even = pri;
    // p + 1 is even, so this key has a factor that cannot be used as an odd modulus. The next one
    // has a q of zero words.
    MINT_AddInteger(&even.p, &even.p, 1);
    EXPECT_EQ(RSA_SP1(&out, &m, &even), -1);
    RsaPri zero = pri;
    zero.q.count = 0;
    EXPECT_EQ(RSA_SP1(&out, &m, &zero), -1);
    EXPECT_EQ(RSA_SP1(&out, &m, nullptr), -1);
    // out has not been written since it was marked, so this single comparison covers all the
    // refusals above.
    EXPECT_EQ(memcmp(&out, &before, sizeof out), 0);
    // And the two undo each other.
    MINT s, back;
    // Signing followed by verifying returns 12345, which shows that the key itself works and that
    // the refusals came from the spoiled copies.
    ASSERT_EQ(RSA_SP1(&s, &m, &pri), 0);
    ASSERT_EQ(RSA_VP1(&back, &s, &pub), 0);
    EXPECT_EQ(MINT_Compare(&back, &m), 0);
}

TEST(RsaPkcs1, HashesAndShortModuli) {
    RsaPri pri = key1024();
    RsaPub pub = pub_of(pri);
    MINT s = marked(), before = marked();
    // SHA-224 and HAS-160 are refused for v1.5 signatures, and the marker shows that s is not
    // written. MD5 is accepted just below.
    EXPECT_EQ(RSA_SSA_S(&s, kMsg.data(), (BWT)kMsg.size(), &pri, nullptr, &sha224), -1);
    EXPECT_EQ(RSA_SSA_S(&s, kMsg.data(), (BWT)kMsg.size(), &pri, nullptr, &has160), -1);
    EXPECT_EQ(memcmp(&s, &before, sizeof s), 0);
    ASSERT_EQ(RSA_SSA_S(&s, kMsg.data(), (BWT)kMsg.size(), &pri, nullptr, &md5), 0);
    EXPECT_EQ(RSA_SSA_V(&s, kMsg.data(), (BWT)kMsg.size(), &pub, nullptr, &md5), 0);

    // MD2 has no oracle here: the encoding is checked against the prefix of RFC 3447 9.2.
    ASSERT_EQ(RSA_SSA_S(&s, kMsg.data(), (BWT)kMsg.size(), &pri, nullptr, &md2), 0);
    MINT m;
    // The public operation undoes the signature and gives back the encoded message, which can then
    // be compared octet by octet.
    ASSERT_EQ(RSA_VP1(&m, &s, &pub), 0);
    BYTE h[16];
    BWT hl = 0;
    HashContext ctx;
    HASH_Initialize(&ctx, &md2);
    HASH_Update(&ctx, kMsg.data(), (BWT)kMsg.size());
    HASH_Finalize(h, &hl, &ctx);
    // The prefix takes 18 octets and ends in 04 10, the tag and length of a 16-octet string, so t
    // has 34 octets with the MD2 hash.
    std::string t = "3020300c06082a864886f70d020205000410" + krel_test::to_hex(h, 16);
    // The ff padding fills what is left of 128 octets after 00 01, the 00 separator and t: 128 - 3
    // - 34 = 91 octets, or 182 hex digits.
    std::string em = "0001" + std::string(2 * (128 - 3 - t.size() / 2), 'f') + "00" + t;
    EXPECT_EQ(krel_test::to_hex(octets(m, 128)), em);

    // SHA-512's DigestInfo (83 octets) needs k >= 94: a 736-bit key (k = 92) is too short.
    RsaPri small = openssl_key(736);
    RsaPub sp = pub_of(small);
    EXPECT_EQ(RSA_SSA_S(&s, kMsg.data(), (BWT)kMsg.size(), &small, nullptr, &sha512),
              RSA_ERR_PKCS1_ENCODE);
    // The rsa20 variant refuses the same short key with the plain -1 and not with the encoding
    // error.
    EXPECT_EQ(RSA20_SSA_S(&s, kMsg.data(), (BWT)kMsg.size(), &small, nullptr, &sha512), -1);
    // The value 2 is below any such modulus, so the range check passes and the error returned is
    // the one for the encoding.
    MINT two = mint_of(2);
    EXPECT_EQ(RSA_SSA_V(&two, kMsg.data(), (BWT)kMsg.size(), &sp, nullptr, &sha512),
              RSA_ERR_PKCS1_ENCODE);
}

TEST(RsaPkcs1, HashVariantLengths) {
    RsaPri pri = key1024();
    RsaPub pub = pub_of(pri);
    // The array has 65 octets so that even the refused length of 65 stays inside it.
    BYTE hv[65] = {1, 2, 3};
    MINT s = marked(), before = marked();
    for (BWT len : {0u, 65u}) {
        EXPECT_EQ(RSA_SSA_S_Hash(&s, hv, len, &pri, nullptr, &sha256), -1) << len;
        EXPECT_EQ(RSA20_SSA_S_Hash(&s, hv, len, &pri, nullptr, &sha256), -1) << len;
        EXPECT_EQ(RSA_SSA_PSS_S_Hash(&s, hv, len, &pri, nullptr, &sha256), -1) << len;
        EXPECT_EQ(RSA_SSA_V_Hash(&s, hv, len, &pub, nullptr, &sha256), -1) << len;
    }
    // PSS takes exactly hLen octets.
    EXPECT_EQ(RSA_SSA_PSS_S_Hash(&s, hv, 31, &pri, nullptr, &sha256), -1);
    // Every signing call up to here was refused, so the marker must be intact. The next call is
    // the first one that may write s.
    EXPECT_EQ(memcmp(&s, &before, sizeof s), 0);
    ASSERT_EQ(RSA_SSA_PSS_S_Hash(&s, hv, 32, &pri, nullptr, &sha256), 0);
    EXPECT_EQ(RSA_SSA_PSS_V_Hash(&s, hv, 32, &pub, nullptr, &sha256), 0);
    // s now holds a valid signature, so the wrong length is the only reason left for this refusal.
    EXPECT_EQ(RSA_SSA_PSS_V_Hash(&s, hv, 33, &pub, nullptr, &sha256), -1);
    // The v1.5 hash variant signs what the message variant signs.
    BYTE h[32];
    // With null and 0 for its second input, digest2 gives the plain SHA-256 of the message, the
    // value that the message variant computes for itself.
    oxu::pk::digest2(h, &sha256, kMsg.data(), (BWT)kMsg.size(), nullptr, 0);
    MINT a, b;
    ASSERT_EQ(RSA_SSA_S_Hash(&a, h, 32, &pri, nullptr, &sha256), 0);
    ASSERT_EQ(RSA_SSA_S(&b, kMsg.data(), (BWT)kMsg.size(), &pri, nullptr, &sha256), 0);
    EXPECT_EQ(MINT_Compare(&a, &b), 0);
}

TEST(RsaPkcs1, NullArguments) {
    RsaPri pri = key1024();
    RsaPub pub = pub_of(pri);
    MINT s;
    const BYTE *m = kMsg.data();
    BWT n = (BWT)kMsg.size();
    // One argument is missing in each call. The null before the hash does not count, as accepted
    // calls pass it too.
    EXPECT_EQ(RSA_SSA_S(nullptr, m, n, &pri, nullptr, &sha256), -1);
    EXPECT_EQ(RSA_SSA_S(&s, nullptr, n, &pri, nullptr, &sha256), -1);
    EXPECT_EQ(RSA_SSA_S(&s, m, n, nullptr, nullptr, &sha256), -1);
    EXPECT_EQ(RSA_SSA_S(&s, m, n, &pri, nullptr, nullptr), -1);
    EXPECT_EQ(RSA_SSA_V(nullptr, m, n, &pub, nullptr, &sha256), -1);
    EXPECT_EQ(RSA_SSA_PSS_V(&s, m, n, nullptr, nullptr, &sha256), -1);
    EXPECT_EQ(RSA_SSA_S_File(&s, nullptr, 10, &pri, nullptr, &sha256), -1);
    EXPECT_EQ(RSA_SSA_PSS_S_Hash(&s, m, 32, &pri, nullptr, nullptr), -1);
}

TEST(RsaPkcs1, Rsa20AndRsaSignaturesAreInterchangeable) {
    RsaPri pri = key1024();
    RsaPub pub = pub_of(pri);
    MINT a, b;
    // rsa20 encodes into k - 1 octets and rsa into k octets with a leading zero. Read as integers
    // the two are equal, so either side accepts the other's signature.
    ASSERT_EQ(RSA20_SSA_S(&a, kMsg.data(), (BWT)kMsg.size(), &pri, nullptr, &sha256), 0);
    EXPECT_EQ(RSA_SSA_V(&a, kMsg.data(), (BWT)kMsg.size(), &pub, nullptr, &sha256), 0);
    ASSERT_EQ(RSA_SSA_S(&b, kMsg.data(), (BWT)kMsg.size(), &pri, nullptr, &sha256), 0);
    EXPECT_EQ(RSA20_SSA_V(&b, kMsg.data(), (BWT)kMsg.size(), &pub, nullptr, &sha256), 0);
    // A signature equal to n is refused by the range check and gets that check's own error.
    EXPECT_EQ(RSA_SSA_V(&pub.n, kMsg.data(), (BWT)kMsg.size(), &pub, nullptr, &sha256),
              RSA_ERR_SIG_RANGE);
}

// The salt length of a PSS signature, read back from its encoded message.
size_t pss_salt_of(const MINT &s, const RsaPub &pub, const HashAlgDesc *h) {
    MINT m;
    EXPECT_EQ(RSA_VP1(&m, &s, &pub), 0);
    // The encoding covers one bit less than n, rounded up to whole octets. For 1024 bits, emLen is
    // 128; with SHA-256, dbLen is 128 - 32 - 1 = 95.
    BWT bits = MINT_GetBitLength(&pub.n), emLen = (bits - 1 + 7) / 8, hLen = h->digestLen;
    Bytes em = octets(m, emLen);
    BWT dbLen = emLen - hLen - 1;
    // The hash stored right after the masked block is the seed of the mask, so the second XOR with
    // the same stream uncovers the block in place.
    oxu::pk::mgf1_xor(em.data(), dbLen, em.data() + dbLen, hLen, h);
    // The encoder cleared the unused top bits after masking, so they hold mask residue now and
    // must be cleared before the zeros are counted. For a 1024-bit n this is one bit, with the
    // mask 0x7f.
    em[0] &= (BYTE)(0xff >> (8 * emLen - (bits - 1)));
    size_t i = 0;
    while (i < dbLen && em[i] == 0) ++i;
    EXPECT_EQ(em[i], 0x01);
    // The salt is what follows the 0x01 octet. With SHA-256 and 1024 bits there are 62 zeros, so
    // the salt has 95 - 62 - 1 = 32 octets.
    return dbLen - i - 1;
}

TEST(RsaPss, SaltLengths) {
    RsaPri pri = key1024();
    RsaPub pub = pub_of(pri);
    MINT s;
    ASSERT_EQ(RSA_SSA_PSS_S(&s, kMsg.data(), (BWT)kMsg.size(), &pri, nullptr, &sha512), 0);
    // A full 64-octet salt would need 64 + 64 + 2 = 130 octets, but a 1024-bit key has 128. The
    // salt shrinks to the 62 octets that fit.
    EXPECT_EQ(pss_salt_of(s, pub, &sha512), 62u);
    EXPECT_EQ(RSA_SSA_PSS_V(&s, kMsg.data(), (BWT)kMsg.size(), &pub, nullptr, &sha512), 0);
    ASSERT_EQ(RSA_SSA_PSS_S(&s, kMsg.data(), (BWT)kMsg.size(), &pri, nullptr, &sha256), 0);
    EXPECT_EQ(pss_salt_of(s, pub, &sha256), 32u);
    // Any other size with emLen < 130 has no room for SHA-512 with a 64-octet salt.
    for (unsigned bits : {1030u, 1032u}) {
        // Both sizes give emLen = 129, one octet short of the 130 needed. A 63-octet salt would
        // fit, but no shortened salt is used here and the call fails.
        RsaPri k = openssl_key(bits);
        RsaPub p = pub_of(k);
        EXPECT_EQ(RSA_SSA_PSS_S(&s, kMsg.data(), (BWT)kMsg.size(), &k, nullptr, &sha512),
                  RSA_ERR_PSS_ENCODE)
            << bits;
        EXPECT_EQ(RSA_SSA_PSS_V(&s, kMsg.data(), (BWT)kMsg.size(), &p, nullptr, &sha512),
                  RSA_ERR_PSS_VERIFY)
            << bits;
    }
}

TEST(RsaOaep, LengthLimits) {
    RsaPri pri = key1024();
    RsaPub pub = pub_of(pri);
    // OAEP spends two hashes and two further octets of the block, so the longest message is 128 -
    // 64 - 2 = 62 octets.
    const BWT k = 128, hLen = 32, max = k - 2 * hLen - 2;
    Bytes msg(max + 1, 0x33), c(k, 0xee), out(k, 0xee);
    BWT c_len = 7, outLen = 7;
    ASSERT_EQ(
        RSAES_OAEP_ENCRYPT21(c.data(), &c_len, msg.data(), max, &pub, nullptr, &sha256, nullptr),
        0);
    ASSERT_EQ(
        RSAES_OAEP_DECRYPT21(out.data(), &outLen, c.data(), k, &pri, nullptr, &sha256, nullptr), 0);
    EXPECT_EQ(outLen, max);
    // The copy and the length marker 7 show that a message one octet too long is refused before
    // anything is written.
    Bytes c2 = c;
    BWT len2 = 7;
    EXPECT_EQ(RSAES_OAEP_ENCRYPT21(c2.data(), &len2, msg.data(), max + 1, &pub, nullptr, &sha256,
                                   nullptr),
              RSA_ERR_MSG_TOO_LONG);
    EXPECT_EQ(c2, c);
    EXPECT_EQ(len2, 7u);
    // A snapshot taken after the good decryption. All the decryption refusals below share out and
    // outLen, and both are checked once at the end.
    Bytes untouched = out;
    outLen = 7;
    EXPECT_EQ(
        RSAES_OAEP_DECRYPT21(out.data(), &outLen, c.data(), k - 1, &pri, nullptr, &sha256, nullptr),
        RSA_ERR_CIPHER_LEN);
    EXPECT_EQ(RSA20_ES_D(out.data(), &outLen, c.data(), k - 1, &pri, nullptr, &sha256, nullptr),
              RSA_ERR_CIPHER_LEN);
    // SHA-512 needs k >= 130.
    EXPECT_EQ(
        RSAES_OAEP_DECRYPT21(out.data(), &outLen, c.data(), k, &pri, nullptr, &sha512, nullptr),
        RSA_ERR_OAEP_SHORT_KEY);
    EXPECT_EQ(
        RSAES_OAEP_DECRYPT21(out.data(), &outLen, c.data(), k, &pri, nullptr, nullptr, nullptr),
        -1);
    EXPECT_EQ(
        RSAES_OAEP_ENCRYPT21(c2.data(), &len2, msg.data(), 1, &pub, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(outLen, 7u);
}

TEST(RsaOaep, FreshSeedsAndBadBlocks) {
    RsaPri pri = key1024();
    RsaPub pub = pub_of(pri);
    const BWT k = 128;
    Bytes a(k), b(k), out(k);
    BWT la = 0, lb = 0, lo = 0;
    ASSERT_EQ(RSAES_OAEP_ENCRYPT21(a.data(), &la, kMsg.data(), (BWT)kMsg.size(), &pub, nullptr,
                                   &sha1, nullptr),
              0);
    ASSERT_EQ(RSAES_OAEP_ENCRYPT21(b.data(), &lb, kMsg.data(), (BWT)kMsg.size(), &pub, nullptr,
                                   &sha1, nullptr),
              0);
    // The message, key and label are the same, so the two ciphertexts can differ only through the
    // random seed.
    EXPECT_NE(a, b);

    // Blocks made through the seed argument, then spoiled in DB before masking or in Y, the
    // octet before maskedSeed (RFC 3447 7.1.2 step 3g). Every refusal is the same -1, as
    // OpenSSL refuses each.
    BYTE seed[20] = {9, 9, 9};
    BYTE lHash[20];
    // With no label given, the block carries the hash of the empty string.
    oxu::pk::digest2(lHash, &sha1, nullptr, 0, nullptr, 0);
    struct Case {
        const char *what;
        BYTE y;
        // DB has 107 octets, indexes 0 to 106. A separator at 60 leaves a message of 46 octets,
        // and one at 106 leaves an empty message, which is valid.
        int separator_at;  // -1: none; else the DB index of the 0x01
        BYTE separator;
        bool good_label;
        int rc;
    } cases[] = {
        {"DB all zero after lHash", 0, -1, 0, true, -1},
        {"separator 0x02", 0, 60, 0x02, true, -1},
        {"wrong lHash", 0, 60, 0x01, false, -1},
        {"well formed", 0, 60, 0x01, true, 0},
        {"separator last", 0, 106, 0x01, true, 0},
        {"Y = 01", 0x01, 60, 0x01, true, -1},
        {"Y = 03", 0x03, 60, 0x01, true, -1},
        {"Y = 40", 0x40, 106, 0x01, true, -1},
    };
    for (const Case &c : cases) {
        Bytes em(k, 0);
        em[0] = c.y;
        BYTE *db = em.data() + 1 + 20;
        const BWT dbLen = k - 1 - 20;
        memcpy(db, lHash, 20);
        // One flipped bit in the label hash is enough to make the block invalid.
        if (!c.good_label) db[3] ^= 1;
        if (c.separator_at >= 0) db[c.separator_at] = c.separator;
        // The order matters: DB is masked from the plain seed first, and the seed is then masked
        // from the already masked DB. The decoder undoes the two steps in reverse.
        oxu::pk::mgf1_xor(db, dbLen, seed, 20, &sha1);
        memcpy(em.data() + 1, seed, 20);
        oxu::pk::mgf1_xor(em.data() + 1, 20, db, dbLen, &sha1);
        MINT x = mint(em), cInt;
        // The block must be below n or the public operation would refuse it. n has its top bit
        // set, so even a first octet of 0x40 stays below.
        ASSERT_LT(MINT_Compare(&x, &pub.n), 0) << c.what;
        // Applying the public operation directly encrypts the block as it stands, which lets
        // malformed blocks through that the encryption function would never build.
        ASSERT_EQ(RSA_VP1(&cInt, &x, &pub), 0);
        Bytes c2 = octets(cInt, k);
        lo = 0;
        EXPECT_EQ(
            RSAES_OAEP_DECRYPT21(out.data(), &lo, c2.data(), k, &pri, nullptr, &sha1, nullptr),
            c.rc)
            << c.what;
        // rsa20 decodes the same block, and so does the encoding step alone.
        EXPECT_EQ(RSA20_ES_D(out.data(), &lo, c2.data(), k, &pri, nullptr, &sha1, nullptr), c.rc)
            << c.what;
        // This call gets the block itself, without RSA, so the verdict is shown to come from the
        // decoding.
        EXPECT_EQ(EME_OAEP_DECODE(out.data(), &lo, em.data(), k, 1024, nullptr, &sha1, nullptr),
                  c.rc)
            << c.what;
        EXPECT_EQ(openssl_opens(pri, c2, "SHA1"), c.rc == 0) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(lo, dbLen - c.separator_at - 1) << c.what;
        }
    }
    // A ciphertext not below n.
    Bytes big = octets(pub.n, k);
    EXPECT_EQ(RSAES_OAEP_DECRYPT21(out.data(), &lo, big.data(), k, &pri, nullptr, &sha1, nullptr),
              -1);
}

TEST(Rsa20, EncodingLengths) {
    RsaPri pri = key1024();
    RsaPub pub = pub_of(pri);
    const BWT k = 128;
    Bytes block(k, 0xee), out(k);
    BWT len = 0, outLen = 0;
    ASSERT_EQ(EME_OAEP_ENCODE(block.data(), &len, kMsg.data(), (BWT)kMsg.size(), 1024, nullptr,
                              &sha1, nullptr),
              0);
    EXPECT_EQ(len, k);
    // The encoder writes a full k octets with the leading zero included, and the decoder below
    // expects that same length.
    EXPECT_EQ(block[0], 0);
    ASSERT_EQ(EME_OAEP_DECODE(out.data(), &outLen, block.data(), k, 1024, nullptr, &sha1, nullptr),
              0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), kMsg);
    EXPECT_EQ(
        EME_OAEP_DECODE(out.data(), &outLen, block.data(), k - 1, 1024, nullptr, &sha1, nullptr),
        RSA_ERR_CIPHER_LEN);
    // The fifth argument is the modulus size in bits. Zero is refused although the block itself is
    // good.
    EXPECT_EQ(EME_OAEP_DECODE(out.data(), &outLen, block.data(), k, 0, nullptr, &sha1, nullptr),
              -1);
    EXPECT_EQ(EME_OAEP_ENCODE(block.data(), &len, kMsg.data(), (BWT)kMsg.size(), 1024, nullptr,
                              nullptr, nullptr),
              -1);

    // EME-PKCS1-v1_5: up to k - 11 octets; one more is refused.
    Bytes msg(k - 10, 0x44), c(k);
    BWT c_len = 0;
    // A null hash selects the v1.5 encoding. It needs 11 octets of the block for the two leading
    // octets, eight of padding and the separator, so 128 - 11 = 117 is the longest message.
    ASSERT_EQ(RSA20_ES_E(c.data(), &c_len, msg.data(), k - 11, &pub, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(c_len, k);
    ASSERT_EQ(RSA20_ES_D(out.data(), &outLen, c.data(), k, &pri, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(outLen, k - 11);
    EXPECT_EQ(RSA20_ES_E(c.data(), &c_len, msg.data(), k - 10, &pub, nullptr, nullptr, nullptr),
              RSA_ERR_MSG_TOO_LONG);
    EXPECT_EQ(RSA20_ES_E(c.data(), &c_len, msg.data(), 1, nullptr, nullptr, nullptr, nullptr), -1);
}

// v1.5 blocks built by hand: as k octets, a zero octet (the encoding has k - 1, RFC 2437 9.1.2.2)
// and the encoding, whose separator must stand at index 9 or later. Every refusal is the same
// -1, as OpenSSL refuses each.
TEST(Rsa20, Pkcs1BlockDecoding) {
    RsaPri pri = key1024();
    RsaPub pub = pub_of(pri);
    const BWT k = 128;
    struct Case {
        const char *what;
        BYTE first;
        BYTE type;
        // The index counts from the type octet, which is index 0. A separator at 8 leaves seven
        // padding octets, one too few, while a separator at 9 leaves the required eight.
        int separator_at;  // index in the k - 1 octet block; -1: none
        int rc;
    } cases[] = {
        {"separator at 8", 0, 0x02, 8, -1},     {"separator at 9", 0, 0x02, 9, 0},
        {"separator last", 0, 0x02, 126, 0},    {"no separator", 0, 0x02, -1, -1},
        {"block type 1", 0, 0x01, 20, -1},      {"first octet 01", 0x01, 0x02, 20, -1},
        {"first octet 03", 0x03, 0x02, 20, -1},
    };
    for (const Case &c : cases) {
        // The filler is nonzero, so the only zero after the type octet is the separator placed
        // below. Without one, the decoder must run to the end and refuse.
        Bytes em(k, 0x77);
        em[0] = c.first;
        em[1] = c.type;
        // em has the extra zero octet in front, so index i of the shorter block is em[i + 1].
        if (c.separator_at >= 0) em[1 + c.separator_at] = 0;
        MINT x = mint(em), cInt;
        ASSERT_LT(MINT_Compare(&x, &pub.n), 0) << c.what;
        ASSERT_EQ(RSA_VP1(&cInt, &x, &pub), 0);
        Bytes ct = octets(cInt, k), out(k);
        BWT outLen = 0;
        EXPECT_EQ(RSA20_ES_D(out.data(), &outLen, ct.data(), k, &pri, nullptr, nullptr, nullptr),
                  c.rc)
            << c.what;
        EXPECT_EQ(openssl_opens(pri, ct, nullptr), c.rc == 0) << c.what;
        if (c.rc == 0) {
            // The message is what follows the separator in the 127-octet block: 117 octets for a
            // separator at 9, and none for one at 126.
            EXPECT_EQ(outLen, (BWT)(127 - c.separator_at - 1)) << c.what;
        }
    }
}

TEST(RsaPairwise, GoodAndMismatchedPairs) {
    RsaPri pri = key1024();
    RsaPub pub = pub_of(pri);
    EXPECT_EQ(CONDITIONAL_SELFTEST_KEYPAIR_RSAES_OAEP(&pri, &pub), 0);
    EXPECT_EQ(CONDITIONAL_SELFTEST_KEYPAIR_RSASSA_PSS(&pri, &pub), 0);
    EXPECT_EQ(CONDITIONAL_SELFTEST_KEYPAIR_RSASSA_PKCS1_V15(&pri, &pub), 0);
    // The public key of another pair: nothing decrypts or verifies.
    RsaPri other = openssl_key(1024);
    // The other pair has the same modulus size, so the failure comes from keys that do not belong
    // together and not from a length. Each test reports it with its own error code.
    RsaPub wrong = pub_of(other);
    EXPECT_EQ(CONDITIONAL_SELFTEST_KEYPAIR_RSAES_OAEP(&pri, &wrong), RSA_ERR_SELFTEST_OAEP);
    EXPECT_EQ(CONDITIONAL_SELFTEST_KEYPAIR_RSASSA_PSS(&pri, &wrong), RSA_ERR_SELFTEST_PSS);
    EXPECT_EQ(CONDITIONAL_SELFTEST_KEYPAIR_RSASSA_PKCS1_V15(&pri, &wrong),
              RSA_ERR_SELFTEST_PKCS1_V15);
    // An "encryption" that returns its input: e = 1 leaves the block as it is.
    RsaPub identity = pub;
    // n stays that of the real pair, so only the exponent is wrong.
    identity.e = mint_of(1);
    EXPECT_EQ(CONDITIONAL_SELFTEST_KEYPAIR_RSAES_OAEP(&pri, &identity), RSA_ERR_SELFTEST_OAEP);
}

}  // namespace
