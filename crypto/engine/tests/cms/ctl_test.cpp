// Certificate trust lists: filling, membership, signing and reading back, content-type checks,
// and pyasn1 / OpenSSL reading what we sign.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "pkcs12_test_util.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/ctl.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pk_map.h"

using namespace p12test;

namespace {

// Has to name the same directory as Fixture::dir(): the tests save files through this helper and
// then let openssl or Python open them after a cd to dir().
std::string path(const std::string &n) { return Fixture::get().path(n); }
Value cert(const std::string &n) { return load(AD_Certificate, path(n + ".der")); }
Value key(const std::string &n) { return load(AD_PrivateKeyInfo, path(n + "_key.der")); }
// Borrows the pointer and casts without checking the type. The Value stays the owner and must
// outlive the result.
CertificateTrustList *ctl_of(const Value &v) { return (CertificateTrustList *)v.get(); }

// tm_year counts from 1900 and tm_mon from 0, so day(5) is midnight on 1 June 2025 and day(6) is 1
// July 2025.
struct tm day(int mon) {
    struct tm t = {};
    t.tm_year = 125, t.tm_mon = mon, t.tm_mday = 1;
    return t;
}

// An Oid is written as the number of arcs and then the arcs. Here there are nine, for
// 1.3.6.1.5.5.7.3.1, so the count has to follow any change to the arcs.
const Oid kServerAuth = {9, {1, 3, 6, 1, 5, 5, 7, 3, 1}};
const Oid kCodeSigning = {9, {1, 3, 6, 1, 5, 5, 7, 3, 3}};

// The loaded certificate is a temporary that ends with its statement, so the list is used
// afterwards without it. EXPECT is needed because ASSERT cannot be used in a function that returns
// a value; a failed add is reported and the loop goes on.
Value certs(std::initializer_list<const char *> names) {
    Value list(ASNSeqOf_New(AD_SeqOfCertificate, nullptr, 0));
    for (const char *n : names) EXPECT_EQ(ASNSeqOf_Add((ASNSeqOf *)list.get(), cert(n).get()), 0);
    return list;
}

// A list of ee and ca1 under hash with two usages, both times, identifier and number.
Value full_list(AlgDesc hash = &sha256) {
    // The reference list for the tests below, which rely on its exact contents: two usages,
    // subjects in the order ee, ca1, identifier "list-7" and number 7. Change a value here and the
    // counts, the nextUpdate month and the line expected from the Python script have to change
    // with it.
    Value ctl(ASNSeq_New(AD_CertificateTrustList, nullptr, 0));
    Value list = certs({"ee", "ca1"});
    const Oid usages[] = {kServerAuth, kCodeSigning};
    // The array includes the terminating NUL, hence sizeof id - 1 in the call: 7 - 1 = 6 octets go
    // into the list.
    const BYTE id[] = "list-7";
    struct tm a = day(5), b = day(6);
    EXPECT_EQ(CTL_Set(ctl_of(ctl), usages, 2, id, sizeof id - 1, 7, &a, &b, hash,
                      (SeqOfCertificate *)list.get(), nullptr),
              0);
    return ctl;
}

// Signs with the named certificate and its matching key file and hands the DER to the caller in an
// owning Buf. A failure is recorded here without stopping the test, so callers assert that the
// result is not null before they use it.
Buf sign(const Value &ctl, const char *signer = "ee") {
    Value k = key(signer), c = cert(signer);
    struct tm t = day(5);
    ASNBuf *der = nullptr;
    EXPECT_EQ(CTL_Sign(&der, ctl_of(ctl), (PrivateKeyInfo *)k.get(), (Certificate *)c.get(),
                       nullptr, &sha256, &t, nullptr),
              0);
    return Buf(der);
}

// Encodes to DER and decodes again, so a test sees what was really written: a member left out of
// the encoding comes back as a null pointer. Returns null when either step fails.
Value reencoded(const Value &ctl) {
    Buf b(ASN_EncodeDER(ctl.get()));
    if (!b) return nullptr;
    return Value(ASNSeq_New(AD_CertificateTrustList, b.get(), 0));
}

// CTL_CheckCertIn finds a certificate by its digest under the list's own hash, so the same three
// lookups are repeated for SHA-256, for SHA-1 and for a list whose entries occur twice.
TEST(Ctl, MembershipByDigest) {
    Value ee = cert("ee"), ca1 = cert("ca1"), ca2 = cert("ca2");
    Value twice = full_list();
    Value list = certs({"ee", "ca1"});
    // CTL_Set appends subjects and does not replace them: full_list() already put in ee and ca1,
    // and this call adds both again, which makes 4. The null usages, identifier and times and the
    // number -1 stand for members that are not being set.
    ASSERT_EQ(CTL_Set(ctl_of(twice), nullptr, 0, nullptr, 0, -1, nullptr, nullptr, &sha256,
                      (SeqOfCertificate *)list.get(), nullptr),
              0);
    struct Case {
        const char *what;
        Value ctl;
        // The expected digest length shows which hash was really used: 32 octets for SHA-256, 20
        // for SHA-1.
        int subjects, idLen;
    } cases[] = {{"sha256", reencoded(full_list()), 2, 32},
                 {"sha1", reencoded(full_list(&sha1)), 2, 20},
                 {"filled twice", reencoded(twice), 4, 32}};
    for (Case &k : cases) {
        // Re-encoding may have returned null, and the checks below dereference the list, so this
        // one has to be fatal.
        ASSERT_TRUE(k.ctl != nullptr) << k.what;
        const CertificateTrustList *c = ctl_of(k.ctl);
        ASSERT_EQ(c->trustedSubjects->size, k.subjects) << k.what;
        for (int32_t i = 0; i < c->trustedSubjects->size; i++)
            EXPECT_EQ(((TrustedSubject *)c->trustedSubjects->elm[i])->subjectIdentifier->len,
                      k.idLen)
                << k.what;
        EXPECT_EQ(CTL_CheckCertIn(c, (Certificate *)ee.get()), 0) << k.what;
        EXPECT_EQ(CTL_CheckCertIn(c, (Certificate *)ca1.get()), 0) << k.what;
        // ca2 was not put in any of the three lists. Without this case a check that accepts
        // whatever it is given would pass.
        EXPECT_EQ(CTL_CheckCertIn(c, (Certificate *)ca2.get()), -1) << k.what;
    }
    // Usages are appended too.
    EXPECT_EQ(ctl_of(twice)->subjectUsage->size, 2);
    // With a null hash and a null certificate list the call touches just the usages. The list had
    // 2 from full_list(), the earlier call with none added nothing, and this one makes 3.
    ASSERT_EQ(CTL_Set(ctl_of(twice), &kServerAuth, 1, nullptr, 0, -1, nullptr, nullptr, nullptr,
                      nullptr, nullptr),
              0);
    EXPECT_EQ(ctl_of(twice)->subjectUsage->size, 3);
}

// A lookup that cannot be carried out gives the same -1 as a certificate that is not in the list,
// so a caller cannot tell the two apart by the return code.
TEST(Ctl, CheckCertInRefusals) {
    Value ee = cert("ee");
    Value ctl = full_list();
    Value empty(ASNSeq_New(AD_CertificateTrustList, nullptr, 0));
    // The hash is filled in so that the refusal further down comes from the missing subjects and
    // not from a missing algorithm.
    ASSERT_EQ(AlgorithmIdentifier_SetNid(ctl_of(empty)->subjectAlgorithm,
                                         AlgDesc_GetHashAlgNid(&sha256), nullptr),
              0);
    // A list naming an algorithm the engine has no hash for.
    Value nohash = full_list();
    const Oid unknown = {4, {1, 2, 3, 4}};
    // Just the algorithm is replaced. The digest of ee is still among the subjects, so the refusal
    // must come from the unknown hash.
    ASSERT_EQ(AlgorithmIdentifier_Set(ctl_of(nohash)->subjectAlgorithm, &unknown, nullptr), 0);
    EXPECT_EQ(CTL_CheckCertIn(nullptr, (Certificate *)ee.get()), -1);
    EXPECT_EQ(CTL_CheckCertIn(ctl_of(ctl), nullptr), -1);
    EXPECT_EQ(CTL_CheckCertIn(ctl_of(empty), (Certificate *)ee.get()), -1);
    EXPECT_EQ(CTL_CheckCertIn(ctl_of(nohash), (Certificate *)ee.get()), -1);
    EXPECT_EQ(CTL_Set(nullptr, &kServerAuth, 1, nullptr, 0, -1, nullptr, nullptr, nullptr, nullptr,
                      nullptr),
              -1);
}

TEST(Ctl, OptionalMembersOnlyWhenGiven) {
    Value ctl(ASNSeq_New(AD_CertificateTrustList, nullptr, 0));
    Value list = certs({"ee"});
    struct tm a = day(5), b = day(6);
    // A null identifier and the number -1 mean "leave the member out"; the three null checks on
    // the decoded copy confirm that nothing was written for them.
    ASSERT_EQ(CTL_Set(ctl_of(ctl), &kServerAuth, 1, nullptr, 0, -1, &a, &b, &sha256,
                      (SeqOfCertificate *)list.get(), nullptr),
              0);
    Value back = reencoded(ctl);
    ASSERT_TRUE(back != nullptr);
    EXPECT_EQ(ctl_of(back)->listIdentifier, nullptr);
    EXPECT_EQ(ctl_of(back)->sequenceNumber, nullptr);
    EXPECT_EQ(ctl_of(back)->extensions, nullptr);
    // Version 1 is the default and is not written: the list opens with subjectUsage.
    Buf der(ASN_EncodeDER(ctl.get()));
    ASSERT_TRUE(der != nullptr);
    // Finds where the content starts behind the outer header. A length octet below 0x80 is the
    // whole length, so content starts at 2; otherwise its low seven bits count the length octets
    // that follow, so a header 30 81 xx gives 2 + 1 = 3.
    int32_t at = der->data[1] & 0x80 ? 2 + (der->data[1] & 0x7F) : 2;
    // 0x30 is the SEQUENCE tag of subjectUsage. A written version would put the INTEGER tag 0x02
    // here.
    EXPECT_EQ(der->data[at], 0x30);

    Value full = reencoded(full_list());
    ASSERT_TRUE(full != nullptr);
    ASSERT_NE(ctl_of(full)->listIdentifier, nullptr);
    // The octets carry no terminating NUL, so the string is built from pointer and length.
    EXPECT_EQ(std::string((char *)ctl_of(full)->listIdentifier->data,
                          (size_t)ctl_of(full)->listIdentifier->len),
              "list-7");
    int32_t n = -1;
    ASSERT_NE(ctl_of(full)->sequenceNumber, nullptr);
    EXPECT_EQ(ASNInt_GetInt(&n, ctl_of(full)->sequenceNumber), 0);
    EXPECT_EQ(n, 7);
    struct tm got = {};
    ASSERT_EQ(Time_Get(&got, ctl_of(full)->nextUpdate), 0);
    // Months count from 0, so 6 is the July set through day(6). It also shows that nextUpdate was
    // not filled from thisUpdate, which has 5.
    EXPECT_EQ(got.tm_mon, 6);
}

TEST(CtlSigned, SignReadAndVerify) {
    Value ctl = full_list();
    Buf der = sign(ctl);
    ASSERT_TRUE(der != nullptr);
    Value ee = cert("ee"), ee2 = cert("ee2");

    CertificateTrustList *got = nullptr;
    ASSERT_EQ(CTL_GetCTL(&got, der.get()), 0);
    // The list handed out belongs to the caller, and gv releases it at the end of the test, also
    // when an ASSERT leaves early.
    Value gv((ASN *)got);
    // Reading leaves the buffer's position at 0. The test depends on this, since it passes the
    // same buffer to several calls without rewinding it.
    EXPECT_EQ(der->index, 0);
    EXPECT_EQ(CTL_CheckCertIn(got, (Certificate *)ee.get()), 0);

    SignedData *sd = nullptr;
    // This reader gives back two objects, the list as result and the SignedData through sd. Both
    // need an owner, and sd may be wrapped only after the call has set it.
    Value mem((ASN *)CTL_NewFromMemory(&sd, der->data, (BWT)der->len));
    Value sdv((ASN *)sd);
    ASSERT_TRUE(mem != nullptr);
    ASSERT_NE(sd, nullptr);
    EXPECT_EQ(sd->contentInfo->contentType->nid, Nid_msCTL);
    // Comparing the DER of both lists covers all members at once, including those that were left
    // out.
    EXPECT_EQ(asntest::der_hex(mem.get()), asntest::der_hex(ctl.get()));

    // Files in DER and PEM (written by OpenSSL, which has to parse ours for that).
    ASSERT_EQ(ASNBuf_SaveToFile(der.get(), path("ctl.der").c_str()), 0);
    x509_test::run("cd " + Fixture::get().dir() +
                   " && openssl pkcs7 -inform DER -in ctl.der -out ctl.pem");
    for (const char *f : {"ctl.der", "ctl.pem"}) {
        SignedData *fsd = nullptr;
        Value fv((ASN *)CTL_NewFromFile(&fsd, path(f).c_str()));
        Value fsv((ASN *)fsd);
        ASSERT_TRUE(fv != nullptr) << f;
        EXPECT_EQ(asntest::der_hex(fv.get()), asntest::der_hex(ctl.get())) << f;
    }

    // With no certificate given, the signer is taken from the message itself. Passing one demands
    // that this very certificate signed: ee passes, while ee2 gives CMS_ERR_NO_SIGNER, a code of
    // its own and not a plain verification failure.
    EXPECT_EQ(CTL_VerifySign(der.get(), nullptr, nullptr), 0);
    EXPECT_EQ(der->index, 0);
    EXPECT_EQ(CTL_VerifySign(der.get(), (Certificate *)ee.get(), nullptr), 0);
    EXPECT_EQ(CTL_VerifySign(der.get(), (Certificate *)ee2.get(), nullptr), CMS_ERR_NO_SIGNER);

    // A changed digest in the list no longer verifies.
    std::vector<BYTE> bad(der->data, der->data + der->len);
    const TrustedSubject *ts = (const TrustedSubject *)ctl_of(ctl)->trustedSubjects->elm[0];
    auto at = std::search(bad.begin(), bad.end(), ts->subjectIdentifier->data,
                          ts->subjectIdentifier->data + ts->subjectIdentifier->len);
    // Has to stop the test when the digest is not found, because the next statement writes through
    // the iterator.
    ASSERT_NE(at, bad.end());
    *at ^= 1;
    // Borrows the vector's storage, so this buffer is a plain local and is not put into an owning
    // Buf.
    ASNBuf badBuf = {bad.data(), (int32_t)bad.size(), 0};
    EXPECT_NE(CTL_VerifySign(&badBuf, nullptr, nullptr), 0);
}

TEST(CtlSigned, ArgumentAndInputRefusals) {
    Value ctl = full_list();
    Value k = key("ee"), c = cert("ee");
    const PrivateKeyInfo *pki = (PrivateKeyInfo *)k.get();
    const Certificate *cc = (Certificate *)c.get();
    // Each row leaves out one required argument and keeps the other three valid, so a refusal can
    // be put down to that argument.
    struct Case {
        const CertificateTrustList *ctl;
        const PrivateKeyInfo *pki;
        const Certificate *signer;
        AlgDesc hash;
    } cases[] = {{nullptr, pki, cc, &sha256},
                 {ctl_of(ctl), nullptr, cc, &sha256},
                 {ctl_of(ctl), pki, nullptr, &sha256},
                 {ctl_of(ctl), pki, cc, nullptr}};
    for (const Case &x : cases) {
        // Starts from a non-null marker: finding null afterwards proves that CTL_Sign cleared the
        // output itself on refusal. The marker is not a real object and must not be dereferenced
        // or deleted.
        ASNBuf *der = (ASNBuf *)1;
        EXPECT_EQ(CTL_Sign(&der, x.ctl, x.pki, x.signer, nullptr, x.hash, nullptr, nullptr), -1);
        EXPECT_EQ(der, nullptr);
    }
    EXPECT_EQ(CTL_Sign(nullptr, ctl_of(ctl), pki, cc, nullptr, &sha256, nullptr, nullptr), -1);

    // The SEQUENCE announces 3 content octets but just 2 follow, so decoding has to stop at the
    // end of the buffer.
    BYTE junk[] = {0x30, 0x03, 0x06, 0x01};
    ASNBuf jb = {junk, sizeof junk, 0};
    CertificateTrustList *got = (CertificateTrustList *)1;
    EXPECT_EQ(CTL_GetCTL(&got, &jb), -1);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(CTL_GetCTL(&got, nullptr), -1);
    EXPECT_EQ(CTL_VerifySign(&jb, nullptr, nullptr), -1);
    EXPECT_EQ(CTL_VerifySign(nullptr, nullptr, nullptr), -1);
    SignedData *sd = (SignedData *)1;
    EXPECT_EQ(CTL_NewFromMemory(&sd, junk, sizeof junk), nullptr);
    // CTL_NewFromMemory leaves its output untouched on failure, unlike CTL_GetCTL, which sets it
    // to null. A caller therefore has to initialise sd before the call.
    EXPECT_EQ(sd, (SignedData *)1);
    EXPECT_EQ(CTL_NewFromMemory(&sd, nullptr, 4), nullptr);
    EXPECT_EQ(CTL_NewFromFile(&sd, path("no-such-file").c_str()), nullptr);
    // Every truncation of a signed list is refused without a crash.
    Buf der = sign(ctl);
    ASSERT_TRUE(der != nullptr);
    // Lengths 0, 7, 14 and so on, starting with the empty buffer. The full length is excluded by
    // the condition, as it would be accepted.
    for (int32_t n = 0; n < der->len; n += 7) {
        ASNBuf part = {der->data, n, 0};
        EXPECT_EQ(CTL_GetCTL(&got, &part), -1) << n;
        EXPECT_EQ(CTL_VerifySign(&part, nullptr, nullptr), -1) << n;
    }
}

TEST(CtlSigned, ContentTypesCheckedOnlyByGetCtl) {
    Value ctl = full_list();
    Value k = key("ee"), c = cert("ee");
    // The list signed as if it were id-data: the readers take it, CTL_GetCTL does not.
    SignedData *sd = nullptr;
    // The inner type is chosen freely by this lower-level call, which is how a list can be signed
    // under a type that CTL_Sign would not give it.
    ASSERT_EQ(
        SignedData_GenWithASN(&sd, Nid_data, ctl.get(), (PrivateKeyInfo *)k.get(),
                              (Certificate *)c.get(), nullptr, &sha256, nullptr, nullptr, nullptr),
        0);
    Value sdv((ASN *)sd);
    // And a proper signed list under an outer type other than signedData.
    Buf good = sign(ctl);
    ASSERT_TRUE(good != nullptr);
    Value outer(ASNSeq_New(AD_ContentInfo, good.get(), 0));
    ASSERT_TRUE(outer != nullptr);
    // Changed after decoding, so the signed list inside stays valid and the outer type is the
    // single difference.
    ASSERT_EQ(ASNOid_SetByNid(((ContentInfo *)outer.get())->contentType, Nid_data), 0);
    struct Case {
        const char *what;
        int innerNid, outerNid;
    } cases[] = {{"inner id-data", Nid_data, Nid_signedData},
                 {"outer id-data", Nid_msCTL, Nid_data}};
    for (const Case &x : cases) {
        Value ci(ASNSeq_New(AD_ContentInfo, nullptr, 0));
        if (x.outerNid == Nid_signedData) {
            ASSERT_EQ(ContentInfo_SetData((ContentInfo *)ci.get(), (ASN *)sd, Nid_signedData), 0);
        }
        // The first case encodes the ContentInfo just built around sd; the second encodes the
        // altered outer one, and ci stays unused.
        Buf der(ASN_EncodeDER(x.outerNid == Nid_signedData ? ci.get() : outer.get()));
        ASSERT_TRUE(der != nullptr);
        CertificateTrustList *got = nullptr;
        EXPECT_EQ(CTL_GetCTL(&got, der.get()), -1) << x.what;
        SignedData *rsd = nullptr;
        Value mem((ASN *)CTL_NewFromMemory(&rsd, der->data, (BWT)der->len));
        Value rsdv((ASN *)rsd);
        ASSERT_TRUE(mem != nullptr) << x.what;
        EXPECT_EQ(rsd->contentInfo->contentType->nid, x.innerNid) << x.what;
        // CTL_VerifySign insists on the outer signedData type but does not look at the inner one.
        // A result of 0 therefore does not prove that the content was marked as a trust list; for
        // that a caller needs CTL_GetCTL as well.
        EXPECT_EQ(CTL_VerifySign(der.get(), nullptr, nullptr),
                  x.outerNid == Nid_signedData ? 0 : -1)
            << x.what;
    }
}

TEST(CtlInterop, Pyasn1AndOpenSslReadOurs) {
    Value ctl = full_list();
    Buf der = sign(ctl);
    ASSERT_TRUE(der != nullptr);
    // Has its own file name, so it does not overwrite the ctl.der of SignReadAndVerify in the
    // shared directory.
    ASSERT_EQ(ASNBuf_SaveToFile(der.get(), path("ctl_i.der").c_str()), 0);
    const std::string dir = Fixture::get().dir();
    // Strict decoding of every layer, the list by its own schema; the signed attributes are
    // written out re-tagged as a SET OF for the signature check below.
    const std::string out = x509_test::python_strict(
        "import hashlib\n"
        "from pyasn1.type import univ, namedtype, tag\n"
        "from pyasn1.codec.der import decoder, encoder\n"
        "from pyasn1_modules import rfc2315, rfc5280\n"
        "class TrustedSubject(univ.Sequence):\n"
        "    componentType = namedtype.NamedTypes(\n"
        "        namedtype.NamedType('subjectIdentifier', univ.OctetString()),\n"
        "        namedtype.OptionalNamedType('subjectAttributes', "
        "univ.SetOf(componentType=rfc5280.Attribute())))\n"
        "class CTL(univ.Sequence):\n"
        "    componentType = namedtype.NamedTypes(\n"
        "        namedtype.DefaultedNamedType('version', univ.Integer(1)),\n"
        "        namedtype.NamedType('subjectUsage', "
        "univ.SequenceOf(componentType=univ.ObjectIdentifier())),\n"
        "        namedtype.OptionalNamedType('listIdentifier', univ.OctetString()),\n"
        "        namedtype.OptionalNamedType('sequenceNumber', univ.Integer()),\n"
        "        namedtype.NamedType('thisUpdate', rfc5280.Time()),\n"
        "        namedtype.NamedType('nextUpdate', rfc5280.Time()),\n"
        "        namedtype.NamedType('subjectAlgorithm', rfc5280.AlgorithmIdentifier()),\n"
        "        namedtype.NamedType('trustedSubjects', "
        "univ.SequenceOf(componentType=TrustedSubject())),\n"
        "        namedtype.OptionalNamedType('extensions', rfc5280.Extensions()))\n"
        "data = open('" +
        dir +
        "/ctl_i.der','rb').read()\n"
        "ci = strict(data, rfc2315.ContentInfo())\n"
        "inner = bytes(ci['content'])\n"
        "sd = strict(inner, rfc2315.SignedData())\n"
        "lst = bytes(sd['contentInfo']['content'])\n"
        "ctl = strict(lst, CTL())\n"
        "si = sd['signerInfos'][0]\n"
        "attrs = bytearray(encoder.encode(si['authenticatedAttributes']))\n"
        "assert attrs[0] == 0xA0\n"
        "attrs[0] = 0x31\n"
        "open('" +
        dir +
        "/attrs.bin','wb').write(attrs)\n"
        "open('" +
        dir +
        "/sig.bin','wb').write(bytes(si['encryptedDigest']))\n"
        "md = [a for a in si['authenticatedAttributes'] if a['type'] == "
        "univ.ObjectIdentifier('1.2.840.113549.1.9.4')]\n"
        "got, _ = decoder.decode(bytes(md[0]['values'][0]), asn1Spec=univ.OctetString())\n"
        "hlen = 2 if lst[1] < 0x80 else 2 + (lst[1] & 0x7f)\n"
        "assert bytes(got) == hashlib.sha256(lst[hlen:]).digest()\n"
        "print(sd['contentInfo']['contentType'], int(ctl['version']), len(ctl['subjectUsage']),\n"
        "      bytes(ctl['listIdentifier']).decode(), int(ctl['sequenceNumber']),\n"
        "      ctl['subjectAlgorithm']['algorithm'], len(ctl['trustedSubjects']))\n");
    // In order: content type, version (1, the default, as it is not encoded), two usages,
    // identifier, number, the SHA-256 OID and two subjects. The line is printed last, so it also
    // shows that the script's asserts held, among them that the messageDigest attribute is the
    // SHA-256 of the list without its own tag and length octets.
    EXPECT_EQ(out, "1.3.6.1.4.1.311.10.1 1 2 list-7 7 2.16.840.1.101.3.4.2.1 2\n");

    const std::string printed =
        x509_test::run("cd " + dir + " && openssl pkcs7 -inform DER -in ctl_i.der -print");
    EXPECT_NE(printed.find("signer_info"), std::string::npos);
    // Needs sig.bin and attrs.bin, which the Python script wrote, so it has to run after it. A CMS
    // signature covers the attributes as a SET OF (0x31) and not under the [0] tag (0xA0) they
    // have in the message, hence the re-tagged file.
    const std::string verified =
        x509_test::run("cd " + dir +
                       " && openssl x509 -in ee.pem -pubkey -noout > ee_pub.pem && "
                       "openssl dgst -sha256 -verify ee_pub.pem -signature sig.bin attrs.bin");
    EXPECT_EQ(verified, "Verified OK\n");
}

}  // namespace
