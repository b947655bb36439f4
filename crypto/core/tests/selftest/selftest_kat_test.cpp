// The known-answer and built-in-key self-tests: the exported tests and the battery pass; every
// expected value in the table matches an independent implementation; and, through the runner
// compiled here with corrupted entries, each test fails with its own code.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstring>
#include <string>
#include <vector>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/seed.h"
#include "oxu_cc-3.2/selftest.h"
#include "oxu_cc-3.2/selftest_rng.h"
#include "vectors.h"
#include "rsa_test_util.h"
#include "rhash_oracle.h"
#include "selftest_table.h"

#ifdef KREL_HAVE_CRYPTOPP
#include <cryptopp/ccm.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>
#include <cryptopp/modes.h>
#include <cryptopp/seed.h>
#endif

using krel_test::Bytes;
using krel_test::from_hex;
using namespace oxu::selftest;

namespace {

// Checks the self-test table from two sides. The hex text of each cipher, MAC and hash entry is
// decoded and fed to OpenSSL, Crypto++ or rhash, whose result must equal the stored answer, while
// the built-in keys are compared with published or committed files. The fault tests then copy an
// entry, spoil one field and hand the copy to the runner, which must return that entry's code.
// Battery tests do the same on a copied list of entry pointers, so the shared table stays
// unchanged. The replaced block functions share global state, so one broken cipher exists at a
// time.
Bytes hx(const char *s) { return s == nullptr ? Bytes() : from_hex(s); }

// ---- The exported tests on a healthy library ----

struct Exported {
    const char *name;
    int (*fn)(void);
};
// Each function returns 0 for a pass; the name only labels a failure. The SHA-1, HAS-160, their
// HMAC and PKCS #1 v1.5 tests are listed here although the battery leaves them out.
const Exported kExported[] = {
    {"ARIA_128K", SELFTEST_ARIA_128K},
    {"ARIA_192K", SELFTEST_ARIA_192K},
    {"ARIA_256K", SELFTEST_ARIA_256K},
    {"SEED", SELFTEST_SEED},
    {"HAS160", SELFTEST_HAS160},
    {"SHA1", SELFTEST_SHA1},
    {"SHA224", SELFTEST_SHA224},
    {"SHA256", SELFTEST_SHA256},
    {"SHA384", SELFTEST_SHA384},
    {"SHA512", SELFTEST_SHA512},
    {"HMAC_HAS160", SELFTEST_HMAC_HAS160},
    {"HMAC_SHA1", SELFTEST_HMAC_SHA1},
    {"HMAC_SHA224", SELFTEST_HMAC_SHA224},
    {"HMAC_SHA256", SELFTEST_HMAC_SHA256},
    {"HMAC_SHA384", SELFTEST_HMAC_SHA384},
    {"HMAC_SHA512", SELFTEST_HMAC_SHA512},
    {"CMAC_ARIA128", SELFTEST_CMAC_ARIA128},
    {"CMAC_ARIA192", SELFTEST_CMAC_ARIA192},
    {"CMAC_ARIA256", SELFTEST_CMAC_ARIA256},
    {"CMAC_SEED", SELFTEST_CMAC_SEED},
    {"GMAC_ARIA128", SELFTEST_GMAC_ARIA128},
    {"GMAC_ARIA192", SELFTEST_GMAC_ARIA192},
    {"GMAC_ARIA256", SELFTEST_GMAC_ARIA256},
    {"GMAC_SEED", SELFTEST_GMAC_SEED},
    {"CCM_ARIA128", SELFTEST_CCM_ARIA128},
    {"CCM_ARIA192", SELFTEST_CCM_ARIA192},
    {"CCM_ARIA256", SELFTEST_CCM_ARIA256},
    {"CCM_SEED", SELFTEST_CCM_SEED},
    {"KCDSA", SELFTEST_KCDSA},
    {"RSASSA_PKCS1_V15", SELFTEST_RSASSA_PKCS1_V15},
    {"RSASSA_PSS", SELFTEST_RSASSA_PSS},
    {"RSAES_OAEP", SELFTEST_RSAES_OAEP},
};

TEST(SelfTest, EveryExportedTestAndTheBatteryPass) {
    for (const Exported &t : kExported) EXPECT_EQ(t.fn(), 0) << t.name;
    EXPECT_EQ(SELFTEST_VerifiedAlgorithm(), 0);
}

// ---- The table against independent implementations ----

struct CipherRef {
    const Entry *entry;
    const char *openssl;  // OpenSSL's name stem, e.g. "ARIA-128"
};
const CipherRef kCiphers[] = {
    {&kAria128, "ARIA-128"}, {&kAria192, "ARIA-192"}, {&kAria256, "ARIA-256"}, {&kSeed, "SEED"}};
// The position is the slot in Entry::expect, so slot 3 is CFB8 and slot 5 is CTR. The tests for m
// == 3 and m == 5 below depend on this order.
const char *const kModeSuffix[kCipherModes] = {"ECB", "CBC", "OFB", "CFB8", "CFB", "CTR"};

#ifdef KREL_HAVE_CRYPTOPP
// The source pumps the whole input before its constructor returns, so out is complete at once. The
// filter and the sink are owned by the objects they are attached to. NO_PADDING keeps the output
// as long as the input, as the table's answers need.
std::string cryptopp_run(CryptoPP::StreamTransformation &t, const Bytes &in) {
    std::string out;
    CryptoPP::StringSource(
        std::string(in.begin(), in.end()), true,
        new CryptoPP::StreamTransformationFilter(t, new CryptoPP::StringSink(out),
                                                 CryptoPP::StreamTransformationFilter::NO_PADDING));
    return out;
}
// Meant for modes 3 and 5 only: whatever is not 3 runs as CTR.
Bytes seed_cryptopp(int mode, const Entry &e) {
    Bytes key = hx(e.key), iv = hx(e.iv), ctr = hx(e.ctr), msg = hx(e.msg);
    std::string out;
    if (mode == 3) {
        // The last argument is the feedback size in bytes; 1 turns Crypto++'s full-block CFB into
        // CFB8.
        CryptoPP::CFB_Mode<CryptoPP::SEED>::Encryption t(key.data(), key.size(), iv.data(), 1);
        out = cryptopp_run(t, msg);
    } else {
        CryptoPP::CTR_Mode<CryptoPP::SEED>::Encryption t(key.data(), key.size(), ctr.data());
        out = cryptopp_run(t, msg);
    }
    return Bytes(out.begin(), out.end());
}
// Returns the ciphertext with the tag appended, the layout in which expect[0] is compared.
Bytes seed_aead_cryptopp(const Entry &e) {
    Bytes key = hx(e.key), nonce = hx(e.nonce), aad = hx(e.aad), msg = hx(e.msg);
    std::string out;
    auto feed = [&](CryptoPP::AuthenticatedSymmetricCipher &c, int tagLen) {
        // The false argument keeps the additional data out of the output, so out holds ciphertext
        // and tag alone.
        CryptoPP::AuthenticatedEncryptionFilter f(c, new CryptoPP::StringSink(out), false, tagLen);
        // The additional data has to be finished before any message byte goes in, since both modes
        // authenticate it first.
        f.ChannelPut(CryptoPP::AAD_CHANNEL, aad.data(), aad.size());
        f.ChannelMessageEnd(CryptoPP::AAD_CHANNEL);
        f.ChannelPut(CryptoPP::DEFAULT_CHANNEL, msg.data(), msg.size());
        f.ChannelMessageEnd(CryptoPP::DEFAULT_CHANNEL);
    };
    if (e.kind == Kind::Gcm) {
        CryptoPP::GCM<CryptoPP::SEED>::Encryption c;
        c.SetKeyWithIV(key.data(), key.size(), nonce.data(), nonce.size());
        feed(c, 12);
    } else {
        CryptoPP::CCM<CryptoPP::SEED, 16>::Encryption c;
        c.SetKeyWithIV(key.data(), key.size(), nonce.data(), nonce.size());
        // CCM puts the message length into its first authenticated block, so the lengths must be
        // known before data is fed. GCM appends its lengths at the end and needs no such call.
        c.SpecifyDataLengths(aad.size(), msg.size(), 0);
        feed(c, 16);
    }
    return Bytes(out.begin(), out.end());
}
#endif

TEST(SelfTestVectors, CipherAnswersMatchOpenSslAndCryptopp) {
    // SEED belongs to OpenSSL 3's legacy provider, which is not active by default, so this has to
    // come before the first SEED lookup.
    ASSERT_TRUE(krel_test::openssl_load_providers());
    for (const CipherRef &c : kCiphers) {
        const Entry &e = *c.entry;
        for (int m = 0; m < kCipherModes; ++m) {
            SCOPED_TRACE(std::string(c.openssl) + "-" + kModeSuffix[m]);
            // OpenSSL offers no CFB8 or CTR for SEED, so these two slots are compared with
            // Crypto++ and passed over in a build without it.
            bool seed_only_cryptopp = c.entry == &kSeed && (m == 3 || m == 5);
            if (seed_only_cryptopp) {
#ifdef KREL_HAVE_CRYPTOPP
                EXPECT_EQ(krel_test::to_hex(seed_cryptopp(m, e)), e.expect[m]);
#endif
                continue;
            }
            // ECB takes no IV. CTR starts from the entry's counter block, or from 16 zero bytes
            // when the entry has none; the other modes use iv.
            Bytes iv = m == 0 ? Bytes() : m == 5 ? (e.ctr ? hx(e.ctr) : Bytes(16, 0)) : hx(e.iv);
            std::string name = std::string(c.openssl) + "-" + kModeSuffix[m];
            EXPECT_EQ(krel_test::to_hex(
                          krel_test::openssl_cipher(name.c_str(), hx(e.key), iv, hx(e.msg), true)),
                      e.expect[m]);
        }
    }
}

TEST(SelfTestVectors, MacAndAeadAnswersMatchOpenSslAndCryptopp) {
    ASSERT_TRUE(krel_test::openssl_load_providers());
    const std::pair<const Entry *, const char *> cmacs[] = {{&kCmacAria128, "ARIA-128-CBC"},
                                                            {&kCmacAria192, "ARIA-192-CBC"},
                                                            {&kCmacAria256, "ARIA-256-CBC"},
                                                            {&kCmacSeed, "SEED-CBC"}};
    for (const auto &c : cmacs) {
        Bytes tag = krel_test::openssl_cmac(c.second, hx(c.first->key), hx(c.first->msg));
        // The table keeps CMAC tags cut to 8 bytes: of the 16 bytes OpenSSL returns, the leading 8
        // stay.
        tag.resize(8);
        EXPECT_EQ(krel_test::to_hex(tag), c.first->expect[0]) << c.second;
    }
    const std::pair<const Entry *, const char *> aeads[] = {
        {&kGcmAria128, "ARIA-128-GCM"}, {&kGcmAria192, "ARIA-192-GCM"},
        {&kGcmAria256, "ARIA-256-GCM"}, {&kCcmAria128, "ARIA-128-CCM"},
        {&kCcmAria192, "ARIA-192-CCM"}, {&kCcmAria256, "ARIA-256-CCM"}};
    for (const auto &a : aeads) {
        const Entry &e = *a.first;
        // The tag length is not stored in the entry but follows from its kind: 12 bytes for GCM,
        // 16 for CCM. A table answer made with another length would differ in size here.
        Bytes sealed = krel_test::openssl_aead_seal(a.second, hx(e.key), hx(e.nonce), hx(e.aad),
                                                    hx(e.msg), e.kind == Kind::Gcm ? 12 : 16);
        EXPECT_EQ(krel_test::to_hex(sealed), e.expect[0]) << a.second;
    }
#ifdef KREL_HAVE_CRYPTOPP
    // OpenSSL has no GCM or CCM for SEED, which is why these two entries are left out of the list
    // above.
    EXPECT_EQ(krel_test::to_hex(seed_aead_cryptopp(kGcmSeed)), kGcmSeed.expect[0]);
    EXPECT_EQ(krel_test::to_hex(seed_aead_cryptopp(kCcmSeed)), kCcmSeed.expect[0]);
#endif
}

TEST(SelfTestVectors, DigestAndHmacAnswersMatchOpenSslAndRhash) {
    const std::pair<const Entry *, const char *> digests[] = {{&kSha1, "SHA1"},
                                                              {&kSha224, "SHA224"},
                                                              {&kSha256, "SHA256"},
                                                              {&kSha384, "SHA384"},
                                                              {&kSha512, "SHA512"}};
    for (const auto &d : digests) {
        EXPECT_EQ(krel_test::to_hex(krel_test::openssl_digest(d.second, hx(d.first->msg))),
                  d.first->expect[0])
            << d.second;
    }
    const std::pair<const Entry *, const char *> hmacs[] = {{&kHmacSha1, "SHA1"},
                                                            {&kHmacSha224, "SHA224"},
                                                            {&kHmacSha256, "SHA256"},
                                                            {&kHmacSha384, "SHA384"},
                                                            {&kHmacSha512, "SHA512"}};
    for (const auto &h : hmacs) {
        EXPECT_EQ(krel_test::to_hex(
                      krel_test::openssl_hmac(h.second, hx(h.first->key), hx(h.first->msg))),
                  h.first->expect[0])
            << h.second;
    }
    // HAS-160 and RFC 2104 over it, with rhash as the hash.
    Bytes key = hx(kHmacHas160.key);
    // HMAC pads the key with zeros to the hash's block size, 64 bytes for HAS-160. This is right
    // for keys of up to 64 bytes; a longer one would have to be hashed first.
    key.resize(64, 0);
    Bytes inner = key, outer = key;
    for (auto &b : inner) b ^= 0x36;
    for (auto &b : outer) b ^= 0x5c;
    Bytes msg = hx(kHmacHas160.msg);
    inner.insert(inner.end(), msg.begin(), msg.end());
    // One rhash run serves the plain HAS-160 answer and the inner hash. The outer hash needs the
    // inner result as input, so it takes a second run.
    auto first = krel_test::rhash_has160({hx(kHas160.msg), inner});
    // A failed run returns fewer digests, so the size is checked before first[1] is read.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], kHas160.expect[0]);
    Bytes inner_mac = from_hex(first[1]);
    outer.insert(outer.end(), inner_mac.begin(), inner_mac.end());
    auto second = krel_test::rhash_has160({outer});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], kHmacHas160.expect[0]);
}

