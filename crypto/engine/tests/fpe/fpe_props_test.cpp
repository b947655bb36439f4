// What vectors cannot show: every cipher is a permutation of whole small domains, outputs stay
// below the radix, tweak and key matter, the plain and EX forms agree (except ms at radix 256),
// and the kept quirks of tweak handling and the VAES3 subkey behave as documented.
#include <gtest/gtest.h>

#include <set>

#include "fpe_test_util.h"
#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/seed.h"

using namespace krel_test;

namespace {

const Bytes kKey16 = from_hex("000102030405060708090a0b0c0d0e0f");

FpeSetup setup(Alg alg, bool ex, int width, BWT radix) {
    FpeSetup s;
    s.alg = alg;
    s.ex = ex;
    s.width = width;
    s.radix = radix;
    s.hash = &sha256;
    s.key = kKey16;
    s.tweak = alg == Alg::Vaes3 ? Digits{3, 1, 4} : Digits{7, 0, 9};
    return s;
}

Digits digits_of(uint64_t x, BWT radix, size_t n) {
    Digits d(n);
    for (size_t j = n; j-- > 0;) {
        d[j] = (BWT)(x % radix);
        x /= radix;
    }
    return d;
}

// Every string of the domain maps to a distinct string of it, and back.
TEST(FpeProps, PermutationOfSmallDomains) {
    struct Domain {
        BWT radix;
        size_t n;
    };
    const Domain domains[] = {{10, 2}, {10, 3}, {10, 4}, {2, 8}};
    for (Alg alg : {Alg::FF1, Alg::Ms, Alg::Ml, Alg::Vaes3}) {
        for (bool ex : {false, true}) {
            if (alg == Alg::Vaes3 && !ex) continue;
            for (const Domain &dom : domains) {
                // the other forms start at radix 8
                if (dom.radix < 8 && alg != Alg::Vaes3) {
                    continue;
                }
                FpeSetup s = setup(alg, ex, 1, dom.radix);
                SCOPED_TRACE(s.describe() + " n " + std::to_string(dom.n));
                uint64_t size = 1;
                for (size_t j = 0; j < dom.n; j++) size *= dom.radix;
                std::set<Digits> seen;
                for (uint64_t x = 0; x < size; x++) {
                    Digits pt = digits_of(x, dom.radix, dom.n);
                    Digits ct = s.encrypt(pt);
                    for (BWT d : ct) ASSERT_LT(d, dom.radix);
                    seen.insert(ct);
                    ASSERT_EQ(s.decrypt(ct), pt);
                }
                EXPECT_EQ(seen.size(), size) << "two strings share a ciphertext";
            }
        }
    }
}

// One tweak or key byte changed gives another ciphertext; outputs stay below odd radices.
TEST(FpeProps, TweakAndKeyMatterAndDigitsStayInRange) {
    for (Alg alg : {Alg::FF1, Alg::Ms, Alg::Ml, Alg::Vaes3}) {
        for (bool ex : {false, true}) {
            if (alg == Alg::Vaes3 && !ex) continue;
            for (int width : {1, 2}) {
                if (alg == Alg::Vaes3 && width == 2) continue;
                for (BWT radix : {11u, 37u, 255u, 1000u, 65535u}) {
                    if (radix > (width == 1 ? 256u : 65536u)) continue;
                    FpeSetup s = setup(alg, ex, width, radix);
                    SCOPED_TRACE(s.describe());
                    Digits pt(12);
                    for (size_t j = 0; j < pt.size(); j++) pt[j] = (BWT)((j * 131 + 7) % radix);
                    Digits ct = s.encrypt(pt);
                    for (BWT d : ct) ASSERT_LT(d, radix);
                    EXPECT_EQ(s.decrypt(ct), pt);
                    FpeSetup t = s;
                    t.tweak[1] ^= 1;
                    EXPECT_NE(t.encrypt(pt), ct) << "tweak ignored";
                    FpeSetup k = s;
                    k.key[5] ^= 0x40;
                    EXPECT_NE(k.encrypt(pt), ct) << "key ignored";
                }
            }
        }
    }
}

// Plain and EX compute the same function, counter start included. The hashed forms with byte
// digits at radix 256 differ (their shared prefix has 0 for the radix's high byte in the plain
// form, 1 in the EX form); radix 255 does not.
TEST(FpeProps, PlainEqualsEx) {
    uint64_t seed = 42;
    for (Alg alg : {Alg::FF1, Alg::Ms, Alg::Ml}) {
        for (int width : {1, 2}) {
            for (BWT radix : {8u, 10u, 26u, 255u, 256u, 4096u, 65536u}) {
                if (radix > (width == 1 ? 256u : 65536u)) continue;
                for (size_t n : {2u, 9u, 16u, 19u, 25u}) {
                    if (n < (radix < 10 ? 8u : 2u)) continue;
                    if (alg == Alg::Ms && n > (radix <= 256 ? 28u : 14u)) continue;
                    FpeSetup plain = setup(alg, false, width, radix);
                    Bytes r = random_bytes(n + 16, seed);
                    plain.tweak.assign(r.begin() + n, r.begin() + n + (r[0] % 12));
                    if (alg != Alg::Ms && r[1] % 2)
                        plain.counter = Bytes(r.begin(), r.begin() + 16);
                    FpeSetup ex = plain;
                    ex.ex = true;
                    Digits pt(n);
                    for (size_t j = 0; j < n; j++)
                        pt[j] = (BWT)(r[j] * 257u + r[n - 1 - j]) % radix;
                    SCOPED_TRACE(plain.describe() + " n " + std::to_string(n));
                    bool differ = alg != Alg::FF1 && width == 1 && radix == 256;
                    if (differ) {
                        EXPECT_NE(plain.encrypt(pt), ex.encrypt(pt));
                    } else {
                        EXPECT_EQ(plain.encrypt(pt), ex.encrypt(pt));
                    }
                }
            }
        }
    }
}

// The plain 16-bit forms use the low byte of each FF1 tweak unit; ms and ml read their plain
// 16-bit tweak as digits in the radix, so the high byte counts there.
TEST(FpeProps, SixteenBitTweakUnits) {
    FpeSetup ff1 = setup(Alg::FF1, false, 2, 1000);
    Digits pt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ff1.tweak = {0x39, 0x38};
    Digits low = ff1.encrypt(pt);
    ff1.tweak = {0x139, 0x238};
    EXPECT_EQ(ff1.encrypt(pt), low);
    FpeSetup ml = setup(Alg::Ml, false, 2, 1000);
    ml.tweak = {0x39, 0x38};
    low = ml.encrypt(pt);
    ml.tweak = {0x139, 0x238};
    EXPECT_NE(ml.encrypt(pt), low);
}

// The hash prefix: five bytes for an empty tweak, 4 + bT for a tweak of zero digits.
TEST(FpeProps, HashPrefix) {
    Key key(&rijndael, kKey16);
    struct Case {
        BWT radix;
        Bytes tweak;
        Bytes prefix;
    };
    const Case cases[] = {
        {10, {}, {0, 10, 0, 16, 0}},
        {10, {0, 0, 0}, {0, 10, 3, 16, 0, 0}},  // 10^3 - 1 needs 10 bits
        {10, {9, 9, 9}, {0, 10, 3, 16, 0x03, 0xE7}},
        {256, {1, 2}, {1, 0, 2, 16, 1, 2}},         // EX forms write the radix's high byte
        {1000, {0xFF}, {3, 0xE8, 1, 16, 0, 0xFF}},  // EX tweak digits are bytes, unchecked
    };
    for (const Case &c : cases) {
        FPEParameterSet ps = {};
        ASSERT_EQ(VEXOFPE_InitializeEx(
                      &ps, key.get(), c.radix, nullptr, 0, c.tweak.data(), (BWT)c.tweak.size(), 16,
                      c.radix > 256 ? &vexoffxms16ex : &vexoffxmsex, &rijndael, &sha256),
                  0);
        EXPECT_EQ(Bytes(ps.precomputed, ps.precomputed + ps.precomputedLen), c.prefix);
        FPEParameterSet_Free(&ps);
    }
    FpeSetup empty = setup(Alg::Ms, true, 1, 10), zeros = empty;
    empty.tweak = {};
    zeros.tweak = {0, 0, 0};
    Digits pt = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_NE(empty.encrypt(pt), zeros.encrypt(pt));
}

// The VAES3 subkey: the tweak fills the field right-aligned, VAES3_KENGEN makes the same key as
// initialisation, an empty tweak gives E_K([r][0][n][0...]), and a 256-bit cipher hands the
// rounds to its 128-bit member.
TEST(FpeProps, Vaes3Subkey) {
    Bytes key32(32);
    for (int j = 0; j < 32; j++) key32[j] = (BYTE)(j * 11);
    for (const SymmAlgDesc *c : {&rijndael, &rijndael256}) {
        Bytes raw = c == &rijndael ? kKey16 : key32;
        Key key(c, raw);
        for (Bytes tweak : {Bytes{}, Bytes{0xA, 0x3, 0xF}, Bytes(26, 0xE)}) {
            FPEParameterSet ps = {};
            ASSERT_EQ(VEXOFPE_InitializeEx(&ps, key.get(), 36, nullptr, 0, tweak.data(),
                                           (BWT)tweak.size(), 20, &vexovaes3, c, nullptr),
                      0);
            EXPECT_EQ(ps.cipherAlg, (AlgDesc)&rijndael);
            ASSERT_NE(ps.subKey, nullptr);
            // expected: E_K(T) with T built by hand
            BYTE T[16] = {36, (BYTE)tweak.size(), 20};
            for (size_t j = 0; j < tweak.size(); j++) {
                size_t pos = 26 - tweak.size() + j;
                T[3 + pos / 2] |= (BYTE)(pos % 2 == 0 ? tweak[j] << 4 : tweak[j]);
            }
            c->EncryptBlock(T, key.get()->roundKey);
            EXPECT_EQ(Bytes(ps.subKey->keyMat, ps.subKey->keyMat + ps.subKey->keyMatLen),
                      Bytes(T, T + 16));
            if (c == &rijndael) {
                Key made(&rijndael, raw);
                ASSERT_EQ(
                    VAES3_KENGEN(made.get(), tweak.data(), (BWT)tweak.size(), 20, 36, &rijndael),
                    0);
                EXPECT_EQ(Bytes(made.get()->keyMat, made.get()->keyMat + 16), Bytes(T, T + 16));
            }
            FPEParameterSet_Free(&ps);
        }
    }
    Key key(&rijndael, kKey16);
    EXPECT_EQ(VAES3_KENGEN(key.get(), Bytes(27, 0).data(), 27, 20, 36, &rijndael), -1);
    EXPECT_EQ(VAES3_KENGEN(key.get(), nullptr, 0, 20, 36, &rijndael256), -1);  // not its key
    // the subkey depends on n: the same digits under sets for 16 and for 15 digits
    FpeSetup s16 = setup(Alg::Vaes3, true, 1, 10);
    Digits pt16(16, 3), pt15(15, 3);
    Digits c16 = s16.encrypt(pt16), c15 = s16.encrypt(pt15);
    c16.pop_back();
    EXPECT_NE(c16, c15);
}

}  // namespace

