// Path validation: links, CA rights and the option bits, as tables of fixture chains (anchor
// first) with the code expected from CERTS_VerifyEx and CERTS_VerifyBasicInfo.
#include <string>
#include <vector>

#include "path_test_util.h"
#include "oxu_ce-3.2/oid_registry.h"

using namespace pathtest;

namespace {

// Builds a certificate list from fixture names in the given order, which must be anchor first
// because the verifiers read it that way. It uses EXPECT_EQ since gtest's ASSERT macros cannot be
// used in a function that returns a value.
Value chain(const std::vector<const char *> &names) {
    Value l = list({});
    for (const char *n : names) EXPECT_EQ(ASNSeqOf_Add((ASNSeqOf *)l.get(), (const ASN *)fx(n)), 0);
    return l;
}

// The user policy set that accepts any policy, so the tests using it are decided by links, times
// and CA rights rather than by policy.
Value any_policy() { return Value((ASN *)PolicySet_New(1)); }

// One chain with two expected results. They differ where an option turns a check off, as
// CERTS_VerifyBasicInfo takes no options, and for v1 CAs, which it accepts without
// basicConstraints while CERTS_VerifyEx refuses them.
struct Case {
    const char *why;
    std::vector<const char *> path;
    int options;
    int verifyEx;   // CERTS_VerifyEx under the options, user set anyPolicy
    int basicInfo;  // CERTS_VerifyBasicInfo (options unused)
};

// Codes in the table: -10199 for missing CA rights in basicConstraints, -10198 for a path length
// exceeded, -10197 for keyUsage without keyCertSign, -1 for an extension that cannot be decoded.
// With Len0 the limit is 0: an end certificate below is fine, but sub.Len0 is a CA below, and 1
// exceeds 0. Skipping the basicConstraints check also hides an undecodable one.
TEST(PathVerify, CaRights) {
    const int kNoBasic = CERTS_OPT_NO_BASIC, kNoLen = CERTS_OPT_NO_PATH_LEN;
    // clang-format off
    const Case cases[] = {
        {"good chain", {"root", "ca", "ee"}, 0, 0, 0},
        {"a self-signed certificate alone needs no CA rights", {"rootv1"}, 0, 0, 0},
        {"a v3 CA without basicConstraints", {"root", "NoBC", "ee.NoBC"}, 0, -10199, -10199},
        {"... unless the check is skipped", {"root", "NoBC", "ee.NoBC"}, kNoBasic, 0, -10199},
        {"a v1 anchor has no basicConstraints", {"rootv1", "ee.rootv1"}, 0, -10199, 0},
        {"... nor an intermediate v1 CA", {"root", "cav1", "ee.cav1"}, 0, -10199, 0},
        {"... skipped", {"rootv1", "ee.rootv1"}, kNoBasic, 0, 0},
        {"cA FALSE", {"root", "NotCA", "ee.NotCA"}, 0, -10199, -10199},
        {"non-critical basicConstraints count", {"root", "BCNonCrit", "ee.BCNonCrit"}, 0, 0, 0},
        {"critical keyUsage without keyCertSign", {"root", "KUCrit", "ee.KUCrit"}, 0, -10197,
         -10197},
        {"non-critical keyUsage without keyCertSign", {"root", "KUNonCrit", "ee.KUNonCrit"}, 0,
         -10197, -10197},
        {"non-critical keyUsage with keyCertSign", {"root", "KUNonCritOK", "ee.KUNonCritOK"}, 0, 0,
         0},
        {"pathLen 0 with an end certificate below", {"root", "Len0", "ee.Len0"}, 0, 0, 0},
        {"pathLen 0 with a CA below", {"root", "Len0", "sub.Len0", "ee.sub.Len0"}, 0, -10198,
         -10198},
        {"... not enforced", {"root", "Len0", "sub.Len0", "ee.sub.Len0"}, kNoLen, 0, -10198},
        {"a non-critical pathLen 0 with a CA below",
         {"root", "Len0NonCrit", "sub.Len0NonCrit", "ee.sub.Len0NonCrit"}, 0, -10198, -10198},
        {"undecodable keyUsage", {"root", "BadKU", "ee.BadKU"}, 0, -1, -1},
        {"undecodable basicConstraints", {"root", "BadBC", "ee.BadBC"}, 0, -1, -1},
        {"undecodable basicConstraints, check skipped", {"root", "BadBC", "ee.BadBC"}, kNoBasic, 0,
         -1},
        {"wrong order", {"ca", "root", "ee"}, 0, -10095, -10095},
        {"an end certificate right under the anchor", {"root", "ee_root"}, 0, 0, 0},
        {"an anchor of the same name with another key", {"root_twin", "ee_root"}, 0, -10098,
         -10098},
    };
    // clang-format on
    Value user = any_policy();
    for (const Case &c : cases) {
        Value p = chain(c.path);
        // The first argument, the count of certificates that passed, is optional and may be null.
        EXPECT_EQ(CERTS_VerifyEx(nullptr, seq(p), kWhen, (const PolicySet *)user.get(), c.options),
                  c.verifyEx)
            << c.why;
        EXPECT_EQ(CERTS_VerifyBasicInfo(seq(p), kWhen), c.basicInfo) << c.why;
    }
}

// The count tells how many certificates passed, from the anchor on: 3 for a good chain of three,
// and 0 when the time already rules out the first one.
TEST(PathVerify, CountsAndTimes) {
    Value p = chain({"root", "ca", "ee"});
    Value user = any_policy();
    const PolicySet *u = (const PolicySet *)user.get();
    // clang-format off
    struct {
        time_t when;
        int code, count;
    } rows[] = {
        {kWhen, 0, 3},
        {1577836800 - 1, -10097, 0},  // a second before 2020-01-01
        {1893456000 + 1, -10096, 0},  // a second after 2030-01-01
    };
    // clang-format on
    for (auto &r : rows) {
        // Starts at -1, a value no call should leave, so the checks prove that the count is
        // written on failure too. It is reset before each function.
        int count = -1;
        EXPECT_EQ(CERTS_VerifyEx(&count, seq(p), r.when, u, 0), r.code);
        EXPECT_EQ(count, r.count);
        count = -1;
        EXPECT_EQ(CERTS_Verify2(&count, seq(p), r.when, u), r.code);
        EXPECT_EQ(count, r.count);
        count = -1;
        EXPECT_EQ(CERTS_VerifyBasicInfo2(&count, seq(p), r.when), r.code);
        EXPECT_EQ(count, r.count);
        EXPECT_EQ(CERTS_Verify(seq(p), r.when, u), r.code);
    }
    // Failing at the end certificate: the CAs passed.
    Value bad = chain({"root", "ca", "ee_root"});
    int count = -1;
    EXPECT_EQ(CERTS_VerifyEx(&count, seq(bad), kWhen, u, 0), -10095);
    EXPECT_EQ(count, 2);
}

// Argument errors have codes of their own: -3 for a missing or empty list or a missing policy set,
// and -2 for options that contradict each other.
TEST(PathVerify, Arguments) {
    Value p = chain({"root", "ca", "ee"});
    Value empty = list({});
    Value user = any_policy();
    const PolicySet *u = (const PolicySet *)user.get();
    int count = -1;
    EXPECT_EQ(CERTS_VerifyEx(&count, nullptr, kWhen, u, 0), -3);
    // The count is set to 0 even when the call is refused for its arguments.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(CERTS_VerifyEx(nullptr, seq(empty), kWhen, u, 0), -3);
    EXPECT_EQ(CERTS_VerifyEx(nullptr, seq(p), kWhen, u, CERTS_OPT_NO_POLICY | CERTS_OPT_EXPLICIT),
              -2);
    EXPECT_EQ(CERTS_VerifyEx(nullptr, seq(p), kWhen, nullptr, 0), -3);
    // The policy set may be null with either of these two options. CERTS_Verify has no options, so
    // it needs the set, as the -3 below shows.
    EXPECT_EQ(CERTS_VerifyEx(nullptr, seq(p), kWhen, nullptr, CERTS_OPT_NO_POLICY), 0);
    EXPECT_EQ(CERTS_VerifyEx(nullptr, seq(p), kWhen, nullptr, CERTS_OPT_EXPLICIT), 0);
    EXPECT_EQ(CERTS_Verify(seq(p), kWhen, nullptr), -3);
    EXPECT_EQ(CERTS_Verify(nullptr, kWhen, u), -3);
    EXPECT_EQ(CERTS_VerifyBasicInfo(nullptr, kWhen), -3);
}

// A path found by CERTS_GetPath can go straight into CERTS_Verify, since both use the anchor-first
// order.
TEST(PathVerify, FoundPathsValidate) {
    // The rolled-over key: the new root, the link certificate, then the old key's end entity.
    Value st = list({fx("root2.link"), fx("root2.new")});
    int count = 0;
    SeqOfCertificate **paths = CERTS_GetPath(&count, seq(st), nullptr, fx("ee.root2"));
    ASSERT_NE(paths, nullptr);
    // Must stop the test on a wrong count, because paths[0] is read next.
    ASSERT_EQ(count, 1);
    Value user = any_policy();
    EXPECT_EQ(CERTS_Verify(paths[0], kWhen, (const PolicySet *)user.get()), 0);
    // The array and its lists belong to the caller and are released together, with the count that
    // CERTS_GetPath returned.
    CERTS_DelPath(count, paths);
}

// Calls the two CA checks on single extensions, without a chain. maxPathLen is the number of CAs
// below: with pathLen 1, one below passes and two give -10198, while -1 turns the limit off.
// Criticality does not soften either check.
TEST(CaChecks, Extensions) {
    // keyUsage and basicConstraints values from DER, with their criticality.
    // clang-format off
    struct {
        const char *why;
        const char *ext;  // extension DER
        int maxPathLen;
        // A row uses one of these two, chosen by its extension; the other is just 0 and is not
        // compared.
        int bc, ku;  // expected from the two checks (when the nid fits)
    } rows[] = {
        {"cA, no limit", "300F0603551D130101FF040530030101FF", 5, 0, 0},
        {"cA, pathLen 1, one CA below", "30120603551D130101FF040830060101FF020101", 1, 0, 0},
        {"cA, pathLen 1, two below", "30120603551D130101FF040830060101FF020101", 2, -10198, 0},
        {"... not enforced", "30120603551D130101FF040830060101FF020101", -1, 0, 0},
        {"non-critical pathLen 0, one below", "300F0603551D13040830060101FF020100", 1, -10198, 0},
        {"cA absent", "300C0603551D130101FF04023000", 0, -10199, 0},
        {"keyCertSign", "300E0603551D0F0101FF040403020204", 0, 0, 0},
        {"digitalSignature only", "300E0603551D0F0101FF040403020780", 0, 0, -10197},
        {"digitalSignature only, not critical", "300B0603551D0F040403020780", 0, 0, -10197},
    };
    // clang-format on
    for (auto &r : rows) {
        Value e = asntest::decode(AD_Extension, r.ext);
        ASSERT_NE(e, nullptr) << r.why;
        const Extension *x = (const Extension *)e.get();
        // Picks the check from the decoded OID, so a row with an extension other than
        // basicConstraints is treated as keyUsage.
        if (x->extnID->nid == Nid_basicConstraints)
            EXPECT_EQ(CERT_CheckCABasicConstraints(r.maxPathLen, x), r.bc) << r.why;
        else
            EXPECT_EQ(CERT_CheckCAKeyUsage(x), r.ku) << r.why;
    }
    // Absence is judged differently: without basicConstraints a certificate is no CA, but without
    // keyUsage its key is not restricted and the check passes.
    EXPECT_EQ(CERT_CheckCABasicConstraints(0, nullptr), -10199);
    EXPECT_EQ(CERT_CheckCAKeyUsage(nullptr), 0);
}

}  // namespace
