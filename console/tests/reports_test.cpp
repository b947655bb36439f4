// Reports over rows that the commands cannot make (alias and unknown numbers, odd bytes): the
// policy report's error texts, names for numbers without one, privilege bytes other than 1.
#include <string.h>

#include <gtest/gtest.h>

#include "setting_exec.h"
#include "setting_rows.h"

namespace {

// Runs a report that takes no arguments and returns everything it wrote to stdout. The report's
// return code is dropped, so a test that needs the code has to call the report once more.
std::string captured(int (*report)()) {
    testing::internal::CaptureStdout();
    report();
    return testing::internal::GetCapturedStdout();
}

// Appends a row to the policy table that g_encPolicyArray_flag selects, without going through the
// commands, which is how numbers they refuse get in. The count is raised with no bounds check, and
// id is copied with strcpy, so it must fit policyID. The reference points into the global table
// itself.
K3EncPolicyInfo &policyRow(const char *id, int alg, int iv, int block = 2, int str = 0) {
    const int b = g_encPolicyArray_flag;
    K3EncPolicyInfo &p = g_encPolicyArray[b][g_numberOfEncPolicy[b]++];
    memset(&p, 0, sizeof p);
    strcpy(p.policyID, id);
    p.algID = alg;
    p.ivMode = iv;
    p.blockMode = block;
    p.strMode = str;
    return p;
}

class ReportTest : public ::testing::Test {
protected:
    // Only the counts are reset. Old rows stay in the arrays, which is why every helper clears a
    // slot with memset before filling it. TearDown does the same, so that rows made here are not
    // counted in a later test of this process.
    void SetUp() override {
        g_numberOfEncPolicy[g_encPolicyArray_flag] = 0;
        g_numberOfEncColumn = g_numberOfEncPriv = g_numberOfAccessPriv = 0;
        setOrderMode(0);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(ReportTest, AliasNumbersAndNumbersWithoutNames) {
    // Algorithm number 9 is shown as SEED, just as 0 is. Block mode 7 and encode mode 5 have no
    // name and come out as UNKNOWN(n), without stopping the report.
    policyRow("s9", 9, 0, 7, 5);
    std::string out = captured(K3_ShowAllPolicy);
    EXPECT_NE(out.find("|s9       |SEED     |Fixed IV|Non-Partial Enc|Non-Partial Enc   |UNKNOWN(7)"
                       "|UNKNOWN(5) |        |\n"),
              std::string::npos)
        << out;
    testing::internal::CaptureStdout();
    K3_ShowPolicy("s9");
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  Enc. Alg.: SEED\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Block cipher mode             : UNKNOWN(7)\n"), std::string::npos);
}

TEST_F(ReportTest, UnlistedAlgorithmOrIvModeStopsThePolicyReport) {
    // The good row comes first, yet the whole expected output is the error text: one bad row keeps
    // even the rows before it from being shown.
    policyRow("ok", 0, 0);
    policyRow("bad", 1, 0);
    EXPECT_EQ(captured(K3_ShowAllPolicy), "  ERROR: Wrong Enc Alg");
    EXPECT_EQ(K3_ShowAllPolicy(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(K3_ShowPolicy("bad"), 1);
    // The report on one policy prints its heading and the ID before it looks at the algorithm, so
    // here the error follows text already written.
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "\n---<< Policy Info >>----------------------\n  Policy ID: bad \nERROR: Wrong Enc Alg\n");

    // Without this reset the row with algorithm 1 would still end the report before the IV mode is
    // reached.
    g_numberOfEncPolicy[g_encPolicyArray_flag] = 0;
    policyRow("iv", 0, 2);
    EXPECT_EQ(captured(K3_ShowAllPolicy), "  ERROR     : Wrong IV mode\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(K3_ShowPolicy("iv"), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  Enc. Alg.: SEED\nERROR: Wrong IV mode\n"), std::string::npos) << out;
}

TEST_F(ReportTest, ByteValuesOtherThanOneAndModeTwo) {
    K3AccessPriv &a = g_accessPrivArray[g_numberOfAccessPriv++];
    memset(&a, 0, sizeof a);
    strcpy(a.ip, "1.1.1.1");
    strcpy(a.user, "u");
    // Only 1 grants access. A report that tested for non-zero would not show Deny for 2.
    a.priv = 2;
    K3EncPriv &e = g_encPrivArray[g_numberOfEncPriv++];
    memset(&e, 0, sizeof e);
    strcpy(e.user, "u");
    e.enc_priv = 2;
    e.dec_priv = 1;
    // SetUp does not reset this mode, so the test puts it back itself. The checks in between are
    // EXPECT, not ASSERT, so a failing one cannot skip that.
    const K3DecryptDenyMode saved = g_decryptDenyMode;
    g_decryptDenyMode = K3_DECRYPT_DENY_EMPTY_DATA;
    std::string out = captured(K3_ShowAllIp);
    EXPECT_NE(out.find("|Deny       |\n"), std::string::npos) << out;
    out = captured(K3_ShowAllUser);
    EXPECT_NE(out.find("|No      |Yes     |\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" Decrypt deny mode      : Empty data\n"), std::string::npos) << out;
    EXPECT_NE(captured(K3_ShowEnv).find(" Decrypt deny mode            : Empty data\n"),
              std::string::npos);
    g_decryptDenyMode = saved;
}

// Rows a setting file may hold with control bytes (no editor stores them): every report shows
// them escaped, so nothing reaches the terminal raw.
TEST_F(ReportTest, ControlBytesInNamesNeverReachTheTerminal) {
    const char *owner = "\x1b]0;pwned\x07own";
    console_test::addColumnRow(owner, "t\x1b[2J", "c", "p1");
    console_test::addEncPrivRow("u\x1b[1m", owner, "t\x1b[2J", "c", 1, 0);
    // The two list reports and the two single-object reports go into one string, so a single
    // search for raw bytes covers all four.
    std::string all = captured(K3_ShowAllColumn) + captured(K3_ShowAllUser);
    testing::internal::CaptureStdout();
    K3_ShowColumn(owner, "t\x1b[2J", "c");
    K3_ShowUser("u\x1b[1m");
    all += testing::internal::GetCapturedStdout();
    EXPECT_EQ(all.find_first_of("\x1b\x07"), std::string::npos) << all;
    EXPECT_NE(all.find("|\\x1b]0;pwned\\x07own|t\\x1b[2J|c     |p1       |"), std::string::npos)
        << all;
    EXPECT_NE(all.find(" Owner           : \\x1b]0;pwned\\x07own\n"), std::string::npos) << all;
    EXPECT_NE(all.find(" u\\x1b[1m        : Yes, No \n"), std::string::npos) << all;
    EXPECT_NE(all.find("privilege setting for user(u\\x1b[1m)"), std::string::npos) << all;
}

// C1 control characters act on a terminal as C0 ones do (0x9b and C2 9B are ESC [): a row a
// file holds with them shows them escaped byte by byte; UTF-8 letters whose bytes fall in the
// same range show as they are.
TEST_F(ReportTest, C1ControlsPrintEscapedAndUtf8LettersAsTheyAre) {
    // The literals are split because a hex escape takes every hex digit that follows: unsplit,
    // \x9b2 would be read as one escape.
    console_test::addColumnRow(
        "o\x9b"
        "2J",
        "t\xc2\x9b"
        "2J",
        "\xed\x95\x9c", "p1");
    console_test::addEncPrivRow("u\xc2\x85",
                                "o\x9b"
                                "2J",
                                "t\xc2\x9b"
                                "2J",
                                "\xed\x95\x9c", 1, 1);
    std::string all = captured(K3_ShowAllColumn) + captured(K3_ShowAllUser);
    testing::internal::CaptureStdout();
    K3_ShowColumn(
        "o\x9b"
        "2J",
        "t\xc2\x9b"
        "2J",
        "\xed\x95\x9c");
    K3_ShowUser("u\xc2\x85");
    all += testing::internal::GetCapturedStdout();
    // The raw owner and the raw table both end in 0x9b followed by 2J, so this one search finds
    // either.
    EXPECT_EQ(all.find("\x9b"
                       "2J"),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find("\xc2"), std::string::npos) << all;
    EXPECT_NE(all.find("|o\\x9b2J|t\\xc2\\x9b2J|\xed\x95\x9c"), std::string::npos) << all;
    EXPECT_NE(all.find(" Table           : t\\xc2\\x9b2J\n"), std::string::npos) << all;
    EXPECT_NE(all.find("privilege setting for user(u\\xc2\\x85)"), std::string::npos) << all;
}

}  // namespace
