// Setting files: round trips, refused saves, backups, change detection, crash safety and
// malformed files.
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <vector>

#include "krel/k3_env.h"
#include "krel_fixture.h"
#include "setting_text.h"

using krel_test::inChild;
using krel_test::InstallTest;
using krel_test::readFile;
using krel_test::writeFile;

namespace {

// Texts with every awkward byte the escaping must carry: tab, newline, '%', blanks, high bytes.
const char *const kOdd[] = {"plain", "with\ttab", "new\nline",    "100%",
                            " lead", "trail ",    "\xc3\xa9\xff", ""};

// Fills the tables and mode settings in memory with values that are awkward to store, leaving
// saving to the caller. Policies go into the active buffer, since that is the one
// K3_SavePolicyInfo is expected to write. An ASSERT that fails here ends this function but not the
// test that called it, so a later mismatch may have its cause here.
void fillAll() {
    int b = g_encPolicyArray_flag;
    for (int i = 0; i < 7; ++i) {
        BCipherKey *k = nullptr;
        char id[17];
        snprintf(id, sizeof id, "Pol%d", i);
        // Row 6 is the only RC4 policy and the only one that ends up without a key object. Row 0
        // is the only one without a flag. The encoding i % 3 runs through 0, 1 and 2, the whole
        // range a load accepts.
        ASSERT_TRUE(K3_AddPolicyInfo(&g_encPolicyArray[b][i], &k, id,
                                     i == 6 ? K3_ALG_RC4 : K3_ALG_ARIA256, i & 1, nullptr,
                                     0xFFFFFFFFu, i, i * 3, i == 6 ? K3_BLOCK_RC4 : K3_BLOCK_CFB,
                                     i % 3, i ? "00ff10" : nullptr));
        g_makeKeyArray[b][i] = k;
    }
    g_numberOfEncPolicy[b] = 7;
    g_kmsMode = K3_CACHED_KMS_MODE;
    g_logInfo = {1, 0, 1, 0, 1};
    for (int i = 0; i < 8; ++i) {
        K3EncColumnInfo &c = g_encColumnInfoArray[i];
        memset(&c, 0, sizeof c);
        snprintf(c.owner, 65, "%s", kOdd[i]);
        snprintf(c.table, 65, "t%d", i);
        // The odd texts run backwards here against the owner: row 0 has owner "plain" and an empty
        // column, row 7 an empty owner and column "plain". So an empty field is tried both in the
        // middle of a record and right after its tag.
        snprintf(c.column, 65, "%s", kOdd[7 - i]);
        // There are seven policies for eight columns, so row 7 wraps round to Pol0. A name without
        // a policy would make the policy save return -3.
        snprintf(c.policyID, 65, "Pol%d", i % 7);
        K3EncPriv &e = g_encPrivArray[i];
        memset(&e, 0, sizeof e);
        snprintf(e.user, 65, "%s", kOdd[i]);
        snprintf(e.table, 65, "x%d", i);
        // Bit 0 and bit 1 of the row number give all four pairs of switches: rows 0 to 3 hold 0/0,
        // 1/0, 0/1 and 1/1. Swapped fields would show in rows 1 and 2.
        e.enc_priv = (char)(i & 1);
        e.dec_priv = (char)((i >> 1) & 1);
        K3AccessPriv &a = g_accessPrivArray[i];
        memset(&a, 0, sizeof a);
        snprintf(a.ip, 41, "10.0.0.%d", i);
        snprintf(a.column, 65, "%s", kOdd[i]);
        a.priv = (char)(i & 1);
        K3TableInfo &t = g_tableInfo[i];
        memset(&t, 0, sizeof t);
        snprintf(t.owner, 65, "o%d", i);
        snprintf(t.table, 65, "%s", kOdd[i]);
        // 3071 characters and the end byte use up the 3072 given to snprintf, so row 0 tries the
        // longest command; the other rows take the odd texts.
        std::string cmd(3071, 'a' + i);
        snprintf(t.demigrationCmd, 3072, "%s", i == 0 ? cmd.c_str() : kOdd[i]);
        // Row 0 gets -5 and row 1 gets 999998, so a time before the epoch has to survive the file
        // as well.
        t.migrationTime = (time_t)(i * 1000003) - 5;
    }
    g_numberOfEncColumn = g_numberOfEncPriv = g_numberOfAccessPriv = g_numberOftableInfo = 8;
    g_decryptDenyMode = K3_DECRYPT_DENY_MASKING;
    g_accessControlMode = K3_ACCESS_DENY_PRIOR;
    g_doubleEncryptMode = 1;
    for (int i = 0; i < 4; ++i) {
        K3QueryPriv q;
        q.queryType = i;
        // Row 0 has thread type -1, meaning none, and so an empty thread pattern below; a thread
        // pattern without a type would be reported as a fault when the rules load.
        q.p_queryType = i - 1;
        q.queryPattern = std::string("^sel.*") + kOdd[i];
        q.p_queryPattern = i ? "x|y" : "";
        q.decAction = i & 1;
        q.encAction = 7;
        ASSERT_TRUE(K3QueryPriv::insert(q));
    }
    g_numberOfUserInfo = 3;
    for (int i = 0; i < 3; ++i) {
        snprintf(g_userInfo[i].id, 65, "adm%d", i);
        snprintf(g_userInfo[i].passwd, 128, "%s", kOdd[i + 1]);
    }
}

}  // namespace

