// Identifier and length octets: DER length forms, EXPLICIT wrappers, BER indefinite lengths,
// zero octets before an identifier, and refusals of malformed headers.
#include "asn_test_util.h"

using namespace asntest;

TEST(LengthOctets, FewestOctetsForm) {
    struct Case {
        int32_t len;
        int octets;
        const char *first;
    };
    // clang-format off
    const Case cases[] = {
        {0, 1, "00"},       {127, 1, "7f"},       {128, 2, "81"},       {255, 2, "81"},
        {256, 3, "82"},     {65535, 3, "82"},     {65536, 4, "83"},     {16777215, 4, "83"},
        {16777216, 5, "84"}, {INT32_MAX, 5, "84"},
    };
    // clang-format on
    for (const Case &c : cases) {
        BYTE out[8];
        int32_t pos = 0;
        EXPECT_EQ(ASN_addLenOctet(out, &pos, c.len), c.octets) << c.len;
        EXPECT_EQ(pos, c.octets);
        EXPECT_EQ(krel_test::to_hex(out, 1), c.first) << c.len;
        // Read back through the decoder.
        BYTE in[8 + 1] = {0};
        memcpy(in, out, (size_t)pos);
        ASNBuf b = {in, pos, 0};
        if (c.len == 0) {
            EXPECT_EQ(ASN_getDataLen(&b), 0);
        }
    }
}

TEST(LengthOctets, DecodedLengthsMustFitTheBuffer) {
    struct Case {
        const char *hex;
        int32_t expect;
    };
    // clang-format off
    const Case cases[] = {
        {"03 aa bb cc", 3},
        {"04 aa bb cc", -1},              // runs past the buffer
        {"81 02 aa bb", 2},
        {"82 00 01 aa", 1},
        {"84 00 00 00 01 aa", 1},
        {"84 ff ff ff ff aa", -1},        // 4 GiB: checked unsigned
        {"84 80 00 00 00", -1},
        {"85 00 00 00 00 01 aa", -1},     // cannot be represented
        {"ff", -1},
        {"82 01", -1},                    // long form cut short
        {"80 02 01 05 00 00", 3},         // indefinite: measured up to the end-of-contents
        {"80 02 01 05", -1},              // no end-of-contents
        {"80 02 01 05 00", -1},
    };
    // clang-format on
    for (const Case &c : cases) {
        krel_test::Bytes b = krel_test::from_hex(c.hex);
        ASNBuf buf = {b.data(), (int32_t)b.size(), 0};
        EXPECT_EQ(ASN_getDataLen(&buf), c.expect) << c.hex;
    }
}

TEST(Header, EncodedForms) {
    struct Case {
        int32_t len;
        int flags;
        int uid;
        const char *hex;
    };
    // clang-format off
    const Case cases[] = {
        {3, 0, 0x02, "02 03"},
        {3, ASN_IMPLICIT | 1, 0x02, "81 03"},
        {3, ASN_IMPLICIT | 1, 0x30, "a1 03"},
        {3, ASN_EXPLICIT | 0, 0x02, "a0 05 02 03"},
        {3, ASN_EXPLICIT | ASN_CLASS_GIVEN | ASN_APPLICATION | 5, 0x02, "65 05 02 03"},
        {3, ASN_EXPLICIT | ASN_CLASS_GIVEN | ASN_UNIVERSAL | 16, 0x04, "30 05 04 03"},
        // An EXPLICIT wrapper around 64 KiB of contents needs both pairs in long form.
        {65536, ASN_EXPLICIT | 3, 0x04, "a3 83 01 00 05 04 83 01 00 00"},
        {INT32_MAX - 20, ASN_EXPLICIT | 3, 0x04, "a3 84 7f ff ff f1 04 84 7f ff ff eb"},
    };
    // clang-format on
    for (const Case &c : cases) {
        BYTE store[ASN_HEADER_STORE];
        int32_t n = ASN_encHeader(store, c.len, c.flags, c.uid);
        EXPECT_EQ(krel_test::to_hex(store, (size_t)n), H(c.hex)) << c.hex;
    }
}

TEST(Header, ExplicitAndImplicitDecoding) {
    struct Case {
        const char *hex;
        int flags;
        int uid;
        int32_t len;
    };
    // clang-format off
    const Case cases[] = {
        {"a0 03 02 01 05", ASN_EXPLICIT | 0, 0x02, 1},
        {"a0 04 02 01 05 00", ASN_EXPLICIT | 0, 0x02, -1},  // outer length one too long
        {"a0 02 02 01 05", ASN_EXPLICIT | 0, 0x02, -1},     // one too short
        {"a1 03 02 01 05", ASN_EXPLICIT | 0, 0x02, -1},     // other tag number
        {"80 01 05", ASN_EXPLICIT | 0, 0x02, -1},           // wrapper not constructed
        {"80 01 05", ASN_IMPLICIT | 0, 0x02, 1},
        {"a0 01 05", ASN_IMPLICIT | 0, 0x02, -1},
        {"45 01 05", ASN_IMPLICIT | ASN_CLASS_GIVEN | ASN_APPLICATION | 5, 0x02, 1},
        {"02 01 05", 0, 0x02, 1},
        {"00 00 02 01 05", 0, 0x02, 1},  // zero octets before an identifier are passed over
        {"00 00 00", 0, 0x02, -1},
        {"1f 01 01 05", ASN_IMPLICIT | 0, 0x1f, -1},  // high tag numbers are not supported
        {"a0 80 02 01 05 00 00", ASN_EXPLICIT | 0, 0x02, 1},
        {"a0 80 30 80 02 01 05 00 00 00 00", ASN_EXPLICIT | 0, 0x30, 3},
        {"a0 07 30 80 02 01 05 00 00", ASN_EXPLICIT | 0, 0x30, 3},
        {"02 80 05 00 00", 0, 0x02, -1},  // primitive with an indefinite length
    };
    // clang-format on
    for (const Case &c : cases) {
        krel_test::Bytes b = krel_test::from_hex(c.hex);
        ASNBuf buf = {b.data(), (int32_t)b.size(), 0};
        EXPECT_EQ(ASN_decHeader(&buf, c.flags, c.uid), c.len) << c.hex;
        if (c.len < 0) {
            EXPECT_EQ(buf.index, 0) << "position restored: " << c.hex;
        }
    }
}

