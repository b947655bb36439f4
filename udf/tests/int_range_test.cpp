// Every INTEGER argument is read whole and checked against the range of what it feeds: a value
// wider than 32 bits is refused, never taken as its low 32 bits, and nothing is stored.
#include "udf_harness.h"

using namespace udf_test;

namespace {

// Adding W to an accepted value gives a number that a cast to 32 bits would turn back into that
// value: W + 1 is 4294967297 and would become 1. A case built this way passes only if the argument
// is checked at its full width.
constexpr long long W = 1LL << 32;  // its low 32 bits are 0

// Fills the deinit place of callInt in the one case that names its functions itself.
void noDeinit(UDF_INIT *) {}

// The order matters: a refused init comes first because the function then gave no result, and
// error is tested before null, so a result with both flags reads "error". The number is used only
// when none of the three is set.
std::string outcome(const IntResult &r) {
    if (r.refused) return "init refused: " + r.message;
    if (r.error) return "error";
    if (r.null) return "NULL";
    return std::to_string(r.value);
}

// A value is put in quotes so that an empty text, '', can't be confused with NULL, nor the text
// '0' with the bare 0 of an integer function.
std::string outcome(const StrResult &r) {
    if (r.refused) return "init refused: " + r.message;
    if (r.value) return "'" + *r.value + "'";
    return r.error ? "error" : "NULL";
}

}  // namespace

class IntRangeTest : public UdfTest {
protected:
    std::string sid;
    void SetUp() override {
        UdfTest::SetUp();
        sid = login();
    }
    // Reads the configuration files whole and in a fixed order, so two snapshots compare file by
    // file with a plain vector comparison. A file that is not in the list is not watched by the
    // test.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const char *f :
             {"policy", "column", "encpriv", "access", "querypriv", "admin", "tableinfo"})
            out.push_back(krel_test::readFile(dir + "/conf/" + f + ".krel"));
        return out;
    }
    // The name is Q while the stored policy is P, so a refusal can't come from a name already
    // taken, and a policy stored by mistake would raise the count from 1 to 2.
    IntResult create(long long alg, long long iv, long long pos, long long len, long long block,
                     long long str) {
        return CALL_INT(krel_conf_set_policy, S(sid), S("Q"), I(alg), I(iv), I(pos), I(len),
                        I(block), I(str), S("NULL"));
    }
};