MINT mint_of(const char *hex) { return rsa_test::mint(from_hex(hex)); }

TEST(SelfTestVectors, BuiltInKeysAreThePublishedAndCommittedOnes) {
    // RSA-2048: Example 10 of the PKCS #1 v2.1 PSS vectors.
    auto pss = rsa_test::read_pkcs1_vectors(
        krel_test::vector_path("asymmetric/RSA/pkcs-1v2-1d2-vec/pss-vect.txt"));
    ASSERT_FALSE(pss.empty());
    const rsa_test::VectorCase *ex10 = &pss.back();  // the last example, the 2048-bit one
    // 256 bytes are 2048 bits. This confirms that the last example in the file is the intended key
    // before its parts are compared.
    ASSERT_EQ(ex10->key.n.size(), 256u);
    const rsa_test::KeyBytes &k = ex10->key;
    const RsaKeyText &t = kRsa2048;
    // These are compared as byte strings, so leading zeros count as well as the value.
    EXPECT_EQ(hx(t.n), k.n);
    EXPECT_EQ(hx(t.e), k.e);
    EXPECT_EQ(hx(t.d), k.d);
    EXPECT_EQ(hx(t.p), k.p);
    EXPECT_EQ(hx(t.q), k.q);
    EXPECT_EQ(hx(t.dP), k.dP);
    EXPECT_EQ(hx(t.dQ), k.dQ);
    EXPECT_EQ(hx(t.qInv), k.qInv);

    // RSA-1024, e = 17: the committed OpenSSL key.
    std::string pem = krel_test::read_text(
        krel_test::source_path("testsupport/vectors/selftest/rsa1024-e17.pem"));
    // The BIO reads pem's bytes in place without copying them, so the string must stay alive until
    // the key has been parsed.
    BIO *bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
    EVP_PKEY *pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(pkey, nullptr);
    oxu::pk::RsaPri o = rsa_test::from_openssl(pkey);
    EVP_PKEY_free(pkey);
    const RsaKeyText &s = kRsa1024e17;
    // Compared as numbers, so a different count of leading zeros between the table text and
    // OpenSSL's form does not matter. The pointers refer into o, which has to outlive the loop.
    const std::pair<const char *, const MINT *> parts[] = {
        {s.n, &o.n}, {s.e, &o.e},   {s.d, &o.d},   {s.p, &o.p},
        {s.q, &o.q}, {s.dP, &o.dP}, {s.dQ, &o.dQ}, {s.qInv, &o.qInv}};
    for (const auto &pp : parts) {
        MINT m = mint_of(pp.first);
        EXPECT_EQ(MINT_Compare(&m, pp.second), 0) << pp.first;
    }
    MINT n = mint_of(s.n), e = mint_of(s.e);
    EXPECT_EQ(MINT_GetBitLength(&n), 1024u);
    MINT seventeen;
    MINT_SetByInteger(&seventeen, 17);
    EXPECT_EQ(MINT_Compare(&e, &seventeen), 0);

    // KCDSA 1024/160: the TTAK worked example.
    auto ttak =
        krel_test::read_cavp(krel_test::vector_path("KCDSA/ttak-ko-12.0001-r4-appendix2.txt"));
    ASSERT_FALSE(ttak.empty());
    // Makes sure the first case in the file is the 1024/160 one with HAS-160 before its parameters
    // are taken as the reference.
    ASSERT_EQ(ttak[0].sections.begin()->first, "1024/160 HAS160");
    const std::pair<const char *, const char *> kparts[] = {{kKcdsa1024.p, "P"},
                                                            {kKcdsa1024.q, "Q"},
                                                            {kKcdsa1024.g, "G"},
                                                            {kKcdsa1024.x, "X"},
                                                            {kKcdsa1024.y, "Y"}};
    for (const auto &kp : kparts)
        EXPECT_EQ(hx(kp.first), from_hex(ttak[0].at(kp.second))) << kp.second;
}

