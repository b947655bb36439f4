// The AES-based small-block tweakable cipher and its cycle-walking layer.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "fpe_test_util.h"
#include "hexutil.h"
#include "vectors.h"

namespace {

using krel_test::from_hex;
using Bytes = std::vector<BYTE>;

Bytes rand_bytes(std::mt19937 &g, size_t n) {
    Bytes b(n);
    for (auto &x : b) x = (BYTE)g();
    return b;
}

struct Ctx {
    Bcfpe1Context c{};
    BWT n = 0;
    Ctx(const Bytes &key, const Bytes &tweak, BWT width) : n(width) {
        EXPECT_EQ(BCFPE1_Initialize(&c, key.data(), (BWT)key.size(), tweak.data(), 16, n), 0);
    }
    Bytes enc(Bytes b) const {
        b.resize(16);
        BCFPE1_EncryptWord(b.data(), &c, n);
        return b;
    }
    Bytes dec(Bytes b) const {
        b.resize(16);
        BCFPE1_DecryptWord(b.data(), &c, n);
        return b;
    }
};

// The n-bit value v in block layout (msb first from the top of byte 0).
Bytes block_of(uint32_t v, BWT n) {
    Bytes b(16, 0);
    uint64_t x = (uint64_t)v << (32 - n);
    for (int i = 0; i < 4; i++) b[i] = (BYTE)(x >> (24 - 8 * i));
    return b;
}

uint32_t value_of(const Bytes &b, BWT n) {
    uint32_t x = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    return x >> (32 - n);
}

// Clears the bits beyond n, and says whether any was set.
bool beyond_n_set(const Bytes &b, BWT n) {
    for (BWT bit = n; bit < 128; bit++) {
        if (b[bit / 8] & (0x80 >> (bit % 8))) return true;
    }
    return false;
}

TEST(Bcfpe1, RoundCounts) {
    struct {
        BWT n, keyBits, rounds;
    } cases[] = {
        {8, 128, 34},          {15, 128, 34},  {16, 128, 26},  {24, 128, 24},  {47, 128, 24},
        {48, 128, 20},         {127, 128, 20}, {128, 128, 10}, {128, 192, 12}, {128, 256, 14},
        {8, 256, 58},          {8, 192, 46},   {16, 192, 32},  {16, 256, 38},  {40, 256, 30},
        {56, 192, 22},         {7, 128, 0},    {129, 128, 0},  {0, 128, 0},    {64, 100, 0},
        {0xFFFFFFFFu, 128, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(getNRound(c.n, c.keyBits), c.rounds) << c.n << " " << c.keyBits;
    }
}

// Active bytes of the two forms, as lists of (byte, mask).
TEST(Bcfpe1, StateForms) {
    struct {
        BWT n;
        std::vector<std::pair<int, BYTE>> odd, even;
    } cases[] = {
        {8, {{0, 0xFF}}, {{0, 0xFF}}},
        {9, {{0, 0xFF}, {15, 0x80}}, {{0, 0xFF}, {1, 0x80}}},
        {40,
         {{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}, {4, 0xFF}},
         {{0, 0xFF}, {4, 0xFF}, {5, 0xFF}, {10, 0xFF}, {15, 0xFF}}},
        {127, {}, {}},
        {7, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        Bytes odd(16, 0xFF), even(16, 0xFF), wantOdd(16, 0), wantEven(16, 0);
        oddMask(odd.data(), c.n);
        evenMask(even.data(), c.n);
        for (auto p : c.odd) wantOdd[p.first] = p.second;
        for (auto p : c.even) wantEven[p.first] = p.second;
        if (c.n == 127) {
            // Every byte whole but the partial one, which sits at byte 15 or 1.
            wantOdd.assign(16, 0xFF), wantEven.assign(16, 0xFF);
            wantOdd[15] = 0xFE, wantEven[1] = 0xFE;
        }
        EXPECT_EQ(odd, wantOdd);
        EXPECT_EQ(even, wantEven);
    }
    Bytes all(16, 0xFF), m = all;
    oddMask(m.data(), 128);
    EXPECT_EQ(m, all);
    evenMask(m.data(), 128);
    EXPECT_EQ(m, all);
}

TEST(Bcfpe1, StateConversions) {
    // FIPS 197 MixColumns example column, and the row swap.
    Bytes s = from_hex("db135345f20a225c01010101c6c6c6c6");
    MixColumns(s.data());
    EXPECT_EQ(s, from_hex("8e4da1bc9fdc589d01010101c6c6c6c6"));
    swapBytes(s.data());
    EXPECT_EQ(s, from_hex("8ebca14d9f9d58dc01010101c6c6c6c6"));
    Bytes r = from_hex("000102030405060708090a0b0c0d0e0f");
    shiftRows(r.data());
    EXPECT_EQ(r, from_hex("00050a0f04090e03080d02070c01060b"));
    std::mt19937 g(3);
    for (BWT n = 8; n <= 128; n++) {
        SCOPED_TRACE(n);
        Bytes b = rand_bytes(g, 16), st(16), back(16), clean = b;
        for (BWT bit = n; bit < 128; bit++) clean[bit / 8] &= (BYTE) ~(0x80 >> (bit % 8));
        setPosIn(st.data(), b.data(), n, 1);
        setPosOut(back.data(), st.data(), n, 2);
        EXPECT_EQ(back, clean);
        Bytes st2(16);
        setPosIn(st2.data(), b.data(), n, 2);
        setPosOut(back.data(), st2.data(), n, 1);
        EXPECT_EQ(back, clean);
        if (n % 8 == 0) {
            EXPECT_EQ(st, st2);
        }
    }
}

// Every width's inverse linear layer exists: no singular block anywhere.
TEST(Bcfpe1, EveryWidthBuildsItsTables) {
    for (BWT n = 8; n <= 128; n++) EXPECT_EQ(GenDecMatrix(n), 0) << n;
    EXPECT_EQ(GenTables(7), FPE_ERR_ENCRYPT_LENGTH);
    EXPECT_EQ(GenTables(129), FPE_ERR_ENCRYPT_LENGTH);
}

TEST(Bcfpe1, InitializationRefusesBadParameters) {
    Bytes key(32, 1), tweak(16, 2);
    struct {
        BWT keyLen, tweakLen, n;
        int rc;
    } cases[] = {
        {16, 16, 7, FPE_ERR_ENCRYPT_LENGTH},
        {16, 16, 129, FPE_ERR_ENCRYPT_LENGTH},
        {16, 16, 0, FPE_ERR_ENCRYPT_LENGTH},
        {15, 16, 64, -1},
        {0, 16, 64, -1},
        {20, 16, 64, -1},
        {33, 16, 64, -1},
        {16, 15, 64, -1},
        {16, 17, 64, -1},
        {16, 16, 8, 0},
        {24, 16, 128, 0},
        {32, 16, 77, 0},
    };
    for (const auto &c : cases) {
        Bcfpe1Context ctx{};
        EXPECT_EQ(BCFPE1_Initialize(&ctx, key.data(), c.keyLen, tweak.data(), c.tweakLen, c.n),
                  c.rc)
            << c.keyLen << " " << c.tweakLen << " " << c.n;
        if (c.rc != 0) {
            // An unusable context leaves blocks untouched.
            Bytes b(16, 0x5A), before = b;
            BCFPE1_EncryptWord(b.data(), &ctx, c.n);
            BCFPE1_DecryptWord(b.data(), &ctx, c.n);
            EXPECT_EQ(b, before);
        }
    }
}

// FIPS 197 appendix A: the last round keys of the three expansions.
TEST(Bcfpe1, KeyScheduleIsAesAt128Bits) {
    struct {
        const char *key, *last;
        BWT rounds;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "d014f9a8c9ee2589e13f0cc8b6630ca6", 10},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "e98ba06f448c773c8ecc720401002202",
         12},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "fe4890d1e6188d0b046df344706c631e", 14},
    };
    Bytes tweak(16, 0);
    for (const auto &c : cases) {
        Bytes key = from_hex(c.key);
        Ctx x(key, tweak, 128);
        ASSERT_EQ(x.c.rounds, c.rounds);
        EXPECT_EQ(Bytes(x.c.encKeys[0], x.c.encKeys[0] + 16), Bytes(key.begin(), key.begin() + 16));
        EXPECT_EQ(Bytes(x.c.encKeys[c.rounds], x.c.encKeys[c.rounds] + 16), from_hex(c.last));
        EXPECT_EQ(Bytes(x.c.decKeys[0], x.c.decKeys[0] + 16), from_hex(c.last));
        EXPECT_EQ(Bytes(x.c.decKeys[c.rounds], x.c.decKeys[c.rounds] + 16),
                  Bytes(key.begin(), key.begin() + 16));
    }
}

