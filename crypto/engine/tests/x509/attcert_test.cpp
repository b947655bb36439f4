// Attribute certificates: filling, attribute lists, holders, signing and checks, attribute
// values; pyasn1's RFC 5755 schema reading ours strictly, OpenSSL checking the signature over the
// acinfo DER, and damaged input.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "pkcs12_test_util.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/attcert.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/oid_registry.h"

using namespace p12test;

namespace {

// The first use makes the key and certificate files with openssl; later calls reuse the same
// directory, so all tests here see the same keys.
std::string path(const std::string &n) { return Fixture::get().path(n); }
// Takes the stem of a file name: "ca1" stands for ca1.der here and for ca1_key.der in key(). A
// file that cannot be read or decoded records a test failure and gives null.
Value cert(const std::string &n) { return load(AD_Certificate, path(n + ".der")); }
Value key(const std::string &n) { return load(AD_PrivateKeyInfo, path(n + "_key.der")); }
// This and the two helpers below are bare casts with no check of the type, so the Value must
// already hold the structure named.
const Certificate *C(const Value &v) { return (const Certificate *)v.get(); }
AttributeCertificateInfo *info_of(const Value &v) { return (AttributeCertificateInfo *)v.get(); }
AttributeCertificate *ac_of(const Value &v) { return (AttributeCertificate *)v.get(); }

// Takes calendar numbers and stores them the way struct tm counts: 2025, 6, 1 becomes tm_year 125,
// tm_mon 5, tm_mday 1. The fields not named stay zero.
struct tm at(int year, int mon, int day, int hour = 0, int min = 0, int sec = 0) {
    struct tm t = {};
    t.tm_year = year - 1900, t.tm_mon = mon - 1, t.tm_mday = day;
    t.tm_hour = hour, t.tm_min = min, t.tm_sec = sec;
    return t;
}

const Oid kOtherType = {4, {2, 5, 4, 3}};

// Builds an attribute of the given type with one UTF8String per text, in the order given. Texts
// must stay under 128 octets, because values_of expects a one-octet length.
Value attribute(const Oid &type, std::initializer_list<const char *> texts) {
    Value a(ASNSeq_New(AD_Attribute, nullptr, 0));
    EXPECT_EQ(ASNOid_Set(((Attribute *)a.get())->type, &type), 0);
    for (const char *t : texts) {
        Value s(ASNStr_New(AD_UTF8String, nullptr, 0));
        ASNStr_Set((ASNStr *)s.get(), (const BYTE *)t, (int32_t)strlen(t));
        EXPECT_EQ(Attribute_Add((Attribute *)a.get(), s.get(), (ASN *)nullptr), 0);
    }
    return a;
}

// An acinfo for the holder ee issued by ca1, valid June 2025, with the given attributes.
Value filled(const SeqOfAttribute *attrs = nullptr, const ASNInt *serial = nullptr) {
    // The holder and issuer must match what the tests compare against later: ee's subject as the
    // holder and ca1's subject as the issuer. A null serial or attribute list is passed on as it
    // is.
    Value ee = cert("ee"), ca = cert("ca1");
    Value holder(ASNSeq_New(AD_Holder, nullptr, 0));
    EXPECT_EQ(Holder_SetByCertificate((Holder *)holder.get(), C(ee)), 0);
    Value info(ASNSeq_New(AD_AttributeCertificateInfo, nullptr, 0));
    struct tm a = at(2025, 6, 1), b = at(2025, 6, 30, 23, 59, 59);
    EXPECT_EQ(AttributeCertificateInfo_Set(info_of(info), (Holder *)holder.get(),
                                           C(ca)->tbsCertificate->subject, serial, &a, &b, attrs,
                                           nullptr),
              0);
    return info;
}

// Signs with the key and certificate of the named CA, using SHA-256. The default is the CA that
// filled() names as issuer.
Value signed_by(const Value &info, const char *issuer = "ca1") {
    Value k = key(issuer), c = cert(issuer);
    Value ac(ASNSeq_New(AD_AttributeCertificate, nullptr, 0));
    EXPECT_EQ(
        ATTCERT_Gen(ac_of(ac), info_of(info), (PrivateKeyInfo *)k.get(), nullptr, &sha256, C(c)),
        0);
    return ac;
}

// Encodes the value and decodes the result into a new object, so the tests look at what the DER
// carries and not at what a setter left in memory. Null when either step fails.
Value reread(const Value &v, const ASNDescriptor *d) {
    Buf b(ASN_EncodeDER(v.get()));
    if (!b) return nullptr;
    return Value(((ASNNewFunc)d[0].type)(d, b.get(), 0));
}

// Null gives "<null>", while der_hex gives "<fail>" for a value that does not encode, so two
// failures do not compare as equal.
std::string buf_hex(const ASNBuf *b) { return b ? x509_test::hex_of(b->data, b->len) : "<null>"; }

TEST(AttCert, FillingSetsEachMember) {
    Value ee = cert("ee");
    // Read back through a signed certificate: the signature algorithm is set only by signing.
    Value whole = reread(signed_by(filled()), AD_AttributeCertificate);
    ASSERT_TRUE(whole != nullptr);
    const AttributeCertificateInfo *i = ac_of(whole)->acinfo;
    int32_t version = -1;
    // Version numbers count from 0, so the value 1 means v2.
    ASSERT_EQ(ASNInt_GetInt(&version, i->version), 0);
    EXPECT_EQ(version, 1);
    // The holder is named by the certificate's subject only.
    EXPECT_EQ(i->holder->baseCertificateID, nullptr);
    EXPECT_EQ(i->holder->objectDigestInfo, nullptr);
    ASSERT_NE(i->holder->entityName, nullptr);
    ASSERT_EQ(i->holder->entityName->size, 1);
    const GeneralName *gn = (const GeneralName *)i->holder->entityName->elm[0];
    EXPECT_EQ(gn->select, GENNAME_DIRECTORY_NAME);
    // Names are compared through their DER, which covers the whole structure in one check.
    EXPECT_EQ(asntest::der_hex(gn->choice),
              asntest::der_hex((ASN *)C(ee)->tbsCertificate->subject));
    // v2Form with the issuer's directory name.
    ASSERT_EQ(i->issuer->select, ATTCERTISSUER_V2_FORM);
    const V2Form *v2 = (const V2Form *)i->issuer->choice;
    ASSERT_NE(v2->issuerName, nullptr);
    EXPECT_EQ(v2->issuerName->size, 1);
    // filled() was given no serial, so the library made one up; it must be at least 16 octets
    // long.
    EXPECT_GE(i->serialNumber->len, 16);
    // Without attributes the list is an empty SEQUENCE; without extensions there are none.
    EXPECT_EQ(i->attributes->size, 0);
    const std::string hex = asntest::der_hex((ASN *)i);
    // Both optional members that could follow the attributes are absent, so the empty list 30 00
    // is the end of the DER.
    EXPECT_EQ(hex.substr(hex.size() - 4), "3000");
    EXPECT_EQ(i->extensions, nullptr);
    EXPECT_EQ(i->issuerUniqueID, nullptr);
    struct tm nb = {}, na = {};
    Value ac = signed_by(filled());
    ASSERT_EQ(ATTCERT_GetValidity(&nb, &na, ac_of(ac)), 0);
    // filled() sets the period from 1 June 00:00:00 to 30 June 23:59:59, which is where the day 1
    // and the hour 23 come from.
    EXPECT_EQ(nb.tm_mday, 1);
    EXPECT_EQ(na.tm_hour, 23);
    EXPECT_EQ(ATTCERT_GetValidity(nullptr, &na, ac_of(ac)), -1);

    // A given serial is copied; given extensions are written and dropped again on refill.
    Value serial(ASNInt_New(AD_Integer, nullptr, 0));
    ASSERT_EQ(ASNInt_SetInt((ASNInt *)serial.get(), 4711), 0);
    Value with = filled(nullptr, (ASNInt *)serial.get());
    int32_t n = 0;
    ASSERT_EQ(ASNInt_GetInt(&n, info_of(with)->serialNumber), 0);
    EXPECT_EQ(n, 4711);
    Value exts(ASNSeqOf_New(AD_Extensions, nullptr, 0));
    Value ext(ASNSeq_New(AD_Extension, nullptr, 0));
    // The DER of NULL, tag 05 and length 0, which is the content that noRevAvail calls for.
    const BYTE nul[] = {0x05, 0x00};
    const Oid noRevAvail = {4, {2, 5, 29, 56}};
    ASSERT_EQ(ASNOid_Set(((Extension *)ext.get())->extnID, &noRevAvail), 0);
    ASSERT_GE(ASNStr_Set(((Extension *)ext.get())->extnValue, nul, 2), 0);
    ASSERT_EQ(ASNSeqOf_Add((ASNSeqOf *)exts.get(), ext.get()), 0);
    // A separate copy, because the calls below refill the same acinfo that this holder is taken
    // from.
    Value holder(ASN_Dup((ASN *)info_of(with)->holder));
    struct tm a = at(2025, 1, 1), b = at(2026, 1, 1);
    Value ca = cert("ca1");
    ASSERT_EQ(AttributeCertificateInfo_Set(info_of(with), (Holder *)holder.get(),
                                           C(ca)->tbsCertificate->subject, nullptr, &a, &b, nullptr,
                                           (Extensions *)exts.get()),
              0);
    Value back = reread(signed_by(with), AD_AttributeCertificate);
    ASSERT_TRUE(back != nullptr);
    ASSERT_NE(ac_of(back)->acinfo->extensions, nullptr);
    EXPECT_EQ(ac_of(back)->acinfo->extensions->size, 1);
    // The same call with null extensions. What the previous filling wrote must be gone, so a
    // refill sets the member afresh and does not merge.
    ASSERT_EQ(AttributeCertificateInfo_Set(info_of(with), (Holder *)holder.get(),
                                           C(ca)->tbsCertificate->subject, nullptr, &a, &b, nullptr,
                                           nullptr),
              0);
    EXPECT_EQ(info_of(with)->extensions, nullptr);

    // Each row leaves out one of the five required arguments. The serial, the attributes and the
    // extensions are null in all rows, since those may be missing.
    struct Case {
        bool info, holder, issuer, from, to;
    } cases[] = {{false, true, true, true, true},
                 {true, false, true, true, true},
                 {true, true, false, true, true},
                 {true, true, true, false, true},
                 {true, true, true, true, false}};
    for (const Case &c : cases)
        EXPECT_EQ(AttributeCertificateInfo_Set(
                      c.info ? info_of(with) : nullptr, c.holder ? (Holder *)holder.get() : nullptr,
                      c.issuer ? C(ca)->tbsCertificate->subject : nullptr, nullptr,
                      c.from ? &a : nullptr, c.to ? &b : nullptr, nullptr, nullptr),
                  -2);
}

TEST(AttCert, HoldersAndIssuerSerial) {
    Value ee = cert("ee");
    Value h(ASNSeq_New(AD_Holder, nullptr, 0));
    // Points into h, so whatever the setters change through it shows up when h is encoded again.
    Holder *holder = (Holder *)h.get();
    // Start from a holder that has every member: each setter leaves entityName alone.
    ASSERT_EQ(ASNSeq_NewOptional((ASN **)&holder->baseCertificateID, &holder->seq), 0);
    ASSERT_EQ(IssuerSerial_Set(holder->baseCertificateID, C(ee)), 0);
    // choice is the kind of name expected afterwards, and also picks the setter together with the
    // first letter of what. value holds upper-case or lower-case hex of a name's DER, or the plain
    // text for the role.
    struct Case {
        const char *what;
        int choice;
        std::string value;
    } cases[] = {
        {"name", GENNAME_DIRECTORY_NAME, asntest::der_hex((ASN *)C(ee)->tbsCertificate->issuer)},
        {"certificate", GENNAME_DIRECTORY_NAME,
         asntest::der_hex((ASN *)C(ee)->tbsCertificate->subject)},
        {"role", GENNAME_URI, "auditor"}};
    // The three setters run one after another on the same holder. A size of 1 in each round shows
    // that the new name replaces the previous one instead of being added to it.
    for (const Case &c : cases) {
        // A URI means the role setter; otherwise an initial 'n' selects the setter by name, and
        // the remaining case goes by certificate. A new row has to fit this scheme.
        int rc = c.choice == GENNAME_URI ? Holder_SetByRoleName(holder, "auditor")
                 : c.what[0] == 'n'      ? Holder_SetByName(holder, C(ee)->tbsCertificate->issuer)
                                         : Holder_SetByCertificate(holder, C(ee));
        ASSERT_EQ(rc, 0) << c.what;
        Value back = reread(h, AD_Holder);
        ASSERT_TRUE(back != nullptr) << c.what;
        const Holder *b = (const Holder *)back.get();
        // Filled in before the loop, so it must be removed by the first setter and must not come
        // back with the later ones.
        EXPECT_EQ(b->baseCertificateID, nullptr) << c.what;
        ASSERT_NE(b->entityName, nullptr) << c.what;
        ASSERT_EQ(b->entityName->size, 1) << c.what;
        const GeneralName *gn = (const GeneralName *)b->entityName->elm[0];
        EXPECT_EQ(gn->select, c.choice) << c.what;
        if (c.choice == GENNAME_URI) {
            const ASNStr *s = (const ASNStr *)gn->choice;
            // The role is stored as plain text in the URI, without a prefix, so it is compared as
            // a string and not as DER.
            EXPECT_EQ(std::string((const char *)s->data, (size_t)s->len), c.value);
        } else {
            EXPECT_EQ(asntest::der_hex(gn->choice), c.value) << c.what;
        }
    }
    EXPECT_EQ(Holder_SetByName(nullptr, C(ee)->tbsCertificate->subject), -1);
    EXPECT_EQ(Holder_SetByCertificate(holder, nullptr), -1);
    EXPECT_EQ(Holder_SetByRoleName(holder, nullptr), -1);

    Value is(ASNSeq_New(AD_IssuerSerial, nullptr, 0));
    // Takes issuer and serial number from the certificate. The issuer becomes a list with a single
    // directory name, which the checks below open up.
    ASSERT_EQ(IssuerSerial_Set((IssuerSerial *)is.get(), C(ee)), 0);
    Value isb = reread(is, AD_IssuerSerial);
    ASSERT_TRUE(isb != nullptr);
    const IssuerSerial *s = (const IssuerSerial *)isb.get();
    EXPECT_EQ(asntest::der_hex((ASN *)s->serial),
              asntest::der_hex((ASN *)C(ee)->tbsCertificate->serialNumber));
    ASSERT_EQ(s->issuer->size, 1);
    EXPECT_EQ(asntest::der_hex(((GeneralName *)s->issuer->elm[0])->choice),
              asntest::der_hex((ASN *)C(ee)->tbsCertificate->issuer));
    EXPECT_EQ(s->issuerUID, nullptr);
    EXPECT_EQ(IssuerSerial_Set(nullptr, C(ee)), -1);
    EXPECT_EQ(IssuerSerial_Set((IssuerSerial *)is.get(), nullptr), -1);
}

// Value texts of the attribute of that type in the list.
std::vector<std::string> values_of(const AttributeCertificateInfo *info, const Oid &type) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < info->attributes->size; i++) {
        const Attribute *a = (const Attribute *)info->attributes->elm[i];
        // Other types are skipped. Were the type present in two attributes, the values of both
        // would be collected, in list order.
        if (Oid_Compare(&a->type->oid, &type) != 0) continue;
        for (int32_t j = 0; j < a->values->size; j++) {
            const ASNAny *v = (const ASNAny *)a->values->elm[j];
            // Drops the tag and length octets: 0C 01 61 gives "a". This needs a value of at least
            // two octets and a length below 128, which holds for the short texts used here.
            out.emplace_back((const char *)v->data + 2, (size_t)v->len - 2);
        }
    }
    return out;
}