// ---- Faults through the runner ----

// The entry with one expected value changed in its last byte.
Entry with_wrong_answer(const Entry &e, int slot, std::string &store) {
    Entry c = e;
    // The copied entry will point into store, so the caller has to keep store alive and unchanged
    // for as long as the entry is run.
    store = c.expect[slot];
    // The result is still a valid hex digit and differs from the old one: a final '0' becomes '1',
    // and a final 'a' becomes '0'. The text keeps its length, so the runner sees a wrong value and
    // not malformed text.
    store.back() = store.back() == '0' ? '1' : '0';
    c.expect[slot] = store.c_str();
    return c;
}

TEST(SelfTestFaults, EachTestFailsWithItsOwnCode) {
    // The public-key entries are absent because they are broken through their keys and functions
    // in the SelfTestPublicKey test.
    const Entry *const all[] = {
        &kAria128,     &kAria192,    &kAria256,    &kSeed,       &kHas160,      &kSha1,
        &kSha224,      &kSha256,     &kSha384,     &kSha512,     &kHmacHas160,  &kHmacSha1,
        &kHmacSha224,  &kHmacSha256, &kHmacSha384, &kHmacSha512, &kCmacAria128, &kCmacAria192,
        &kCmacAria256, &kCmacSeed,   &kGcmAria128, &kGcmAria192, &kGcmAria256,  &kGcmSeed,
        &kCcmAria128,  &kCcmAria192, &kCcmAria256, &kCcmSeed};
    for (const Entry *e : all) {
        // The untouched entry must pass first; otherwise the failures below would prove nothing
        // about the altered answer.
        EXPECT_EQ(run(*e), 0) << e->code;
        // Every mode of a cipher is compared, not just the first.
        int slots = e->kind == Kind::Cipher ? kCipherModes : 1;
        // For a cipher each of the mode slots is spoiled in turn while the others stay correct, so
        // a runner that skipped a mode would return 0 for that slot.
        for (int s = 0; s < slots; ++s) {
            std::string store;
            EXPECT_EQ(run(with_wrong_answer(*e, s, store)), e->code) << e->code << " slot " << s;
        }
    }
}

