// Extensions container: building, finding, removing; extensions of certificates made by
// `openssl req -x509 -addext` decode and re-encode byte for byte.
#include "oxu_ce-3.2/x509_ext.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "oxu_ce-3.2/oid.h"
#include "x509_test_util.h"

namespace {

using x509_test::der_hex;

using x509_test::hex_of;

// One list is followed through its sizes: 1 and then 3 after adding, still 3 after the refused
// calls, 1 once both CRL numbers are gone, and 0 at the end.
TEST(X509Ext, AddFindDelete) {
    Extensions *list = (Extensions *)ASNSeqOf_New(AD_Extensions, nullptr, 0);
    // A new BOOLEAN encodes as FALSE, 01 01 00. It is no real basicConstraints value, but adding
    // does not check the syntax against the OID.
    ASNBool *ca = (ASNBool *)ASNBool_New(AD_Boolean, nullptr, 0);
    ASNInt *num = (ASNInt *)ASNInt_New(AD_Integer, nullptr, 0);
    ASNInt_SetInt(num, 7);
    ASSERT_EQ(Extensions_AddByNid(list, Nid_basicConstraints, 1, &ca->asn), 0);
    // Points to the element inside the list, so it is not deleted here and is good only until that
    // extension is removed.
    Extension *e = Extensions_GetPByNid(list, Nid_basicConstraints);
    ASSERT_NE(e, nullptr);
    // 2.5.29.19, BOOLEAN TRUE, OCTET STRING { 01 01 00 }
    EXPECT_EQ(der_hex(&e->seq.asn), "300D0603551D130101FF0403010100");
    ASSERT_EQ(Extensions_AddByNid(list, Nid_cRLNumber, 0, &num->asn), 0);
    // The critical flag is DEFAULT FALSE, so DER leaves it out: 30 0A, then 5 octets of OID and 5
    // of OCTET STRING holding 02 01 07.
    EXPECT_EQ(der_hex(&list->elm[1][0]), "300A0603551D140403020107");
    // A second extension with the same OID is accepted, and the value object can be used again
    // because adding stores its encoding.
    ASSERT_EQ(Extensions_AddByNid(list, Nid_cRLNumber, 0, &num->asn), 0);
    // An unknown NID and a missing value are both refused without changing the list.
    EXPECT_EQ(Extensions_AddByNid(list, 9999, 0, &num->asn), -1);
    EXPECT_EQ(Extensions_AddByNid(list, Nid_cRLNumber, 0, nullptr), -1);
    EXPECT_EQ(list->size, 3);
    Oid id;
    int crit = -1;
    // The buffer returned is the caller's to delete, while the OID and the flag are written to the
    // caller's variables.
    ASNBuf *v = Extension_Get(&id, &crit, e);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(crit, 1);
    EXPECT_EQ(Oid_GetNid(&id), Nid_basicConstraints);
    EXPECT_EQ(hex_of(v->data, v->len), "010100");
    ASNBuf_Delete(v);
    // Finds the extension and decodes its contents with the descriptor given; the result is a new
    // object that has to be deleted.
    ASNInt *got = (ASNInt *)_Extensions_GetByType(&crit, list, AD_Integer, Nid_cRLNumber);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(crit, 0);
    ASN_Delete(&got->asn);
    EXPECT_EQ(_Extensions_GetByType(nullptr, list, AD_Oid, Nid_basicConstraints),
              nullptr);  // wrong syntax
    Oid bc;
    Nid_GetOid(&bc, Nid_basicConstraints);
    EXPECT_EQ(Extensions_GetPByOid(list, &bc), e);
    // Deleting something that is not there still counts as success; only the size shows that
    // nothing happened.
    EXPECT_EQ(Extensions_DelByNid(list, Nid_reasonCode), 0);
    EXPECT_EQ(list->size, 3);
    // Taking one out moves the next into its place, so a loop that always stepped on would miss
    // the second of two neighbours.
    EXPECT_EQ(Extensions_DelByNid(list, Nid_cRLNumber), 0);  // two adjacent ones
    EXPECT_EQ(list->size, 1);
    EXPECT_EQ(Extensions_DelByOid(list, &bc), 0);
    EXPECT_EQ(list->size, 0);
    EXPECT_EQ(Extensions_DelByNid(nullptr, Nid_kisa), -1);
    EXPECT_EQ(Extensions_GetPByNid(list, Nid_basicConstraints), nullptr);
    // Empty extnValue: no buffer, but the OID and flag are given.
    Extension *empty = (Extension *)ASNSeq_New(AD_Extension, nullptr, 0);
    ASNOid_SetByNid(empty->extnID, Nid_keyUsage);
    crit = -1;
    EXPECT_EQ(Extension_Get(&id, &crit, empty), nullptr);
    // crit was set to -1 before the call, so 0 shows that the default was really written.
    EXPECT_EQ(crit, 0);
    EXPECT_EQ(Oid_GetNid(&id), Nid_keyUsage);
    ASN_Delete(&empty->seq.asn);
    ASN_Delete(&ca->asn);
    ASN_Delete(&num->asn);
    ASN_Delete(&list->asn);
}

TEST(X509Ext, OpenSslExtensionsReencodeIdentically) {
    char path[] = "/tmp/x509_ext_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    char conf[] = "/tmp/x509_extconf_XXXXXX";
    fd = mkstemp(conf);
    ASSERT_GE(fd, 0);
    // The empty section r suffices because -subj gives the name; dn_sect is the directory name
    // that subjectAltName refers to. The write leaves out the string's closing NUL.
    const char text[] = "[req]\ndistinguished_name=r\n[r]\n[dn_sect]\nCN=dir\nO=Example\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), (ssize_t)(sizeof text - 1));
    close(fd);
    x509_test::run(
        std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                    "-keyout /dev/null -subj /CN=ext/O=Example/C=KR -days 30 -outform DER "
                    "-addext 'keyUsage=critical,digitalSignature,keyCertSign,cRLSign' "
                    "-addext 'basicConstraints=critical,CA:TRUE,pathlen:2' "
                    "-addext 'subjectAltName=DNS:a.example,email:x@example.com,"
                    "URI:http://example.com/,IP:10.0.0.1,dirName:dn_sect' "
                    "-addext 'certificatePolicies=1.2.410.200004.1.1,2.5.29.32.0' "
                    "-addext 'crlDistributionPoints=URI:http://crl.example.com/c.crl' "
                    "-addext 'authorityInfoAccess=OCSP;URI:http://ocsp.example.com/,"
                    "caIssuers;URI:http://ca.example.com/ca.cer' "
                    "-addext 'extendedKeyUsage=serverAuth,clientAuth,1.2.3.4' "
                    "-addext 'authorityKeyIdentifier=keyid:always' "
                    "-config ") +
        conf + " -out " + path);
    remove(conf);
    FILE *f = fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    X509 *cert = d2i_X509_fp(f, nullptr);
    fclose(f);
    remove(path);
    ASSERT_NE(cert, nullptr) << "openssl could not make the certificate";
    int n = X509_get_ext_count(cert);
    ASSERT_GE(n, 9);  // the seven above plus SKI and AKI
    Extensions *list = (Extensions *)ASNSeqOf_New(AD_Extensions, nullptr, 0);
    std::string all;
    for (int i = 0; i < n; i++) {
        X509_EXTENSION *x = X509_get_ext(cert, i);
        unsigned char *der = nullptr;
        int len = i2d_X509_EXTENSION(x, &der);
        ASSERT_GT(len, 0);
        // b borrows OpenSSL's buffer, which is freed at the end of each round. The list is encoded
        // only after the loop, so the decoded extension must not depend on that memory.
        ASNBuf b = {der, len, 0};
        Extension *e = (Extension *)ASNSeq_New(AD_Extension, &b, 0);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(der_hex(&e->seq.asn), hex_of(der, len)) << i;
        // The NID stored with the OID while decoding has to agree with a fresh lookup.
        EXPECT_EQ(e->extnID->nid, Oid_GetNid(&e->extnID->oid));
        all += hex_of(der, len);
        // Unlike the calls that copy, this one hands e over to the list, which releases it at the
        // end.
        ASSERT_EQ(ASNSeqOf_AddP(list, &e->seq.asn), 0);
        OPENSSL_free(der);
    }
    std::string whole = der_hex(&list->asn);
    // Only the tail is compared, so the test does not have to work out the length octets of the
    // outer SEQUENCE.
    EXPECT_EQ(whole.substr(whole.size() - all.size()), all);
    EXPECT_NE(Extensions_GetPByNid(list, Nid_subjectKeyIdentifier),
              nullptr);  // subjectKeyIdentifier
    EXPECT_NE(Extensions_GetPByNid(list, Nid_authorityKeyIdentifier),
              nullptr);  // authorityKeyIdentifier
    ASN_Delete(&list->asn);
    X509_free(cert);
}

}  // namespace
