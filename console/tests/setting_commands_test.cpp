// The setting commands' executors on the tables: column keys, audit pieces, removal of the
// first of three rows, refusals that leave the tables unchanged and savable, and bad input.
#include <stdio.h>
#include <string.h>

#include <random>
#include <set>

#include "commands.h"
#include "console_test_util.h"
#include "krel/k3_settings.h"
#include "krel_fixture.h"
#include "oxu_cc-3.2/cc_define.h"
#include "plume/plume.h"
#include "policy_algorithms.h"
#include "setting_exec.h"

// Doubles of the logging library: every record's pieces are kept.
namespace {
// One entry for each logged record: the level as text, then the pieces in the order they were
// passed. The list is shared by all tests in this program and is emptied in SetUp.
std::vector<std::vector<std::string>> g_records;
// Only its address is used, as a non-null handle for whatever category is asked for.
plk_category g_category;
}  // namespace

// C linkage gives this function and the next the names the library's callers link to, so the
// records end up here.
extern "C" plk_category *plk_get_category(const char *) { return &g_category; }
// The pieces end with a null pointer, not a count. They are copied into strings, so the records do
// not depend on the caller's buffers after the call returns.
extern "C" int plk_log(plk_category *, uint32_t level, const char *const *pieces) {
    std::vector<std::string> r{std::to_string(level)};
    for (; *pieces != nullptr; ++pieces) r.push_back(*pieces);
    g_records.push_back(r);
    return 0;
}

namespace {

using console_test::buildTree;
using console_test::runLine;
using S = std::vector<std::string>;

class SettingTest : public krel_test::InstallTest {
protected:
    void SetUp() override {
        setenv("KREL_PLUME_CONF", "/nonexistent/plume.xml", 1);  // records go to the double only
        InstallTest::SetUp();
        buildTree();
        setOrderMode(0);
        // Cleared last, so that nothing logged while the fixture was being set up counts as a
        // test's record.
        g_records.clear();
    }
};

TEST_F(SettingTest, ColumnKeysHaveTheirLengthsAndDiffer) {
    // Lengths are in bytes. The 24 for TDES is three DES keys of 8 bytes each.
    struct {
        const char *alg;
        const char *block;
        int length;
    } algs[] = {{"SEED", "CBC", 16},     {"TDES", "CBC", 24},        {"AES", "CBC", 16},
                {"AES256", "CFB", 32},   {"ARIA", "CBC", 16},        {"ARIA256", "CBC", 32},
                {"BLOWFISH", "CBC", 16}, {"BLOWFISH256", "CBC", 32}, {"RC4", "RC4", 16},
                {"AESNI", "CBC", 16},    {"AESNI256", "CBC", 32}};
    std::set<std::string> keys;
    int made = 0;
    for (const auto &a : algs) {
        // The comparison covers the first five letters, so it takes in both AESNI and AESNI256. On
        // a processor without the AES instructions these two are skipped rather than failed.
        if (strncmp(a.alg, "AESNI", 5) == 0 && Check_CPU_support_AES() == 0) continue;
        // Two policies for each algorithm, so a key that depended on the algorithm alone would be
        // caught.
        for (int copy = 0; copy < 2; ++copy) {
            std::string id = std::string("k") + std::to_string(made++);
            char msg[kMsgSize] = "";
            testing::internal::CaptureStdout();
            int rc =
                K3_CreateEncPolicy(id.c_str(), a.alg, "FIV", "0", "0", a.block, "RAW", "", msg);
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(rc, 0) << a.alg << ": " << msg;
            const K3EncPolicyInfo *row = findPolicy(id.c_str());
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->keyLength, a.length) << a.alg;
            // Built with an explicit length because a key may contain zero bytes, at which a C
            // string would end.
            std::string key(reinterpret_cast<const char *>(row->columnKey), size_t(a.length));
            EXPECT_NE(key, std::string(size_t(a.length), '\0')) << a.alg;
            // What the key does not use of the 64 bytes must be zero. For TDES, for example, bytes
            // 24 to 63 are checked.
            for (int i = a.length; i < 64; ++i) EXPECT_EQ(row->columnKey[i], 0) << a.alg;
            // insert reports false when the key is already in the set. The set spans all
            // algorithms, so two different algorithms sharing a key would fail here as well.
            EXPECT_TRUE(keys.insert(key).second) << a.alg << ": a key came twice";
        }
    }
    // The set with its new keys is written and read back.
    EXPECT_EQ(K3_SavePolicyInfo(), 0);
}

