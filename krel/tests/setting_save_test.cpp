// Saves never write what their load would refuse, the policy save sees bindings another process
// made, lock files are never followed, and files that cannot be loaded are reported once per
// version.
#include <fcntl.h>

#include <functional>
#include <vector>

#include "krel_fixture.h"

using krel_test::inChild;
using krel_test::InstallTest;
using krel_test::readFile;
using krel_test::writeFile;

namespace {

// Every file of the install's conf directory, by name.
std::vector<std::string> confTexts(const std::string &dir) {
    std::vector<std::string> out;
    for (const char *f :
         {"policy", "column", "encpriv", "access", "querypriv", "admin", "tableinfo"})
        out.push_back(readFile(dir + "/conf/" + f + ".krel"));
    return out;
}

void fillRows() {
    K3EncColumnInfo &c = g_encColumnInfoArray[0];
    memset(&c, 0, sizeof c);
    strcpy(c.owner, "o");
    strcpy(c.table, "t");
    strcpy(c.column, "c");
    strcpy(c.policyID, "P");
    g_numberOfEncColumn = 1;
    K3EncPriv &e = g_encPrivArray[0];
    memset(&e, 0, sizeof e);
    strcpy(e.user, "u");
    e.enc_priv = 1;
    g_numberOfEncPriv = 1;
    K3AccessPriv &a = g_accessPrivArray[0];
    memset(&a, 0, sizeof a);
    strcpy(a.ip, "10.0.0.1");
    a.priv = 1;
    g_numberOfAccessPriv = 1;
    K3TableInfo &t = g_tableInfo[0];
    memset(&t, 0, sizeof t);
    strcpy(t.owner, "o");
    strcpy(t.table, "t");
    strcpy(t.demigrationCmd, "cmd");
    g_numberOftableInfo = 1;
    K3QueryPriv q;
    q.queryType = 3;
    q.p_queryType = -1;
    q.queryPattern = "^select";
    q.decAction = 1;
    ASSERT_TRUE(K3QueryPriv::insert(q));
}

// Stores a number the mode's enumeration does not name, as a 32-bit editor may.
template <class E>
void setRaw(E &mode, int v) {
    static_assert(sizeof(E) == sizeof(int), "32-bit modes");
    memcpy(&mode, &v, sizeof v);
}

}  // namespace