TEST(Bcfpe1, TweakSchedule) {
    Bytes key(32, 7);
    Ctx z(key, Bytes(16, 0), 8);  // 58 rounds: the whole schedule field
    ASSERT_EQ(z.c.rounds, 58);
    EXPECT_EQ(Bytes(z.c.encTweaks[0], z.c.encTweaks[0] + 16), Bytes(16, 0));
    EXPECT_EQ(Bytes(z.c.encTweaks[1], z.c.encTweaks[1] + 16), Bytes(16, 0x63));
    for (int i = 2; i <= 58; i++) {
        EXPECT_NE(Bytes(z.c.encTweaks[i], z.c.encTweaks[i] + 16), Bytes(16, 0)) << i;
    }
    EXPECT_EQ(Bytes(z.c.decTweaks[0], z.c.decTweaks[0] + 16),
              Bytes(z.c.encTweaks[58], z.c.encTweaks[58] + 16));
    // The first value is each tweak word with its bytes reversed.
    Bytes tw = from_hex("000102030405060708090a0b0c0d0e0f");
    Ctx t(key, tw, 8);
    EXPECT_EQ(Bytes(t.c.encTweaks[0], t.c.encTweaks[0] + 16),
              from_hex("03020100070605040b0a09080f0e0d0c"));
}

