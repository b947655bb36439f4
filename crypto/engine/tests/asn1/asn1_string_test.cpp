// String, BIT STRING and ANY values: accessors, encodings and refusals.
#include "asn_test_util.h"

using namespace asntest;

// Set takes the bits right-aligned in their octets, while the value stores DER contents: an
// unused-bits octet, then the bits left-aligned. For "01 80" with n = 9 the bits are 1 1000 0000;
// shifted left by 7 they become c0 00, so the contents are 07 c0 00. Each row goes in, comes out
// through both getters and makes a round trip through DER.
TEST(BitString, RightAlignedExchange) {
    struct Case {
        const char *bits;
        int32_t n;
        const char *content;
    };
    // clang-format off
    const Case cases[] = {
        {"05", 3, "05 a0"},       {"01 80", 9, "07 c0 00"}, {"ff ff", 16, "00 ff ff"},
        {"01", 1, "07 80"},       {"", 0, "00"},            {"7f", 7, "01 fe"},
    };
    // clang-format on
    for (const Case &c : cases) {
        krel_test::Bytes in = krel_test::from_hex(c.bits);
        Value v = empty(AD_BitString);
        auto *b = as<ASNBitStr>(v);
        ASSERT_EQ(ASNBitStr_Set(b, in.data(), c.n), c.n) << c.bits;
        // The stored length counts the unused-bits octet, so even zero bits leave one octet, 00.
        EXPECT_EQ(krel_test::to_hex(b->data, (size_t)b->len), H(c.content)) << c.bits;
        BYTE out[8] = {0};
        EXPECT_EQ(ASNBitStr_Get(out, 64, b), c.n);
        EXPECT_EQ(krel_test::to_hex(out, in.size()), krel_test::to_hex(in)) << c.bits;
        Buf ob(ASNBitStr_GetASNBuf(b));
        ASSERT_TRUE(ob);
        EXPECT_EQ(krel_test::to_hex(ob->data, (size_t)ob->len), krel_test::to_hex(in));
        // Decoding has to recover the bit count from the length and the unused-bits octet: 07 c0
        // 00 gives 8 * 2 - 7 = 9.
        Value back = decode(AD_BitString, der_hex(v.get()));
        ASSERT_TRUE(back);
        EXPECT_EQ(as<ASNBitStr>(back)->bitLen, c.n);
    }
    Value v = empty(AD_BitString);
    BYTE out[4];
    ASNBitStr_Set(as<ASNBitStr>(v), (const BYTE *)"\x01\x80", 9);
    // The room is given in bits, not octets: 8 is one octet, and the value holds 9 bits.
    EXPECT_EQ(ASNBitStr_Get(out, 8, as<ASNBitStr>(v)), -1);  // more bits than the room
    krel_test::Bytes big(2048, 1);
    // The limit is 2047 octets of bits, 8 * 2047 = 16376; one bit more would need a 2048th octet.
    EXPECT_EQ(ASNBitStr_Set(as<ASNBitStr>(v), big.data(), 16377), -1);
    EXPECT_EQ(ASNBitStr_Set(as<ASNBitStr>(v), big.data(), 16376), 16376);
    ASNBuf b2047 = {big.data(), 2047, 0}, b2048 = {big.data(), 2048, 0};
    // A buffer carries no bit count, so its octets all count in full and the result is 8 * len.
    EXPECT_EQ(ASNBitStr_SetASNBuf(as<ASNBitStr>(v), &b2047), 8 * 2047);
    EXPECT_EQ(ASNBitStr_SetASNBuf(as<ASNBitStr>(v), &b2048), -1);
}

TEST(BitString, Decoding) {
    Value ku = decode(AD_BitString, "03 02 07 80");
    ASSERT_TRUE(ku);
    BYTE out[2];
    // The single bit sits at the top of 80 in DER and comes back at the bottom of the octet, as
    // 01.
    EXPECT_EQ(ASNBitStr_Get(out, 16, as<ASNBitStr>(ku)), 1);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_FALSE(decode(AD_BitString, "03 00"));        // no unused-bits octet
    EXPECT_FALSE(decode(AD_BitString, "03 02 08 ff"));  // more than 7 unused bits
    EXPECT_FALSE(decode(AD_BitString, "03 01 03"));     // unused bits without bits
    EXPECT_TRUE(decode(AD_BitString, "03 01 00"));
    // The length 08 00 is 2048: the unused-bits octet plus 2047 octets of bits, the same limit
    // that Set keeps. The length 08 01 below is one octet over.
    std::string max = "03 82 08 00 00";
    for (int i = 0; i < 2047; i++) max += "aa";
    EXPECT_TRUE(decode(AD_BitString, max));
    std::string over = "03 82 08 01 00";
    for (int i = 0; i < 2048; i++) over += "aa";
    EXPECT_FALSE(decode(AD_BitString, over));
}