TEST(AttCert, AddingAttributesByMode) {
    // mode tells what to do when the type is already there: "append" and "a" add the values,
    // "replace" swaps them. Null, the empty string and an unknown word refuse the addition.
    struct Case {
        const char *mode;
        int rc;
        std::vector<std::string> values;
    } cases[] = {{"append", 0, {"a", "b", "c"}},
                 {"a", 0, {"a", "b", "c"}},
                 {"replace", 0, {"c"}},
                 {nullptr, ATTCERT_ERR_TYPE_PRESENT, {"a", "b"}},
                 {"x", ATTCERT_ERR_TYPE_PRESENT, {"a", "b"}},
                 {"", ATTCERT_ERR_TYPE_PRESENT, {"a", "b"}}};
    Value first = attribute(Oid_role, {"a", "b"});
    Value more = attribute(Oid_role, {"c"});
    Value other = attribute(kOtherType, {"z"});
    for (const Case &c : cases) {
        const char *what = c.mode ? c.mode : "(null)";
        Value info = filled();
        // The list is still empty, so even a null mode is accepted: there is nothing to clash
        // with.
        ASSERT_EQ(
            AttributeCertificateInfo_AddAttribute(info_of(info), (Attribute *)first.get(), nullptr),
            0);
        // A type that is not in the list yet goes in under each of the modes, including those that
        // refuse an existing type and "replace", which finds nothing to replace.
        ASSERT_EQ(
            AttributeCertificateInfo_AddAttribute(info_of(info), (Attribute *)other.get(), c.mode),
            0);
        EXPECT_EQ(
            AttributeCertificateInfo_AddAttribute(info_of(info), (Attribute *)more.get(), c.mode),
            c.rc)
            << what;
        Value back = reread(signed_by(info), AD_AttributeCertificate);
        ASSERT_TRUE(back != nullptr) << what;
        const AttributeCertificateInfo *b = ac_of(back)->acinfo;
        // Still two attributes: the new value joins or replaces inside the role attribute. A
        // refused addition must leave the list as it was, with "a" and "b" in place.
        EXPECT_EQ(b->attributes->size, 2) << what;
        EXPECT_EQ(values_of(b, Oid_role), c.values) << what;
        EXPECT_EQ(values_of(b, kOtherType), std::vector<std::string>{"z"}) << what;
    }
    // A list that already holds a type twice refuses additions and signing.
    Value info = filled();
    // Added straight to the list, because AttributeCertificateInfo_AddAttribute would notice that
    // the type is already present.
    ASSERT_EQ(ASNSeqOf_Add(info_of(info)->attributes, first.get()), 0);
    ASSERT_EQ(ASNSeqOf_Add(info_of(info)->attributes, first.get()), 0);
    // The type being added is not the doubled one. The call still fails, so the list as a whole is
    // checked before anything is added.
    EXPECT_EQ(AttributeCertificateInfo_AddAttribute(info_of(info), (Attribute *)other.get(), "a"),
              ATTCERT_ERR_TYPE_DUPLICATE);
    Value k = key("ca1");
    Value ac(ASNSeq_New(AD_AttributeCertificate, nullptr, 0));
    EXPECT_EQ(
        ATTCERT_Gen(ac_of(ac), info_of(info), (PrivateKeyInfo *)k.get(), nullptr, &sha256, nullptr),
        ATTCERT_ERR_TYPE_DUPLICATE);
    EXPECT_EQ(AttributeCertificateInfo_AddAttribute(nullptr, (Attribute *)other.get(), "a"), -2);
    EXPECT_EQ(AttributeCertificateInfo_AddAttribute(info_of(info), nullptr, "a"), -2);
}

