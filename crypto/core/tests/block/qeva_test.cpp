// qeva and qevaold: frozen golden vectors, a reference written here from the cipher's
// definition (loops, the round key as halfwords), 100,000 random round trips, key-schedule
// properties, the older padding, and that padding through the CBC mode.
#include <gtest/gtest.h>

#include "legacy_cipher_util.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "oxu_cc-3.2/qeva.h"

using namespace krel_test;

namespace ref {
#include "gen/qeva_tables.inc"

// Round key as 128 halfwords h; W[j] = h[2j] | h[2j+1] << 16.
struct Qeva {
    uint16_t h[128];
    uint32_t W(int j) const { return h[2 * j] | (uint32_t)h[2 * j + 1] << 16; }
    void set_w(int j, uint32_t v) {
        h[2 * j] = (uint16_t)v;
        h[2 * j + 1] = (uint16_t)(v >> 16);
    }
    static uint32_t rotl(uint32_t x, uint32_t n) {
        n %= 32;
        return n ? (x << n) | (x >> (32 - n)) : x;
    }
    Qeva(const Bytes &key, bool old) {
        uint32_t K[4];
        for (int i = 0; i < 4; ++i)
            K[i] = key[4 * i] | key[4 * i + 1] << 8 | key[4 * i + 2] << 16 |
                   (uint32_t)key[4 * i + 3] << 24;
        uint32_t L[6] = {K[0] + K[1], K[0], K[1], K[2], K[3], K[2] + K[3]};
        if (old) std::swap(L[0], L[5]);
        for (int i = 0; i < 16; ++i) h[16 + i] = qeva_initialQ16[i];
        for (int i = 0; i < 4; ++i) {
            for (int pair = 0; pair < 2; ++pair) {
                uint16_t m = (uint16_t)(pair == 0 ? L[i] : L[i] >> 16);
                int a = 16 + 4 * i + 2 * pair;
                uint16_t d = (uint16_t)((h[a] ^ h[a + 1]) & m);
                h[a] ^= d;
                h[a + 1] ^= d;
            }
            set_w(2 * i, (uint32_t)h[16 + 4 * i] << 16 | h[17 + 4 * i]);
            set_w(2 * i + 1, (uint32_t)h[18 + 4 * i] << 16 | h[19 + 4 * i]);
        }
        for (int j = 0; j < 6; ++j) L[j] = L[j] * qeva_a[j] + W(j);
        for (int j = 0; j < 3; ++j) {
            set_w(16 + j, L[j]);
            set_w(19 + j, (W(3 + j) + L[3 + j]) ^ L[j]);
        }
        for (int t = 2; t <= 15; ++t)
            for (int m = 0; m < 3; ++m)
                set_w(16 + 3 * t + m,
                      (rotl(W(16 + 3 * (t - 2) + m), W(16 + 3 * (t - 1) + (m + 1) % 3) % 32) +
                       W((t + m) % 8)) ^
                          W(16 + 3 * (t - 1) + m));
    }
    static uint16_t mul(uint32_t x, uint32_t y) {  // modulo 65537, 0 = 65536
        uint64_t a = x ? x : 65536, b = y ? y : 65536;
        return (uint16_t)(a * b % 65537);  // 65536 comes out as 0 through the cast
    }
    void F(int g, const uint16_t *src, uint16_t *dst) const {
        const uint16_t *k = h + 32 + 6 * g, *T = h + 16;
        uint16_t in[4];
        for (int j = 0; j < 4; ++j) in[j] = src[j] ^ k[j];
        uint16_t p = mul((uint16_t)(in[0] + in[2]), k[4]), q = mul((uint16_t)(in[1] + in[3]), k[5]);
        uint16_t s0 = qeva_sBox[(uint16_t)(p + in[2])], s1 = qeva_sBox[(uint16_t)(p + in[0])];
        uint16_t s2 = qeva_sBox[(uint16_t)(q + in[1])], s3 = qeva_sBox[(uint16_t)(q + in[3])];
        uint16_t ua = T[s1 >> 12] ^ s2, ub = T[s3 >> 12] ^ s1, uc = T[s0 >> 12] ^ s3,
                 ud = T[s2 >> 12] ^ s0;
        uint16_t w = ua ^ ub ^ uc ^ ud;
        uint16_t out[4] = {(uint16_t)(ub ^ w), (uint16_t)(ua ^ w), (uint16_t)(ud ^ w),
                           (uint16_t)(uc ^ w)};
        for (int j = 0; j < 4; ++j) dst[j] ^= out[j];
    }
    Bytes crypt(const Bytes &b, bool decrypt) const {
        uint16_t X[4], Y[4];
        for (int j = 0; j < 4; ++j) {
            X[j] = b[2 * j] | b[2 * j + 1] << 8;
            Y[j] = b[8 + 2 * j] | b[8 + 2 * j + 1] << 8;
        }
        for (int r = 0; r < 16; ++r) {
            int g = decrypt ? 15 - r : r;
            if (r % 2 == 0)
                F(g, Y, X);
            else
                F(g, X, Y);
        }
        Bytes out(16);
        for (int j = 0; j < 4; ++j) {
            out[2 * j] = (uint8_t)Y[j];
            out[2 * j + 1] = (uint8_t)(Y[j] >> 8);
            out[8 + 2 * j] = (uint8_t)X[j];
            out[8 + 2 * j + 1] = (uint8_t)(X[j] >> 8);
        }
        return out;
    }
};
}  // namespace ref

