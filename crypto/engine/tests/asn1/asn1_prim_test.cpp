// BOOLEAN, INTEGER, ENUMERATED, NULL and OBJECT IDENTIFIER values: accessors, decoding limits
// and encodings (OBJECT IDENTIFIERs checked against OpenSSL).
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <stdio.h>
#include <unistd.h>

#include "asn_test_util.h"
#include "files.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "process.h"
#include "scratch.h"

using namespace asntest;

namespace {
// Contents only, without identifier and length, so that a leading sign octet shows up in the
// comparisons.
std::string content_hex(const ASNInt *v) { return krel_test::to_hex(v->data, (size_t)v->len); }
}  // namespace

TEST(Integer, SetIntUsesFewestOctets) {
    struct Case {
        int32_t n;
        const char *hex;
    };
    // Contents are two's complement. 128 needs 0080 because 80 alone is -128, and -129 needs ff7f
    // because 7f alone is 127. The rows lie on both sides of the points where one more octet is
    // needed.
    const Case cases[] = {{127, "7f"},         {128, "0080"},          {-128, "80"},
                          {-129, "ff7f"},      {32767, "7fff"},        {32768, "008000"},
                          {8388607, "7fffff"}, {8388608, "00800000"},  {-1, "ff"},
                          {0, "00"},           {INT32_MIN, "80000000"}};
    // One value serves all rows, so a short number following a long one (-1 after 8388608) also
    // shows that no old octets remain.
    Value v = empty(AD_Integer);
    for (const Case &c : cases) {
        ASSERT_EQ(ASNInt_SetInt(as<ASNInt>(v), c.n), 0);
        EXPECT_EQ(content_hex(as<ASNInt>(v)), c.hex) << c.n;
        // 7 is not in the table, so a call that reported success without writing the result would
        // be noticed.
        int32_t back = 7;
        EXPECT_EQ(ASNInt_GetInt(&back, as<ASNInt>(v)), 0);
        EXPECT_EQ(back, c.n);
    }
}

TEST(Integer, GetIntAndBinaryForms) {
    int32_t n = 9;
    Value a = decode(AD_Integer, "02 01 ff");
    ASSERT_TRUE(a);
    EXPECT_EQ(ASNInt_GetInt(&n, as<ASNInt>(a)), 0);
    EXPECT_EQ(n, -1);
    Value b = decode(AD_Integer, "02 05 00 ff ff ff ff");
    ASSERT_TRUE(b);
    EXPECT_EQ(ASNInt_GetInt(&n, as<ASNInt>(b)), -1);
    // 00 ff ff ff ff is 4294967295, above INT32_MAX. The failed call sets the result to 0 and does
    // not leave the -1 read before.
    EXPECT_EQ(n, 0);
    Value e = decode(AD_Integer, "02 00");  // empty contents: the empty INTEGER
    ASSERT_TRUE(e);
    EXPECT_EQ(ASNInt_GetInt(&n, as<ASNInt>(e)), 0);
    EXPECT_EQ(n, 0);

    ASNInt *v = as<ASNInt>(a);
    const BYTE m1[] = {0x80, 0x01}, m2[] = {0x00, 0x01};
    // The input counts as an unsigned number: 80 01 gets a zero octet in front so that it does not
    // read as negative. The return value counts the 2 octets given, not the 3 stored.
    EXPECT_EQ(ASNInt_SetBin(v, m1, 2), 2);
    EXPECT_EQ(content_hex(v), "008001");
    BYTE out[600];
    // GetBin leaves the sign octet out again, so 2 octets of room are enough for 00 80 01, and 1
    // is not.
    EXPECT_EQ(ASNInt_GetBin(out, 2, v), 2);
    EXPECT_EQ(krel_test::to_hex(out, 2), "8001");
    EXPECT_EQ(ASNInt_GetBin(out, 1, v), -1);
    EXPECT_EQ(ASNInt_SetBin(v, m2, 2), 2);
    // A leading zero in the input is kept, not trimmed.
    EXPECT_EQ(content_hex(v), "0001");
    // The limit is 512 octets of contents, sign octet included. With 80 in front the number would
    // take 513 and is refused; with 7f in front the same length just fits.
    krel_test::Bytes big(512, 0x80);
    EXPECT_EQ(ASNInt_SetBin(v, big.data(), 512), -1);
    EXPECT_EQ(content_hex(v), "0001");  // unchanged
    big[0] = 0x7f;
    EXPECT_EQ(ASNInt_SetBin(v, big.data(), 512), 512);
    EXPECT_EQ(ASNInt_SetBin(v, big.data(), 513), -1);
}