// Two permissions: db/t1 with two rules, and db/t2 without any. The expected texts in
// RolesAndPermissionsAttributes and in the pyasn1 test spell out these octets, so a change here
// must be carried over to both.
Value permissions() {
    Value rules(ASNSeqOf_New(AD_ACRules, nullptr, 0));
    // Zero octets at the start and end show that the given length counts, and that the value is
    // not cut like a C string.
    const BYTE bin[] = {0x00, 0xFF, 0x00};
    EXPECT_EQ(ACRules_Add((ACRules *)rules.get(), (const BYTE *)"read", 4, bin, 3), 0);
    // An empty first part is allowed as long as the pointer is not null; compare the refused call
    // with a null pointer and length 3 further down.
    EXPECT_EQ(ACRules_Add((ACRules *)rules.get(), (const BYTE *)"", 0, (const BYTE *)"w", 1), 0);
    Value p(ASNSeq_New(AD_Permissions, nullptr, 0));
    EXPECT_EQ(Permissions_Add((Permissions *)p.get(), (const BYTE *)"db", 2, (const BYTE *)"t1", 2,
                              (ACRules *)rules.get()),
              0);
    EXPECT_EQ(Permissions_Add((Permissions *)p.get(), (const BYTE *)"db", 2, (const BYTE *)"t2", 2,
                              nullptr),
              0);
    return p;
}

