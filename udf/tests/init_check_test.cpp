// Init checks of every configuration function: accepted forms, usage texts, wrong types.
#include <set>

#include "process.h"
#include "udf_harness.h"

using namespace udf_test;

namespace {

struct Case {
    const char *fn;
    std::vector<Item_result> types;
    bool refused;
    std::string message;  // expected message text when refused
};

const Item_result s = STRING_RESULT, i = INT_RESULT, d = DECIMAL_RESULT;
const char *kSetPolicy =
    "krel_conf_set_policy('session'[, 'policy id'[, alg, iv, pos, len, block, str, 'flag']])";
const char *kGetPolicy = "krel_conf_get_policy(['session'[, 'policy id' or row, field]])";
const char *kSetColumn =
    "krel_conf_set_column('session', 'owner', 'table', 'column'[, 'policy id'])";
const char *kGetQuery = "krel_conf_get_querypriv(['session'[, row[, field]]])";
const char *kSetQuery =
    "krel_conf_set_querypriv('session', 'type', 'pattern', 'thread type', "
    "'thread pattern'[, priv])";
const char *kSetKms = "krel_conf_set_kms_mode('session', mode)";
std::string wrong(int position, const char *what, const char *usage) {
    return "argument " + std::to_string(position) + " must be " + what + "; usage: " + usage;
}

// clang-format off
const Case kCases[] = {
    {"krel_conf_get_session_id", {s}, false, ""},
    {"krel_conf_get_session_id", {}, true, "krel_conf_get_session_id('user')"},
    {"krel_conf_get_session_id", {i}, true, wrong(1, "a string", "krel_conf_get_session_id('user')")},
    {"krel_conf_get_auth", {s, s}, false, ""},
    {"krel_conf_get_auth", {s, s, s}, true, "krel_conf_get_auth('session'[, 'response'])"},
    {"krel_conf_get_auth", {s, i}, true, wrong(2, "a string", "krel_conf_get_auth('session'[, 'response'])")},
    {"krel_conf_get_auth", {i}, true, wrong(1, "a string", "krel_conf_get_auth('session'[, 'response'])")},
    {"krel_conf_check_session_auth", {}, true, "krel_conf_check_session_auth('session')"},
    {"krel_conf_set_passwd", {}, false, ""},
    {"krel_conf_set_passwd", {s}, false, ""},
    {"krel_conf_set_passwd", {s, i}, true, wrong(2, "a string", "krel_conf_set_passwd('session', 'password')")},
    {"krel_conf_set_passwd", {s, s, i}, true, "krel_conf_set_passwd('session', 'password')"},
    {"krel_conf_get_policy", {}, false, ""},
    {"krel_conf_get_policy", {s, s}, true, kGetPolicy},
    {"krel_conf_get_policy", {s, s, i}, false, ""},
    {"krel_conf_get_policy", {s, i, i}, false, ""},
    {"krel_conf_get_policy", {s, i, s}, true, wrong(3, "an integer", kGetPolicy)},
    {"krel_conf_get_policy", {s, d, i}, true, wrong(2, "a string or an integer", kGetPolicy)},
    {"krel_conf_get_policy", {i}, true, wrong(1, "a string", kGetPolicy)},
    {"krel_conf_set_policy", {s, s, i, i, i, i, i, i, s}, false, ""},
    {"krel_conf_set_policy", {s, s, s, i, i, i, i, i, s}, true, wrong(3, "an integer", kSetPolicy)},
    {"krel_conf_set_policy", {s, s, i, i, i, i, i, i, i}, true, wrong(9, "a string", kSetPolicy)},
    {"krel_conf_set_policy", {s, s, i}, true, kSetPolicy},
    {"krel_conf_set_policy", {}, true, kSetPolicy},
    {"krel_conf_get_kms_mode", {s, i}, true, "krel_conf_get_kms_mode('session')"},
    {"krel_conf_set_kms_mode", {s, i, i}, true, kSetKms},
    {"krel_conf_set_kms_mode", {s, d}, true, wrong(2, "an integer", kSetKms)},
    {"krel_conf_set_kms_mode", {s, s}, true, wrong(2, "an integer", kSetKms)},
    {"krel_conf_get_policy_for_kms", {s, s}, true, "krel_conf_get_policy_for_kms(['session'])"},
    {"krel_conf_get_policy_for_kms", {}, false, ""},
    {"krel_conf_get_env", {s, i}, false, ""},
    {"krel_conf_get_env", {s, s}, true, wrong(2, "an integer", "krel_conf_get_env('session', which)")},
    {"krel_conf_set_env", {s, i}, true, "krel_conf_set_env('session', which, value)"},
    {"krel_conf_get_log_flag", {s}, true, "krel_conf_get_log_flag('session', which)"},
    {"krel_conf_set_log_flag", {s, i, s}, true, wrong(3, "an integer", "krel_conf_set_log_flag('session', which, value)")},
    {"krel_conf_get_tableinfo", {s, s}, false, ""},
    {"krel_conf_set_tableinfo", {s}, true, "krel_conf_set_tableinfo('owner', 'table'[, 'command'])"},
    {"krel_conf_get_log", {s, i, s, i}, false, ""},
    {"krel_conf_get_log", {s, i}, true, "krel_conf_get_log('session', type, 'date'[, line])"},
    {"krel_conf_get_column", {s, s, s, s}, false, ""},
    {"krel_conf_get_column", {s, s}, true, "krel_conf_get_column(['session'[, row, field or 'owner', 'table', 'column']])"},
    {"krel_conf_set_column", {s, s, s, s, s}, false, ""},
    {"krel_conf_set_column", {s, s, s, s, i}, true, wrong(5, "a string", kSetColumn)},
    {"krel_conf_get_encpriv", {s, s, s, s, s, i}, false, ""},
    {"krel_conf_set_encpriv", {s, s, s, s, s, i, i}, false, ""},
    {"krel_conf_set_encpriv", {s, s, s, s, s, i}, true, "krel_conf_set_encpriv('session', 'user', 'owner', 'table', 'column'[, enc, dec])"},
    {"krel_conf_get_accepriv", {s, s, s, s, s, s}, false, ""},
    {"krel_conf_set_accepriv", {s, s, s, s, s, s, i}, false, ""},
    {"krel_conf_get_querypriv", {}, false, ""},
    {"krel_conf_get_querypriv", {s, i, i}, false, ""},
    {"krel_conf_get_querypriv", {s, s}, true, wrong(2, "an integer", kGetQuery)},
    {"krel_conf_get_querypriv", {s, i, i, s}, true, kGetQuery},
    {"krel_conf_set_querypriv", {}, true, kSetQuery},
    {"krel_conf_set_querypriv", {s, s, i, s, s}, true, wrong(3, "a string", kSetQuery)},
    {"krel_conf_set_querypriv", {s, s, s, s, s, i}, false, ""},
    {"krel_conf_set_querypriv", {s, s, s, s, s, i, i}, true, kSetQuery},
    {"krel_conf_set_querypriv", {i}, true, wrong(1, "a string", kSetQuery)},
    {"krel_conf_set_querypriv", {s, s, s}, true, kSetQuery},
};
// clang-format on

// UDF_ARGS of arguments of these types that are not constants: the server gives no values at
// init.
struct TypesOnly {
    explicit TypesOnly(std::vector<Item_result> t)
        : types(std::move(t)), ptrs(types.size(), nullptr), lengths(types.size(), 0) {
        memset(&args, 0, sizeof args);
        args.arg_count = (unsigned)types.size();
        args.arg_type = types.data();
        args.args = ptrs.data();
        args.lengths = lengths.data();
    }
    TypesOnly(const TypesOnly &) = delete;
    std::vector<Item_result> types;
    std::vector<char *> ptrs;
    std::vector<unsigned long> lengths;
    UDF_ARGS args;
};

}  // namespace

