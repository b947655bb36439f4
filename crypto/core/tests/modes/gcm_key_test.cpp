// GCM through key objects over their whole life: one object sealing many messages (H and its
// powers made on first use and kept with the key), re-keyed, refused a key, wiped, copied, laid
// out by its caller, and shared by threads from its first use, against OpenSSL's GCM on random
// inputs (SEED against the model over OpenSSL's SEED-ECB).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "auth_test_util.h"
#include "oxu_cc-3.2/gmac.h"

using namespace auth_test;
using krel_test::random_bytes;

namespace {

struct Msg {
    Bytes iv, aad, pt;
    BWT tagLen;
};

// Lengths around the keystream batches and the one-pass path's 32-block batches, IVs of the
// direct and the hashed kinds.
Msg random_msg(uint64_t &s, size_t i) {
    const size_t lens[] = {0, 1, 16, 31, 100, 511, 512, 513, 1000, 8192, 8192 + 33};
    const size_t ivs[] = {12, 1, 16, 12, 7, 60, 12};
    Msg m;
    m.iv = random_bytes(ivs[i % 7], s);
    m.aad = random_bytes((i * 13) % 41, s);
    m.pt = random_bytes(lens[i % 11], s);
    m.tagLen = (BWT)(16 - i % 5);
    return m;
}

Bytes expected(const AeadCipher &c, const Bytes &key, const Msg &m) {
    if (c.ossl == nullptr) return model_gcm(ossl_ecb("SEED-ECB", key), m.iv, m.aad, m.pt, m.tagLen);
    return krel_test::openssl_aead_seal((std::string(c.ossl) + "-GCM").c_str(), key, m.iv, m.aad,
                                        m.pt, m.tagLen);
}

Bytes seal(const BCipherKey *key, const Msg &m) {
    BCipherInfo info;
    EXPECT_EQ(0, BCIPHER_Initialize(&info, BCIPHER_MODE_GCM, nullptr, key->alg));
    Bytes out(m.pt.size() + m.tagLen);
    BWT outLen = 0;
    int r =
        BCIPHER_EncryptAuth(out.data(), &outLen, m.pt.data(), (BWT)m.pt.size(), m.aad.data(),
                            (BWT)m.aad.size(), m.iv.data(), (BWT)m.iv.size(), &info, key, m.tagLen);
    return r == 0 ? out : Bytes();
}

bool opens(const BCipherKey *key, const Msg &m, const Bytes &sealed) {
    BCipherInfo info;
    EXPECT_EQ(0, BCIPHER_Initialize(&info, BCIPHER_MODE_GCM, nullptr, key->alg));
    Bytes out(sealed.size());
    BWT outLen = 0;
    return BCIPHER_DecryptAuth(out.data(), &outLen, sealed.data(), (BWT)sealed.size(), m.aad.data(),
                               (BWT)m.aad.size(), m.iv.data(), (BWT)m.iv.size(), &info, key,
                               m.tagLen) == 0 &&
           Bytes(out.begin(), out.begin() + outLen) == m.pt;
}

struct KeyDel {
    void operator()(BCipherKey *k) const { BCIPHER_DelKey(k); }
};
using KeyPtr = std::unique_ptr<BCipherKey, KeyDel>;

KeyPtr keyed(const SymmAlgDesc *d, const Bytes &raw) {
    KeyPtr k(BCIPHER_NewKey(d));
    EXPECT_EQ(0, BCIPHER_MakeKey(k.get(), raw.data(), (BWT)raw.size(), d));
    return k;
}

// What GCM gives over whatever the round keys hold, H made afresh: the exported worker.
Bytes over_round_keys(const BCipherKey *key, const Msg &m) {
    Bytes out = m.pt;
    BYTE tag[16];
    const SymmAlgDesc *d = static_cast<const SymmAlgDesc *>(key->alg);
    EXPECT_EQ(0, GMAC_Encrypt(out.data(), (BWT)out.size(), tag, m.aad.data(), (BWT)m.aad.size(),
                              key->roundKey, m.iv.data(), (BWT)m.iv.size(), 16, d->EncryptBlock));
    out.insert(out.end(), tag, tag + m.tagLen);
    return out;
}

TEST(GcmKeyObject, OneObjectSealsAndOpensManyMessagesAsOpenSslDoes) {
    uint64_t s = 0x6b31;
    for (const AeadCipher &c : aead_ciphers()) {
        if (!runnable(c)) continue;
        const Bytes raw = random_bytes(c.keyLen, s);
        KeyPtr k = keyed(c.d, raw);
        for (size_t i = 0; i < 33; ++i) {
            const Msg m = random_msg(s, i);
            SCOPED_TRACE(std::string(c.name) + " message " + std::to_string(i));
            const Bytes want = expected(c, raw, m);
            ASSERT_EQ(to_hex(want), to_hex(seal(k.get(), m)));
            ASSERT_TRUE(opens(k.get(), m, want));
        }
    }
}

// Each change of the round keys drops what was made from them; a refused key changes nothing;
// a copy keeps its own, whichever of the two changes later.
TEST(GcmKeyObject, RekeyRefusalWipeAndCopies) {
    uint64_t s = 0x2e7;
    for (const AeadCipher &c : aead_ciphers()) {
        if (!runnable(c)) continue;
        SCOPED_TRACE(c.name);
        const Bytes k1 = random_bytes(c.keyLen, s), k2 = random_bytes(c.keyLen, s),
                    k3 = random_bytes(c.keyLen, s);
        const Msg m = random_msg(s, 9), m2 = random_msg(s, 2);
        KeyPtr k = keyed(c.d, k1);
        EXPECT_EQ(to_hex(expected(c, k1, m)), to_hex(seal(k.get(), m)));

        ASSERT_EQ(0, BCIPHER_MakeKey(k.get(), k2.data(), (BWT)k2.size(), c.d));
        EXPECT_EQ(to_hex(expected(c, k2, m)), to_hex(seal(k.get(), m)));
        const Bytes long_key(33, 0x42);
        EXPECT_EQ(-1, BCIPHER_MakeKey(k.get(), long_key.data(), 33, c.d));
        EXPECT_EQ(to_hex(expected(c, k2, m2)), to_hex(seal(k.get(), m2)));

        // A copy of an object that has its GHASH key, then each re-keyed in turn.
        KeyPtr dup(BCIPHER_DupKey(k.get()));
        ASSERT_TRUE(dup);
        EXPECT_EQ(to_hex(expected(c, k2, m)), to_hex(seal(dup.get(), m)));
        ASSERT_EQ(0, BCIPHER_MakeKey(k.get(), k3.data(), (BWT)k3.size(), c.d));
        EXPECT_EQ(to_hex(expected(c, k3, m)), to_hex(seal(k.get(), m)));
        EXPECT_EQ(to_hex(expected(c, k2, m)), to_hex(seal(dup.get(), m)));
        ASSERT_EQ(0, BCIPHER_MakeKey(dup.get(), k1.data(), (BWT)k1.size(), c.d));
        EXPECT_EQ(to_hex(expected(c, k1, m)), to_hex(seal(dup.get(), m)));
        EXPECT_EQ(to_hex(expected(c, k3, m)), to_hex(seal(k.get(), m)));

        // A copy of an object not yet used for GCM; the copy first.
        KeyPtr fresh = keyed(c.d, k2);
        KeyPtr fresh_dup(BCIPHER_DupKey(fresh.get()));
        EXPECT_EQ(to_hex(expected(c, k2, m2)), to_hex(seal(fresh_dup.get(), m2)));
        EXPECT_EQ(to_hex(expected(c, k2, m2)), to_hex(seal(fresh.get(), m2)));

        // Wiped: GCM over the zeroed round keys, as any block operation on a wiped key runs,
        // and none of the old key's H. Keyed again: the new key.
        BCIPHER_WipeKey(k.get());
        EXPECT_EQ(to_hex(over_round_keys(k.get(), m)), to_hex(seal(k.get(), m)));
        EXPECT_NE(to_hex(expected(c, k3, m)), to_hex(seal(k.get(), m)));
        ASSERT_EQ(0, BCIPHER_MakeKey(k.get(), k1.data(), (BWT)k1.size(), c.d));
        EXPECT_EQ(to_hex(expected(c, k1, m2)), to_hex(seal(k.get(), m2)));

        // The source wiped and released: the copy goes on.
        BCIPHER_WipeKey(k.get());
        k.reset();
        EXPECT_EQ(to_hex(expected(c, k1, m2)), to_hex(seal(dup.get(), m2)));
    }
}

// A key object the caller laid out itself, its round keys in its own buffer: no room for the
// GHASH key, made for each call instead, with the same results.
TEST(GcmKeyObject, CallerLaidOutObject) {
    uint64_t s = 0x44;
    const Bytes raw = random_bytes(16, s);
    std::vector<BYTE> rk(rijndael.roundKeySize);
    BCipherKey own = {};
    own.alg = &rijndael;
    own.roundKey = rk.data();
    ASSERT_EQ(0, BCIPHER_MakeKey(&own, raw.data(), 16, &rijndael));
    const AeadCipher aes = {"rijndael", &rijndael, 16, "AES-128", false};
    for (size_t i = 0; i < 4; ++i) {
        const Msg m = random_msg(s, i * 3);
        const Bytes want = expected(aes, raw, m);
        EXPECT_EQ(to_hex(want), to_hex(seal(&own, m)));
        EXPECT_TRUE(opens(&own, m, want));
    }
    BCIPHER_WipeKey(&own);
    EXPECT_EQ(Bytes(rk.size(), 0), Bytes(rk.begin(), rk.end()));
}

// Threads share one key object from its first GCM call on: whichever makes its GHASH key, every
// call of every thread gives OpenSSL's result.
TEST(GcmKeyObject, SharedByThreadsFromFirstUse) {
    const AeadCipher c = krel_test::aesni_allowed()
                             ? AeadCipher{"aesni", &aesni, 16, "AES-128", true}
                             : AeadCipher{"rijndael", &rijndael, 16, "AES-128", false};
    const int kThreads = 8, kRounds = 12, kPerThread = 3;
    uint64_t s = 0x7ead;
    for (int round = 0; round < kRounds; ++round) {
        const Bytes raw = random_bytes(16, s);
        std::vector<Msg> msgs;
        std::vector<Bytes> want;
        for (int i = 0; i < kThreads * kPerThread; ++i) {
            msgs.push_back(random_msg(s, (size_t)i));
            want.push_back(expected(c, raw, msgs.back()));
        }
        KeyPtr k = keyed(c.d, raw);
        std::atomic<int> waiting{kThreads}, wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // All threads make their first call together.
                waiting.fetch_sub(1);
                while (waiting.load() > 0) std::this_thread::yield();
                for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i) {
                    // Sealing and opening alternate, so both directions meet an empty object.
                    const bool ok = (i + round) % 2 == 0 ? seal(k.get(), msgs[i]) == want[i]
                                                         : opens(k.get(), msgs[i], want[i]);
                    if (!ok) wrong.fetch_add(1);
                }
            });
        }
        for (std::thread &th : threads) th.join();
        ASSERT_EQ(0, wrong.load()) << "round " << round;
    }
}

}  // namespace