namespace {

// The plain FF1 driver takes a machine-word path for the built-in round functions when the
// halves fit 64 bits; a descriptor with the same slots behind a wrapper takes the general path
// through the exported round function. Both must agree.
int wrapped_round(FPE_PLAIN_ROUND_ARGS) {
    return F4ARBBYTE(out, m, B, lenB, n, radix, cipherAlg, hashAlg, key, tweak, tweakLen,
                     counterStart, u, rounds, i);
}
const FpeAlgorithm kGeneralFf1 = {FPE_FORM_PLAIN,
                                  1,
                                  1,
                                  {wrapped_round, BLOCK_ADDBYTE, BLOCK_SUBBYTE, FSE2BYTE, FSD2BYTE},
                                  {},
                                  {},
                                  {}};

TEST(FpeProps, WordPathEqualsGeneralPath) {
    uint64_t seed = 7;
    Key key(&rijndael, kKey16);
    for (int j = 0; j < 200; j++) {
        Bytes r = random_bytes(64, seed);
        BWT radix = 8 + r[0] % 249;
        BWT n = (radix < 10 ? 8 : 2) + r[1] % 30;
        BWT t = r[2] % 24;
        Bytes in(n);
        for (BWT k = 0; k < n; k++) in[k] = (BYTE)(r[3 + k] % radix);
        Bytes fast(n), general(n), back(n);
        BWT len;
        FPEParameterSet a = {}, b = {};
        ASSERT_EQ(VEXOFPE_Initialize(&a, radix, &vexoffx, &rijndael, nullptr), 0);
        ASSERT_EQ(VEXOFPE_Initialize(&b, radix, &kGeneralFf1, &rijndael, nullptr), 0);
        ASSERT_EQ(VEXOFPE_Encrypt(fast.data(), &len, in.data(), n, &a, key.get(), r.data() + 34, t,
                                  nullptr),
                  0);
        ASSERT_EQ(VEXOFPE_Encrypt(general.data(), &len, in.data(), n, &b, key.get(), r.data() + 34,
                                  t, nullptr),
                  0);
        EXPECT_EQ(fast, general) << "radix " << radix << " n " << n;
        ASSERT_EQ(VEXOFPE_Decrypt(back.data(), &len, general.data(), n, &a, key.get(),
                                  r.data() + 34, t, nullptr),
                  0);
        EXPECT_EQ(back, in);
        FPEParameterSet_Free(&a);
        FPEParameterSet_Free(&b);
    }
}

}  // namespace