// Every algorithm word with every block-mode word: the console creates exactly the rows the
// rules of a new policy row let in, and stores what it was given.
TEST_F(SettingTest, CreatedPoliciesKeepTheRowRules) {
    // The count of accepted pairs is needed because the comparison in the loop would also hold if
    // the command and the rules both refused everything. The floor at the end, 8 * 5 + 1 = 41,
    // rules that out.
    int made = 0, accepted = 0;
    for (int alg = 0; alg < K3_ALG_NAME_COUNT; ++alg) {
        for (int mode = 0; mode < 12; ++mode) {
            // The name tables have null entries for numbers without a name. Those are passed over,
            // while alg and mode remain the numbers expected in the stored row.
            if (!K3EncryptionAlgorithmStr[alg] || !K3EncryptionBlockModeTypeStr[mode]) continue;
            const std::string id = "r" + std::to_string(made++);
            char msg[kMsgSize] = "";
            testing::internal::CaptureStdout();
            int rc = K3_CreateEncPolicy(id.c_str(), K3EncryptionAlgorithmStr[alg], "VIV", "1", "2",
                                        K3EncryptionBlockModeTypeStr[mode], "BASE64", "0a0b", msg);
            testing::internal::GetCapturedStdout();
            // The row the command ought to store, built by hand from the same inputs: "0a0b" is
            // four hex digits and so a flag of 2 bytes. The key and the flag bytes stay zero.
            K3EncPolicyInfo row{};
            memcpy(row.policyID, id.data(), id.size());
            row.algID = alg;
            row.keyLength = krel::policyAlgorithm(alg)->keyLength;
            row.ivMode = K3_IV_VARIABLE;
            row.encPos = 1;
            row.encLen = 2;
            row.blockMode = mode;
            row.strMode = K3_STR_BASE64;
            row.encFlagLen = 2;
            // checkPolicyRow returns null for a row it refuses. Asking it saves the test from
            // keeping its own list of allowed pairs, which would have to follow each change of the
            // rules.
            const bool rules = krel::checkPolicyRow(row, krel::PolicyRowUse::New) != nullptr;
            const std::string what = std::string(K3EncryptionAlgorithmStr[alg]) + "/" +
                                     K3EncryptionBlockModeTypeStr[mode] + ": " + msg;
            // Compared both ways: the command may neither accept a pair that the rules refuse nor
            // refuse one that they let in.
            ASSERT_EQ(rc == 0, rules) << what;
            if (rc != 0) continue;
            ++accepted;
            const K3EncPolicyInfo *p = findPolicy(id.c_str());
            ASSERT_NE(p, nullptr) << what;
            EXPECT_EQ(p->algID, alg) << what;
            EXPECT_EQ(p->blockMode, mode) << what;
            EXPECT_EQ(p->keyLength, row.keyLength) << what;
            // For a good row the check returns the algorithm's own table entry, so this also shows
            // that the stored row leads to the right algorithm.
            EXPECT_EQ(krel::checkPolicyRow(*p, krel::PolicyRowUse::New), krel::policyAlgorithm(alg))
                << what;
        }
    }
    // The block ciphers in their five modes and the stream cipher in its own.
    EXPECT_GE(accepted, 8 * 5 + 1);
    EXPECT_EQ(K3_SavePolicyInfo(), 0);
}

