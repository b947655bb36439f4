// Key objects: creation, keying and its refusals, wiping, duplicates, random keys.
#include <gtest/gtest.h>

#include <algorithm>

#include "bcipher_common.h"
#include "oxu_cc-3.2/bcipher_auth.h"

using namespace bct;
using krel_test::from_hex;
using krel_test::to_hex;

// Under AddressSanitizer, this hook sees every block just before it is freed, while it can still
// be read: it records what the watched blocks held at release, as long as the sanitizer says
// they are.
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *p) __attribute__((weak));

namespace watch {
const volatile void *target[2];
size_t size[2];
BYTE seen[2][4096];
bool hit[2];
}  // namespace watch

extern "C" void __sanitizer_free_hook(const volatile void *p) {
    for (int i = 0; i < 2; ++i) {
        if (p != nullptr && p == watch::target[i] && __sanitizer_get_allocated_size != nullptr) {
            watch::size[i] = std::min(__sanitizer_get_allocated_size(p), sizeof watch::seen[i]);
            memcpy(watch::seen[i], const_cast<const void *>(p), watch::size[i]);
            watch::hit[i] = true;
        }
    }
}

namespace {

const Bytes kKey = from_hex("000102030405060708090a0b0c0d0e0f");

Bytes ecb(const BCipherKey *k, const Bytes &pt) {
    BCipherInfo info;
    BCIPHER_Initialize(&info, BCIPHER_MODE_ECB, nullptr, k->alg);
    return crypt(true, info, k, pt).out;
}

TEST(KeyObject, NewKeyAndFreshState) {
    EXPECT_EQ(BCIPHER_NewKey(nullptr), nullptr);
    KeyPtr k(BCIPHER_NewKey(&rijndael));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->alg, &rijndael);
    EXPECT_EQ(k->keyMatLen, 0u);
    EXPECT_NE(k->roundKey, nullptr);
}

// FIPS 197 C.1 through the key object.
TEST(KeyObject, MakeKeyEnciphers) {
    KeyPtr k(BCIPHER_NewKey(&rijndael));
    ASSERT_EQ(BCIPHER_MakeKey(k.get(), kKey.data(), 16, &rijndael), 0);
    EXPECT_EQ(k->keyMatLen, 16u);
    EXPECT_EQ(Bytes(k->keyMat, k->keyMat + 16), kKey);
    EXPECT_EQ(to_hex(ecb(k.get(), from_hex("00112233445566778899aabbccddeeff"))),
              "69c4e0d86a7b0430d8cdb78070b4c55a");
}

// Every refusal is -1 and leaves round keys and key bytes as they were.
TEST(KeyObject, MakeKeyRefusalsLeaveObjectUnchanged) {
    KeyPtr k(BCIPHER_NewKey(&rijndael));
    ASSERT_EQ(BCIPHER_MakeKey(k.get(), kKey.data(), 16, &rijndael), 0);
    const Bytes rk(k->roundKey, k->roundKey + rijndael.roundKeySize);
    const Bytes mat(k->keyMat, k->keyMat + 32);
    // Same sizes and slots at another address are another algorithm.
    const SymmAlgDesc copy = rijndael;
    Bytes long_key(33, 0x42), short_key(15, 0x42);
    struct Case {
        const char *what;
        BCipherKey *key;
        const BYTE *raw;
        BWT len;
        AlgDesc alg;
    } cases[] = {
        {"null key", nullptr, kKey.data(), 16, &rijndael},
        {"null raw", k.get(), nullptr, 16, &rijndael},
        {"null alg", k.get(), kKey.data(), 16, nullptr},
        {"other descriptor, same sizes", k.get(), kKey.data(), 16, &aesni},
        {"copy of the descriptor", k.get(), kKey.data(), 16, &copy},
        {"longer than keyMat", k.get(), long_key.data(), 33, &rijndael},
        {"shorter than the cipher reads", k.get(), short_key.data(), 15, &rijndael},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BCIPHER_MakeKey(c.key, c.raw, c.len, c.alg), -1) << c.what;
        EXPECT_EQ(Bytes(k->roundKey, k->roundKey + rijndael.roundKeySize), rk) << c.what;
        EXPECT_EQ(Bytes(k->keyMat, k->keyMat + 32), mat) << c.what;
        EXPECT_EQ(k->keyMatLen, 16u) << c.what;
    }
}

