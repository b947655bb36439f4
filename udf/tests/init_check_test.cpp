// Init checks of every configuration function: accepted forms, usage texts, wrong types.
#include "udf_harness.h"

using namespace udf_test;

namespace {

struct Case {
    const char *fn;
    std::vector<Item_result> types;
    bool refused;
    const char *message;  // expected message text when refused; "untouched" = left as it was
};

const Item_result s = STRING_RESULT, i = INT_RESULT, d = DECIMAL_RESULT;
const char *kColumnGet = "krel_conf_get_column_init('string data')";
const char *kColumnSet = "krel_conf_set_column_init('string data')";
const char *kQueryGet = "krel_conf_get_querypriv_init('string data')";
const char *kQuerySet = "krel_conf_set_querypriv_init('string data')";
const char *kKms = "krel_conf_get_kms_mode_init('string data')";

// clang-format off
const Case kCases[] = {
    {"krel_conf_get_session_id", {s}, false, ""},
    {"krel_conf_get_session_id", {}, true, kColumnGet},
    {"krel_conf_get_session_id", {i}, true, "untouched"},
    {"krel_conf_get_auth", {s, s}, false, ""},
    {"krel_conf_get_auth", {s, s, s}, true, kColumnGet},
    {"krel_conf_get_auth", {s, i}, true, "untouched"},
    {"krel_conf_check_session_auth", {}, true, "check_session_auth_init('string data')"},
    {"krel_conf_set_passwd", {}, false, ""},
    {"krel_conf_set_passwd", {s}, false, ""},
    {"krel_conf_set_passwd", {s, i}, true, "1 argument is wrong type"},
    {"krel_conf_set_passwd", {s, s, i}, true, kQueryGet},
    {"krel_conf_get_policy", {}, false, ""},
    {"krel_conf_get_policy", {s, s}, true, kColumnGet},
    {"krel_conf_get_policy", {s, s, i}, false, ""},
    {"krel_conf_get_policy", {s, i, i}, false, ""},
    {"krel_conf_get_policy", {s, i, s}, true, "untouched"},
    {"krel_conf_set_policy", {s, s, i, i, i, i, i, i, s}, false, ""},
    {"krel_conf_set_policy", {s, s, i, i, i, i, i, i, i}, true, "untouched"},
    {"krel_conf_set_policy", {s, s, i}, true, kColumnSet},
    {"krel_conf_set_policy", {}, true, kColumnSet},
    {"krel_conf_get_kms_mode", {s, i}, true, kKms},
    {"krel_conf_set_kms_mode", {s, i, i}, true, kKms},
    {"krel_conf_set_kms_mode", {s, d}, true, "untouched"},
    {"krel_conf_get_policy_for_kms", {s, s}, true, "krel_conf_get_policy_kms_mode_init('string data')"},
    {"krel_conf_get_policy_for_kms", {}, false, ""},
    {"krel_conf_get_env", {s, i}, false, ""},
    {"krel_conf_set_env", {s, i}, true, kColumnSet},
    {"krel_conf_get_log_flag", {s}, true, kColumnGet},
    {"krel_conf_set_log_flag", {s, i, s}, true, "untouched"},
    {"krel_conf_get_tableinfo", {s, s}, false, ""},
    {"krel_conf_set_tableinfo", {s}, true, kColumnSet},
    {"krel_conf_get_log", {s, i, s, i}, false, ""},
    {"krel_conf_get_log", {s, i}, true, kColumnGet},
    {"krel_conf_get_column", {s, s, s, s}, false, ""},
    {"krel_conf_get_column", {s, s}, true, kColumnGet},
    {"krel_conf_set_column", {s, s, s, s, s}, false, ""},
    {"krel_conf_set_column", {s, s, s, s, i}, true, "untouched"},
    {"krel_conf_get_encpriv", {s, s, s, s, s, i}, false, ""},
    {"krel_conf_set_encpriv", {s, s, s, s, s, i, i}, false, ""},
    {"krel_conf_set_encpriv", {s, s, s, s, s, i}, true, kColumnSet},
    {"krel_conf_get_accepriv", {s, s, s, s, s, s}, false, ""},
    {"krel_conf_set_accepriv", {s, s, s, s, s, s, i}, false, ""},
    {"krel_conf_get_querypriv", {}, false, ""},
    {"krel_conf_get_querypriv", {s, i, i}, false, ""},
    {"krel_conf_get_querypriv", {s, s}, true, "1 argument is wrong type"},
    {"krel_conf_get_querypriv", {s, i, i, s}, true, kQueryGet},
    {"krel_conf_set_querypriv", {}, true, kQuerySet},
    {"krel_conf_set_querypriv", {s, s, i, s, s}, true, "2 argument is wrong type"},
    {"krel_conf_set_querypriv", {s, s, s, s, s, i}, false, ""},
    {"krel_conf_set_querypriv", {s, s, s, s, s, i, i}, true, kQuerySet},
    {"krel_conf_set_querypriv", {i}, true, "0 argument is wrong type"},
    {"krel_conf_set_querypriv", {s, s, s}, true, kQuerySet},
};
// clang-format on

}  // namespace

