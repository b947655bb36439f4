// Init checks of every SQL function: accepted forms, the refusals the server shows, constants.
#include <set>

#include "process.h"
#include "data_internal.h"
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
// What the server shows of a refusal: which argument and what it must be, or the counts taken.
std::string arg(int position, const char *name, const char *what) {
    return "argument " + std::to_string(position) + " (" + name + "): " + what + "; see README";
}
std::string takes(const char *counts, int given) {
    return std::string("takes ") + counts + ", not " + std::to_string(given) + "; see README";
}

// clang-format off
const Case kCases[] = {
    {"krel_conf_get_session_id", {s}, false, ""},
    {"krel_conf_get_session_id", {}, true, takes("1 argument (user)", 0)},
    {"krel_conf_get_session_id", {i}, true, arg(1, "user", "a string")},
    {"krel_conf_get_auth", {s, s}, false, ""},
    {"krel_conf_get_auth", {s, s, s}, true, takes("1 or 2 arguments", 3)},
    {"krel_conf_get_auth", {s, i}, true, arg(2, "response", "a string")},
    {"krel_conf_get_auth", {i}, true, arg(1, "session", "a string")},
    {"krel_conf_check_session_auth", {}, true, takes("1 argument (session)", 0)},
    {"krel_conf_set_passwd", {}, false, ""},
    {"krel_conf_set_passwd", {s}, false, ""},
    {"krel_conf_set_passwd", {s, i}, true, arg(2, "password", "a string")},
    {"krel_conf_set_passwd", {s, s, i}, true, takes("0, 1 or 2 arguments", 3)},
    {"krel_conf_get_policy", {}, false, ""},
    {"krel_conf_get_policy", {s, s}, true, takes("0, 1 or 3 arguments", 2)},
    {"krel_conf_get_policy", {s, s, i}, false, ""},
    {"krel_conf_get_policy", {s, i, i}, false, ""},
    {"krel_conf_get_policy", {s, i, s}, true, arg(3, "field", "an integer")},
    {"krel_conf_get_policy", {s, d, i}, true, arg(2, "policy or row", "a string or an integer")},
    {"krel_conf_get_policy", {i}, true, arg(1, "session", "a string")},
    {"krel_conf_set_policy", {s, s, i, i, i, i, i, i, s}, false, ""},
    {"krel_conf_set_policy", {s, s, s, i, i, i, i, i, s}, true, arg(3, "algorithm", "an integer")},
    {"krel_conf_set_policy", {s, s, i, i, i, i, i, i, i}, true, arg(9, "enc flag", "a string")},
    {"krel_conf_set_policy", {s, s, i}, true, takes("1, 2 or 9 arguments", 3)},
    {"krel_conf_set_policy", {}, true, takes("1, 2 or 9 arguments", 0)},
    {"krel_conf_get_kms_mode", {s, i}, true, takes("1 argument (session)", 2)},
    {"krel_conf_set_kms_mode", {s, i, i}, true, takes("2 arguments (session, mode)", 3)},
    {"krel_conf_set_kms_mode", {s, d}, true, arg(2, "mode", "an integer")},
    {"krel_conf_set_kms_mode", {s, s}, true, arg(2, "mode", "an integer")},
    {"krel_conf_get_policy_for_kms", {s, s}, true, takes("0 or 1 arguments", 2)},
    {"krel_conf_get_policy_for_kms", {}, false, ""},
    {"krel_conf_get_env", {s, i}, false, ""},
    {"krel_conf_get_env", {s, s}, true, arg(2, "which", "an integer")},
    {"krel_conf_set_env", {s, i}, true, takes("3 arguments (session, which, value)", 2)},
    {"krel_conf_get_log_flag", {s}, true, takes("2 arguments (session, which)", 1)},
    {"krel_conf_set_log_flag", {s, i, s}, true, arg(3, "value", "an integer")},
    {"krel_conf_get_tableinfo", {s, s}, false, ""},
    {"krel_conf_set_tableinfo", {s}, true, takes("2 or 3 arguments", 1)},
    {"krel_conf_set_tableinfo", {s, s, i}, true, arg(3, "command", "a string")},
    {"krel_conf_get_log", {s, i, s, i}, false, ""},
    {"krel_conf_get_log", {s, i}, true, takes("3 or 4 arguments", 2)},
    {"krel_conf_get_column", {s, s, s, s}, false, ""},
    {"krel_conf_get_column", {s, s}, true, takes("0, 1, 3 or 4 arguments", 2)},
    {"krel_conf_set_column", {s, s, s, s, s}, false, ""},
    {"krel_conf_set_column", {s, s, s, s, i}, true, arg(5, "policy", "a string")},
    {"krel_conf_get_encpriv", {s, s, s, s, s, i}, false, ""},
    {"krel_conf_set_encpriv", {s, s, s, s, s, i, i}, false, ""},
    {"krel_conf_set_encpriv", {s, s, s, s, s, i}, true, takes("5 or 7 arguments", 6)},
    {"krel_conf_set_encpriv", {s, s, s, s, s, i, s}, true, arg(7, "dec priv", "an integer")},
    {"krel_conf_get_accepriv", {s, s, s, s, s, s}, false, ""},
    {"krel_conf_set_accepriv", {s, s, s, s, s, s, i}, false, ""},
    {"krel_conf_set_accepriv", {s, i, s, s, s, s, i}, true, arg(2, "user ip", "a string")},
    {"krel_conf_get_querypriv", {}, false, ""},
    {"krel_conf_get_querypriv", {s, i, i}, false, ""},
    {"krel_conf_get_querypriv", {s, s}, true, arg(2, "row", "an integer")},
    {"krel_conf_get_querypriv", {s, i, i, s}, true, takes("0, 1, 2 or 3 arguments", 4)},
    {"krel_conf_set_querypriv", {}, true, takes("5 or 6 arguments", 0)},
    {"krel_conf_set_querypriv", {s, s, i, s, s}, true, arg(3, "pattern", "a string")},
    {"krel_conf_set_querypriv", {s, s, s, s, s, i}, false, ""},
    {"krel_conf_set_querypriv", {s, s, s, s, s, i, i}, true, takes("5 or 6 arguments", 7)},
    {"krel_conf_set_querypriv", {i}, true, arg(1, "session", "a string")},
    {"krel_conf_set_querypriv", {s, s, s}, true, takes("5 or 6 arguments", 3)},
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
    EXPECT_EQ(r.message, takes("2 arguments (session, mode)", 3));
    StrResult p = CALL_STR(krel_conf_get_policy, S("x"), S("y"));
    EXPECT_TRUE(p.refused);
    EXPECT_EQ(p.message, takes("0, 1 or 3 arguments", 2));
}