namespace {

TEST(Qeva, GoldenVectors) {
    auto cases = read_cavp(source_path("crypto/core/tests/block/data/qeva_golden.txt"));
    ASSERT_EQ(cases.size(), 6u);
    for (const auto &c : cases) {
        Bytes key = from_hex(c.at("KEY")), pt = from_hex(c.at("PLAINTEXT"));
        Keyed q(&qeva), o(&qevaold);
        ASSERT_EQ(q.set(key), 0);
        ASSERT_EQ(o.set(key), 0);
        EXPECT_EQ(to_hex(q.block(pt)), c.at("QEVA")) << c.line;
        EXPECT_EQ(to_hex(o.block(pt)), c.at("QEVAOLD")) << c.line;
        EXPECT_EQ(to_hex(q.ecb(from_hex(c.at("QEVA")), false)), to_hex(pt)) << c.line;
        EXPECT_EQ(to_hex(o.ecb(from_hex(c.at("QEVAOLD")), false)), to_hex(pt)) << c.line;
        Bytes b = pt;
        for (int i = 0; i < 1000; ++i) q.enc(b.data());
        EXPECT_EQ(to_hex(b), c.at("QEVA1000")) << c.line;
        EXPECT_EQ(to_hex(ref::Qeva(key, false).crypt(pt, false)), c.at("QEVA")) << c.line;
        EXPECT_EQ(to_hex(ref::Qeva(key, true).crypt(pt, false)), c.at("QEVAOLD")) << c.line;
    }
}

TEST(Qeva, EqualsReferenceOnRandomKeys) {
    uint64_t seed = 0x9e7a;
    for (int i = 0; i < 500; ++i) {
        Bytes key = random_bytes(16, seed), pt = random_bytes(16, seed);
        for (bool old : {false, true}) {
            Keyed k(old ? &qevaold : &qeva);
            ASSERT_EQ(k.set(key), 0);
            ref::Qeva r(key, old);
            ASSERT_EQ(0, std::memcmp(k.bytes(), r.h, 256)) << i;
            ASSERT_EQ(to_hex(k.block(pt)), to_hex(r.crypt(pt, false))) << i;
            ASSERT_EQ(to_hex(k.ecb(pt, false)), to_hex(r.crypt(pt, true))) << i;
        }
    }
}

TEST(Qeva, HundredThousandRandomRoundTripsInPlace) {
    uint64_t seed = 0x100000;
    Keyed q(&qeva), o(&qevaold);
    for (int i = 0; i < 100000; ++i) {
        Keyed &k = i % 2 ? o : q;
        if (i % 4 < 2) {
            ASSERT_EQ(k.set(random_bytes(16, seed)), 0);
        }
        Bytes pt = random_bytes(16, seed), b = pt;
        k.d->EncryptBlock(b.data(), k.rk.data());
        ASSERT_NE(b, pt);
        k.d->DecryptBlock(b.data(), k.rk.data());
        ASSERT_EQ(b, pt) << i;
    }
}

TEST(Qeva, KeySchedule) {
    uint64_t seed = 0x5c4e;
    Bytes key = random_bytes(32, seed);
    // Only the first 16 bytes count.
    for (const SymmAlgDesc *d : {&qeva, &qevaold}) {
        Keyed a(d), b(d), c(d);
        ASSERT_EQ(a.set(key.data(), 16), 0);
        ASSERT_EQ(b.set(key.data(), 24), 0);
        ASSERT_EQ(c.set(key.data(), 32), 0);
        EXPECT_EQ(0, std::memcmp(a.bytes(), b.bytes(), 256));
        EXPECT_EQ(0, std::memcmp(a.bytes(), c.bytes(), 256));
        // W[0..7] are W[8..15] with their halves exchanged.
        for (int j = 0; j < 8; ++j) {
            const BYTE *lo = a.bytes() + 4 * j, *hi = a.bytes() + 32 + 4 * j;
            EXPECT_EQ(lo[0], hi[2]);
            EXPECT_EQ(lo[1], hi[3]);
            EXPECT_EQ(lo[2], hi[0]);
            EXPECT_EQ(lo[3], hi[1]);
        }
    }
    // K0 + K1 = K2 + K3 (mod 2^32) gives the same round key under both descriptors.
    Bytes same = from_hex("01000000ffffffff0000000000000000"), differ = random_bytes(16, seed);
    const Bytes keys[] = {Bytes(16, 0), same, differ};
    for (int i = 0; i < 3; ++i) {
        Keyed a(&qeva), b(&qevaold);
        ASSERT_EQ(a.set(keys[i]), 0);
        ASSERT_EQ(b.set(keys[i]), 0);
        EXPECT_EQ(std::memcmp(a.bytes(), b.bytes(), 256) == 0, i < 2) << to_hex(keys[i]);
    }
    // Shorter keys are refused, and the buffer is left zeroed.
    for (const SymmAlgDesc *d : {&qeva, &qevaold}) {
        for (BWT len : {0u, 1u, 8u, 15u}) {
            Keyed k(d);
            std::memset(k.rk.data(), 0xee, 256);
            EXPECT_EQ(k.set(key.data(), len), -1) << len;
            for (int i = 0; i < 256; ++i) ASSERT_EQ(k.bytes()[i], 0) << len;
        }
    }
}

TEST(Qeva, DescriptorShapes) {
    EXPECT_EQ(qeva.blockSize, 16u);
    EXPECT_EQ(qeva.roundKeySize, 256u);
    EXPECT_EQ(qeva.AddPadding, nullptr);
    EXPECT_EQ(qeva.RemovePadding, nullptr);
    EXPECT_EQ(qevaold.blockSize, 16u);
    EXPECT_EQ(qevaold.roundKeySize, 256u);
    EXPECT_EQ(qevaold.AddPadding, &QEVAOLD_AddPadding);
    EXPECT_EQ(qevaold.RemovePadding, &QEVAOLD_RemovePadding);
}

// Pad byte = message bytes in the last block, 0 for a full block.
TEST(QevaOld, AddPadding) {
    struct Case {
        BWT len, total;
        BYTE value;
    };
    for (Case c : {Case{0, 16, 0}, Case{5, 16, 5}, Case{15, 16, 15}, Case{16, 32, 0},
                   Case{17, 32, 1}, Case{31, 32, 15}, Case{32, 48, 0}}) {
        Bytes msg(c.len + 16, 0xaa), copy(c.len + 16, 0x55);
        EXPECT_EQ(QEVAOLD_AddPadding(copy.data(), msg.data(), c.len), c.total) << c.len;
        EXPECT_EQ(QEVAOLD_AddPadding(msg.data(), msg.data(), c.len), c.total) << c.len;
        for (BWT i = 0; i < c.total; ++i) {
            BYTE want = i < c.len ? 0xaa : c.value;
            ASSERT_EQ(msg[i], want) << c.len << " at " << i;
            ASSERT_EQ(copy[i], want) << c.len << " at " << i;
        }
        for (size_t i = c.total; i < copy.size(); ++i) ASSERT_EQ(copy[i], 0x55) << c.len;
    }
}

TEST(QevaOld, RemovePadding) {
    struct Case {
        BWT len;
        BYTE last;
        BWT want;
    };
    for (Case c :
         {Case{32, 0, 16}, Case{32, 1, 17}, Case{32, 15, 31}, Case{16, 0, 0}, Case{16, 5, 5},
          Case{32, 16, 32},
          // Malformed input never reports more than it was given.
          Case{32, 17, 32}, Case{32, 0xff, 32}, Case{8, 0, 0}, Case{8, 3, 0}, Case{1, 0, 0}}) {
        Bytes in(c.len, 0x3c), out(c.len, 0);
        in[c.len - 1] = c.last;
        EXPECT_EQ(QEVAOLD_RemovePadding(out.data(), in.data(), c.len), c.want)
            << c.len << "/" << (int)c.last;
        EXPECT_TRUE(std::equal(in.begin(), in.begin() + c.want, out.begin()));
        EXPECT_EQ(QEVAOLD_RemovePadding(in.data(), in.data(), c.len), c.want);
    }
    BYTE none = 0x99;
    EXPECT_EQ(QEVAOLD_RemovePadding(&none, &none, 0), 0u);
}

// Through the block-cipher modes: every length 0..48 in CBC (and ECB) with padding comes
// back, whole blocks included, and the ciphertext carries the older pad values.
TEST(QevaOld, PaddedModesRoundTripEveryLength) {
    uint64_t seed = 0x0bd;
    Bytes key = random_bytes(16, seed), iv = random_bytes(16, seed);
    for (const SymmAlgDesc *d : {&qevaold, &qeva}) {
        BCipherKey *k = BCIPHER_NewKey(d);
        ASSERT_NE(k, nullptr);
        ASSERT_EQ(BCIPHER_MakeKey(k, key.data(), 16, d), 0);
        for (BYTE mode : {(BYTE)BCIPHER_MODE_CBC, (BYTE)BCIPHER_MODE_ECB}) {
            for (BWT len = 0; len <= 48; ++len) {
                Bytes msg = random_bytes(len, seed), buf(len + 16);
                BCipherInfo info;
                ASSERT_EQ(BCIPHER_Initialize(&info, mode, iv.data(), d), 0);
                BWT n = 0;
                ASSERT_EQ(BCIPHER_Encrypt(buf.data(), &n, msg.data(), len, &info, k, 1), 0) << len;
                ASSERT_EQ(n, len + 16 - len % 16) << len;
                // The padding as written, seen by deciphering without unpadding.
                Bytes plain(n);
                BWT m = 0;
                ASSERT_EQ(BCIPHER_Initialize(&info, mode, iv.data(), d), 0);
                ASSERT_EQ(BCIPHER_Decrypt(plain.data(), &m, buf.data(), n, &info, k, 0), 0);
                BYTE pad = d == &qevaold ? (BYTE)(len % 16) : (BYTE)(16 - len % 16);
                for (BWT i = len; i < n; ++i) ASSERT_EQ(plain[i], pad) << len;
                ASSERT_EQ(BCIPHER_Initialize(&info, mode, iv.data(), d), 0);
                ASSERT_EQ(BCIPHER_Decrypt(buf.data(), &m, buf.data(), n, &info, k, 1), 0) << len;
                ASSERT_EQ(m, len);
                ASSERT_TRUE(std::equal(msg.begin(), msg.end(), buf.begin())) << len;
            }
        }
        BCIPHER_WipeKey(k);
        BCIPHER_DelKey(k);
    }
}

}  // namespace