TEST(AttCert, RolesAndPermissionsAttributes) {
    Value list(ASNSeqOf_New(AD_SeqOfAttribute, nullptr, 0));
    SeqOfAttribute *l = (SeqOfAttribute *)list.get();
    Value other = attribute(kOtherType, {"z"});
    // Put in first so that the role attribute cannot be at index 0: the search has to go by type
    // and leave this attribute alone.
    ASSERT_EQ(ASNSeqOf_Add(l, other.get()), 0);
    // The first role makes a new id-at-role attribute, the second joins it.
    ASSERT_EQ(ATTSRoles_Add(l, "admin"), 0);
    ASSERT_EQ(l->size, 2);
    ASSERT_EQ(ATTSRoles_Add(l, "operator"), 0);
    ASSERT_EQ(l->size, 2);
    // "operator" went to the role attribute, which now has two values, and the unrelated attribute
    // kept its one.
    EXPECT_EQ(((Attribute *)l->elm[0])->values->size, 1);
    EXPECT_EQ(((Attribute *)l->elm[1])->values->size, 2);
    EXPECT_EQ(((Attribute *)l->elm[1])->type->nid, Nid_role);
    Value p = permissions();
    ASSERT_EQ(ATTSRoleSpecs_Add(l, p.get()), 0);
    ASSERT_EQ(l->size, 3);
    EXPECT_EQ(((Attribute *)l->elm[2])->type->nid, Nid_morva_permissions);
    EXPECT_EQ(ATTSRoles_Add(nullptr, "x"), -1);
    EXPECT_EQ(ATTSRoles_Add(l, nullptr), -1);
    EXPECT_EQ(ATTSRoleSpecs_Add(l, nullptr), -1);
    EXPECT_EQ(Permissions_Add(nullptr, nullptr, 0, nullptr, 0, nullptr), -1);
    EXPECT_EQ(ACRules_Add(nullptr, nullptr, 0, nullptr, 0), -1);
    // A null pointer with a length of 3 cannot be read and is refused.
    EXPECT_EQ(
        ACRules_Add((ACRules *)((Permission *)((Permissions *)p.get())->permissions->elm[0])->rules,
                    nullptr, 3, nullptr, 0),
        -1);

    // Read back from a signed certificate, byte strings unchanged.
    Value ac = signed_by(filled(l));
    Value back = reread(ac, AD_AttributeCertificate);
    ASSERT_TRUE(back != nullptr);
    // Index 1 counts the values within the attribute, not the attributes: "admin" is 0 and
    // "operator" is 1.
    Buf role1(ATTCERT_GetAttributeByOid(ac_of(back), &Oid_role, 1));
    ASSERT_TRUE(role1 != nullptr);
    // With a buffer as its second argument ASNSeq_New decodes from it; with null, as elsewhere, it
    // makes an empty structure.
    Value rs(ASNSeq_New(AD_RoleSyntax, role1.get(), 0));
    ASSERT_TRUE(rs != nullptr);
    const GeneralName *rn = ((RoleSyntax *)rs.get())->roleName;
    ASSERT_EQ(rn->select, GENNAME_URI);
    const ASNStr *uri = (const ASNStr *)rn->choice;
    EXPECT_EQ(std::string((const char *)uri->data, (size_t)uri->len), "operator");
    Buf perm(ATTCERT_GetAttributeByOid(ac_of(back), &Oid_morva_permissions, 0));
    // The whole value is compared with the one that was added, so nothing was reordered or
    // rewritten on the way through signing and decoding.
    EXPECT_EQ(buf_hex(perm.get()), x509_test::der_hex(p.get()));
    Value pb(ASNSeq_New(AD_Permissions, perm.get(), 0));
    ASSERT_TRUE(pb != nullptr);
    const Permission *p0 = (const Permission *)((Permissions *)pb.get())->permissions->elm[0];
    ASSERT_EQ(p0->rules->size, 2);
    const ACRule *r0 = (const ACRule *)p0->rules->elm[0];
    EXPECT_EQ(x509_test::hex_of(r0->second->data, r0->second->len), "00FF00");
    // Each row asks for something that is not there. The role attribute holds values 0 and 1, so
    // index 2 is the first one past the end.
    struct Miss {
        const char *what;
        const AttributeCertificate *ac;
        const Oid *oid;
        int index;
    } misses[] = {{"index past the values", ac_of(back), &Oid_role, 2},
                  {"negative index", ac_of(back), &Oid_role, -1},
                  {"absent type", ac_of(back), &Oid_morva_role, 0},
                  {"null certificate", nullptr, &Oid_role, 0},
                  {"null oid", ac_of(back), nullptr, 0}};
    for (const Miss &m : misses)
        EXPECT_EQ(ATTCERT_GetAttributeByOid(m.ac, m.oid, m.index), nullptr) << m.what;
}