// Each case breaks one rule of its file in memory, as an editor that writes the tables directly
// could: the save refuses (1) and leaves every file as it was, and the files still load.
TEST_F(InstallTest, ASaveRefusesWhatItsLoadWouldRefuse) {
    addPolicy("P");
    fillRows();
    int (*const saves[])() = {K3_SavePolicyInfo,     K3_SaveColumnInfo,    K3_SaveEncPrivInfo,
                              K3_SaveAccessPrivInfo, K3_SaveQueryPrivInfo, K3_SaveUserInfo,
                              K3_SaveTableInfo};
    for (auto save : saves) ASSERT_EQ(save(), 0);
    std::vector<std::string> before = confTexts(dir);
    auto pol = [] { return &g_encPolicyArray[g_encPolicyArray_flag][0]; };
    struct Case {
        const char *what;
        int (*save)();
        std::function<void()> breakIt;
    };
    // clang-format off
    const Case cases[] = {
        {"policy encPos -1", K3_SavePolicyInfo, [&] { pol()->encPos = -1; }},
        {"policy encLen -1", K3_SavePolicyInfo, [&] { pol()->encLen = -1; }},
        {"policy key length not the algorithm's", K3_SavePolicyInfo, [&] { pol()->keyLength = 24; }},
        {"policy block mode 12", K3_SavePolicyInfo, [&] { pol()->blockMode = 12; }},
        {"policy encoding 3", K3_SavePolicyInfo, [&] { pol()->strMode = 3; }},
        {"policy flag length 17", K3_SavePolicyInfo, [&] { pol()->encFlagLen = 17; }},
        {"policy id with a dash", K3_SavePolicyInfo, [&] { strcpy(pol()->policyID, "a-b"); }},
        {"policy id twice", K3_SavePolicyInfo, [&] { addPolicy("P"); }},
        {"key-management mode 3", K3_SavePolicyInfo, [] { setRaw(g_kmsMode, 3); }},
        {"log switch 2", K3_SavePolicyInfo, [] { g_logInfo.queryLog = 2; }},
        {"policy count above capacity", K3_SavePolicyInfo,
         [] { g_numberOfEncPolicy[g_encPolicyArray_flag] = K3_MAX_ROWS + 1; }},
        {"column owner without an end", K3_SaveColumnInfo,
         [] { memset(g_encColumnInfoArray[0].owner, 'x', sizeof g_encColumnInfoArray[0].owner); }},
        {"negative column count", K3_SaveColumnInfo, [] { g_numberOfEncColumn = -1; }},
        {"encrypt privilege 2", K3_SaveEncPrivInfo, [] { g_encPrivArray[0].enc_priv = 2; }},
        {"decrypt-deny mode 4", K3_SaveEncPrivInfo, [] { setRaw(g_decryptDenyMode, 4); }},
        {"access privilege -1", K3_SaveAccessPrivInfo, [] { g_accessPrivArray[0].priv = -1; }},
        {"ip without an end", K3_SaveAccessPrivInfo,
         [] { memset(g_accessPrivArray[0].ip, '1', sizeof g_accessPrivArray[0].ip); }},
        {"access mode 2", K3_SaveAccessPrivInfo, [] { setRaw(g_accessControlMode, 2); }},
        {"double-encrypt mode 2", K3_SaveQueryPrivInfo, [] { g_doubleEncryptMode = 2; }},
        {"query type 150", K3_SaveQueryPrivInfo, [] { g_queryPriv[0].queryPriv.queryType = 150; }},
        {"pattern that does not compile", K3_SaveQueryPrivInfo, [] { g_queryPriv[0].queryPriv.queryPattern = "(["; }},
        {"administrator without a name", K3_SaveUserInfo, [] { g_userInfo[0].id[0] = '\0'; }},
        {"sixteen administrators", K3_SaveUserInfo,
         [] {
             for (int i = 1; i < K3_MAX_USERS; ++i) snprintf(g_userInfo[i].id, 65, "adm%d", i);
             g_numberOfUserInfo = K3_MAX_USERS;
         }},
        {"table owner without an end", K3_SaveTableInfo,
         [] { memset(g_tableInfo[0].owner, 'o', sizeof g_tableInfo[0].owner); }},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt();
        EXPECT_EQ(c.save(), 1);
        EXPECT_EQ(confTexts(dir), before);
        // Back to what the files hold: they load, and a save of them goes through again.
        krel_test::resetTables();
        g_kmsMode = K3_NO_KMS_MODE;
        ASSERT_EQ(K3_LoadAllInfo(), 0);
        EXPECT_EQ(c.save(), 0);
        before = confTexts(dir);
    }
}

// A process that loaded before another bound a column to a policy must not save a set without
// that policy: the binding's values would lose their key.
TEST_F(InstallTest, PolicySaveSeesABindingSavedByAnotherProcess) {
    addPolicy("Keep");
    addPolicy("Bound");
    ASSERT_EQ(K3_SavePolicyInfo(), 0);
    ASSERT_EQ(K3_SaveColumnInfo(), 0);  // no columns yet, as this process knows it
    ASSERT_EQ(inChild([] {
                  krel_test::resetTables();
                  if (K3_LoadAllInfo() != 0) return 1;
                  addColumn("o", "t", "c", "Bound");
                  return K3_SaveColumnInfo() == 0 ? 0 : 2;
              }),
              0);
    // This process still knows no column; it drops "Bound" the way the console deletes a row.
    int b = g_encPolicyArray_flag;
    ASSERT_EQ(g_numberOfEncColumn, 0);
    ASSERT_STREQ(g_encPolicyArray[b][1].policyID, "Bound");
    g_numberOfEncPolicy[b] = 1;
    const std::string before = readFile(conf("policy"));
    EXPECT_EQ(K3_SavePolicyInfo(), -3);
    EXPECT_EQ(readFile(conf("policy")), before);
    // A set that keeps the bound policy is saved.
    g_numberOfEncPolicy[b] = 2;
    EXPECT_EQ(K3_SavePolicyInfo(), 0);
    // An unreadable column file cannot be checked: refused, not taken as "no bindings".
    writeFile(conf("column"), "damaged\n");
    g_numberOfEncPolicy[b] = 1;
    EXPECT_EQ(K3_SavePolicyInfo(), 1);
    g_numberOfEncPolicy[b] = 2;
}

