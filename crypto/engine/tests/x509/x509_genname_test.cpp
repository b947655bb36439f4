// General names and attributes: GeneralNames DER against python3-cryptography, the
// EDIPartyName argument forms, attribute value sets and the pair lists.
#include "oxu_ce-3.2/x509_genname.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "oxu_ce-3.2/oid.h"
#include "x509_test_util.h"

namespace {

using x509_test::der_hex;

// Brings Python's output into the form of der_hex: print adds a newline and hex() gives lower
// case. The casts to unsigned char are needed because isspace and toupper are undefined for
// negative char values.
std::string trim_upper(std::string s) {
    while (!s.empty() && isspace((unsigned char)s.back())) s.pop_back();
    for (char &c : s) c = (char)toupper((unsigned char)c);
    return s;
}

// Makes a name without contents; GenName_Set then picks the alternative and fills it in.
GeneralName *gn_new() { return (GeneralName *)ASNChoice_New(AD_GeneralName, nullptr, 0); }

// Puts seven kinds of name in one list and compares it with Python's SubjectAlternativeName, then
// decodes the result. The order of the adds must follow the order in the Python list.
TEST(X509GenName, GeneralNamesEqualCryptography) {
    GeneralNames *list = (GeneralNames *)ASNSeqOf_New(AD_GeneralNames, nullptr, 0);
    GeneralName *g = gn_new();
    // What follows the kind in GenName_Set depends on that kind: text and raw octets take pointer
    // and length, a registered ID takes an Oid, and an other-name takes an Oid and a buffer. The
    // arguments are variadic, so the compiler does not catch a mismatch.
    GenName_Set(g, GENNAME_RFC822_NAME, "user@example.com", 16);
    // The list now owns g, which is why the variable can be reused for the next name without a
    // delete.
    ASSERT_EQ(GenNames_AddGenName(list, g), 0);
    g = gn_new();
    GenName_Set(g, GENNAME_DNS_NAME, "www.example.com", 15);
    GenNames_AddGenName(list, g);
    g = gn_new();
    GenName_Set(g, GENNAME_URI, "http://example.com/a", 20);
    GenNames_AddGenName(list, g);
    g = gn_new();
    GenName_Set(g, GENNAME_IP_ADDRESS, "\xC0\xA8\x01\x02", 4);
    GenNames_AddGenName(list, g);
    g = gn_new();
    Oid rid;
    Oid_Sread(&rid, "1.2.3.4.5");
    GenName_Set(g, GENNAME_REGISTERED_ID, &rid);
    GenNames_AddGenName(list, g);
    Name *dn = (Name *)ASNChoice_New(AD_Name, nullptr, 0);
    ASSERT_EQ(Name_SetByStr(dn, "CN=Dir,O=Example,C=KR"), 0);
    // Unlike GenNames_AddGenName, this leaves dn with the caller, who deletes it at the end.
    ASSERT_EQ(GenNames_AddByName(list, dn), 0);
    g = gn_new();
    // The value of an other-name must already be DER: 0C 03 and then "abc", a UTF8String of three
    // octets.
    BYTE val[] = {0x0C, 0x03, 'a', 'b', 'c'};
    ASNBuf vb = {val, sizeof val, 0};
    Oid on;
    Oid_Sread(&on, "1.3.6.1.4.1.311.20.2.3");
    GenName_Set(g, GENNAME_OTHER_NAME, &on, &vb);
    GenNames_AddGenName(list, g);
    std::string want = x509_test::python(
        "import ipaddress\n"
        "from cryptography import x509\n"
        "from cryptography.x509.oid import ObjectIdentifier\n"
        "san = x509.SubjectAlternativeName([x509.RFC822Name('user@example.com'),"
        " x509.DNSName('www.example.com'),"
        " x509.UniformResourceIdentifier('http://example.com/a'),"
        " x509.IPAddress(ipaddress.ip_address('192.168.1.2')),"
        " x509.RegisteredID(ObjectIdentifier('1.2.3.4.5')),"
        " x509.DirectoryName(x509.Name.from_rfc4514_string('CN=Dir,O=Example,C=KR')),"
        " x509.OtherName(ObjectIdentifier('1.3.6.1.4.1.311.20.2.3'), "
        "bytes.fromhex('0c03616263'))])\n"
        "print(san.public_bytes().hex())\n");
    EXPECT_EQ(der_hex(&list->asn), trim_upper(want));
    // Decodes and re-encodes identically.
    ASNBuf *der = ASN_EncodeDER(&list->asn);
    // A view of der's bytes without ownership, so der is deleted only after the decoded list has
    // been built and compared.
    ASNBuf in = {der->data, der->len, 0};
    GeneralNames *back = (GeneralNames *)ASNSeqOf_New(AD_GeneralNames, &in, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->size, 7);
    EXPECT_EQ(der_hex(&back->asn), der_hex(&list->asn));
    // The sixth entry added is the directory name; its kind must survive the round trip.
    EXPECT_EQ(((GeneralName *)back->elm[5])->select, GENNAME_DIRECTORY_NAME);
    ASNBuf_Delete(der);
    ASN_Delete(&back->asn);
    ASN_Delete(&list->asn);
    ASN_Delete(&dn->asn);
}

// Covers the two argument forms of EDIPartyName and shows that a refused choice leaves the present
// value alone.
TEST(X509GenName, EdiPartyAndIgnoredChoices) {
    GeneralName *g = gn_new();
    // The leading 0 means no nameAssigner, and the partyName arguments follow it directly. The
    // text is a CHOICE, so its tag is explicit: A1 07 wraps 0C 05 "party".
    GenName_Set(g, GENNAME_EDI_PARTY_NAME, 0, DIRSTR_UTF8_STRING, "party", 5);
    EXPECT_EQ(der_hex(&g->asn), "A509A1070C057061727479");
    // With a nonzero first type the assigner's text and length come next, then the party's own
    // triple. The assigner appears as A0 04 before the party's A1 03.
    GenName_Set(g, GENNAME_EDI_PARTY_NAME, DIRSTR_UTF8_STRING, "as", 2, DIRSTR_PRINTABLE_STRING,
                "p", 1);
    EXPECT_EQ(der_hex(&g->asn), "A50BA0040C026173A103130170");
    std::string before = der_hex(&g->asn);
    // A kind past the last one, no kind and a null object all return 0. The return value does not
    // tell that nothing was set, so the encoding is compared with the one taken before.
    EXPECT_EQ(GenName_Set(g, GENNAME_REGISTERED_ID + 1, "x", 1), 0);
    EXPECT_EQ(GenName_Set(g, ASN_CHOICE_NONE), 0);
    EXPECT_EQ(GenName_Set(nullptr, GENNAME_RFC822_NAME, "x", 1), 0);
    EXPECT_EQ(der_hex(&g->asn), before);
    // A valid kind replaces the whole earlier value: 81 03 and the three octets of the address.
    GenName_Set(g, GENNAME_RFC822_NAME, "a@b", 3);
    EXPECT_EQ(der_hex(&g->asn), "8103614062");
    ASN_Delete(&g->asn);
}

TEST(X509GenName, Attributes) {
    Attribute *a = (Attribute *)ASNSeq_New(AD_Attribute, nullptr, 0);
    ASNInt *i1 = (ASNInt *)ASNInt_New(AD_Integer, nullptr, 0);
    ASNInt *i2 = (ASNInt *)ASNInt_New(AD_Integer, nullptr, 0);
    ASNInt_SetInt(i1, 300);
    ASNInt_SetInt(i2, 5);
    Oid type;
    Oid_Sread(&type, "1.2.840.113549.1.9.3");
    // The values are a list that must end with nullptr. i1 and i2 stay with the test: they are
    // used again below and deleted at the end.
    ASSERT_EQ(Attribute_Set(a, &type, i1, nullptr), 0);
    ASSERT_EQ(Attribute_Set(a, &type, i2, nullptr), 0);  // appends, does not clear
    // A list with just the terminator is accepted and adds no value.
    ASSERT_EQ(Attribute_Add(a, nullptr), 0);
    // SET OF sorted by encoding: 02 01 05 before 02 02 01 2C.
    EXPECT_EQ(der_hex(&a->seq.asn), "301406092A864886F70D01090331070201050202012C");
    EXPECT_EQ(Attribute_Set(nullptr, &type, i1, nullptr), -1);
    EXPECT_EQ(Attribute_Set(a, nullptr, i1, nullptr), -1);

    SeqOfAttribute *list = (SeqOfAttribute *)ASNSeqOf_New(AD_SeqOfAttribute, nullptr, 0);
    // An empty list counts as unique, while a null list further down gives -1.
    EXPECT_EQ(SeqOfAttribute_CheckAttTypeUniqueness(list), 0);
    ASSERT_EQ(SeqOfAttribute_Add(list, &type, i1, nullptr), 0);
    EXPECT_EQ(SeqOfAttribute_CheckAttTypeUniqueness(list), 0);
    Oid other;
    Oid_Sread(&other, "1.2.840.113549.1.9.7");
    ASSERT_EQ(SeqOfAttribute_Add(list, &other, i2, nullptr), 0);
    EXPECT_EQ(SeqOfAttribute_CheckAttTypeUniqueness(list), 0);
    // Add accepts a type that is already in the list, even without values. Only the separate check
    // finds the repeat, here with another type standing between the two.
    ASSERT_EQ(SeqOfAttribute_Add(list, &type, nullptr), 0);
    EXPECT_EQ(SeqOfAttribute_CheckAttTypeUniqueness(list), -1);
    EXPECT_EQ(SeqOfAttribute_CheckAttTypeUniqueness(nullptr), -1);
    ASN_Delete(&list->asn);
    ASN_Delete(&a->seq.asn);

    SeqOfAttributeTypeAndValue *pairs =
        (SeqOfAttributeTypeAndValue *)ASNSeqOf_New(AD_SeqOfAttributeTypeAndValue, nullptr, 0);
    ASSERT_EQ(SeqOfAttributeTypeAndValue_Add(pairs, Nid_commonName, &i1->asn), 0);
    ASSERT_EQ(SeqOfAttributeTypeAndValue_Add(pairs, Nid_commonName, &i2->asn), 0);
    // Identifiers that name no known attribute are refused, and the size of 2 afterwards shows
    // that nothing was appended.
    EXPECT_EQ(SeqOfAttributeTypeAndValue_Add(pairs, 0, &i2->asn), -1);
    EXPECT_EQ(SeqOfAttributeTypeAndValue_Add(pairs, 9999, &i2->asn), -1);
    EXPECT_EQ(pairs->size, 2);
    // Of two entries with the same type the first is returned, as a pointer into the list, so it
    // must not be deleted.
    EXPECT_EQ(SeqOfAttributeTypeAndValue_GetPByNid(pairs, Nid_commonName), (void *)pairs->elm[0]);
    EXPECT_EQ(SeqOfAttributeTypeAndValue_GetPByNid(pairs, Nid_serialNumber), nullptr);
    // Here the value comes back as an object of the requested type that the caller must delete. It
    // is 300, from the first of the two entries.
    ASNInt *got =
        (ASNInt *)_SeqOfAttributeTypeAndValue_GetByType(pairs, AD_Integer, Nid_commonName);
    ASSERT_NE(got, nullptr);
    int32_t v = 0;
    ASNInt_GetInt(&v, got);
    EXPECT_EQ(v, 300);
    ASN_Delete(&got->asn);
    ASN_Delete(&pairs->asn);
    ASN_Delete(&i1->asn);
    ASN_Delete(&i2->asn);
}

}  // namespace
