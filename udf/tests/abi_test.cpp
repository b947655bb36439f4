// The loadable-function structures as this library uses them, checked against the server's
// own header (the client header's UDF_INIT has a 32-bit max_length and no extension), and the
// library's exported symbols.
#include <gtest/gtest.h>
#include <mysql.h>
#include <stdio.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "files.h"
#include "process.h"
#include "udf_harness.h"

// Pins the binary contract between the server and this library from two sides. The assertions stop
// the build when a structure field or an entry point signature has another type than the code
// relies on. At run time one test looks for the same fields in the installed server header's text,
// and two more list the built library's dynamic symbols with nm, holding them against a list of
// permitted names and against the SQL file that creates the functions.
static_assert(std::is_same<decltype(UDF_INIT::maybe_null), my_bool>::value,
              "maybe_null is one byte");
static_assert(sizeof(my_bool) == 1, "maybe_null is one byte");
// Where unsigned long has 8 bytes, ptr sits at offset 16 with either width of this field, so a
// 32-bit max_length would shift nothing and crash nothing; its upper half would just stay
// unwritten.
static_assert(std::is_same<decltype(UDF_INIT::max_length), unsigned long>::value,
              "server ABI max_length");
static_assert(std::is_same<decltype(UDF_INIT::ptr), char *>::value, "per-call storage pointer");
static_assert(std::is_same<decltype(UDF_ARGS::arg_count), unsigned int>::value, "argument count");
static_assert(std::is_same<decltype(UDF_ARGS::arg_type), Item_result *>::value, "argument types");
static_assert(std::is_same<decltype(UDF_ARGS::args), char **>::value, "argument values");
static_assert(std::is_same<decltype(UDF_ARGS::lengths), unsigned long *>::value,
              "argument lengths");
static_assert(STRING_RESULT == 0 && INT_RESULT == 2, "argument type numbers");
static_assert(std::is_same<decltype(&krel_conf_get_auth_init),
                           my_bool (*)(UDF_INIT *, UDF_ARGS *, char *)>::value,
              "init entry");
static_assert(std::is_same<decltype(&krel_conf_get_auth),
                           long long (*)(UDF_INIT *, UDF_ARGS *, char *, char *)>::value,
              "INTEGER entry");
// A STRING entry takes two more parameters than an INTEGER one, the result buffer and the length,
// placed before is_null and error.
static_assert(
    std::is_same<decltype(&krel_conf_get_policy),
                 char *(*)(UDF_INIT *, UDF_ARGS *, char *, unsigned long *, char *, char *)>::value,
    "STRING entry");

namespace {

std::string readText(const std::string &path) { return krel_test::read_text(path); }

// The struct body of `name` in a header, whitespace folded and comments removed.
std::string structBody(const std::string &header, const std::string &name) {
    size_t at = header.find("typedef struct " + name);
    if (at == std::string::npos) return "";
    // The first closing brace ends the body, so this suits only structures without nested braces.
    size_t open = header.find('{', at), close = header.find('}', open);
    std::string body = header.substr(open + 1, close - open - 1), out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body.compare(i, 2, "/*") == 0) {
            size_t end = body.find("*/", i + 2);
            // Stops on the comment's closing slash and lets the loop's ++i step past it; an
            // unclosed comment swallows the rest. The space written next keeps the words on either
            // side apart.
            i = end == std::string::npos ? body.size() : end + 1;
            out += ' ';
        } else if (isspace((unsigned char)body[i])) {
            out += ' ';
        } else {
            out += body[i];
        }
    }
    std::string folded;
    for (char c : out)
        if (!(c == ' ' && (folded.empty() || folded.back() == ' '))) folded += c;
    return folded;
}

}  // namespace

