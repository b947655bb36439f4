// The extensions of a certificate made by `openssl req -x509 -addext ...` print through the
// print context with the expected texts; identifiers and serial numbers are taken from
// OpenSSL's own view of the certificate.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <map>
#include <string>

#include "oxu_ce-3.2/x509_print.h"
#include "x509_test_util.h"

namespace {

using x509_test::hex_of;

std::string temp_file(const char *pattern, const std::string &text) {
    std::string path = pattern;
    int fd = mkstemp(&path[0]);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
    return path;
}

const char kConfig[] =
    "[req]\ndistinguished_name=r\n[r]\n"
    "[dn_sect]\nCN=crl issuer\nO=Example\n"
    "[pol1]\npolicyIdentifier=1.2.410.200004.1.1\nCPS.1=\"http://cps.example.com/\"\n"
    "userNotice.1=@notice\n"
    "[notice]\nexplicitText=\"UTF8:Hello\"\norganization=\"Example Org\"\nnoticeNumbers=1,31\n"
    "[crldp]\nfullname=URI:http://crl.example.com/c.crl\nreasons=keyCompromise,CACompromise\n"
    "CRLissuer=dirName:dn_sect\n";

X509 *make_certificate() {
    std::string conf = temp_file("/tmp/x509_printconf_XXXXXX", kConfig);
    std::string out = temp_file("/tmp/x509_printcert_XXXXXX", "");
    x509_test::run(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null "
        "-subj /CN=ext/O=Example/C=KR -days 30 -outform DER "
        "-addext 'keyUsage=critical,digitalSignature,keyCertSign,cRLSign' "
        "-addext 'basicConstraints=critical,CA:TRUE,pathlen:16' "
        "-addext 'subjectAltName=DNS:a.example,email:x@example.com,URI:http://example.com/,"
        "IP:10.0.0.1' "
        "-addext 'issuerAltName=DNS:issuer.example' "
        "-addext 'certificatePolicies=@pol1,2.5.29.32.0' "
        "-addext 'crlDistributionPoints=crldp' "
        "-addext 'authorityInfoAccess=OCSP;URI:http://ocsp.example.com/,"
        "caIssuers;URI:http://ca.example.com/ca.cer' "
        "-addext 'extendedKeyUsage=serverAuth,clientAuth' "
        "-addext 'authorityKeyIdentifier=keyid:always,issuer:always' "
        "-addext 'nameConstraints=critical,permitted;DNS:example.com,"
        "excluded;IP:10.0.0.0/255.0.0.0' "
        "-addext 'policyMappings=1.2.3.4:1.2.3.5' "
        "-addext 'policyConstraints=requireExplicitPolicy:0,inhibitPolicyMapping:1' "
        "-addext 'inhibitAnyPolicy=2' "
        "-config " +
        conf + " -out " + out);
    remove(conf.c_str());
    FILE *f = fopen(out.c_str(), "rb");
    X509 *cert = f ? d2i_X509_fp(f, nullptr) : nullptr;
    if (f) fclose(f);
    remove(out.c_str());
    return cert;
}

// OpenSSL's view of the values that come from the key and the serial number.
std::string openssl_ext_hex(X509 *cert, int nid) {
    int at = X509_get_ext_by_NID(cert, nid, -1);
    if (at < 0) return "<none>";
    ASN1_OCTET_STRING *d = X509_EXTENSION_get_data(X509_get_ext(cert, at));
    return hex_of(ASN1_STRING_get0_data(d), ASN1_STRING_length(d));
}

std::string openssl_serial_hex(const ASN1_INTEGER *serial) {
    std::string h = hex_of(ASN1_STRING_get0_data(serial), ASN1_STRING_length(serial));
    while (h.size() > 2 && h.compare(0, 2, "00") == 0) h = h.substr(2);
    return h;
}

TEST(X509PrintExtCert, OpenSslExtensionsPrintThroughTheContext) {
    X509 *cert = make_certificate();
    ASSERT_NE(cert, nullptr) << "openssl could not make the certificate";
    Extensions *list = (Extensions *)ASNSeqOf_New(AD_Extensions, nullptr, 0);
    int n = X509_get_ext_count(cert);
    for (int i = 0; i < n; i++) {
        unsigned char *der = nullptr;
        int len = i2d_X509_EXTENSION(X509_get_ext(cert, i), &der);
        ASSERT_GT(len, 0);
        ASNBuf b = {der, len, 0};
        Extension *e = (Extension *)ASNSeq_New(AD_Extension, &b, 0);
        OPENSSL_free(der);
        ASSERT_NE(e, nullptr) << i;
        ASSERT_EQ(ASNSeqOf_AddP(list, &e->seq.asn), 0);
    }
    const ASN1_OCTET_STRING *skid = X509_get0_subject_key_id(cert);
    const ASN1_OCTET_STRING *akid = X509_get0_authority_key_id(cert);
    const ASN1_INTEGER *aserial = X509_get0_authority_serial(cert);
    ASSERT_TRUE(skid && akid && aserial);
    const std::string keyId = hex_of(ASN1_STRING_get0_data(skid), ASN1_STRING_length(skid));
    ASSERT_EQ(keyId, hex_of(ASN1_STRING_get0_data(akid), ASN1_STRING_length(akid)));

    // name line -> value text
    std::map<std::string, std::string> want = {
        {"id-ce-keyUsage, critical = true", "DigitalSignature | KeyCertSign | CRLSign"},
        {"id-ce-basicConstraints, critical = true", "CA(TRUE), PathLenConstraint(10)"},
        {"id-ce-subjectAltName, critical = false",
         "dns:a.example\nmail:x@example.com\nuri:http://example.com/\nip:10.0.0.1\n"},
        {"id-ce-issuerAltName, critical = false", "dns:issuer.example\n"},
        {"id-ce-certificatePolicies, critical = false",
         "[0] Certificate Policy : \n   Policy Identifier = 1.2.410.200004.1.1\n"
         "   [0,0] Policy Qualifier Info :\n"
         "      Policy Qualifier Id=CPS\n      Qualifier : http://cps.example.com/\n"
         "   [0,1] Policy Qualifier Info :\n      Policy Qualifier Id=UserNotice\n"
         "      Qualifier :\n        organization=Example Org\n        notice number=01 1F \n"
         "      Qualifier :\n        explict text=Hello\n"
         "[1] Certificate Policy : \n   Policy Identifier = 2.5.29.32.0\n"},
        {"id-ce-cRLDistributionPoints, critical = false",
         "[0] Distribution Point\n   Distribution Point Name:\n      Full Name:\n"
         "         uri:http://crl.example.com/c.crl\n\n"
         "   Reason Flags:\n         KeyCompromise | CACompromise\n"
         "   CRL Issuer:\n         directory:     o = Example [UTF8]\n"
         "     cn = crl issuer [UTF8]\n\n\n"},
        {"id-pe-authorityInfoAccess, critical = false",
         "[id-pkix-ocsp] uri:http://ocsp.example.com/\n"
         "[id-ad-caIssuers] uri:http://ca.example.com/ca.cer\n"},
        {"id-ce-extKeyUsage, critical = false", openssl_ext_hex(cert, NID_ext_key_usage)},
        {"id-ce-authorityKeyIdentifier, critical = false",
         "KeyID = " + keyId +
             "\nCertIssuer = directory:     c = KR [Printable]\n     o = Example [UTF8]\n"
             "     cn = ext [UTF8]\n\n\nCertSerial = " +
             openssl_serial_hex(aserial)},
        {"id-ce-nameConstraints, critical = true",
         "Permitted Subtrees : dns:example.com\n\n"
         "Excluded Subtrees : ip:10.0.0.0/255.0.0.0\n\n"},
        {"id-ce-policyMappings, critical = false",
         "[0] Policy Mapping : \n   Issuer Domain Policy = 1.2.3.4\n"
         "   Subject Domain Policy = 1.2.3.5\n"},
        {"id-ce-policyConstraints, critical = false",
         "requireExplicitPolicy(0), inhibitPolicyMapping(01)"},
        {"id-ce-inhibitAnyPolicy, critical = false", "020102"},
        {"id-ce-subjectKeyIdentifier, critical = false", keyId},
    };
    ExtensionsPrintCtx *ctx = Extensions_NewPrintCtxInX509PKC(list);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ctx->count, n);
    EXPECT_EQ((size_t)n, want.size());
    for (int i = 0; i < ctx->count; i++) {
        const ExtensionPrintEntry &e = ctx->entries[i];
        auto it = want.find(e.name);
        ASSERT_NE(it, want.end()) << "unexpected extension " << e.name;
        EXPECT_EQ(e.value, it->second) << e.name;
        EXPECT_EQ(e.critical, X509_EXTENSION_get_critical(X509_get_ext(cert, i))) << e.name;
        want.erase(it);
    }
    EXPECT_TRUE(want.empty());
    Extensions_DelPrintCtxInX509PKC(ctx);
    ASN_Delete(&list->asn);
    X509_free(cert);
}

}  // namespace