namespace {

struct Entry {
    const char *name;
    InitFn init;
    DeinitFn deinit;
};
// The two functions without a deinit entry keep nothing per call.
void noDeinit(UDF_INIT *u) { krel_udf::dataDeinit(u); }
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
    ENTRY(hash_raw_data),
    ENTRY(hash_b64_data),
    ENTRY(hmac_b64_data),
    ENTRY(data_process_ed_check_str),
    ENTRY(data_process_ed_check_int),
    ENTRY(data_process_po_ed),
    {"getcolumnsizebyotc_krel", getcolumnsizebyotc_krel_init, noDeinit},
    {"reload_krel", reload_krel_init, noDeinit},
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

// A refusal as the server shows it, in its parts: "argument N (NAMES): WHAT; see README" or
// "takes COUNTS argument(s)[ (NAMES)], not N; see README".
struct Refusal {
    bool argument = false;
    unsigned long position = 0;
    std::string names, what;
    std::set<unsigned> counts;
    unsigned long given = 0;
};
// Reads a text that must start at *at; false when it does not.
bool take(const std::string &text, size_t *at, const std::string &want) {
    if (text.compare(*at, want.size(), want) != 0) return false;
    *at += want.size();
    return true;
}
// Reads what comes before `until` (consumed too), of the given characters only.
bool takeUntil(const std::string &text, size_t *at, const std::string &until, const char *chars,
               std::string *out) {
    size_t end = text.find(until, *at);
    if (end == std::string::npos) return false;
    *out = text.substr(*at, end - *at);
    *at = end + until.size();
    return out->find_first_not_of(chars) == std::string::npos;
}
bool parseRefusal(const std::string &text, Refusal *r) {
    const char *kNames = "abcdefghijklmnopqrstuvwxyz ", *kDigits = "0123456789";
    const std::string tail = "; see README";
    if (text.size() < tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail))
        return false;
    const std::string body = text.substr(0, text.size() - tail.size());
    size_t at = 0;
    std::string number;
    if (take(body, &at, "argument ")) {
        r->argument = true;
        if (!takeUntil(body, &at, " (", kDigits, &number) || number.empty() ||
            !takeUntil(body, &at, "): ", kNames, &r->names) || r->names.empty())
            return false;
        r->position = std::stoul(number);
        r->what = body.substr(at);
        return true;
    }
    std::string list;
    if (!take(body, &at, "takes ") || !takeUntil(body, &at, " argument", "0123456789, or", &list) ||
        list.empty())
        return false;
    take(body, &at, "s");
    if (take(body, &at, " (") &&
        !takeUntil(body, &at, ")", "abcdefghijklmnopqrstuvwxyz ,", &r->names))
        return false;
    if (!take(body, &at, ", not ") || body.find_first_not_of(kDigits, at) != std::string::npos ||
        at == body.size())
        return false;
    r->given = std::stoul(body.substr(at));
    for (size_t k = 0; k < list.size();) {
        size_t digits = list.find_first_of(kDigits, k);
        if (digits == std::string::npos) break;
        size_t stop = list.find_first_not_of(kDigits, digits);
        r->counts.insert((unsigned)std::stoul(list.substr(digits, stop - digits)));
        k = stop == std::string::npos ? list.size() : stop;
    }
    return !r->counts.empty();
}

}  // namespace