TEST(AttCert, SignAndVerify) {
    Value ac = signed_by(filled());
    Value back = reread(ac, AD_AttributeCertificate);
    ASSERT_TRUE(back != nullptr);
    Value ca1 = cert("ca1"), ca2 = cert("ca2");
    EXPECT_EQ(ATTCERT_VerifySign(ac_of(back), C(ca1), nullptr), 0);
    EXPECT_NE(ATTCERT_VerifySign(ac_of(back), C(ca2), nullptr), 0);
    // The algorithm is stated twice, inside the signed acinfo and next to the signature, and the
    // two must agree.
    EXPECT_EQ(ac_of(back)->signatureAlgorithm->algorithm->nid,
              ac_of(back)->acinfo->signature->algorithm->nid);
    Buf sig(ATTCERT_GetSignatureValue(ac_of(back)));
    ASSERT_TRUE(sig != nullptr);
    // An RSA signature is as long as the modulus: 2048 bits are 256 octets.
    EXPECT_EQ(sig->len, 256);
    EXPECT_EQ(ATTCERT_GetSignatureValue(nullptr), nullptr);
    // Any change of the signed part breaks the signature.
    Value changed(ASN_Dup(back.get()));
    // The copy keeps the old signature while its acinfo now encodes differently.
    ASSERT_EQ(ASNInt_SetInt(ac_of(changed)->acinfo->serialNumber, 99), 0);
    EXPECT_NE(ATTCERT_VerifySign(ac_of(changed), C(ca1), nullptr), 0);
    // Signing the certificate's own acinfo again, under ca2.
    Value k2 = key("ca2");
    // Source and target are the same object here, so ATTCERT_Gen must cope with being handed the
    // acinfo it is about to fill in.
    ASSERT_EQ(ATTCERT_Gen(ac_of(changed), ac_of(changed)->acinfo, (PrivateKeyInfo *)k2.get(),
                          nullptr, &sha256, C(ca2)),
              0);
    EXPECT_EQ(ATTCERT_VerifySign(ac_of(changed), C(ca2), nullptr), 0);

    Value k = key("ca1");
    Value info = filled();
    const PrivateKeyInfo *pki = (PrivateKeyInfo *)k.get();
    // One row per required argument, with that one null. The algorithm parameters and the issuer
    // certificate are null in all four calls, as they may be missing.
    struct Case {
        AttributeCertificate *ac;
        const AttributeCertificateInfo *info;
        const PrivateKeyInfo *pki;
        AlgDesc hash;
    } cases[] = {{nullptr, info_of(info), pki, &sha256},
                 {ac_of(ac), nullptr, pki, &sha256},
                 {ac_of(ac), info_of(info), nullptr, &sha256},
                 {ac_of(ac), info_of(info), pki, nullptr}};
    for (const Case &c : cases)
        EXPECT_EQ(ATTCERT_Gen(c.ac, c.info, c.pki, nullptr, c.hash, nullptr), -1);
    EXPECT_EQ(ATTCERT_VerifySign(nullptr, C(ca1), nullptr), -1);
    EXPECT_EQ(ATTCERT_VerifySign(ac_of(back), nullptr, nullptr), -1);
}

