// SAVE, RELOAD and RECOVER against a real install: another writer's change, a save refused
// for an orphaned column, a failed save and load, backups.
#include <sys/stat.h>

#include <map>

#include "commands.h"
#include "console_test_util.h"
#include "krel_fixture.h"

using console_test::buildTree;
using console_test::runLine;
using krel_test::inChild;
using krel_test::readFile;
using krel_test::writeFile;

namespace {

// Printed when a command is given words it does not take; the usage line follows it.
const std::string kParamMsg =
    "error: Required informations are invalid. Please check usage and try again.\n";

// Ignores both arguments, so the load failures that these tests cause on purpose are not reported
// through the handler.
void quietLoadFailure(const char *, const char *) {}

class SaveCommandsTest : public krel_test::InstallTest {
protected:
    void SetUp() override {
        setenv("KREL_PLUME_CONF", "/nonexistent/plume.xml", 1);  // no audit writer
        InstallTest::SetUp();
        buildTree();
        K3_SetLoadFailureHandler(quietLoadFailure);
    }
    void TearDown() override {
        K3_SetLoadFailureHandler(nullptr);
        InstallTest::TearDown();
    }
    // One line; its output, and whether the batch loop would count it as failed.
    std::string run(const std::string &line, bool *failed = nullptr, int *rc = nullptr) {
        // Command::failed is shared state, so it is copied straight after the line has run and
        // before another line can change it. Both out pointers may be null.
        std::string out = runLine(line, rc);
        if (failed) *failed = Command::failed;
        return out;
    }
    // Row i of the policy table and slot i of g_makeKeyArray belong together. Each key is deleted
    // and its pointer cleared before the count drops, so no later pass can delete the same key
    // twice.
    static void dropPolicies() {
        const int b = g_encPolicyArray_flag;
        for (int i = 0; i < g_numberOfEncPolicy[b]; ++i) {
            BCIPHER_DelKey(g_makeKeyArray[b][i]);
            g_makeKeyArray[b][i] = nullptr;
        }
        g_numberOfEncPolicy[b] = 0;
    }
    // Writes a row straight into the table. All rows name the column o/t/c and differ only in the
    // user, with encryption allowed and decryption left at 0. The helpers are static so that the
    // lambdas below can call them without capturing the test object.
    static void addEncPriv(const char *user) {
        K3EncPriv &r = g_encPrivArray[g_numberOfEncPriv++];
        memset(&r, 0, sizeof r);
        strcpy(r.user, user);
        strcpy(r.owner, "o");
        strcpy(r.table, "t");
        strcpy(r.column, "c");
        r.enc_priv = 1;
    }
    static void addAccess(const char *ip) {
        K3AccessPriv &r = g_accessPrivArray[g_numberOfAccessPriv++];
        memset(&r, 0, sizeof r);
        strcpy(r.ip, ip);
        strcpy(r.user, "u");
        strcpy(r.owner, "o");
        strcpy(r.table, "t");
        strcpy(r.column, "c");
        r.priv = 1;
    }
    // Rules go in through K3QueryPriv::insert and not by a direct write to the array. The type -1
    // stands for no thread statement. The ASSERT leaves only this helper, not the test that called
    // it.
    static void addRule(const char *pattern) {
        K3QueryPriv q;
        q.queryType = 0;
        q.p_queryType = -1;
        q.queryPattern = pattern;
        q.decAction = 1;
        q.encAction = 0;
        ASSERT_TRUE(K3QueryPriv::insert(q));
    }
};

// Each object's own -1 warning: another process saved the file since this one loaded it.
TEST_F(SaveCommandsTest, AnotherWritersSaveIsNotOverwritten) {
    // One row for each kind of setting. The file comparison and the expected text are per row
    // because each object names itself differently in its warning.
    struct {
        const char *line;
        std::function<int()> otherWriter;  // runs in a child: loads, edits, saves
        std::function<void()> edit;        // this console's unsaved edit
        const char *file;
        const char *out;
    } cases[] = {
        {"SAVE POLICY",
         [] {
             addPolicy("Other");
             return K3_SavePolicyInfo();
         },
         [] { addPolicy("Mine"); }, "policy",
         "SAVE POLICY \nWARNING!!! PolicyInfo Settings have been changed. Saving cancelled.\n"},
        {"SAVE COLUMN",
         [] {
             addColumn("o", "t", "other", "P");
             return K3_SaveColumnInfo();
         },
         [] { addColumn("o", "t", "mine", "P"); }, "column",
         "SAVE COLUMN \nWARNING!!! ColumnInfo Settings have been changed. Saving cancelled.\n"},
        {"SAVE PRIV ENC",
         [] {
             addEncPriv("other");
             return K3_SaveEncPrivInfo();
         },
         [] { addEncPriv("mine"); }, "encpriv",
         "SAVE PRIV ENC\nWARNING!!! EncPrivInfo Settings have been changed. Saving cancelled.\n"},
        {"SAVE PRIV ACCESS",
         [] {
             addAccess("10.0.0.1");
             return K3_SaveAccessPrivInfo();
         },
         [] { addAccess("10.0.0.2"); }, "access",
         "SAVE PRIV ACCESS\nWARNING!!! AccessPrivInfo Settings have been changed. Saving "
         "cancelled.\n"},
        {"SAVE PRIV QUERY",
         [] {
             addRule("other");
             return K3_SaveQueryPrivInfo();
         },
         [] { addRule("mine"); }, "querypriv",
         "SAVE PRIV QUERY\nWARNING!!! QUERYPrivInfo Settings have been changed. Saving "
         "cancelled.\n"},
    };
    // The column rows need the policy they name on disk.
    addPolicy("P");
    // P has to be on disk before the loop, since each round reloads all tables from the files and
    // would lose a policy held only in memory.
    ASSERT_EQ(K3_SavePolicyInfo(), 0);
    for (auto &c : cases) {
        // The order of the steps matters. Loading first ties this console to the file as it was;
        // the child then replaces that file, and only after that does this console edit and save.
        // A load after the child's save would make the console current again, and its save would
        // go through. The load also drops the edit left by the round before.
        ASSERT_EQ(K3_LoadAllInfo(), 0);
        ASSERT_EQ(inChild(c.otherWriter), 0) << c.line;
        const std::string theirs = readFile(conf(c.file));
        c.edit();
        bool failed = false;
        // 99 is a value no case expects, so the check for 0 shows that the result was really set.
        // The cancelled save returns 0, and only the failed flag tells a batch run about it.
        int rc = 99;
        EXPECT_EQ(run(c.line, &failed, &rc), c.out);
        EXPECT_EQ(rc, 0) << c.line;
        EXPECT_TRUE(failed) << c.line << ": a batch run must end with status 3";
        EXPECT_EQ(readFile(conf(c.file)), theirs) << c.line;
    }
    // The edit stays in memory; RELOAD then shows the other writer's rule instead.
    ASSERT_EQ(g_numberOfQueryPriv, 1);
    // The query rules are the last case, so no later load has replaced the edit yet.
    EXPECT_EQ(g_queryPriv[0].queryPriv.queryPattern, "mine");
    // Starts as true so that the check below proves a successful command clears it.
    bool failed = true;
    EXPECT_EQ(run("reload priv query", &failed), "RELOAD PRIV QUERY\n");
    EXPECT_FALSE(failed);
    ASSERT_EQ(g_numberOfQueryPriv, 1);
    EXPECT_EQ(g_queryPriv[0].queryPriv.queryPattern, "other");
}

// A column is orphaned when the policy it names is not in the policy set. The first SAVE ALL is a
// good one and gives the file contents that everything later is compared with.
TEST_F(SaveCommandsTest, SaveAllRefusedForAnOrphanedColumnSavesNothing) {
    addPolicy("P");
    addColumn("o", "t", "c", "P");
    ASSERT_EQ(run("SAVE ALL"), "SAVE ALL \n");
    std::map<std::string, std::string> before;
    for (const char *f : {"policy", "column", "encpriv", "access", "querypriv"})
        before[f] = readFile(conf(f));
    // Every table edited, and the column's policy gone from the set.
    dropPolicies();
    // Column c still names P, which is gone, while column d names Q, which exists. One orphan
    // among good rows is enough for the refusal.
    addPolicy("Q");
    addColumn("o", "t", "d", "Q");
    addEncPriv("u");
    addAccess("10.0.0.1");
    addRule("x");
    g_decryptDenyMode = K3_DECRYPT_DENY_MASKING;
    bool failed = false;
    int rc = 0;
    EXPECT_EQ(run("SAVE ALL", &failed, &rc),
              "SAVE ALL \nWARNING!!! The policies you use does not exist in new policy info.\n"
              "error: \nUsage : SAVE ALL\n");
    // Unlike the warning about a changed file, this refusal returns -1 and brings the usage text
    // with it.
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(failed);
    // All five files must be unchanged, including those whose tables have nothing wrong, so the
    // check has to come before the first write.
    for (const auto &f : before) EXPECT_EQ(readFile(conf(f.first.c_str())), f.second) << f.first;
    EXPECT_EQ(run("SAVE POLICY", &failed, &rc),
              "SAVE POLICY \nWARNING!!! The policies you use does not exist in new policy info.\n"
              "error: \nUsage : SAVE POLICY\n");
    EXPECT_EQ(g_numberOfEncColumn, 2);  // nothing lost in memory
}

// A column bound elsewhere after this console loaded: deleting its policy here and saving
// would leave the binding without a key.
TEST_F(SaveCommandsTest, PolicySaveSeesColumnsAnotherWriterBound) {
    addPolicy("P");
    addPolicy("Q");
    ASSERT_EQ(run("SAVE POLICY"), "SAVE POLICY \n");
    // The child binds a column to P on disk while this process still has no column in memory. The
    // refusal below can therefore come only from the column file, not from the table held here.
    ASSERT_EQ(inChild([] {
                  K3_LoadAllInfo();
                  addColumn("o", "t", "c", "P");
                  return K3_SaveColumnInfo();
              }),
              0);
    // Delete P the way the console does: the last row moves into its place.
    const int b = g_encPolicyArray_flag;
    g_encPolicyArray[b][0] = g_encPolicyArray[b][1];
    // Swapped and not copied, so that each key handle stays in exactly one slot. Q's key now sits
    // beside Q's row at index 0, and P's key lies past the new count.
    std::swap(g_makeKeyArray[b][0], g_makeKeyArray[b][1]);
    g_numberOfEncPolicy[b] = 1;
    const std::string policyFile = readFile(conf("policy"));
    int rc = 0;
    EXPECT_EQ(run("SAVE POLICY", nullptr, &rc),
              "SAVE POLICY \nWARNING!!! The policies you use does not exist in new policy info.\n"
              "error: \nUsage : SAVE POLICY\n");
    EXPECT_EQ(readFile(conf("policy")), policyFile);
}

TEST_F(SaveCommandsTest, SaveAllGoesOnAfterAChangedFile) {
    // This console has not loaded the policy file since the child wrote it, so its own policy save
    // will be cancelled.
    ASSERT_EQ(inChild([] {
                  addPolicy("Other");
                  return K3_SavePolicyInfo();
              }),
              0);
    addEncPriv("u");
    addAccess("10.0.0.9");
    addRule("r");
    bool failed = false;
    EXPECT_EQ(run("SAVE ALL", &failed),
              "SAVE ALL \nWARNING!!! PolicyInfo Settings have been changed. Saving cancelled.\n");
    EXPECT_TRUE(failed);
    // The child loads from disk, so the three counts prove that the tables after the cancelled
    // policy save were written to their files.
    ASSERT_EQ(inChild([] {
                  return K3_LoadAllInfo() == 0 && g_numberOfEncPriv == 1 &&
                                 g_numberOfAccessPriv == 1 && g_numberOfQueryPriv == 1
                             ? 0
                             : 1;
              }),
              0);
    // SAVE ALL's own wording for the query rules.
    ASSERT_EQ(inChild([] {
                  // The child loads first so that its own save is accepted. That leaves the rule
                  // file newer than the one this console knows.
                  K3_LoadAllInfo();
                  addRule("other");
                  return K3_SaveQueryPrivInfo();
              }),
              0);
    // Takes in the other writer's policy file, so the policy warning does not come again and the
    // rule warning stands alone in the expected output.
    ASSERT_EQ(K3_LoadPolicyInfo(""), 0);
    EXPECT_EQ(
        run("SAVE ALL", &failed),
        "SAVE ALL \nWARNING!!! QueryPrivInfo Settings have been changed. Saving cancelled.\n");
    EXPECT_TRUE(failed);
    EXPECT_EQ(run("SAVE ALL x"), kParamMsg + "Usage : SAVE ALL\n");
}

// Saving while the lock file is a directory fails (also as root); a corrupt file is not loaded.
TEST_F(SaveCommandsTest, FailedSaveAndLoadAreReportedAndNothingIsLost) {
    ASSERT_EQ(K3_SaveColumnInfo(), 0);  // the lock file exists now
    const std::string lock = dir + "/conf/column.lock";
    ASSERT_EQ(unlink(lock.c_str()), 0);
    // A directory in place of the lock file cannot be opened for writing even by root, whereas
    // permission bits would not stop root.
    ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
    addPolicy("P");
    addColumn("o", "t", "c", "P");
    bool failed = false;
    int rc = 99;
    EXPECT_EQ(run("SAVE COLUMN", &failed, &rc),
              "SAVE COLUMN \nERROR : ColumnInfo could not be saved (result 1); the settings in "
              "memory are kept.\n");
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(failed);
    EXPECT_EQ(g_numberOfEncColumn, 1);

    addEncPriv("kept");
    // Replaces the file on disk while the row "kept" exists only in memory. A reload that emptied
    // the table before it had read the file would lose that row.
    writeFile(conf("encpriv"), "krel-settings\t1\tencpriv\ngarbage\n");
    EXPECT_EQ(run("RELOAD PRIV ENC", &failed),
              "RELOAD PRIV ENC\nERROR : EncPrivInfo could not be reloaded (result 1); the "
              "settings in memory are unchanged.\n");
    EXPECT_TRUE(failed);
    ASSERT_EQ(g_numberOfEncPriv, 1);
    EXPECT_STREQ(g_encPrivArray[0].user, "kept");
    // RELOAD ALL loads every other file and still counts as failed.
    EXPECT_EQ(run("RELOAD ALL", &failed),
              "RELOAD ALL \nERROR : EncPrivInfo could not be reloaded (result 1); the settings in "
              "memory are unchanged.\n");
    EXPECT_TRUE(failed);
    // The column added above was never written, because its save failed. The count going from 1 to
    // 0 shows that the column table was reloaded although the encryption privileges were not.
    EXPECT_EQ(g_numberOfEncColumn, 0);  // the column file on disk is empty
    EXPECT_EQ(g_numberOfEncPriv, 1);
}

TEST_F(SaveCommandsTest, RecoverReadsTheVersionBeforeTheLastSave) {
    // A backup that does not exist yet is no failure: the flag must be cleared and the result must
    // be 0.
    bool failed = true;
    int rc = 99;
    EXPECT_EQ(run("RECOVER PRIV ACCESS", &failed, &rc),
              "RECOVER PRIV ACCESS\nAccessPriv`s backup file is not created yet.\n");
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(failed);
    // Called directly, the function tells a missing backup apart with -2, a code that the command
    // does not pass on.
    EXPECT_EQ(_Recover(K3_LoadAccessPrivInfo, "AccessPriv"), -2);
    // Column before policy; every recovery runs.
    EXPECT_EQ(run("RECOVER ALL"),
              "RECOVER ALL \nColumnInfo`s backup file is not created yet.\n"
              "Policy`s backup file is not created yet.\nEncPriv`s backup file is not created "
              "yet.\nAccessPriv`s backup file is not created yet.\nQueryPriv`s backup file is not "
              "created yet.\n");

    // Two saves are needed. The first writes one row with deny prior, and the second writes two
    // rows with allow prior and turns the first version into the backup.
    addAccess("10.0.0.1");
    g_accessControlMode = K3_ACCESS_DENY_PRIOR;
    EXPECT_EQ(run("SAVE PRIV ACCESS"), "SAVE PRIV ACCESS\n");
    addAccess("10.0.0.2");
    g_accessControlMode = K3_ACCESS_ALLOW_PRIOR;
    EXPECT_EQ(run("SAVE PRIV ACCESS"), "SAVE PRIV ACCESS\n");
    EXPECT_EQ(run("RECOVER PRIV ACCESS", &failed), "RECOVER PRIV ACCESS\n");
    EXPECT_FALSE(failed);
    ASSERT_EQ(g_numberOfAccessPriv, 1);
    EXPECT_STREQ(g_accessPrivArray[0].ip, "10.0.0.1");
    // The access mode comes back along with the rows, so a recovery returns the whole saved state
    // and not just the table.
    EXPECT_EQ(g_accessControlMode, K3_ACCESS_DENY_PRIOR);
    // Only memory changed; SAVE writes it back as the current file.
    EXPECT_EQ(run("RELOAD PRIV ACCESS"), "RELOAD PRIV ACCESS\n");
    // Two rows again: the recovery left the current file alone, and a reload undoes it.
    EXPECT_EQ(g_numberOfAccessPriv, 2);
    EXPECT_EQ(run("RECOVER PRIV ACCESS"), "RECOVER PRIV ACCESS\n");
    EXPECT_EQ(run("SAVE PRIV ACCESS"), "SAVE PRIV ACCESS\n");
    // Read in a child from the current file, which now holds the recovered single row. A failed
    // load gives 9, which cannot be mistaken for the right count.
    ASSERT_EQ(inChild([] { return K3_LoadAccessPrivInfo("") == 0 ? g_numberOfAccessPriv : 9; }), 1);

    // A damaged backup is reported and counts as failed.
    writeFile(conf("access") + ".backup", "damaged");
    // The damaged backup must not touch memory, so the one recovered row is still there
    // afterwards.
    EXPECT_EQ(run("RECOVER PRIV ACCESS", &failed),
              "RECOVER PRIV ACCESS\nRecover AccessPriv error\n");
    EXPECT_TRUE(failed);
    EXPECT_EQ(g_numberOfAccessPriv, 1);
}

TEST_F(SaveCommandsTest, EveryCommandRefusesParameters) {
    for (const char *family : {"SAVE", "RELOAD", "RECOVER"})
        for (const char *object :
             {"ALL", "COLUMN", "POLICY", "PRIV ACCESS", "PRIV ENC", "PRIV QUERY"}) {
            std::string words = std::string(family) + " " + object;
            // The row exists only in memory, so a RELOAD or RECOVER that ran in spite of the extra
            // word would change the count. A SAVE that ran would show in the output.
            addAccess("10.0.0.1");
            int before = g_numberOfAccessPriv;
            bool failed = false;
            EXPECT_EQ(run(words + " now", &failed), kParamMsg + "Usage : " + words + "\n");
            EXPECT_TRUE(failed);
            EXPECT_EQ(g_numberOfAccessPriv, before) << words;
        }
}

}  // namespace
