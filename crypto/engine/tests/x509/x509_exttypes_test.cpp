// Extension syntaxes built with the builders equal python3-cryptography's public_bytes()
// for the same content; mask and subtree edge cases.
#include "oxu_ce-3.2/x509_exttypes.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>

#include <sstream>
#include <string>

#include "oxu_ce-3.2/oid.h"
#include "x509_test_util.h"

namespace {

using x509_test::der_hex;

// Builds an empty object from a descriptor table: the type field of the first entry holds the
// constructor, which is cast to ASNNewFunc and called without input data. T is a plain cast, so
// nothing checks that it matches the descriptor; a wrong pair compiles and misreads memory.
template <typename T>
T *mk(const ASNDescriptor *d) {
    return (T *)((ASNNewFunc)d[0].type)(d, nullptr, 0);
}

// Parses dotted text into an Oid returned by value. The result of Oid_Sread is not looked at, so
// pass well-formed text here.
Oid oid(const char *s) {
    Oid o;
    Oid_Sread(&o, s);
    return o;
}

// The caller owns the returned name until it is put into a container or a structure field.
GeneralName *uri(const char *u) {
    GeneralName *g = mk<GeneralName>(AD_GeneralName);
    GenName_Set(g, GENNAME_URI, u, (int)strlen(u));
    return g;
}

// Expected DER lines from python3-cryptography, one per case.
const char kOracle[] = R"PY(
import ipaddress
from cryptography import x509
from cryptography.x509.oid import ObjectIdentifier as O, AuthorityInformationAccessOID as A
from cryptography.x509.oid import ExtendedKeyUsageOID as E
out = []
out.append(x509.KeyUsage(True, False, False, False, False, True, True, False, False))
out.append(x509.KeyUsage(True, False, False, False, True, False, False, False, True))
out.append(x509.BasicConstraints(True, 0))
out.append(x509.BasicConstraints(False, None))
out.append(x509.CertificatePolicies([
  x509.PolicyInformation(O('1.2.410.200004.1.1'), ['http://cps.example.com/']),
  x509.PolicyInformation(O('2.5.29.32.0'), [x509.UserNotice(x509.NoticeReference('Org', [1, 2]), 'Explicit')])]))
out.append(x509.CRLDistributionPoints([x509.DistributionPoint(
  [x509.UniformResourceIdentifier('http://crl.example.com/c.crl')], None,
  frozenset([x509.ReasonFlags.key_compromise, x509.ReasonFlags.certificate_hold]), None)]))
out.append(x509.AuthorityKeyIdentifier(bytes(range(20)), None, None))
out.append(x509.AuthorityKeyIdentifier(b'\x01\x02', [x509.DNSName('ca.example')], 0x8001))
out.append(x509.AuthorityInformationAccess([
  x509.AccessDescription(A.OCSP, x509.UniformResourceIdentifier('http://ocsp.example.com/')),
  x509.AccessDescription(A.CA_ISSUERS, x509.UniformResourceIdentifier('http://ca.example.com/ca.cer'))]))
out.append(x509.ExtendedKeyUsage([E.SERVER_AUTH, E.CLIENT_AUTH, O('1.2.3.4')]))
out.append(x509.NameConstraints([x509.DNSName('example.com')], [x509.IPAddress(ipaddress.ip_network('10.0.0.0/8'))]))
out.append(x509.PolicyConstraints(0, 2))
for e in out: print(e.public_bytes().hex().upper())
)PY";

