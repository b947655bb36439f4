// EXPORT SETTING: the text for every line kind, rows the command line cannot carry, the stop at
// a policy without a word, and each exported line split back into the fields it came from.
#include "commands.h"
#include "console_test_util.h"
#include "krel_fixture.h"
#include "oxu_cc-3.2/cc_define.h"

using console_test::buildTree;
using console_test::node;
using console_test::runLine;

namespace {

struct Exported {
    int rc;
    std::string out, err;
};

// Calls K3_ExportSetting directly, not through the parser, so rc is the export's own result: 0 for
// done, 1 for a stop at a policy, 2 for a finished run with rows left out. runLine does not show
// that difference: it gives rc 0 even when rows were left out.
Exported exportNow() {
    Exported e;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    e.rc = K3_ExportSetting();
    fflush(stdout);
    e.err = testing::internal::GetCapturedStderr();
    e.out = testing::internal::GetCapturedStdout();
    return e;
}

// Sets the printed modes to known values. The helpers below append to the global tables directly,
// past the command handlers, so a test can also plant damaged rows. The rows of a table are
// exported in the order of the calls, which the expected texts rely on.
class ExportTest : public krel_test::InstallTest {
protected:
    void SetUp() override {
        setenv("KREL_PLUME_CONF", "/nonexistent/plume.xml", 1);
        InstallTest::SetUp();
        buildTree();
        // These globals outlive a test and EveryLineKind changes them all, so they are put back
        // here; the expected mode lines count on these values.
        g_logInfo = K3LogInfo{};
        g_accessControlMode = K3_ACCESS_ALLOW_PRIOR;
        g_decryptDenyMode = K3_DECRYPT_DENY_ERROR;
        g_doubleEncryptMode = 0;
    }
    // Adds a row to the policy table that g_encPolicyArray_flag selects, with its key at the same
    // index of a parallel array. A refused policy fails the test and leaves the count alone, but
    // ASSERT_TRUE returns from this helper only, so the test body carries on.
    static void policy(const char *id, int alg, int iv, int pos, int len, int block, int str,
                       const char *flag) {
        int b = g_encPolicyArray_flag;
        int n = g_numberOfEncPolicy[b];
        BCipherKey *k = nullptr;
        ASSERT_TRUE(K3_AddPolicyInfo(&g_encPolicyArray[b][n], &k, id, alg, iv, nullptr, 0xFFFFFFFFu,
                                     pos, len, block, str, flag))
            << id;
        g_makeKeyArray[b][n] = k;
        g_numberOfEncPolicy[b] = n + 1;
    }
    static void encPriv(const char *u, const char *o, const char *t, const char *c, int e, int d) {
        K3EncPriv &r = g_encPrivArray[g_numberOfEncPriv++];
        memset(&r, 0, sizeof r);
        strcpy(r.user, u);
        strcpy(r.owner, o);
        strcpy(r.table, t);
        strcpy(r.column, c);
        r.enc_priv = char(e);
        r.dec_priv = char(d);
    }
    static void access(const char *ip, const char *u, const char *o, const char *t, const char *c,
                       int p) {
        K3AccessPriv &r = g_accessPrivArray[g_numberOfAccessPriv++];
        memset(&r, 0, sizeof r);
        strcpy(r.ip, ip);
        strcpy(r.user, u);
        strcpy(r.owner, o);
        strcpy(r.table, t);
        strcpy(r.column, c);
        r.priv = char(p);
    }
    // The type numbers select the words of the exported line: -1 NULL, 0 SELECT, 1 INSERT, 2
    // UPDATE, 3 DELETE, 21 OTHER. dec becomes the last field; encAction is fixed at 1 and has no
    // field in the line.
    static void rule(int type, const char *pattern, int pType, const char *pPattern, int dec) {
        K3QueryPriv q;
        q.queryType = type;
        q.p_queryType = pType;
        q.queryPattern = pattern;
        q.p_queryPattern = pPattern;
        q.decAction = dec;
        q.encAction = 1;
        ASSERT_TRUE(K3QueryPriv::insert(q)) << pattern;
    }
};

TEST_F(ExportTest, EmptyTablesGiveTheFourModeLines) {
    Exported e = exportNow();
    EXPECT_EQ(e.rc, 0);
    EXPECT_EQ(e.out,
              "SET LOG FLAG 0\"0\"0\nSET ENV ACCESS ALLOW\nSET ENV DECRYPT DENY ERROR\n"
              "SET ENV DOUBLE ENCRYPT ERROR\n");
    EXPECT_EQ(e.err, "");
    int rc = 99;
    EXPECT_EQ(runLine("EXPORT SETTING", &rc), e.out);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(runLine("export setting x"),
              "error: Required informations are invalid. Please check usage and try again.\n"
              "Usage : EXPORT SETTING\n");
}

// The text fixes the order as well as the wording: policies come before the columns that name
// them, so a replay from top to bottom has P1 before it meets the column using it. The query rules
// stand between the DECRYPT DENY and DOUBLE ENCRYPT modes.
TEST_F(ExportTest, EveryLineKind) {
    policy("P1", K3_ALG_SEED, 0, 0, 0, K3_BLOCK_CBC, K3_STR_RAW, "0102");
    // IV mode 0 prints as FIV and 1 as VIV, followed here by 3 and 5. With no flag the line ends
    // after the encoding, without an empty eighth field.
    policy("P2", K3_ALG_AES256, 1, 3, 5, K3_BLOCK_CFB, K3_STR_BASE64, nullptr);
    // The flag's letters are folded to lower case, so AABB in the call is aabb in the line.
    policy("P3", K3_ALG_RC4, 1, 0, 7, K3_BLOCK_RC4, K3_STR_HEX, "00112233445566778899AABBCCDDEEFF");
    addColumn("own", "tab", "col", "P1");
    addColumn("le ad", "sp ace", "in(1)", "P2");
    encPriv("u1", "own", "tab", "col", 1, 0);
    access("10.0.0.1", "u1", "own", "tab", "col", 1);
    // Five values go in and three come out, as 1"0"1: the one zero, set fourth, must appear in the
    // middle.
    g_logInfo = K3LogInfo{1, 1, 1, 0, 1};
    g_accessControlMode = K3_ACCESS_DENY_PRIOR;
    g_decryptDenyMode = K3_DECRYPT_DENY_MASKING;
    g_doubleEncryptMode = 1;
    rule(0, "^select .*from t$", -1, "", 1);
    // Inside the quoted field a double quote is written twice, so "q" becomes ""q""; the bar,
    // brackets and parentheses pass through unchanged.
    rule(2, "a|b \"q\" (x)|[y]*", 1, "", 0);
    Exported e = exportNow();
    EXPECT_EQ(e.rc, 0);
    EXPECT_EQ(e.err, "");
    EXPECT_EQ(e.out,
              "CREATE POLICY P1\"SEED\"FIV\"0\"0\"CBC\"RAW\"0102\n"
              "CREATE POLICY P2\"AES256\"VIV\"3\"5\"CFB\"BASE64\n"
              "CREATE POLICY P3\"RC4\"VIV\"0\"7\"RC4\"HEXSTRING\"00112233445566778899aabbccddeeff\n"
              "SET COLUMN own\"tab\"col\"P1\n"
              "SET COLUMN le ad\"sp ace\"in(1)\"P2\n"
              "SET PRIV ENC u1\"own\"tab\"col\"1\"0\n"
              "SET PRIV ACCESS 10.0.0.1\"u1\"own\"tab\"col\"1\n"
              "SET LOG FLAG 1\"0\"1\n"
              "SET ENV ACCESS DENY\n"
              "SET ENV DECRYPT DENY MASKING\n"
              "SET PRIV QUERY ( SELECT, \"^select .*from t$\", NULL,\"\", 1 )\n"
              "SET PRIV QUERY ( UPDATE, \"a|b \"\"q\"\" (x)|[y]*\", INSERT,\"\", 0 )\n"
              "SET ENV DOUBLE ENCRYPT PASS\n");
}

// What a replay hands each handler: the fields the line was made from.
TEST_F(ExportTest, EachLineSplitsBackIntoItsFields) {
    policy("Pa", K3_ALG_ARIA, 0, 2, 0, K3_BLOCK_CFB_BYTE, K3_STR_BASE64, "FF");
    addColumn("o o", "t,1", "c(2)", "Pa");
    encPriv("u", "o", "t", "c", 0, 1);
    access("::1", "u", "o", "t", "c", 0);
    rule(0, "", -1, "", 1);
    rule(3, "x \"y\" z\"", 0, "a, (b)", 0);
    rule(21, "a\\.b|\"", -1, ",", 1);
    // Quotes with commas, quotes in a row, blanks and quotes at the edges, a text that looks
    // like the end of the line.
    rule(2, "SET a=1, b=\"[0-9]+\"", 0, "x|y", 0);
    // Two quotes as the whole pattern become six in the line: both are doubled, and a pair
    // encloses the field.
    rule(1, "\"\"", -1, " \"y", 1);
    rule(-1, " (a), [)] [(]b ", -1, "x\", NULL,\"\", 1 [)]", 1);
    Exported e = exportNow();
    ASSERT_EQ(e.rc, 0);
    std::vector<std::vector<std::string>> expected = {
        {"Pa", "ARIA", "FIV", "2", "0", "CFB_BYTE", "BASE64", "ff"},
        {"o o", "t,1", "c(2)", "Pa"},
        {"u", "o", "t", "c", "0", "1"},
        {"::1", "u", "o", "t", "c", "0"},
        {"0", "0", "0"},
        {"SELECT", "", "NULL", "", "1"},
        {"DELETE", "x \"y\" z\"", "SELECT", "a, (b)", "0"},
        {"OTHER", "a\\.b|\"", "NULL", ",", "1"},
        {"UPDATE", "SET a=1, b=\"[0-9]+\"", "SELECT", "x|y", "0"},
        {"INSERT", "\"\"", "NULL", " \"y", "1"},
        {"NULL", " (a), [)] [(]b ", "NULL", "x\", NULL,\"\", 1 [)]", "1"},
    };
    std::vector<std::vector<std::string>> seen;
    // A handler is a plain function pointer, so the lambda below cannot capture the local vector;
    // it reaches it through this static pointer instead.
    static std::vector<std::vector<std::string>> *sink;
    sink = &seen;
    // Returning 0 makes the parser print nothing, so any text in out means that the line did not
    // reach its handler cleanly split.
    CmdHandler record = [](Params &p, char *) {
        sink->push_back(p);
        return 0;
    };
    Command *leaves[] = {&node({"CREATE", "POLICY"}),   &node({"SET", "COLUMN"}),
                         &node({"SET", "PRIV", "ENC"}), &node({"SET", "PRIV", "ACCESS"}),
                         &node({"SET", "LOG", "FLAG"}), &node({"SET", "PRIV", "QUERY"})};
    std::vector<std::pair<Command *, CmdHandler>> saved;
    for (Command *leaf : leaves) {
        saved.emplace_back(leaf, leaf->handler);
        leaf->handler = record;
    }
    std::istringstream lines(e.out);
    std::string line;
    while (std::getline(lines, line)) {
        line += '\n';
        int rc = 99;
        std::string out = runLine(line, &rc);
        // The mode lines run their real handlers, built elsewhere; only the split matters here.
        if (line.rfind("SET ENV", 0) == 0) continue;
        EXPECT_EQ(out, "") << line;
        EXPECT_EQ(rc, 0) << line;
    }
    // The command tree outlives this test, and the recorder would write through sink to a vector
    // that is gone. The loop above uses EXPECT and not ASSERT, as an early return would skip this
    // step.
    for (auto &s : saved) s.first->handler = s.second;
    EXPECT_EQ(seen, expected);
}

// Rows that a file may hold but no editor stores (the rule of k3edit/rows.h): each is left out
// and named, control bytes escaped, and the export fails, so no row is lost silently on the
// way to another install. Query patterns with quotes and commas are not among them.
TEST_F(ExportTest, RowsAReplayWouldRefuseAreNamedAndFailTheExport) {
    policy("P", K3_ALG_AES, 0, 0, 0, K3_BLOCK_CBC, K3_STR_RAW, nullptr);
    // Rows are numbered from 1 and the exported ones count too: this is column row 1, so the next,
    // with the quote in its name, is reported as row 2.
    addColumn("o", "t", "c", "P");
    addColumn("o\"q", "t", "c", "P");
    addColumn("o", "", "c", "P");
    addColumn("o\x01x", "t", "c", "P");
    addColumn("o", "t", "c", "P ");
    encPriv("u", "o", "t", "c\n", 1, 1);
    encPriv("u", "o", "t", "c", 1, 1);
    encPriv("\x1b]0;x\x07", "o", "t", "c", 1, 1);
    access("1.2.3.4", "u\r", "o", "t", "c", 1);
    access("1.2.3.4\x01", "u", "o", "t", "c", 1);
    rule(0, "a\nb", -1, "", 1);
    rule(1, "ok", -1, "", 1);
    rule(1, "a,\"b", -1, "", 1);
    rule(1, "x", -1, "\"\"", 1);
    rule(1, "x", -1, " \"y", 1);
    rule(1, "x\x1b]0;y", -1, "", 1);
    rule(1, "x\ty", -1, "", 1);  // an earlier build stored tabs
    Exported e = exportNow();
    // 2 means the export went on to its end: the remaining rows and the mode lines are still
    // written. With 1 the output breaks off instead.
    EXPECT_EQ(e.rc, 2);
    EXPECT_EQ(e.out,
              "CREATE POLICY P\"AES\"FIV\"0\"0\"CBC\"RAW\n"
              "SET COLUMN o\"t\"c\"P\n"
              "SET PRIV ENC u\"o\"t\"c\"1\"1\n"
              "SET LOG FLAG 0\"0\"0\n"
              "SET ENV ACCESS ALLOW\n"
              "SET ENV DECRYPT DENY ERROR\n"
              "SET PRIV QUERY ( INSERT, \"ok\", NULL,\"\", 1 )\n"
              "SET PRIV QUERY ( INSERT, \"a,\"\"b\", NULL,\"\", 1 )\n"
              "SET PRIV QUERY ( INSERT, \"x\", NULL,\"\"\"\"\"\", 1 )\n"
              "SET PRIV QUERY ( INSERT, \"x\", NULL,\" \"\"y\", 1 )\n"
              "SET ENV DOUBLE ENCRYPT ERROR\n");
    const std::string tail =
        " not exported: a replay would refuse it (a name empty, ending with a blank or holding a "
        "double quote or a control character; a pattern the command line cannot carry)\n";
    // The messages follow the table order of the export. Control bytes appear as \n, \r, \t or \x
    // with two hex digits, while printable characters, the double quote among them, are shown as
    // they are.
    EXPECT_EQ(e.err, "EXPORT SETTING: column row 2 (o\"q, t, c, P)" + tail +
                         "EXPORT SETTING: column row 3 (o, , c, P)" + tail +
                         "EXPORT SETTING: column row 4 (o\\x01x, t, c, P)" + tail +
                         "EXPORT SETTING: column row 5 (o, t, c, P )" + tail +
                         "EXPORT SETTING: enc privilege row 1 (u, o, t, c\\n)" + tail +
                         "EXPORT SETTING: enc privilege row 3 (\\x1b]0;x\\x07, o, t, c)" + tail +
                         "EXPORT SETTING: access privilege row 1 (1.2.3.4, u\\r, o, t, c)" + tail +
                         "EXPORT SETTING: access privilege row 2 (1.2.3.4\\x01, u, o, t, c)" +
                         tail + "EXPORT SETTING: query rule row 1 (SELECT, a\\nb, NULL, )" + tail +
                         "EXPORT SETTING: query rule row 6 (INSERT, x\\x1b]0;y, NULL, )" + tail +
                         "EXPORT SETTING: query rule row 7 (INSERT, x\\ty, NULL, )" + tail);
    // The command counts as failed, so a batch run notices.
    testing::internal::CaptureStderr();
    int rc = 99;
    runLine("EXPORT SETTING", &rc);
    testing::internal::GetCapturedStderr();
    // The line was parsed and its handler ran, hence 0. A caller that looks at rc alone would miss
    // the rows left out.
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(Command::failed);
}

// A name with a C1 control character (raw or UTF-8 encoded) or a leading blank, from a file, is
// named escaped and left out like one with a C0 byte; a UTF-8 name is written as it is.
TEST_F(ExportTest, C1ControlsAndLeadingBlanksAreNotWritten) {
    // The literal is split because a hex escape takes in all the hex digits that follow: "\x9b2J"
    // would be read as the escape \x9b2, not as the byte 9b and the digit 2.
    addColumn(
        "o\x9b"
        "2J",
        "t", "c", "P");
    addColumn("o",
              "t\xc2\x9b"
              "2J",
              "c", "P");
    addColumn(" o", "t", "c", "P");
    // Two of this character's three bytes, 95 and 9c, lie in the C1 range 80 to 9f, so a check
    // made byte by byte would refuse the name; it has to follow the UTF-8 sequences. The row is
    // written although the test adds no policy P.
    addColumn("\xed\x95\x9c", "t", "c", "P");
    Exported e = exportNow();
    EXPECT_EQ(e.rc, 2);
    EXPECT_NE(e.out.find("SET COLUMN \xed\x95\x9c\"t\"c\"P\n"), std::string::npos) << e.out;
    EXPECT_EQ(e.out.find("SET COLUMN o"), std::string::npos) << e.out;
    EXPECT_EQ(e.out.find("SET COLUMN  o"), std::string::npos) << e.out;
    EXPECT_EQ((e.out + e.err).find_first_of("\x9b\xc2"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("column row 1 (o\\x9b2J, t, c, P)"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("column row 2 (o, t\\xc2\\x9b2J, c, P)"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("column row 3 ( o, t, c, P)"), std::string::npos) << e.err;
}

// Policy A is printed, then the error text on standard output, with no half-written line for B.
// Policy C, the column and the mode lines do not follow.
TEST_F(ExportTest, StopsAtAPolicyWithoutAWord) {
    policy("A", K3_ALG_AES, 0, 0, 0, K3_BLOCK_CBC, K3_STR_RAW, nullptr);
    policy("B", K3_ALG_AES, 0, 0, 0, K3_BLOCK_CBC, K3_STR_RAW, nullptr);
    policy("C", K3_ALG_AES, 0, 0, 0, K3_BLOCK_CBC, K3_STR_RAW, nullptr);
    addColumn("o", "t", "c", "A");
    const int b = g_encPolicyArray_flag;
    g_encPolicyArray[b][1].algID = 9;  // SEED's alias
    Exported e = exportNow();
    EXPECT_EQ(e.rc, 1);
    EXPECT_EQ(e.out, "CREATE POLICY A\"AES\"FIV\"0\"0\"CBC\"RAW\n  ERROR: Wrong Enc Alg");
    // Put right first, so that the IV mode is the only thing wrong in the second run.
    g_encPolicyArray[b][1].algID = K3_ALG_AES;
    g_encPolicyArray[b][1].ivMode = 2;
    e = exportNow();
    EXPECT_EQ(e.rc, 1);
    EXPECT_EQ(e.out, "CREATE POLICY A\"AES\"FIV\"0\"0\"CBC\"RAW\n  ERROR     : Wrong IV mode\n");
}

TEST_F(ExportTest, EveryAlgorithmWord) {
    struct {
        int alg;
        const char *word;
    } algs[] = {{K3_ALG_SEED, "SEED"},         {K3_ALG_TDES, "TDES"},
                {K3_ALG_AES, "AES"},           {K3_ALG_AES256, "AES256"},
                {K3_ALG_ARIA, "ARIA"},         {K3_ALG_ARIA256, "ARIA256"},
                {K3_ALG_BLOWFISH, "BLOWFISH"}, {K3_ALG_BLOWFISH256, "BLOWFISH256"},
                {K3_ALG_AESNI, "AESNI"},       {K3_ALG_AESNI256, "AESNI256"}};
    std::string expected;
    int n = 0;
    for (const auto &a : algs) {
        bool aesni = a.alg == K3_ALG_AESNI || a.alg == K3_ALG_AESNI256;
        // Without AES-NI two entries are skipped before n goes up, so the ids stay consecutive: A0
        // to A7 instead of A0 to A9.
        if (aesni && !Check_CPU_support_AES()) continue;
        std::string id = "A" + std::to_string(n++);
        policy(id.c_str(), a.alg, 0, 0, 0, K3_BLOCK_CBC, K3_STR_HEX, nullptr);
        expected += "CREATE POLICY " + id + "\"" + a.word + "\"FIV\"0\"0\"CBC\"HEXSTRING\n";
    }
    Exported e = exportNow();
    EXPECT_EQ(e.rc, 0);
    EXPECT_EQ(e.out.substr(0, expected.size()), expected);
}

}  // namespace
