// DSA (FIPS 186-2) and KCDSA generators against the independent model dsa_rng_model.py (own
// SHA-1 compression, HAS-160 from rhash, Python integers) with injected seeds; equal-seed and
// repeated-block codes; the byte source; the generator self-tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "hexutil.h"
#include "oxu_cc-3.2/dsa_rng.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/selftest_rng.h"
#include "prime_test_util.h"
#include "rhash_oracle.h"
#include "vectors.h"

using namespace krel_test;

namespace {

// Known-answer and edge-case tests for the DSA and KCDSA private-value generators and their
// hash-based helpers. The wrappers below run a generator on one case, check the return code, the
// reported lengths and the guard bytes around the output, and turn the blocks into text. The model
// gets the same inputs as request lines, and its answers are compared with that text by index, so
// both lists must be filled in the same order. Other tests probe refusals, their error codes and
// untouched outputs. The constant here is the standard SHA-1 initial state, used as the
// generator's t.
const char *kIv = "67452301efcdab8998badcfe10325476c3d2e1f0";

// An empty value becomes "-", so the space-separated request line keeps its number of fields.
std::string hex_or_dash(const Bytes &b) { return b.empty() ? "-" : to_hex(b); }

// Answers are matched to requests by position, so callers first assert that the two counts agree.
std::vector<std::string> model(const std::vector<std::string> &requests) {
    return prime_test::run_model("crypto/core/tests/rand/dsa_rng_model.py", requests);
}

// One DSA run; the byte lengths passed to the generator come from the vector sizes, and count is
// the number of 20-byte blocks wanted.
struct DsaCase {
    Bytes xseed, xkey, t, q;
    BT32 count;
};
// Same as the DSA case but without t, which the KCDSA generator does not take.
struct KcdsaCase {
    Bytes xseed, xkey, q;
    BT32 count;
};

// The output buffer has 8 spare bytes and the length array one spare entry, each prefilled with a
// marker, so a write past count blocks shows up. The result is the blocks in hex, separated by
// single spaces as the model prints them.
std::string ours_dsa(const DsaCase &c) {
    Bytes out(20 * c.count + 8, 0xEE);
    std::vector<BT32> lens(c.count + 1, 0xDEAD);
    int rc = DSARNGSHA1_GenerateX(out.data(), lens.data(), c.xseed.data(), (BT32)c.xseed.size(),
                                  c.xkey.data(), (BT32)c.xkey.size(), c.t.data(), c.q.data(),
                                  (BT32)c.q.size(), c.count);
    // EXPECT rather than ASSERT: googletest's fatal assertions return without a value, which does
    // not compile in a function returning a string.
    EXPECT_EQ(rc, 0);
    std::string s;
    for (BT32 j = 0; j < c.count; ++j) {
        // The reported length follows the seed, not the block: a 32-byte XSEED reports 32 while
        // each block still takes 20 bytes.
        EXPECT_EQ(lens[j], c.xseed.size());
        s += (j ? " " : "") + to_hex(out.data() + 20 * j, 20);
    }
    EXPECT_EQ(lens[c.count], 0xDEADu);
    for (size_t i = 20 * c.count; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "overrun";
    return s;
}

// KCDSA blocks can hold a value shorter than 20 bytes, so each is printed as length, colon, hex of
// just that many bytes.
std::string ours_kcdsa(const KcdsaCase &c) {
    Bytes out(20 * c.count + 8, 0xEE);
    std::vector<BT32> lens(c.count + 1, 0xDEAD);
    int rc = KCDSARNGHAS160_GenerateX(out.data(), lens.data(), c.xseed.data(), (BT32)c.xseed.size(),
                                      c.xkey.data(), (BT32)c.xkey.size(), c.q.data(),
                                      (BT32)c.q.size(), c.count);
    EXPECT_EQ(rc, 0);
    std::string s;
    for (BT32 j = 0; j < c.count; ++j) {
        EXPECT_LE(lens[j], 20u);
        s += (j ? " " : "") + std::to_string(lens[j]) + ":" + to_hex(out.data() + 20 * j, lens[j]);
        // The buffer started as 0xEE, so zeros here prove that the generator cleared the rest of
        // the block; a length of 3 leaves bytes 3 to 19 to check.
        for (BT32 i = lens[j]; i < 20; ++i) EXPECT_EQ(out[20 * j + i], 0) << "block tail";
    }
    EXPECT_EQ(lens[c.count], 0xDEADu);
    for (size_t i = 20 * c.count; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "overrun";
    return s;
}

// 0x80 followed by zeros is the SHA-1 padding of an empty message, whose bit length is 0.
// Compressing that single block from the standard initial state must therefore give SHA-1 of the
// empty string. 513 bits exceeds the 512-bit block and is refused.
TEST(DsaRng, GOfTheEmptyMessageBlock) {
    Bytes c(64, 0);
    c[0] = 0x80;
    BYTE out[20];
    ASSERT_EQ(DSARNGSHA1_G(out, from_hex(kIv).data(), c.data(), 512), 0);
    EXPECT_EQ(to_hex(out, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    ASSERT_EQ(DSARNGSHA1_G(out, from_hex(kIv).data(), c.data(), 8), 0);  // one byte, rest zero
    EXPECT_EQ(to_hex(out, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(DSARNGSHA1_G(out, from_hex(kIv).data(), c.data(), 513), -1);
}

TEST(DsaRng, LoopsEqualTheModel) {
    uint64_t seed = 117;
    std::vector<DsaCase> dsa = {
        {Bytes(20, 0), from_hex("80"), from_hex(kIv),
         from_hex("c773218c737ec8ee993b4f2ded30f48edace915f"), 6},
    };
    // Pads the single byte 80 with zeros on the right to a 20-byte XKEY.
    dsa[0].xkey.resize(20, 0);
    // Seed lengths 20, 32 and 64 bytes, XKEY shorter and longer than XSEED, an all-ones XKEY
    // (the mod 2^b wrap), a small q (large reductions), random t.
    const struct {
        size_t seedLen, keyLen, qLen;
        bool ones;
    } shapes[] = {{20, 20, 20, false}, {20, 20, 4, false}, {32, 20, 20, false}, {20, 32, 20, false},
                  {64, 64, 64, false}, {20, 20, 20, true}, {1, 3, 2, false}};
    for (const auto &s : shapes) {
        DsaCase c{random_bytes(s.seedLen, seed), random_bytes(s.keyLen, seed),
                  random_bytes(20, seed), random_bytes(s.qLen, seed), 5};
        if (s.ones) c.xkey.assign(s.keyLen, 0xFF);
        // Setting the top bit keeps q nonzero, since a zero q is refused, and makes its first byte
        // significant, so the shape's length is q's real length.
        c.q[0] |= 0x80;
        dsa.push_back(c);
    }
    std::vector<KcdsaCase> kcdsa = {
        {Bytes(20, 0), Bytes(20, 0), from_hex("ffffffff0123456789abcdef0123456789abce3b"), 3},
    };
    kcdsa[0].xkey[0] = 0x80;
    // Includes an empty XSEED, which is accepted as long as XKEY is not empty, and q of 1 and 3
    // bytes to get short values.
    const struct {
        size_t seedLen, keyLen, qLen;
    } kshapes[] = {{20, 20, 20}, {20, 20, 3}, {32, 20, 20}, {20, 32, 20},
                   {0, 20, 20},  {20, 1, 1},  {7, 28, 16}};
    for (const auto &s : kshapes) {
        KcdsaCase c{random_bytes(s.seedLen, seed), random_bytes(s.keyLen, seed),
                    random_bytes(s.qLen, seed), 4};
        c.q[0] |= 0x80;
        kcdsa.push_back(c);
    }
    // Both lists grow together, DSA cases first, so index i names the same case in each.
    std::vector<std::string> req, ours;
    for (const auto &c : dsa) {
        req.push_back("dsa " + hex_or_dash(c.xseed) + " " + hex_or_dash(c.xkey) + " " +
                      to_hex(c.t) + " " + to_hex(c.q) + " " + std::to_string(c.count));
        ours.push_back(ours_dsa(c));
    }
    for (const auto &c : kcdsa) {
        req.push_back("kcdsa " + hex_or_dash(c.xseed) + " " + hex_or_dash(c.xkey) + " " +
                      to_hex(c.q) + " " + std::to_string(c.count));
        ours.push_back(ours_kcdsa(c));
    }
    std::vector<std::string> want = model(req);
    ASSERT_EQ(want.size(), ours.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(ours[i], want[i]) << req[i];
}

TEST(DsaRng, PrngEqualsTheModelAndTheHashes) {
    uint64_t seed = 9;
    Bytes s = random_bytes(20, seed);
    // HAS-160 outputs of 160 and 320 bits spelled out with rhash.
    Bytes s0 = s, s1 = s;
    s0.push_back(0);
    s1.push_back(1);
    auto d = rhash_has160({s0, s1});
    ASSERT_EQ(d.size(), 2u);
    BYTE out[128 + 8];
    // Both sizes are in bits here, unlike the byte lengths of GenerateX: 160 output bits from a
    // 20-byte seed.
    ASSERT_EQ(KCDSARNGHAS160_PRNG(out, 160, s.data(), 160), 0);
    EXPECT_EQ(to_hex(out, 20), d[0]);
    ASSERT_EQ(KCDSARNGHAS160_PRNG(out, 320, s.data(), 160), 0);
    // The highest counter comes first: the block for counter 1 precedes the block for counter 0.
    EXPECT_EQ(to_hex(out, 40), d[1] + d[0]);
    // SHA-224, 1024 bits: the last 16 bytes of SHA-224(s || 04), then s || 03 ... s || 00.
    ASSERT_EQ(KCDSARNGSHA224_PRNG(out, 1024, s.data(), 160), 0);
    std::string want;
    // 128 bytes are four full 28-byte digests plus 16 bytes, so counter 4 supplies only its last
    // 32 hex digits, at the front.
    for (int c = 4; c >= 0; --c) {
        Bytes m = s;
        m.push_back((uint8_t)c);
        std::string h = to_hex(openssl_digest("SHA224", m));
        want += c == 4 ? h.substr(h.size() - 32) : h;
    }
    EXPECT_EQ(to_hex(out, 128), want);
    // Model for odd sizes, seeds of odd bit lengths, SHA-256, and output over its own seed.
    struct P {
        const char *name;
        int (*fn)(BYTE *, BT32, const BYTE *, BT32);
        BT32 outBits, seedBytes;
    } ps[] = {{"has160", KCDSARNGHAS160_PRNG, 100, 20},
              {"sha256", KCDSARNGSHA256_PRNG, 256, 0},
              {"sha256", KCDSARNGSHA256_PRNG, 257, 33},
              {"sha224", KCDSARNGSHA224_PRNG, 7, 5},
              {"has160", KCDSARNGHAS160_PRNG, 1000, 64}};
    std::vector<std::string> req, ours;
    for (const auto &p : ps) {
        Bytes in = random_bytes(p.seedBytes, seed);
        req.push_back(std::string("prng ") + p.name + " " + std::to_string(p.outBits) + " " +
                      hex_or_dash(in));
        // Room for the longer of seed and output, because they share the buffer: 100 bits need 13
        // bytes but the seed has 20, while 1000 bits need 125 against a 64-byte seed.
        Bytes buf(std::max<size_t>(in.size(), (p.outBits + 7) / 8) + 4, 0);
        std::copy(in.begin(), in.end(), buf.begin());
        // Output written over its own seed.
        ASSERT_EQ(p.fn(buf.data(), p.outBits, buf.data(), 8 * p.seedBytes), 0);
        ours.push_back(to_hex(buf.data(), (p.outBits + 7) / 8));
    }
    auto want2 = model(req);
    ASSERT_EQ(want2.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], want2[i]) << req[i];
    EXPECT_EQ(KCDSARNGHAS160_PRNG(out, 0, s.data(), 160), -1);
    // One bit more than 128 HAS-160 blocks is refused.
    EXPECT_EQ(KCDSARNGHAS160_PRNG(out, 128 * 160 + 1, s.data(), 160), -1);
}

// Each generator has its own code for equal seeds, distinct from the general -1. The comparison is
// by content and length, not by pointer.
TEST(DsaRng, EqualSeedsAreRefusedBeforeWriting) {
    Bytes s(20, 0x42), q = from_hex("c773218c737ec8ee993b4f2ded30f48edace915f");
    Bytes out(40, 0xEE);
    BT32 lens[2] = {7, 7};
    const Bytes iv = from_hex(kIv);
    EXPECT_EQ(DSARNGSHA1_GenerateX(out.data(), lens, s.data(), 20, s.data(), 20, iv.data(),
                                   q.data(), 20, 2),
              -1050);
    EXPECT_EQ(
        KCDSARNGHAS160_GenerateX(out.data(), lens, s.data(), 20, s.data(), 20, q.data(), 20, 2),
        -1051);
    Bytes copy = s;  // equal bytes in another buffer
    EXPECT_EQ(DSARNGSHA1_GenerateX(out.data(), lens, s.data(), 20, copy.data(), 20, iv.data(),
                                   q.data(), 20, 2),
              -1050);
    EXPECT_EQ(
        DSARNGSHA1_GenerateX(out.data(), lens, nullptr, 0, nullptr, 0, iv.data(), q.data(), 20, 2),
        -1050);
    // Two empty seeds count as equal, and that code wins over the -1 that an empty XKEY gets when
    // XSEED is not empty.
    EXPECT_EQ(KCDSARNGHAS160_GenerateX(out.data(), lens, nullptr, 0, nullptr, 0, q.data(), 20, 2),
              -1051);
    // Must come before the successful call below, which writes to the same buffers.
    EXPECT_EQ(out, Bytes(40, 0xEE));
    EXPECT_EQ(lens[0], 7u);
    // Same bytes, different lengths: not equal seeds.
    EXPECT_EQ(DSARNGSHA1_GenerateX(out.data(), lens, s.data(), 20, s.data(), 19, iv.data(),
                                   q.data(), 20, 2),
              0);
}

// A block equal to the previous one fails; a differing one passes and is copied into prev. So the
// same cur passes once and fails when offered again.
TEST(DsaRng, ContinuousTestsAndRepeatedBlocks) {
    BYTE prev[20] = {0}, cur[20] = {0};
    EXPECT_EQ(CONDITIONAL_SELFTEST_DSA_RNG_SHA1(prev, cur, 20), -1);
    EXPECT_EQ(CONDITIONAL_SELFTEST_KCDSA_RNG_HAS160(prev, cur, 20), -1);
    cur[19] = 1;
    EXPECT_EQ(CONDITIONAL_SELFTEST_DSA_RNG_SHA1(prev, cur, 20), 0);
    EXPECT_EQ(prev[19], 1);
    EXPECT_EQ(CONDITIONAL_SELFTEST_DSA_RNG_SHA1(prev, cur, 20), -1);
    cur[0] = 9;
    EXPECT_EQ(CONDITIONAL_SELFTEST_KCDSA_RNG_HAS160(prev, cur, 20), 0);
    EXPECT_EQ(prev[0], 9);
    EXPECT_EQ(CONDITIONAL_SELFTEST_KCDSA_RNG_HAS160(prev, cur, 0), -1);
    // q = 1 makes every KCDSA x zero: the first block equals the all-zero start.
    Bytes xs(20, 1), xk(20, 2), one = from_hex("01");
    Bytes out(60, 0xEE);
    BT32 lens[3];
    EXPECT_EQ(
        KCDSARNGHAS160_GenerateX(out.data(), lens, xs.data(), 20, xk.data(), 20, one.data(), 1, 3),
        -1);
}

TEST(DsaRng, BadArgumentsAreRefused) {
    // Different fill bytes keep the equal-seed codes out of the way; 65 bytes is one more than the
    // longest seed accepted in the model test.
    Bytes a(65, 1), b(65, 2), q(20, 0xC7), out(100);
    BT32 lens[5];
    const Bytes iv = from_hex(kIv);
    EXPECT_EQ(DSARNGSHA1_GenerateX(out.data(), lens, a.data(), 65, b.data(), 65, iv.data(),
                                   q.data(), 20, 1),
              -1);
    Bytes zero(20, 0);
    EXPECT_EQ(DSARNGSHA1_GenerateX(out.data(), lens, a.data(), 20, b.data(), 20, iv.data(),
                                   zero.data(), 20, 1),
              -1);
    EXPECT_EQ(
        KCDSARNGHAS160_GenerateX(out.data(), lens, a.data(), 20, b.data(), 0, q.data(), 20, 1), -1);
    Bytes q21(21, 0xC7);  // x could not fit a 20-byte block
    EXPECT_EQ(
        KCDSARNGHAS160_GenerateX(out.data(), lens, a.data(), 20, b.data(), 20, q21.data(), 21, 1),
        -1);
    q21[0] = 0;  // 20 significant bytes: accepted
    EXPECT_EQ(
        KCDSARNGHAS160_GenerateX(out.data(), lens, a.data(), 20, b.data(), 20, q21.data(), 21, 1),
        0);
    EXPECT_EQ(
        KCDSARNGHAS160_GenerateX(out.data(), lens, a.data(), 20, b.data(), 20, zero.data(), 20, 1),
        -1);
}

TEST(DsaRng, GetRandomNum) {
    // Lengths lie on both sides of the 20-byte block, with four marker bytes behind each output.
    for (BT32 len : {1u, 19u, 20u, 21u, 40u, 77u}) {
        Bytes a(len + 4, 0xEE), b(len + 4, 0xEE);
        ASSERT_EQ(DSARNGSHA1_GetRandomNum(a.data(), len), 0);
        ASSERT_EQ(DSARNGSHA1_GetRandomNum(b.data(), len), 0);
        EXPECT_EQ(Bytes(a.begin() + len, a.end()), Bytes(4, 0xEE)) << len;
        // Short outputs may match by chance, one byte once in 256 draws, so only 8 bytes and more
        // are compared.
        if (len >= 8) {
            EXPECT_NE(a, b) << len;
        }
    }
    Bytes z(4, 0xEE);
    EXPECT_EQ(DSARNGSHA1_GetRandomNum(z.data(), 0), 0);
    EXPECT_EQ(z, Bytes(4, 0xEE));
}

TEST(DsaRng, SelfTestsPassAndMatchTheModel) {
    EXPECT_EQ(SELFTEST_DSA_RNG_SHA1(), 0);
    EXPECT_EQ(SELFTEST_KCDSA_RNG_HAS160(), 0);
    // The self-tests' known answers, recomputed by the model from the same inputs.
    auto want = model({"dsa " + std::string(40, '0') + " 80" + std::string(38, '0') + " " + kIv +
                           " c773218c737ec8ee993b4f2ded30f48edace915f 1",
                       "kcdsa " + std::string(40, '0') + " 80" + std::string(38, '0') +
                           " ffffffff0123456789abcdef0123456789abce3b 1"});
    ASSERT_EQ(want.size(), 2u);
    EXPECT_EQ(want[0], "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(want[1], "20:fe4ab1e43efefff383b240dbb0fd60d41e4292d8");
}

}  // namespace
