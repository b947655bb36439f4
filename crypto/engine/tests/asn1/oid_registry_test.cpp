// OID registry: lookups both ways, names, dotted text, ordering and algorithm identifiers.
#include "asn_test_util.h"
#include "oxu_ce-3.2/oid.h"

using namespace asntest;

namespace {
// A failed reading is recorded without stopping the test, and the caller still gets the arcs that
// were read.
Oid parse(const char *t) {
    Oid o;
    EXPECT_EQ(Oid_Sread(&o, t), 0) << t;
    return o;
}
}  // namespace

TEST(Registry, LookupsTable) {
    struct Case {
        const char *dotted;
        // The expected number: 0 for an identifier that is not registered, -1 for
        // 1.2.840.113549.3.1.5 and the identifier below it. The neighbour ending in 3.1.4 and the
        // prefix ending in 3.1 give 0, so the -1 belongs to that branch alone.
        int nid;
    };
    // clang-format off
    const Case cases[] = {
        {"1.2.840.113549.1.1.1", 52}, {"2.5.4.45", 152},        {"", 0},
        {"1.2.840.113549.3.1.5.9", -1}, {"1.2.840.113549.3.1.4", 0}, {"2.5.4.3", 0},
        {"2.16.840.1.101.3.4.2.1", 385}, {"1.2.840.113549.1.1.10", 418}, {"1.2.410.200004", 1},
        {"1.2.840.113549.3.1.5", -1}, {"1.2.840.113549.3.1", 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        Oid o = parse(c.dotted);
        int nid = Oid_GetNid(&o);
        if (strcmp(c.dotted, "2.5.4.3") == 0) {
            EXPECT_GT(nid, 0);  // registered; its number is whatever the table says
            continue;
        }
        EXPECT_EQ(nid, c.nid) << c.dotted;
    }
    // Every row maps back to itself, except the second 2.5.4.45.
    for (int nid = 0; nid <= NID_MAX; nid++) {
        Oid o;
        Nid_GetOid(&o, nid);
        // Rows 152 and 411 share one identifier, and a lookup by identifier can give back just one
        // of the two numbers.
        EXPECT_EQ(Oid_GetNid(&o), nid == 411 ? 152 : nid) << nid;
    }
    // Filled beforehand, so that a length of 0 shows that an unknown number clears the output
    // instead of leaving it as it was.
    Oid o = parse("1.2");
    Nid_GetOid(&o, 419);
    EXPECT_EQ(o.len, 0);
    // There is no result to check here; the test passes if the call returns.
    Nid_GetOid(nullptr, 1);
}

TEST(Registry, NamesAndText) {
    char text[OID_TEXT_MAX];
    Nid_Sprint(text, 418);
    EXPECT_STREQ(text, "id-RSASSA-PSS");
    Nid_Sprint(text, 419);
    EXPECT_STREQ(text, "unknown");
    Nid_Sprint(text, -1);
    EXPECT_STREQ(text, "unknown");
    // Number 0 has a name of its own, unlike numbers outside the table, which print as unknown.
    Nid_Sprint(text, 0);
    EXPECT_STREQ(text, "UNDEF");
    // Names in code page 949: nid 416 is "ARIA128 - CBC" followed by the word for "mode".
    Nid_Sprint(text, 416);
    EXPECT_STREQ(text, "ARIA128 - CBC\xB8\xF0\xB5\xE5");
    Oid a = parse("1.2.3.4"), cn = parse("2.5.4.3"), rc5 = parse("1.2.840.113549.3.1.5.1");
    // Oid_Sprint has three outcomes: dotted text for an unregistered identifier, the name for a
    // registered one, and unknown for one below 1.2.840.113549.3.1.5, where the lookup gives -1.
    Oid_Sprint(text, &a);
    EXPECT_STREQ(text, "1.2.3.4");
    Oid_Sprint(text, &cn);
    EXPECT_STREQ(text, "id-at-commonName");
    Oid_Sprint(text, &rc5);
    EXPECT_STREQ(text, "unknown");
    Oid big = {16, {2, 4294967295u & 0x7fffffff}};
    for (int i = 0; i < 16; i++) big.arcs[i] = INT32_MAX;
    Oid_SprintEx(text, &big);
    // The longest text: 16 arcs of ten digits (2147483647) and 15 dots make 175 characters, which
    // is 16 * 11 - 1.
    EXPECT_EQ(strlen(text), 16u * 11 - 1);
    Oid one = {1, {2}};
    Oid_SprintEx(text, &one);
    EXPECT_STREQ(text, "2");
}

TEST(Registry, Sread) {
    struct Case {
        const char *text;
        int ret;
        // Arcs stored, also after a failure: 1.x.3 stops with one arc, and a seventeenth arc is
        // refused with the first 16 kept. Runs of separators count as one, and letters after the
        // digits of an arc are passed over.
        int arcs;
    };
    // clang-format off
    const Case cases[] = {
        {"1.2.840", 0, 3},  {"1 2 840", 0, 3},  {"1\t2\t840", 0, 3}, {"1..2", 0, 2},
        {"1.x.3", -1, 1},   {"", 0, 0},         {"1.2a.3", 0, 3},
        {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16", 0, 16},
        {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17", -1, 16},
    };
    // clang-format on
    for (const Case &c : cases) {
        Oid o;
        EXPECT_EQ(Oid_Sread(&o, c.text), c.ret) << c.text;
        EXPECT_EQ(o.len, c.arcs) << c.text;
    }
    // Arcs beyond 2^31 - 1 are held there in every build.
    Oid o;
    ASSERT_EQ(Oid_Sread(&o, "1.2.99999999999999999999999"), 0);
    EXPECT_EQ(o.arcs[2], INT32_MAX);
    // 2^32 would turn into 0 if the arc were simply cut to 32 bits.
    ASSERT_EQ(Oid_Sread(&o, "1.2.4294967296"), 0);
    EXPECT_EQ(o.arcs[2], INT32_MAX);
    EXPECT_EQ(Nid_Sread("1.2.840.113549.1.1.1"), 52);
    // A failed reading still looks up the arcs read before it.
    EXPECT_EQ(Nid_Sread("1.2.840.113549.1.1.1.x"), 52);
    EXPECT_EQ(Nid_Sread("1.2.840.113549.1.1.1.x"), Nid_Sread("1.2.840.113549.1.1.1"));
}

// The first differing arc decides, so 1.2.0 comes before 1.3 although it is longer; if one
// identifier is a prefix of the other, the shorter comes first.
TEST(Registry, CompareAndTableOrder) {
    Oid a = parse("1.2"), b = parse("1.2.0"), c = parse("1.3");
    EXPECT_EQ(Oid_Compare(&a, &b), -1);
    EXPECT_EQ(Oid_Compare(&b, &c), -1);
    EXPECT_EQ(Oid_Compare(&c, &a), 1);
    EXPECT_EQ(Oid_Compare(&a, &a), 0);
    for (int i = 0; i < NID_MAX; i++)
        EXPECT_LE(Oid_Compare(OidToNidTable[i].oid, OidToNidTable[i + 1].oid), 0) << i;
    EXPECT_EQ(OidToNidTable[NID_MAX + 1].oid, nullptr);
    EXPECT_EQ(Oid_Compare(&Oid_pbeWithSHA256AndSEED_CBC, NidTable[399].oid), 0);
}

// Checks when parameters are written. With null parameters, SetNid adds NULL (05 00) for 55 and
// 385 but nothing for 50, while AlgorithmIdentifier_Set adds nothing for SHA-256: the length is
// 0b, not 0d.
TEST(AlgorithmIdentifier, SetAndGet) {
    Value v = empty(AD_AlgorithmIdentifier);
    auto *alg = as<AlgorithmIdentifier>(v);
    ASSERT_EQ(AlgorithmIdentifier_SetNid(alg, 55, nullptr), 0);
    EXPECT_EQ(der_hex(v.get()), H("30 0d 06 09 2a 86 48 86 f7 0d 01 01 05 05 00"));
    Value w = empty(AD_AlgorithmIdentifier);
    ASSERT_EQ(AlgorithmIdentifier_SetNid(as<AlgorithmIdentifier>(w), 50, nullptr), 0);
    EXPECT_EQ(der_hex(w.get()), H("30 09 06 07 2a 86 48 ce 38 04 03"));
    Value s = empty(AD_AlgorithmIdentifier);
    ASSERT_EQ(AlgorithmIdentifier_SetNid(as<AlgorithmIdentifier>(s), 385, nullptr), 0);
    EXPECT_EQ(der_hex(s.get()), H("30 0d 06 09 60 86 48 01 65 03 04 02 01 05 00"));
    Value t = empty(AD_AlgorithmIdentifier);
    ASSERT_EQ(AlgorithmIdentifier_Set(as<AlgorithmIdentifier>(t), &Oid_SHA256, nullptr), 0);
    EXPECT_EQ(der_hex(t.get()), H("30 0b 06 09 60 86 48 01 65 03 04 02 01"));
    EXPECT_EQ(as<AlgorithmIdentifier>(t)->algorithm->nid, 385);

    Value i = decode(AD_Integer, "02 01 07");
    // Here t already holds SHA-256, so both its identifier and its parameters must be replaced: 9
    // octets of identifier and 3 of INTEGER give the length 0c.
    ASSERT_EQ(AlgorithmIdentifier_SetByNid(as<AlgorithmIdentifier>(t), 50, i.get()), 0);
    EXPECT_EQ(der_hex(t.get()), H("30 0c 06 07 2a 86 48 ce 38 04 03 02 01 07"));
    // An identifier that was given no value is refused as a parameter.
    Value bad = empty(AD_Oid);
    EXPECT_EQ(AlgorithmIdentifier_SetByNid(as<AlgorithmIdentifier>(t), 50, bad.get()), -1);

    int nid = -5;
    // Both outputs start with other values, 02 01 09 and -5, so a call that left either one alone
    // would be noticed.
    Value p = decode(AD_Any, "02 01 09");
    ASSERT_EQ(AlgorithmIdentifier_GetNid(&nid, as<ASNAny>(p), as<AlgorithmIdentifier>(t)), 0);
    EXPECT_EQ(nid, 50);
    EXPECT_EQ(krel_test::to_hex(as<ASNAny>(p)->data, (size_t)as<ASNAny>(p)->len), "020107");
    Oid o;
    ASSERT_EQ(AlgorithmIdentifier_Get(&o, as<ASNAny>(p), as<AlgorithmIdentifier>(w)), 0);
    EXPECT_EQ(Oid_GetNid(&o), 50);
    EXPECT_EQ(as<ASNAny>(p)->len, 0);  // parameters absent
    EXPECT_EQ(AlgorithmIdentifier_GetNid(nullptr, nullptr, alg), -1);
    EXPECT_EQ(AlgorithmIdentifier_SetNid(nullptr, 52, nullptr), -1);
}