// A SEED or ARIA descriptor with one block function replaced, counting block calls.
SymmAlgDesc g_broken;
// The block function type has no room for a context pointer, so the replacements find the real
// cipher and the call count through globals. broken() has to set them before a run.
const SymmAlgDesc *g_real = nullptr;
int g_encryptCalls = 0;
void counting_encrypt(BYTE *block, const void *rk) {
    ++g_encryptCalls;
    g_real->EncryptBlock(block, rk);
}
// Flips one bit of the block after the real encryption, so the output has the right size and
// nearly the right value.
void flipping_encrypt(BYTE *block, const void *rk) {
    g_real->EncryptBlock(block, rk);
    block[0] ^= 1;
}
// Leaves the block as it is, so ECB decryption hands back the ciphertext.
void identity_decrypt(BYTE *, const void *) {}

// A null function keeps the real one. The result points to the single g_broken, so another call
// also changes the descriptor used by entries set up earlier, and restarts the count.
const SymmAlgDesc *broken(const SymmAlgDesc &real, void (*enc)(BYTE *, const void *),
                          void (*dec)(BYTE *, const void *)) {
    g_real = &real;
    g_broken = real;
    if (enc != nullptr) g_broken.EncryptBlock = enc;
    if (dec != nullptr) g_broken.DecryptBlock = dec;
    g_encryptCalls = 0;
    return &g_broken;
}