class InitCheckTest : public UdfTest {};

TEST_F(InitCheckTest, CasesTable) {
    for (const Case &c : kCases) {
        TypesOnly a(c.types);
        UDF_INIT u;
        memset(&u, 0, sizeof u);
        char message[MYSQL_ERRMSG_SIZE] = "untouched";
        bool refused = krel_udf::confInit(c.fn, &u, &a.args, message);
        SCOPED_TRACE(std::string(c.fn) + " with " + std::to_string(c.types.size()) + " arguments");
        EXPECT_EQ(refused, c.refused);
        if (c.refused) {
            EXPECT_EQ(message, c.message);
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
        TypesOnly a(c.types);
        UDF_INIT u;
        memset(&u, 0, sizeof u);
        u.max_length = 777;
        char message[MYSQL_ERRMSG_SIZE] = "";
        ASSERT_FALSE(krel_udf::confInit(c.fn, &u, &a.args, message)) << c.fn << ": " << message;
        EXPECT_EQ(u.max_length, c.maxLength) << c.fn;
        krel_udf::confDeinit(&u);
    }
}

TEST_F(InitCheckTest, EntryPointsUseTheTable) {
    // Through the exported entries: the edge cases named for the protocol.
    IntResult r = CALL_INT(krel_conf_set_kms_mode, S("x"), I(1), I(2));
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.message, kSetKms);
    StrResult p = CALL_STR(krel_conf_get_policy, S("x"), S("y"));
    EXPECT_TRUE(p.refused);
    EXPECT_EQ(p.message, kGetPolicy);
}