// With the tweak values zeroed the 128-bit form is AES with rows 1 and 3 swapped on output.
TEST(Bcfpe1, ZeroTweakAt128BitsIsAes) {
    std::mt19937 g(11);
    const EVP_CIPHER *ciphers[] = {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()};
    for (int ki = 0; ki < 3; ki++) {
        Bytes key = rand_bytes(g, 16 + 8 * ki);
        Ctx x(key, rand_bytes(g, 16), 128);
        // Zero tweak values: the rounds then add the round keys alone.
        memset(x.c.encTweaks, 0, sizeof x.c.encTweaks);
        memset(x.c.decTweaks, 0, sizeof x.c.decTweaks);
        for (int r = 0; r <= x.c.rounds; r++) {
            for (int c = 0; c < 4; c++) {
                const BYTE *k = x.c.encKeys[r] + 4 * c, *d = x.c.decKeys[r] + 4 * c;
                x.c.roundWords[r][c] = k[0] | k[1] << 8 | k[2] << 16 | (uint32_t)k[3] << 24;
                x.c.decRoundWords[r][c] = d[0] | d[1] << 8 | d[2] << 16 | (uint32_t)d[3] << 24;
            }
        }
        for (int i = 0; i < 20; i++) {
            Bytes pt = rand_bytes(g, 16), ref(32);
            EVP_CIPHER_CTX *e = EVP_CIPHER_CTX_new();
            int len = 0;
            ASSERT_EQ(EVP_EncryptInit_ex(e, ciphers[ki], nullptr, key.data(), nullptr), 1);
            EVP_CIPHER_CTX_set_padding(e, 0);
            ASSERT_EQ(EVP_EncryptUpdate(e, ref.data(), &len, pt.data(), 16), 1);
            EVP_CIPHER_CTX_free(e);
            ref.resize(16);
            for (int c = 0; c < 4; c++) std::swap(ref[4 * c + 1], ref[4 * c + 3]);
            EXPECT_EQ(x.enc(pt), ref);
            EXPECT_EQ(x.dec(ref), pt);
        }
    }
}