TEST(SelfTestFaults, DecryptionOfEachModeIsCheckedBeforeTheNextModeRuns) {
    Entry e = kAria128;
    e.alg = broken(aria, counting_encrypt, identity_decrypt);
    EXPECT_EQ(run(e), -9102);
    // ECB's ten blocks were encrypted, and its failing decryption stopped the test before CBC.
    EXPECT_EQ(g_encryptCalls, 10);

    // A cipher that only decrypts wrongly still passes the encrypting-only AEAD tests.
    Entry gcm = kGcmAria128, ccm = kCcmAria128;
    // Both entries share one descriptor. GCM and CCM use the block cipher's encryption for opening
    // as well as sealing, so the useless DecryptBlock is not noticed.
    gcm.alg = ccm.alg = broken(aria, nullptr, identity_decrypt);
    EXPECT_EQ(run(gcm), 0);
    EXPECT_EQ(run(ccm), 0);
}

TEST(SelfTestFaults, AWrongCounterFailsOnlyThroughCtr) {
    // The counter block one off: ECB to CFB still match, so the failure comes from CTR alone.
    Entry e = kSeed;
    e.ctr = "000102030405060708090a0bffffffff";
    // All SEED modes report the same code, so the number does not tell which one failed. That CTR
    // is the cause follows from ctr being the one field changed.
    EXPECT_EQ(run(e), -9105);
    Entry no_ctr = kSeed;
    no_ctr.expect[5] = nullptr;  // nothing expected from CTR: a mismatch whatever it produces
    EXPECT_EQ(run(no_ctr), -9105);
}