TEST_F(SettingTest, CreatePolicyAuditPieces) {
    // The words are typed in small letters and recorded in capitals, while the policy ID and the
    // flag digits are kept as typed.
    runLine("CREATE POLICY p1\"aria256\"viv\"2\"9\"cfb_byte\"hexstring\"0aFF\n");
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0], (S{"2",
                               "group",
                               "policy",
                               "policy",
                               "p1",
                               "algorithm",
                               "ARIA256",
                               "iv mode",
                               "VIV",
                               "partial enc pos",
                               "2",
                               "partial enc off",
                               "9",
                               "block mode",
                               "CFB_BYTE",
                               "encode mode",
                               "HEXSTRING",
                               "enc flag",
                               "0aFF",
                               "desc",
                               "CREATE POLICY"}));
    const K3EncPolicyInfo *p = findPolicy("p1");
    ASSERT_NE(p, nullptr);
    // Four hex digits make two bytes, and both letter cases are read: 0a gives 0x0a and FF gives
    // 0xff.
    EXPECT_EQ(p->encFlagLen, 2);
    EXPECT_EQ(p->encFlag[0], 0x0a);
    EXPECT_EQ(p->encFlag[1], 0xff);
}

// A, B, C with their own values; removing A leaves C, B, C whole.
TEST_F(SettingTest, RemovingTheFirstOfThreeLeavesCThenB) {
    // A is left with few settings while B and C set every one to a different value, so a field
    // that failed to move with its row would show.
    runLine("CREATE POLICY A\"seed\"fiv\n");
    runLine("CREATE POLICY B\"aria\"viv\"1\"2\"cfb\"base64\"01\n");
    runLine("CREATE POLICY C\"aes256\"viv\"3\"4\"cfb_byte\"hexstring\"0203\n");
    // A copy, not a pointer: findPolicy points into the table, and the deletion moves the rows
    // there.
    const K3EncPolicyInfo c = *findPolicy("C");
    runLine("DELETE POLICY A\n");
    const int b = g_encPolicyArray_flag;
    ASSERT_EQ(g_numberOfEncPolicy[b], 2);
    // Removal fills the gap with the last row: A, B, C becomes C, B. The whole struct is compared,
    // so the key has to move along with the settings.
    EXPECT_EQ(memcmp(&g_encPolicyArray[b][0], &c, sizeof c), 0);
    EXPECT_STREQ(g_encPolicyArray[b][1].policyID, "B");
    K3EncPolicyInfo zero;
    memset(&zero, 0, sizeof zero);
    // The slot that C left must be all zero, otherwise a copy of its key would remain past the end
    // of the table.
    EXPECT_EQ(memcmp(&g_encPolicyArray[b][2], &zero, sizeof zero), 0) << "a removed row is left";

    // The columns name a policy p that was never created. SET COLUMN takes them all the same; it
    // is saving the policies that checks for orphans.
    for (const char *line : {"SET COLUMN o\"t\"A\"p\n", "SET COLUMN o\"t\"B\"p\n",
                             "SET COLUMN o\"t\"C\"p\n", "DELETE COLUMN o\"t\"A\n"})
        runLine(line);
    ASSERT_EQ(g_numberOfEncColumn, 2);
    EXPECT_STREQ(g_encColumnInfoArray[0].column, "C");
    EXPECT_STREQ(g_encColumnInfoArray[1].column, "B");

    // The three users have different flag pairs: 1 and 0, 0 and 0, 0 and 1. The values found
    // beside C in the first slot can therefore only be C's own.
    for (const char *line : {"SET PRIV ENC A\"o\"t\"c\"1\"0\n", "SET PRIV ENC B\"o\"t\"c\"0\"0\n",
                             "SET PRIV ENC C\"o\"t\"c\"0\"1\n", "DELETE PRIV ENC A\"o\"t\"c\n"})
        runLine(line);
    ASSERT_EQ(g_numberOfEncPriv, 2);
    EXPECT_STREQ(g_encPrivArray[0].user, "C");
    EXPECT_EQ(g_encPrivArray[0].enc_priv, 0);
    EXPECT_EQ(g_encPrivArray[0].dec_priv, 1);
    EXPECT_STREQ(g_encPrivArray[1].user, "B");

    // C alone has privilege 0, so a 1 left behind by A in the first slot would be noticed.
    for (const char *line :
         {"SET PRIV ACCESS A\"u\"o\"t\"c\"1\n", "SET PRIV ACCESS B\"u\"o\"t\"c\"1\n",
          "SET PRIV ACCESS C\"u\"o\"t\"c\"0\n", "DELETE PRIV ACCESS A\"u\"o\"t\"c\n"})
        runLine(line);
    ASSERT_EQ(g_numberOfAccessPriv, 2);
    EXPECT_STREQ(g_accessPrivArray[0].ip, "C");
    EXPECT_EQ(g_accessPrivArray[0].priv, 0);
    EXPECT_STREQ(g_accessPrivArray[1].ip, "B");
}

