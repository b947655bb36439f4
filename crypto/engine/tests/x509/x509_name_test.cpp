// Distinguished names: DN text against python3-cryptography's RFC 4514 parser, name formats,
// reading values, comparison and DirectoryString.
#include "oxu_ce-3.2/x509_name.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>

#include <sstream>
#include <string>

#include "oxu_ce-3.2/oid_registry.h"
#include "x509_test_util.h"

namespace {

using x509_test::der_hex;

// Makes a Name without contents, to be filled by Name_SetByStr or Name_Set. The caller deletes it.
Name *new_name() { return (Name *)ASNChoice_New(AD_Name, nullptr, 0); }

// All texts go to Python in one script that prints one line for each, and the second loop reads
// the lines back in the same order.
TEST(X509Name, DnTextEqualsCryptographyDer) {
    // Our text is most specific first, as is RFC 4514's.
    // clang-format off
    const char *texts[] = {
        "CN=Key Admin,OU=Dev,O=Example,C=KR",
        "CN=x",
        "C=KR,O=Example",
        "CN=a b  c,L=Seoul,ST=Gyeonggi,O=Org Name,C=US",
        "OU=One,OU=Two,O=Many Units",
        "CN=user@example.com,L=Busan",
    };
    // clang-format on
    std::string py =
        "import sys\nfrom cryptography import x509\n"
        "from cryptography.x509 import NameAttribute, RelativeDistinguishedName\n"
        "from cryptography.x509.oid import NameOID\n"
        "import cryptography.x509.name as n\n"
        "texts = [";
    // The text is placed between single quotes in Python source, so a new entry with a quote or a
    // backslash would need escaping first.
    for (const char *t : texts) py += "'" + std::string(t) + "',";
    // Name.from_rfc4514_string makes C a PrintableString and the others UTF8String, as we do.
    py +=
        "]\nfor t in texts:\n"
        "  print(x509.Name.from_rfc4514_string(t).public_bytes().hex().upper())\n";
    std::istringstream expected(x509_test::python(py));
    for (const char *t : texts) {
        std::string want;
        // Stops the test when Python printed too few lines, instead of comparing names with stale
        // or empty text.
        ASSERT_TRUE(std::getline(expected, want)) << t;
        Name *n = new_name();
        ASSERT_EQ(Name_SetByStr(n, t), 0) << t;
        EXPECT_EQ(der_hex(&n->asn), want) << t;
        ASN_Delete(&n->asn);
    }
}

// Shows what the text parser tolerates, what it refuses and what a refusal does to a name that
// already has a value.
TEST(X509Name, KeywordAndValueForms) {
    Name *ref = new_name();
    ASSERT_EQ(Name_SetByStr(ref, "cn=x"), 0);
    // Each spelling must give the same DER as "cn=x": keyword case, blanks around the keyword and
    // before the value, a doubled equals sign and empty fields make no difference.
    for (const char *t : {"CN=x", "Cn = x", "cn==x", "cn= x", " cn=x", ",,cn=x,"}) {
        Name *n = new_name();
        ASSERT_EQ(Name_SetByStr(n, t), 0) << t;
        EXPECT_EQ(der_hex(&n->asn), der_hex(&ref->asn)) << t;
        ASN_Delete(&n->asn);
    }
    Name *n = new_name();
    // Blanks after the value are kept, unlike those before it, so the value read back is "x ".
    ASSERT_EQ(Name_SetByStr(n, "cn=x "), 0);
    char buf[16];
    int nid = -1;
    // The last two arguments are the index of the RDN and the index of the attribute inside it.
    // The result is the tag of the string type, and nid receives the attribute's identifier.
    EXPECT_EQ(Name_Get(buf, sizeof buf, &nid, n, 0, 0), ASN_TAG_UTF8_STRING);
    EXPECT_STREQ(buf, "x ");
    EXPECT_EQ(nid, Nid_commonName);
    // sn and uid are serialNumber 2.5.4.5.
    ASSERT_EQ(Name_SetByStr(n, "sn=123"), 0);
    std::string sn = der_hex(&n->asn);
    EXPECT_NE(sn.find("0603550405"), std::string::npos);
    ASSERT_EQ(Name_SetByStr(n, "uid=123"), 0);
    EXPECT_EQ(der_hex(&n->asn), sn);
    // Refusals leave the name as it was.
    for (const char *bad : {"xx=1,c=KR", "cn", "=", "c=KR,cn"}) {
        EXPECT_EQ(Name_SetByStr(n, bad), -1) << bad;
        EXPECT_EQ(der_hex(&n->asn), sn) << bad;
    }
    // Empty texts give an empty RDNSequence.
    for (const char *e : {"", ",,,"}) {
        // An empty text is not a refusal: it succeeds and replaces the earlier name.
        ASSERT_EQ(Name_SetByStr(n, e), 0);
        EXPECT_EQ(der_hex(&n->asn), "3000");
    }
    ASN_Delete(&n->asn);
    ASN_Delete(&ref->asn);
}

// Input text is taken as code page 949, two octets for each syllable here, and stored as UTF-8,
// three octets each; the name of three syllables thus has length 09. The country stands last in
// the text and first in the DER.
TEST(X509Name, KoreanTextBecomesUtf8) {
    Name *n = new_name();
    // "홍길동" in code page 949.
    ASSERT_EQ(Name_SetByStr(n, "cn=\xC8\xAB\xB1\xE6\xB5\xBF,c=\xC7\xD1"), 0);
    // c: the UTF-8 octets of "한" in a PrintableString; cn: UTF8String "홍길동".
    EXPECT_EQ(der_hex(&n->asn),
              "3022310C300A06035504061303ED959C3112301006035504030C09ED998DEAB8B8EB8F99");
    ASN_Delete(&n->asn);
}

// Name_Set takes a format string and one value for each field. Fields are encoded in the order
// written, C first here, whereas Name_SetByStr reverses its text. A prefix u or b picks UTF8String
// or BMPString.
TEST(X509Name, FormatBuilder) {
    Name *n = new_name();
    // EUC-KR "한" as UTF8String.
    ASSERT_EQ(Name_Set(n, "C,O,OU,uCN", "KR", "Example", "Dev", "\xC7\xD1"), 0);
    EXPECT_EQ(der_hex(&n->asn),
              "303B310B3009060355040613024B523110300E060355040A13074578616D706C65310C300A060355"
              "040B1303446576310C300A06035504030C03ED959C");
    // A leading '<' appends to the present name: the four RDNs from before keep indexes 0 to 3 and
    // the new one is 4. '+' puts E into the same RDN as CN, where it is attribute 1.
    ASSERT_EQ(Name_Set(n, "<uCN+E", "a", "b@c"), 0);
    char buf[8];
    EXPECT_EQ(Name_Get(buf, sizeof buf, nullptr, n, 4, 1), ASN_TAG_PRINTABLE_STRING);
    EXPECT_STREQ(buf, "b@c");
    // An empty field between commas makes an empty RDN, so the name has three. Name_SetByStr skips
    // such fields instead.
    ASSERT_EQ(Name_Set(n, "C,,O", "KR", "X"), 0);
    const RDNSequence *seq = (const RDNSequence *)n->choice;
    ASSERT_EQ(seq->size, 3);
    EXPECT_EQ(((const RelativeDistinguishedName *)seq->elm[1])->size, 0);
    // Keywords written without a separator share one RDN, just as with '+'.
    ASSERT_EQ(Name_Set(n, "CO", "KR", "X"), 0);
    EXPECT_EQ(((const RelativeDistinguishedName *)((const RDNSequence *)n->choice)->elm[0])->size,
              2);
    // One value for each field, the unknown one too: Name_Set reads it before looking up X.
    EXPECT_EQ(Name_Set(n, "CNX", "a", "b"), NAME_ERR_UNKNOWN_ATTRIBUTE);
    // After an unknown keyword the name is left empty, not restored. Callers that need the old
    // value must keep their own copy.
    EXPECT_EQ(((const RDNSequence *)n->choice)->size, 0);
    // A null value is accepted and stored as an empty string, as the read of index 1 shows.
    ASSERT_EQ(Name_Set(n, "bCN,UID", "\xC7\xD1", nullptr), 0);
    int nid = 0;
    EXPECT_EQ(Name_Get(buf, sizeof buf, &nid, n, 0, 0), ASN_TAG_BMP_STRING);
    // Compares four octets: the character D55C in big-endian order and a terminator of two zero
    // octets, as a 16-bit string needs.
    EXPECT_EQ(memcmp(buf, "\xD5\x5C\0\0", 4), 0);
    EXPECT_EQ(Name_Get(buf, sizeof buf, &nid, n, 1, 0), ASN_TAG_PRINTABLE_STRING);
    EXPECT_EQ(nid, Nid_serialNumber);
    EXPECT_STREQ(buf, "");
    ASN_Delete(&n->asn);
}

// Name_Get shortens a value that does not fit and still returns its tag, so the return value does
// not tell the caller that text was lost.
TEST(X509Name, GetCutsAtCharacterBoundary) {
    Name *n = new_name();
    ASSERT_EQ(Name_Set(n, "O,CN", "x", "ABCDEF"), 0);
    char buf[4];
    // Fills the buffer with a nonzero letter, so that the fourth octet compared below can be zero
    // only if Name_Get wrote the terminator.
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(Name_Get(buf, 4, nullptr, n, 1, 0), ASN_TAG_PRINTABLE_STRING);
    EXPECT_EQ(memcmp(buf, "ABC", 4), 0);
    // An RDN index past the end, an attribute index past the end and a negative index all return 0
    // rather than a tag.
    EXPECT_EQ(Name_Get(buf, 4, nullptr, n, 2, 0), 0);
    EXPECT_EQ(Name_Get(buf, 4, nullptr, n, 1, 1), 0);
    EXPECT_EQ(Name_Get(buf, 4, nullptr, n, -1, 0), 0);
    // "한국" in UTF-8 is 6 octets: a 5-octet room keeps only the first character.
    ASSERT_EQ(Name_Set(n, "uCN", "\xC7\xD1\xB1\xB9"), 0);
    // One of the six octets is for the terminator. The second syllable would need octets 4 to 6,
    // so it is dropped whole and not split.
    char six[6];
    EXPECT_EQ(Name_Get(six, 6, nullptr, n, 0, 0), ASN_TAG_UTF8_STRING);
    EXPECT_EQ(memcmp(six, "\xED\x95\x9C\0\0", 5), 0);
    ASN_Delete(&n->asn);
}

// Name_Compare returns 0 for equal and -1 otherwise; how strict it is depends on the string type
// of the values.
TEST(X509Name, Compare) {
    Name *a = new_name(), *b = new_name();
    ASSERT_EQ(Name_Set(a, "C,CN", "KR", "Key Admin"), 0);
    // As PrintableString, the default here, values match regardless of case, of blanks at either
    // end, and of how long a run of blanks is or whether it holds a tab.
    ASSERT_EQ(Name_Set(b, "C,CN", " kr  ", "key\tadmin "), 0);
    EXPECT_EQ(Name_Compare(a, b), 0);
    // The same kind of difference in a UTF8String counts, since such values are compared exactly.
    ASSERT_EQ(Name_Set(a, "uC", "KR"), 0);
    ASSERT_EQ(Name_Set(b, "uC", " kr  "), 0);
    EXPECT_EQ(Name_Compare(a, b), -1);
    // Both names have the same two attributes in one RDN, but the order within it counts and they
    // compare as different.
    ASSERT_EQ(Name_Set(a, "CN+O", "x", "y"), 0);
    ASSERT_EQ(Name_Set(b, "O+CN", "y", "x"), 0);
    EXPECT_EQ(Name_Compare(a, b), -1);
    // Long values are compared whole: a difference after 1024 octets counts.
    std::string l1(3000, 'a'), l2 = l1;
    l2[2500] = 'b';
    ASSERT_EQ(Name_Set(a, "CN", l1.c_str()), 0);
    ASSERT_EQ(Name_Set(b, "CN", l2.c_str()), 0);
    EXPECT_EQ(Name_Compare(a, b), -1);
    // Here the sole difference is a blank at the end of 3000 letters, so blanks are also ignored
    // in long values.
    ASSERT_EQ(Name_Set(b, "CN", (l1 + " ").c_str()), 0);
    EXPECT_EQ(Name_Compare(a, b), 0);
    EXPECT_EQ(Name_Compare(a, a), 0);
    // A null name equals nothing and gives -1, while two names without RDNs are equal.
    EXPECT_EQ(Name_Compare(a, nullptr), -1);
    ASSERT_EQ(Name_SetByStr(a, ""), 0);
    ASSERT_EQ(Name_SetByStr(b, ",,"), 0);
    EXPECT_EQ(Name_Compare(a, b), 0);
    ASN_Delete(&a->asn);
    ASN_Delete(&b->asn);
}

// DirStr_Set stores octets as given and returns their number. D5 5C goes in as BMPString and comes
// out unchanged, without the code page conversion that Name_Set does.
TEST(X509Name, DirectoryString) {
    DirectoryString *ds = (DirectoryString *)ASNChoice_New(AD_DirectoryString, nullptr, 0);
    char buf[8];
    int choice = -1;
    // With no alternative chosen yet the length is 0 and choice becomes ASN_CHOICE_NONE, which
    // sets it apart from an empty string.
    EXPECT_EQ(DirStr_Get(&choice, buf, sizeof buf, ds), 0);
    EXPECT_EQ(choice, ASN_CHOICE_NONE);
    EXPECT_EQ(DirStr_Set(ds, DIRSTR_BMP_STRING, "\xD5\x5C", 2), 2);
    EXPECT_EQ(DirStr_Get(&choice, buf, sizeof buf, ds), 2);
    EXPECT_EQ(choice, DIRSTR_BMP_STRING);
    EXPECT_EQ(memcmp(buf, "\xD5\x5C", 2), 0);
    EXPECT_EQ(der_hex(&ds->asn), "1E02D55C");
    EXPECT_EQ(DirStr_Set(ds, DIRSTR_PRINTABLE_STRING, "ABCDEFGHIJ", 10), 10);
    // Ten octets do not fit into eight: DirStr_Get fails with -1 and does not shorten the text as
    // Name_Get does.
    EXPECT_EQ(DirStr_Get(&choice, buf, sizeof buf, ds), -1);
    // An unknown alternative returns 0 and also drops the stored value, as the next check shows.
    // GenName_Set, by contrast, keeps its old value.
    EXPECT_EQ(DirStr_Set(ds, DIRSTR_BMP_STRING + 1, "x", 1), 0);
    EXPECT_EQ(ds->select, ASN_CHOICE_NONE);
    EXPECT_EQ(DirStr_Set(nullptr, DIRSTR_PRINTABLE_STRING, "x", 1), 0);
    ASN_Delete(&ds->asn);
}

// Starts from DER made elsewhere, with two values of the same type in one RDN, and expects the
// same octets back.
TEST(X509Name, DecodesOpenSslNameAndReencodes) {
    std::string hex = x509_test::python(
        "from cryptography import x509\n"
        "n = x509.Name.from_rfc4514_string('CN=a+CN=b,O=Org,C=KR')\n"
        "print(n.public_bytes().hex())\n");
    std::string der;
    // Turns two hex digits at a time into an octet. The bound i + 1 also keeps the newline at the
    // end of Python's output from starting a pair.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        der.push_back((char)strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    ASNBuf b = {(BYTE *)&der[0], (int32_t)der.size(), 0};
    Name *n = (Name *)ASNChoice_New(AD_Name, &b, 0);
    ASSERT_NE(n, nullptr);
    // Cuts the text to the digits that were decoded, which removes the newline, and then raises it
    // to the upper case of der_hex.
    std::string up = hex.substr(0, der.size() * 2);
    for (char &c : up) c = (char)toupper((unsigned char)c);
    EXPECT_EQ(der_hex(&n->asn), up);
    char buf[8];
    // The country comes first in DER, so RDN 2 is the one with both common names, and index 1 is
    // its second value.
    EXPECT_EQ(Name_Get(buf, sizeof buf, nullptr, n, 2, 1), ASN_TAG_UTF8_STRING);
    ASN_Delete(&n->asn);
}

}  // namespace
