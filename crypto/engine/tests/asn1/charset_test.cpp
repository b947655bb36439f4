// Code page 949 / UTF-16BE / UTF-8 conversions against Python's cp949 codec and hand cases.
#include "oxu_ce-3.2/charset.h"

#include <gtest/gtest.h>
#include <ctype.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "hexutil.h"
#include "x509_test_util.h"

namespace {

// The signature shared by the six converters: output buffer, address for the output length, and
// input. No input length is passed, so a converter finds the end of its input from the zero
// terminator.
typedef int (*Conv)(unsigned char *, int *, const unsigned char *);

// Converts `in` (terminated by `term` zero octets) and returns the output octets.
std::string conv(Conv f, const std::string &in, int term, int *rc = nullptr) {
    std::vector<unsigned char> src(in.begin(), in.end());
    // UTF-16 needs two zero octets because an ASCII unit such as 0041 holds a zero octet itself;
    // code page 949 and UTF-8 need one.
    for (int i = 0; i < term; i++) src.push_back(0);
    // The largest growth in these tests is one octet to two (61 becomes 0061), so three per input
    // octet plus 8 also leaves room for a terminator. An octet counted in the length but not
    // written shows up as EE.
    std::vector<unsigned char> dst(3 * in.size() + 8, 0xEE);
    // A converter that returned 0 without setting the length would leave -7, which as a size_t is
    // too large for std::string and makes it throw.
    int len = -7;
    int r = f(dst.data(), &len, src.data());
    if (rc) *rc = r;
    // A refusal gives the same empty string as empty input, so a test that expects a refusal has
    // to look at rc.
    if (r != 0) return "";
    return std::string((const char *)dst.data(), (size_t)len);
}

std::string H(const std::string &hex) {
    krel_test::Bytes b = krel_test::from_hex(hex);
    return std::string(b.begin(), b.end());
}
// Upper case matches both the literals below and Python's %02X output. The cast to unsigned char
// is needed because toupper is undefined for negative values, which octets from 80 up have where
// char is signed.
std::string X(const std::string &s) {
    std::string h = krel_test::to_hex((const uint8_t *)s.data(), s.size());
    for (char &c : h) c = (char)toupper((unsigned char)c);
    return h;
}

// Python prints pairs of code and character; each code is decoded here and compared, then the
// result is encoded and decoded again. The second comparison is between characters, since a
// character with two codes may come back as the other one.
TEST(Charset, EveryTwoOctetCodeMatchesPythonCodec) {
    // Python lists every code it decodes to one character; A2E6/A2E7 are expected unmapped.
    std::string lines = x509_test::python(
        "for l in range(0x81,0xFF):\n"
        "  for t in range(0x41,0xFF):\n"
        "    try: s=bytes([l,t]).decode('cp949')\n"
        "    except UnicodeDecodeError: continue\n"
        "    if len(s)==1: print('%02X%02X %04X'%(l,t,ord(s)))\n");
    std::istringstream is(lines);
    std::string code, uni;
    int count = 0, checked = 0;
    while (is >> code >> uni) {
        count++;
        std::string in = H(code);
        std::string u16 = conv(CHARSET_EuckrToUtf16, in, 1);
        if (code == "A2E6" || code == "A2E7") {
            // Without a mapping each octet becomes a unit of its own: A2E6 gives 00A2 00E6, hence
            // the fixed 00A200 followed by the second octet.
            EXPECT_EQ(X(u16), "00A200" + code.substr(2)) << code;
            continue;
        }
        ASSERT_EQ(X(u16), uni) << code;
        // Back: the codec's own encoding of the character (the same code unless it has two).
        std::string back = conv(CHARSET_Utf16ToEuckr, u16, 2);
        ASSERT_EQ(X(conv(CHARSET_EuckrToUtf16, back, 1)), uni) << code;
        checked++;
    }
    // The totals catch empty or shortened Python output, with which the loop would pass after
    // checking little or nothing. The two unmapped codes make the difference between 17048 and
    // 17046.
    EXPECT_EQ(count, 17048);
    EXPECT_EQ(checked, 17046);
}

// The encoding direction, with Python choosing the code. Surrogates are skipped because they are
// not characters, one-octet results are dropped by the length test, and 20AC and AE are left out
// because they are Python's characters for A2E6 and A2E7.
TEST(Charset, EncodeAgreesWithPythonForEveryBmpCharacter) {
    std::string lines = x509_test::python(
        "for u in range(1,0x10000):\n"
        "  if 0xD800<=u<0xE000: continue\n"
        "  try: e=chr(u).encode('cp949')\n"
        "  except UnicodeEncodeError: continue\n"
        "  if len(e)==2 and u not in (0x20AC,0xAE): print('%04X %s'%(u,e.hex().upper()))\n");
    std::istringstream is(lines);
    std::string uni, code;
    int n = 0;
    while (is >> uni >> code) {
        ASSERT_EQ(X(conv(CHARSET_Utf16ToEuckr, H(uni), 2)), code) << uni;
        n++;
    }
    EXPECT_EQ(n, 17046);
}

TEST(Charset, DocumentedCases) {
    EXPECT_EQ(X(conv(CHARSET_EuckrToUtf16, H("B0A1"), 1)), "AC00");
    // B0A1 is U+AC00, whose bits 1010 110000 000000 fill the three-octet form as EA B0 80.
    EXPECT_EQ(X(conv(CHARSET_EuckrToUtf8, H("B0A1"), 1)), "EAB080");
    EXPECT_EQ(X(conv(CHARSET_Utf16ToEuckr, H("AC00"), 2)), "B0A1");
    EXPECT_EQ(X(conv(CHARSET_Utf8ToEuckr, H("EAB080"), 1)), "B0A1");
    EXPECT_EQ(X(conv(CHARSET_Utf8ToUtf16, H("EAB080"), 1)), "AC00");
    EXPECT_EQ(X(conv(CHARSET_Utf16ToUtf8, H("AC00"), 2)), "EAB080");
    // A character without a code becomes a question mark and the call still returns 0; a refusal
    // would have made conv return an empty string.
    EXPECT_EQ(conv(CHARSET_Utf16ToEuckr, H("20AC"), 2), "?");
    EXPECT_EQ(X(conv(CHARSET_EuckrToUtf16, H("A2E6"), 1)), "00A200E6");
    EXPECT_EQ(X(conv(CHARSET_Utf16ToEuckr, H("00A1"), 2)), "A2AE");
    // U+00E9 goes out as the single octet E9, whereas U+00A1 above has a two-octet code and gets
    // that.
    EXPECT_EQ(X(conv(CHARSET_Utf16ToEuckr, H("00E9"), 2)), "E9");
    EXPECT_EQ(X(conv(CHARSET_Utf8ToUtf16, H("C3A9"), 1)), "00E9");
    // Mixed ASCII and Hangul, an unmapped octet 0x80 becomes unit 0 (and ends UTF-16 text).
    EXPECT_EQ(X(conv(CHARSET_EuckrToUtf16, "a" + H("C7D1") + "b", 1)), "0061D55C0062");
    EXPECT_EQ(X(conv(CHARSET_EuckrToUtf16, H("4180"), 1)), "00410000");
    // A lead octet as the last octet stands alone.
    EXPECT_EQ(X(conv(CHARSET_EuckrToUtf16, H("41B0"), 1)), "004100B0");
    // Two- and three-octet UTF-8 from UTF-16; a lone surrogate unit is passed through.
    EXPECT_EQ(X(conv(CHARSET_Utf16ToUtf8, H("0041007F008007FF0800D800FFFF"), 2)),
              "417FC280DFBFE0A080EDA080EFBFBF");
    // Four- to six-octet forms keep the low 16 bits of the value.
    EXPECT_EQ(X(conv(CHARSET_Utf8ToUtf16, H("F09F9880"), 1)), "F600");
}

TEST(Charset, EmptyInputs) {
    unsigned char out[8];
    memset(out, 0xEE, sizeof out);
    int len = -1;
    // Two zero octets end the input for the one-octet and the two-octet encodings alike, so one
    // array serves all converters.
    const unsigned char empty[2] = {0, 0};
    ASSERT_EQ(CHARSET_EuckrToUtf16(out, &len, empty), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    Conv all[] = {CHARSET_EuckrToUtf16, CHARSET_Utf16ToEuckr, CHARSET_Utf8ToUtf16,
                  CHARSET_Utf16ToUtf8,  CHARSET_EuckrToUtf8,  CHARSET_Utf8ToEuckr};
    for (Conv f : all) {
        // Reset before each call, so that a length left by the previous converter cannot pass for
        // this one's.
        len = -1;
        EXPECT_EQ(f(out, &len, empty), 0);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(out[0], 0);
    }
}

TEST(Charset, Refusals) {
    int rc = 0;
    // Malformed UTF-8 of several kinds: a lead followed by 41 instead of a continuation (E841,
    // C341), a continuation without a lead (80), octets that start no form (FE, FF), and forms cut
    // short by the terminator (C3, E0A0, F09F98). In 41FE a valid character comes first, and the
    // whole conversion still fails.
    const char *bad[] = {"E841", "80", "41FE", "FF", "C3", "E0A0", "F09F98", "C341"};
    for (const char *b : bad) {
        conv(CHARSET_Utf8ToUtf16, H(b), 1, &rc);
        EXPECT_EQ(rc, -1) << b;
        conv(CHARSET_Utf8ToEuckr, H(b), 1, &rc);
        EXPECT_EQ(rc, -1) << b;
    }
    unsigned char out[8];
    int len;
    // The input is valid and empty, so -3 can come only from the one null pointer in each call.
    const unsigned char in[2] = {0, 0};
    Conv all[] = {CHARSET_EuckrToUtf16, CHARSET_Utf16ToEuckr, CHARSET_Utf8ToUtf16,
                  CHARSET_Utf16ToUtf8,  CHARSET_EuckrToUtf8,  CHARSET_Utf8ToEuckr};
    for (Conv f : all) {
        EXPECT_EQ(f(nullptr, &len, in), -3);
        EXPECT_EQ(f(out, nullptr, in), -3);
        EXPECT_EQ(f(out, &len, nullptr), -3);
    }
}

// The same eight characters take 11 octets in code page 949, 14 in UTF-8 and 16 in UTF-16, so each
// path has to change the length as well as the octets.
TEST(Charset, KoreanTextThroughAllPaths) {
    // "한국어 text" in code page 949, UTF-8 and UTF-16, from Python's codecs.
    std::string euc = H("C7D1B1B9BEEE2074657874");
    std::string u8 = H("ED959CEAB5ADEC96B42074657874");
    std::string u16 =
        H("D55CAD6DC5B40020007400650078"
          "0074");
    EXPECT_EQ(conv(CHARSET_EuckrToUtf8, euc, 1), u8);
    EXPECT_EQ(conv(CHARSET_Utf8ToEuckr, u8, 1), euc);
    EXPECT_EQ(conv(CHARSET_EuckrToUtf16, euc, 1), u16);
    EXPECT_EQ(conv(CHARSET_Utf16ToUtf8, u16, 2), u8);
}

}  // namespace