// Stand-ins for tests, recording that they ran.
std::vector<int> g_ran;
// Call entries take a function without arguments, so the code to record is fixed as a template
// argument and each code gets its own function.
template <int Code>
int recorder() {
    g_ran.push_back(Code);
    return 0;
}
// Fields that are not set stay zero or null, which suits an entry whose work is one function call.
// The code given here and the one in the recorder are separate and should agree.
Entry recording(int code, int (*fn)(void)) {
    Entry e{};
    e.code = code;
    e.kind = Kind::Call;
    e.call = fn;
    return e;
}

// Returns a fresh list of pointers, so a test can swap entries without touching kBattery.
std::vector<const Entry *> battery() { return {kBattery, kBattery + kBatteryLength}; }
int run_list(const std::vector<const Entry *> &list) { return run_all(list.data(), list.size()); }

TEST(SelfTestBattery, RunsTheApprovedTestsInItsOrder) {
    // The order matters because the first failure decides the result: CCM (-9155 onwards) comes
    // ahead of the codes from -9151, and the public-key tests come last.
    const int order[] = {-9102, -9103, -9104, -9105, -9123, -9124, -9125, -9126, -9143, -9144,
                         -9145, -9146, -9147, -9148, -9149, -9150, -9155, -9156, -9157, -9158,
                         -9151, -9152, -9153, -9154, -9165, -9166, -9182, -9201, -9204};
    // Equal lengths are required before the loop, as order[i] would otherwise be read past its end
    // or a tail left unchecked.
    ASSERT_EQ(kBatteryLength, sizeof order / sizeof order[0]);
    for (size_t i = 0; i < kBatteryLength; ++i) EXPECT_EQ(kBattery[i]->code, order[i]) << i;
    // The stand-alone tests stay out of it.
    for (const Entry *e : battery())
        for (const Entry *out : {&kSha1, &kHas160, &kHmacSha1, &kHmacHas160, &kRsaPkcs1})
            EXPECT_NE(e, out);
    EXPECT_EQ(kEntropy.call, &SELFTEST_EntropyHeathTest);
    EXPECT_EQ(kDrbg.call, &SELFTEST_SequentialRNGTest);
}