// Saves everything, copies the tables aside, wipes memory and loads, then compares the copies with
// what came back. A new field in one of these tables is covered by the memcmp checks once fillAll
// gives it a value other than zero; the tables compared field by field need a check of their own.
TEST_F(InstallTest, EveryTableSurvivesSaveAndLoadByteForByte) {
    fillAll();
    ASSERT_EQ(K3_SaveColumnInfo(), 0);
    ASSERT_EQ(K3_SavePolicyInfo(), 0);
    ASSERT_EQ(K3_SaveEncPrivInfo(), 0);
    ASSERT_EQ(K3_SaveAccessPrivInfo(), 0);
    ASSERT_EQ(K3_SaveQueryPrivInfo(), 0);
    ASSERT_EQ(K3_SaveUserInfo(), 0);
    ASSERT_EQ(K3_SaveTableInfo(), 0);

    // The copies must be taken before the reset below. The active buffer is read again after the
    // load, because a load may put its policies into another buffer than the one saved from.
    int b0 = g_encPolicyArray_flag;
    std::vector<K3EncPolicyInfo> pol(g_encPolicyArray[b0], g_encPolicyArray[b0] + 7);
    std::vector<K3EncColumnInfo> col(g_encColumnInfoArray, g_encColumnInfoArray + 8);
    std::vector<K3EncPriv> enc(g_encPrivArray, g_encPrivArray + 8);
    std::vector<K3AccessPriv> acc(g_accessPrivArray, g_accessPrivArray + 8);
    std::vector<K3TableInfo> tab(g_tableInfo, g_tableInfo + 8);
    std::vector<K3UserInfo> usr(g_userInfo, g_userInfo + 3);

    krel_test::resetTables();
    // The modes are set to values other than the saved ones, so the checks at the end pass only if
    // the load really restores them.
    g_kmsMode = K3_NO_KMS_MODE;
    g_logInfo = {};
    g_decryptDenyMode = K3_DECRYPT_DENY_ERROR;
    g_accessControlMode = K3_ACCESS_ALLOW_PRIOR;
    g_doubleEncryptMode = 0;
    ASSERT_EQ(K3_LoadAllInfo(), 0);

    int b = g_encPolicyArray_flag;
    ASSERT_EQ(g_numberOfEncPolicy[b], 7);
    // The comparison covers the whole row including the column key, so the key must come out of
    // its stored form exactly as it went in.
    EXPECT_EQ(memcmp(pol.data(), g_encPolicyArray[b], sizeof(K3EncPolicyInfo) * 7), 0);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(g_makeKeyArray[b][i] != nullptr, i != 6) << i;  // RC4 has no object
    EXPECT_EQ(g_kmsMode, K3_CACHED_KMS_MODE);
    EXPECT_EQ(g_logInfo.encLogFlag, 1);
    EXPECT_EQ(g_logInfo.queryLog, 1);
    EXPECT_EQ(g_logInfo.decLogFlag, 0);
    ASSERT_EQ(g_numberOfEncColumn, 8);
    EXPECT_EQ(memcmp(col.data(), g_encColumnInfoArray, sizeof(K3EncColumnInfo) * 8), 0);
    ASSERT_EQ(g_numberOfEncPriv, 8);
    EXPECT_EQ(memcmp(enc.data(), g_encPrivArray, sizeof(K3EncPriv) * 8), 0);
    ASSERT_EQ(g_numberOfAccessPriv, 8);
    EXPECT_EQ(memcmp(acc.data(), g_accessPrivArray, sizeof(K3AccessPriv) * 8), 0);
    ASSERT_EQ(g_numberOftableInfo, 8);
    // These rows are compared field by field up to the end of each string, so bytes behind a
    // terminator and padding do not count, unlike in the memcmp checks above.
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(tab[i].owner, g_tableInfo[i].owner);
        EXPECT_STREQ(tab[i].table, g_tableInfo[i].table);
        EXPECT_STREQ(tab[i].demigrationCmd, g_tableInfo[i].demigrationCmd);
        EXPECT_EQ(tab[i].migrationTime, g_tableInfo[i].migrationTime);
    }
    ASSERT_EQ(g_numberOfUserInfo, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(usr[i].id, g_userInfo[i].id);
        EXPECT_STREQ(usr[i].passwd, g_userInfo[i].passwd);
    }
    EXPECT_EQ(g_decryptDenyMode, K3_DECRYPT_DENY_MASKING);
    EXPECT_EQ(g_accessControlMode, K3_ACCESS_DENY_PRIOR);
    EXPECT_EQ(g_doubleEncryptMode, 1);
    ASSERT_EQ(g_numberOfQueryPriv, 4);
    for (int i = 0; i < 4; ++i) {
        const K3QueryPrivData &r = g_queryPriv[i];
        // The combined number is the statement type plus 150 times the thread type counted from
        // -1. Row 2 has type 2 and thread type 1, which gives 2 + 150 * 2 = 302; row 0 has no
        // thread type and stays 0. A type of 150 or more would run into the next thread type, and
        // the load refuses it.
        EXPECT_EQ(r.sqlType, i + 150 * i);
        EXPECT_EQ(r.queryPriv.queryPattern, std::string("^sel.*") + kOdd[i]);
        EXPECT_EQ(r.queryPriv.encAction, 7);
    }
    // A second save of what was loaded writes the same rows again.
    std::string before = readFile(conf("column"));
    ASSERT_EQ(K3_SaveColumnInfo(), 0);
    std::string after = readFile(conf("column"));
    // The inner finds locate the end of the second line, so both header lines stay out of the
    // comparison; at most 200 bytes from there on are compared.
    EXPECT_EQ(before.substr(before.find('\n', before.find('\n') + 1)).substr(0, 200),
              after.substr(after.find('\n', after.find('\n') + 1)).substr(0, 200));
}

