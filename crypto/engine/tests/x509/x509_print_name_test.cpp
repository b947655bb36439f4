// Name and general-name printers: golden texts and bounded output for hostile values.
#include "oxu_ce-3.2/x509_print.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "oxu_ce-3.2/oid.h"

namespace {

// Name_Set reads one value for each field of the format: give all of them.
template <class... Values>
Name *name_of(const char *fmt, Values... values) {
    // The caller owns the returned Name and releases it with ASN_Delete(&n->asn).
    Name *n = (Name *)ASNChoice_New(AD_Name, nullptr, 0);
    // EXPECT, unlike ASSERT, doesn't stop here on failure, so n is still returned and the caller
    // can free it. The pack is taken by value, so string literals reach Name_Set as plain char
    // pointers.
    EXPECT_EQ(Name_Set(n, fmt, values...), 0);
    return n;
}

TEST(X509PrintName, MultiLineGolden) {
    char buf[256];
    Name *n = name_of("uCN", "A");
    // The count leaves out the terminating null: 5 spaces, "cn = A" (6), " [UTF8]" (7) and the
    // newline make 19.
    EXPECT_EQ(Name_Sprint(buf, sizeof buf, n), 19);
    EXPECT_STREQ(buf, "     cn = A [UTF8]\n");
    ASN_Delete(&n->asn);
    n = name_of("C,O,uCN+E", "KR", "Example", "\xC8\xAB", "ca@example.kr");  // cn, e: one RDN
    // The "<" form adds to the name and keeps the RDNs already there. Printing runs from the last
    // field to the first, so this OU comes out on top and C at the bottom.
    Name_Set(n, "<bOU", "\xC7\xD1");
    EXPECT_GT(Name_Sprint(buf, sizeof buf, n), 0);
    EXPECT_STREQ(buf,
                 "     ou = \xC7\xD1 [BMP(UTF16)]\n"
                 "     e = ca@example.kr [Printable]+     cn = \xC8\xAB [UTF8]\n"
                 "     o = Example [Printable]\n"
                 "     c = KR [Printable]\n");
    ASN_Delete(&n->asn);
    Name *empty = (Name *)ASNChoice_New(AD_Name, nullptr, 0);
    // An empty name is a success with no text, returning 0, while a null name is an error,
    // returning -1.
    EXPECT_EQ(Name_Sprint(buf, sizeof buf, empty), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(Name_Sprint(buf, sizeof buf, nullptr), -1);
    ASN_Delete(&empty->asn);
}

TEST(X509PrintName, OneLineGolden) {
    char buf[256];
    struct {
        const char *value;
        const char *out;
    } rows[] = {{"a/b%c", "cn=a%2Fb%%c"}, {"Key\\, Admin", "cn=Key, Admin"},
                {"\\\\\\\\", "cn=\\"},    {"\\ ", "cn= "},
                {"ab\\ ", "cn=ab "},      {"\\#", "cn=#"},
                {"\"#\"", "cn=#"},        {"x\\2By\\3Cz", "cn=x+y<z"},
                {"a,b+c", "cn=a,b+c"}};
    // Each row goes in through the format interface and must come out with escapes resolved: \2B
    // becomes +, and four backslashes end as one. The printer adds its own encoding, turning /
    // into %2F and % into %%, but leaves a bare comma or plus as it is.
    for (auto &r : rows) {
        Name *n = name_of("CN", r.value);
        EXPECT_EQ(Name_SprintLine(buf, sizeof buf, n), (int)strlen(r.out)) << r.value;
        EXPECT_STREQ(buf, r.out) << r.value;
        ASN_Delete(&n->asn);
    }
    Name *n = (Name *)ASNChoice_New(AD_Name, nullptr, 0);
    ASSERT_EQ(Name_SetByStr(n, "cn=Admin,o=Example,c=KR"), 0);
    EXPECT_EQ(Name_SprintLine(buf, sizeof buf, n), 23);
    EXPECT_STREQ(buf, "cn=Admin,o=Example,c=KR");
    ASN_Delete(&n->asn);
    Name *empty = (Name *)ASNChoice_New(AD_Name, nullptr, 0);
    EXPECT_EQ(Name_SprintLine(buf, sizeof buf, empty), 0);
    ASN_Delete(&empty->asn);
}

TEST(X509PrintName, PrintCtx) {
    Name *n = (Name *)ASNChoice_New(AD_Name, nullptr, 0);
    std::string longv(300, 'v');
    ASSERT_EQ(Name_SetByStr(n, ("dnQualifier=q,sn=7,cn=" + longv).c_str()), 0);
    NamePrintCtx *ctx = Name_NewPrintCtx(n);
    ASSERT_NE(ctx, nullptr);
    // ASSERT stops the test here on a wrong count, before entries[0] to entries[2] are read.
    ASSERT_EQ(ctx->count, 3);
    // Keys are cut to 7 characters, so dnQualifier shows as dnQuali. Values are cut to 63, as the
    // 300-character cn shows below.
    EXPECT_STREQ(ctx->entries[0].key, "dnQuali");
    EXPECT_STREQ(ctx->entries[1].key, "sn");
    EXPECT_STREQ(ctx->entries[2].key, "cn");
    EXPECT_EQ(strlen(ctx->entries[2].value), 63u);
    Name_DelPrintCtx(ctx);
    // More than 16 AVAs: the first 16 in print order.
    std::string text;
    // The text ends in a comma after ou=19, and Name_SetByStr must still accept it.
    for (int i = 0; i < 20; i++) text += "ou=" + std::to_string(i) + ",";
    ASSERT_EQ(Name_SetByStr(n, text.c_str()), 0);
    ctx = Name_NewPrintCtx(n);
    EXPECT_EQ(ctx->count, 16);
    EXPECT_STREQ(ctx->entries[0].value, "0");
    Name_DelPrintCtx(ctx);
    Name_DelPrintCtx(nullptr);
    ASN_Delete(&n->asn);
}

TEST(X509PrintName, GeneralNames) {
    char buf[128];
    GeneralName *g = (GeneralName *)ASNChoice_New(AD_GeneralName, nullptr, 0);
    // The length is passed explicitly because address octets may be zero, which would end a C
    // string early.
    GenName_Set(g, GENNAME_IP_ADDRESS, "\xC0\xA8\x00\x01", 4);
    EXPECT_EQ(GeneralName_Sprint(buf, sizeof buf, g), 14);
    EXPECT_STREQ(buf, "ip:192.168.0.1");
    // Eight octets are read as a 4-octet address followed by its 4-octet mask, printed with a
    // slash between them.
    GenName_Set(g, GENNAME_IP_ADDRESS, "\xC0\xA8\x00\x00\xFF\xFF\xFF\x00", 8);
    EXPECT_EQ(GeneralName_Sprint(buf, sizeof buf, g), 28);
    EXPECT_STREQ(buf, "ip:192.168.0.0/255.255.255.0");
    // Three octets fit neither the address form nor the address-and-mask form, so printing fails.
    GenName_Set(g, GENNAME_IP_ADDRESS, "\x01\x02\x03", 3);
    EXPECT_EQ(GeneralName_Sprint(buf, sizeof buf, g), -1);
    Oid rid;
    Oid_Sread(&rid, "1.2.3.4");
    GenName_Set(g, GENNAME_REGISTERED_ID, &rid);
    // The text needs 20 characters plus the null, so 10 bytes can't hold it. On failure the buffer
    // is left as an empty string, not a cut one.
    EXPECT_EQ(GeneralName_Sprint(buf, 10, g), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(GeneralName_Sprint(buf, sizeof buf, g), 20);
    EXPECT_STREQ(buf, "registeredID:1.2.3.4");
    GenName_Set(g, GENNAME_RFC822_NAME, "a@b", 3);
    // For this kind success is 0, not the text length as with ip and registeredID, so callers
    // can't use the result as a length.
    EXPECT_EQ(GeneralName_Sprint(buf, sizeof buf, g), 0);
    EXPECT_STREQ(buf, "mail:a@b");
    GenName_Set(g, GENNAME_EDI_PARTY_NAME, 0, DIRSTR_UTF8_STRING, "party", 5);
    EXPECT_EQ(GeneralName_Sprint(buf, sizeof buf, g), 0);
    EXPECT_STREQ(buf, "edi:party");
    Name *n = name_of("CN", "x");
    GenName_Set(g, GENNAME_DIRECTORY_NAME, n);
    EXPECT_EQ(GeneralName_Sprint(buf, sizeof buf, g), 0);
    // The directory form embeds the multi-line name output, including its five-space indent and
    // trailing newline.
    EXPECT_STREQ(buf, "directory:     cn = x [Printable]\n");
    ASN_Delete(&n->asn);
    ASN_Delete(&g->asn);

    GeneralNames *list = (GeneralNames *)ASNSeqOf_New(AD_GeneralNames, nullptr, 0);
    for (const char *d : {"a", "b"}) {
        GeneralName *x = (GeneralName *)ASNChoice_New(AD_GeneralName, nullptr, 0);
        GenName_Set(x, GENNAME_DNS_NAME, d, 1);
        GenNames_AddGenName(list, x);
    }
    EXPECT_EQ(GeneralNames_Sprint(buf, sizeof buf, list), 12);
    EXPECT_STREQ(buf, "dns:a\ndns:b\n");
    // The text is exactly 12 characters, so a 12-byte buffer has no room for the null and the call
    // must fail.
    EXPECT_EQ(GeneralNames_Sprint(buf, 12, list), -1);
    ASN_Delete(&list->asn);
}

TEST(X509PrintName, HostileValuesStayBounded) {
    // Long and many AVAs, long BMP values, cut UTF-8, an unregistered type.
    Name *n = (Name *)ASNChoice_New(AD_Name, nullptr, 0);
    std::string big(5000, 'Z');
    std::string korean;
    for (int i = 0; i < 2000; i++) korean += "\xC7\xD1";
    ASSERT_EQ(Name_Set(n, "CN,uO,bOU", big.c_str(), korean.c_str(), korean.c_str()), 0);
    for (int i = 0; i < 40; i++) Name_Set(n, "<CN", "x");
    // An AVA whose UTF8String holds invalid UTF-8 and one of an unregistered type.
    AttributeTypeAndValue *ava =
        (AttributeTypeAndValue *)ASNSeq_New(AD_AttributeTypeAndValue, nullptr, 0);
    Oid odd;
    Oid_Sread(&odd, "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.2147483647");
    ASNOid_Set(ava->type, &odd);
    // A UTF8String of 3 content bytes: 0xE8 opens a three-byte sequence, but 0x41 is no
    // continuation byte and 0xFF never occurs in UTF-8.
    BYTE bad[] = {0x0C, 0x03, 0xE8, 0x41, 0xFF};
    ASNBuf b = {bad, sizeof bad, 0};
    ASNAny_Set(ava->value, &b);
    RelativeDistinguishedName *rdn =
        (RelativeDistinguishedName *)ASNSetOf_New(AD_RelativeDistinguishedName, nullptr, 0);
    ASNSetOf_AddP(rdn, &ava->seq.asn);
    ASNSeqOf_AddP((RDNSequence *)n->choice, &rdn->asn);
    for (int size : {1, 7, 64, 300, 1000, 4096, 100000}) {
        // The string is 16 bytes longer than the size given to the printers and filled with 0x7F,
        // so buf[size] acts as a guard byte that changes if a printer writes just past its limit.
        std::string buf(size + 16, '\x7F');
        int r1 = Name_Sprint(&buf[0], size, n);
        // This must hold even when the call returned -1: the terminator has to lie within size, so
        // for size 1 the result is the empty string.
        EXPECT_LT((int)strlen(buf.c_str()), size);
        EXPECT_EQ(buf[size], '\x7F');
        int r2 = Name_SprintLine(&buf[0], size, n);
        EXPECT_LT((int)strlen(buf.c_str()), size);
        EXPECT_EQ(buf[size], '\x7F');
        if (size == 100000) {
            EXPECT_GT(r1, 0);
            EXPECT_GT(r2, 0);
            // buf now holds the one-line output, since the second call overwrote the first. UNDEF
            // stands in as the key for the unregistered type.
            EXPECT_NE(buf.find("UNDEF="), std::string::npos);
        } else if (size < 300) {
            // Sizes 1, 7 and 64 must fail outright. For 300, 1000 and 4096 only the bounds are
            // checked, not the return value.
            EXPECT_EQ(r1, -1);
        }
    }
    NamePrintCtx *ctx = Name_NewPrintCtx(n);
    // The name holds 44 AVAs (3 long, 40 short, 1 built by hand), and the context still stops at
    // 16.
    EXPECT_EQ(ctx->count, 16);
    Name_DelPrintCtx(ctx);
    ASN_Delete(&n->asn);
}

}  // namespace