TEST(Integer, HexText) {
    struct Case {
        const char *text;
        int ret;
        const char *content;
    };
    // The return value is the number of octets stored, 0 for empty text. An odd digit count is
    // filled up on the left, so 123 becomes 01 23. ABC is expected with one more zero octet, 00 0a
    // bc.
    const Case cases[] = {{"ABC", 3, "000abc"}, {"123", 2, "0123"}, {"8000", 3, "008000"},
                          {"", 0, ""},          {"7f", 1, "7f"},    {"xyz", 3, "000000"}};
    Value v = empty(AD_Integer);
    for (const Case &c : cases) {
        EXPECT_EQ(ASNInt_SetStr(as<ASNInt>(v), c.text), c.ret) << c.text;
        EXPECT_EQ(content_hex(as<ASNInt>(v)), c.content) << c.text;
    }
    // 1025 digits take 513 octets, one more than the limit on contents.
    std::string tooLong(1025, '1');
    EXPECT_EQ(ASNInt_SetStr(as<ASNInt>(v), tooLong.c_str()), -1);

    char text[16];
    Value a = decode(AD_Integer, "02 03 00 00 1f");
    // Leading zero octets are dropped, so 00 00 1f gives two upper-case digits. The return value
    // is the text length without the terminator.
    EXPECT_EQ(ASNInt_GetStr(text, sizeof text, as<ASNInt>(a)), 2);
    EXPECT_STREQ(text, "1F");
    Value z = decode(AD_Integer, "02 00");
    // An INTEGER with empty contents still prints one digit. That takes 2 characters of room, so a
    // capacity of 1 fails and leaves an empty string.
    EXPECT_EQ(ASNInt_GetStr(text, sizeof text, as<ASNInt>(z)), 1);
    EXPECT_STREQ(text, "0");
    EXPECT_EQ(ASNInt_GetStr(text, 1, as<ASNInt>(z)), -1);
    EXPECT_STREQ(text, "");
    Value two = decode(AD_Integer, "02 02 12 34");
    memset(text, 'x', sizeof text);
    // Four digits and the terminator need 5 characters. The fill with x shows that the refused
    // call respected the capacity of 4.
    EXPECT_EQ(ASNInt_GetStr(text, 4, as<ASNInt>(two)), -1);
    EXPECT_EQ(text[4], 'x');  // nothing beyond the capacity
    EXPECT_EQ(ASNInt_GetStr(text, 5, as<ASNInt>(two)), 4);
    EXPECT_STREQ(text, "1234");
}

TEST(Integer, DecodingLimits) {
    // The length octets 82 02 00 say 512 and 82 02 01 say 513, so the two cases lie right at the
    // limit that SetBin keeps too.
    std::string hex = "02 82 02 00 ";
    for (int i = 0; i < 512; i++) hex += "11";
    EXPECT_TRUE(decode(AD_Integer, hex));
    hex = "02 82 02 01 ";
    for (int i = 0; i < 513; i++) hex += "11";
    EXPECT_FALSE(decode(AD_Integer, hex));
    EXPECT_FALSE(decode(AD_Integer, "02 03 01 02"));  // contents beyond the buffer
}