TEST(AttCert, ValidityBoundsAreInclusive) {
    Value ac = signed_by(filled());
    // The rows sit one second outside and exactly on both bounds. The last two keep a day in
    // mid-June but change the year, which a comparison that looked at month and day alone would
    // get wrong.
    struct Case {
        struct tm now;
        int rc;
    } cases[] = {{at(2025, 5, 31, 23, 59, 59), CERT_ERR_NOT_YET_VALID},
                 {at(2025, 6, 1), 0},
                 {at(2025, 6, 15, 12), 0},
                 {at(2025, 6, 30, 23, 59, 59), 0},
                 {at(2025, 7, 1), CERT_ERR_EXPIRED},
                 {at(2024, 6, 15), CERT_ERR_NOT_YET_VALID},
                 {at(2026, 6, 15), CERT_ERR_EXPIRED}};
    for (const Case &c : cases) EXPECT_EQ(ATTCERT_VerifyTime(ac_of(ac), &c.now), c.rc);
    EXPECT_EQ(ATTCERT_VerifyTime(nullptr, nullptr), -3);
    // No time given: the current one, against a period around it and one long past.
    EXPECT_EQ(ATTCERT_VerifyTime(ac_of(ac), nullptr), CERT_ERR_EXPIRED);
    time_t t = time(nullptr);
    struct tm from, to;
    // An hour on either side leaves ample room for the time that signing and checking take.
    time_t t0 = t - 3600, t1 = t + 3600;
    // Converted as UTC, because the period is written in UTC; local time could shift it away from
    // the current moment.
    gmtime_r(&t0, &from);
    gmtime_r(&t1, &to);
    Value ee = cert("ee"), ca = cert("ca1");
    Value info = filled();
    // Copied out first, since the call below refills the acinfo that the holder belongs to.
    Value holder(ASN_Dup((ASN *)info_of(info)->holder));
    ASSERT_EQ(AttributeCertificateInfo_Set(info_of(info), (Holder *)holder.get(),
                                           C(ca)->tbsCertificate->subject, nullptr, &from, &to,
                                           nullptr, nullptr),
              0);
    Value now = signed_by(info);
    EXPECT_EQ(ATTCERT_VerifyTime(ac_of(now), nullptr), 0);
    // Refilled from its own members: they stay whole.
    const std::string before = asntest::der_hex((ASN *)info_of(info)->holder);
    ASSERT_EQ(ATTCERT_GetValidity(&from, &to, ac_of(now)), 0);
    // Holder, serial and attributes are passed in from the very structure being filled. A setter
    // that released the old member before taking over the argument would read freed memory here.
    ASSERT_EQ(AttributeCertificateInfo_Set(
                  info_of(info), info_of(info)->holder, C(ca)->tbsCertificate->subject,
                  info_of(info)->serialNumber, &from, &to, info_of(info)->attributes, nullptr),
              0);
    EXPECT_EQ(asntest::der_hex((ASN *)info_of(info)->holder), before);
}

