// Key-management modes, environment modes and log switches.
#include "udf_harness.h"

using namespace udf_test;

class ModeTest : public UdfTest {
protected:
    std::string sid;
    void SetUp() override {
        UdfTest::SetUp();
        sid = login();
    }
    // Results the tests rely on: 1 for a mode that was set, 0 for no such mode, -3 while rows
    // stand in the way, and -6 for a direct switch between modes 1 and 2.
    long long setKms(int m) { return CALL_INT(krel_conf_set_kms_mode, S(sid), I(m)).value; }
    long long createPolicy(const char *n) {
        return CALL_INT(krel_conf_set_policy, S(sid), S(n), I(0), I(0), I(0), I(0), I(K3_BLOCK_CBC),
                        I(1), S("NULL"))
            .value;
    }
    // Writes the table in memory directly, so no record is made and no file is saved. Setting the
    // count back to 0 is enough to undo it. The bound of 65 includes the terminating null.
    void bindColumn() {
        snprintf(g_encColumnInfoArray[0].policyID, 65, "P");
        g_numberOfEncColumn = 1;
    }
};

// The steps depend on each other: modes 1 and 2 are reached from 0 only, so the path is 0, 2, 2
// again, 0, 1, with the refused switches tried in between.
TEST_F(ModeTest, KmsTransitions) {
    EXPECT_EQ(CALL_INT(krel_conf_get_kms_mode, S(sid)).value, 0);
    EXPECT_TRUE(CALL_INT(krel_conf_get_kms_mode, S("bad")).null);
    EXPECT_EQ(setKms(2), 1);
    EXPECT_EQ(lastRecord()->desc(), "SET ENV KMS CACHED");
    EXPECT_EQ(CALL_INT(krel_conf_get_kms_mode, S(sid)).value, 2);
    // Counted before the refused switch, since the last record alone would still be the earlier
    // success.
    size_t n = records_.size();
    EXPECT_EQ(setKms(1), -6);
    EXPECT_EQ(records_.size(), n) << "no record for a direct switch";
    EXPECT_EQ(setKms(2), 1);
    EXPECT_EQ(setKms(0), 1);
    EXPECT_EQ(lastRecord()->desc(), "SET ENV KMS DISABLE");
    EXPECT_EQ(setKms(1), 1);
    EXPECT_EQ(lastRecord()->desc(), "SET ENV KMS ONLY");
    EXPECT_EQ(setKms(2), -6);
    EXPECT_EQ(setKms(7), 0) << "no such mode";
    EXPECT_EQ(g_kmsMode, K3_ONLY_KMS_MODE);
    // The mode travels with the policy file.
    resetTables();
    // The tables were just reset, so the mode found afterwards must come from the file.
    ASSERT_EQ(K3_LoadAllInfo(), 0);
    EXPECT_EQ(g_kmsMode, K3_ONLY_KMS_MODE);
}

TEST_F(ModeTest, KmsRefusedWhileTablesHoldRows) {
    ASSERT_EQ(createPolicy("P"), 1);
    // One local policy is enough to block this mode, even with no column.
    EXPECT_EQ(setKms(2), -3);
    EXPECT_EQ(lastRecord()->level, 3);
    EXPECT_EQ(lastRecord()->desc(),
              "You cannot use TQ-KMS unless the number of local policies and columns is none.");
    // A policy alone doesn't block mode 0, as the later success shows; the column does.
    bindColumn();
    EXPECT_EQ(setKms(0), -3);
    EXPECT_EQ(lastRecord()->desc(),
              "You cannot change to KMS Disable mode unless the number of columns is none.");
    EXPECT_EQ(g_numberOfEncPolicy[g_encPolicyArray_flag], 1);
    g_numberOfEncColumn = 0;
    // Disable in mode 0 discards the local policies and saves an empty set.
    EXPECT_EQ(setKms(0), 1);
    // Read after the call, so the checks look at whichever policy table is now in use.
    int cur = g_encPolicyArray_flag;
    EXPECT_EQ(g_numberOfEncPolicy[cur], 0);
    // The key slot must be cleared along with the count, or it would outlive its policy.
    EXPECT_EQ(g_makeKeyArray[cur][0], nullptr);
    resetTables();
    ASSERT_EQ(K3_LoadAllInfo(), 0);
    EXPECT_EQ(g_numberOfEncPolicy[g_encPolicyArray_flag], 0);
}

TEST_F(ModeTest, PolicyForKms) {
    // In mode 0 the call succeeds without a session argument, but a session that is given must be
    // valid.
    EXPECT_EQ(CALL_INT(krel_conf_get_policy_for_kms).value, 1);
    EXPECT_EQ(CALL_INT(krel_conf_get_policy_for_kms, S(sid)).value, 1);
    EXPECT_TRUE(CALL_INT(krel_conf_get_policy_for_kms, S("bad")).null);
    ASSERT_EQ(setKms(1), 1);
    // No server set in the stand-in's directory: the fetch fails.
    EXPECT_EQ(CALL_INT(krel_conf_get_policy_for_kms, S(sid)).value, -1);
    EXPECT_EQ(lastRecord()->level, 4);
    EXPECT_EQ(lastRecord()->desc(), "Failed to get Policies from TQ-KMS.");
}