// Small widths: the whole domain is permuted and decryption inverts it.
TEST(Bcfpe1, SmallWidthsArePermutations) {
    std::mt19937 g(5);
    for (BWT n = 8; n <= 20; n++) {
        SCOPED_TRACE(n);
        Ctx x(rand_bytes(g, 16), rand_bytes(g, 16), n);
        std::vector<bool> seen(1u << n);
        for (uint32_t v = 0; v < (1u << n); v++) {
            Bytes c = x.enc(block_of(v, n));
            ASSERT_FALSE(beyond_n_set(c, n)) << v;
            uint32_t y = value_of(c, n);
            ASSERT_FALSE(seen[y]) << v;
            seen[y] = true;
            ASSERT_EQ(value_of(x.dec(c), n), v);
        }
    }
}

// Every width and key size: round trips, clean output, junk beyond n ignored.
TEST(Bcfpe1, RoundTripsAtEveryWidth) {
    std::mt19937 g(6);
    for (BWT n = 8; n <= 128; n++) {
        for (size_t keyLen : {16, 24, 32}) {
            SCOPED_TRACE(std::to_string(n) + "/" + std::to_string(keyLen));
            Ctx x(rand_bytes(g, keyLen), rand_bytes(g, 16), n);
            for (int i = 0; i < 8; i++) {
                Bytes junk = rand_bytes(g, 16), clean = junk;
                for (BWT bit = n; bit < 128; bit++) clean[bit / 8] &= (BYTE) ~(0x80 >> (bit % 8));
                Bytes c = x.enc(junk);
                ASSERT_EQ(c, x.enc(clean));
                ASSERT_FALSE(beyond_n_set(c, n));
                ASSERT_EQ(x.dec(c), clean);
                ASSERT_EQ(x.dec(junk), x.dec(clean));
            }
        }
    }
}

TEST(Bcfpe1, TweakChangesOutput) {
    std::mt19937 g(7);
    for (BWT n : {8, 9, 40, 127, 128}) {
        Bytes key = rand_bytes(g, 16), t1 = rand_bytes(g, 16), t2 = t1;
        t2[15] ^= 1;
        Ctx a(key, t1, n), b(key, t2, n);
        int differ = 0;
        for (uint32_t v = 0; v < 64; v++) differ += a.enc(block_of(v, 8)) != b.enc(block_of(v, 8));
        EXPECT_GT(differ, 32) << n;
    }
}

// Contexts of several widths used alternately, also from several threads at once: tables of
// one width never disturb another.
TEST(Bcfpe1, WidthsAndThreadsDoNotInterfere) {
    std::mt19937 g(8);
    const BWT widths[] = {16, 24, 61};
    std::vector<Ctx> ctxs;
    std::vector<std::vector<Bytes>> plain(3), expect(3);
    for (int w = 0; w < 3; w++) ctxs.emplace_back(rand_bytes(g, 24), rand_bytes(g, 16), widths[w]);
    for (int w = 0; w < 3; w++) {
        for (int i = 0; i < 50; i++) {
            Bytes p = rand_bytes(g, 16);
            p = ctxs[w].dec(ctxs[w].enc(p));  // cleared beyond n
            plain[w].push_back(p);
            expect[w].push_back(ctxs[w].enc(p));
        }
    }
    // A context initialised for another width afterwards changes nothing.
    Ctx other(rand_bytes(g, 16), rand_bytes(g, 16), 100);
    for (int i = 0; i < 50; i++) {
        for (int w = 0; w < 3; w++) {
            EXPECT_EQ(ctxs[w].enc(plain[w][i]), expect[w][i]);
            EXPECT_EQ(ctxs[w].dec(expect[w][i]), plain[w][i]);
        }
    }
    std::vector<std::thread> threads;
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            int w = t % 3;
            for (int round = 0; round < 20; round++) {
                for (int i = 0; i < 50; i++) {
                    if (ctxs[w].enc(plain[w][i]) != expect[w][i]) bad[t]++;
                    if (ctxs[w].dec(expect[w][i]) != plain[w][i]) bad[t]++;
                }
            }
            // Fresh widths built concurrently.
            Bytes key(16, (BYTE)t), tw(16, 3);
            Bcfpe1Context c{};
            BWT n = 90 + (BWT)t;
            if (BCFPE1_Initialize(&c, key.data(), 16, tw.data(), 16, n) != 0) bad[t]++;
            Bytes b(16, 0x33), p;
            for (BWT bit = n; bit < 128; bit++) b[bit / 8] &= (BYTE) ~(0x80 >> (bit % 8));
            p = b;
            BCFPE1_EncryptWord(b.data(), &c, n);
            BCFPE1_DecryptWord(b.data(), &c, n);
            if (b != p) bad[t]++;
        });
    }
    for (auto &t : threads) t.join();
    for (int t = 0; t < 8; t++) EXPECT_EQ(bad[t], 0) << t;
}