TEST_F(InstallTest, SavingABufferLeavesTheActiveSetAndModeAlone) {
    addPolicy("Old");
    ASSERT_EQ(K3_SavePolicyInfo(), 0);
    int cur = g_encPolicyArray_flag, next = (cur + 1) % K3_POLICY_BUFFERS;
    g_encPolicyArray[next][0] = g_encPolicyArray[cur][0];
    BCipherKey *k = nullptr;
    ASSERT_TRUE(K3_AddPolicyInfo(&g_encPolicyArray[next][1], &k, "New", K3_ALG_AES, 0, nullptr,
                                 0xFFFFFFFFu, 0, 0, K3_BLOCK_CBC, K3_STR_BASE64, nullptr));
    g_makeKeyArray[next][1] = k;
    g_numberOfEncPolicy[next] = 2;
    EXPECT_EQ(K3_SavePolicySet(next, K3_CACHED_KMS_MODE), 0);
    EXPECT_EQ(g_encPolicyArray_flag, cur);
    EXPECT_EQ(g_kmsMode, K3_NO_KMS_MODE);
    EXPECT_EQ(K3_SavePolicySet(K3_POLICY_BUFFERS, 0), 1);
    EXPECT_EQ(K3_SavePolicySet(next, 3), 1) << "no such mode";
    // The file holds the buffer's set and the given mode.
    const K3EncPolicyInfo saved = g_encPolicyArray[next][1];
    krel_test::resetTables();
    ASSERT_EQ(K3_LoadAllInfo(), 0);
    int b = g_encPolicyArray_flag;
    ASSERT_EQ(g_numberOfEncPolicy[b], 2);
    EXPECT_EQ(memcmp(&g_encPolicyArray[b][1], &saved, sizeof saved), 0);
    EXPECT_EQ(g_kmsMode, K3_CACHED_KMS_MODE);
    g_kmsMode = K3_NO_KMS_MODE;
}

// A lock file planted as a symbolic link is not followed: the save fails and nothing is created
// where the link points.
TEST_F(InstallTest, LockFilesAreNeverFollowed) {
    const std::string target = dir + "/../planted";
    const std::string lock = dir + "/conf/column.lock";
    unlink(lock.c_str());
    ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
    addColumn("o", "t", "c", "P");
    EXPECT_EQ(K3_SaveColumnInfo(), 1);
    struct stat st;
    EXPECT_NE(lstat(target.c_str(), &st), 0);
    EXPECT_EQ(errno, ENOENT);
}

namespace {
std::vector<std::pair<std::string, std::string>> g_reports;
void captureReport(const char *path, const char *reason) { g_reports.emplace_back(path, reason); }
}  // namespace

// A file that cannot be loaded is reported with its path and reason once per version of the
// file, however often it is read; a new version, or the same damage after a good load, is
// reported again.
TEST_F(InstallTest, UnloadableFilesAreReportedOncePerVersion) {
    g_reports.clear();
    K3_SetLoadFailureHandler(captureReport);
    const std::string good = readFile(conf("column"));
    writeFile(conf("column"), "garbage\n");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(K3_ReloadAllInfoIfChanged(), 1);
    EXPECT_EQ(K3_LoadColumnInfo(""), 1);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].first, conf("column"));
    EXPECT_EQ(g_reports[0].second, "truncated (no checksum line)");
    // Another damage: a new version, a new report with its own reason.
    writeFile(conf("column"), good.substr(0, good.size() - 1));
    EXPECT_EQ(K3_ReloadAllInfoIfChanged(), 1);
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[1].second, "truncated (no final line end)");
    // A backup that cannot be read is the caller's to report.
    EXPECT_EQ(K3_LoadColumnInfo(".backup"), -2);
    writeFile(conf("column") + ".backup", "garbage\n");
    EXPECT_EQ(K3_LoadColumnInfo(".backup"), 1);
    EXPECT_EQ(g_reports.size(), 2u);
    // Mended, then damaged the same way as first: reported again.
    writeFile(conf("column"), good);
    EXPECT_EQ(K3_ReloadAllInfoIfChanged(), 0);
    writeFile(conf("column"), "garbage\n");
    EXPECT_EQ(K3_ReloadAllInfoIfChanged(), 1);
    EXPECT_EQ(g_reports.size(), 3u);
    K3_SetLoadFailureHandler(nullptr);
    writeFile(conf("column"), good);
}
