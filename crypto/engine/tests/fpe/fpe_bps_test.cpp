// The BPS BC cipher (vexobps) through the EX entry points: the SP 800-38G FF3 samples and the
// npm ff3 package on random inputs (FF3 under K and T is BPS under the reversed key and
// half-reversed tweak), the model's vectors for radices above 36, and the refusals.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <sstream>

#include "fpe_test_util.h"
#include "vectors.h"

using namespace krel_test;

namespace {

// FF3's key and tweak as BPS takes them.
Bytes bps_key(Bytes k) {
    std::reverse(k.begin(), k.end());
    return k;
}
Bytes bps_tweak(Bytes t) {
    std::reverse(t.begin(), t.begin() + 4);
    std::reverse(t.begin() + 4, t.end());
    return t;
}

const SymmAlgDesc *aes_for(size_t keyLen) { return keyLen == 16 ? &rijndael : &rijndael256; }

// One call through the front end; out gets the digits on success and stays 0xEE-filled else.
int bps_call(const SymmAlgDesc *cipher, const Bytes &key, BWT radix, const Bytes &tweak,
             const Digits &in, bool enc, Digits *out) {
    Key k(cipher, key);
    FPEParameterSet ps;
    memset(&ps, 0, sizeof ps);
    int rc = VEXOFPE_InitializeEx(&ps, k.get(), radix, nullptr, 0, nullptr, 0, 0, &vexobps, cipher,
                                  nullptr);
    if (rc != 0) return rc;
    Bytes src = pack(in, 1), dst(src.size(), 0xEE);
    BWT outLen = 0;
    rc = (enc ? VEXOFPE_EncryptEx : VEXOFPE_DecryptEx)(dst.data(), &outLen, src.data(),
                                                       (BWT)src.size(), &ps, k.get(), tweak.data(),
                                                       (BWT)tweak.size(), nullptr);
    FPEParameterSet_Free(&ps);
    if (rc == 0) {
        EXPECT_EQ(outLen, in.size());
    }
    *out = unpack(dst, 1);
    return rc;
}

// Encrypts under every AES form of this key size, in place and not, and decrypts back.
void check_everywhere(const Bytes &key, BWT radix, const Bytes &tweak, const Digits &pt,
                      const Digits &ct, const std::string &where) {
    for (const SymmAlgDesc *c : aes_descriptors(key.size())) {
        SCOPED_TRACE(where + ": " + cipher_name(c));
        Digits got;
        ASSERT_EQ(bps_call(c, key, radix, tweak, pt, true, &got), 0);
        EXPECT_EQ(got, ct);
        ASSERT_EQ(bps_call(c, key, radix, tweak, ct, false, &got), 0);
        EXPECT_EQ(got, pt);
        // the exported cipher itself, with out == in
        Key k(c, key);
        Bytes buf = pack(pt, 1);
        ASSERT_EQ(
            FPE_BPS_BC(buf.data(), buf.data(), (BWT)buf.size(), k.get(), tweak.data(), c, radix, 1),
            0);
        EXPECT_EQ(unpack(buf, 1), ct);
    }
}

TEST(FpeBps, Ff3Samples) {
    auto cases = read_cavp(vector_path("fpe/ff3-samples.txt"));
    ASSERT_EQ(cases.size(), 10u);
    for (const auto &v : cases) {
        check_everywhere(bps_key(from_hex(v.at("Key"))), (BWT)std::stoul(v.at("Radix")),
                         bps_tweak(from_hex(v.at("Tweak"))), radix36(v.at("PT")),
                         radix36(v.at("CT")), "sample " + v.at("Sample"));
    }
}

// Radices above 36 (no FF3 peer takes them) and an odd split, frozen from the model; the
// i386 build reads the same file.
TEST(FpeBps, ModelVectors) {
    auto cases = read_cavp(vector_path("fpe/bps-model.txt"));
    ASSERT_FALSE(cases.empty());
    for (const auto &v : cases) {
        check_everywhere(from_hex(v.at("Key")), (BWT)std::stoul(v.at("Radix")),
                         from_hex(v.at("Tweak")), parse_digits(v.at("PT")),
                         parse_digits(v.at("CT")), "line " + std::to_string(v.line));
    }
}

struct Case {
    BWT radix;
    Bytes key, tweak;  // as FF3 takes them
    Digits pt;
};

std::vector<Digits> run_ff3(const std::vector<Case> &cases) {
    std::ostringstream f;
    for (const Case &c : cases) {
        f << "encrypt " << c.radix << " " << to_hex(c.key) << " " << to_hex(c.tweak) << " "
          << join_digits(c.pt) << "\n";
    }
    return run_node_oracle("ff3.mjs", f.str());
}

// Radix 2..36 over the lengths ff3 takes (a 10^6 domain up to the 96-bit limit), 16- and
// 32-byte keys. Radices below 8 go to the cipher directly: the front end starts at 8.
TEST(FpeBps, MatchesFf3OnRandomInputs) {
    uint64_t seed = 20261215;
    std::vector<Case> cases;
    for (int j = 0; j < 300; j++) {
        Bytes r = random_bytes(4, seed);
        Case c;
        c.radix = 2 + r[0] % 35;
        BWT lo = (BWT)std::ceil(std::log(1e6) / std::log((double)c.radix));
        BWT hi = 2 * (BWT)std::floor(96 / std::log2((double)c.radix));
        c.pt.resize(lo + r[1] % (hi - lo + 1));
        c.key = random_bytes(r[2] % 2 ? 32 : 16, seed);
        c.tweak = random_bytes(8, seed);
        Bytes digits = random_bytes(c.pt.size(), seed);
        for (size_t k = 0; k < c.pt.size(); k++) c.pt[k] = digits[k] % c.radix;
        cases.push_back(c);
    }
    std::vector<Digits> expected = run_ff3(cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t j = 0; j < cases.size(); j++) {
        const Case &c = cases[j];
        SCOPED_TRACE("case " + std::to_string(j) + " radix " + std::to_string(c.radix) + " n " +
                     std::to_string(c.pt.size()));
        Bytes key = bps_key(c.key), tweak = bps_tweak(c.tweak);
        if (c.radix >= 8) {
            check_everywhere(key, c.radix, tweak, c.pt, expected[j], "front end");
            continue;
        }
        const SymmAlgDesc *cipher = aes_for(key.size());
        Key k(cipher, key);
        Bytes buf = pack(c.pt, 1);
        ASSERT_EQ(FPE_BPS_BC(buf.data(), buf.data(), (BWT)buf.size(), k.get(), tweak.data(), cipher,
                             c.radix, 1),
                  0);
        EXPECT_EQ(unpack(buf, 1), expected[j]);
        ASSERT_EQ(FPE_BPS_BC(buf.data(), buf.data(), (BWT)buf.size(), k.get(), tweak.data(), cipher,
                             c.radix, 0),
                  0);
        EXPECT_EQ(unpack(buf, 1), c.pt);
    }
}

// Longest strings within the 96-bit halves, round trips, and which tweak half feeds which rounds.
TEST(FpeBps, LimitsAndTweakHalves) {
    uint64_t seed = 7;
    Bytes key = random_bytes(16, seed), tweak = random_bytes(8, seed);
    struct {
        BWT radix, longest;
    } limits[] = {{10, 56}, {16, 48}, {36, 36}, {256, 24}, {8, 64}};
    for (auto l : limits) {
        SCOPED_TRACE("radix " + std::to_string(l.radix));
        Digits pt(l.longest), ct, back;
        for (BWT j = 0; j < l.longest; j++) pt[j] = (l.radix - 1 - j) % l.radix;
        ASSERT_EQ(bps_call(&rijndael, key, l.radix, tweak, pt, true, &ct), 0);
        EXPECT_NE(ct, pt);
        for (BWT d : ct) EXPECT_LT(d, l.radix);
        ASSERT_EQ(bps_call(&rijndael, key, l.radix, tweak, ct, false, &back), 0);
        EXPECT_EQ(back, pt);
        Digits over(l.longest + 1, 0);
        EXPECT_EQ(bps_call(&rijndael, key, l.radix, tweak, over, true, &ct),
                  FPE_ERR_ENCRYPT_LENGTH);
        EXPECT_EQ(bps_call(&rijndael, key, l.radix, tweak, over, false, &ct),
                  FPE_ERR_DECRYPT_LENGTH);
    }
    // Byte 0 reaches only the odd rounds and byte 4 only the even ones: each alone must change
    // the output, and the two changes differ.
    Digits pt = {1, 2, 3, 4, 5, 6, 7}, base, odd, even;
    Bytes t0 = tweak, t4 = tweak;
    t0[0] ^= 1;
    t4[4] ^= 1;
    ASSERT_EQ(bps_call(&rijndael, key, 10, tweak, pt, true, &base), 0);
    ASSERT_EQ(bps_call(&rijndael, key, 10, t0, pt, true, &odd), 0);
    ASSERT_EQ(bps_call(&rijndael, key, 10, t4, pt, true, &even), 0);
    EXPECT_NE(base, odd);
    EXPECT_NE(base, even);
    EXPECT_NE(odd, even);
}

TEST(FpeBps, Refusals) {
    Bytes key(16, 0x2B), tweak(8, 0x11);
    FPEParameterSet ps;
    memset(&ps, 0, sizeof ps);
    Key k(&rijndael, key);
    // initialisation: radix bounds, block size, and the set's bounds
    EXPECT_EQ(VEXOFPE_InitializeEx(&ps, k.get(), 7, nullptr, 0, nullptr, 0, 0, &vexobps, &rijndael,
                                   nullptr),
              FPE_ERR_RADIX);
    EXPECT_EQ(VEXOFPE_InitializeEx(&ps, k.get(), 257, nullptr, 0, nullptr, 0, 0, &vexobps,
                                   &rijndael, nullptr),
              FPE_ERR_RADIX);
    EXPECT_EQ(
        VEXOFPE_InitializeEx(&ps, k.get(), 10, nullptr, 0, nullptr, 0, 0, &vexobps, &tdes, nullptr),
        -1);
    EXPECT_EQ(VEXOFPE_InitializeEx(&ps, k.get(), 10, nullptr, 0, nullptr, 0, 0, &vexobps, nullptr,
                                   nullptr),
              -1);
    EXPECT_EQ(VEXOFPE_Initialize(&ps, 10, &vexobps, &rijndael, nullptr), FPE_ERR_ALGORITHM);
    ASSERT_EQ(VEXOFPE_InitializeEx(&ps, k.get(), 10, nullptr, 0, nullptr, 0, 0, &vexobps, &rijndael,
                                   nullptr),
              0);
    EXPECT_EQ(ps.minLength, 2u);
    EXPECT_EQ(ps.maxLength, 56u);

    // calls: nothing is written on a refusal
    struct {
        const char *what;
        BWT length;
        BWT digit;  // value of every digit
        bool nullKey;
        BWT tweakLen;
        int enc, dec;
    } rows[] = {
        {"n 1", 1, 3, false, 8, FPE_ERR_ENCRYPT_LENGTH, FPE_ERR_DECRYPT_LENGTH},
        {"n 57", 57, 3, false, 8, FPE_ERR_ENCRYPT_LENGTH, FPE_ERR_DECRYPT_LENGTH},
        {"digit 10", 10, 10, false, 8, FPE_ERR_DIGIT, FPE_ERR_DIGIT},
        {"null key", 10, 3, true, 8, FPE_ERR_NULL_KEY, FPE_ERR_NULL_KEY},
        {"tweak 7", 10, 3, false, 7, -1, -1},
        {"tweak 9", 10, 3, false, 9, -1, -1},
        {"n 2", 2, 3, false, 8, 0, 0},
    };
    Bytes tw(9, 0x11);
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        Bytes in(r.length, (BYTE)r.digit), dst(r.length, 0xEE);
        BWT outLen = 1234;
        const void *kk = r.nullKey ? nullptr : k.get();
        EXPECT_EQ(VEXOFPE_EncryptEx(dst.data(), &outLen, in.data(), r.length, &ps, kk, tw.data(),
                                    r.tweakLen, nullptr),
                  r.enc);
        if (r.enc != 0) {
            EXPECT_EQ(dst, Bytes(r.length, 0xEE));
            EXPECT_EQ(outLen, 1234u);
        }
        EXPECT_EQ(VEXOFPE_DecryptEx(dst.data(), &outLen, in.data(), r.length, &ps, kk, tw.data(),
                                    r.tweakLen, nullptr),
                  r.dec);
    }
    BYTE none[10];
    EXPECT_EQ(FPE_BPS_BC(none, none, 10, k.get(), tweak.data(), &tdes, 10, 1), -1);
    FPEParameterSet_Free(&ps);
}