class InitCheckTest : public UdfTest {};

TEST_F(InitCheckTest, CasesTable) {
    for (const Case &c : kCases) {
        std::vector<char *> ptrs(c.types.size(), nullptr);  // non-constant arguments: null at init
        std::vector<unsigned long> lengths(c.types.size(), 0);
        std::vector<Item_result> types = c.types;
        UDF_ARGS a;
        memset(&a, 0, sizeof a);
        a.arg_count = (unsigned)types.size();
        a.arg_type = types.data();
        a.args = ptrs.data();
        a.lengths = lengths.data();
        UDF_INIT u;
        memset(&u, 0, sizeof u);
        char message[MYSQL_ERRMSG_SIZE] = "untouched";
        bool refused = krel_udf::confInit(c.fn, &u, &a, message);
        SCOPED_TRACE(std::string(c.fn) + " with " + std::to_string(types.size()) + " arguments");
        EXPECT_EQ(refused, c.refused);
        if (c.refused) {
            EXPECT_STREQ(message, c.message);
            EXPECT_EQ(u.ptr, nullptr);
        } else {
            EXPECT_EQ(u.maybe_null, 1);
            EXPECT_NE(u.ptr, nullptr);
            krel_udf::confDeinit(&u);
        }
    }
}

TEST_F(InitCheckTest, MaxLengthSetOnlyWhereListed) {
    struct {
        const char *fn;
        std::vector<Item_result> types;
        unsigned long maxLength;
    } cases[] = {{"krel_conf_get_session_id", {s}, 64},
                 {"krel_conf_get_tableinfo", {s, s}, 2048},
                 {"krel_conf_get_log", {s, i, s}, 2176},
                 {"krel_conf_get_kms_mode", {s}, 777},  // left as the server set it
                 {"krel_conf_set_column", {s, s, s, s}, 777}};
    for (auto &c : cases) {
        std::vector<char *> ptrs(c.types.size(), nullptr);
        std::vector<unsigned long> lengths(c.types.size(), 0);
        UDF_ARGS a;
        memset(&a, 0, sizeof a);
        a.arg_count = (unsigned)c.types.size();
        a.arg_type = c.types.data();
        a.args = ptrs.data();
        a.lengths = lengths.data();
        UDF_INIT u;
        memset(&u, 0, sizeof u);
        u.max_length = 777;
        char message[MYSQL_ERRMSG_SIZE] = "";
        ASSERT_FALSE(krel_udf::confInit(c.fn, &u, &a, message)) << c.fn << ": " << message;
        EXPECT_EQ(u.max_length, c.maxLength) << c.fn;
        krel_udf::confDeinit(&u);
    }
}

TEST_F(InitCheckTest, EntryPointsUseTheTable) {
    // Through the exported entries: the edge cases named for the protocol.
    IntResult r = CALL_INT(krel_conf_set_kms_mode, S("x"), I(1), I(2));
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.message, kKms);
    StrResult p = CALL_STR(krel_conf_get_policy, S("x"), S("y"));
    EXPECT_TRUE(p.refused);
    EXPECT_EQ(p.message, kColumnGet);
}