TEST(Strings, AccessorsAndCompare) {
    Value v = decode(AD_PrintableString, "13 03 61 62 63");
    ASSERT_TRUE(v);
    auto *s = as<ASNStr>(v);
    EXPECT_STREQ((const char *)s->data, "abc");
    // The filler 9 shows whether a terminator was written: out[3] stays 9 with room for 3 and
    // becomes 0 with room for 4.
    BYTE out[4] = {9, 9, 9, 9};
    EXPECT_EQ(ASNStr_Get(out, 3, s), 3);
    EXPECT_EQ(out[3], 9);  // no terminator when the room equals the length
    EXPECT_EQ(ASNStr_Get(out, 4, s), 3);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(ASNStr_Get(out, 2, s), -1);
    EXPECT_FALSE(decode(AD_PrintableString, "0c 03 61 62 63"));  // UTF8String identifier

    struct Case {
        const char *a, *b;
        int cmp;
    };
    // The results are compared exactly, so Cmp must return -1, 0 or 1 and not just a sign. A
    // string that is a prefix of the other sorts first.
    const Case cases[] = {
        {"ab", "abc", -1}, {"abd", "abc", 1}, {"", "", 0}, {"", "a", -1}, {"abc", "abc", 0}};
    for (const Case &c : cases) {
        Value a = empty(AD_OctetString), b = empty(AD_OctetString);
        ASNStr_Set(as<ASNStr>(a), (const BYTE *)c.a, (int32_t)strlen(c.a));
        ASNStr_Set(as<ASNStr>(b), (const BYTE *)c.b, (int32_t)strlen(c.b));
        EXPECT_EQ(ASNStr_Cmp(as<ASNStr>(a), as<ASNStr>(b)), c.cmp) << c.a << " " << c.b;
    }
    Value e = empty(AD_OctetString);
    EXPECT_EQ(der_hex(e.get()), "0400");
    Value d(ASN_Dup(v.get()));
    // s points into v, the source of the copy. Changing it after ASN_Dup shows that d has octets
    // of its own.
    ASNStr_Set(s, (const BYTE *)"x", 1);
    EXPECT_EQ(der_hex(d.get()), "1303616263");
    Buf b(ASNStr_GetASNBuf(as<ASNStr>(d)));
    EXPECT_EQ(b->len, 3);
}

TEST(Any, HeldOctetsAndExplicitWrapper) {
    Value n = decode(AD_Any, "05 00");
    ASSERT_TRUE(n);
    EXPECT_EQ(as<ASNAny>(n)->len, 2);
    EXPECT_EQ(der_hex(n.get()), "0500");
    // The explicit wrapper a0 03 is checked and removed, so the value holds just the inner 02 01
    // 07. The wrapper is not remembered: the same flags must be passed again when encoding.
    Value x = decode(AD_Any, "a0 03 02 01 07", ASN_EXPLICIT | 0);
    ASSERT_TRUE(x);
    EXPECT_EQ(krel_test::to_hex(as<ASNAny>(x)->data, 3), "020107");
    EXPECT_EQ(der_hex_flags(x.get(), ASN_EXPLICIT | 0), "a003020107");
    // With the class given, number 16 is the universal SEQUENCE tag; the constructed bit makes it
    // 10 + 20 = 30 in hex, not a context tag such as a0.
    Value u = decode(AD_Any, "30 03 02 01 07", ASN_EXPLICIT | ASN_CLASS_GIVEN | 16);
    ASSERT_TRUE(u);
    EXPECT_EQ(as<ASNAny>(u)->len, 3);
    Value ind = decode(AD_Any, "30 80 02 01 07 00 00");
    ASSERT_TRUE(ind);
    EXPECT_EQ(as<ASNAny>(ind)->len, 7);  // end-of-contents included
    EXPECT_FALSE(decode(AD_Any, "30 05 02 01 07"));
    EXPECT_FALSE(decode(AD_Any, "a1 03 02 01 07", ASN_EXPLICIT | 0));

    // The pointer starts out non-null so that the check below proves a failed call cleared it.
    ASN *out = (ASN *)1;
    Value e = empty(AD_Any);
    EXPECT_EQ(_ASNAny_GetASN(&out, as<ASNAny>(e), AD_Integer), -1);
    EXPECT_EQ(out, nullptr);
    // An ANY without octets has no encoding, unlike an empty OCTET STRING, which encodes as 0400.
    EXPECT_EQ(der_hex(e.get()), "FAIL");
    ASNBuf *ob = (ASNBuf *)1;
    EXPECT_EQ(ASNAny_Get(&ob, as<ASNAny>(e)), 0);
    EXPECT_EQ(ob, nullptr);

    Value i = decode(AD_Integer, "02 01 2a");
    // SetASN stores the integer's whole encoding, identifier and length included, hence the 3
    // octets that Get reports.
    ASSERT_EQ(ASNAny_SetASN(as<ASNAny>(e), i.get()), 0);
    EXPECT_EQ(ASNAny_Get(&ob, as<ASNAny>(e)), 3);
    free(ob);
    ASSERT_EQ(_ASNAny_GetASN(&out, as<ASNAny>(e), AD_Integer), 0);
    Value got(out);
    EXPECT_EQ(der_hex(got.get()), "02012a");
    // The held identifier 02 does not match NULL, so the type asked for is checked against the
    // octets.
    EXPECT_EQ(_ASNAny_GetASN(&out, as<ASNAny>(e), AD_Null), -1);

    Value dup = empty(AD_Any);
    ASSERT_EQ(Any_null.asn.copy(dup.get(), &Any_null.asn), 0);
    EXPECT_EQ(der_hex(dup.get()), "0500");
}