TEST(FpeBps, DigitStringHelpers) {
    BYTE b[5] = {1, 2, 3, 4, 5};
    Rev_String(b, 5);
    EXPECT_EQ(Bytes(b, b + 5), (Bytes{5, 4, 3, 2, 1}));
    Rev_String(b, 4);
    EXPECT_EQ(Bytes(b, b + 5), (Bytes{2, 3, 4, 5, 1}));
    Rev_String(b, 1);
    Rev_String(nullptr, 3);
    EXPECT_EQ(b[0], 2);

    // 2^64 + 1 in radix 10 and 256, both ways
    struct {
        BWT radix;
        Bytes digits;
    } rows[] = {{10, {1, 8, 4, 4, 6, 7, 4, 4, 0, 7, 3, 7, 0, 9, 5, 5, 1, 6, 1, 7}},
                {256, {0, 1, 0, 0, 0, 0, 0, 0, 0, 1}}};
    for (auto &r : rows) {
        MINT x, want;
        MINT_SetByHexString(&want, "10000000000000001");
        ASSERT_EQ(NUM2Radix(&x, r.digits.data(), (BWT)r.digits.size(), r.radix), 0);
        EXPECT_EQ(MINT_Compare(&x, &want), 0) << r.radix;
        Bytes back(r.digits.size(), 0xEE);
        Radix2NUM(back.data(), &x, (BWT)back.size(), r.radix);
        EXPECT_EQ(back, r.digits) << r.radix;
    }
}

}  // namespace
