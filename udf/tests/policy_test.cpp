// Policy getters and setters through the five-buffer switch.
#include <fstream>
#include <sstream>

#include "udf_harness.h"

// Drives the policy getter and setter as SQL calls and checks their answers against the in-memory
// tables, the audit record and the saved file. The argument count picks the operation: the setter
// creates, deletes or just saves, and the getter returns a change marker, a count or one field.
// The fixture logs in before the test body and its helpers pass that session on. A successful
// create also moves the active buffer index, so tests that look into the tables read
// g_encPolicyArray_flag again after an edit.
UDF_DECLARE_INT(krel_conf_set_column)

using namespace udf_test;

class PolicyTest : public UdfTest {
protected:
    std::string sid;
    void SetUp() override {
        UdfTest::SetUp();
        sid = login();
    }
    // The three zeros are the IV mode, partial position and partial offset, which the audit record
    // lists as FIV, 0 and 0. The flag "NULL" means no flag and is stored with length 0.
    long long create(const std::string &name, int alg = K3_ALG_SEED,
                     const std::string &flag = "NULL", int str = K3_STR_BASE64) {
        return CALL_INT(krel_conf_set_policy, S(sid), S(name), I(alg), I(0), I(0), I(0),
                        I(K3_BLOCK_CBC), I(str), S(flag))
            .value;
    }
    // Leaving out the arguments after the name turns the same setter into a delete: 3 on success,
    // 0 when the name is unknown or still bound to a column.
    long long remove(const std::string &name) {
        return CALL_INT(krel_conf_set_policy, S(sid), S(name)).value;
    }
    // By row, field 0 is the name, 1 the algorithm, 5 the block mode, 6 the encoding and 7 the
    // flag. A row or field out of range gives nullopt.
    std::optional<std::string> row(int r, int f) {
        return CALL_STR(krel_conf_get_policy, S(sid), I(r), I(f)).value;
    }
    // By name, the numbering skips the name and sits one lower: the algorithm is 0 instead of 1,
    // the encoding 5 instead of 6. Field 6, where the flag would fall, gives nullopt.
    std::optional<std::string> named(const std::string &n, int f) {
        return CALL_STR(krel_conf_get_policy, S(sid), S(n), I(f)).value;
    }
    std::optional<std::string> count() { return CALL_STR(krel_conf_get_policy, S(sid)).value; }
    // A failed count reads as an empty list and an unreadable row as "?", so a getter failure
    // shows as a mismatch in the caller's comparison, not as an exception.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        int n = std::stoi(count().value_or("0"));
        for (int r = 0; r < n; ++r) out.push_back(row(r, 0).value_or("?"));
        return out;
    }
};

TEST_F(PolicyTest, CreatesSwitchBuffersAndReadBack) {
    // Loads switch buffers too, so count from where the set starts.
    int start = g_encPolicyArray_flag;
    // Seven creates go past the five buffers, so slots are reused. From start 3 the index runs 4,
    // 0, 1, 2, 3, 4, 0, while the count must still grow by one per step: earlier rows have to be
    // carried into the new buffer.
    for (int n = 1; n <= 7; ++n) {
        ASSERT_EQ(create("P" + std::to_string(n)), 1);
        EXPECT_EQ(g_encPolicyArray_flag, (start + n) % 5);
        EXPECT_EQ(count(), std::to_string(n));
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"P1", "P2", "P3", "P4", "P5", "P6", "P7"}));
    // Every row of the active set has its own key object, none shared with older buffers.
    int cur = g_encPolicyArray_flag;
    for (int r = 0; r < 7; ++r) {
        ASSERT_NE(g_makeKeyArray[cur][r], nullptr);
        for (int b = 0; b < K3_POLICY_BUFFERS; ++b) {
            if (b == cur) continue;
            // An empty slot in an older buffer passes too, because the active pointer was just
            // asserted to be non-null.
            EXPECT_NE(g_makeKeyArray[b][r], g_makeKeyArray[cur][r]);
        }
    }
    const Record *rec = lastRecord();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->level, 2);
    EXPECT_EQ(
        rec->pieces,
        (std::vector<std::string>{
            "group",      "policy",       "policy",          "P7",     "algorithm",       "SEED",
            "iv mode",    "FIV",          "partial enc pos", "0",      "partial enc off", "0",
            "block mode", "CBC",          "encode mode",     "BASE64", "enc flag",        "",
            "desc",       "CREATE POLICY"}));
    // The saved file carries the set: a fresh load reads the same rows.
    resetTables();
    ASSERT_EQ(K3_LoadAllInfo(), 0);
    // The index is read afresh here: the load may have switched buffers, so cur could name the
    // wrong one.
    EXPECT_EQ(g_numberOfEncPolicy[g_encPolicyArray_flag], 7);
}