TEST(PrimitiveKinds, BooleanEnumeratedNull) {
    // A BOOLEAN has exactly one content octet; none and two are both refused.
    EXPECT_FALSE(decode(AD_Boolean, "01 00"));
    EXPECT_FALSE(decode(AD_Boolean, "01 02 ff ff"));
    Value t = decode(AD_Boolean, "01 01 01");
    ASSERT_TRUE(t);
    EXPECT_EQ(ASNBool_Get(as<ASNBool>(t)), 1);
    // A true value that arrived as 01 is written back as 01. Only ASNBool_Set turns it into ff,
    // and it does so for any nonzero argument, such as 7.
    EXPECT_EQ(der_hex(t.get()), "010101");
    ASNBool_Set(as<ASNBool>(t), 7);
    EXPECT_EQ(der_hex(t.get()), "0101ff");
    ASNBool_Set(as<ASNBool>(t), 0);
    EXPECT_EQ(ASNBool_Get(as<ASNBool>(t)), 0);

    Value e = decode(AD_Enumerate, "0a 01 c8");
    ASSERT_TRUE(e);
    // The octet is read unsigned: c8 is 200, not -56.
    EXPECT_EQ(as<ASNEnum>(e)->value, 200);
    as<ASNEnum>(e)->value = 0x1234;
    EXPECT_EQ(der_hex(e.get()), "0a0134");  // only the low-order octet
    EXPECT_FALSE(decode(AD_Enumerate, "0a 02 00 01"));

    Value n = decode(AD_Null, "05 00");
    ASSERT_TRUE(n);
    EXPECT_EQ(der_hex(n.get()), "0500");
    EXPECT_FALSE(decode(AD_Null, "05 01 00"));
    // The implicit tag replaces 05 by 82. The same flags go to the decoder and to the encoder.
    Value in = decode(AD_Null, "82 00", ASN_IMPLICIT | 2);
    ASSERT_TRUE(in);
    EXPECT_EQ(der_hex_flags(in.get(), ASN_IMPLICIT | 2), "8200");
}