TEST(SelfTestBattery, ABrokenSeedStopsItBeforeAnyHashTest) {
    Entry seed_broken = kSeed;
    seed_broken.alg = broken(seed, flipping_encrypt, nullptr);
    // SHA-224 directly follows SEED in the battery, so its recorder would be the first thing to
    // run if the battery went on after the failure.
    Entry sha224 = recording(-9123, recorder<-9123>);
    auto list = battery();
    // Entries are recognised by address, not by content. The replacements are locals and must
    // outlive run_list.
    for (auto &e : list) {
        if (e == &kSeed) e = &seed_broken;
        if (e == &kSha224) e = &sha224;
    }
    // g_ran is shared by the whole program, so old records are dropped before the run.
    g_ran.clear();
    EXPECT_EQ(run_list(list), -9105);
    EXPECT_TRUE(g_ran.empty());
}

TEST(SelfTestBattery, CcmFailsFirstWhenCcmAndGcmAreBothBroken) {
    // Each broken entry needs its own string; sharing one would let the second call overwrite the
    // text the first entry points to.
    std::string s1, s2;
    Entry ccm = with_wrong_answer(kCcmAria128, 0, s1);
    Entry gcm = with_wrong_answer(kGcmAria128, 0, s2);
    auto list = battery();
    for (auto &e : list) {
        if (e == &kCcmAria128) e = &ccm;
        if (e == &kGcmAria128) e = &gcm;
    }
    // In the battery's order -9155 is the 17th code and -9151 the 21st, so the CCM failure is met
    // first and ends the run.
    EXPECT_EQ(run_list(list), -9155);
}