TEST_F(PolicyTest, FieldsByRowAndByName) {
    ASSERT_EQ(create("Aes", K3_ALG_AES256, "a1B2", K3_STR_HEX), 1);
    // The audit record names the numbers and keeps the flag as it was given.
    const Record *rec = lastRecord();
    ASSERT_NE(rec, nullptr);
    const std::vector<std::string> audit = {
        "group",      "policy",       "policy",          "Aes",       "algorithm",       "AES256",
        "iv mode",    "FIV",          "partial enc pos", "0",         "partial enc off", "0",
        "block mode", "CBC",          "encode mode",     "HEXSTRING", "enc flag",        "a1B2",
        "desc",       "CREATE POLICY"};
    EXPECT_EQ(rec->pieces, audit);
    EXPECT_EQ(row(0, 0), "Aes");
    EXPECT_EQ(row(0, 1), std::to_string(K3_ALG_AES256));
    EXPECT_EQ(row(0, 5), std::to_string(K3_BLOCK_CBC));
    EXPECT_EQ(row(0, 6), std::to_string(K3_STR_HEX));
    // The stored flag is folded to lower case, a1B2 to a1b2, while the audit record above keeps
    // the caller's spelling.
    EXPECT_EQ(row(0, 7), "a1b2");
    EXPECT_EQ(row(0, 8), std::nullopt);
    // The set holds one row, so 1 is the first index past its end.
    EXPECT_EQ(row(1, 0), std::nullopt);
    EXPECT_EQ(row(-1, 0), std::nullopt);
    EXPECT_EQ(named("Aes", 0), std::to_string(K3_ALG_AES256));
    EXPECT_EQ(named("Aes", 5), std::to_string(K3_STR_HEX));
    EXPECT_EQ(named("Aes", 6), std::nullopt);
    EXPECT_EQ(named("aes", 0), std::nullopt) << "names compare case-sensitively";
    ASSERT_EQ(create("NoFlag"), 1);
    EXPECT_EQ(row(1, 7), "");
    EXPECT_EQ(g_encPolicyArray[g_encPolicyArray_flag][1].encFlagLen, 0);
    // Without a session: NULL; with no arguments: the policy file's change marker.
    EXPECT_EQ(CALL_STR(krel_conf_get_policy, S("bad"), I(0), I(0)).value, std::nullopt);
    StrResult marker = CALL_STR(krel_conf_get_policy);
    ASSERT_TRUE(marker.value.has_value());
    EXPECT_EQ(*marker.value, std::string(g_last_policy_KrelFileChkStr));
}

TEST_F(PolicyTest, DeleteKeepsOrder) {
    for (const char *n : {"A", "B", "C"}) ASSERT_EQ(create(n), 1);
    // Removing the middle row shows that C moves up behind A. A second removal of B finds nothing
    // and answers 0.
    EXPECT_EQ(remove("B"), 3);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(lastRecord()->desc(), "DELETE POLICY");
    EXPECT_EQ(remove("B"), 0);
    EXPECT_EQ(remove("A"), 3);
    EXPECT_EQ(remove("C"), 3);
    EXPECT_EQ(count(), "0");
}