TEST(UdfAbi, ServerHeaderFieldsAreTheOnesUsed) {
    std::string h = readText("/usr/include/mariadb/server/mysql_com.h");
    ASSERT_FALSE(h.empty());
    // The fields must follow one another exactly as quoted, so one that is inserted, reordered or
    // retyped among them fails the test. Whatever lies outside the quoted run is not compared.
    EXPECT_NE(structBody(h, "st_udf_init")
                  .find("my_bool maybe_null; unsigned int decimals; unsigned long max_length; "
                        "char *ptr;"),
              std::string::npos)
        << structBody(h, "st_udf_init");
    EXPECT_NE(structBody(h, "st_udf_args")
                  .find("unsigned int arg_count; enum Item_result *arg_type; char **args; "
                        "unsigned long *lengths;"),
              std::string::npos)
        << structBody(h, "st_udf_args");
    // The client header differs: building against it would pass a wrong max_length.
    std::string client = readText("/usr/include/mariadb/mariadb_com.h");
    if (!client.empty()) {
        EXPECT_EQ(structBody(client, "st_udf_init").find("unsigned long max_length"),
                  std::string::npos);
    }
}

TEST(UdfAbi, OnlyEntryPointsAndVersionsExported) {
    // --defined-only leaves out the symbols the library merely imports, such as those of libc.
    std::string cmd = std::string("nm -D --defined-only '") + KREL_UDF_LIB + "'";
    krel_test::RunResult nm = krel_test::run_shell(cmd);
    auto allowed = [](const std::string &n) {
        static const char *const data[] = {"reload_krel",
                                           "hash_raw_data",
                                           "hash_b64_data",
                                           "hmac_b64_data",
                                           "data_process_ed_check_str",
                                           "data_process_ed_check_int",
                                           "data_process_po_ed",
                                           "getcolumnsizebyotc_krel"};
        // Permits names without requiring them: reload_krel has no _deinit, and that passes.
        for (const char *d : data)
            for (const char *suffix : {"", "_init", "_deinit"})
                if (n == std::string(d) + suffix) return true;
        return (n.rfind("krel_conf_", 0) == 0 &&
                n.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos) ||
               n == "krel_agent_udf_major_version" || n == "krel_agent_udf_minor_version" ||
               n == "_ZN35krel_tags_Corvane_2_3_2_0_agent_udf21version_2_3_2_0_21735Ev";
    };
    int entries = 0;
    for (const std::string &l : krel_test::split_lines(nm.out)) {
        // nm prints address, type and name, so the name follows the last space.
        std::string name = l.substr(l.rfind(' ') + 1);
        EXPECT_TRUE(allowed(name)) << "exported: " << name;
        if (name.rfind("krel_conf_", 0) == 0) ++entries;
    }
    EXPECT_EQ(nm.status, 0) << nm.err;
    // Without symbols the loop above would check nothing and pass.
    EXPECT_GT(entries, 0);
}

// The shipped CREATE FUNCTION file names every SQL function the library exports, once each,
// and nothing else; the server tests create their functions from it, so its result types are
// exercised there.
TEST(UdfAbi, SqlFileCreatesEveryExportedFunction) {
    std::set<std::string> exported, created;
    krel_test::RunResult nm =
        krel_test::run_shell(std::string("nm -D --defined-only '") + KREL_UDF_LIB + "'");
    ASSERT_EQ(nm.status, 0) << nm.err;
    for (const std::string &l : krel_test::split_lines(nm.out)) {
        std::string name = l.substr(l.rfind(' ') + 1);
        const std::string suffix = "_init";
        // Every SQL function is recognised by its init: reload_krel_init gives reload_krel. A
        // _deinit name does not match, as its last five characters are "einit", and a bare _init
        // is too short.
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            exported.insert(name.substr(0, name.size() - suffix.size()));
    }
    std::istringstream sql(readText(KREL_UDF_SQL));
    std::string line;
    int statements = 0;
    while (std::getline(sql, line)) {
        // A statement counts only if it starts its line, and it must fit on that line to be parsed
        // below.
        if (line.rfind("CREATE FUNCTION ", 0) != 0) continue;
        ++statements;
        std::istringstream words(line);
        std::string create, function, name, returns, type, soname, file;
        words >> create >> function >> name >> returns >> type >> soname >> file;
        EXPECT_TRUE(returns == "RETURNS" && (type == "STRING" || type == "INTEGER") &&
                    soname == "SONAME" && file == "'krel_agent_udf.so';")
            << line;
        // The set alone would hide a repeated name.
        EXPECT_TRUE(created.insert(name).second) << "created twice: " << name;
    }
    EXPECT_EQ(created, exported);
    // A function lost from both the library and the file leaves the sets equal; the fixed total
    // catches that, and has to change with each function added or removed.
    EXPECT_EQ(statements, 32);
}