// One GCM message through the key, which then keeps H = E_K(0^128) with it; returns that H.
Bytes use_for_gcm(const BCipherKey *k) {
    BCipherInfo info;
    BCIPHER_Initialize(&info, BCIPHER_MODE_GCM, nullptr, k->alg);
    BYTE iv[12] = {1}, out[32 + 16];
    BWT n = 0;
    EXPECT_EQ(0, BCIPHER_EncryptAuth(out, &n, out, 32, nullptr, 0, iv, 12, &info, k, 16));
    return ecb(k, Bytes(16, 0));
}

// Whether the 16 bytes h lie anywhere in the key object's own memory, from its start to the end
// of its round keys (which follow it in the same block).
bool object_holds(const BCipherKey *k, const Bytes &h) {
    const BYTE *base = reinterpret_cast<const BYTE *>(k);
    const BYTE *end = k->roundKey + static_cast<const SymmAlgDesc *>(k->alg)->roundKeySize;
    EXPECT_TRUE(k->roundKey > base && end - base < 4096) << "round keys outside the object";
    return std::search(base, end, h.begin(), h.end()) != end;
}

// Releasing a key object leaves no key material in the freed heap blocks: round keys, key
// bytes, and the H that GCM keeps with the key.
TEST(KeyObject, DelKeyZeroesBeforeRelease) {
    BCipherKey *k = BCIPHER_NewKey(&rijndael256);
    Bytes raw(32, 0xc3);
    ASSERT_EQ(BCIPHER_MakeKey(k, raw.data(), 32, &rijndael256), 0);
    const Bytes h = use_for_gcm(k);
    ASSERT_TRUE(object_holds(k, h));
    watch::target[0] = k;
    watch::target[1] = k->roundKey;  // a block of its own where the layout makes it one
    watch::hit[0] = watch::hit[1] = false;
    BCIPHER_DelKey(k);
    watch::target[0] = watch::target[1] = nullptr;
    if (!watch::hit[0]) GTEST_SKIP() << "needs the AddressSanitizer free hook";
    for (int i = 0; i < 2; ++i) {
        if (!watch::hit[i]) continue;
        EXPECT_GE(watch::size[i], sizeof(BCipherKey));
        EXPECT_EQ(Bytes(watch::seen[i], watch::seen[i] + watch::size[i]), Bytes(watch::size[i], 0))
            << "block " << i;
    }
}

// Wiping clears GCM's H with the round keys: whoever holds H can forge tags under the key.
TEST(KeyObject, WipeKeyClearsWhatGcmKept) {
    KeyPtr k = make_key(&rijndael, kKey);
    const Bytes h = use_for_gcm(k.get());
    ASSERT_TRUE(object_holds(k.get(), h));
    BCIPHER_WipeKey(k.get());
    EXPECT_FALSE(object_holds(k.get(), h));
    // Keyed again, and used again: H again, from the new round keys.
    ASSERT_EQ(BCIPHER_MakeKey(k.get(), kKey.data(), 16, &rijndael), 0);
    EXPECT_EQ(to_hex(h), to_hex(use_for_gcm(k.get())));
    EXPECT_TRUE(object_holds(k.get(), h));
}

TEST(KeyObject, RekeyingReplacesTheKey) {
    KeyPtr k = make_key(&rijndael256, Bytes(32, 0x11));
    ASSERT_TRUE(k);
    Bytes before = ecb(k.get(), Bytes(16, 0));
    Bytes other(32, 0x22);
    ASSERT_EQ(BCIPHER_MakeKey(k.get(), other.data(), 32, &rijndael256), 0);
    EXPECT_NE(ecb(k.get(), Bytes(16, 0)), before);
    EXPECT_EQ(ecb(k.get(), Bytes(16, 0)), ecb(make_key(&rijndael256, other).get(), Bytes(16, 0)));
}

// Wiping zeroes the round keys and the key bytes last given, keeps keyMatLen, and the object
// can be keyed again.
TEST(KeyObject, WipeKey) {
    KeyPtr k(BCIPHER_NewKey(&rijndael));
    Bytes first(32, 0xa5);
    ASSERT_EQ(BCIPHER_MakeKey(k.get(), first.data(), 32, &rijndael), 0);
    ASSERT_EQ(BCIPHER_MakeKey(k.get(), kKey.data(), 16, &rijndael), 0);
    BCIPHER_WipeKey(k.get());
    EXPECT_EQ(k->keyMatLen, 16u);
    EXPECT_EQ(Bytes(k->keyMat, k->keyMat + 16), Bytes(16, 0));
    EXPECT_EQ(Bytes(k->keyMat + 16, k->keyMat + 32), Bytes(16, 0xa5));
    EXPECT_EQ(Bytes(k->roundKey, k->roundKey + rijndael.roundKeySize),
              Bytes(rijndael.roundKeySize, 0));
    EXPECT_EQ(k->alg, &rijndael);
    ASSERT_EQ(BCIPHER_MakeKey(k.get(), kKey.data(), 16, &rijndael), 0);
    EXPECT_EQ(to_hex(ecb(k.get(), from_hex("00112233445566778899aabbccddeeff"))),
              "69c4e0d86a7b0430d8cdb78070b4c55a");
    BCIPHER_WipeKey(nullptr);  // nothing happens
    BCIPHER_DelKey(nullptr);
}

