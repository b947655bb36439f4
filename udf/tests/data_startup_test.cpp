// Start-up of libkrel by the first data statement (a program of its own: libkrel loads its
// tables once per process).
#include "data_internal.h"
#include "udf_harness.h"

using namespace udf_test;

UDF_DECLARE_STR(hash_raw_data)
UDF_DECLARE_STR(hash_b64_data)

namespace {

class DataStartupTest : public UdfTest {};

// A failed start-up fails the init with libkrel's text; the next statement tries again, and a
// started function passes straight through.
TEST_F(DataStartupTest, FailureShowsLibkrelTextAndIsRetried) {
    krel_udf::resetDataStartup();
    std::string home = getenv("KREL_INST_HOME");
    unsetenv("KREL_INST_HOME");
    StrResult r = CALL_STR(hash_raw_data, S("x"));
    EXPECT_TRUE(r.refused);
    EXPECT_NE(r.message.find("KREL_INST_HOME"), std::string::npos) << r.message;
    r = CALL_STR(hash_b64_data, S("x"));
    EXPECT_TRUE(r.refused) << "each function starts libkrel on its own";
    setenv("KREL_INST_HOME", home.c_str(), 1);
    r = CALL_STR(hash_raw_data, S("x"));
    ASSERT_FALSE(r.refused) << r.message;
    EXPECT_EQ(r.value->size(), 32u);
    EXPECT_FALSE(CALL_STR(hash_b64_data, S("x")).refused);
}

}  // namespace