TEST(AttCert, PrintRecordsStartEmpty) {
    // n is the number of slots asked for, while count starts at 0 whatever n is. With n = 0 there
    // is no array at all, and the pointer is null.
    for (int n : {0, 1, 5}) {
        PermissionsPrintCtx *a = PermissionsPrintCtx_New(n);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->count, 0);
        EXPECT_EQ(a->authority[0], '\0');
        EXPECT_EQ(a->permissions == nullptr, n == 0);
        for (int i = 0; i < n; i++) EXPECT_EQ(a->permissions[i], nullptr);
        // The array is a separate allocation and has to go first, as its address is stored in the
        // record freed next.
        free(a->permissions);
        free(a);
        PermissionPrintCtx *b = PermissionPrintCtx_New(n);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->count, 0);
        EXPECT_EQ(b->first[0], '\0');
        EXPECT_EQ(b->second[0], '\0');
        EXPECT_EQ(b->rules == nullptr, n == 0);
        for (int i = 0; i < n; i++) EXPECT_EQ(b->rules[i], nullptr);
        free(b->rules);
        free(b);
    }
    // A negative size is refused, unlike 0, which gives a usable record without slots.
    EXPECT_EQ(PermissionsPrintCtx_New(-1), nullptr);
    EXPECT_EQ(PermissionPrintCtx_New(-1), nullptr);
}