namespace {

UDF_DECLARE(krel_conf_get_tableinfo)
UDF_DECLARE(krel_conf_set_tableinfo)
UDF_DECLARE(krel_conf_get_log)
UDF_DECLARE(krel_conf_get_column)
UDF_DECLARE(krel_conf_set_column)
UDF_DECLARE(krel_conf_get_encpriv)
UDF_DECLARE(krel_conf_set_encpriv)
UDF_DECLARE(krel_conf_get_accepriv)
UDF_DECLARE(krel_conf_set_accepriv)
UDF_DECLARE(krel_conf_get_querypriv)
UDF_DECLARE(krel_conf_set_querypriv)

struct Entry {
    const char *name;
    InitFn init;
    DeinitFn deinit;
};
#define ENTRY(name) \
    { #name, name##_init, name##_deinit }
const Entry kEntries[] = {
    ENTRY(krel_conf_get_session_id),
    ENTRY(krel_conf_get_auth),
    ENTRY(krel_conf_check_session_auth),
    ENTRY(krel_conf_set_passwd),
    ENTRY(krel_conf_get_policy),
    ENTRY(krel_conf_set_policy),
    ENTRY(krel_conf_get_kms_mode),
    ENTRY(krel_conf_set_kms_mode),
    ENTRY(krel_conf_get_policy_for_kms),
    ENTRY(krel_conf_get_env),
    ENTRY(krel_conf_set_env),
    ENTRY(krel_conf_get_log_flag),
    ENTRY(krel_conf_set_log_flag),
    ENTRY(krel_conf_get_tableinfo),
    ENTRY(krel_conf_set_tableinfo),
    ENTRY(krel_conf_get_log),
    ENTRY(krel_conf_get_column),
    ENTRY(krel_conf_set_column),
    ENTRY(krel_conf_get_encpriv),
    ENTRY(krel_conf_set_encpriv),
    ENTRY(krel_conf_get_accepriv),
    ENTRY(krel_conf_set_accepriv),
    ENTRY(krel_conf_get_querypriv),
    ENTRY(krel_conf_set_querypriv),
};
#undef ENTRY

// Every argument list of up to kMaxArgs arguments: STRING and INTEGER in every order, and up to
// kMixedArgs arguments also DECIMAL and REAL (what a number with a point or an exponent is).
constexpr unsigned kMaxArgs = 10, kMixedArgs = 5;
std::vector<std::vector<Item_result>> argumentLists() {
    std::vector<std::vector<Item_result>> out;
    for (unsigned n = 0; n <= kMaxArgs; ++n) {
        const Item_result kinds[] = {STRING_RESULT, INT_RESULT, DECIMAL_RESULT, REAL_RESULT};
        unsigned base = n <= kMixedArgs ? 4 : 2, total = 1;
        for (unsigned k = 0; k < n; ++k) total *= base;
        for (unsigned code = 0; code < total; ++code) {
            std::vector<Item_result> list;
            for (unsigned k = 0, c = code; k < n; ++k, c /= base) list.push_back(kinds[c % base]);
            out.push_back(list);
        }
    }
    return out;
}

// "argument N must be WHAT; usage: USAGE" in its parts; false for another text.
bool typeMessage(const std::string &text, unsigned long *position, std::string *what,
                 std::string *usage) {
    const std::string head = "argument ", mid = " must be ", tail = "; usage: ";
    size_t m = text.find(mid), t = text.find(tail);
    if (text.rfind(head, 0) != 0 || m == std::string::npos || t == std::string::npos || t < m)
        return false;
    *position = std::stoul(text.substr(head.size(), m - head.size()));
    *what = text.substr(m + mid.size(), t - m - mid.size());
    *usage = text.substr(t + tail.size());
    return true;
}

}  // namespace

// The server prints the message buffer of a refused init whatever it holds: every refusal of
// every configuration function writes a terminated text that names the function, and for a
// wrong type the argument, which must indeed be of another type.
TEST_F(InitCheckTest, EveryRefusalWritesAMessageNamingTheFunction) {
    const std::vector<std::vector<Item_result>> lists = argumentLists();
    for (const Entry &e : kEntries) {
        std::string usage;  // one usage text per function
        unsigned refusals = 0, accepted = 0;
        for (const std::vector<Item_result> &types : lists) {
            TypesOnly a(types);
            UDF_INIT u;
            memset(&u, 0, sizeof u);
            char message[MYSQL_ERRMSG_SIZE];
            memset(message, 'Z', sizeof message);  // what the server's stack may hold
            if (!e.init(&u, &a.args, message)) {
                ++accepted;
                e.deinit(&u);
                continue;
            }
            ++refusals;
            SCOPED_TRACE(std::string(e.name) + " with " + std::to_string(types.size()) +
                         " arguments");
            ASSERT_NE(memchr(message, '\0', sizeof message), nullptr) << "not terminated";
            std::string text(message), given = text, what;
            unsigned long position = 0;
            if (typeMessage(text, &position, &what, &given)) {
                ASSERT_GE(position, 1u) << text;
                ASSERT_LE(position, types.size()) << text;
                Item_result t = types[position - 1];
                EXPECT_TRUE(what == "a string" || what == "an integer" ||
                            what == "a string or an integer")
                    << text;
                EXPECT_FALSE(t == STRING_RESULT && what != "an integer") << text;
                EXPECT_FALSE(t == INT_RESULT && what != "a string") << text;
            }
            EXPECT_EQ(given.rfind(std::string(e.name) + "(", 0), 0u) << text;
            if (usage.empty()) usage = given;
            EXPECT_EQ(given, usage);
        }
        EXPECT_GT(refusals, 0u) << e.name;
        EXPECT_GT(accepted, 0u) << e.name;
    }
}

// The list above is every configuration function the library exports.
TEST(InitEntries, TheTableCoversEveryExportedConfigurationInit) {
    krel_test::RunResult nm =
        krel_test::run_shell(std::string("nm -D --defined-only '") + KREL_UDF_LIB + "'");
    ASSERT_EQ(nm.status, 0) << nm.err;
    std::set<std::string> exported, listed;
    for (const std::string &l : krel_test::split_lines(nm.out)) {
        std::string name = l.substr(l.rfind(' ') + 1);
        const std::string suffix = "_init";
        if (name.rfind("krel_conf_", 0) == 0 && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            exported.insert(name.substr(0, name.size() - suffix.size()));
    }
    for (const Entry &e : kEntries) listed.insert(e.name);
    EXPECT_EQ(listed, exported);
}

// The argument lists the policy and row-table functions accept are exactly the forms clients
// have always called them with; the inits take them from the tables' schemas. Every list of up
// to ten STRING and INTEGER arguments is tried.
TEST_F(InitCheckTest, SchemaFormsAreExactlyTheKnownOnes) {
    const struct {
        const char *fn;
        std::set<std::string> forms;
    } kForms[] = {
        {"krel_conf_get_policy", {"", "S", "SSI", "SII"}},
        {"krel_conf_set_policy", {"S", "SS", "SSIIIIIIS"}},
        {"krel_conf_get_tableinfo", {"SS"}},
        {"krel_conf_set_tableinfo", {"SS", "SSS"}},
        {"krel_conf_get_column", {"", "S", "SII", "SSSS"}},
        {"krel_conf_set_column", {"SSSS", "SSSSS"}},
        {"krel_conf_get_encpriv", {"", "S", "SII", "SSSSSI"}},
        {"krel_conf_set_encpriv", {"SSSSS", "SSSSSII"}},
        {"krel_conf_get_accepriv", {"", "S", "SII", "SSSSSS"}},
        {"krel_conf_set_accepriv", {"SSSSSS", "SSSSSSI"}},
    };
    for (const auto &f : kForms) {
        std::set<std::string> accepted;
        for (unsigned n = 0; n <= 10; ++n) {
            for (unsigned code = 0; code < (1u << n); ++code) {
                std::string form;
                std::vector<Item_result> types;
                for (unsigned k = 0; k < n; ++k) {
                    bool integer = (code >> k) & 1;
                    form += integer ? 'I' : 'S';
                    types.push_back(integer ? i : s);
                }
                TypesOnly a(types);
                UDF_INIT u;
                memset(&u, 0, sizeof u);
                char message[MYSQL_ERRMSG_SIZE] = "";
                if (krel_udf::confInit(f.fn, &u, &a.args, message)) continue;
                accepted.insert(form);
                krel_udf::confDeinit(&u);
            }
        }
        EXPECT_EQ(accepted, f.forms) << f.fn;
    }
}