// A context used with another width than its own does nothing.
TEST(Bcfpe1, WrongWidthLeavesBlock) {
    Ctx x(Bytes(16, 1), Bytes(16, 2), 16);
    Bytes b(16, 0x42), before = b;
    BCFPE1_EncryptWord(b.data(), &x.c, 24);
    EXPECT_EQ(b, before);
}

// Vectors frozen from the byte-level model at every width and key size; the same file must
// come out of the x86-64 and the i386 builds.
TEST(Bcfpe1, ModelVectors) {
    auto cases = krel_test::read_cavp(krel_test::vector_path("fpe/bcfpe1-model.txt"));
    ASSERT_EQ(cases.empty(), false);
    for (const auto &v : cases) {
        if (!v.has("N")) continue;  // the cycle-walking cases
        SCOPED_TRACE("line " + std::to_string(v.line));
        BWT n = (BWT)std::stoul(v.at("N"));
        Ctx x(from_hex(v.at("Key")), from_hex(v.at("Tweak")), n);
        Bytes pt = from_hex(v.at("PT")), ct = from_hex(v.at("CT"));
        EXPECT_EQ(x.enc(pt), ct);
        EXPECT_EQ(x.dec(ct), pt);
    }
}

TEST(Bcfpe1, ModelFileMatchesModel) {
    std::string cmd = std::string(KREL_PYTHON) + " " +
                      krel_test::source_path("crypto/engine/tests/fpe/bcfpe1_model.py") +
                      " check " +
                      krel_test::source_path("testsupport/vectors/fpe/bcfpe1-model.txt");
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
}

// ---- Cycle walking ----

struct Walk {
    Bcfpe1Context c{};
    int init(BWT radix, BWT length, BWT keyLen = 16) {
        Bytes key(keyLen, 0x2B), tweak(16, 0x11);
        return BCFPE1_CW_Initialize(&c, key.data(), keyLen, tweak.data(), 16, radix, length);
    }
};

// Digit strings frozen from the model's cycle walking (the "Radix" cases of the model file).
TEST(Bcfpe1Walk, ModelVectors) {
    int checked = 0;
    for (const auto &v : krel_test::read_cavp(krel_test::vector_path("fpe/bcfpe1-model.txt"))) {
        if (!v.has("Radix")) continue;
        SCOPED_TRACE("line " + std::to_string(v.line));
        BWT radix = (BWT)std::stoul(v.at("Radix"));
        Bytes key = from_hex(v.at("Key")), tweak = from_hex(v.at("Tweak"));
        Bytes pt = from_hex(v.at("PT")), ct = from_hex(v.at("CT"));
        BWT len = (BWT)pt.size(), outLen = 0;
        Bcfpe1Context c{};
        ASSERT_EQ(
            BCFPE1_CW_Initialize(&c, key.data(), (BWT)key.size(), tweak.data(), 16, radix, len), 0);
        Bytes out(len);
        ASSERT_EQ(BCFPE1_CW_Encrypt(out.data(), &outLen, pt.data(), len, &c), 0);
        EXPECT_EQ(out, ct);
        ASSERT_EQ(BCFPE1_CW_Decrypt(out.data(), &outLen, ct.data(), len, &c), 0);
        EXPECT_EQ(out, pt);

        // The walk on the number itself: N = r^len, X in ceil(n/8) big-endian bytes.
        MINT N, X, Y;
        ASSERT_EQ(NUM2Radix(&X, pt.data(), len, radix), 0);
        ASSERT_EQ(NUM2Radix(&Y, ct.data(), len, radix), 0);
        MINT_SetByInteger(&N, 1);
        for (BWT i = 0; i < len; i++) MINT_MultInteger(&N, &N, radix);
        BWT L = (MINT_GetBitLength(&N) + 7) / 8;
        Bytes block(16, 0), want(16, 0);
        MINT_WriteLSNByteInByteArray(block.data(), L, &X);
        MINT_WriteLSNByteInByteArray(want.data(), L, &Y);
        Bytes start = block;
        EXPECT_GE(CycleWalking_Encrypt(block.data(), L, &N, &c), 1);
        EXPECT_EQ(block, want);
        EXPECT_GE(CycleWalking_Decrypt(block.data(), L, &N, &c), 1);
        EXPECT_EQ(block, start);
        ++checked;
    }
    EXPECT_EQ(checked, 14);
}

