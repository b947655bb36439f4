// GCM and CCM over the AES, ARIA and SEED descriptors, which take the multi-block paths, against
// the same modes one block at a time (the exported workers over a block function the library does
// not know) and against OpenSSL both ways where it has the cipher, on random inputs: lengths
// around the keystream batches and block groups, partial blocks, and 32-bit counters that wrap.
#include <gtest/gtest.h>

#include "auth_test_util.h"
#include "oxu_cc-3.2/ccm.h"
#include "oxu_cc-3.2/gmac.h"

using namespace auth_test;
using krel_test::random_bytes;

namespace {

// Not any descriptor's slot, so the modes find no multi-block path for it.
void per_block_128(BYTE *b, const void *rk) { RIJNDAEL_EncryptBlock(b, rk); }
void per_block_256(BYTE *b, const void *rk) { RIJNDAEL256_EncryptBlock(b, rk); }
void per_block_ni128(BYTE *b, const void *rk) { RIJNDAEL_EncryptBlock_AESNI(b, rk); }
void per_block_ni256(BYTE *b, const void *rk) { RIJNDAEL256_EncryptBlock_AESNI(b, rk); }
void per_block_aria128(BYTE *b, const void *rk) { ARIA_EncryptBlock(b, rk); }
void per_block_aria192(BYTE *b, const void *rk) { ARIA192_EncryptBlock(b, rk); }
void per_block_aria256(BYTE *b, const void *rk) { ARIA256_EncryptBlock(b, rk); }
void per_block_seed(BYTE *b, const void *rk) { SEED_EncryptBlock(b, rk); }

struct Aes {
    const char *name;
    const SymmAlgDesc *d;
    BCipherBlockFn per_block;
    size_t keyLen;
    const char *ossl;  // OpenSSL name without the mode; null where OpenSSL lacks GCM and CCM
    bool needsAesni;
};

std::vector<Aes> aes_forms() {
    std::vector<Aes> v{{"rijndael", &rijndael, per_block_128, 16, "AES-128", false},
                       {"rijndael256", &rijndael256, per_block_256, 32, "AES-256", false},
                       {"aria", &aria, per_block_aria128, 16, "ARIA-128", false},
                       {"aria192", &aria192, per_block_aria192, 24, "ARIA-192", false},
                       {"aria256", &aria256, per_block_aria256, 32, "ARIA-256", false},
                       {"seed", &seed, per_block_seed, 16, nullptr, false}};
    if (krel_test::aesni_allowed()) {
        v.push_back({"aesni", &aesni, per_block_ni128, 16, "AES-128", true});
        v.push_back({"aesni256", &aesni256, per_block_ni256, 32, "AES-256", true});
    }
    return v;
}

const size_t kLens[] = {0, 1, 15, 16, 17, 100, 128, 255, 511, 512, 513, 1000, 4099};
const size_t kAadLens[] = {0, 5, 16, 40, 600};

// The round keys of a key object for the workers.
struct Rk {
    BCipherKey *key;
    Rk(const SymmAlgDesc *d, const Bytes &raw) : key(BCIPHER_NewKey(d)) {
        EXPECT_EQ(0, BCIPHER_MakeKey(key, raw.data(), (BWT)raw.size(), d));
    }
    ~Rk() { BCIPHER_DelKey(key); }
    const void *rk() const { return key->roundKey; }
};

Bytes gcm_worker(BCipherBlockFn f, const void *rk, const Bytes &iv, const Bytes &aad,
                 const Bytes &pt) {
    Bytes out = pt;
    BYTE tag[16];
    EXPECT_EQ(0, GMAC_Encrypt(out.data(), (BWT)out.size(), tag, aad.data(), (BWT)aad.size(), rk,
                              iv.data(), (BWT)iv.size(), 16, f));
    out.insert(out.end(), tag, tag + 16);
    return out;
}

Bytes ccm_worker(BCipherBlockFn f, const void *rk, const Bytes &nonce, const Bytes &aad,
                 const Bytes &pt, size_t tagLen) {
    Bytes out = pt;
    out.resize(pt.size() + tagLen);
    EXPECT_EQ(0, BCIPHER_EncryptCCM(out.data(), (BWT)pt.size(), (BWT)tagLen, nonce.data(),
                                    (BWT)nonce.size(), aad.data(), (BWT)aad.size(), rk, 16, f));
    return out;
}

TEST(AuthPaths, GcmMatchesPerBlockAndOpenSsl) {
    uint64_t s = 0x6c3a;
    for (const Aes &a : aes_forms()) {
        const std::string ossl = a.ossl ? std::string(a.ossl) + "-GCM" : "";
        for (size_t i = 0; i < sizeof kLens / sizeof kLens[0]; ++i) {
            const size_t iv_lens[] = {12, 8, 16, 60};
            Bytes key = random_bytes(a.keyLen, s), iv = random_bytes(iv_lens[i % 4], s);
            Bytes aad = random_bytes(kAadLens[i % 5], s), pt = random_bytes(kLens[i], s);
            SCOPED_TRACE(std::string(a.name) + " length " + std::to_string(pt.size()) + " iv " +
                         std::to_string(iv.size()));
            Keyed k(a.d, key, BCIPHER_MODE_GCM);
            Bytes got, back;
            ASSERT_EQ(0, k.seal(got, pt, aad, iv, 16));
            Rk rk(a.d, key);
            EXPECT_EQ(to_hex(gcm_worker(a.per_block, rk.rk(), iv, aad, pt)), to_hex(got));
            EXPECT_EQ(to_hex(gcm_worker(a.d->EncryptBlock, rk.rk(), iv, aad, pt)), to_hex(got));
            ASSERT_EQ(0, k.open(back, got, aad, iv, 16));
            EXPECT_EQ(to_hex(pt), to_hex(back));
            if (ossl.empty()) continue;
            EXPECT_EQ(to_hex(krel_test::openssl_aead_seal(ossl.c_str(), key, iv, aad, pt, 16)),
                      to_hex(got));
            ASSERT_TRUE(krel_test::openssl_aead_open(ossl.c_str(), key, iv, aad, got, 16, back));
            EXPECT_EQ(to_hex(pt), to_hex(back));
            Bytes sealed = krel_test::openssl_aead_seal(ossl.c_str(), key, iv, aad, pt, 16);
            ASSERT_EQ(0, k.open(back, sealed, aad, iv, 16));
            EXPECT_EQ(to_hex(pt), to_hex(back));
        }
    }
}

TEST(AuthPaths, CcmMatchesPerBlockAndOpenSsl) {
    uint64_t s = 0xcc4a;
    for (const Aes &a : aes_forms()) {
        const std::string ossl = a.ossl ? std::string(a.ossl) + "-CCM" : "";
        for (size_t i = 0; i < sizeof kLens / sizeof kLens[0]; ++i) {
            const size_t nlen = 7 + i % 7, tlen = 4 + 2 * (i % 7);
            Bytes key = random_bytes(a.keyLen, s), nonce = random_bytes(nlen, s);
            Bytes aad = random_bytes(kAadLens[i % 5], s), pt = random_bytes(kLens[i], s);
            SCOPED_TRACE(std::string(a.name) + " length " + std::to_string(pt.size()));
            Keyed k(a.d, key, BCIPHER_MODE_CCM);
            Bytes got, back;
            ASSERT_EQ(0, k.seal(got, pt, aad, nonce, (BWT)tlen));
            Rk rk(a.d, key);
            EXPECT_EQ(to_hex(ccm_worker(a.per_block, rk.rk(), nonce, aad, pt, tlen)), to_hex(got));
            if (!pt.empty()) {
                ASSERT_EQ(0, k.open(back, got, aad, nonce, (BWT)tlen));
                EXPECT_EQ(to_hex(pt), to_hex(back));
            }
            if (ossl.empty()) continue;
            EXPECT_EQ(to_hex(krel_test::openssl_aead_seal(ossl.c_str(), key, nonce, aad, pt, tlen)),
                      to_hex(got));
            ASSERT_TRUE(
                krel_test::openssl_aead_open(ossl.c_str(), key, nonce, aad, got, tlen, back));
            EXPECT_EQ(to_hex(pt), to_hex(back));
            if (pt.empty()) continue;  // the interface refuses to open an empty payload
            Bytes sealed = krel_test::openssl_aead_seal(ossl.c_str(), key, nonce, aad, pt, tlen);
            ASSERT_EQ(0, k.open(back, sealed, aad, nonce, (BWT)tlen));
            EXPECT_EQ(to_hex(pt), to_hex(back));
            // A changed tag leaves the ciphertext as it was.
            sealed.back() ^= 1;
            ASSERT_EQ(-10, k.open(back, sealed, aad, nonce, (BWT)tlen));
            EXPECT_EQ(to_hex(sealed), to_hex(back.data(), sealed.size()));
        }
    }
}

// The 32-bit counter wraps inside a run: the multi-block keystream must wrap with it and leave
// the first twelve bytes alone.
TEST(AuthPaths, GctrWrapsLikePerBlock) {
    uint64_t s = 0x3a7;
    for (const Aes &a : aes_forms()) {
        Rk rk(a.d, random_bytes(a.keyLen, s));
        for (const char *start : {"fffffff0", "fffffffe", "ffffffff", "00000000"}) {
            for (size_t len : {16 * 9 + 5, 16 * 40, 16 * 300 + 1}) {
                SCOPED_TRACE(std::string(a.name) + " " + start + " " + std::to_string(len));
                Bytes in = random_bytes(len, s), ctr0 = random_bytes(12, s);
                Bytes tail = krel_test::from_hex(start);
                ctr0.insert(ctr0.end(), tail.begin(), tail.end());
                Bytes got(len), want(len), got_ctr = ctr0, want_ctr = ctr0;
                ASSERT_EQ(0, GMAC_GCTR(got.data(), got_ctr.data(), in.data(), (BWT)len, 16, rk.rk(),
                                       a.d->EncryptBlock));
                ASSERT_EQ(0, GMAC_GCTR(want.data(), want_ctr.data(), in.data(), (BWT)len, 16,
                                       rk.rk(), a.per_block));
                EXPECT_EQ(to_hex(want), to_hex(got));
                EXPECT_EQ(to_hex(want_ctr), to_hex(got_ctr));
            }
        }
    }
}

// GCM at every length class around the one-pass path's 32-block batches (and the two-pass code
// that finishes after it): sealed and opened through the key objects (apart) and sealed through
// the worker (in place) against OpenSSL, 8 KiB and 64 KiB included.
TEST(AuthPaths, GcmEveryLengthClassMatchesOpenSsl) {
    uint64_t s = 0x9c3;
    std::vector<size_t> lens;
    for (size_t i = 0; i < 16; ++i) lens.push_back(i);
    for (size_t n : {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 96, 97}) {
        for (size_t d : {15, 16, 17}) lens.push_back(16 * n + d - 16);
    }
    for (size_t n : {8192, 8192 + 9, 65536, 65536 + 16 * 33 + 1}) lens.push_back(n);
    for (const Aes &a : aes_forms()) {
        if (a.ossl == nullptr) continue;
        const std::string ossl = std::string(a.ossl) + "-GCM";
        for (size_t i = 0; i < lens.size(); ++i) {
            Bytes key = random_bytes(a.keyLen, s), iv = random_bytes(i % 3 == 0 ? 16 : 12, s);
            Bytes aad = random_bytes(kAadLens[i % 5], s), pt = random_bytes(lens[i], s);
            SCOPED_TRACE(std::string(a.name) + " length " + std::to_string(pt.size()));
            Keyed k(a.d, key, BCIPHER_MODE_GCM);
            Bytes got, back;
            ASSERT_EQ(0, k.seal(got, pt, aad, iv, 16));
            const Bytes sealed = krel_test::openssl_aead_seal(ossl.c_str(), key, iv, aad, pt, 16);
            ASSERT_EQ(to_hex(sealed), to_hex(got));
            Rk rk(a.d, key);  // in place through the worker
            ASSERT_EQ(to_hex(sealed), to_hex(gcm_worker(a.d->EncryptBlock, rk.rk(), iv, aad, pt)));
            ASSERT_EQ(0, k.open(back, sealed, aad, iv, 16));
            ASSERT_EQ(to_hex(pt), to_hex(back));
            Bytes bad = sealed;
            bad[bad.size() / 2] ^= 0x40;
            ASSERT_EQ(-10, k.open(back, bad, aad, iv, 16));
        }
    }
}

}  // namespace