TEST_F(PolicyTest, Refusals) {
    ASSERT_EQ(create("Used"), 1);
    std::string used = "Used";
    // The binding is written straight into the column table, which is enough for remove("Used") to
    // be refused.
    K3EncColumnInfo &c = g_encColumnInfoArray[0];
    snprintf(c.owner, sizeof c.owner, "db");
    snprintf(c.table, sizeof c.table, "t");
    snprintf(c.column, sizeof c.column, "c");
    snprintf(c.policyID, sizeof c.policyID, "%s", used.c_str());
    g_numberOfEncColumn = 1;
    int before = g_encPolicyArray_flag;
    struct {
        std::function<long long()> call;
        long long expect;
        const char *what;
    } cases[] = {
        {[&] { return create("Used"); }, 0, "existing name"},
        {[&] { return remove("Used"); }, 0, "used by a column"},
        {[&] { return remove("Nope"); }, 0, "unknown name"},
        {[&] { return create(std::string(17, 'x')); }, 0, "17 characters"},
        {[&] { return create("bad-name"); }, 0, "other characters"},
        {[&] { return create(std::string("a\0b", 3)); }, 0, "embedded NUL"},
        {[&] { return create("Alg", 100); }, 0, "algorithm without a name"},
        {[&] { return create("Alg", 1); }, 0, "invalid algorithm"},
        {[&] { return create("Str", K3_ALG_SEED, "NULL", 3); }, 0, "unknown encoding"},
        {[&] { return create("Flag", K3_ALG_SEED, std::string(34, 'a')); }, 0, "over-long flag"},
        {[&] { return create("Flag", K3_ALG_SEED, "xyz"); }, 0, "flag not hex"},
        {[&] { return CALL_INT(krel_conf_set_policy, S(sid)).value; }, 0,
         "save alone outside cached mode"},
        {[&] { return CALL_INT(krel_conf_set_policy, S("bad"), S("X")).value; }, 0, "no session"},
    };
    for (auto &c2 : cases) EXPECT_EQ(c2.call(), c2.expect) << c2.what;
    EXPECT_EQ(names(), (std::vector<std::string>{"Used"}));
    // Pairs with the 17-character case to pin the limit. The save goes through although a column
    // is bound, because the bound policy is in the set.
    EXPECT_EQ(create(std::string(16, 'x')), 1) << "16 characters are fine";
    EXPECT_NE(g_encPolicyArray_flag, before);
}

// A binding that names a policy the set lacks blocks every policy save until it is removed;
// through SQL that is -5 (libkrel's save answers -3).
TEST_F(PolicyTest, BindingToAMissingPolicyRefusesPolicySaves) {
    ASSERT_EQ(create("Kept"), 1);
    ASSERT_EQ(CALL_INT(krel_conf_set_column, S(sid), S("db"), S("t"), S("c"), S("Ghost")).value, 1);
    EXPECT_EQ(create("New"), -5);
    // Kept is not the policy the binding names, yet its removal is refused as well: the missing
    // Ghost stops the save whatever the edit was.
    EXPECT_EQ(remove("Kept"), -5);
    EXPECT_EQ(names(), (std::vector<std::string>{"Kept"}));
    // Without a policy argument the column setter removes the binding and answers 3, after which
    // creates work again.
    ASSERT_EQ(CALL_INT(krel_conf_set_column, S(sid), S("db"), S("t"), S("c")).value, 3);
    EXPECT_EQ(create("New"), 1);
}

TEST_F(PolicyTest, KeyManagementModeRefusesEdits) {
    g_kmsMode = K3_CACHED_KMS_MODE;
    EXPECT_EQ(create("X"), -4);
    EXPECT_EQ(remove("X"), -4);
    // The same call answers 0 in the Refusals test, where the mode is not the cached one.
    EXPECT_EQ(CALL_INT(krel_conf_set_policy, S(sid)).value, 1) << "cached mode: save alone";
}

TEST_F(PolicyTest, AesNiAlgorithmFollowsTheProcessor) {
    // The outcome depends on the machine, so both are covered: a created policy, or -7 with a
    // level 4 audit record.
    long long r = create("Ni", K3_ALG_AESNI256);
    if (Check_CPU_support_AES()) {
        EXPECT_EQ(r, 1);
    } else {
        EXPECT_EQ(r, -7);
        EXPECT_EQ(lastRecord()->level, 4);
        EXPECT_EQ(lastRecord()->desc(), "The CPUs do NOT support AESNI.");
    }
}

TEST_F(PolicyTest, FullSetRefusesAnotherCreate) {
    int cur = g_encPolicyArray_flag;
    for (int r = 0; r < K3_MAX_ROWS; ++r) {
        // Rows go directly into the active buffer, without a create and its save per row. The size
        // 17 holds 16 characters and the terminator.
        snprintf(g_encPolicyArray[cur][r].policyID, 17, "F%d", r);
        g_encPolicyArray[cur][r].algID = K3_ALG_SEED;
    }
    g_numberOfEncPolicy[cur] = K3_MAX_ROWS;
    EXPECT_EQ(create("Extra"), 0);
    // A refused create must leave the active buffer where it was.
    EXPECT_EQ(g_encPolicyArray_flag, cur);
    g_numberOfEncPolicy[cur] = 0;
}
