// Key-management modes: the transition table, an unreachable server, DISABLE discarding the
// keys, and the refresh the policy reports run first.
#include <sys/stat.h>

#include "commands.h"
#include "console_test_util.h"
#include "krel_fixture.h"

using console_test::buildTree;
using console_test::runLine;
using krel_test::inChild;
using krel_test::readFile;
using krel_test::writeFile;

namespace {

// The key-management server is played by one file, kms/policy.krel under the install directory:
// serverHas writes it, serverGone removes it, and a test that calls neither runs with the server
// unreachable. g_kmsMode is a global, so it is put back both before and after a test.
class KmsTest : public krel_test::InstallTest {
protected:
    void SetUp() override {
        setenv("KREL_PLUME_CONF", "/nonexistent/plume.xml", 1);
        InstallTest::SetUp();
        buildTree();
        g_kmsMode = K3_NO_KMS_MODE;
    }
    void TearDown() override {
        g_kmsMode = K3_NO_KMS_MODE;
        InstallTest::TearDown();
    }
    int active() const { return g_numberOfEncPolicy[g_encPolicyArray_flag]; }
    std::string activeIds() const {
        std::string ids;
        for (int i = 0; i < active(); ++i)
            ids += std::string(g_encPolicyArray[g_encPolicyArray_flag][i].policyID) + " ";
        return ids;
    }
    // The server's set: policies written under this install's key-encryption key by a child
    // working on a second install directory that shares the key folder.
    void serverHas(std::initializer_list<const char *> ids) {
        const std::string srv = dir + "-srv";
        mkdir(srv.c_str(), 0700);
        mkdir((srv + "/conf").c_str(), 0700);
        (void)!symlink((dir + "/key").c_str(), (srv + "/key").c_str());
        // A second call in the same test finds the directories and the link in place; removing the
        // old file makes the new ids replace the earlier set instead of adding to it.
        unlink((srv + "/conf/policy.krel").c_str());
        std::vector<std::string> names(ids.begin(), ids.end());
        // The environment variable and the tables change in the child alone, so the test's own
        // tables and mode are untouched. A result of 9 marks a failed load.
        ASSERT_EQ(inChild([&] {
                      setenv("KREL_INST_HOME", srv.c_str(), 1);
                      if (K3_LoadPolicyInfo("") != 0) return 9;  // an empty set to start from
                      for (const std::string &n : names) addPolicy(n.c_str());
                      return K3_SavePolicyInfo();
                  }),
                  0);
        mkdir((dir + "/kms").c_str(), 0700);
        writeFile(dir + "/kms/policy.krel", readFile(srv + "/conf/policy.krel"));
    }
    void serverGone() { unlink((dir + "/kms/policy.krel").c_str()); }
    static std::string refresh(bool detailed) {
        testing::internal::CaptureStdout();
        K3_KmsRefresh(detailed);
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

// The rule about the mode comes before the rule about the content: from CACHED with a policy
// present, ONLY gets this text and not kNotEmpty.
const char kDirect[] =
    "error: You cannot change to KMS ONLY or CACHED mode directly. But you must change to KMS "
    "Disable mode first and KMS ONLY or CACHED Mode.\n\n";
const char kNotEmpty[] =
    "error: You cannot use TQ-KMS unless the number of local policies and columns is none.\n\n";
// Policies alone do not stop DISABLE, which drops them; a column does, since it names a policy
// that would be gone.
const char kColumns[] =
    "error: You cannot change to KMS Disable mode unless the number of columns is none.\n\n";

TEST_F(KmsTest, TransitionTable) {
    enum Content { EMPTY, POLICY, COLUMN };
    struct Case {
        K3KmsMode from;
        Content content;
        const char *command;
        const char *out;  // refusal text; empty: accepted
        K3KmsMode to;
        int policies;  // afterwards
    };
    const char *ONLY = "SET ENV KMS ONLY", *CACHED = "SET ENV KMS CACHED",
               *DISABLE = "SET ENV KMS DISABLE";
    const K3KmsMode N = K3_NO_KMS_MODE, O = K3_ONLY_KMS_MODE, C = K3_CACHED_KMS_MODE;
    // Asking for the mode already set is not a no-op: with empty tables it fetches again, so {O,
    // EMPTY, ONLY} ends with 2 policies, and DISABLE in mode N still drops the policy L1.
    const Case cases[] = {
        {N, EMPTY, ONLY, "", O, 2},           {N, POLICY, ONLY, kNotEmpty, N, 1},
        {N, COLUMN, ONLY, kNotEmpty, N, 1},   {N, EMPTY, CACHED, "", C, 2},
        {N, POLICY, CACHED, kNotEmpty, N, 1}, {N, EMPTY, DISABLE, "", N, 0},
        {N, POLICY, DISABLE, "", N, 0},       {N, COLUMN, DISABLE, kColumns, N, 1},
        {O, EMPTY, ONLY, "", O, 2},           {O, POLICY, ONLY, kNotEmpty, O, 1},
        {O, EMPTY, CACHED, kDirect, O, 0},    {O, POLICY, DISABLE, "", N, 0},
        {O, COLUMN, DISABLE, kColumns, O, 1}, {C, EMPTY, ONLY, kDirect, C, 0},
        {C, POLICY, ONLY, kDirect, C, 1},     {C, EMPTY, CACHED, "", C, 2},
        {C, COLUMN, CACHED, kNotEmpty, C, 1}, {C, POLICY, DISABLE, "", N, 0},
        {C, COLUMN, DISABLE, kColumns, C, 1},
    };
    // The server answers throughout, so a refusal comes from the transition rules and not from a
    // failed fetch; two policies afterwards mean the fetch took place.
    serverHas({"S1", "S2"});
    for (const Case &c : cases) {
        krel_test::resetTables();
        g_kmsMode = c.from;
        if (c.content != EMPTY) addPolicy("L1");
        if (c.content == COLUMN) addColumn("o", "t", "c", "L1");
        // An accepted command is echoed; a refused one gives its text and the usage. The refusal
        // texts end with two line feeds, so an empty line stands before "Usage : ".
        const std::string expected = c.out[0] == '\0'
                                         ? std::string(c.command) + "\n"
                                         : std::string(c.out) + "Usage : " + c.command + "\n";
        int rc = 99;
        std::string label =
            std::to_string(c.from) + " " + c.command + " " + std::to_string(c.content);
        EXPECT_EQ(runLine(c.command, &rc), expected) << label;
        EXPECT_EQ(rc, c.out[0] == '\0' ? 0 : -1) << label;
        EXPECT_EQ(g_kmsMode, c.to) << label;
        EXPECT_EQ(active(), c.policies) << label;
        if (c.policies == 2) {
            EXPECT_EQ(activeIds(), "S1 S2 ") << label;
        }
    }
    const std::string params =
        "error: Required informations are invalid. Please check usage and try again.\n"
        "Usage : ";
    // The last case left CACHED mode with a column, where all three commands would be refused for
    // reasons of their own; the parameter check still answers first.
    for (const char *words : {ONLY, CACHED, DISABLE})
        EXPECT_EQ(runLine(std::string(words) + " x"), params + words + "\n");
}

// A failed fetch fails the command and changes nothing, so the next SAVE POLICY does not store
// a mode whose policies never arrived.
TEST_F(KmsTest, UnreachableServerLeavesTheModeAsItWas) {
    const struct {
        K3KmsMode from;
        const char *command;
    } cases[] = {
        {K3_NO_KMS_MODE, "SET ENV KMS ONLY"},
        {K3_NO_KMS_MODE, "set env kms cached"},
        {K3_ONLY_KMS_MODE, "SET ENV KMS ONLY"},
        {K3_CACHED_KMS_MODE, "SET ENV KMS CACHED"},
    };
    for (const auto &c : cases) {
        g_kmsMode = c.from;
        Command::failed = false;
        EXPECT_EQ(runLine(c.command),
                  "ERROR : Failed to get Policies from TQ-KMS. The key-management mode is "
                  "unchanged.\n")
            << c.command;
        EXPECT_TRUE(Command::failed) << c.command;
        EXPECT_EQ(g_kmsMode, c.from) << c.command;
        EXPECT_EQ(active(), 0) << c.command;
    }
    g_kmsMode = K3_NO_KMS_MODE;
    runLine("SET ENV KMS ONLY");
    EXPECT_EQ(runLine("SAVE POLICY"), "SAVE POLICY \n");
    // Memory now holds a mode the file does not, so the load must bring back the saved one.
    // Without this line the check would pass even if the load left the mode alone.
    g_kmsMode = K3_CACHED_KMS_MODE;
    ASSERT_EQ(K3_LoadPolicyInfo(""), 0);
    EXPECT_EQ(g_kmsMode, K3_NO_KMS_MODE) << "the saved file holds the mode it had";
}

// In this mode a failed fetch is reported as an error, not as a warning with local data in its
// place. The mode stays, so the next refresh fetches anew and prints nothing when it succeeds.
TEST_F(KmsTest, OnlyModeReportRefreshTriesAgain) {
    g_kmsMode = K3_ONLY_KMS_MODE;
    EXPECT_EQ(refresh(false), "ERROR : Failed to get Policies from TQ-KMS.\n");
    EXPECT_EQ(g_kmsMode, K3_ONLY_KMS_MODE);
    serverHas({"S1"});
    EXPECT_EQ(refresh(false), "");
    EXPECT_EQ(activeIds(), "S1 ");
}

TEST_F(KmsTest, DisableDiscardsEveryPolicyAndKey) {
    addPolicy("A");
    addPolicy("B", K3_ALG_SEED);
    addPolicy("C", K3_ALG_ARIA256);
    const int b = g_encPolicyArray_flag;
    ASSERT_NE(g_makeKeyArray[b][0], nullptr);
    EXPECT_EQ(runLine("SET ENV KMS DISABLE"), "SET ENV KMS DISABLE\n");
    EXPECT_EQ(active(), 0);
    for (int i = 0; i < K3_MAX_ROWS; ++i) ASSERT_EQ(g_makeKeyArray[b][i], nullptr) << i;
    static const K3EncPolicyInfo zero{};
    // Setting the count to 0 is not enough: the rows themselves must be zeroed, byte for byte.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(memcmp(&g_encPolicyArray[b][i], &zero, sizeof zero), 0) << "row " << i;
    // Again with nothing left: no key is released twice.
    EXPECT_EQ(runLine("SET ENV KMS DISABLE"), "SET ENV KMS DISABLE\n");
}

TEST_F(KmsTest, CachedRefreshWarnings) {
    ASSERT_EQ(unlink(conf("policy").c_str()), 0);
    // A missing file loads with result 0, as an empty set. A load can also overwrite g_kmsMode, so
    // CACHED is chosen after it.
    ASSERT_EQ(K3_LoadPolicyInfo(""), 0);
    g_kmsMode = K3_CACHED_KMS_MODE;
    serverHas({"S1"});
    // No local file yet: each report has its own advice.
    EXPECT_EQ(refresh(false),
              "WARNING : Local policy info does not exist. You should save policy before you "
              "use.\n");
    EXPECT_EQ(refresh(true),
              "WARNING : Local policy info does not exist. You should use Sync with KMS.\n");
    EXPECT_EQ(activeIds(), "S1 ");
    ASSERT_EQ(K3_SavePolicyInfo(), 0);  // the cache now equals the server
    EXPECT_EQ(refresh(false), "");
    // The server gains S2 while the saved file still holds S1: the refresh warns of the mismatch,
    // yet the server's set is the one in use afterwards.
    serverHas({"S1", "S2"});
    EXPECT_EQ(refresh(false),
              "WARNING : Cached local Policy info and TQ-KMS policy info mismatched.\n");
    EXPECT_EQ(activeIds(), "S1 S2 ");
    // With the server gone the local file is read instead, which brings the set back to S1; S2 was
    // never saved.
    serverGone();
    EXPECT_EQ(refresh(false),
              "WARNING : Failed to get Policies from TQ-KMS. Local policy info loaded.\n"
              "WARNING : Cached local Policy info and TQ-KMS policy info mismatched.\n");
    EXPECT_EQ(activeIds(), "S1 ");
    EXPECT_EQ(g_kmsMode, K3_CACHED_KMS_MODE);
}

// Reading the cache keeps unsaved log switches and never lets a later save overwrite another
// writer's policy file unwarned.
TEST_F(KmsTest, CachedRefreshKeepsEditsAndTheSaveBaseline) {
    g_kmsMode = K3_CACHED_KMS_MODE;
    serverHas({"S1"});
    // Fetch and save make the file equal to the server's set, and this save is the baseline that
    // the SAVE POLICY below is measured against.
    ASSERT_EQ(K3_GetPolicyInfoFromKMS(), 0);
    ASSERT_EQ(K3_SavePolicyInfo(), 0);
    g_logInfo.denyLog = 1;
    g_logInfo.queryLog = 1;
    EXPECT_EQ(refresh(false), "");
    EXPECT_EQ(g_logInfo.denyLog, 1);
    EXPECT_EQ(g_logInfo.queryLog, 1);

    // Another process saves to the same file. It changes a log switch and no policy, so the
    // policies still match and the refresh below stays silent.
    ASSERT_EQ(inChild([] {
                  K3_LoadPolicyInfo("");
                  g_logInfo.accessLog = 1;
                  return K3_SavePolicyInfo();
              }),
              0);
    const std::string theirs = readFile(conf("policy"));
    // This refresh must not count as having seen the changed file: the save that follows still has
    // to notice the other writer's version, and cancel.
    EXPECT_EQ(refresh(false), "");
    EXPECT_EQ(
        runLine("SAVE POLICY"),
        "SAVE POLICY \nWARNING!!! PolicyInfo Settings have been changed. Saving cancelled.\n");
    EXPECT_EQ(readFile(conf("policy")), theirs);
    EXPECT_EQ(g_logInfo.denyLog, 1);
}

// With a key-management server the policies are the server's: the console neither creates nor
// deletes them, and both policy reports refresh from the server before printing.
TEST_F(KmsTest, PoliciesBelongToTheServer) {
    for (K3KmsMode mode : {K3_ONLY_KMS_MODE, K3_CACHED_KMS_MODE}) {
        g_kmsMode = mode;
        EXPECT_EQ(runLine("CREATE POLICY P1\"SEED\"FIV"),
                  "error: You cannot create policy info. If you want to create policy, you should "
                  "use TQ-KMS.\n\n");
        EXPECT_EQ(runLine("DELETE POLICY P1"),
                  "error: You cannot delete policy info. If you want to delete policy, you should "
                  "use TQ-KMS.\n\n");
        // The handlers' own result, which the parser folds into its error line.
        char msg[kMsgSize];
        Params create = {"P1", "SEED", "FIV"}, del = {"P1"};
        // -10 makes the parser print the error line without the usage text, where -1 would add it.
        EXPECT_EQ(CreateEncPolicy(create, msg), -10);
        EXPECT_EQ(DeleteEncPolicy(del, msg), -10);
    }
    g_kmsMode = K3_ONLY_KMS_MODE;
    EXPECT_EQ(active(), 0);
    std::string out = runLine("SHOW POLICY");
    EXPECT_EQ(out.rfind("ERROR : Failed to get Policies from TQ-KMS.\n", 0), 0u) << out;
    serverHas({"S1", "S2"});
    out = runLine("SHOW POLICY S2");
    EXPECT_EQ(out.rfind("\n---<< Policy Info >>----------------------\n  Policy ID: S2 \n", 0), 0u)
        << out;
    // The report asked for S2 alone, but the refresh took over the whole set.
    EXPECT_EQ(activeIds(), "S1 S2 ");
}

}  // namespace