// A duplicate lives on after its source is wiped and released.
TEST(KeyObject, DupKeyIsIndependent) {
    EXPECT_EQ(BCIPHER_DupKey(nullptr), nullptr);
    BCipherKey *src = BCIPHER_NewKey(&rijndael256);
    Bytes raw(32);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = (BYTE)(i * 7);
    ASSERT_EQ(BCIPHER_MakeKey(src, raw.data(), 32, &rijndael256), 0);
    Bytes expect = ecb(src, Bytes(32, 0x3c));
    KeyPtr dup(BCIPHER_DupKey(src));
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->alg, &rijndael256);
    EXPECT_EQ(dup->keyMatLen, 32u);
    EXPECT_EQ(Bytes(dup->keyMat, dup->keyMat + 32), raw);
    EXPECT_NE(dup->roundKey, src->roundKey);
    BCIPHER_WipeKey(src);
    BCIPHER_DelKey(src);
    EXPECT_EQ(ecb(dup.get(), Bytes(32, 0x3c)), expect);
}

// Descriptors compare by address: a key made for one AES form is refused by a context for the
// other, although both have the same sizes and round-key bytes.
TEST(KeyObject, ContextMustNameTheKeysDescriptor) {
    KeyPtr k = make_key(&rijndael, kKey);
    BCipherInfo info;
    BCIPHER_Initialize(&info, BCIPHER_MODE_ECB, nullptr, &aesni);
    Bytes buf(16, 0);
    BWT n = 0;
    EXPECT_EQ(BCIPHER_Encrypt(buf.data(), &n, buf.data(), 16, &info, k.get(), 0), -1);
    EXPECT_EQ(buf, Bytes(16, 0));
}

// SEED reads 16 key bytes whatever the length says; keyMat records what was given.
TEST(KeyObject, SeedLongKeyUsesFirstSixteenBytes) {
    Bytes raw(20);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = (BYTE)(0x30 + i);
    KeyPtr a = make_key(&seed, raw);
    KeyPtr b = make_key(&seed, Bytes(raw.begin(), raw.begin() + 16));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->keyMatLen, 20u);
    EXPECT_EQ(Bytes(a->roundKey, a->roundKey + seed.roundKeySize),
              Bytes(b->roundKey, b->roundKey + seed.roundKeySize));
}

// ARIA reads its fixed key length whatever the declared length (a self-test declares 16 bytes
// for a 32-byte key): the key is accepted and keyMat records the declared bytes only.
TEST(KeyObject, AriaReadsItsFixedKeyLength) {
    Bytes raw(32);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = (BYTE)(0x90 + i);
    KeyPtr declared16(BCIPHER_NewKey(&aria256));
    ASSERT_EQ(BCIPHER_MakeKey(declared16.get(), raw.data(), 16, &aria256), 0);
    KeyPtr full = make_key(&aria256, raw);
    ASSERT_TRUE(full);
    EXPECT_EQ(declared16->keyMatLen, 16u);
    EXPECT_EQ(Bytes(declared16->roundKey, declared16->roundKey + aria256.roundKeySize),
              Bytes(full->roundKey, full->roundKey + aria256.roundKeySize));
}

TEST(GenKey, FillsRandomBytes) {
    for (BWT len : {16u, 24u, 32u}) {
        Bytes a(len, 0), b(len, 0);
        ASSERT_EQ(BCIPHER_GenKey(a.data(), len), 0);
        ASSERT_EQ(BCIPHER_GenKey(b.data(), len), 0);
        EXPECT_NE(a, b);
        EXPECT_NE(a, Bytes(len, 0));
    }
}

// The generator refuses an empty request; a NULL buffer and a byte count whose bit count would
// not fit 32 bits are refused before it is asked.
TEST(GenKey, Refusals) {
    BYTE out[4];
    EXPECT_EQ(BCIPHER_GenKey(out, 0), -1);
    EXPECT_EQ(BCIPHER_GenKey(nullptr, 16), -1);
    EXPECT_EQ(BCIPHER_GenKey(out, 0x20000000u), -1);
    EXPECT_EQ(KOXU_CC_GetState(), KOXU_CC_STATE_NORMAL);
}

}  // namespace