// C keeps its compiled patterns when it moves; A's are released (ASan reports a leak or a
// double release otherwise).
TEST_F(SettingTest, RemovingTheFirstRuleMovesTheCompiledRule) {
    // Three rules, of which only the last has a thread query type and pattern, so the rule that
    // moves is the one with two patterns to carry.
    runLine("SET PRIV QUERY (select, \"^a\", NULL, , 1)\n");
    runLine("SET PRIV QUERY (select, \"^b\", NULL, , 1)\n");
    runLine("SET PRIV QUERY (select, \"^c[0-9]+$\", update, \"^u\", 0)\n");
    runLine("DELETE PRIV QUERY (select, \"^a\", NULL, )\n");
    ASSERT_EQ(g_numberOfQueryPriv, 2);
    K3QueryPriv &c = g_queryPriv[0].queryPriv;
    EXPECT_EQ(c.queryPattern, "^c[0-9]+$");
    // The two statement types are packed into one number: main + 150 * (thread + 1). SELECT is 0
    // and UPDATE is 2, which gives 0 + 150 * 3 = 450. A rule with no thread type has -1 there and
    // adds nothing.
    EXPECT_EQ(g_queryPriv[0].sqlType, 0 + 150 * (2 + 1));
    // c42 fits ^c[0-9]+$ and c4x does not, because of its last letter. The thread query fits ^u in
    // both calls, so the main pattern alone decides.
    char q1[] = "c42", q2[] = "update x", q3[] = "c4x";
    EXPECT_TRUE(c.checkPattern(q1, q2));
    EXPECT_FALSE(c.checkPattern(q3, q2));
    EXPECT_EQ(g_queryPriv[1].queryPriv.queryPattern, "^b");
    int dec = -1, enc = -1;
    // The same two queries, now looked up through the whole table by type and text. Both results
    // start at -1, so a 0 in dec shows that the rule's action was written.
    EXPECT_TRUE(K3QueryPriv::check(0, 2, q1, q2, &dec, &enc));
    EXPECT_EQ(dec, 0);
    EXPECT_EQ(K3_SaveQueryPrivInfo(), 0);
}