// Row order matters: "read" is the value expected after the call, and for a refused row that is
// what the row before left. Selector 0 with value 5 reads "0" because the previous row set 0.
TEST_F(ModeTest, EnvironmentModes) {
    struct {
        int which, value;
        long long expect;
        const char *text;
        const char *read;
    } cases[] = {
        {0, 1, 1, "SET ENV ACCESS DENY PRIOR", "1"},
        {0, 0, 1, "SET ENV ACCESS ALLOW PRIOR", "0"},
        {0, 5, 0, nullptr, "0"},  // no such mode
        {1, 3, 1, "SET ENV DECRYPT DENY MASKING", "3"},
        {1, 4, 0, nullptr, "3"},
        {1, -1, 0, nullptr, "3"},
        {2, 0, 1, "SET ENV DOUBLE ENCRYPT ERROR", "0"},
        {2, 1, 1, "SET ENV DOUBLE ENCRYPT PASS", "1"},
    };
    for (auto &c : cases) {
        // Cleared for each case, so that the last record belongs to this call and an empty list
        // proves that a refusal wrote nothing.
        records_.clear();
        SCOPED_TRACE(std::to_string(c.which) + "/" + std::to_string(c.value));
        EXPECT_EQ(CALL_INT(krel_conf_set_env, S(sid), I(c.which), I(c.value)).value, c.expect);
        if (c.text) {
            ASSERT_NE(lastRecord(), nullptr);
            // Compares all pieces, so an additional field would fail too.
            EXPECT_EQ(lastRecord()->pieces,
                      (std::vector<std::string>{"group", "policy", "desc", c.text}));
        } else {
            EXPECT_TRUE(records_.empty());
        }
        EXPECT_EQ(CALL_STR(krel_conf_get_env, S(sid), I(c.which)).value, c.read);
    }
    // An unknown selector gives NULL from the setter but an error from the getter.
    EXPECT_TRUE(CALL_INT(krel_conf_set_env, S(sid), I(3), I(0)).null);
    StrResult bad = CALL_STR(krel_conf_get_env, S(sid), I(3));
    EXPECT_TRUE(bad.error);
    EXPECT_FALSE(bad.value.has_value());
    // Each value is saved with its own file.
    resetTables();
    ASSERT_EQ(K3_LoadAllInfo(), 0);
    EXPECT_EQ(g_decryptDenyMode, K3_DECRYPT_DENY_MASKING);
    EXPECT_EQ(g_doubleEncryptMode, 1);
}

TEST_F(ModeTest, LogSwitches) {
    // A switch is 0 or 1: the policy file holds nothing else, so another value is refused
    // rather than saved into a file that would no longer load.
    EXPECT_EQ(CALL_INT(krel_conf_set_log_flag, S(sid), I(1), I(-1)).value, 0);
    // The list may be empty here, so that is tested before lastRecord() is followed.
    EXPECT_TRUE(records_.empty() || lastRecord()->desc() != "SET LOG FLAG ACCESS = -1");
    EXPECT_EQ(CALL_INT(krel_conf_set_log_flag, S(sid), I(1), I(1)).value, 1);
    EXPECT_EQ(lastRecord()->desc(), "SET LOG FLAG ACCESS = 1");
    EXPECT_EQ(CALL_STR(krel_conf_get_log_flag, S(sid), I(1)).value, "1");
    EXPECT_EQ(CALL_INT(krel_conf_set_log_flag, S(sid), I(0), I(1)).value, 1);
    EXPECT_EQ(lastRecord()->desc(), "SET LOG FLAG DENY = 1");
    EXPECT_EQ(CALL_INT(krel_conf_set_log_flag, S(sid), I(2), I(1)).value, 1);
    EXPECT_EQ(lastRecord()->desc(), "SET LOG FLAG QUERY = 1");
    // Unlike krel_conf_set_env, an unknown selector is an error here, not NULL.
    EXPECT_TRUE(CALL_INT(krel_conf_set_log_flag, S(sid), I(3), I(1)).error);
    StrResult bad = CALL_STR(krel_conf_get_log_flag, S(sid), I(3));
    EXPECT_TRUE(bad.error);
    EXPECT_FALSE(bad.value.has_value());
    EXPECT_FALSE(CALL_STR(krel_conf_get_log_flag, S("bad"), I(0)).value.has_value());
    resetTables();
    // Loading after the reset shows that the switches were saved, not just held in memory.
    ASSERT_EQ(K3_LoadAllInfo(), 0);
    EXPECT_EQ(g_logInfo.accessLog, 1);
    EXPECT_EQ(g_logInfo.denyLog, 1);
}