// A flag is read back only when its hex holds exactly the bytes its count says.
// Rules an earlier build stored for a mistyped statement type hold no type where their pattern
// needs one: they load, and each is named on standard error (the console's screen, the
// database server's error log) every time the file loads; the others are not.
TEST_F(InstallTest, RulesWithoutTheTypeTheyNeedAreNamedAsTheyLoad) {
    // A type of -1 means that none is stored, while 0 is a real type, as the second rule shows. A
    // missing thread type is a fault only when there is a thread pattern to go with it: the first
    // two rules lack both, the third has the pattern "refund" alone.
    struct {
        int type, threadType;
        const char *pattern, *threadPattern;
        const char *fault;  // null: a rule that applies
    } rules[] = {
        {-1, -1, "^select", "", "has no statement type for its main statement"},
        {0, -1, "x", "", nullptr},
        {2, -1, "customer", "refund", "has a thread pattern but no thread statement type"},
        {2, 9, "customer", "refund", nullptr},
        {-1, 9, "a\tb", "", "has no statement type for its main statement"},
    };
    for (const auto &r : rules) {
        K3QueryPriv q;
        q.queryType = r.type;
        q.p_queryType = r.threadType;
        q.queryPattern = r.pattern;
        q.p_queryPattern = r.threadPattern;
        q.decAction = 1;
        ASSERT_TRUE(K3QueryPriv::insert(q));
        // The fault is asked of the row just inserted, which is the last one, so the check works
        // on memory before any file is involved.
        EXPECT_EQ(g_queryPriv[g_numberOfQueryPriv - 1].queryPriv.typeFault() == nullptr,
                  r.fault == nullptr);
    }
    ASSERT_EQ(K3_SaveQueryPrivInfo(), 0);
    const std::string tail =
        ": it applies to no statement (an earlier build stored a mistyped type as NULL); remove "
        "it and set it again with the type meant\n";
    // Rules are numbered from 1 by their place in the file, counting those without a fault, hence
    // 1, 3 and 5. Type -1 is printed as NULL, 2 as UPDATE and 9 as CALL, and the tab in the last
    // pattern as the four characters \x09, so that a pattern cannot disturb the screen or log.
    const std::string expected = "libkrel: query rule 1 of " + conf("querypriv") +
                                 " (NULL,\"^select\",NULL,\"\",1) " + rules[0].fault + tail +
                                 "libkrel: query rule 3 of " + conf("querypriv") +
                                 " (UPDATE,\"customer\",NULL,\"refund\",1) " + rules[2].fault +
                                 tail + "libkrel: query rule 5 of " + conf("querypriv") +
                                 " (NULL,\"a\\x09b\",CALL,\"\",1) " + rules[4].fault + tail;
    // The second load must print the same text again, and the count must stay at 5: a load
    // replaces the rules in memory and does not append to them.
    for (int load = 0; load < 2; ++load) {
        testing::internal::CaptureStderr();
        ASSERT_EQ(K3_LoadQueryPrivInfo(""), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        EXPECT_EQ(g_numberOfQueryPriv, 5);
    }
}

// Takes the records of a real save, changes one flag and wraps them again with settingText, which
// supplies a matching header and checksum. The record's own rule is then the only thing left that
// can refuse the file.
TEST_F(InstallTest, APolicyFlagMustBeAsManyHexBytesAsItsCountSays) {
    fillAll();
    ASSERT_EQ(K3_SavePolicyInfo(), 0);
    const std::string file = readFile(conf("policy"));
    // The records: after the two header lines, before the checksum line.
    const size_t from = file.find('\n', file.find('\n') + 1) + 1;
    const std::string body = file.substr(from, file.rfind("sha256 ") - from);
    // Finds the first record whose flag is 00ff10 with count 3; Pol0 has no flag, so it cannot
    // match. The position is that of the tab, which is why the replacement starts at at + 1 and
    // covers the six digits.
    const size_t at = body.find("\t00ff10\t3\n");
    ASSERT_NE(at, std::string::npos);
    // The first value is the unchanged flag and must load, which proves the rebuilt file is
    // otherwise good. The others break the count of 3 in turn: an odd number of digits, two bytes,
    // four bytes, a digit that is not hex, and nothing at all.
    for (const char *flag : {"00ff10", "00ff1", "00ff", "00ff1000", "00fg10", ""}) {
        std::string text = body;
        text.replace(at + 1, 6, flag);
        writeFile(conf("policy"), krel::settingText("policy", 9, text));
        EXPECT_EQ(K3_LoadPolicyInfo(""), strcmp(flag, "00ff10") == 0 ? 0 : 1) << flag;
    }
}

// Looks for the key in the saved policy file in the forms a careless save would leave: lower-case
// hex, upper-case hex and raw bytes. It then checks who can read the files, and that the
// key-encryption key is really needed.
TEST_F(InstallTest, ColumnKeysAreNotStoredInTheClear) {
    K3EncPolicyInfo &p = addPolicy("Secret1", K3_ALG_AES256);
    ASSERT_EQ(K3_SavePolicyInfo(), 0);
    std::string text = readFile(conf("policy"));
    char hex[65];
    // bin2hex returns the number of digits written, 64 for a 32-byte key, which is the place for
    // the end byte; its last argument selects upper case.
    hex[bin2hex(p.columnKey, hex, 32, 0)] = '\0';
    char HEX[65];
    HEX[bin2hex(p.columnKey, HEX, 32, 1)] = '\0';
    EXPECT_EQ(text.find(hex), std::string::npos);
    EXPECT_EQ(text.find(HEX), std::string::npos);
    // The length is given explicitly because a key may contain a zero byte. Eight bytes are plenty
    // to recognise it, and a chance match is practically impossible.
    EXPECT_EQ(text.find(std::string(reinterpret_cast<char *>(p.columnKey), 8)), std::string::npos);
    for (const char *f : {"policy", "column", "admin", "encpriv"}) {
        struct stat st;
        ASSERT_EQ(stat(conf(f).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    struct stat st;
    ASSERT_EQ(stat((dir + "/key/krel.kek").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Without the key-encryption key the policy file is refused, not loaded with zero keys.
    ASSERT_EQ(rename((dir + "/key/krel.kek").c_str(), (dir + "/key/moved").c_str()), 0);
    EXPECT_NE(K3_LoadPolicyInfo(""), 0);
    // Without the key the save is refused too, since it could not write the column keys in a form
    // that loads again.
    EXPECT_EQ(K3_SavePolicyInfo(), 1);
}

// The child loads and saves after this process loaded, so the file is no longer the version this
// process knows. Its save must then return -1 instead of overwriting the child's column.
TEST_F(InstallTest, SaveAfterAnotherProcessSavedIsRefusedAndWritesNothing) {
    addColumn("o", "t", "c", "P");
    EXPECT_EQ(inChild([] {
                  krel_test::resetTables();
                  if (K3_LoadAllInfo() != 0) return 1;
                  addColumn("child", "t", "c", "P");
                  return K3_SaveColumnInfo() == 0 ? 0 : 2;
              }),
              0);
    std::string theirs = readFile(conf("column"));
    // The backup is compared too: a refused save that had already moved the current file to the
    // backup would lose the version kept there.
    std::string backup = readFile(conf("column") + ".backup");
    EXPECT_EQ(K3_SaveColumnInfo(), -1);
    EXPECT_EQ(readFile(conf("column")), theirs);
    EXPECT_EQ(readFile(conf("column") + ".backup"), backup);
    EXPECT_EQ(g_numberOfEncColumn, 1);  // the edit stays in memory
    // After a reload the next save goes through.
    ASSERT_EQ(K3_ReloadAllInfoIfChanged(), 0);
    // The reload replaces the unsaved row "o" by the child's, so an edit refused with -1 has to be
    // made again after reloading.
    EXPECT_STREQ(g_encColumnInfoArray[0].owner, "child");
    EXPECT_EQ(K3_SaveColumnInfo(), 0);
}

TEST_F(InstallTest, ConcurrentSaversNeverBothPass) {
    // Many processes, one load each, one save each: exactly one may win.
    std::vector<pid_t> kids;
    // pipefd is the starting gate the children wait on, and loaded carries one byte from each
    // child back to the parent. Without the gate a late child could load the winner's file and
    // then save quite properly, giving more than one win.
    int pipefd[2], loaded[2];
    ASSERT_EQ(pipe(pipefd), 0);
    ASSERT_EQ(pipe(loaded), 0);
    for (int k = 0; k < 8; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
            close(pipefd[1]);
            close(loaded[0]);
            krel_test::resetTables();
            const bool ok = K3_LoadAllInfo() == 0;
            char go = 1;
            // The byte is sent even when the load failed, so that the parent does not wait for it
            // in vain; the child then ends with 3, which counts neither as a win nor as a refusal.
            if (write(loaded[1], &go, 1) != 1 || !ok) _exit(ok ? 4 : 3);
            if (read(pipefd[0], &go, 1) != 1) _exit(4);
            addColumn("o", "t", "c", "P");
            int r = K3_SaveColumnInfo();
            // Exit code 1 stands only for the refusal -1. Another failure gives 2, so the final
            // counts of 1 and 7 cannot be reached by saves that failed for some other reason.
            _exit(r == 0 ? 0 : r == -1 ? 1 : 2);
        }
        kids.push_back(pid);
    }
    close(pipefd[0]);
    close(loaded[1]);
    // Every child has loaded before any of them saves.
    char go[8] = {};
    for (size_t k = 0; k < kids.size(); ++k) ASSERT_EQ(read(loaded[0], go, 1), 1);
    close(loaded[0]);
    // Eight bytes let go of eight children, one byte each. The number must be kept equal to the
    // number of children, or some would find the gate closed.
    ASSERT_EQ(write(pipefd[1], go, 8), 8);
    close(pipefd[1]);
    int wins = 0, refused = 0;
    for (pid_t p : kids) {
        int st = 0;
        waitpid(p, &st, 0);
        ASSERT_TRUE(WIFEXITED(st));
        if (WEXITSTATUS(st) == 0) ++wins;
        if (WEXITSTATUS(st) == 1) ++refused;
    }
    EXPECT_EQ(wins, 1);
    EXPECT_EQ(refused, 7);
}

// Result -2 means there is no backup yet, while an unknown suffix gives 1. Each save keeps the
// version it replaces, so after saving one row and then two, the backup holds the single row
// "first".
TEST_F(InstallTest, RecoverGivesMinusTwoBeforeABackupAndThenThePreviousVersion) {
    EXPECT_EQ(K3_LoadColumnInfo(".backup"), -2);
    EXPECT_EQ(K3_LoadEncPrivInfo(".backup"), -2);
    EXPECT_EQ(K3_LoadColumnInfo(".other"), 1);
    addColumn("first", "t", "c", "P");
    ASSERT_EQ(K3_SaveColumnInfo(), 0);
    addColumn("second", "t", "c", "P");
    ASSERT_EQ(K3_SaveColumnInfo(), 0);
    ASSERT_EQ(K3_LoadColumnInfo(".backup"), 0);
    ASSERT_EQ(g_numberOfEncColumn, 1);
    EXPECT_STREQ(g_encColumnInfoArray[0].owner, "first");
    // Reading the backup does not make the current file look foreign: a save follows.
    EXPECT_EQ(K3_SaveColumnInfo(), 0);
    // The save made the recovered rows current, so the plain load now finds one row instead of the
    // two saved before.
    ASSERT_EQ(K3_LoadColumnInfo(""), 0);
    EXPECT_EQ(g_numberOfEncColumn, 1);
}

// Neither column is saved here, so the refusal comes from the table in memory. Lowering the count
// to 1 is enough to drop the row that names "Gone".
TEST_F(InstallTest, PolicySaveRefusesAColumnNamingAMissingPolicy) {
    addPolicy("Have");
    addColumn("o", "t", "c", "Have");
    addColumn("o", "t", "d", "Gone");
    std::string before = readFile(conf("policy"));
    EXPECT_EQ(K3_SavePolicyInfo(), -3);
    EXPECT_EQ(readFile(conf("policy")), before);
    g_numberOfEncColumn = 1;
    EXPECT_EQ(K3_SavePolicyInfo(), 0);
}

TEST_F(InstallTest, MarkersChangeWhenAnotherProcessSavesEvenTwiceInOneSecond) {
    ASSERT_EQ(K3_ReloadAllInfoIfChanged3(), 0);
    std::string seen[3];
    // Marker 0 is the state before any child saves; each round compares its marker with the one
    // before, so the second save must differ from the first as well as from the start.
    seen[0] = g_last_column_KrelFileChkStr;
    std::string policyMarker = g_last_policy_KrelFileChkStr;
    for (int round = 1; round <= 2; ++round) {
        // Same size each time, well within one second.
        ASSERT_EQ(inChild([round] {
                      krel_test::resetTables();
                      if (K3_LoadAllInfo() != 0) return 1;
                      // Clearing the count makes each version hold exactly one row, and "aaaa" and
                      // "bbbb" are equally long. Neither the size nor a time in whole seconds can
                      // then be relied on to tell the two versions apart.
                      g_numberOfEncColumn = 0;
                      addColumn(round == 1 ? "aaaa" : "bbbb", "t", "c", "P");
                      return K3_SaveColumnInfo() == 0 ? 0 : 2;
                  }),
                  0);
        ASSERT_EQ(K3_ReloadAllInfoIfChanged3(), 0);
        seen[round] = g_last_column_KrelFileChkStr;
        EXPECT_NE(seen[round], seen[round - 1]);
        ASSERT_EQ(g_numberOfEncColumn, 1);
        EXPECT_STREQ(g_encColumnInfoArray[0].owner, round == 1 ? "aaaa" : "bbbb");
    }
    // Only the column file was saved, so the policy marker must not move.
    EXPECT_EQ(policyMarker, g_last_policy_KrelFileChkStr);
}

TEST_F(InstallTest, AKilledSaveLeavesTheOldFileIntact) {
    // A child saves a new version of a large table and is killed while writing it: the file
    // size limit stops it at a chosen byte of the new file, a different one each round. Every
    // time the saved version loads completely; the last round, without a limit, replaces it.
    auto fill = [](const char *gen) {
        // Starts from an empty table, so the result is 1500 rows named by generation and number.
        // "old" and "new" have the same length, which keeps the two files the same size.
        g_numberOfEncColumn = 0;
        for (int i = 0; i < 1500; ++i) {
            char owner[65];
            snprintf(owner, sizeof owner, "%s-%d", gen, i);
            addColumn(owner, "t", "c", "P");
        }
    };
    fill("old");
    ASSERT_EQ(K3_SaveColumnInfo(), 0);
    struct stat saved;
    ASSERT_EQ(stat(conf("column").c_str(), &saved), 0);
    for (int round = 0; round <= 12; ++round) {
        const bool killed = round < 12;
        // The new file is as large as the saved one, so every limit below stops the write.
        const rlim_t limit = killed ? (rlim_t)saved.st_size * round / 12 : RLIM_INFINITY;
        pid_t pid = fork();
        if (pid == 0) {
            krel_test::resetTables();
            // The child must load the current version first, otherwise its save could be refused
            // as based on an outdated file and never reach the write being tested.
            if (K3_LoadColumnInfo("") != 0) _exit(3);
            fill("new");
            struct rlimit rl = {limit, limit};
            // The limit is set in the child after the fork, so it does not touch the parent.
            // Writing past it raises SIGXFSZ, whose default action ends the process in the middle
            // of the save.
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(5);
            _exit(K3_SaveColumnInfo() == 0 ? 0 : 4);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        if (killed)
            ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGXFSZ)
                << "round " << round << ": child ended by itself: " << WEXITSTATUS(st);
        else
            ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        // Memory is cleared first, so the rows checked below can only come from the file. The
        // first and last rows must belong to the same generation, which rules out a mix of both.
        krel_test::resetTables();
        ASSERT_EQ(K3_LoadColumnInfo(""), 0) << round;
        ASSERT_EQ(g_numberOfEncColumn, 1500) << round;
        const std::string gen = killed ? "old" : "new";
        EXPECT_EQ(g_encColumnInfoArray[0].owner, gen + "-0");
        EXPECT_EQ(g_encColumnInfoArray[1499].owner, gen + "-1499");
    }
}

// Works in two stages: whole files that are damaged or foreign, then well-formed files with a
// matching checksum whose records break a rule. Together they show that neither check can stand in
// for the other.
TEST_F(InstallTest, MalformedFilesAreRefusedAndNothingIsHalfLoaded) {
    addColumn("keep", "t", "c", "P");
    ASSERT_EQ(K3_SaveColumnInfo(), 0);
    std::string good = readFile(conf("column"));
    std::string policyGood = readFile(conf("policy"));
    struct Case {
        const char *what;
        std::string text;
    };
    std::string flipped = good;
    // Changing one letter keeps the length and the layout of the record intact, so the checksum is
    // what has to catch it.
    flipped[flipped.find("keep")] = 'K';
    std::vector<Case> cases = {
        {"empty", ""},
        {"truncated in the middle", good.substr(0, good.size() / 2)},
        {"last line cut", good.substr(0, good.size() - 1)},
        {"one byte changed", flipped},
        {"another table's file", policyGood},
        {"not ours", "hello world\n"},
        {"binary", std::string("\0\x01\x02\xff", 4)},
    };
    for (const Case &c : cases) {
        writeFile(conf("column"), c.text);
        // The row "memory" is in none of the files. A load that clears or fills the table before
        // it has accepted the whole file would change the count or this name.
        g_numberOfEncColumn = 1;
        strcpy(g_encColumnInfoArray[0].owner, "memory");
        EXPECT_EQ(K3_LoadColumnInfo(""), 1) << c.what;
        EXPECT_EQ(g_numberOfEncColumn, 1) << c.what;
        EXPECT_STREQ(g_encColumnInfoArray[0].owner, "memory") << c.what;
    }
    // Files whose checksum is right but whose records break the rules are refused as well.
    struct Bad {
        // Body holds the records alone; settingText adds the rest. Several rows sit just past a
        // limit: an ip of 41 characters where 40 fit, query type 150, and the time
        // 9223372036854775808, one above the largest signed 64-bit number.
        const char *file, *body;
    };
    // 65 characters are one more than an owner field of 65 bytes can hold with its end byte. Both
    // strings must outlive the table below, which keeps only a pointer to the text.
    const std::string longName(65, 'x');
    const std::string longRow = "column\t" + longName + "\tt\tc\tP\n";
    // clang-format off
    const Bad bad[] = {
        {"column", longRow.c_str()},
        {"column", "column\to\tt\tc\n"},
        {"column", "column\to\tt\tc\tP\textra\n"},
        {"column", "kolumn\to\tt\tc\tP\n"},
        {"column", "column\to%zz\tt\tc\tP\n"},
        {"column", "column\to%00\tt\tc\tP\n"},
        {"encpriv", "priv\tu\to\tt\tc\t1\t0\n"},              // no mode line
        {"encpriv", "mode\t4\n"},                                  // mode out of range
        {"encpriv", "mode\t0\nmode\t1\n"},                       // twice
        {"encpriv", "mode\t0\npriv\tu\to\tt\tc\t2\t0\n"},   // switch not 0/1
        {"access", "mode\t1\naccess\t" "0123456789012345678901234567890123456789x\tu\to\tt\tc\t1\n"},
        {"querypriv", "mode\t0\nrule\t3\t-1\t([\t\t1\t0\n"}, // does not compile
        {"querypriv", "mode\t0\nrule\t150\t-1\tx\t\t1\t0\n"},
        {"querypriv", "mode\t0\nrule\t+3\t-1\tx\t\t1\t0\n"},
        {"admin", "admin\t\tpw\n"},
        {"tableinfo", "table\to\tt\tcmd\t12x\n"},
        {"tableinfo", "table\to\tt\tcmd\n"},
        {"tableinfo", "table\to\tt\tcmd\t9223372036854775808\n"},
        {"policy", "kms\t0\nlog\t1\t1\t1\t1\t1\npolicy\tP\t3\t0\t00\t16\t0\t0\t2\t0\t\t0\n"},
        {"policy", "kms\t3\nlog\t1\t1\t1\t1\t1\n"},
        {"policy", "log\t1\t1\t1\t1\t1\n"},
    };
    // clang-format on
    int (*const loads[])(const char *) = {
        K3_LoadColumnInfo, K3_LoadEncPrivInfo, K3_LoadAccessPrivInfo, K3_LoadQueryPrivInfo,
        K3_LoadUserInfo,   K3_LoadTableInfo,   K3_LoadPolicyInfo};
    // Runs parallel to loads: the name at an index belongs to the loader at the same index, so
    // both lists must be changed together.
    const char *files[] = {"column", "encpriv",   "access", "querypriv",
                           "admin",  "tableinfo", "policy"};
    for (const Bad &b : bad) {
        std::string original = readFile(conf(b.file));
        writeFile(conf(b.file), krel::settingText(b.file, 9, b.body));
        for (size_t i = 0; i < 7; ++i) {
            if (strcmp(files[i], b.file) == 0) {
                EXPECT_EQ(loads[i](""), 1) << b.file << ": " << b.body;
            }
        }
        // The original goes back after each row, so one bad file cannot influence the next case.
        writeFile(conf(b.file), original);
    }
    writeFile(conf("column"), good);
    ASSERT_EQ(K3_LoadColumnInfo(""), 0);
    EXPECT_STREQ(g_encColumnInfoArray[0].owner, "keep");
}

// A second krelInitialize must leave memory as it is, which the session and the unsaved column row
// reveal. A reload, by contrast, takes the new password from the file but keeps the session id and
// time held by this process.
TEST_F(InstallTest, ReloadKeepsSessionsAndInitialiseDoesNotReload) {
    char version[64], msg[512];
    ASSERT_EQ(krelInitialize(1, version, msg), 0) << msg;
    ASSERT_GE(g_numberOfUserInfo, 1);
    strcpy(g_userInfo[0].sessionId, "abcd");
    g_userInfo[0].authTime = 12345;
    addColumn("unsaved", "t", "c", "P");
    ASSERT_EQ(krelInitialize(1, version, msg), 0);
    EXPECT_STREQ(g_userInfo[0].sessionId, "abcd");
    EXPECT_EQ(g_numberOfEncColumn, 1);
    // Another process changes the password: the reload keeps this process's session.
    ASSERT_EQ(inChild([] {
                  krel_test::resetTables();
                  if (K3_LoadAllInfo() != 0) return 1;
                  strcpy(g_userInfo[0].passwd, "changed");
                  return K3_SaveUserInfo();
              }),
              0);
    ASSERT_EQ(K3_ReloadAllInfoIfChanged(), 0);
    EXPECT_STREQ(g_userInfo[0].passwd, "changed");
    EXPECT_STREQ(g_userInfo[0].sessionId, "abcd");
    EXPECT_EQ(g_userInfo[0].authTime, 12345);
}

// The wrong password differs only in its last character, so a comparison that stops early would be
// noticed. Each of the three refused installs has its own fault: a directory already in use, a
// password of five characters, and a path that is not absolute.
TEST_F(InstallTest, FirstAdministratorComesFromInstallation) {
    ASSERT_EQ(g_numberOfUserInfo, 1);
    EXPECT_STREQ(g_userInfo[0].id, "admin");
    EXPECT_EQ(checkPasswd("admin", "first-admin-pw"), 0);
    EXPECT_NE(checkPasswd("admin", "first-admin-pX"), 0);
    EXPECT_NE(checkPasswd("nobody", "first-admin-pw"), 0);
    char msg[512];
    EXPECT_NE(krelCreateInstall(dir.c_str(), "another-password", msg), 0);
    EXPECT_NE(krelCreateInstall((dir + "2").c_str(), "short", msg), 0);
    EXPECT_NE(krelCreateInstall("relative/dir", "long-enough-pw", msg), 0);
}