// Each refusal prints its message, leaves every table as it was, and the tables still save.
TEST_F(SettingTest, RefusalsChangeNothingAndTablesStillSave) {
    runLine("CREATE POLICY p\"seed\"fiv\n");
    // Each text is one longer than its field takes: 64 bytes for names, 40 for the IP and 1024 for
    // a pattern.
    const std::string o65(65, 'o'), ip41(41, '1'), t65(65, 'T'), p1025(1025, 'x');
    // Among these are numbers too large for 32 bits, an empty ID, a digit that is not hex, flags
    // with an odd number of digits and one of 17 bytes, names with a quote or control byte, and a
    // pattern that is not valid. The nested repeats ask for up to 100 * 100 * 100, a million
    // copies of one letter.
    const char *lines[] = {
        "CREATE POLICY x\"seed\"fiv\"-1\n",
        "CREATE POLICY x\"seed\"fiv\"0\"99999999999\n",
        "CREATE POLICY x\"seed\"fiv\"99999999999\n",
        "CREATE POLICY (, seed, fiv)\n",
        "CREATE POLICY x\"seed\"fiv\"0\"0\"cbc\"raw\"0g\n",
        "CREATE POLICY x\"seed\"fiv\"0\"0\"cbc\"raw\"123\n",
        "CREATE POLICY x\"seed\"fiv\"0\"0\"cbc\"raw\"000102030405060708090a0b0c0d0e0f1\n",
        "CREATE POLICY x\"seed\"fiv\"0\"0\"cbc\"raw\"000102030405060708090a0b0c0d0e0f10\n",
        "CREATE POLICY x\xe9\"seed\"fiv\n",
        "SET COLUMN (o\"x, t, c, p)\n",
        "SET COLUMN o\"t\"c\"p\x01x\n",
        "SET PRIV ENC (u, o, t\"x, c, 1, 1)\n",
        "SET PRIV ACCESS (1.1.1.1, u, o, t, c\"x, 1)\n",
        "SET PRIV QUERY (select, \"(\", NULL, , 1)\n",
        "SET PRIV QUERY (select, \"a{1,100}{1,100}{1,100}\", NULL, , 1)\n",
    };
    // The rows in use of four tables are taken byte by byte, so a change in any field shows. The
    // query rules hold compiled patterns and enter only as a count.
    auto snapshot = [] {
        std::string s;
        const int b = g_encPolicyArray_flag;
        s.append(reinterpret_cast<const char *>(g_encPolicyArray[b]),
                 sizeof(K3EncPolicyInfo) * size_t(g_numberOfEncPolicy[b]));
        s.append(reinterpret_cast<const char *>(g_encColumnInfoArray),
                 sizeof(K3EncColumnInfo) * size_t(g_numberOfEncColumn));
        s.append(reinterpret_cast<const char *>(g_encPrivArray),
                 sizeof(K3EncPriv) * size_t(g_numberOfEncPriv));
        s.append(reinterpret_cast<const char *>(g_accessPrivArray),
                 sizeof(K3AccessPriv) * size_t(g_numberOfAccessPriv));
        return s + std::to_string(g_numberOfQueryPriv);
    };
    const std::string before = snapshot();
    // Drops the record of the good CREATE POLICY above, so that anything found later comes from a
    // refusal.
    g_records.clear();
    std::vector<std::string> all(std::begin(lines), std::end(lines));
    all.push_back("SET COLUMN " + o65 + "\"t\"c\"p\n");
    all.push_back("SET PRIV ACCESS " + ip41 + "\"u\"o\"t\"c\"1\n");
    all.push_back("SET PRIV ENC u\"o\"t\"" + std::string(65, 'c') + "\"1\"1\n");
    all.push_back("SET PRIV QUERY (" + t65 + ", \"a\", NULL, , 1)\n");
    all.push_back("SET PRIV QUERY (select, \"" + p1025 + "\", NULL, , 1)\n");
    for (const std::string &line : all) {
        std::string out = runLine(line);
        EXPECT_NE(out.find(" error : "), std::string::npos) << line << out;
        EXPECT_EQ(snapshot(), before) << line;
    }
    EXPECT_TRUE(g_records.empty()) << "a refusal wrote an audit record";
    // Saving each table after the refusals shows that none of them left a row behind that the
    // files cannot hold.
    EXPECT_EQ(K3_SavePolicyInfo(), 0);
    EXPECT_EQ(K3_SaveColumnInfo(), 0);
    EXPECT_EQ(K3_SaveEncPrivInfo(), 0);
    EXPECT_EQ(K3_SaveAccessPrivInfo(), 0);
    EXPECT_EQ(K3_SaveQueryPrivInfo(), 0);

    // Longest accepted texts and bytes from 0x80 up are stored whole and save.
    const std::string n64(64, '\xfe'), ip40(40, '9'), p1024(1024, 'a');
    // Every name is 64 bytes of 0xfe, a byte that occurs nowhere in UTF-8, so names need not be
    // valid UTF-8 to be stored.
    runLine("SET COLUMN " + n64 + "\"" + n64 + "\"" + n64 + "\"" + n64 + "\n");
    runLine("SET PRIV ACCESS " + ip40 + "\"" + n64 + "\"o\"t\"c\"1\n");
    runLine("SET PRIV QUERY (select, \"" + p1024 + "\", NULL, , 1)\n");
    // Reading the field back as a C string also checks the terminator: a name that fills the limit
    // must still end after byte 64.
    EXPECT_EQ(std::string(g_encColumnInfoArray[0].policyID), n64);
    EXPECT_EQ(std::string(g_accessPrivArray[0].ip), ip40);
    EXPECT_EQ(g_numberOfQueryPriv, 1);
    EXPECT_EQ(K3_SaveColumnInfo(), 0);
    EXPECT_EQ(K3_SaveAccessPrivInfo(), 0);
    EXPECT_EQ(K3_SaveQueryPrivInfo(), 0);
}