// The server shows at most 80 characters of a refused init's message: every refusal of every
// function fits them, says which argument is wrong and what it must be (an argument of that
// position and of another type), or which counts are taken (exactly those some list is
// accepted with, never the one given).
TEST_F(InitCheckTest, EveryRefusalFitsTheServerAndNamesTheArgument) {
    const std::vector<std::vector<Item_result>> lists = argumentLists();
    for (const Entry &e : kEntries) {
        std::set<unsigned> acceptedCounts, namedCounts;
        unsigned refusals = 0, accepted = 0;
        for (const std::vector<Item_result> &types : lists) {
            TypesOnly a(types);
            UDF_INIT u;
            memset(&u, 0, sizeof u);
            char message[MYSQL_ERRMSG_SIZE];
            memset(message, 'Z', sizeof message);  // what the server's stack may hold
            if (!e.init(&u, &a.args, message)) {
                ++accepted;
                acceptedCounts.insert((unsigned)types.size());
                e.deinit(&u);
                continue;
            }
            ++refusals;
            SCOPED_TRACE(std::string(e.name) + " with " + std::to_string(types.size()) +
                         " arguments");
            ASSERT_NE(memchr(message, '\0', sizeof message), nullptr) << "not terminated";
            const std::string text(message);
            EXPECT_LE(text.size(), 80u) << text;
            Refusal r;
            ASSERT_TRUE(parseRefusal(text, &r)) << text;
            if (r.argument) {
                ASSERT_GE(r.position, 1u) << text;
                ASSERT_LE(r.position, types.size()) << text;
                Item_result t = types[r.position - 1];
                EXPECT_TRUE(r.what == "a string" || r.what == "an integer" ||
                            r.what == "a string or an integer")
                    << text;
                EXPECT_FALSE(t == STRING_RESULT && r.what != "an integer") << text;
                EXPECT_FALSE(t == INT_RESULT && r.what != "a string") << text;
            } else {
                EXPECT_EQ(r.given, types.size()) << text;
                EXPECT_EQ(r.counts.count((unsigned)types.size()), 0u) << text;
                namedCounts.insert(r.counts.begin(), r.counts.end());
            }
        }
        if (std::string(e.name) == "reload_krel") {
            EXPECT_EQ(refusals, 0u) << "takes any arguments";
            continue;
        }
        EXPECT_GT(refusals, 0u) << e.name;
        EXPECT_GT(accepted, 0u) << e.name;
        EXPECT_EQ(namedCounts, acceptedCounts) << e.name;
    }
}