// The walk counts its block operations: every ciphertext on the way that is not below N costs
// one more, and a start below N always ends below it.
TEST(Bcfpe1Walk, WalkCountsItsSteps) {
    Walk w;
    ASSERT_EQ(w.init(16, 2), 0);  // N = 256, n = 9: about half of the 9-bit values lie outside
    MINT N;
    MINT_SetByInteger(&N, 256);
    int total = 0, longest = 0;
    for (BWT v = 0; v < 256; v++) {
        Bytes block(16, 0);
        block[0] = (BYTE)(v >> 8), block[1] = (BYTE)v;
        // The steps one by one through the block cipher, in its layout (9 bits msb first).
        Bytes t = block_of(v, 9);
        int steps = 0;
        do {
            BCFPE1_EncryptWord(t.data(), &w.c, 9);
            ++steps;
        } while (value_of(t, 9) >= 256);
        int ops = CycleWalking_Encrypt(block.data(), 2, &N, &w.c);
        ASSERT_EQ(ops, steps) << v;
        EXPECT_EQ((BWT)block[0] << 8 | block[1], value_of(t, 9)) << v;
        for (int i = 2; i < 16; i++) EXPECT_EQ(block[i], 0) << v;
        total += ops;
        longest = std::max(longest, ops);
    }
    EXPECT_GT(longest, 1);
    EXPECT_LT(total, 3 * 256);
}

