// Base64 against the examples and OpenSSL's EVP_EncodeBlock/EVP_DecodeBlock on random inputs;
// buffer input from DER, bare Base64 and PEM, in memory and in files.
#include <openssl/evp.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "asn_test_util.h"
#include "oxu_ce-3.2/base64.h"

using namespace asntest;

TEST(Base64, Examples) {
    char out[200];
    EXPECT_EQ(Base64_Encode(out, sizeof out, (const BYTE *)"abc", 3), 0);
    EXPECT_STREQ(out, "YWJj");
    EXPECT_EQ(Base64_Encode(out, sizeof out, (const BYTE *)"\xff", 1), 0);
    EXPECT_STREQ(out, "/w==");
    EXPECT_EQ(Base64_Encode(out, sizeof out, (const BYTE *)"", 0), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(Base64_Encode(out, 9, (const BYTE *)"abcd", 4), 0);  // (4 - 1) / 3 * 4 + 5
    EXPECT_EQ(Base64_Encode(out, 8, (const BYTE *)"abcd", 4), -1);
    EXPECT_EQ(Base64_Encode(out, 4, (const BYTE *)"abc", 3), -1);
    EXPECT_EQ(Base64_Encode(nullptr, 4, (const BYTE *)"abc", 3), -1);

    krel_test::Bytes d(51, 0x41);
    char big[300];
    EXPECT_EQ(Base64_EncodeWithNewLine(big, sizeof big, d.data(), 48), 0);
    EXPECT_EQ(strlen(big), 64u);
    EXPECT_EQ(Base64_EncodeWithNewLine(big, sizeof big, d.data(), 51), 0);
    EXPECT_EQ(strlen(big), 69u);
    EXPECT_EQ(big[64], '\n');
    EXPECT_EQ(Base64_EncodeWithNewLine(big, sizeof big, d.data(), 49), 0);
    EXPECT_EQ(strlen(big), 68u);  // the final partial group joins the last line
    EXPECT_EQ(Base64_EncodeWithAddedNewLine(big, sizeof big, d.data(), 51), 0);
    EXPECT_EQ(std::string(big + 64, 2), "\r\n");
    EXPECT_EQ(strlen(big), 70u);
}

TEST(Base64, DecodeTable) {
    struct Case {
        const char *text;
        int ret;
        const char *hex;
    };
    // clang-format off
    const Case cases[] = {
        {"YWJj", 0, "616263"},     {"YW=J=", -1, ""},   {"YWJ", -1, ""},
        {"YW\r\nJj", 0, "616263"}, {"/w==", 0, "ff"},   {"YWI=", 0, "6162"},
        {"", 0, ""},               {"Y W J j", 0, "616263"}, {"=", -1, ""},
        {"YWJj=", -1, ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        BYTE out[16];
        int32_t n = -1;
        EXPECT_EQ(Base64_Decode(out, sizeof out, &n, c.text), c.ret) << c.text;
        if (c.ret == 0) {
            EXPECT_EQ(krel_test::to_hex(out, (size_t)n), c.hex) << c.text;
        }
    }
    BYTE small[2];
    int32_t n;
    EXPECT_EQ(Base64_Decode(small, 2, &n, "YWJj"), -1);
    EXPECT_EQ(Base64_Decode(nullptr, 2, &n, "YWJj"), -1);
}

TEST(Base64, MatchesOpensslOnRandomInputs) {
    uint64_t seed = 11;
    for (int len = 0; len < 300; len += 7) {
        krel_test::Bytes in = krel_test::random_bytes((size_t)len, seed);
        std::string ref(4 * (len / 3 + 1) + 1, '\0');
        int rn = EVP_EncodeBlock((unsigned char *)&ref[0], in.data(), len);
        ref.resize((size_t)rn);
        std::string ours(ref.size() + 5, '\0');
        ASSERT_EQ(Base64_Encode(&ours[0], (int32_t)ours.size(), in.data(), len), 0);
        EXPECT_EQ(std::string(ours.c_str()), ref) << len;
        krel_test::Bytes back(len + 3);
        int32_t n = -1;
        ASSERT_EQ(Base64_Decode(back.data(), (int32_t)back.size(), &n, ref.c_str()), 0);
        back.resize((size_t)n);
        EXPECT_EQ(back, in);
        // OpenSSL decodes our line-broken form after the breaks are removed.
        std::string nl(ref.size() + ref.size() / 64 + 2, '\0');
        ASSERT_EQ(Base64_EncodeWithNewLine(&nl[0], (int32_t)nl.size(), in.data(), len), 0);
        std::string flat;
        for (char c : std::string(nl.c_str()))
            if (c != '\n') flat += c;
        EXPECT_EQ(flat, ref);
    }
}

namespace {

std::string openssl_b64(const krel_test::Bytes &in) {
    std::string t(4 * (in.size() / 3 + 1) + 1, '\0');
    t.resize((size_t)EVP_EncodeBlock((unsigned char *)&t[0], in.data(), (int)in.size()));
    return t;
}

// `t` with `nl` after every 64 characters that more text follows; a final padded group joins
// the last line.
std::string broken(const std::string &t, const char *nl) {
    size_t whole = t.size() >= 4 && t.back() == '=' ? t.size() - 4 : t.size();
    std::string r;
    for (size_t i = 0; i < whole; i += 64) {
        if (i > 0) r += nl;
        r += t.substr(i, std::min<size_t>(64, whole - i));
    }
    return r + t.substr(whole);
}

struct Decoded {
    int ret;
    krel_test::Bytes out;
};

Decoded decode(const std::string &text, int32_t cap) {
    Decoded d;
    d.out.assign((size_t)cap + 1, 0xee);
    int32_t n = -1;
    d.ret = Base64_Decode(d.out.data(), cap, &n, text.c_str());
    EXPECT_EQ(d.out[(size_t)cap], 0xee) << "wrote past the room given";
    d.out.resize(d.ret == 0 ? (size_t)n : 0);
    return d;
}

}  // namespace

// Long inputs take the vector path (whole lines of 48 octets) where the processor has it; the
// same cases run with OXU_CC_NO_HWACCEL=1 on the portable code.
TEST(Base64, LongInputsMatchOpensslInEveryForm) {
    uint64_t seed = 29;
    for (int i = 0; i < 120; i++) {
        size_t len = i < 100 ? (size_t)i * 41 % 4097 : 4096 - (size_t)(i - 100);
        krel_test::Bytes in = krel_test::random_bytes(len, seed);
        std::string ref = openssl_b64(in);
        struct Form {
            int (*enc)(char *, int32_t, const BYTE *, int32_t);
            std::string want;
        };
        const Form forms[] = {{Base64_Encode, ref},
                              {Base64_EncodeWithNewLine, broken(ref, "\n")},
                              {Base64_EncodeWithAddedNewLine, broken(ref, "\r\n")}};
        for (const Form &f : forms) {
            std::string out(f.want.size() + 64, 'x');
            ASSERT_EQ(f.enc(&out[0], (int32_t)out.size(), in.data(), (int32_t)len), 0);
            EXPECT_EQ(std::string(out.c_str()), f.want) << len;
            EXPECT_EQ(out[f.want.size() + 1], 'x') << len;
            // The decoder skips the line breaks (but asks for room by the text's length).
            Decoded d = decode(f.want, (int32_t)(f.want.size() * 3 / 4 + 3));
            ASSERT_EQ(d.ret, 0) << len;
            EXPECT_EQ(d.out, in) << len;
        }
        // Room for exactly the output; one octet less fails (the pads tell the length ahead).
        if (len > 0) {
            Decoded d = decode(ref, (int32_t)len);
            EXPECT_EQ(d.ret, 0) << len;
            EXPECT_EQ(d.out, in) << len;
            EXPECT_EQ(decode(ref, (int32_t)len - 1).ret, -1) << len;
        }
    }
}

// Characters outside the alphabet anywhere in a long text are skipped, a NUL ends the text, and
// '=' counts as a group position: the result is what the portable rules give wherever the
// character falls in a 64-character block.
TEST(Base64, LongMalformedInputs) {
    uint64_t seed = 31;
    krel_test::Bytes in = krel_test::random_bytes(300, seed);
    const std::string ref = openssl_b64(in);  // 400 characters, no padding
    const char junk[] = {' ', '\n',   '\r',   '\t',   '-',    '*',
                         '.', '\x80', '\xc1', '\xff', '\x7f', '\x01'};
    for (size_t at : {0, 1, 3, 4, 31, 47, 48, 63, 64, 65, 127, 128, 200, 255, 256, 399}) {
        for (char c : junk) {
            std::string t = ref;
            t.insert(at, 1, c);
            Decoded d = decode(t, 300);
            EXPECT_EQ(d.ret, 0) << at << " " << (int)(BYTE)c;
            EXPECT_EQ(d.out, in) << at << " " << (int)(BYTE)c;
        }
        // Cut short by a NUL: a whole number of groups decodes to the prefix, anything else fails.
        std::string t = ref;
        t[at] = '\0';
        Decoded d = decode(std::string(t.c_str()) + std::string(1, '\0') + ref.substr(at + 1), 300);
        if (at % 4 == 0) {
            ASSERT_EQ(d.ret, 0) << at;
            EXPECT_EQ(d.out, krel_test::Bytes(in.begin(), in.begin() + (long)(at / 4 * 3))) << at;
        } else {
            EXPECT_EQ(d.ret, -1) << at;
        }
    }
    // One '=' inside the text stands for one character: a single one leaves the count of
    // characters off by one and fails; replacing the last character of a group keeps the count,
    // and the group's octets are the ones the remaining characters give.
    for (size_t at : {2, 63, 64, 130, 398}) {
        std::string t = ref;
        t.insert(at, 1, '=');
        EXPECT_EQ(decode(t, 300).ret, -1) << at;
    }
    for (size_t at : {3, 63, 127, 255, 399}) {
        std::string t = ref;
        t[at] = '=';
        std::string back = t;
        back.erase(at, 1);
        Decoded d = decode(t, 300);
        ASSERT_EQ(d.ret, 0) << at;
        // Up to the replaced group the octets are unchanged; the last two characters of the
        // text then shift into the group and the tail is one octet shorter.
        EXPECT_EQ(krel_test::Bytes(d.out.begin(), d.out.begin() + (long)(at / 4 * 3)),
                  krel_test::Bytes(in.begin(), in.begin() + (long)(at / 4 * 3)))
            << at;
        EXPECT_EQ(d.out.size(), 299u) << at;
    }
    // Two '=' far apart are refused before decoding starts.
    std::string t = ref;
    t[10] = '=';
    t[200] = '=';
    EXPECT_EQ(decode(t, 300).ret, -1);
}

TEST(Buffers, RecognisesDerBase64AndPem) {
    const BYTE der[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    Buf a(ASNBuf_NewFromBuffer(der, 5));
    ASSERT_TRUE(a);
    EXPECT_EQ(krel_test::to_hex(a->data, (size_t)a->len), "3003020105");
    EXPECT_EQ(a->index, 0);
    const char *b64 = "MAMCAQU=";
    Buf b(ASNBuf_NewFromBuffer((const BYTE *)b64, (int32_t)strlen(b64)));
    ASSERT_TRUE(b);
    EXPECT_EQ(ASNBuf_Compare(a.get(), b.get()), 0);
    const char *pem = "-----BEGIN CERTIFICATE-----\r\nMAMCAQU=\r\n-----END CERTIFICATE-----\r\n";
    Buf c(ASNBuf_NewFromBuffer((const BYTE *)pem, (int32_t)strlen(pem)));
    ASSERT_TRUE(c);
    EXPECT_EQ(ASNBuf_Compare(a.get(), c.get()), 0);
    const char *dangling = "MAMCAQ";
    EXPECT_EQ(ASNBuf_NewFromBuffer((const BYTE *)dangling, 6), nullptr);
    EXPECT_EQ(ASNBuf_NewFromBuffer(nullptr, 0), nullptr);
    const char *bad_pem = "--x\nMA=C=\n--";
    EXPECT_EQ(ASNBuf_NewFromBuffer((const BYTE *)bad_pem, (int32_t)strlen(bad_pem)), nullptr);

    char path[] = "/tmp/asnbuf_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    Buf empty(ASNBuf_NewFromFile(path));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->len, 0);
    ASSERT_EQ(ASNBuf_SaveToFile(c.get(), path), 0);
    Buf d(ASNBuf_NewFromFile(path));
    ASSERT_TRUE(d);
    EXPECT_EQ(ASNBuf_Compare(a.get(), d.get()), 0);
    FILE *f = fopen(path, "wb");
    fputs(pem, f);
    fclose(f);
    Buf e(ASNBuf_NewFromFile(path));
    ASSERT_TRUE(e);
    EXPECT_EQ(ASNBuf_Compare(a.get(), e.get()), 0);
    unlink(path);
    EXPECT_EQ(ASNBuf_NewFromFile(path), nullptr);
    EXPECT_EQ(ASNBuf_NewFromFile(nullptr), nullptr);
    EXPECT_EQ(ASNBuf_SaveToFile(a.get(), "/nonexistent-dir/x"), -1);
}

TEST(Buffers, PrintCompareAndPeel) {
    BYTE two[] = {0xab, 0x01};
    ASNBuf b = {two, 2, 0};
    char text[8];
    EXPECT_EQ(ASNBuf_Sprint(text, 5, &b), 0);
    EXPECT_STREQ(text, "AB01");
    EXPECT_EQ(ASNBuf_Sprint(text, 4, &b), -1);
    EXPECT_EQ(ASNBuf_Sprint(text, 0, &b), -1);

    BYTE x[] = {1, 2}, y[] = {1, 2, 3}, p[] = {2}, q[] = {1};
    ASNBuf bx = {x, 2, 0}, by = {y, 3, 0}, bp = {p, 1, 0}, bq = {q, 1, 0};
    EXPECT_EQ(ASNBuf_Compare(&bx, &by), -1);
    EXPECT_EQ(ASNBuf_Compare(&by, &bx), 1);
    EXPECT_EQ(ASNBuf_Compare(&bp, &bq), 1);
    EXPECT_EQ(ASNBuf_Compare(&bq, &bq), 0);

    BYTE tlv[] = {0x04, 0x03, 0x61, 0x62, 0x63};
    ASNBuf t = {tlv, 5, 0};
    Buf c(ASNBuf_PeelOutIdLen(&t));
    ASSERT_TRUE(c);
    EXPECT_EQ(krel_test::to_hex(c->data, (size_t)c->len), "616263");
    EXPECT_EQ(t.index, 0);
    BYTE zero[] = {0x04, 0x00};
    ASNBuf z = {zero, 2, 0};
    EXPECT_EQ(ASNBuf_PeelOutIdLen(&z), nullptr);
    BYTE longer[] = {0x04, 0x09, 0x61};
    ASNBuf l = {longer, 3, 0};
    EXPECT_EQ(ASNBuf_PeelOutIdLen(&l), nullptr);
}
