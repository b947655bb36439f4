// MINT conversions, comparison, addition, subtraction, shifts and bitwise operations: the exact
// word counts of edge cases, and the record limit (nothing is written past 130 words).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hexutil.h"
#include "mint_test_util.h"

using namespace mint_test;
using krel_test::Bytes;
using krel_test::from_hex;  // bytes; mint_hex gives a MINT
using krel_test::to_hex;

namespace {

using W = std::vector<BT32>;

// A record between two canaries: any write outside it shows.
struct Guarded {
    BT32 before[8];
    MINT x;
    BT32 after[8];
    // Filling the whole object first gives both canaries their pattern, and it also leaves a
    // nonsense count in x. The count is therefore set to 0 afterwards, which makes x a valid zero
    // before any test uses it.
    Guarded() {
        memset(this, 0xC3, sizeof *this);
        x.count = 0;
    }
    // Sees changes only within the 8 words on either side of x, so a write landing further away
    // would go unnoticed.
    bool intact() const {
        for (int i = 0; i < 8; ++i)
            if (before[i] != 0xC3C3C3C3u || after[i] != 0xC3C3C3C3u) return false;
        return true;
    }
};

// The bytes are read most significant first, while the words are stored least significant first.
// The count is the byte length divided by 4, rounded up, so 5 bytes give 2 words.
MINT of_bytes(const std::string &hex) {
    Bytes b = from_hex(hex);
    MINT x;
    EXPECT_EQ(MINT_SetByByteArray(&x, b.data(), (BWT)b.size()), 0);
    return x;
}

std::string bytes_out(const MINT &x) {
    std::vector<BYTE> out(4 * MINT_MAX_WORDS + 4, 0xEE);
    // The odd starting length matters for the case that expects no output: an empty string can
    // only come back if the writer really stored 0.
    BWT len = 12345;
    MINT_WriteInByteArray(out.data(), &len, &x);
    return to_hex(out.data(), len);
}

// The result always has n bytes: a longer value loses its upper bytes and a shorter one gets zero
// bytes in front. The one extra byte in the array is a canary for a write past n.
std::string lsn(const MINT &x, BWT n) {
    std::vector<BYTE> out(n + 1, 0xEE);
    MINT_WriteLSNByteInByteArray(out.data(), n, &x);
    EXPECT_EQ(out[n], 0xEE) << "wrote past n";
    return to_hex(out.data(), n);
}

std::string buffer_out(const MINT &x) {
    std::vector<BYTE> out(4 + 4 * MINT_MAX_WORDS);
    BWT len = 0;
    // EXPECT_EQ takes its arguments by reference, so len is compared after the call has set it.
    // The writer must return the same length that it stores.
    EXPECT_EQ(MINT_WriteToBuffer(out.data(), &len, &x), len);
    return to_hex(out.data(), len);
}

std::string text(void (*w)(char *, const MINT *), const MINT &x) {
    // The room is that of the structure form, the longest of the three: 17 + 12 * 130 = 1577
    // characters with the terminator. The filler is not zero, so the writer has to end the string
    // itself.
    std::vector<char> out(17 + 12 * MINT_MAX_WORDS, 'Z');
    w(out.data(), &x);
    return out.data();
}

TEST(MintBasic, ByteArrays) {
    MINT x = of_bytes("0000000001");  // leading zero bytes give a zero top word
    EXPECT_EQ(words_of(x), (W{1, 0}));
    EXPECT_EQ(MINT_GetBitLength(&x), 1u);
    EXPECT_EQ(bytes_out(x), "01");
    // The stored form is a 4-byte count, most significant byte first, and then the words from the
    // top one down: 2, 0, 1.
    EXPECT_EQ(buffer_out(x), "000000020000000000000001");

    MINT z;
    MINT_SetByInteger(&z, 0);
    EXPECT_EQ(z.count, 0u);
    EXPECT_EQ(bytes_out(z), "00");
    EXPECT_EQ(buffer_out(z), "00000000");
    EXPECT_EQ(bytes_out(of_bytes("00000000")), "");  // count 1, one zero word: no byte
    EXPECT_EQ(of_bytes("").count, 0u);

    MINT v = of_bytes("0102030405");
    EXPECT_EQ(words_of(v), (W{0x02030405, 0x01}));
    EXPECT_EQ(lsn(v, 3), "030405");
    EXPECT_EQ(lsn(v, 8), "0000000102030405");
    EXPECT_EQ(lsn(v, 5), "0102030405");
    EXPECT_EQ(lsn(v, 4), "02030405");
    EXPECT_EQ(lsn(z, 4), "00000000");
    EXPECT_EQ(bytes_out(of_bytes("00ABCDEF12")), "abcdef12");
    EXPECT_EQ(bytes_out(of_bytes("0102030405060708")), "0102030405060708");
}

// Eight digits fill a word and leading zeros count as digits, so 16 digits give two words even
// when the upper one is zero. The single digit "0" is the exception: it gives count 0, whereas
// "00" gives one zero word.
TEST(MintBasic, HexText) {
    struct Case {
        const char *text;
        int rc;
        W words;
    } cases[] = {
        {"1f", 0, {31}},
        {"1F", 0, {31}},
        {"0x1F", -1, {}},
        {"00", 0, {0}},
        {"0", 0, {}},
        {"", 0, {}},
        {"123456789", 0, {0x23456789, 1}},
        {"00000000FFFFFFFF", 0, {0xFFFFFFFF, 0}},
        {"abcdefABCDEF", 0, {0xEFABCDEF, 0xABCD}},
        {"12 3", -1, {}},
        {"-1", -1, {}},
        {"1\n", -1, {}},
        {"G", -1, {}},
        {"123456789g", -1, {}},
    };
    for (const Case &c : cases) {
        MINT x;
        // The record starts with a large non-zero count, so the refused strings show that a
        // failure resets the count to 0 and does not just leave the record alone.
        memset(&x, 0x77, sizeof x);
        EXPECT_EQ(MINT_SetByHexString(&x, c.text), c.rc) << c.text;
        EXPECT_EQ(words_of(x), c.words) << c.text;
    }
}

TEST(MintBasic, TextWriters) {
    // The plain form drops the leading zeros of the top word only. The spaced form prints 8 digits
    // and a space for each word, the last included, and the structure form lists the words from
    // the lowest up.
    MINT x = words({1, 0xABCD});
    EXPECT_EQ(text(MINT_WriteInHexString, x), "ABCD00000001");
    EXPECT_EQ(text(MINT_WriteInHexStringBWT, x), "0000ABCD 00000001 ");
    MINT s = words({0x89ABCDEF, 1});
    EXPECT_EQ(text(MINT_WriteInStructForm, s), "{{0x00000002}, {0x89ABCDEF, 0x00000001}}");
    MINT z = words({});
    EXPECT_EQ(text(MINT_WriteInHexString, z), "0");
    EXPECT_EQ(text(MINT_WriteInHexStringBWT, z), "00000000");
    EXPECT_EQ(text(MINT_WriteInStructForm, z), "{{0}}");
    // Zero words that are counted differ from count 0: the plain form strips them down to an empty
    // string, not "0".
    MINT zw = words({0, 0});
    EXPECT_EQ(text(MINT_WriteInHexString, zw), "");
    EXPECT_EQ(text(MINT_WriteInHexStringBWT, zw), "00000000 00000000 ");
    EXPECT_EQ(text(MINT_WriteInHexString, words({0x0F, 0})), "F");

    // The largest record fits the stated room exactly.
    MINT big = words(W(MINT_MAX_WORDS, 0xFFFFFFFF));
    EXPECT_EQ(text(MINT_WriteInHexString, big).size(), 8u * MINT_MAX_WORDS);
    EXPECT_EQ(text(MINT_WriteInHexStringBWT, big).size(), 9u * MINT_MAX_WORDS);
    // The count part "{{0x00000082}, {" takes 16 characters, 130 words with their separators take
    // 12 * 130 - 2, and the closing braces take 2. That makes 1576, plus 1 for the terminator.
    EXPECT_EQ(text(MINT_WriteInStructForm, big).size() + 1, 17u + 12 * MINT_MAX_WORDS);

    // Each print function puts the label first and a newline last, and the spaced form keeps its
    // trailing space before that newline. GetCapturedStdout also ends the capture, so it has to
    // come after the last print.
    testing::internal::CaptureStdout();
    EXPECT_EQ(MINT_PrintInHexString("x = ", &x), 0);
    EXPECT_EQ(MINT_PrintInHexStringBWT("x: ", &x), 0);
    EXPECT_EQ(MINT_PrintInStructForm("", &s), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "x = ABCD00000001\nx: 0000ABCD 00000001 \n"
              "{{0x00000002}, {0x89ABCDEF, 0x00000001}}\n");
}

TEST(MintBasic, BufferForm) {
    // The count says 2 words, which needs 12 bytes, but only 8 are there.
    Bytes two_short = from_hex("0000000200000001");
    MINT x;
    EXPECT_EQ(MINT_ReadFromBuffer(&x, two_short.data(), (BWT)two_short.size()), -1);
    EXPECT_EQ(x.count, 0u);
    Bytes two = from_hex("000000020000000000000001");  // zero top word kept
    ASSERT_EQ(MINT_ReadFromBuffer(&x, two.data(), (BWT)two.size()), 0);
    EXPECT_EQ(words_of(x), (W{1, 0}));
    Bytes zero = from_hex("00000000");
    ASSERT_EQ(MINT_ReadFromBuffer(&x, zero.data(), 4), 0);
    EXPECT_EQ(x.count, 0u);
    // Three bytes cannot even hold the count.
    EXPECT_EQ(MINT_ReadFromBuffer(&x, zero.data(), 3), -1);

    // A stored count above the record is refused even when the buffer holds that many words.
    std::vector<BYTE> big(4 + 4 * 131, 0x11);
    big[0] = big[1] = big[2] = 0;
    big[3] = 131;
    Guarded g;
    EXPECT_EQ(MINT_ReadFromBuffer(&g.x, big.data(), (BWT)big.size()), -1);
    EXPECT_EQ(g.x.count, 0u);
    EXPECT_TRUE(g.intact());
    // With a count of 130 the reader needs 524 of the 528 bytes, so this also shows that surplus
    // bytes at the end are accepted.
    big[3] = 130;
    EXPECT_EQ(MINT_ReadFromBuffer(&g.x, big.data(), (BWT)big.size()), 0);
    EXPECT_EQ(g.x.count, 130u);
    EXPECT_TRUE(g.intact());
    // The count is now 0x80000082. Four times that is 0x200000208, which in 32 bits wraps to 520;
    // adding 4 gives 524, and a wrapped length check would let it through against 528 bytes.
    big[0] = 0x80;  // a count whose byte size overflows 32 bits
    EXPECT_EQ(MINT_ReadFromBuffer(&g.x, big.data(), (BWT)big.size()), -1);

    // Round trip of every size.
    uint64_t seed = 7;
    // Runs from the bare 4-byte count at n = 0 up to the full record of 524 bytes, and reads back
    // from exactly the length that was written.
    for (BWT n = 0; n <= MINT_MAX_WORDS; ++n) {
        Bytes b = krel_test::random_bytes(4 * n, seed);
        MINT a, c;
        MINT_SetByByteArray(&a, b.data(), (BWT)b.size());
        std::vector<BYTE> out(4 + 4 * MINT_MAX_WORDS);
        BWT len;
        MINT_WriteToBuffer(out.data(), &len, &a);
        ASSERT_EQ(len, 4 + 4 * n);
        ASSERT_EQ(MINT_ReadFromBuffer(&c, out.data(), len), 0);
        ASSERT_EQ(words_of(c), words_of(a));
    }
}

TEST(MintBasic, InputLimits) {
    std::vector<BYTE> bytes(4 * MINT_MAX_WORDS + 1, 0xFF);
    Guarded g;
    EXPECT_EQ(MINT_SetByByteArray(&g.x, bytes.data(), 4 * MINT_MAX_WORDS), 0);
    EXPECT_EQ(g.x.count, MINT_MAX_WORDS);
    // 521 bytes would need a 131st word. The refusal also clears the count left by the successful
    // call before it.
    EXPECT_EQ(MINT_SetByByteArray(&g.x, bytes.data(), 4 * MINT_MAX_WORDS + 1), -1);
    EXPECT_EQ(g.x.count, 0u);
    EXPECT_TRUE(g.intact());

    std::string hex(8 * MINT_MAX_WORDS, 'f');
    EXPECT_EQ(MINT_SetByHexString(&g.x, hex.c_str()), 0);
    EXPECT_EQ(g.x.count, MINT_MAX_WORDS);
    EXPECT_EQ(MINT_GetBitLength(&g.x), 32u * MINT_MAX_WORDS);
    hex += "f";
    EXPECT_EQ(MINT_SetByHexString(&g.x, hex.c_str()), -1);
    EXPECT_EQ(g.x.count, 0u);
    EXPECT_TRUE(g.intact());

    // Bit 32 is the lowest bit of word 1, so the result needs two words.
    EXPECT_EQ(MINT_SetBy2ExpN(&g.x, 32), 0);
    EXPECT_EQ(words_of(g.x), (W{0, 1}));
    EXPECT_EQ(MINT_SetBy2ExpN(&g.x, 0), 0);
    EXPECT_EQ(words_of(g.x), (W{1}));
    // The highest exponent that fits is 4159, which is bit 31 of word 129.
    EXPECT_EQ(MINT_SetBy2ExpN(&g.x, 32 * MINT_MAX_WORDS - 1), 0);
    EXPECT_EQ(g.x.count, MINT_MAX_WORDS);
    EXPECT_EQ(g.x.words[MINT_MAX_WORDS - 1], 0x80000000u);
    // Unlike the byte and hex setters above, which reset the count to 0, this one keeps the old
    // value when it refuses.
    EXPECT_EQ(MINT_SetBy2ExpN(&g.x, 32 * MINT_MAX_WORDS), -1);
    EXPECT_EQ(g.x.count, MINT_MAX_WORDS);  // untouched
    EXPECT_TRUE(g.intact());
}

TEST(MintBasic, CompareAndBitLength) {
    // Comparison goes by value, so zero top words are ignored and count 0 equals {0, 0}. In {1, 2}
    // against {2, 2} the top words tie and the lower word decides.
    struct Case {
        W a, b;
        int cmp;
    } cases[] = {
        {{5, 0, 0}, {5}, 0},       {{5}, {5, 0, 0}, 0},  {{}, {0, 0}, 0}, {{6}, {5, 0}, 1},
        {{0, 1}, {0xFFFFFFFF}, 1}, {{1, 2}, {2, 2}, -1}, {{}, {1}, -1},   {{1, 0, 0, 0}, {}, 1},
    };
    for (const Case &c : cases) {
        MINT a = words(c.a), b = words(c.b);
        EXPECT_EQ(MINT_Compare(&a, &b), c.cmp);
    }
    // The cast turns the temporary into something whose address can be taken; it lives until the
    // end of the full expression, which is long enough for the call.
    EXPECT_EQ(MINT_GetBitLength(&(const MINT &)words({0, 0})), 0u);
    MINT t = words({0, 0x10000, 0});
    // The zero top word is skipped, and 0x10000 has 17 bits above the 32 of the lowest word: 49.
    EXPECT_EQ(MINT_GetBitLength(&t), 49u);
}

TEST(MintBasic, ClearSecurely) {
    MINT x = words(W(MINT_MAX_WORDS, 0xDEADBEEF));
    EXPECT_EQ(MINT_ClearSecurely(&x), 0);
    MINT zero;
    memset(&zero, 0, sizeof zero);
    // Compares the whole record, so clearing the words but not the count, or the reverse, would
    // fail.
    EXPECT_EQ(memcmp(&x, &zero, sizeof x), 0);
}

TEST(MintArith, AddSubEdges) {
    MINT r;
    MINT a = words({0xFFFFFFFF}), one = words({1});
    ASSERT_EQ(MINT_Add(&r, &a, &one), 0);
    EXPECT_EQ(words_of(r), (W{0, 1}));
    MINT m = words({0xFFFFFFFF, 0xFFFFFFFF});
    ASSERT_EQ(MINT_AddInteger(&r, &m, 1), 0);
    EXPECT_EQ(words_of(r), (W{0, 0, 1}));
    MINT z = words({});
    ASSERT_EQ(MINT_AddInteger(&r, &z, 9), 0);
    EXPECT_EQ(words_of(r), (W{9}));
    ASSERT_EQ(MINT_Add(&r, &z, &m), 0);
    EXPECT_EQ(words_of(r), words_of(m));

    // Subtraction returns the sign of the difference and stores its magnitude, so -1 here is a
    // result and not an error. A non-zero result keeps the word count of the larger operand, hence
    // the zero top word; equal operands give count 0.
    MINT p32 = words({0, 1});
    EXPECT_EQ(MINT_Sub(&r, &p32, &one), 1);
    EXPECT_EQ(words_of(r), (W{0xFFFFFFFF, 0}));
    EXPECT_EQ(MINT_Sub(&r, &one, &p32), -1);
    EXPECT_EQ(words_of(r), (W{0xFFFFFFFF, 0}));
    EXPECT_EQ(MINT_Sub(&r, &p32, &p32), 0);
    EXPECT_EQ(r.count, 0u);

    EXPECT_EQ(MINT_SubInteger(&r, &p32, 1), 1);
    EXPECT_EQ(words_of(r), (W{0xFFFFFFFF, 0}));
    EXPECT_EQ(MINT_SubInteger(&r, &z, 5), -1);
    EXPECT_EQ(words_of(r), (W{5}));
    EXPECT_EQ(MINT_SubInteger(&r, &z, 0), 0);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(MINT_SubInteger(&r, &p32, 0), 1);
    EXPECT_EQ(words_of(r), (W{0, 1}));
    MINT three = words({3});
    EXPECT_EQ(MINT_SubInteger(&r, &three, 5), -1);  // below w: the magnitude, negative
    EXPECT_EQ(words_of(r), (W{2}));

    // Word-array layer: a zero-topped count compares by value.
    BT32 out[4];
    BWT n;
    // Here lo is 7 with a zero top word and hi is 5. Either order leaves the magnitude 2 in two
    // words, and only the sign changes.
    const BT32 lo[2] = {7, 0}, hi[1] = {5};
    EXPECT_EQ(MINT_Sub_Core(&n, out, 2, lo, 1, hi), 1);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(out[0], 2u);
    EXPECT_EQ(MINT_Sub_Core(&n, out, 1, hi, 2, lo), -1);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(MINT_Add_Core(&n, out, 0, lo, 2, lo), 0);
    EXPECT_EQ(n, 2u);
}

TEST(MintArith, SumLimit) {
    MINT full = words(W(MINT_MAX_WORDS, 0xFFFFFFFF)), one = words({1});
    Guarded g;
    // The 42 is a marker: a refused sum has to leave the destination as it was.
    g.x = words({42});
    EXPECT_EQ(MINT_Add(&g.x, &full, &one), -1);
    EXPECT_EQ(words_of(g.x), (W{42}));
    EXPECT_EQ(MINT_AddInteger(&g.x, &full, 1), -1);
    EXPECT_EQ(words_of(g.x), (W{42}));
    // The destination is now an operand too, so a carry found at the last word must not leave a
    // partly added value behind.
    g.x = full;
    EXPECT_EQ(MINT_Add(&g.x, &g.x, &one), -1);
    EXPECT_EQ(words_of(g.x), words_of(full));
    EXPECT_TRUE(g.intact());
    // A full-width sum that fits is fine.
    MINT half = full;
    // This is 2^4159 - 1. Doubled it is 2^4160 - 2, the largest even value the record holds, and
    // adding 1 to it instead sets just the top bit.
    half.words[MINT_MAX_WORDS - 1] = 0x7FFFFFFF;
    ASSERT_EQ(MINT_Add(&g.x, &half, &half), 0);
    EXPECT_EQ(g.x.count, MINT_MAX_WORDS);
    EXPECT_EQ(g.x.words[0], 0xFFFFFFFEu);
    ASSERT_EQ(MINT_AddInteger(&g.x, &half, 1), 0);
    EXPECT_EQ(g.x.words[MINT_MAX_WORDS - 1], 0x80000000u);
    EXPECT_TRUE(g.intact());
    // Word arrays of a full record.
    BT32 r[MINT_MAX_WORDS];
    // The 99 shows that the word-array layer leaves the count unwritten when it refuses.
    BWT n = 99;
    EXPECT_EQ(MINT_Add_Core(&n, r, MINT_MAX_WORDS, full.words, 1, one.words), -1);
    EXPECT_EQ(n, 99u);
    MINT bad = words({1});
    bad.count = MINT_MAX_WORDS + 1;
    EXPECT_EQ(MINT_Add(&g.x, &bad, &one), -1);
}

TEST(MintArith, Shifts) {
    MINT r;
    MINT p64 = words({0, 0, 1});
    MINT_RightShift2(&r, &p64, 64);
    EXPECT_EQ(words_of(r), (W{1}));
    MINT_RightShift2(&r, &p64, 96);
    EXPECT_EQ(r.count, 0u);
    // Shifts drop zero top words from the result, even when the distance is 0.
    MINT t = words({5, 0, 0});
    MINT_RightShift(&t, 0);
    EXPECT_EQ(words_of(t), (W{5}));
    // The low bit of the upper word moves into bit 31 of the lower one: 0x80000001 becomes
    // 0x40000000, and with that bit 0xC0000000.
    MINT s = words({0x80000001, 3});
    MINT_RightShift(&s, 1);
    EXPECT_EQ(words_of(s), (W{0xC0000000, 1}));

    MINT one = words({1});
    ASSERT_EQ(MINT_LeftShift(&one, 33), 0);
    EXPECT_EQ(words_of(one), (W{0, 2}));
    MINT u = words({7, 0, 0});
    ASSERT_EQ(MINT_LeftShift(&u, 0), 0);
    EXPECT_EQ(words_of(u), (W{7}));
    MINT z = words({});
    ASSERT_EQ(MINT_LeftShift(&z, 100), 0);
    EXPECT_EQ(z.count, 0u);

    // 130 words: a right shift by one word gives the 129 upper words, nothing outside written.
    W w(MINT_MAX_WORDS);
    // Each word is different, so a word moved to the wrong place shows. The top word is
    // 0x01000081, whose highest set bit is bit 24, which leaves room for a left shift of 7 but not
    // 8.
    for (BWT i = 0; i < MINT_MAX_WORDS; ++i) w[i] = 0x01000000u + i;
    MINT big = words(w);
    Guarded g;
    MINT_RightShift2(&g.x, &big, 32);
    EXPECT_EQ(words_of(g.x), W(w.begin() + 1, w.end()));
    EXPECT_TRUE(g.intact());
    // Left shifts up to the limit and one bit past it.
    ASSERT_EQ(MINT_LeftShift2(&g.x, &big, 7), 0);
    EXPECT_EQ(g.x.count, MINT_MAX_WORDS);
    EXPECT_EQ(g.x.words[MINT_MAX_WORDS - 1], (0x01000000u + 129) << 7 | (0x01000000u + 128) >> 25);
    EXPECT_EQ(MINT_LeftShift2(&g.x, &big, 8), -1);
    MINT one2 = words({1});
    ASSERT_EQ(MINT_LeftShift2(&g.x, &one2, 32 * MINT_MAX_WORDS - 1), 0);
    EXPECT_EQ(g.x.count, MINT_MAX_WORDS);
    g.x = words({3});
    EXPECT_EQ(MINT_LeftShift2(&g.x, &one2, 32 * MINT_MAX_WORDS), -1);
    EXPECT_EQ(words_of(g.x), (W{3}));
    EXPECT_TRUE(g.intact());
}

TEST(MintArith, Bitwise) {
    MINT r;
    // Bitwise results are not trimmed: x XOR x keeps two zero words. The shorter operand acts as
    // if extended with zeros, and the count is that of the longer one.
    MINT a = words({0x12345678, 0xFFFF});
    MINT_XOR(&r, &a, &a);
    EXPECT_EQ(words_of(r), (W{0, 0}));
    MINT b = words({0xFF00}), c = words({0xFF, 1});
    MINT_AND(&r, &b, &c);
    EXPECT_EQ(words_of(r), (W{0, 0}));
    MINT_OR(&r, &b, &c);
    EXPECT_EQ(words_of(r), (W{0xFFFF, 1}));
    MINT_XOR(&r, &b, &c);
    EXPECT_EQ(words_of(r), (W{0xFFFF, 1}));
    MINT z = words({});
    MINT_OR(&r, &z, &c);
    EXPECT_EQ(words_of(r), words_of(c));
    MINT_XOR(&r, &c, &z);
    EXPECT_EQ(words_of(r), words_of(c));
    // AND with a count of 0 is different: the result has count 0, not two zero words.
    MINT_AND(&r, &z, &c);
    EXPECT_EQ(r.count, 0u);
    MINT x = c;
    MINT_OR(&x, &x, &b);  // in place
    EXPECT_EQ(words_of(x), (W{0xFFFF, 1}));
}

}  // namespace