TEST(AttCert, DamagedInputIsRefusedWithoutACrash) {
    Value list(ASNSeqOf_New(AD_SeqOfAttribute, nullptr, 0));
    ASSERT_EQ(ATTSRoles_Add((SeqOfAttribute *)list.get(), "admin"), 0);
    Value p = permissions();
    ASSERT_EQ(ATTSRoleSpecs_Add((SeqOfAttribute *)list.get(), p.get()), 0);
    Value ac = signed_by(filled((SeqOfAttribute *)list.get()));
    Buf der(ASN_EncodeDER(ac.get()));
    ASSERT_TRUE(der != nullptr);
    Value ca1 = cert("ca1");
    // Tries each proper prefix, from the empty input up to one octet short; the outer length then
    // promises more than there is, so none may decode.
    for (int32_t n = 0; n < der->len; n++) {
        ASNBuf part = {der->data, n, 0};
        EXPECT_EQ(ASNSeq_New(AD_AttributeCertificate, &part, 0), nullptr) << n;
    }
    // Each octet flipped in turn: whatever still decodes must not verify (or be the same value).
    Buf sig(ATTCERT_GetSignatureValue(ac_of(ac)));
    // The reference for the loop below: the DER of the signed part followed by the signature, both
    // as hex. A damaged certificate with the same text has changed only outside of what the
    // signature covers.
    const std::string signedPart = x509_test::der_hex(ac_of(ac)->acinfo) + buf_hex(sig.get());
    std::vector<BYTE> bytes(der->data, der->data + der->len);
    int decoded = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        // A fresh copy for each position, so that exactly one octet differs from the good
        // certificate.
        std::vector<BYTE> bad = bytes;
        // Flips two bits, one high and one low: the opening 30 becomes 71, for instance. That way
        // tags, lengths and content are all disturbed.
        bad[i] ^= 0x41;
        ASNBuf b = {bad.data(), (int32_t)bad.size(), 0};
        Value v(ASNSeq_New(AD_AttributeCertificate, &b, 0));
        if (!v) continue;
        decoded++;
        const AttributeCertificate *a = ac_of(v);
        struct tm now = at(2025, 6, 2), x, y;
        // The results of these calls are ignored on purpose: on damaged but decodable input they
        // may succeed or fail, as long as they return.
        ATTCERT_VerifyTime(a, &now);
        ATTCERT_GetValidity(&x, &y, a);
        Buf r(ATTCERT_GetAttributeByOid(a, &Oid_role, 0));
        Buf s(ATTCERT_GetSignatureValue(a));
        // The outer algorithm's parameters are not signed (as in certificates); a change of the
        // signed part or of the signature must fail.
        if (x509_test::der_hex(a->acinfo) + buf_hex(s.get()) != signedPart) {
            EXPECT_NE(ATTCERT_VerifySign(a, C(ca1), nullptr), 0) << i;
        }
    }
    // Guards the loop itself: if no damaged input decoded, the signature check above would not
    // have run even once.
    EXPECT_GT(decoded, 0);
}

TEST(AttCertInterop, Pyasn1ReadsOursAndOpenSslChecksTheSignature) {
    Value list(ASNSeqOf_New(AD_SeqOfAttribute, nullptr, 0));
    ASSERT_EQ(ATTSRoles_Add((SeqOfAttribute *)list.get(), "admin"), 0);
    ASSERT_EQ(ATTSRoles_Add((SeqOfAttribute *)list.get(), "operator"), 0);
    Value p = permissions();
    ASSERT_EQ(ATTSRoleSpecs_Add((SeqOfAttribute *)list.get(), p.get()), 0);
    Value ac = signed_by(filled((SeqOfAttribute *)list.get()));
    save(ac.get(), path("ac.der"));
    const std::string dir = Fixture::get().dir();
    const std::string checker = std::string(KREL_PYTHON) + " " + KREL_TESTDATA_DIR +
                                "/crypto/engine/tests/cms/data/strict_decode.py";
    // The checker is given dir as its last argument. The openssl command below reads sig.bin and
    // acinfo.der there, which this test does not write itself, so the checker has to run first.
    const std::string out = x509_test::run(checker + " attcert " + dir + "/ac.der " + dir);
    // The permission parts are in hex: 6462 is "db", 7431 "t1", 72656164 "read" and 77 "w". A
    // comma separates rules and a bar separates entries. attrs is 2 because both roles share one
    // attribute; the algorithm is sha256WithRSAEncryption.
    EXPECT_EQ(out,
              "v2 holder=directoryName base=False issuer=v2Form:1 20250601000000Z "
              "20250630235959Z alg=1.2.840.113549.1.1.11 attrs=2 role=admin|operator "
              "perms=6462/7431/72656164:00ff00,:77|6462/7432/ ext=False\n");
    // The signature over the acinfo DER, by OpenSSL.
    EXPECT_EQ(
        x509_test::run("cd " + dir +
                       " && openssl x509 -in ca1.pem -pubkey -noout > ca1_pub.pem && "
                       "openssl dgst -sha256 -verify ca1_pub.pem -signature sig.bin acinfo.der"),
        "Verified OK\n");
    // An attribute certificate with a role holder and without attributes reads too.
    Value info = filled();
    // Changes the holder inside the acinfo before it is signed, so the signature covers the role
    // name.
    ASSERT_EQ(Holder_SetByRoleName(info_of(info)->holder, "urn:group:ops"), 0);
    Value bare = signed_by(info);
    save(bare.get(), path("ac_bare.der"));
    // Run without the directory argument, since no signature files are needed for this
    // certificate.
    const std::string out2 = x509_test::run(checker + " attcert " + dir + "/ac_bare.der");
    EXPECT_NE(out2.find("holder=uniformResourceIdentifier "), std::string::npos) << out2;
    EXPECT_NE(out2.find(" attrs=0 "), std::string::npos) << out2;
}

}  // namespace