// A blank at either end and a C1 control character (raw, or UTF-8 encoded) are refused like a
// C0 control byte; UTF-8 letters whose bytes fall in 0x80-0x9f are text and stored whole.
TEST_F(SettingTest, BlanksAtAnEndAndC1ControlsAreRefused) {
    // The message names the field at fault, so each case also shows that the check ran on the
    // right parameter and not merely that the line was refused.
    struct {
        std::string line, message;
    } cases[] = {
        // Two blanks after the command words: the owner would be " o".
        {"SET COLUMN  o\"t\"c\"p\n", "The owner must not begin with a blank."},
        {"SET COLUMN o\"t\"c \"p\n", "The column must not end with a blank."},
        {"SET COLUMN o\x9b\"t\"c\"p\n", "The owner holds a control character"},
        {"SET COLUMN o\"t\xc2\x9b"
         "2J\"c\"p\n",
         "The table holds a control character"},
        {"SET PRIV ENC u\xc2\x85\"o\"t\"c\"1\"1\n", "The user holds a control character"},
        {"SET PRIV ACCESS 1.1.1.1\"u\"o\"t\"\x85\"1\n", "The column holds a control character"},
        {"SET PRIV QUERY (select, \"a\x9b\", NULL, , 1)\n",
         "The main query pattern holds a control character"},
        {"SET PRIV QUERY (select, \"a\tb\", NULL, , 1)\n",
         "The main query pattern holds a control character"},
        {"SET PRIV QUERY (select, \"a\", NULL, \"\t\", 1)\n",
         "The thread query pattern holds a control character"},
    };
    for (const auto &c : cases) {
        std::string out = runLine(c.line);
        EXPECT_NE(out.find(" error : Error: " + c.message), std::string::npos) << c.line << out;
        // The refusal may describe the bad byte but must not print it, or the error text itself
        // would carry the control character to the terminal.
        EXPECT_EQ(out.find_first_of("\x85\x9b"), std::string::npos) << "echoed raw: " << out;
    }
    // Counts are never negative, so a sum of zero means that each of the three tables is empty.
    EXPECT_EQ(g_numberOfEncColumn + g_numberOfEncPriv + g_numberOfAccessPriv, 0);
    EXPECT_EQ(g_numberOfQueryPriv, 0);
    EXPECT_TRUE(g_records.empty());
    // U+D55C and U+0151 end in 0x9c and 0x91: letters, not controls.
    runLine("SET COLUMN \xed\x95\x9c\"t\xc5\x91\"c\"p\n");
    ASSERT_EQ(g_numberOfEncColumn, 1);
    EXPECT_STREQ(g_encColumnInfoArray[0].owner, "\xed\x95\x9c");
    EXPECT_STREQ(g_encColumnInfoArray[0].table, "t\xc5\x91");
}