// Refusals of constant values: the algorithm of the digests and the statement types of a query
// rule name the argument and the accepted values within the 80 characters.
TEST_F(InitCheckTest, RefusedConstantsNameTheArgument) {
    const std::string algorithms = "SHA1, SHA256, SHA512 or HAS160";
    const std::string types = "SELECT, INSERT, ... OTHER or NULL";
    const InitFn setInit = krel_conf_set_querypriv_init;
    const DeinitFn setDeinit = krel_conf_set_querypriv_deinit;
    struct {
        InitFn init;
        DeinitFn deinit;
        std::vector<Arg> args;
        std::string message;  // "" accepted
    } cases[] = {
        // clang-format off
        {hash_b64_data_init, hash_b64_data_deinit, {S("x"), S("MD5")}, arg(2, "algorithm", algorithms.c_str())},
        {hmac_b64_data_init, hmac_b64_data_deinit, {S("x"), S("p"), S("sha3")}, arg(3, "algorithm", algorithms.c_str())},
        {setInit, setDeinit, {S("s"), S("SELCT"), S("x"), S("NULL"), S(""), I(0)}, arg(2, "type", types.c_str())},
        {setInit, setDeinit, {S("s"), S("SELECT"), S("x"), S("SELECTk"), S("NULL"), I(1)}, arg(4, "thread type", types.c_str())},
        // Exact names: SQL passes the statement type as the rule line writes it.
        {setInit, setDeinit, {S("s"), S("select"), S("x"), S("NULL"), S("NULL"), I(1)}, arg(2, "type", types.c_str())},
        {setInit, setDeinit, {S("s"), S("OTHER"), S("x"), S("NULL"), S("NULL"), I(1)}, ""},
        // A removal looks any word up: rules stored without a type by earlier builds go too.
        {setInit, setDeinit, {S("s"), S("SELCT"), S("x"), S("NULL"), S("NULL")}, ""},
        // clang-format on
    };
    for (auto &c : cases) {
        Args a(c.args);
        UDF_INIT u;
        memset(&u, 0, sizeof u);
        char message[MYSQL_ERRMSG_SIZE] = "";
        bool refused = c.init(&u, a.get(), message);
        EXPECT_EQ(refused, !c.message.empty()) << message;
        if (refused) {
            EXPECT_EQ(message, c.message);
            EXPECT_LE(strlen(message), 80u);
        } else {
            c.deinit(&u);
        }
    }
}

// The list above is every function the library exports.
TEST(InitEntries, TheTableCoversEveryExportedInit) {
    krel_test::RunResult nm =
        krel_test::run_shell(std::string("nm -D --defined-only '") + KREL_UDF_LIB + "'");
    ASSERT_EQ(nm.status, 0) << nm.err;
    std::set<std::string> exported, listed;
    for (const std::string &l : krel_test::split_lines(nm.out)) {
        std::string name = l.substr(l.rfind(' ') + 1);
        const std::string suffix = "_init";
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            exported.insert(name.substr(0, name.size() - suffix.size()));
    }
    for (const Entry &e : kEntries) listed.insert(e.name);
    EXPECT_EQ(listed, exported);
    EXPECT_EQ(listed.size(), 32u);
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