TEST(SelfTestBattery, TheStandAloneTestsDoNotAffectIt) {
    // Broken SHA-1, HAS-160 and PKCS #1 v1.5 entries fail alone and leave the battery at 0.
    std::string a, b;
    Entry sha1_broken = with_wrong_answer(kSha1, 0, a);
    Entry has_broken = with_wrong_answer(kHas160, 0, b);
    Entry pkcs1_broken = kRsaPkcs1;
    pkcs1_broken.hashes[0] = &sha224;  // no DigestInfo for SHA-224 in PKCS #1 v1.5 here
    EXPECT_EQ(run(sha1_broken), -9122);
    EXPECT_EQ(run(has_broken), -9121);
    EXPECT_EQ(run(pkcs1_broken), -9203);
    auto list = battery();
    // None of the three is in kBattery, so no pointer is swapped. If one were added there, its
    // broken copy would enter the list and the result would no longer be 0.
    for (auto &e : list) {
        if (e == &kSha1) e = &sha1_broken;
        if (e == &kHas160) e = &has_broken;
        if (e == &kRsaPkcs1) e = &pkcs1_broken;
    }
    EXPECT_EQ(run_list(list), 0);
}

// ---- The built-in-key tests ----

int identity_oaep(BYTE *out, BWT *outLen, const BYTE *in, BWT len, const void *, const void *,
                  AlgDesc, const void *) {
    // Serves as both encrypt and decrypt. The bytes and their length pass through unchanged, so a
    // bare round-trip comparison would succeed.
    memcpy(out, in, len);
    *outLen = len;
    return 0;
}

TEST(SelfTestPublicKey, FailuresGiveEachTestsCode) {
    // An OAEP that hands its input back fails even though "decryption" returns it too.
    Entry oaep = kRsaOaep;
    oaep.encrypt = oaep.decrypt = identity_oaep;
    EXPECT_EQ(run(oaep), -9182);

    // A private key whose CRT coefficient does not match its primes fails each scheme.
    RsaKeyText wrong2048 = kRsa2048;
    // dQ is well-formed hex text, so the key still parses; the relation qInv * q = 1 mod p is what
    // breaks, and the failure comes from the private-key arithmetic.
    wrong2048.qInv = kRsa2048.dQ;
    RsaKeyText wrong1024 = kRsa1024e17;
    wrong1024.qInv = kRsa1024e17.dQ;
    Entry pss = kRsaPss, oaep_key = kRsaOaep, pkcs1 = kRsaPkcs1;
    // PSS and OAEP use the 2048-bit key and PKCS #1 v1.5 the 1024-bit one, so each gets a wrong
    // key of its own size. The entries hold pointers to these locals.
    pss.rsaKey = oaep_key.rsaKey = &wrong2048;
    pkcs1.rsaKey = &wrong1024;
    EXPECT_EQ(run(pss), -9204);
    EXPECT_EQ(run(oaep_key), -9182);
    EXPECT_EQ(run(pkcs1), -9203);

    // The second hash runs too: PSS with SHA-256 failing after SHA-224 passes.
    Entry pss_second = kRsaPss;
    // Without captures the lambda converts to the plain function pointer the entry holds. It
    // refuses SHA-256 and passes other hashes to the real verification, so the failure appears
    // only if the second hash is run.
    pss_second.verify = [](const void *sig, const BYTE *m, BWT l, const void *pub, const void *p,
                           AlgDesc h) {
        return h == &sha256 ? -1 : RSA_SSA_PSS_V(sig, m, l, pub, p, h);
    };
    EXPECT_EQ(run(pss_second), -9204);

    // KCDSA with an x that does not belong to y.
    KcdsaKeyText wrong_x = kKcdsa1024;
    // These 20 bytes start with 01, so the value lies below the 160-bit q and is in range as a
    // private key; only its match with y is wrong.
    wrong_x.x = "0102030405060708090a0b0c0d0e0f1011121314";
    Entry kcdsa_wrong = kKcdsa;
    kcdsa_wrong.kcdsa_key = &wrong_x;
    EXPECT_EQ(run(kcdsa_wrong), -9201);
    // Garbled key text is a failure, never a crash.
    RsaKeyText garbled = kRsa2048;
    // None of these three characters is a hex digit, so the failure arises from reading the key
    // text.
    garbled.n = "xyz";
    Entry g = kRsaPss;
    g.rsaKey = &garbled;
    EXPECT_EQ(run(g), -9204);
}

}  // namespace