TEST(Bcfpe1Walk, WalkRefusals) {
    Walk w;
    ASSERT_EQ(w.init(10, 4), 0);  // N = 10000, n = 14, two bytes
    MINT N, wide, narrow;
    MINT_SetByInteger(&N, 10000);
    MINT_SetByInteger(&wide, 20000);   // 15 bits
    MINT_SetByInteger(&narrow, 8000);  // 13 bits
    Bytes block = {0x27, 0x0f}, at_limit = {0x27, 0x10}, above = {0xff, 0xff};
    block.resize(16), at_limit.resize(16), above.resize(16);
    Bcfpe1Context fresh{};
    struct {
        const char *what;
        BYTE *block;
        BWT byteLen;
        const MINT *limit;
        const Bcfpe1Context *ctx;
        int enc, dec;
    } cases[] = {
        {"uninitialised context", block.data(), 2, &N, &fresh, FPE_ERR_ALGORITHM,
         FPE_ERR_ALGORITHM},
        {"null context", block.data(), 2, &N, nullptr, FPE_ERR_ALGORITHM, FPE_ERR_ALGORITHM},
        {"null block", nullptr, 2, &N, &w.c, FPE_ERR_ENCRYPT_LENGTH, FPE_ERR_DECRYPT_LENGTH},
        {"null limit", block.data(), 2, nullptr, &w.c, FPE_ERR_ENCRYPT_LENGTH,
         FPE_ERR_DECRYPT_LENGTH},
        {"limit of another width (15 bits)", block.data(), 2, &wide, &w.c, FPE_ERR_ENCRYPT_LENGTH,
         FPE_ERR_DECRYPT_LENGTH},
        {"limit of another width (13 bits)", block.data(), 2, &narrow, &w.c, FPE_ERR_ENCRYPT_LENGTH,
         FPE_ERR_DECRYPT_LENGTH},
        {"byteLen 1", block.data(), 1, &N, &w.c, FPE_ERR_ENCRYPT_LENGTH, FPE_ERR_DECRYPT_LENGTH},
        {"byteLen 3", block.data(), 3, &N, &w.c, FPE_ERR_ENCRYPT_LENGTH, FPE_ERR_DECRYPT_LENGTH},
        {"start equal to N", at_limit.data(), 2, &N, &w.c, FPE_ERR_DIGIT, FPE_ERR_DIGIT},
        {"start above N", above.data(), 2, &N, &w.c, FPE_ERR_DIGIT, FPE_ERR_DIGIT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes before = c.block ? Bytes(c.block, c.block + 16) : Bytes();
        EXPECT_EQ(CycleWalking_Encrypt(c.block, c.byteLen, c.limit, c.ctx), c.enc);
        EXPECT_EQ(CycleWalking_Decrypt(c.block, c.byteLen, c.limit, c.ctx), c.dec);
        if (c.block) {
            EXPECT_EQ(Bytes(c.block, c.block + 16), before);
        }
    }
    // The largest start below N is walked.
    EXPECT_GE(CycleWalking_Encrypt(block.data(), 2, &N, &w.c), 1);
    EXPECT_LT((BWT)block[0] << 8 | block[1], 10000u);
}

TEST(Bcfpe1Walk, InitializationLimits) {
    struct {
        BWT radix, length, keyLen;
        int rc;
        BWT width;
    } cases[] = {
        {10, 4, 16, 0, 14},
        {16, 2, 16, 0, 9},
        {2, 7, 16, 0, 8},
        {2, 127, 16, 0, 128},
        {10, 38, 32, 0, 127},
        {256, 15, 24, 0, 121},
        {2, 128, 16, FPE_ERR_ENCRYPT_LENGTH, 0},
        {2, 6, 16, FPE_ERR_ENCRYPT_LENGTH, 0},
        {10, 2, 16, FPE_ERR_ENCRYPT_LENGTH, 0},
        {10, 39, 16, FPE_ERR_ENCRYPT_LENGTH, 0},
        {256, 16, 16, FPE_ERR_ENCRYPT_LENGTH, 0},
        {10, 0, 16, FPE_ERR_ENCRYPT_LENGTH, 0},
        {1, 100, 16, FPE_ERR_RADIX, 0},
        {257, 2, 16, FPE_ERR_RADIX, 0},
        {0, 8, 16, FPE_ERR_RADIX, 0},
        {10, 8, 17, -1, 0},
    };
    for (const auto &c : cases) {
        Walk w;
        EXPECT_EQ(w.init(c.radix, c.length, c.keyLen), c.rc) << c.radix << "^" << c.length;
        if (c.rc == 0) {
            EXPECT_EQ(w.c.width, c.width) << c.radix << "^" << c.length;
        } else {
            Bytes d(c.length + 1, 0), out(d.size());
            BWT outLen = 0;
            EXPECT_EQ(BCFPE1_CW_Encrypt(out.data(), &outLen, d.data(), c.length, &w.c),
                      FPE_ERR_ALGORITHM);
        }
    }
}

TEST(Bcfpe1Walk, CallErrors) {
    Walk w;
    ASSERT_EQ(w.init(10, 6), 0);
    Bytes d = {1, 2, 3, 4, 5, 6}, out(8);
    BWT outLen = 0;
    EXPECT_EQ(BCFPE1_CW_Encrypt(out.data(), &outLen, d.data(), 5, &w.c), FPE_ERR_ENCRYPT_LENGTH);
    EXPECT_EQ(BCFPE1_CW_Decrypt(out.data(), &outLen, d.data(), 7, &w.c), FPE_ERR_DECRYPT_LENGTH);
    d[3] = 10;
    EXPECT_EQ(BCFPE1_CW_Encrypt(out.data(), &outLen, d.data(), 6, &w.c), FPE_ERR_DIGIT);
    EXPECT_EQ(BCFPE1_CW_Decrypt(out.data(), &outLen, d.data(), 6, &w.c), FPE_ERR_DIGIT);
    EXPECT_EQ(outLen, 0u);
}

// Radix 10 at every accepted length, with in-place calls and the all-zero string.
TEST(Bcfpe1Walk, DecimalRoundTrips) {
    std::mt19937 g(9);
    for (BWT len = 3; len <= 38; len++) {
        SCOPED_TRACE(len);
        Walk w;
        ASSERT_EQ(w.init(10, len), 0);
        for (int i = 0; i < 20; i++) {
            Bytes d(len);
            if (i > 0) {
                for (auto &x : d) x = (BYTE)(g() % 10);
            }
            Bytes c(len), back(len);
            BWT outLen = 0;
            ASSERT_EQ(BCFPE1_CW_Encrypt(c.data(), &outLen, d.data(), len, &w.c), 0);
            EXPECT_EQ(outLen, len);
            for (BYTE x : c) ASSERT_LT(x, 10);
            if (i == 0) {
                EXPECT_NE(c, d);
            }
            back = c;
            ASSERT_EQ(BCFPE1_CW_Decrypt(back.data(), &outLen, back.data(), len, &w.c), 0);
            EXPECT_EQ(back, d);
        }
    }
}

// Small domains entirely: radix 10 length 3 (n = 10) and radix 16 length 2 (N = 2^8, n = 9).
TEST(Bcfpe1Walk, SmallDomainsArePermutations) {
    struct {
        BWT radix, length;
    } cases[] = {{10, 3}, {16, 2}, {2, 7}, {3, 5}};
    for (const auto &c : cases) {
        Walk w;
        ASSERT_EQ(w.init(c.radix, c.length), 0);
        BWT N = 1;
        for (BWT i = 0; i < c.length; i++) N *= c.radix;
        std::vector<bool> seen(N);
        for (BWT v = 0; v < N; v++) {
            Bytes d(c.length), out(c.length), back(c.length);
            for (BWT i = 0, x = v; i < c.length; i++, x /= c.radix)
                d[c.length - 1 - i] = (BYTE)(x % c.radix);
            BWT outLen;
            ASSERT_EQ(BCFPE1_CW_Encrypt(out.data(), &outLen, d.data(), c.length, &w.c), 0);
            BWT y = 0;
            for (BYTE x : out) {
                ASSERT_LT(x, c.radix);
                y = y * c.radix + x;
            }
            ASSERT_FALSE(seen[y]);
            seen[y] = true;
            ASSERT_EQ(BCFPE1_CW_Decrypt(back.data(), &outLen, out.data(), c.length, &w.c), 0);
            ASSERT_EQ(back, d);
        }
    }
}

TEST(Bcfpe1Walk, FrontEnd) {
    Bcfpe1Context ctx{};
    FPEParameterSet ps{};
    Bytes key(16, 9), tweak(16, 4);
    EXPECT_EQ(VEXOFPE_InitializeEx(&ps, &ctx, 10, key.data(), 16, tweak.data(), 16, 2, &vexobcfpe1,
                                   nullptr, nullptr),
              FPE_ERR_ENCRYPT_LENGTH);
    EXPECT_EQ(VEXOFPE_InitializeEx(&ps, &ctx, 300, key.data(), 16, tweak.data(), 16, 8, &vexobcfpe1,
                                   nullptr, nullptr),
              FPE_ERR_RADIX);
    ASSERT_EQ(VEXOFPE_InitializeEx(&ps, &ctx, 10, key.data(), 16, tweak.data(), 16, 16, &vexobcfpe1,
                                   nullptr, nullptr),
              0);
    Bytes d = {4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, c(16), back(16);
    BWT outLen = 0;
    ASSERT_EQ(VEXOFPE_EncryptEx(c.data(), &outLen, d.data(), 16, &ps, &ctx, nullptr, 0, nullptr),
              0);
    EXPECT_NE(c, d);
    ASSERT_EQ(VEXOFPE_DecryptEx(back.data(), &outLen, c.data(), 16, &ps, &ctx, nullptr, 0, nullptr),
              0);
    EXPECT_EQ(back, d);
    EXPECT_EQ(VEXOFPE_EncryptEx(c.data(), &outLen, d.data(), 15, &ps, &ctx, nullptr, 0, nullptr),
              FPE_ERR_ENCRYPT_LENGTH);
    EXPECT_EQ(VEXOFPE_EncryptEx(c.data(), &outLen, d.data(), 16, &ps, nullptr, nullptr, 0, nullptr),
              FPE_ERR_NULL_KEY);
    FPEParameterSet_Free(&ps);
}

}  // namespace