TEST(ObjectIdentifier, EncodingsTable) {
    struct Case {
        const char *dotted;
        const char *der;
    };
    // clang-format off
    const Case cases[] = {
        {"1.2.840.113549.1.1.11", "06 09 2a 86 48 86 f7 0d 01 01 0b"},
        {"2.5.4.3", "06 03 55 04 03"},
        {"2.5.4", "06 02 55 04"},
        {"1.2", "06 01 2a"},
        {"1", "06 01 28"},
        {"0", "06 01 00"},
        {"2.100.3", "06 03 81 34 03"},  // second arc of 40 or more under 2 (X.690 8.19.4)
        {"1.2.2147483647", "06 06 2a 87 ff ff ff 7f"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // The first two arcs share one number, 40 times the first plus the second: 1.2 gives 42
        // (2a), and 2.100 gives 180, which in groups of 7 bits is 81 34.
        Oid oid;
        ASSERT_EQ(Oid_Sread(&oid, c.dotted), 0);
        Value v = empty(AD_Oid);
        ASSERT_EQ(ASNOid_Set(as<ASNOid>(v), &oid), 0);
        EXPECT_EQ(der_hex(v.get()), H(c.der)) << c.dotted;
        Value back = decode(AD_Oid, c.der);
        ASSERT_TRUE(back) << c.dotted;
        char text[OID_TEXT_MAX];
        Oid_SprintEx(text, &as<ASNOid>(back)->oid);
        // A lone first arc is encoded as if a zero followed, so 1 becomes 28 (40). Decoding is
        // expected to give back 1 and not 1.0.
        EXPECT_STREQ(text, c.dotted);
    }
}

TEST(ObjectIdentifier, RefusedEncodings) {
    // clang-format off
    const char *bad[] = {
        "06 00",                                              // empty
        "06 02 2a 86",                                        // last octet has its top bit set
        "06 03 2a 80 01",                                     // leading 0x80 in an arc
        "06 07 2a 88 80 80 80 80 01",                         // arc of 2^35
        "06 11 2a 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10",  // 17 arcs
        "06 09 2a 86 48 86 f7 0d 03 01 05",  // unregistered under 1.2.840.113549.3.1.5
    };
    // clang-format on
    for (const char *h : bad) EXPECT_FALSE(decode(AD_Oid, h)) << h;
    // 16 arcs decode.
    EXPECT_TRUE(decode(AD_Oid, "06 0f 2a 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e"));
    // Values that cannot be encoded.
    Value v = empty(AD_Oid);
    EXPECT_EQ(der_hex(v.get()), "FAIL");
    // Two arcs, 3.1. The first arc can only be 0, 1 or 2, and the error shows up when the value is
    // encoded.
    Oid o = {2, {3, 1}};
    ASNOid_Set(as<ASNOid>(v), &o);
    EXPECT_EQ(der_hex(v.get()), "FAIL");
    // 419 must stay outside the registry for this check: the registry test below expects success
    // for each nid from 1 to NID_MAX.
    EXPECT_EQ(ASNOid_SetByNid(as<ASNOid>(v), 419), -1);
    ASSERT_EQ(ASNOid_SetByNid(as<ASNOid>(v), Nid_id_RSASSA_PSS), 0);
    EXPECT_EQ(der_hex(v.get()), "06092a864886f70d01010a");
    EXPECT_EQ(as<ASNOid>(v)->nid, Nid_id_RSASSA_PSS);
}

namespace {
// DER of "OID:<dotted>" as `openssl asn1parse -genstr` writes it.
std::string openssl_genstr(const char *dotted) {
    // Needs the openssl command on the machine. If it fails the result is an empty string, which
    // equals no encoding, so the comparison fails too.
    krel_test::ScratchDir dir("asn_oid");
    const std::string path = dir.file("oid.der");
    std::string cmd = std::string("openssl asn1parse -genstr OID:") + dotted + " -noout -out " +
                      path + " >/dev/null 2>&1";
    if (krel_test::run_shell(cmd).status != 0) return "";
    return krel_test::to_hex(krel_test::read_bytes(path));
}
}  // namespace

TEST(ObjectIdentifier, MatchesOpensslGenstr) {
    // The last entry holds 2^28, 2^21, 2^14 and 2^7, the smallest arcs that take 5, 4, 3 and 2
    // octets. 2.999.1 has a first number of 1079, which takes two octets (88 37).
    const char *oids[] = {"1.2.840.113549.1.1.11",
                          "2.5.4.3",
                          "1.2.410.200004.1.4",
                          "2.16.840.1.101.3.4.2.1",
                          "0.9.2342.19200300.100.1.25",
                          "1.3.6.1.4.1.311.60.2.1.3",
                          "2.5.29.32.0",
                          "1.2.410.200014.4.3.7",
                          "2.999.1",
                          "1.2.3.268435456.2097152.16384.128"};
    for (const char *d : oids) {
        Oid oid;
        ASSERT_EQ(Oid_Sread(&oid, d), 0);
        Value v = empty(AD_Oid);
        ASNOid_Set(as<ASNOid>(v), &oid);
        EXPECT_EQ(der_hex(v.get()), openssl_genstr(d)) << d;
    }
}

TEST(ObjectIdentifier, EveryRegistryRowMatchesOpenssl) {
    // The nids must run from 1 without a gap, because the first one that cannot be set ends the
    // test.
    for (int nid = 1; nid <= NID_MAX; nid++) {
        Value v = empty(AD_Oid);
        ASSERT_EQ(ASNOid_SetByNid(as<ASNOid>(v), nid), 0);
        char dotted[OID_TEXT_MAX];
        Oid_SprintEx(dotted, &as<ASNOid>(v)->oid);
        // The 1 makes OpenSSL read the text as dotted numbers only and not look it up as a name.
        ASN1_OBJECT *obj = OBJ_txt2obj(dotted, 1);
        ASSERT_NE(obj, nullptr) << dotted;
        // With a null pointer i2d_ASN1_OBJECT allocates the buffer itself, so it has to be freed
        // below.
        unsigned char *der = nullptr;
        int n = i2d_ASN1_OBJECT(obj, &der);
        EXPECT_EQ(der_hex(v.get()), krel_test::to_hex(der, (size_t)n)) << nid << " " << dotted;
        OPENSSL_free(der);
        ASN1_OBJECT_free(obj);
        // And decodes back to the same row (2.5.4.45 gives its first row, 152).
        Value back = decode(AD_Oid, der_hex(v.get()));
        ASSERT_TRUE(back) << dotted;
        // Decoding finds the nid from the arcs alone, so the later of two rows with equal arcs
        // cannot come back as itself.
        EXPECT_EQ(as<ASNOid>(back)->nid, nid == Nid_uniqueIdentifie ? Nid_uniqeIdentifier : nid);
    }
}
