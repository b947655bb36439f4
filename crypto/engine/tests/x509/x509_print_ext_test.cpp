// Extension value printers and the extensions print context: golden texts from hand-built DER,
// the piece rule at every buffer size (exact-size heap buffers, so ASan sees any overrun),
// times under several zones, and hostile values that must stay inside their buffers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "der_build.h"
#include "oxu_ce-3.2/x509_print.h"

using namespace std::string_literals;
using der::cat;
using der::Octets;
using der::oid;
using der::seq;
using der::tlv;

namespace {

typedef int (*Printer)(char *, int, const ASN *);
template <typename T, int (*F)(char *, int, const T *)>
int P(char *b, int n, const ASN *v) {
    return F(b, n, (const T *)v);
}

struct Printed {
    int ret;
    std::string text;
};

// Prints into a heap buffer of exactly `size` octets and checks it is terminated inside.
Printed print_exact(Printer f, const ASN *v, int size) {
    char *buf = (char *)malloc((size_t)size);
    memset(buf, 0x7F, (size_t)size);
    Printed p;
    p.ret = f(buf, size, v);
    const char *end = (const char *)memchr(buf, 0, (size_t)size);
    EXPECT_NE(end, nullptr) << "not terminated inside " << size;
    p.text = end ? std::string(buf, (size_t)(end - buf)) : std::string();
    if (p.ret >= 0) {
        EXPECT_EQ((size_t)p.ret, p.text.size());
    }
    free(buf);
    return p;
}

struct Golden {
    const char *label;
    const ASNDescriptor *type;
    Printer print;
    Octets der;
    std::string text;
    int minimum;  // smallest size that a printer demands before anything else, 0 if none
};

const Octets kCps = oid({1, 3, 6, 1, 5, 5, 7, 2, 1});
const Octets kUnotice = oid({1, 3, 6, 1, 5, 5, 7, 2, 2});
const Octets kExampleDns = tlv(0x82, "example.com");

std::vector<Golden> golden_cases() {
    auto KU = P<ASNBitStr, KeyUsage_Sprint>;
    auto RF = P<ASNBitStr, ReasonFlags_Sprint>;
    auto RC = P<ASNEnum, ReasonCode_Sprint>;
    std::vector<Golden> g = {
        {"key usage 0x8600", AD_BitString, KU, tlv(0x03, "\x01\x86"s),
         "DigitalSignature | KeyCertSign | CRLSign", 0},
        {"key usage all", AD_BitString, KU, tlv(0x03, "\x07\xFF\x80"s),
         "DigitalSignature | NonRepudiation | KeyEncipherment | DataEncipherment | KeyAgreement "
         "| KeyCertSign | CRLSign | EncipherOnly | DecipherOnly",
         0},
        {"key usage none", AD_BitString, KU, tlv(0x03, "\x00"s), "", 0},
        {"reason flags aACompromise only", AD_BitString, RF, tlv(0x03, "\x07\x00\x80"s), "", 0},
        {"reason flags", AD_BitString, RF, tlv(0x03, "\x07\xFF\x80"s),
         "Unused | KeyCompromise | CACompromise | AffiliationChanged | Superseded | "
         "CessaionOfOperation | CertificateHold | PrivilegeWithdrawn",
         0},
        {"basic constraints pathlen 16", AD_BasicConstraints,
         P<BasicConstraints, BasicConstraints_Sprint>, seq({tlv(0x01, "\xFF"), der::integer(16)}),
         "CA(TRUE), PathLenConstraint(10)", 64},
        {"basic constraints CA", AD_BasicConstraints, P<BasicConstraints, BasicConstraints_Sprint>,
         seq({tlv(0x01, "\xFF")}), "CA(TRUE)", 64},
        {"basic constraints end entity", AD_BasicConstraints,
         P<BasicConstraints, BasicConstraints_Sprint>, seq({}), "CA(FALSE)", 64},
        {"policy constraints inhibit 0", AD_PolicyConstraints,
         P<PolicyConstraints, PolicyConstraints_Sprint>, seq({tlv(0x81, "\x00"s)}),
         "inhibitPolicyMapping(0)", 0},
        {"policy constraints both", AD_PolicyConstraints,
         P<PolicyConstraints, PolicyConstraints_Sprint>,
         seq({tlv(0x80, "\x00"s), tlv(0x81, "\x02"s)}),
         "requireExplicitPolicy(0), inhibitPolicyMapping(02)", 0},
        {"policy mappings", AD_PolicyMappings, P<PolicyMappings, PolicyMappings_Sprint>,
         seq({seq({oid({1, 2, 3}), oid({2, 5, 29, 32, 0})}),
              seq({oid({1, 2, 4}), oid({1, 2, 5})})}),
         "[0] Policy Mapping : \n   Issuer Domain Policy = 1.2.3\n   Subject Domain Policy = "
         "anyPolicy\n[1] Policy Mapping : \n   Issuer Domain Policy = 1.2.4\n   Subject Domain "
         "Policy = 1.2.5\n",
         0},
        {"policy mappings empty", AD_PolicyMappings, P<PolicyMappings, PolicyMappings_Sprint>,
         seq({}), "", 0},
        {"certificate policies", AD_CertificatePolicies,
         P<CertificatePolicies, CertificatePolicies_Sprint>,
         seq({seq({oid({1, 2, 410, 200004, 1, 1}),
                   seq({seq({kCps, tlv(0x16, "http://cps.example/")}),
                        seq({kUnotice, seq({seq({tlv(0x1A, "Org"),
                                                 seq({der::integer(1), der::integer(0x1F)})}),
                                            tlv(0x0C, "Hello")})})})}),
              seq({oid({2, 5, 29, 32, 0})})}),
         "[0] Certificate Policy : \n   Policy Identifier = 1.2.410.200004.1.1\n"
         "   [0,0] Policy Qualifier Info :\n"
         "      Policy Qualifier Id=CPS\n      Qualifier : http://cps.example/\n"
         "   [0,1] Policy Qualifier Info :\n"
         "      Policy Qualifier Id=UserNotice\n"
         "      Qualifier :\n        organization=Org\n        notice number=01 1F \n"
         "      Qualifier :\n        explict text=Hello\n"
         "[1] Certificate Policy : \n   Policy Identifier = 2.5.29.32.0\n",
         0},
        // A BMPString explicit text is converted to EUC-KR (U+D55C is C7 D1); an unknown
        // qualifier and a CPS qualifier that is not an IA5String print only their heading.
        {"certificate policies BMP and undecodable", AD_CertificatePolicies,
         P<CertificatePolicies, CertificatePolicies_Sprint>,
         seq({seq({oid({1, 2, 3}),
                   seq({seq({kUnotice, seq({tlv(0x1E, "\x00H\x00i\xD5\x5C"s)})}),
                        seq({oid({1, 2, 9}), tlv(0x16, "x")}), seq({kCps, der::integer(5)})})})}),
         "[0] Certificate Policy : \n   Policy Identifier = 1.2.3\n"
         "   [0,0] Policy Qualifier Info :\n      Policy Qualifier Id=UserNotice\n"
         "      Qualifier :\n        explict text=Hi\xC7\xD1\n"
         "   [0,1] Policy Qualifier Info :\n   [0,2] Policy Qualifier Info :\n",
         0},
        // RFC 5280 allows IA5String display texts (openssl's ia5org writes one).
        {"certificate policies IA5String notice", AD_CertificatePolicies,
         P<CertificatePolicies, CertificatePolicies_Sprint>,
         seq({seq({oid({1, 2, 3}),
                   seq({seq({kUnotice, seq({seq({tlv(0x16, "Org5"), seq({der::integer(2)})}),
                                            tlv(0x16, "ia5 text")})})})})}),
         "[0] Certificate Policy : \n   Policy Identifier = 1.2.3\n"
         "   [0,0] Policy Qualifier Info :\n      Policy Qualifier Id=UserNotice\n"
         "      Qualifier :\n        organization=Org5\n        notice number=02 \n"
         "      Qualifier :\n        explict text=ia5 text\n",
         0},
        {"certificate policies empty", AD_CertificatePolicies,
         P<CertificatePolicies, CertificatePolicies_Sprint>, seq({}), "", 0},
        {"name constraints permitted", AD_NameConstraints,
         P<NameConstraints, NameConstraints_Sprint>, seq({tlv(0xA0, seq({kExampleDns}))}),
         "Permitted Subtrees : dns:example.com\n\n", 0},
        {"name constraints both", AD_NameConstraints, P<NameConstraints, NameConstraints_Sprint>,
         seq({tlv(0xA0, seq({kExampleDns})),
              tlv(0xA1, seq({tlv(0x87, "\x0A\x00\x00\x00\xFF\x00\x00\x00"s)}))}),
         "Permitted Subtrees : dns:example.com\n\nExcluded Subtrees : ip:10.0.0.0/255.0.0.0\n\n",
         0},
        {"name constraints none", AD_NameConstraints, P<NameConstraints, NameConstraints_Sprint>,
         seq({}), "No Data\n", 0},
        {"general subtrees", AD_GeneralSubtrees, P<GeneralSubtrees, GeneralSubtrees_Sprint>,
         seq({seq({tlv(0x82, "a")}), seq({tlv(0x81, "m@x"), tlv(0x80, "\x01"s)})}),
         "dns:a\nmail:m@x\n", 0},
        {"CRL distribution points", AD_CRLDistPointsSyntax,
         P<CRLDistPointsSyntax, CRLDistributionPoints_Sprint>,
         seq({seq({tlv(0xA0, tlv(0xA0, tlv(0x86, "http://crl.example.com/c.crl"))),
                   tlv(0x81, "\x05\x60"s), tlv(0xA2, tlv(0x82, "ca.example"))}),
              seq({tlv(0xA0, tlv(0xA1, seq({oid({2, 5, 4, 3}), tlv(0x13, "x")})))})}),
         "[0] Distribution Point\n   Distribution Point Name:\n      Full Name:\n"
         "         uri:http://crl.example.com/c.crl\n\n"
         "   Reason Flags:\n         KeyCompromise | CACompromise\n"
         "   CRL Issuer:\n         dns:ca.example\n\n"
         "[1] Distribution Point\n   Distribution Point Name:\n",
         0},
        {"authority key id", AD_AuthorityKeyIdentifier,
         P<AuthorityKeyIdentifier, AuthorityKeyIdentifier_Sprint>, seq({tlv(0x80, "\x01\xAB"s)}),
         "KeyID = 01AB", 0},
        {"authority key id full", AD_AuthorityKeyIdentifier,
         P<AuthorityKeyIdentifier, AuthorityKeyIdentifier_Sprint>,
         seq({tlv(0x80, "\x01\xAB"s), tlv(0xA1, tlv(0x82, "ca.example")), tlv(0x82, "\x01\x00"s)}),
         "KeyID = 01AB\nCertIssuer = dns:ca.example\n\nCertSerial = 0100", 0},
        {"authority key id issuer only", AD_AuthorityKeyIdentifier,
         P<AuthorityKeyIdentifier, AuthorityKeyIdentifier_Sprint>,
         seq({tlv(0xA1, tlv(0x82, "ca.example"))}), "\nCertIssuer = dns:ca.example\n", 0},
        {"authority key id empty", AD_AuthorityKeyIdentifier,
         P<AuthorityKeyIdentifier, AuthorityKeyIdentifier_Sprint>, seq({}), "NULL", 0},
        {"authority info access", AD_AuthorityInfoAccessSyntax,
         P<AuthorityInfoAccessSyntax, AuthorityInfoAccessSyntax_Sprint>,
         seq({seq({oid({1, 3, 6, 1, 5, 5, 7, 48, 1}), tlv(0x86, "http://ocsp.example.com/")}),
              seq({oid({1, 3, 6, 1, 5, 5, 7, 48, 2}), tlv(0x86, "http://ca.example.com/ca.cer")}),
              seq({oid({1, 2, 3}), tlv(0x87, "\x7F\x00\x00\x01"s)})}),
         "[id-pkix-ocsp] uri:http://ocsp.example.com/\n"
         "[id-ad-caIssuers] uri:http://ca.example.com/ca.cer\n[1.2.3] ip:127.0.0.1\n",
         0},
        {"authority info access empty", AD_AuthorityInfoAccessSyntax,
         P<AuthorityInfoAccessSyntax, AuthorityInfoAccessSyntax_Sprint>, seq({}), "", 0},
    };
    // clang-format off
    const char *const codes[] = {
        "unspecified",   "keyCompromise",        "cACompromise",           "affiliationChanged",
        "superseded",    "cessationOfOperation", "certificateHold",        "unknown Reason Code(7)",
        "removeFromCRL", "privilegeWithdrawn",   "unknown Reason Code(10)"};
    for (int c = 0; c <= 10; c++)
        g.push_back({codes[c], AD_Enumerate, RC, tlv(0x0A, Octets(1, (char)c)), codes[c], 32});
    g.push_back(
        {"reason code 255", AD_Enumerate, RC, tlv(0x0A, "\xFF"s), "unknown Reason Code(255)", 32});
    return g;
}

TEST(X509PrintExt, GoldenTextsAtEverySize) {
    for (const Golden &c : golden_cases()) {
        SCOPED_TRACE(c.label);
        ASN *v = der::decode(c.type, c.der);
        ASSERT_NE(v, nullptr);
        int len = (int)c.text.size();
        int fits = len + 1 > c.minimum ? len + 1 : c.minimum;
        Printed full = print_exact(c.print, v, fits);
        EXPECT_EQ(full.ret, len);
        EXPECT_EQ(full.text, c.text);
        EXPECT_EQ(print_exact(c.print, v, fits + 100).text, c.text);
        // Too small: -1, and what was written is a prefix made of whole pieces.
        for (int size = 1; size < fits; size++) {
            Printed p = print_exact(c.print, v, size);
            EXPECT_EQ(p.ret, -1) << size;
            EXPECT_EQ(c.text.compare(0, p.text.size(), p.text), 0) << size << ": " << p.text;
            if (size < c.minimum) {
                EXPECT_EQ(p.text, "") << size;
            }
        }
        char b[4] = "xyz";
        EXPECT_EQ(c.print(nullptr, 64, v), -1);
        EXPECT_EQ(c.print(b, 0, v), -1);
        EXPECT_EQ(b[0], 'x');  // a size of 0 leaves the buffer alone
        EXPECT_EQ(c.print(b, sizeof b, nullptr), -1);
        EXPECT_EQ(b[0], 0);
        ASN_Delete(v);
    }
}

TEST(X509PrintExt, MinimumSizes) {
    ASN *ku = der::decode(AD_BitString, tlv(0x03, "\x07\x80"s));
    char b[64];
    EXPECT_EQ(KeyUsage_Sprint(b, 16, (const ASNBitStr *)ku), -1);
    EXPECT_EQ(KeyUsage_Sprint(b, 17, (const ASNBitStr *)ku), 16);
    ASN_Delete(ku);
    ASN *rc = der::decode(AD_Enumerate, tlv(0x0A, "\x01"s));
    EXPECT_EQ(ReasonCode_Sprint(b, 31, (const ASNEnum *)rc), -1);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(ReasonCode_Sprint(b, 32, (const ASNEnum *)rc), 13);
    ASN_Delete(rc);
    ASN *bc = der::decode(AD_BasicConstraints, seq({}));
    EXPECT_EQ(BasicConstraints_Sprint(b, 63, (const BasicConstraints *)bc), -1);
    EXPECT_STREQ(b, "");
    ASN_Delete(bc);
    ASN *nc = der::decode(AD_NameConstraints, seq({tlv(0xA0, seq({kExampleDns}))}));
    EXPECT_EQ(NameConstraints_Sprint(b, 21, (const NameConstraints *)nc), -1);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(NameConstraints_Sprint(b, 22, (const NameConstraints *)nc), -1);
    EXPECT_STREQ(b, "Permitted Subtrees : ");  // the subtree text did not fit
    ASN_Delete(nc);
}

void set_zone(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// A GeneralizedTime in January and one in summer: Berlin moves by one and two hours.
Octets extension(const Octets &id, bool critical, const Octets &value) {
    return critical ? seq({id, tlv(0x01, "\xFF"), tlv(0x04, value)}) : seq({id, tlv(0x04, value)});
}

TEST(X509PrintExt, TimesInLocalZones) {
    const Octets period = seq({tlv(0x80, "20240101000000Z"), tlv(0x81, "20250630123456Z")});
    const Octets after_only = seq({tlv(0x81, "20250630123456Z")});
    struct {
        const char *zone;
        const char *period;
        const char *after;
        const char *invalidity;
    } rows[] = {
        {"UTC", "notBefore(Mon Jan  1 00:00:00 2024)\n      notAfter(Mon Jun 30 12:34:56 2025)",
         "notAfter(Mon Jun 30 12:34:56 2025)", "Sun Dec 31 23:30:00 2023"},
        {"Asia/Seoul",
         "notBefore(Mon Jan  1 09:00:00 2024)\n      notAfter(Mon Jun 30 21:34:56 2025)",
         "notAfter(Mon Jun 30 21:34:56 2025)", "Mon Jan  1 08:30:00 2024"},
        {"Europe/Berlin",
         "notBefore(Mon Jan  1 01:00:00 2024)\n      notAfter(Mon Jun 30 14:34:56 2025)",
         "notAfter(Mon Jun 30 14:34:56 2025)", "Mon Jan  1 00:30:00 2024"},
    };
    // clang-format on
    ASN *p = der::decode(AD_PrivateKeyUsagePeriod, period);
    ASN *a = der::decode(AD_PrivateKeyUsagePeriod, after_only);
    ASN *none = der::decode(AD_PrivateKeyUsagePeriod, seq({}));
    ASN *inv = der::decode(AD_Extension,
                           extension(oid({2, 5, 29, 24}), false, tlv(0x18, "20231231233000Z")));
    ASSERT_TRUE(p && a && none && inv);
    auto PK = P<PrivateKeyUsagePeriod, PrivateKeyUsagePeriod_Sprint>;
    for (auto &r : rows) {
        SCOPED_TRACE(r.zone);
        set_zone(r.zone);
        Printed full = print_exact(PK, p, 200);
        EXPECT_EQ(full.text, r.period);
        EXPECT_EQ(full.ret, (int)strlen(r.period));
        EXPECT_EQ(print_exact(PK, a, 200).text, r.after);
        // notBefore fits, notAfter does not: the text stops after the whole notBefore piece.
        Printed cut = print_exact(PK, p, 40);
        EXPECT_EQ(cut.ret, -1);
        EXPECT_EQ(cut.text, std::string(r.period).substr(0, 35));
        char name[128], value[64];
        EXPECT_EQ(Extension_SprintInX509PKC(name, sizeof name, value, sizeof value,
                                            (const Extension *)inv),
                  0);
        EXPECT_STREQ(name, "id-ce-invalidityDate, critical = false");
        EXPECT_STREQ(value, r.invalidity);
        // Too small for the date: nothing rather than a cut date.
        EXPECT_EQ(Extension_SprintInX509PKC(name, sizeof name, value, 24, (const Extension *)inv),
                  0);
        EXPECT_STREQ(value, "");
    }
    set_zone("UTC");
    EXPECT_EQ(print_exact(PK, none, 8).ret, 0);
    ASN_Delete(p);
    ASN_Delete(a);
    ASN_Delete(none);
    ASN_Delete(inv);
}

struct ExtCase {
    const char *label;
    Octets der;
    const char *name;
    const char *value;
};

TEST(X509PrintExt, ExtensionNameAndValue) {
    const Octets eku = seq({oid({1, 3, 6, 1, 5, 5, 7, 3, 1})});
    // clang-format off
    const ExtCase cases[] = {
        {"critical key usage", extension(oid({2, 5, 29, 15}), true, tlv(0x03, "\x01\x86"s)),
         "id-ce-keyUsage, critical = true", "DigitalSignature | KeyCertSign | CRLSign"},
        {"extended key usage: hex", extension(oid({2, 5, 29, 37}), false, eku),
         "id-ce-extKeyUsage, critical = false", "300A06082B06010505070301"},
        {"unregistered", extension(oid({1, 2, 3, 4}), true, "\x01\x02\xAB"s),
         "1.2.3.4, critical = true", "0102AB"},
        {"subject directory attributes", extension(oid({2, 5, 29, 9}), false, seq({})),
         "id-ce-subjectDirectoryAttributes, critical = false", "not implemented"},
        {"key usage not a BIT STRING", extension(oid({2, 5, 29, 15}), false, der::integer(1)),
         "id-ce-keyUsage, critical = false", "decoding failure"},
        {"key usage with trailing octets",
         extension(oid({2, 5, 29, 15}), false, tlv(0x03, "\x07\x80"s) + "\x00\x01"s),
         "id-ce-keyUsage, critical = false", "decoding failure"},
        {"key usage empty", extension(oid({2, 5, 29, 15}), false, ""),
         "id-ce-keyUsage, critical = false", "decoding failure"},
        {"unregistered empty", extension(oid({1, 2, 3, 4}), false, ""), "1.2.3.4, critical = false",
         ""},
        {"subject key id", extension(oid({2, 5, 29, 14}), false, tlv(0x04, "\x01\x02\xAB"s)),
         "id-ce-subjectKeyIdentifier, critical = false", "0102AB"},
        {"subject alt name", extension(oid({2, 5, 29, 17}), false, seq({tlv(0x82, "a")})),
         "id-ce-subjectAltName, critical = false", "dns:a\n"},
        {"issuer alt name", extension(oid({2, 5, 29, 18}), false, seq({tlv(0x81, "m@x")})),
         "id-ce-issuerAltName, critical = false", "mail:m@x\n"},
        {"certificate issuer", extension(oid({2, 5, 29, 29}), true, seq({tlv(0x82, "b")})),
         "id-ce-certificateIssuer, critical = true", "dns:b\n"},
        {"CRL number", extension(oid({2, 5, 29, 20}), false, tlv(0x02, "\x00\x9F"s)),
         "id-ce-cRLNumber, critical = false", "9F"},
        {"delta CRL", extension(oid({2, 5, 29, 27}), true, der::integer(0)),
         "id-ce-deltaCRLIndicator, critical = true", "0"},
        {"reason code", extension(oid({2, 5, 29, 21}), false, tlv(0x0A, "\x01"s)),
         "id-ce-reasonCode, critical = false", "keyCompromise"},
        {"hold instruction", extension(oid({2, 5, 29, 23}), false, oid({1, 2, 3, 4})),
         "id-ce-holdInstructionCode, critical = false", "1.2.3.4"},
        {"issuing distribution point: hex", extension(oid({2, 5, 29, 28}), false, seq({})),
         "id-ce-issuingDistributionPoint, critical = false", "3000"},
        {"basic constraints", extension(oid({2, 5, 29, 19}), true, seq({tlv(0x01, "\xFF")})),
         "id-ce-basicConstraints, critical = true", "CA(TRUE)"},
        {"authority key id", extension(oid({2, 5, 29, 35}), false, seq({tlv(0x80, "\x01\xAB"s)})),
         "id-ce-authorityKeyIdentifier, critical = false", "KeyID = 01AB"},
    };
    // clang-format on
    for (const ExtCase &c : cases) {
        SCOPED_TRACE(c.label);
        ASN *e = der::decode(AD_Extension, c.der);
        ASSERT_NE(e, nullptr);
        char name[128], value[2048];
        EXPECT_EQ(
            Extension_SprintInX509PKC(name, sizeof name, value, sizeof value, (const Extension *)e),
            0);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(value, c.value);
        // Tiny buffers: both terminated, nothing written past them.
        char *n1 = (char *)malloc(1), *v1 = (char *)malloc(1);
        EXPECT_EQ(Extension_SprintInX509PKC(n1, 1, v1, 1, (const Extension *)e), 0);
        EXPECT_EQ(n1[0], 0);
        EXPECT_EQ(v1[0], 0);
        free(n1);
        free(v1);
        for (int size : {2, 5, 10}) {
            char *n = (char *)malloc((size_t)size), *v = (char *)malloc((size_t)size);
            EXPECT_EQ(Extension_SprintInX509PKC(n, size, v, size, (const Extension *)e), 0);
            EXPECT_EQ(std::string(c.name).compare(0, strlen(n), n), 0);  // a cut name line
            EXPECT_LT(strlen(n), (size_t)size);
            EXPECT_LT(strlen(v), (size_t)size);
            free(n);
            free(v);
        }
        ASN_Delete(e);
    }
    char name[8], value[8];
    ASN *e = der::decode(AD_Extension, cases[2].der);
    EXPECT_EQ(Extension_SprintInX509PKC(name, 8, value, 5, (const Extension *)e), 0);
    EXPECT_STREQ(name, "1.2.3.4");
    EXPECT_STREQ(value, "0102");  // hexadecimal is cut by whole octets
    EXPECT_EQ(Extension_SprintInX509PKC(nullptr, 8, value, 8, (const Extension *)e), -1);
    EXPECT_EQ(Extension_SprintInX509PKC(name, 8, nullptr, 8, (const Extension *)e), -1);
    EXPECT_EQ(Extension_SprintInX509PKC(name, 0, value, 8, (const Extension *)e), -1);
    EXPECT_EQ(Extension_SprintInX509PKC(name, 8, value, 8, nullptr), -1);
    ASN_Delete(e);
}

TEST(X509PrintExt, PrintContext) {
    Octets list = seq({extension(oid({2, 5, 29, 15}), true, tlv(0x03, "\x07\x80"s)),
                       extension(oid({2, 5, 29, 19}), false, seq({})),
                       extension(oid({1, 2, 3, 4}), true, "\xAB"s)});
    ASN *exts = der::decode(AD_Extensions, list);
    ASSERT_NE(exts, nullptr);
    ExtensionsPrintCtx *ctx = Extensions_NewPrintCtxInX509PKC((const Extensions *)exts);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ctx->count, 3);
    const struct {
        const char *name;
        int critical;
        const char *value;
    } want[] = {{"id-ce-keyUsage, critical = true", 1, "DigitalSignature"},
                {"id-ce-basicConstraints, critical = false", 0, "CA(FALSE)"},
                {"1.2.3.4, critical = true", 1, "AB"}};
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(ctx->entries[i].name, want[i].name);
        EXPECT_EQ(ctx->entries[i].critical, want[i].critical);
        EXPECT_STREQ(ctx->entries[i].value, want[i].value);
    }
    Extensions_DelPrintCtxInX509PKC(ctx);
    ASN_Delete(exts);
    ASN *empty = der::decode(AD_Extensions, seq({}));
    ctx = Extensions_NewPrintCtxInX509PKC((const Extensions *)empty);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->count, 0);
    Extensions_DelPrintCtxInX509PKC(ctx);
    ASN_Delete(empty);
    EXPECT_EQ(Extensions_NewPrintCtxInX509PKC(nullptr), nullptr);
    Extensions_DelPrintCtxInX509PKC(nullptr);
}

}  // namespace

