// RC4: RFC 6229 and the other ARC4 files of python3-cryptography-vectors, OpenSSL's legacy
// provider on random keys and split calls, the keyBits rules, and the refused short key.
#include <gtest/gtest.h>

#include "legacy_cipher_util.h"
#include "oxu_cc-3.2/rc4.h"

using namespace krel_test;

namespace {

RC4Context keyed(const Bytes &key) {
    RC4Context ctx;
    EXPECT_EQ(RC4_init(&ctx, key.data(), (int)(8 * key.size())), 0);
    return ctx;
}

TEST(Rc4, VectorFilesBothOperations) {
    int checked = 0;
    for (const char *f :
         {"arc4.txt", "rfc-6229-40.txt", "rfc-6229-56.txt", "rfc-6229-64.txt", "rfc-6229-80.txt",
          "rfc-6229-128.txt", "rfc-6229-192.txt", "rfc-6229-256.txt"}) {
        for (const auto &c : read_cavp(vector_path(std::string("ciphers/ARC4/") + f))) {
            Bytes key = from_hex(c.at("KEY")), pt = from_hex(c.at("PLAINTEXT"));
            size_t off = std::stoul(c.at("OFFSET"));
            RC4Context a = keyed(key), b = keyed(key);
            Bytes skip(off), ks(pt.size()), ct(pt.size());
            RC4_crypt_core(skip.data(), (BWT)off, &a);
            RC4_crypt_core(ks.data(), (BWT)ks.size(), &a);
            RC4_crypt(skip.data(), skip.data(), (BWT)off, &b);
            RC4_crypt(ct.data(), pt.data(), (BWT)pt.size(), &b);
            for (size_t i = 0; i < pt.size(); ++i) ks[i] ^= pt[i];
            std::string want = to_hex(from_hex(c.at("CIPHERTEXT")));
            EXPECT_EQ(to_hex(ks), want) << f << ":" << c.line;
            EXPECT_EQ(to_hex(ct), want) << f << ":" << c.line;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 8 * 36);
}

TEST(Rc4, EqualsOpenSslOnRandomKeysAndSplitCalls) {
    uint64_t seed = 0x4c4;
    for (int i = 0; i < 100; ++i) {
        size_t keyLen = 1 + random_bytes(1, seed)[0] % 256;
        Bytes key = random_bytes(keyLen, seed), data = random_bytes(3000, seed);
        Bytes want = evp_crypt("RC4", key, {}, data, true);
        RC4Context ctx = keyed(key);
        Bytes out(data.size());
        // Pieces of varying length, some in place, continue one keystream.
        size_t off = 0, step = 1;
        while (off < data.size()) {
            size_t n = std::min(step, data.size() - off);
            if (step % 2) {
                RC4_crypt(out.data() + off, data.data() + off, (BWT)n, &ctx);
            } else {
                std::memcpy(out.data() + off, data.data() + off, n);
                RC4_crypt(out.data() + off, out.data() + off, (BWT)n, &ctx);
            }
            off += n;
            step = step * 3 % 1001;
        }
        ASSERT_EQ(to_hex(out), to_hex(want)) << keyLen;
    }
}

TEST(Rc4, ContextRules) {
    uint64_t seed = 12;
    Bytes key = random_bytes(300, seed), in = random_bytes(9, seed);
    RC4Context a, b;
    ASSERT_EQ(RC4_init(&a, key.data(), 64), 0);
    EXPECT_EQ(a.i, 0u);
    EXPECT_EQ(a.j, 0u);
    // len 0 writes nothing and keeps the context.
    b = a;
    BYTE guard = 0x77;
    RC4_crypt(&guard, &guard, 0, &a);
    RC4_crypt_core(&guard, 0, &a);
    EXPECT_EQ(guard, 0x77);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    // 4 + 5 bytes equal 9 at once, with the same final indices.
    Bytes one(9), two(9);
    RC4_crypt(one.data(), in.data(), 9, &a);
    RC4_crypt(two.data(), in.data(), 4, &b);
    RC4_crypt(two.data() + 4, in.data() + 4, 5, &b);
    EXPECT_EQ(one, two);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    // Keystream XOR input equals the XOR operation from equal contexts.
    Bytes ks(9);
    RC4_crypt_core(ks.data(), 9, &a);
    RC4_crypt(two.data(), in.data(), 9, &b);
    for (int i = 0; i < 9; ++i) EXPECT_EQ((BYTE)(ks[i] ^ in[i]), two[i]);
    // Bits short of a whole byte are ignored; bytes past the 256th are never read.
    ASSERT_EQ(RC4_init(&a, key.data(), 30), 0);
    ASSERT_EQ(RC4_init(&b, key.data(), 24), 0);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    ASSERT_EQ(RC4_init(&a, key.data(), 8 * 300), 0);
    ASSERT_EQ(RC4_init(&b, key.data(), 8 * 256), 0);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

TEST(Rc4, RefusesKeysWithoutAWholeByte) {
    BYTE key[1] = {0x42};
    for (int bits : {-8, -1, 0, 1, 7}) {
        RC4Context ctx;
        std::memset(&ctx, 0xee, sizeof ctx);
        EXPECT_EQ(RC4_init(&ctx, key, bits), -1) << bits;
        const BYTE *p = reinterpret_cast<const BYTE *>(&ctx);
        for (size_t i = 0; i < sizeof ctx; ++i) ASSERT_EQ(p[i], 0) << bits;
    }
    RC4Context ctx;
    EXPECT_EQ(RC4_init(&ctx, key, 8), 0);
}

}  // namespace