// Bidirectional format characters and line or paragraph separators make a viewer show a name or
// a pattern as another: refused in every name field and query pattern, like control characters.
TEST_F(SettingTest, BidirectionalFormatCharactersAreRefusedInNamesAndPatterns) {
    // The lines put the characters at the start, at the end and alone in a field. One literal is
    // split before the letter b, which is a hex digit and would otherwise be read as part of the
    // escape.
    const char *lines[] = {
        "SET COLUMN o\xe2\x80\xae\"t\"c\"p\n",                  // U+202E
        "SET COLUMN o\"t\xe2\x81\xa6x\"c\"p\n",                 // U+2066
        "SET PRIV ENC u\xe2\x80\x8f\"o\"t\"c\"1\"1\n",          // U+200F
        "SET PRIV ACCESS 1.1.1.1\"u\"o\"t\"\xe2\x80\xaa\"1\n",  // U+202A
        "SET PRIV ACCESS 1.1.1.1\"\xe2\x81\xa9\"o\"t\"c\"1\n",  // U+2069
        "SET PRIV QUERY (select, \"a\xe2\x80\xae"
        "b\", NULL, , 1)\n",
        "SET PRIV QUERY (select, \"a\", NULL, \"\xe2\x80\x8e\", 1)\n",  // U+200E
        "SET COLUMN o\xd8\x9c\"t\"c\"p\n",                              // U+061C
        "SET PRIV ENC u\"o\xe2\x80\xa8\"t\"c\"1\"1\n",                  // U+2028
        "SET PRIV ACCESS 1.1.1.1\"u\"o\"\xe2\x80\xa9t\"c\"1\n",         // U+2029
        "SET PRIV QUERY (select, \"a\xe2\x80\xa8\", NULL, , 1)\n",
        "SET PRIV QUERY (select, \"a\", NULL, \"\xd8\x9c\", 1)\n",
        "SET PRIV QUERY (select, \"a\", NULL, \"b\xe2\x80\xa9\", 1)\n",
    };
    for (const char *line : lines) {
        std::string out = runLine(line);
        EXPECT_NE(out.find("holds a bidirectional format character"), std::string::npos)
            << line << out;
    }
    EXPECT_EQ(g_numberOfEncColumn + g_numberOfEncPriv + g_numberOfAccessPriv, 0);
    EXPECT_EQ(g_numberOfQueryPriv, 0);
    EXPECT_TRUE(g_records.empty());
    // Their neighbours (U+2010 HYPHEN, U+202F NARROW NO-BREAK SPACE, U+061B ARABIC SEMICOLON,
    // U+2027 HYPHENATION POINT) are text.
    runLine(
        "SET COLUMN o\xe2\x80\x90\"t\xe2\x80\xaf"
        "x\"c\"p\n");
    // With this line, each of the two names in a column has been tried with two of the
    // neighbouring characters, and both rows must be stored.
    runLine("SET COLUMN o\xd8\x9b\"t\xe2\x80\xa7\"c\"p\n");
    EXPECT_EQ(g_numberOfEncColumn, 2);
    runLine("SET PRIV QUERY (select, \"a\xd8\x9b\", NULL, \"\xe2\x80\xa7\xe2\x80\xaf\", 1)\n");
    EXPECT_EQ(g_numberOfQueryPriv, 1);
}

// A statement type the table lacks would store a rule that never applies: refused, naming the
// accepted words. Type words are taken in any letter case, and NULL (any case) is no type.
TEST_F(SettingTest, UnknownStatementTypesAreRefused) {
    // A misspelt main type, a thread type with one letter too many and an empty main type. The
    // second shows that the whole word is compared, since a match on its beginning would accept
    // SELECTk as SELECT.
    const char *lines[] = {
        "SET PRIV QUERY ( SELCT, \"x\", NULL,\"\", 0 )\n",
        "SET PRIV QUERY ( SELECT, \"x\", SELECTk,\"\", 0 )\n",
        "SET PRIV QUERY ( , \"x\", NULL,\"\", 0 )\n",
    };
    for (const char *line : lines) {
        std::string out = runLine(line);
        EXPECT_NE(out.find(" error : Error: The "), std::string::npos) << line << out;
        EXPECT_NE(out.find("is not a statement type: SELECT, INSERT, "), std::string::npos) << out;
        EXPECT_NE(out.find(", OTHER, or NULL for none."), std::string::npos) << out;
    }
    EXPECT_EQ(g_numberOfQueryPriv, 0);
    EXPECT_TRUE(g_records.empty());
    // The type words are mixed in case here, and NULL is used once as the thread type and once as
    // the main type.
    runLine("SET PRIV QUERY ( select, \"x\", null,\"\", 0 )\n");
    runLine("SET PRIV QUERY ( NULL, \"y\", Update,\"\", 1 )\n");
    ASSERT_EQ(g_numberOfQueryPriv, 2);
    EXPECT_EQ(g_queryPriv[0].sqlType, 0);
    // A main type of NULL is -1, so the packed number is -1 + 150 * 3 = 449. Beside it, SELECT
    // with no thread type gives 0 + 150 * 0 = 0.
    EXPECT_EQ(g_queryPriv[1].sqlType, -1 + 150 * (2 + 1));
    // A rule an earlier build stored for a mistyped word (no type) is still removed by it.
    K3QueryPriv old;
    // Inserted directly because SET would refuse the word. Both types are -1, the value that
    // stands for no type.
    old.queryType = -1;
    old.p_queryType = -1;
    old.queryPattern = "z";
    ASSERT_TRUE(K3QueryPriv::insert(old));
    // DELETE does not refuse an unknown word but takes it as no type, so it matches the rule just
    // inserted. The count goes from 3 back to 2, and the rule for y, which has the same main type,
    // stays.
    runLine("DELETE PRIV QUERY ( SELCT, \"z\", NULL,\"\" )\n");
    EXPECT_EQ(g_numberOfQueryPriv, 2);
}

