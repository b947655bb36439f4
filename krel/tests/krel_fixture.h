// A fresh install directory per test and helpers to reset the process-global tables.
#ifndef KREL_TESTS_FIXTURE_H
#define KREL_TESTS_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "krel/k3_policy.h"
#include "krel/k3_settings.h"
#include "files.h"
#include "krel/k3_setup.h"
#include "scratch.h"

namespace krel_test {

inline std::string readFile(const std::string &path) { return read_text(path); }

inline void writeFile(const std::string &path, const std::string &text) { write_text(path, text); }

// Most tables are emptied by their counts alone: the old rows stay in memory until something
// overwrites them. g_userInfo is the exception and is wiped as well.
inline void resetTables() {
    for (int b = 0; b < K3_POLICY_BUFFERS; ++b) {
        for (int i = 0; i < K3_MAX_ROWS; ++i) {
            // The walk covers all K3_MAX_ROWS slots of each buffer, not just the counted ones, so
            // a handle is freed even if a test lowered the count. Nulling the slot matters because
            // SetUp and TearDown both call this, and a stale pointer would be deleted twice.
            if (g_makeKeyArray[b][i]) BCIPHER_DelKey(g_makeKeyArray[b][i]);
            g_makeKeyArray[b][i] = nullptr;
        }
        g_numberOfEncPolicy[b] = 0;
    }
    g_encPolicyArray_flag = 0;
    g_numberOfEncColumn = g_numberOfEncPriv = g_numberOfAccessPriv = g_numberOfQueryPriv = 0;
    g_numberOfUserInfo = g_numberOftableInfo = 0;
    memset(g_userInfo, 0, sizeof g_userInfo);
}

// Every line of the files of a directory (the audit files of an install's log/), files in name
// order.
inline std::vector<std::string> logLines(const std::string &dir) {
    std::vector<std::string> lines;
    for (const std::string &n : krel_test::dir_entries(dir)) {
        if (n[0] == '.') continue;
        std::stringstream ss(readFile(dir + "/" + n));
        for (std::string l; std::getline(ss, l);) lines.push_back(l);
    }
    return lines;
}

// Runs fn in a child process; returns its exit status (fn's result).
inline int inChild(const std::function<int()> &fn) {
    // Flushed before the fork because the child gets a copy of any pending stdio text and could
    // print it a second time.
    fflush(nullptr);
    pid_t pid = fork();
    // _exit skips the exit handlers and static destructors inherited from the parent. Only the low
    // 8 bits of fn's result come back, and a gtest failure recorded in the child does not, so fn
    // must report through its result.
    if (pid == 0) _exit(fn());
    int st = 0;
    waitpid(pid, &st, 0);
    // 200 stands for a child that ended by a signal, so fn should keep its own results clear of
    // that value.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 200;
}

class InstallTest : public ::testing::Test {
protected:
    std::string dir;
    std::unique_ptr<ScratchDir> scratch_;
    void SetUp() override {
        scratch_ = std::make_unique<ScratchDir>("krel-test");
        ASSERT_FALSE(scratch_->path().empty());
        dir = scratch_->file("inst");
        char msg[512];
        ASSERT_EQ(krelCreateInstall(dir.c_str(), "first-admin-pw", msg), 0) << msg;
        setenv("KREL_INST_HOME", dir.c_str(), 1);
        // The tables outlive a test, so rows left by an earlier test in the same process go before
        // this install is loaded.
        resetTables();
        ASSERT_EQ(K3_LoadAllInfo(), 0);
    }
    void TearDown() override {
        resetTables();
        scratch_.reset();
    }
    std::string conf(const char *name) const { return dir + "/conf/" + name + ".krel"; }

    // Adds a policy row to the active buffer the way the console does.
    static K3EncPolicyInfo &addPolicy(const char *id, int alg = K3_ALG_AES,
                                      int block = K3_BLOCK_CBC, int str = K3_STR_BASE64,
                                      int iv = 0) {
        int b = g_encPolicyArray_flag;
        int n = g_numberOfEncPolicy[b];
        BCipherKey *k = nullptr;
        EXPECT_TRUE(K3_AddPolicyInfo(&g_encPolicyArray[b][n], &k, id, alg, iv, nullptr, 0xFFFFFFFFu,
                                     0, 0, block, str, "A1B2"));
        // The handle takes the same buffer and index as its row, which is where resetTables looks
        // for it to free it. The returned reference is the live row, so a test can change it in
        // place.
        g_makeKeyArray[b][n] = k;
        g_numberOfEncPolicy[b] = n + 1;
        return g_encPolicyArray[b][n];
    }
    // Appends without a bounds or duplicate check: the names must fit the row's fields, and the
    // table must have room.
    static void addColumn(const char *o, const char *t, const char *c, const char *p) {
        K3EncColumnInfo &r = g_encColumnInfoArray[g_numberOfEncColumn];
        strcpy(r.owner, o);
        strcpy(r.table, t);
        strcpy(r.column, c);
        strcpy(r.policyID, p);
        ++g_numberOfEncColumn;
    }
};

}  // namespace krel_test

#endif