namespace {

// The other block ciphers of the core: FF1 and ml agree between plain and EX and invert; VAES3
// runs its rounds on the 128-bit member of the family.
TEST(FpeProps, OtherCiphers) {
    struct C {
        const SymmAlgDesc *cipher;
        size_t keyLen;
    };
    const C ciphers[] = {{&aria, 16}, {&aria256, 32}, {&seed, 16}, {&tdes, 24}};
    for (const C &c : ciphers) {
        for (Alg alg : {Alg::FF1, Alg::Ml}) {
            FpeSetup s = setup(alg, false, 1, 10);
            s.cipher = c.cipher;
            s.key = Bytes(c.keyLen, 0x5C);
            Digits pt = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2, 6, 4};
            Digits ct = s.encrypt(pt);
            FpeSetup ex = s;
            ex.ex = true;
            EXPECT_EQ(ex.encrypt(pt), ct) << s.describe();
            EXPECT_EQ(ex.decrypt(ct), pt) << s.describe();
            EXPECT_NE(ct, pt);
        }
    }
    Key key(&aria256, Bytes(32, 0x11));
    FPEParameterSet ps = {};
    ASSERT_EQ(VEXOFPE_InitializeEx(&ps, key.get(), 10, nullptr, 0, nullptr, 0, 12, &vexovaes3,
                                   &aria256, nullptr),
              0);
    EXPECT_EQ(ps.cipherAlg, (AlgDesc)&aria);
    EXPECT_EQ(ps.subKey->alg, (AlgDesc)&aria);
    FPEParameterSet_Free(&ps);
}

}  // namespace

namespace {

// A 10-byte tweak with b = 8 (radix 10, 19-digit halves): tweak and pad run past one block, so
// the EX form's precomputed work buffer spans two blocks before the round byte.
TEST(FpeProps, TweakAndPadPastOneBlock) {
    for (BWT n : {37u, 38u}) {
        FpeSetup plain = setup(Alg::FF1, false, 1, 10);
        plain.tweak = {0x39, 0x38, 0x37, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 0x30};
        FpeSetup ex = plain;
        ex.ex = true;
        Digits pt(n);
        for (BWT j = 0; j < n; j++) pt[j] = (j * 3 + 1) % 10;
        Digits ct = plain.encrypt(pt);
        EXPECT_EQ(ex.encrypt(pt), ct) << "n " << n;
        EXPECT_EQ(ex.decrypt(ct), pt);
    }
}

}  // namespace