// One Python run prints one hex line for each object in kOracle, and the cases below consume those
// lines strictly in order. A case added in one place needs its partner at the same position in the
// other, or the later comparisons shift by one line.
TEST(X509ExtTypes, EqualCryptographyPublicBytes) {
    std::istringstream want(x509_test::python(kOracle));
    std::string line;
    // Reads the next expected line and returns a copy. Each call advances the stream, so call it
    // exactly once for each out.append.
    auto next = [&]() {
        std::getline(want, line);
        return line;
    };

    ASNBitStr *ku = mk<ASNBitStr>(AD_BitString);
    // The mask puts KeyUsage bit 0 at 0x8000 and counts down. 0x8600 is bits 0, 5 and 6:
    // digitalSignature, keyCertSign and cRLSign. In DER that is one octet 86 with 1 unused bit,
    // hence 03 02 01 86.
    ASSERT_EQ(KeyUsage_Set(ku, 0x8600), 0);
    EXPECT_EQ(der_hex(ku), next());
    EXPECT_EQ(der_hex(ku), "03020186");
    // Bits 0, 4 and 8; the last one, decipherOnly at 0x0080, needs a second octet. The same object
    // is used again, so reading back 0x8880 also proves that 0x0600 from the first call was
    // cleared.
    ASSERT_EQ(KeyUsage_Set(ku, 0x8000 | 0x0800 | 0x0080), 0);
    EXPECT_EQ(der_hex(ku), next());
    EXPECT_EQ(KeyUsage_Get(ku), 0x8880);

    BasicConstraints *bc = mk<BasicConstraints>(AD_BasicConstraints);
    // A path length of 0 is a real limit and must be written (02 01 00), not taken for an absent
    // field.
    ASSERT_EQ(BasicConstraints_Set(bc, 1, 0), 0);
    EXPECT_EQ(der_hex(bc), next());
    EXPECT_EQ(der_hex(bc), "30060101FF020100");
    // The expected line is for no path length at all, so with cA 0 the given 3 must be dropped and
    // not encoded.
    ASSERT_EQ(BasicConstraints_Set(bc, 0, 3), 0);
    EXPECT_EQ(der_hex(bc), next());

    CertificatePolicies *cp = mk<CertificatePolicies>(AD_CertificatePolicies);
    PolicyInformation *pi = mk<PolicyInformation>(AD_PolicyInformation);
    Oid p1 = oid("1.2.410.200004.1.1"), any = oid("2.5.29.32.0");
    Oid cps = oid("1.3.6.1.5.5.7.2.1"), unotice = oid("1.3.6.1.5.5.7.2.2");
    PolicyInformation_SetCertPolicyId(pi, &p1);
    Qualifier *q = mk<Qualifier>(AD_Qualifier);
    // The qualifier is built as its own object, encoded, and handed to the policy as finished DER
    // next to the OID that tells how to read it.
    ASSERT_EQ(Qualifier_SetCPSuri(q, "http://cps.example.com/", 23), 0);
    ASNBuf *qd = ASN_EncodeDER(&q->asn);
    ASSERT_EQ(PolicyInformation_AddPolicyQualifier(pi, &cps, qd), 0);
    // The buffer is released before cp is encoded, so the policy may not depend on qd after the
    // add returns.
    ASNBuf_Delete(qd);
    char buf[64];
    EXPECT_EQ(Qualifier_GetCPSuri(buf, sizeof buf, q), 23);
    // cp takes pi over: the variable is reused for a fresh object next, and neither object is in
    // the cleanup list at the end.
    ASSERT_EQ(CertificatePolicies_AddPolicyInformation(cp, pi), 0);
    pi = mk<PolicyInformation>(AD_PolicyInformation);
    PolicyInformation_SetCertPolicyId(pi, &any);
    // The same q now changes from a CPS URI to a user notice. After the text and its length 3
    // comes the count of notice numbers, 2, and then the numbers themselves, 1 and 2; the count
    // must match the arguments that follow it.
    ASSERT_EQ(Qualifier_SetUserNotice_noticeRef(q, DISPLAYTEXT_UTF8_STRING, "Org", 3, 2, 1, 2), 0);
    // Adds to the notice begun by the line above. The expected DER has both parts, so this call
    // must keep the noticeRef already there.
    ASSERT_EQ(Qualifier_SetUserNotice_explicitText(q, DISPLAYTEXT_UTF8_STRING, "Explicit", 8), 0);
    qd = ASN_EncodeDER(&q->asn);
    ASSERT_EQ(PolicyInformation_AddPolicyQualifier(pi, &unotice, qd), 0);
    ASNBuf_Delete(qd);
    ASSERT_EQ(CertificatePolicies_AddPolicyInformation(cp, pi), 0);
    EXPECT_EQ(der_hex(cp), next());

    CRLDistPointsSyntax *dps = mk<CRLDistPointsSyntax>(AD_CRLDistPointsSyntax);
    DistributionPoint *dp = mk<DistributionPoint>(AD_DistributionPoint);
    GeneralNames *names = mk<GeneralNames>(AD_GeneralNames);
    GenNames_AddGenName(names, uri("http://crl.example.com/c.crl"));
    DistributionPointName *dpn = mk<DistributionPointName>(AD_DistributionPointName);
    // names remains the test's object after this call and is freed in the cleanup; the same holds
    // for dpn and reasons after DistributionPoint_Set. dp differs, since the list takes it over.
    ASSERT_EQ(DistributionPointName_SetGeneralNames(dpn, names), 0);
    ASNBitStr *reasons = mk<ASNBitStr>(AD_BitString);
    // Same bit order as key usage: 0x4000 is bit 1, keyCompromise, and 0x0200 is bit 6,
    // certificateHold. The octet is 42 with 1 unused bit.
    ASSERT_EQ(ReasonFlags_Set(reasons, 0x4000 | 0x0200), 0);
    EXPECT_EQ(der_hex(reasons), "03020142");
    ASSERT_EQ(DistributionPoint_Set(dp, dpn, reasons, nullptr), 0);
    ASSERT_EQ(CRLDistributionPoints_AddDistributionPoint(dps, dp), 0);
    EXPECT_EQ(der_hex(dps), next());

    AuthorityKeyIdentifier *aki = mk<AuthorityKeyIdentifier>(AD_AuthorityKeyIdentifier);
    BYTE kid[20];
    for (int i = 0; i < 20; i++) kid[i] = (BYTE)i;
    // Only the key identifier is given; the null issuer and serial must leave their fields out of
    // the encoding.
    ASSERT_EQ(AuthorityKeyIdentifier_Set(aki, kid, 20, nullptr, nullptr, 0), 0);
    EXPECT_EQ(der_hex(aki), next());
    AuthorityKeyIdentifier *aki2 = mk<AuthorityKeyIdentifier>(AD_AuthorityKeyIdentifier);
    GeneralNames *iss = mk<GeneralNames>(AD_GeneralNames);
    GeneralName *dns = mk<GeneralName>(AD_GeneralName);
    GenName_Set(dns, GENNAME_DNS_NAME, "ca.example", 10);
    GenNames_AddGenName(iss, dns);
    // The serial is passed as unsigned big-endian octets. 80 01 has its top bit set, so equality
    // with Python's 0x8001 requires a leading zero octet in the INTEGER; without it the number
    // would be negative.
    ASSERT_EQ(AuthorityKeyIdentifier_Set(aki2, "\x01\x02", 2, iss, "\x80\x01", 2), 0);
    EXPECT_EQ(der_hex(aki2), next());

    AuthorityInfoAccessSyntax *aia = mk<AuthorityInfoAccessSyntax>(AD_AuthorityInfoAccessSyntax);
    const char *methods[] = {"1.3.6.1.5.5.7.48.1", "1.3.6.1.5.5.7.48.2"};
    const char *locs[] = {"http://ocsp.example.com/", "http://ca.example.com/ca.cer"};
    for (int i = 0; i < 2; i++) {
        AccessDescription *ad = mk<AccessDescription>(AD_AccessDescription);
        Oid m = oid(methods[i]);
        ASNOid_Set(ad->accessMethod, &m);
        // A new AccessDescription already has an accessLocation object. It is freed before the
        // pointer is overwritten, or it would leak.
        ASN_Delete(&ad->accessLocation->asn);
        ad->accessLocation = uri(locs[i]);
        // AddP stores the pointer itself, so ad now belongs to aia and is not freed here.
        ASSERT_EQ(ASNSeqOf_AddP(aia, &ad->seq.asn), 0);
    }
    EXPECT_EQ(der_hex(aia), next());

    ExtKeyUsageSyntax *eku = mk<ExtKeyUsageSyntax>(AD_ExtKeyUsageSyntax);
    for (const char *o : {"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2", "1.2.3.4"}) {
        ASNOid *v = mk<ASNOid>(AD_Oid);
        Oid x = oid(o);
        ASNOid_Set(v, &x);
        ASNSeqOf_AddP(eku, &v->asn);
    }
    EXPECT_EQ(der_hex(eku), next());

    NameConstraints *nc = mk<NameConstraints>(AD_NameConstraints);
    GeneralSubtrees *perm = mk<GeneralSubtrees>(AD_GeneralSubtrees);
    GeneralSubtrees *excl = mk<GeneralSubtrees>(AD_GeneralSubtrees);
    GeneralSubtree *st = mk<GeneralSubtree>(AD_GeneralSubtree);
    GeneralName *b = mk<GeneralName>(AD_GeneralName);
    GenName_Set(b, GENNAME_DNS_NAME, "example.com", 11);
    // The two zeros are minimum and maximum. The expected subtree contains just the base, so
    // neither number may appear in the encoding.
    ASSERT_EQ(GeneralSubtree_Set(st, b, 0, 0), 0);
    GeneralName *b2 = mk<GeneralName>(AD_GeneralName);  // replaced base is released (ASan)
    GenName_Set(b2, GENNAME_DNS_NAME, "example.com", 11);
    // Sets the base a second time on the same subtree, with equal content, so the expected DER is
    // the same as after one call.
    ASSERT_EQ(GeneralSubtree_Set(st, b2, 0, 0), 0);
    GeneralSubtrees_Add(perm, st);
    st = mk<GeneralSubtree>(AD_GeneralSubtree);
    b = mk<GeneralName>(AD_GeneralName);
    GenName_Set(b, GENNAME_IP_ADDRESS, "\x0A\x00\x00\x00\xFF\x00\x00\x00", 8);
    GeneralSubtree_Set(st, b, 0, 0);
    GeneralSubtrees_Add(excl, st);
    // perm and excl pass to nc with their subtrees and must not be deleted separately.
    ASSERT_EQ(NameConstraints_Set(nc, perm, excl), 0);
    EXPECT_EQ(der_hex(nc), next());

    PolicyConstraints *pc = mk<PolicyConstraints>(AD_PolicyConstraints);
    // Both fields are optional and have no object until one is made, so NewOptional has to come
    // before ASNInt_SetInt. The value 0 set below must still be encoded, since a present 0 differs
    // from an absent field.
    ASNSeq_NewOptional((ASN **)&pc->requireExplicitPolicy, &pc->seq);
    ASNSeq_NewOptional((ASN **)&pc->inhibitPolicyMapping, &pc->seq);
    ASNInt_SetInt(pc->requireExplicitPolicy, 0);
    ASNInt_SetInt(pc->inhibitPolicyMapping, 2);
    EXPECT_EQ(der_hex(pc), next());

    // Frees just what the test still owns. Objects given to a container (pi, dp, the access
    // descriptions, the usage OIDs, the subtrees) go with it; adding them here would free them
    // twice.
    for (void *v : {(void *)ku, (void *)bc, (void *)cp, (void *)q, (void *)dps, (void *)names,
                    (void *)dpn, (void *)reasons, (void *)aki, (void *)aki2, (void *)iss,
                    (void *)aia, (void *)eku, (void *)nc, (void *)pc})
        ASN_Delete((ASN *)v);
}