// Random parameters, random counts and random bytes: no handler crashes or writes past a field.
TEST_F(SettingTest, RandomParametersNeverCrash) {
    buildTree();
    // The fixed seed makes mt19937 give the same sequence on every run, so a crash can be
    // repeated.
    std::mt19937 rng(7);
    // The handlers are called directly, past the line parser, so they also get counts and bytes
    // that a typed line could not bring them. The short names are not used by the loop.
    std::vector<std::pair<const char *, CmdHandler>> handlers = {{"cp", CreateEncPolicy},
                                                                 {"dp", DeleteEncPolicy},
                                                                 {"sc", SetColumn},
                                                                 {"uc", UnsetColumn},
                                                                 {"se", SetEncPrivilege},
                                                                 {"ue", UnsetEncPrivilege},
                                                                 {"sa", SetAccessPrivilege},
                                                                 {"ua", UnsetAccessPrivilege},
                                                                 {"sq", SetQueryPrivilege},
                                                                 {"uq", UnsetQueryPrivilege},
                                                                 {"lf", SetLogFlags},
                                                                 {"sp", showPolicy},
                                                                 {"sh", ShowColumn},
                                                                 {"su", ShowUser},
                                                                 {"si", ShowIp}};
    // Valid words are mixed with numbers out of range, so that some calls get past the first
    // checks and really store rows for the saves at the end.
    const char *words[] = {"seed", "aes",    "fiv",  "cbc",         "raw", "1",   "0",
                           "y",    "select", "NULL", "99999999999", "-5",  "rc4", "0102"};
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3000; ++i) {
        Params params;
        int n = int(rng() % 10);
        for (int k = 0; k < n; ++k) {
            std::string p;
            // Three kinds of parameter: a known word, up to 79 random bytes without a zero byte,
            // or up to 1099 copies of one letter. The last goes past both the 64 bytes of a name
            // and the 1024 of a pattern.
            switch (rng() % 3) {
            case 0: p = words[rng() % (sizeof words / sizeof *words)]; break;
            case 1:
                for (int l = int(rng() % 80); l > 0; --l) p += char(1 + rng() % 255);
                break;
            default: p = std::string(rng() % 1100, char('a' + rng() % 3)); break;
            }
            params.push_back(p);
        }
        char msg[kMsgSize];
        handlers[rng() % handlers.size()].second(params, msg);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_LE(g_numberOfEncColumn, K3_MAX_ROWS);
    // Whatever was accepted still saves.
    const int policySave = K3_SavePolicyInfo();  // -3: a column names a missing policy
    // The random SET COLUMN calls may name policies that do not exist, and then the policy save is
    // refused with -3. Any other non-zero result means that a bad row got into the table.
    EXPECT_TRUE(policySave == 0 || policySave == -3) << policySave;
    EXPECT_EQ(K3_SaveColumnInfo(), 0);
    EXPECT_EQ(K3_SaveEncPrivInfo(), 0);
    EXPECT_EQ(K3_SaveAccessPrivInfo(), 0);
    EXPECT_EQ(K3_SaveQueryPrivInfo(), 0);
}

}  // namespace