TEST(Decode, ExplicitIntegerMemberAndZeroOnlyBuffer) {
    Value v = decode(AD_Integer, "a0 03 02 01 05", ASN_EXPLICIT | 0);
    ASSERT_TRUE(v);
    int32_t n;
    ASSERT_EQ(ASNInt_GetInt(&n, as<ASNInt>(v)), 0);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(der_hex_flags(v.get(), ASN_EXPLICIT | 0), H("a0 03 02 01 05"));
    EXPECT_FALSE(decode(AD_Integer, "a0 04 02 01 05 00", ASN_EXPLICIT | 0));

    krel_test::Bytes zeros(4, 0);
    ASNBuf buf = {zeros.data(), 4, 0};
    EXPECT_EQ(ASNInt_New(AD_Integer, &buf, 0), nullptr);
    EXPECT_EQ(buf.index, 0);
}

TEST(Decode, IndefiniteLengths) {
    // AlgorithmIdentifier in indefinite form with NULL parameters.
    int32_t used = 0;
    Value a = decode(AD_AlgorithmIdentifier, "30 80 06 09 2a 86 48 86 f7 0d 01 01 05 05 00 00 00",
                     0, &used);
    ASSERT_TRUE(a);
    EXPECT_EQ(used, 17);
    EXPECT_EQ(der_hex(a.get()), H("30 0d 06 09 2a 86 48 86 f7 0d 01 01 05 05 00"));
    // The last member with empty contents.
    const char *empty_last = "30 80 06 03 55 04 03 04 00 00 00";
    const ASNDescriptor seq[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30), ASN_ENTRY(AD_Oid, 0, 0),
                                 ASN_ENTRY(AD_OctetString, 0, 0), ASN_DESCRIPTOR_END};
    Value b = decode(seq, empty_last, 0, &used);
    ASSERT_TRUE(b);
    EXPECT_EQ(used, 11);
    // A definite-length SEQUENCE as the last member of an indefinite one keeps to its own
    // octets: the parent's end-of-contents octets stay the parent's.
    const ASNDescriptor outer[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
                                   ASN_ENTRY(AD_Integer, 0, 0),
                                   ASN_ENTRY(AD_AlgorithmIdentifier, 0, 0), ASN_DESCRIPTOR_END};
    Value c = decode(outer, "30 80 02 01 01 30 05 06 03 55 04 03 00 00", 0, &used);
    ASSERT_TRUE(c);
    EXPECT_EQ(used, 14);
    EXPECT_EQ(der_hex(c.get()), H("30 0a 02 01 01 30 05 06 03 55 04 03"));
}

extern const ASNDescriptor kSelf[];
const ASNDescriptor kSelf[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
                               ASN_ENTRY(kSelf, ASN_OPTIONAL, 0), ASN_DESCRIPTOR_END};

TEST(Decode, NestingDepthIsBounded) {
    // A type that contains itself OPTIONAL, nested far deeper than the bound.
    std::string hex;
    const int depth = 200;
    for (int i = 0; i < depth; i++) hex += "30 80 ";
    for (int i = 0; i < depth; i++) hex += "00 00 ";
    EXPECT_FALSE(decode(kSelf, hex));
    // Deep definite nesting of ANY is fine: ANY does not descend.
    EXPECT_TRUE(decode(AD_Any, hex.substr(0, 12) + "00 00 00 00"));
}

TEST(Encode, NullAndIncompleteValues) {
    EXPECT_EQ(ASN_EncodeDER(nullptr), nullptr);
    EXPECT_EQ(ASN_Dup(nullptr), nullptr);
    ASN_Delete(nullptr);
    Value a = empty(AD_AlgorithmIdentifier);
    ASSERT_TRUE(a);
    EXPECT_EQ(der_hex(a.get()), "FAIL");  // empty OBJECT IDENTIFIER
    AlgorithmIdentifier *alg = as<AlgorithmIdentifier>(a);
    ASN_Delete(&alg->algorithm->asn);
    alg->algorithm = nullptr;
    EXPECT_EQ(der_hex(a.get()), "FAIL");  // mandatory member missing
}