// Edge cases of the nine-bit key usage mask, then the two small structures whose getters are
// tested along with their setters.
TEST(X509ExtTypes, MasksAndPeriods) {
    ASNBitStr *bits = mk<ASNBitStr>(AD_BitString);
    // DER drops trailing zero bits. 0x8000 leaves 80 with 7 unused bits, 0 leaves no data octet at
    // all (03 01 00), and 0x8080 reaches bit 8, so it takes two octets with 7 unused. 0x007F lies
    // below the nine flags and encodes like 0.
    struct {
        int mask;
        const char *der;
    } rows[] = {{0x8000, "03020780"},
                {0, "030100"},
                {0x8080, "0303078080"},
                {0x0100, "03020001"},
                {0x007F, "030100"}};
    // One object serves all rows, so bits left over from the row before would show up as a wrong
    // encoding.
    for (auto &r : rows) {
        ASSERT_EQ(KeyUsage_Set(bits, r.mask), 0);
        EXPECT_EQ(der_hex(bits), r.der) << r.mask;
        EXPECT_EQ(KeyUsage_Get(bits), r.mask & 0xFF80) << r.mask;
    }
    EXPECT_EQ(KeyUsage_Set(nullptr, 1), -1);
    EXPECT_EQ(KeyUsage_Get(nullptr), -1);
    ASN_Delete(&bits->asn);

    PrivateKeyUsagePeriod *p = mk<PrivateKeyUsagePeriod>(AD_PrivateKeyUsagePeriod);
    struct tm t;
    memset(&t, 0, sizeof t);
    // struct tm counts years from 1900 and months from 0, so this is 15 June 2051, written as
    // 20510615000000Z.
    t.tm_year = 151;
    t.tm_mon = 5;
    t.tm_mday = 15;
    ASSERT_EQ(PrivateKeyUsagePeriod_Set(p, &t, nullptr), 0);
    struct tm out;
    // notAfter was passed as null and is therefore absent; its getter reports -1 while notBefore
    // can still be read.
    EXPECT_EQ(PrivateKeyUsagePeriod_GetNotAfter(&out, p), -1);
    EXPECT_EQ(PrivateKeyUsagePeriod_GetNotBefore(&out, p), 0);
    EXPECT_EQ(out.tm_year, 151);
    EXPECT_EQ(der_hex(p), "3011800F32303531303631353030303030305A");
    ASN_Delete(&p->seq.asn);

    PolicyMapping *pm = mk<PolicyMapping>(AD_PolicyMapping);
    Oid a = oid("1.2.3"), b = oid("1.2.4"), x, y;
    ASSERT_EQ(PolicyMapping_Set(pm, &a, &b), 0);
    // The outputs come first, in the same order as the setter's inputs. a and b differ, so swapped
    // fields would be caught.
    ASSERT_EQ(PolicyMapping_Get(&x, &y, pm), 0);
    EXPECT_EQ(Oid_Compare(&x, &a), 0);
    EXPECT_EQ(Oid_Compare(&y, &b), 0);
    ASN_Delete(&pm->seq.asn);
}

}  // namespace