namespace {

// Every printer on hostile values, into exact-size heap buffers from 1 octet to 1 MB.
struct Hostile {
    const char *label;
    const ASNDescriptor *type;
    Printer print;
    Octets der;
};

// 16 arcs, twelve of them the largest an arc may be, within the 64 content octets allowed.
const Octets kHugeOid =
    oid({1, 2, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647,
         2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 1, 1});
const std::string kHugeDotted = "1.2" + [] {
    std::string s;
    for (int i = 0; i < 12; i++) s += ".2147483647";
    return s;
}() + ".1.1";

Octets big_int(size_t n) { return tlv(0x02, "\x7F" + std::string(n - 1, '\xEE')); }

Octets user_notice_bmp(int units) {
    std::string bmp;
    for (int i = 0; i < units; i++) bmp += "\xD5\x5C";
    return seq({kUnotice, seq({tlv(0x1E, bmp)})});
}
Octets user_notice_utf8(const std::string &text) { return seq({kUnotice, seq({tlv(0x0C, text)})}); }

std::vector<Hostile> hostile_cases() {
    std::string e_acute;
    for (int i = 0; i < 1000; i++) e_acute += "\xC3\xA9";
    Octets numbers;
    for (int i = 0; i < 200; i++) numbers += big_int(100);
    Octets notice =
        seq({kUnotice, seq({seq({tlv(0x1A, std::string(3000, 'O')), tlv(0x30, numbers)}),
                            tlv(0x0C, "\xE8\x41\xFF" + e_acute + "\xED\x95"s)})});
    Octets policy =
        seq({kHugeOid,
             seq({seq({kCps, tlv(0x16, std::string(3000, 'c'))}), user_notice_bmp(5000), notice})});
    Octets uris = der::repeat(tlv(0x86, "http://" + std::string(300, 'u')), 50);
    Octets point = seq({tlv(0xA0, tlv(0xA0, uris)), tlv(0x81, "\x07\xFF\x80"s), tlv(0xA2, uris)});
    Octets subtrees = der::repeat(seq({tlv(0x82, std::string(200, 'd'))}), 400);
    Octets dir_name =
        tlv(0xA4, seq({tlv(0x31, seq({oid({2, 5, 4, 3}), tlv(0x0C, std::string(250, 'n'))})),
                       tlv(0x31, seq({oid({2, 5, 4, 10}), tlv(0x1E, std::string(500, 'b'))}))}));
    return {
        {"AIA 500 entries", AD_AuthorityInfoAccessSyntax,
         P<AuthorityInfoAccessSyntax, AuthorityInfoAccessSyntax_Sprint>,
         tlv(0x30, der::repeat(seq({kHugeOid, tlv(0x86, std::string(300, 'a'))}), 250) +
                       der::repeat(seq({kHugeOid, dir_name}), 250))},
        {"policies 300", AD_CertificatePolicies, P<CertificatePolicies, CertificatePolicies_Sprint>,
         tlv(0x30, der::repeat(policy, 300))},
        {"CRL DP 300", AD_CRLDistPointsSyntax, P<CRLDistPointsSyntax, CRLDistributionPoints_Sprint>,
         tlv(0x30, der::repeat(point, 300))},
        {"name constraints 400", AD_NameConstraints, P<NameConstraints, NameConstraints_Sprint>,
         seq({tlv(0xA0, subtrees), tlv(0xA1, subtrees)})},
        {"policy mappings 500", AD_PolicyMappings, P<PolicyMappings, PolicyMappings_Sprint>,
         tlv(0x30, der::repeat(seq({kHugeOid, kHugeOid}), 500))},
        {"AKI long", AD_AuthorityKeyIdentifier,
         P<AuthorityKeyIdentifier, AuthorityKeyIdentifier_Sprint>,
         seq({tlv(0x80, std::string(5000, '\xAB')), tlv(0xA1, der::repeat(dir_name, 100)),
              tlv(0x82, "\x7F" + std::string(499, '\x01'))})},
        {"key usage 2000 octets", AD_BitString, P<ASNBitStr, KeyUsage_Sprint>,
         tlv(0x03, "\x00"s + std::string(2000, '\xFF'))},
        {"reason flags 2000 octets", AD_BitString, P<ASNBitStr, ReasonFlags_Sprint>,
         tlv(0x03, "\x00"s + std::string(2000, '\xFF'))},
        {"basic constraints long path", AD_BasicConstraints,
         P<BasicConstraints, BasicConstraints_Sprint>, seq({tlv(0x01, "\xFF"), big_int(500)})},
        {"policy constraints long", AD_PolicyConstraints,
         P<PolicyConstraints, PolicyConstraints_Sprint>,
         seq({tlv(0x80, "\x7F" + std::string(499, '\x01')), tlv(0x81, "\x01"s)})},
        {"period year 9999", AD_PrivateKeyUsagePeriod,
         P<PrivateKeyUsagePeriod, PrivateKeyUsagePeriod_Sprint>,
         seq({tlv(0x80, "99991231235959Z"), tlv(0x81, "00010101000000Z")})},
    };
}

void check_bounded(Printer f, const ASN *v, const char *label) {
    for (int size : {1, 2, 5, 16, 64, 300, 2048, 8192, 65536, 1 << 20}) {
        Printed p = print_exact(f, v, size);
        EXPECT_LT(p.text.size(), (size_t)size) << label << " " << size;
    }
}

TEST(X509PrintExt, HostileValuesStayBounded) {
    for (const Hostile &c : hostile_cases()) {
        SCOPED_TRACE(c.label);
        ASN *v = der::decode(c.type, c.der);
        ASSERT_NE(v, nullptr);
        check_bounded(c.print, v, c.label);
        ASN_Delete(v);
    }
}

TEST(X509PrintExt, LongAndBrokenStringsAreCut) {
    auto CP = P<CertificatePolicies, CertificatePolicies_Sprint>;
    const std::string head = "[0] Certificate Policy : \n   Policy Identifier = " + kHugeDotted +
                             "\n   [0,0] Policy Qualifier Info :\n"
                             "      Policy Qualifier Id=UserNotice\n"
                             "      Qualifier :\n        explict text=";
    // 10 KB of BMPString: the first 511 characters, converted.
    ASN *v =
        der::decode(AD_CertificatePolicies, seq({seq({kHugeOid, seq({user_notice_bmp(5000)})})}));
    ASSERT_NE(v, nullptr);
    std::string korean;
    for (int i = 0; i < 511; i++) korean += "\xC7\xD1";
    EXPECT_EQ(print_exact(CP, v, 1 << 16).text, head + korean + "\n");
    ASN_Delete(v);
    // Long UTF-8 is cut at a character boundary; a broken sequence is shown as stored.
    std::string e_acute;
    for (int i = 0; i < 1000; i++) e_acute += "\xC3\xA9";
    v = der::decode(AD_CertificatePolicies,
                    seq({seq({kHugeOid, seq({user_notice_utf8("\xE8\x41" + e_acute)})})}));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(print_exact(CP, v, 1 << 16).text, head + "\xE8\x41" + e_acute.substr(0, 1020) + "\n");
    ASN_Delete(v);
    v = der::decode(AD_CertificatePolicies,
                    seq({seq({kHugeOid, seq({user_notice_utf8("ab\xED\x95"s)})})}));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(print_exact(CP, v, 1 << 16).text, head + "ab\xED\x95\n");
    ASN_Delete(v);
    // An odd-length BMPString converts its whole units only.
    v = der::decode(
        AD_CertificatePolicies,
        seq({seq({kHugeOid, seq({seq({kUnotice, seq({tlv(0x1E, "\x00\x41\x00"s)})})})})}));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(print_exact(CP, v, 1 << 16).text, head + "A\n");
    ASN_Delete(v);
}

TEST(X509PrintExt, HostileExtensionsInTheContext) {
    Octets list;
    // The hostile values under their extension OIDs, then unknown critical extensions with
    // 16-arc identifiers, long values and OIDs with arcs beyond 32 bits inside a value.
    const struct {
        std::initializer_list<uint32_t> id;
        size_t hostile;
    } placed[] = {{{1, 3, 6, 1, 5, 5, 7, 1, 1}, 0},
                  {{2, 5, 29, 32}, 1},
                  {{2, 5, 29, 31}, 2},
                  {{2, 5, 29, 30}, 3},
                  {{2, 5, 29, 33}, 4},
                  {{2, 5, 29, 35}, 5},
                  {{2, 5, 29, 15}, 6},
                  {{2, 5, 29, 19}, 8},
                  {{2, 5, 29, 36}, 9},
                  {{2, 5, 29, 16}, 10}};
    std::vector<Hostile> values = hostile_cases();
    for (const auto &p : placed) list += extension(oid(p.id), true, values[p.hostile].der);
    for (int i = 0; i < 300; i++) list += extension(kHugeOid, true, std::string(3000, '\x5A'));
    list += extension(oid({2, 5, 29, 33}), false,
                      seq({seq({oid({1, 2, 4294967295u}), oid({2, 4294967295u, 1})})}));
    list += extension(oid({2, 5, 29, 17}), false,
                      tlv(0x30, der::repeat(tlv(0x82, std::string(100, 'h')), 400)));
    ASN *exts = der::decode(AD_Extensions, tlv(0x30, list));
    ASSERT_NE(exts, nullptr);
    ExtensionsPrintCtx *ctx = Extensions_NewPrintCtxInX509PKC((const Extensions *)exts);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ctx->count, 312);
    for (int i = 0; i < ctx->count; i++) {
        const ExtensionPrintEntry &e = ctx->entries[i];
        ASSERT_NE(memchr(e.name, 0, sizeof e.name), nullptr) << i;
        ASSERT_NE(memchr(e.value, 0, sizeof e.value), nullptr) << i;
        EXPECT_GT(strlen(e.name), 0u) << i;
        EXPECT_EQ(e.critical, i < 310 ? 1 : 0) << i;
    }
    // The unknown ones: the name line cut to the field, the value's first 1023 octets in hex.
    const ExtensionPrintEntry &unknown = ctx->entries[10];
    EXPECT_EQ(std::string(unknown.name), (kHugeDotted + ", critical = true").substr(0, 127));
    std::string hex;
    for (int i = 0; i < 1023; i++) hex += "5A";
    EXPECT_EQ(std::string(unknown.value), hex);
    // A certificate policy list far beyond the field: its first policies, cut between pieces.
    EXPECT_EQ(std::string(ctx->entries[1].value).compare(0, 26, "[0] Certificate Policy : \n"), 0);
    // Arcs beyond 2^31 - 1 are refused by the decoder: the value cannot be shown.
    EXPECT_STREQ(ctx->entries[310].value, "decoding failure");
    EXPECT_EQ(std::string(ctx->entries[311].value).compare(0, 8, "dns:hhhh"), 0);
    Extensions_DelPrintCtxInX509PKC(ctx);
    // The same extensions one by one into exact-size heap buffers.
    const Extensions *l = (const Extensions *)exts;
    for (int32_t i = 0; i < l->size; i += 7) {
        for (int size : {1, 2, 5, 64, 3000}) {
            char *name = (char *)malloc((size_t)size), *value = (char *)malloc((size_t)size);
            EXPECT_EQ(
                Extension_SprintInX509PKC(name, size, value, size, (const Extension *)l->elm[i]),
                0);
            EXPECT_LT(strlen(name), (size_t)size);
            EXPECT_LT(strlen(value), (size_t)size);
            free(name);
            free(value);
        }
    }
    ASN_Delete(exts);
}

}  // namespace