// Stores one row of each kind with valid numbers, takes a snapshot, runs all the wide calls, then
// checks that files, audit records and tables in memory are as they were.
TEST_F(IntRangeTest, WideIntegersAreRefusedAndNothingIsStored) {
    // The rows must exist first: a row number of W cut to 32 bits would be 0 and find this row, so
    // NULL from a getter shows the refusal and not merely an empty table.
    ASSERT_EQ(CALL_INT(krel_conf_set_policy, S(sid), S("P"), I(K3_ALG_AES), I(0), I(0), I(0),
                       I(K3_BLOCK_CBC), I(K3_STR_BASE64), S("NULL"))
                  .value,
              1);
    ASSERT_EQ(CALL_INT(krel_conf_set_column, S(sid), S("db"), S("t"), S("c"), S("P")).value, 1);
    ASSERT_EQ(
        CALL_INT(krel_conf_set_encpriv, S(sid), S("u"), S("db"), S("t"), S("c"), I(1), I(0)).value,
        1);
    ASSERT_EQ(CALL_INT(krel_conf_set_accepriv, S(sid), S("10.0.0.1"), S("u"), S("db"), S("t"),
                       S("c"), I(1))
                  .value,
              1);
    ASSERT_EQ(CALL_INT(krel_conf_set_querypriv, S(sid), S("SELECT"), S("^select"), S("NULL"),
                       S("NULL"), I(1))
                  .value,
              1);
    // Taken after the setup calls, which write files and records of their own.
    const std::vector<std::string> before = files();
    const size_t recordsBefore = records_.size();
    // The index of the policy table in use, needed below to read its count.
    const int flag = g_encPolicyArray_flag;

    const std::string date = "20261214";
    // The calls are kept as lambdas so that they run in the loop, after the snapshot. They capture
    // sid and date by reference, which holds because the loop is in the same scope.
    const struct {
        const char *what;
        std::function<std::string()> call;
        const char *want;
    } cases[] = {
        // In range: the controls.
        {"policy row 0 field 1",
         [&] { return outcome(CALL_STR(krel_conf_get_policy, S(sid), I(0), I(1))); }, "'3'"},
        {"column row 0 field 3",
         [&] { return outcome(CALL_STR(krel_conf_get_column, S(sid), I(0), I(3))); }, "'P'"},
        {"log type 0", [&] { return outcome(CALL_STR(krel_conf_get_log, S(sid), I(0), S(date))); },
         "'0'"},
        // Setters: the refusal, nothing stored.
        {"set_policy algID",
         [&] { return outcome(create(W + K3_ALG_AES, 0, 0, 0, K3_BLOCK_CBC, 1)); }, "0"},
        {"set_policy ivMode",
         [&] { return outcome(create(K3_ALG_AES, W + 1, 0, 0, K3_BLOCK_CBC, 1)); }, "0"},
        {"set_policy encPos 99999999999",
         [&] { return outcome(create(K3_ALG_AES, 0, 99999999999LL, 0, K3_BLOCK_CBC, 1)); }, "0"},
        {"set_policy encPos 2^32+1",
         [&] { return outcome(create(K3_ALG_AES, 0, W + 1, 0, K3_BLOCK_CBC, 1)); }, "0"},
        {"set_policy encLen -2^32",
         [&] { return outcome(create(K3_ALG_AES, 0, 0, -W, K3_BLOCK_CBC, 1)); }, "0"},
        {"set_policy blockMode",
         [&] { return outcome(create(K3_ALG_AES, 0, 0, 0, W + K3_BLOCK_CBC, 1)); }, "0"},
        {"set_policy strMode",
         [&] { return outcome(create(K3_ALG_AES, 0, 0, 0, K3_BLOCK_CBC, W + 1)); }, "0"},
        {"set_kms_mode 2^32",
         [&] { return outcome(CALL_INT(krel_conf_set_kms_mode, S(sid), I(W))); }, "0"},
        {"set_kms_mode 2^32+2",
         [&] { return outcome(CALL_INT(krel_conf_set_kms_mode, S(sid), I(W + 2))); }, "0"},
        {"set_env selector",
         [&] { return outcome(CALL_INT(krel_conf_set_env, S(sid), I(W), I(1))); }, "NULL"},
        {"set_env value",
         [&] { return outcome(CALL_INT(krel_conf_set_env, S(sid), I(0), I(W + 1))); }, "0"},
        {"set_log_flag selector",
         [&] { return outcome(CALL_INT(krel_conf_set_log_flag, S(sid), I(W), I(1))); }, "error"},
        {"set_log_flag value",
         [&] { return outcome(CALL_INT(krel_conf_set_log_flag, S(sid), I(0), I(W + 1))); }, "0"},
        {"set_encpriv",
         [&] {
             // The low 32 bits are 1, which the row already holds, so the returned 0 and not the
             // row's value shows the refusal.
             return outcome(CALL_INT(krel_conf_set_encpriv, S(sid), S("u"), S("db"), S("t"), S("c"),
                                     I(W + 1), I(0)));
         },
         "0"},
        {"set_accepriv",
         [&] {
             // Here the low 32 bits are 0 while the row holds 1, so a shortened value would also
             // show in the last check on g_accessPrivArray.
             return outcome(CALL_INT(krel_conf_set_accepriv, S(sid), S("10.0.0.1"), S("u"), S("db"),
                                     S("t"), S("c"), I(W)));
         },
         "0"},
        {"set_querypriv",
         [&] {
             // A shortened value would be 0 in place of the stored 1, and would show in the file
             // comparison.
             return outcome(CALL_INT(krel_conf_set_querypriv, S(sid), S("SELECT"), S("^select"),
                                     S("NULL"), S("NULL"), I(W)));
         },
         "0"},
        // Getters: no row, field, selector, type or line.
        {"get_env selector", [&] { return outcome(CALL_STR(krel_conf_get_env, S(sid), I(W))); },
         "error"},
        {"get_log_flag selector",
         [&] { return outcome(CALL_STR(krel_conf_get_log_flag, S(sid), I(W + 1))); }, "error"},
        {"get_policy row",
         [&] { return outcome(CALL_STR(krel_conf_get_policy, S(sid), I(W), I(1))); }, "NULL"},
        {"get_policy field",
         [&] { return outcome(CALL_STR(krel_conf_get_policy, S(sid), I(0), I(W + 1))); }, "NULL"},
        {"get_policy field by name",
         [&] { return outcome(CALL_STR(krel_conf_get_policy, S(sid), S("P"), I(W))); }, "NULL"},
        {"get_column row",
         [&] { return outcome(CALL_STR(krel_conf_get_column, S(sid), I(W), I(3))); }, "NULL"},
        {"get_column field",
         [&] { return outcome(CALL_STR(krel_conf_get_column, S(sid), I(0), I(W + 3))); }, "NULL"},
        {"get_encpriv row",
         [&] { return outcome(CALL_STR(krel_conf_get_encpriv, S(sid), I(W), I(4))); }, "NULL"},
        {"get_encpriv which",
         [&] {
             // This form names the row by user, database, table and column, which leaves the last
             // number as the only integer under test.
             return outcome(
                 CALL_STR(krel_conf_get_encpriv, S(sid), S("u"), S("db"), S("t"), S("c"), I(W)));
         },
         "NULL"},
        {"get_accepriv row",
         [&] { return outcome(CALL_STR(krel_conf_get_accepriv, S(sid), I(W), I(5))); }, "NULL"},
        {"get_querypriv row",
         [&] { return outcome(CALL_STR(krel_conf_get_querypriv, S(sid), I(W))); }, "error"},
        {"get_querypriv field",
         [&] { return outcome(CALL_STR(krel_conf_get_querypriv, S(sid), I(0), I(W + 1))); },
         "error"},
        {"get_log type",
         [&] { return outcome(CALL_STR(krel_conf_get_log, S(sid), I(W), S(date))); }, "NULL"},
        {"get_log line",
         [&] { return outcome(CALL_STR(krel_conf_get_log, S(sid), I(0), S(date), I(W))); }, "NULL"},
        // Data functions: the empty result, and -1 for a size.
        {"data_process_po_ed mode 2^32",
         [&] { return outcome(CALL_STR(data_process_po_ed, S("P"), I(W), S("value"))); }, "''"},
        {"data_process_po_ed mode -2^32-1",
         [&] { return outcome(CALL_STR(data_process_po_ed, S("P"), I(-W - 1), S("value"))); },
         "''"},
        {"getcolumnsizebyotc_krel size 2^32",
         [&] {
             // The arguments are a named object because callInt is called directly, with init and
             // main function spelled out.
             Args a({S("db"), S("t"), S("c"), I(W)});
             return outcome(
                 callInt(getcolumnsizebyotc_krel_init, getcolumnsizebyotc_krel, noDeinit, a));
         },
         "-1"},
    };
    // EXPECT rather than ASSERT, so one failing case doesn't hide the others; the label tells
    // which one it was.
    for (const auto &c : cases) EXPECT_EQ(c.call(), c.want) << c.what;

    EXPECT_EQ(files(), before);
    // Covers the getters and data functions too: no call in the table may leave an audit record.
    EXPECT_EQ(records_.size(), recordsBefore);
    EXPECT_EQ(g_encPolicyArray_flag, flag);
    EXPECT_EQ(g_numberOfEncPolicy[flag], 1);
    // With a policy and a column stored, modes 0 and 2 would be turned down with -3, not 0. The 0
    // wanted in the two mode cases therefore tells a range refusal from a refusal over existing
    // rows.
    EXPECT_EQ(g_kmsMode, K3_NO_KMS_MODE);
    // Both wide set_env cases would shorten to selector 0 with value 1, which is deny prior, so
    // this would change if either got through.
    EXPECT_EQ(g_accessControlMode, K3_ACCESS_ALLOW_PRIOR);
    EXPECT_EQ(g_logInfo.denyLog, 1);
    EXPECT_EQ(g_encPrivArray[0].enc_priv, 1);
    EXPECT_EQ(g_accessPrivArray[0].priv, 1);
}
