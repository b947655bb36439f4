// Query rules: the editor (type lookup, keys, rule line, set/remove), and the two SQL
// functions over it (marker, count, rule line, fields, add/change/remove, refusals, saves).
#include <sys/stat.h>

#include <sstream>

#include "conf_query_editor.h"
#include "udf_harness.h"

UDF_DECLARE_STR(krel_conf_get_querypriv)
UDF_DECLARE_INT(krel_conf_set_querypriv)

using namespace udf_test;

namespace {

std::string ruleLine(const K3QueryPriv &rule, const std::string &before = "") {
    std::ostringstream os;
    os << before << rule;
    return os.str();
}

// Identity of the query-rule file, to show that nothing was written.
std::string fileStamp(const std::string &dir) {
    struct stat st {};
    std::string path = dir + "/conf/querypriv.krel";
    if (stat(path.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

class QueryPrivTest : public UdfTest {
protected:
    std::string sid;
    void SetUp() override {
        UdfTest::SetUp();
        sid = login();
        records_.clear();
    }
    IntResult set(const std::string &t1, const std::string &p1, const std::string &t2,
                  const std::string &p2, long long priv) {
        return CALL_INT(krel_conf_set_querypriv, S(sid), S(t1), S(p1), S(t2), S(p2), I(priv));
    }
    IntResult del(const std::string &t1, const std::string &p1, const std::string &t2,
                  const std::string &p2) {
        return CALL_INT(krel_conf_set_querypriv, S(sid), S(t1), S(p1), S(t2), S(p2));
    }
    StrResult line(long long row) { return CALL_STR(krel_conf_get_querypriv, S(sid), I(row)); }
    StrResult field(long long row, long long col) {
        return CALL_STR(krel_conf_get_querypriv, S(sid), I(row), I(col));
    }
    std::optional<std::string> count() { return CALL_STR(krel_conf_get_querypriv, S(sid)).value; }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (unsigned i = 0; i < query_priv::size(); ++i)
            out.push_back(line(i).value.value_or("?"));
        return out;
    }
    // The rule lines straight from the table (no session needed, e.g. after a reload).
    static std::vector<std::string> tableLines() {
        std::vector<std::string> out;
        for (unsigned i = 0; i < query_priv::size(); ++i)
            out.push_back(ruleLine(*query_priv::get((int)i)));
        return out;
    }
};

TEST_F(QueryPrivTest, TypeLookupAndRuleKeys) {
    const std::pair<std::string, int> names[] = {
        {"SELECT", 0}, {"DELETE", 3}, {"OTHER", 21}, {"select", -1},
        {"", -1},      {"NULL", -1},  {"NOPE", -1},  {std::string("SELECT\0", 7), -1}};
    for (const auto &[name, want] : names) EXPECT_EQ(parseQueryType(name), want) << name;

    // main + 150 x (thread + 1); NULL is no type (-1).
    const struct {
        const char *t1, *t2;
        int key;
    } keys[] = {{"SELECT", "NULL", 0},   {"DELETE", "SELECT", 153},
                {"NULL", "NULL", -1},    {"DELETE", "NULL", 3},
                {"NULL", "INSERT", 299}, {"OTHER", "OTHER", 21 + 150 * 22}};
    for (const auto &k : keys) {
        ASSERT_EQ(set(k.t1, "p", k.t2, "NULL", 1).value, 1) << k.t1 << " " << k.t2;
        EXPECT_EQ(g_queryPriv[g_numberOfQueryPriv - 1].sqlType, k.key) << k.t1 << " " << k.t2;
    }
    EXPECT_EQ(set("NULL", "p", "NULL", "NULL", 0).value, 2);
    EXPECT_EQ(g_queryPriv[2].queryPriv.decAction, 0);
}

// A statement type the table lacks (a typo, another letter case), main or thread, would store a
// rule that never applies: refused, nothing stored, saved or audited. A constant is refused by
// the init, naming the types; a value the init does not see (a column, a variable) by the
// function, with 0. NULL stays "no type", and a removal still finds a rule earlier builds
// stored for such a word (without a type).
TEST_F(QueryPrivTest, UnknownStatementTypesAreRefused) {
    ASSERT_EQ(set("SELECT", "x", "NULL", "NULL", 1).value, 1);
    const std::string stamp = fileStamp(dir);
    const size_t records = records_.size();
    const struct {
        std::string t1, t2;
        unsigned arg;
        const char *name;
    } bad[] = {{"SELCT", "NULL", 2, "type"},         {"SELECTk", "NULL", 2, "type"},
               {"select", "NULL", 2, "type"},        {"SELECT", "SELECTk", 4, "thread type"},
               {"SELECT", "null", 4, "thread type"}, {"SELECT", "x", 4, "thread type"},
               {"SELECT ", "NULL", 2, "type"}};
    for (const auto &b : bad) {
        SCOPED_TRACE(b.t1 + " " + b.t2);
        IntResult r = set(b.t1, "x", b.t2, "NULL", 0);
        EXPECT_TRUE(r.refused);
        EXPECT_EQ(r.message, "argument " + std::to_string(b.arg) + " (" + b.name +
                                 "): SELECT, INSERT, ... OTHER or NULL; see README");
        // The same values given only when the function runs.
        Args a({S(sid), S(b.t1), S("x"), S(b.t2), S("NULL"), I(0)});
        UDF_ARGS atInit = *a.get();
        std::vector<char *> none(atInit.arg_count, nullptr);
        atInit.args = none.data();
        UDF_INIT u;
        memset(&u, 0, sizeof u);
        char message[MYSQL_ERRMSG_SIZE] = "";
        ASSERT_FALSE(krel_conf_set_querypriv_init(&u, &atInit, message)) << message;
        char isNull = 0, error = 0;
        EXPECT_EQ(krel_conf_set_querypriv(&u, a.get(), &isNull, &error), 0);
        EXPECT_FALSE(isNull || error);
        krel_conf_set_querypriv_deinit(&u);
        EXPECT_EQ(query_priv::set(b.t1, "x", b.t2 == "NULL" ? "" : b.t2, "", 0), 0);
    }
    EXPECT_EQ(g_numberOfQueryPriv, 1);
    EXPECT_EQ(g_queryPriv[0].queryPriv.decAction, 1);
    EXPECT_EQ(records_.size(), records);
    EXPECT_EQ(fileStamp(dir), stamp);

    // A rule an earlier build stored for "SELCT": no type. Removed by that word or by NULL.
    for (const char *word : {"SELCT", "NULL"}) {
        K3QueryPriv old;
        old.queryType = -1;
        old.p_queryType = -1;
        old.queryPattern = "x";
        old.decAction = 0;
        ASSERT_TRUE(K3QueryPriv::insert(old));
        EXPECT_EQ(line(1).value, "NULL,\"x\",NULL,\"\",0");
        EXPECT_EQ(del(word, "x", "NULL", "NULL").value, 3) << word;
        EXPECT_EQ(g_numberOfQueryPriv, 1);
    }
}

TEST_F(QueryPrivTest, RuleLineAndCsvWriter) {
    std::ostringstream os;
    csv_ostream csv(os);
    csv << "bare" << std::string("q\"uoted") << -7 << std::string();
    EXPECT_EQ(os.str(), "bare,\"q\"uoted\",-7,\"\"");

    K3QueryPriv r;
    r.queryType = 0;
    r.queryPattern = "^select .*";
    r.decAction = 1;
    r.encAction = 5;  // never listed
    EXPECT_EQ(ruleLine(r), "SELECT,\"^select .*\",NULL,\"\",1");
    EXPECT_EQ(ruleLine(r, "x"),
              "x,SELECT,\"^select .*\",NULL,\"\",1");  // a stream not at its start
    r.queryType = -1;
    r.p_queryType = 2;
    r.queryPattern = "a\"b";
    r.p_queryPattern = "c,d";
    r.decAction = 0;
    EXPECT_EQ(ruleLine(r), "NULL,\"a\"b\",UPDATE,\"c,d\",0");  // nothing escaped
    r.queryType = 100;  // a number without a name, from a hand-edited file
    r.p_queryType = K3_SQLTYPE_COUNT - 1;
    EXPECT_EQ(ruleLine(r), "NULL,\"a\"b\",NULL,\"c,d\",0");

    // The same through the SQL function, with "NULL" for the missing thread type and pattern.
    ASSERT_EQ(set("SELECT", "^select .*", "NULL", "NULL", 1).value, 1);
    ASSERT_EQ(set("INSERT", "a\"b", "UPDATE", "x", 0).value, 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"SELECT,\"^select .*\",NULL,\"\",1",
                                                 "INSERT,\"a\"b\",UPDATE,\"x\",0"}));
}

TEST_F(QueryPrivTest, SetAddsOrChangesAndAudits) {
    EXPECT_EQ(count(), "0");
    EXPECT_EQ(set("SELECT", "^select", "NULL", "NULL", 1).value, 1);
    EXPECT_EQ(lastRecord()->level, 2);
    EXPECT_EQ(lastRecord()->pieces,
              (std::vector<std::string>{
                  "group", "policy", "desc",
                  "ADD QUERY PRIVILEGE: type1[SELECT] ptn1[^select] type2[] ptn2[] priv[1] "
                  "query priv setted"}));
    EXPECT_EQ(set("SELECT", "^select", "NULL", "NULL", 0).value, 2);
    EXPECT_EQ(lastRecord()->desc(),
              "CHANGE QUERY PRIVILEGE: type1[SELECT] ptn1[^select] type2[] ptn2[] priv[0] "
              "query priv setted");
    EXPECT_EQ(count(), "1");
    EXPECT_EQ(set("SELECT", "^select", "CALL", "NULL", 1).value,
              1);  // another thread type: another rule
    EXPECT_EQ(set("SELECT", "^SELECT", "NULL", "NULL", 1).value, 1);  // patterns compare exactly
    EXPECT_EQ(set("NULL", "x", "NULL", "y", 1).value, 1);
    EXPECT_EQ(lastRecord()->desc(),
              "ADD QUERY PRIVILEGE: type1[] ptn1[x] type2[] ptn2[y] priv[1] "
              "query priv setted");
    EXPECT_EQ(line(3).value, "NULL,\"x\",NULL,\"y\",1");
    EXPECT_EQ(count(), "4");
    EXPECT_EQ(records_.size(), 5u);

    // Fields: numbers in decimal; an empty text reads as NULL with the error flag.
    const struct {
        long long row, col;
        std::optional<std::string> want;
    } fields[] = {{0, 0, "0"},
                  {0, 1, "^select"},
                  {0, 2, "-1"},
                  {0, 3, std::nullopt},
                  {0, 4, "0"},
                  {1, 2, "9"},
                  {0, 5, std::nullopt},
                  {0, -1, std::nullopt},
                  {4, 0, std::nullopt},
                  {-1, 0, std::nullopt},
                  {0x100000000LL, 0, std::nullopt}};
    for (const auto &f : fields) {
        StrResult r = field(f.row, f.col);
        EXPECT_EQ(r.value, f.want) << f.row << "," << f.col;
        EXPECT_EQ(r.error, !f.want.has_value()) << f.row << "," << f.col;
    }
    EXPECT_TRUE(line(4).error);  // row equal to the count
    EXPECT_FALSE(line(4).value);
    EXPECT_TRUE(line(-1).error);

    // Saved: a fresh load reads the same rules back.
    std::vector<std::string> before = lines();
    resetTables();
    ASSERT_EQ(K3_LoadAllInfo(), 0);
    EXPECT_EQ(tableLines(), before);
    EXPECT_EQ(g_queryPriv[0].queryPriv.encAction, 0);
}

// Removing a middle row moves the last one into its place; its compiled patterns move with it
// and still match through libkrel's own rule check.
TEST_F(QueryPrivTest, RemoveMovesLastRowWhichStillMatches) {
    ASSERT_EQ(set("SELECT", "^a", "NULL", "NULL", 1).value, 1);
    ASSERT_EQ(set("SELECT", "^b", "NULL", "NULL", 1).value, 1);
    ASSERT_EQ(set("UPDATE", "^c", "SELECT", "^t", 0).value, 1);
    std::string stamp = fileStamp(dir);
    size_t records = records_.size();
    EXPECT_EQ(del("SELECT", "^z", "NULL", "NULL").value, 0);
    EXPECT_EQ(del("SELECT", "^a", "CALL", "NULL").value, 0);  // the thread type is part of the key
    EXPECT_EQ(records_.size(), records);
    EXPECT_EQ(fileStamp(dir), stamp);

    EXPECT_EQ(del("SELECT", "^a", "NULL", "NULL").value, 3);
    EXPECT_EQ(
        lastRecord()->pieces,
        (std::vector<std::string>{"group", "policy", "desc",
                                  "DELETE QUERY PRIVILEGE: type1[SELECT] ptn1[^a] type2[] ptn2[] "
                                  "query priv setted"}));
    EXPECT_EQ(lines(), (std::vector<std::string>{"UPDATE,\"^c\",SELECT,\"^t\",0",
                                                 "SELECT,\"^b\",NULL,\"\",1"}));
    EXPECT_EQ(g_queryPriv[0].sqlType, 2 + 150);
    EXPECT_TRUE(g_queryPriv[2].queryPriv.queryPattern.empty());  // the vacated row holds nothing

    char q[] = "call it", p[] = "the thread";
    int dec = -1, enc = -1;
    EXPECT_TRUE(K3QueryPriv::check(2, 0, q, p, &dec, &enc));
    EXPECT_EQ(dec, 0);
    char qa[] = "abc";
    EXPECT_FALSE(K3QueryPriv::check(0, -1, qa, nullptr, &dec, &enc));  // A is gone
    char qb[] = "bcd";
    EXPECT_TRUE(K3QueryPriv::check(0, -1, qb, nullptr, &dec, &enc));

    EXPECT_EQ(del("SELECT", "^b", "NULL", "NULL").value, 3);  // the last row
    EXPECT_EQ(lines(), (std::vector<std::string>{"UPDATE,\"^c\",SELECT,\"^t\",0"}));
    EXPECT_TRUE(K3QueryPriv::check(2, 0, q, p, &dec, &enc));
    resetTables();
    ASSERT_EQ(K3_LoadAllInfo(), 0);
    EXPECT_EQ(g_numberOfQueryPriv, 1);
}

TEST_F(QueryPrivTest, RefusedInputAndRefusedInsert) {
    const std::string p1024(kQueryPatternMax, 'a'), t64(kQueryTypeNameMax, 'T');
    ASSERT_EQ(set("UNLOCK", p1024, "NULL", p1024, 1).value, 1);
    EXPECT_EQ(line(0).value, "UNLOCK,\"" + p1024 + "\",NULL,\"" + p1024 + "\",1");
    ASSERT_EQ(set("SELECT", "(a|b)+", "NULL", "NULL", 1).value, 1);
    std::string stamp = fileStamp(dir);
    std::string marker = CALL_STR(krel_conf_get_querypriv).value.value_or("?");
    size_t records = records_.size();

    const struct {
        std::string t1, p1, t2, p2;
        long long priv;
    } refused[] = {
        {"SELECT", p1024 + "a", "NULL", "NULL", 1},  // over-long main pattern
        {"SELECT", "x", "NULL", p1024 + "a", 1},     // over-long thread pattern
        {t64 + "T", "x", "NULL", "NULL", 1},         // over-long type name
        {"SELECT", "x", t64 + "T", "NULL", 1},       //
        {"SELECT", std::string("a\0b", 3), "NULL", "NULL",
         1},  // NUL would cut the compiled pattern
        {"SELECT",
         "a\x01"
         "desc",
         "NULL", "NULL", 1},                         // 0x01 would split the audit record
        {"SELECT", "x\x1b]0;y", "NULL", "NULL", 1},  // no control character
        {"SELECT", "a\tb", "NULL", "NULL", 1},       // the tab neither, as in names
        {"SELECT", "x", "NULL", "\t", 1},            //
        {"SELECT",
         "a\xe2\x80\xae"
         "b",
         "NULL", "NULL", 1},                         // no bidirectional format character
        {"SELECT", "x", "NULL", "\xe2\x81\xa6", 1},  //
        {"SELECT",
         "a\xd8\x9c"
         "b",
         "NULL", "NULL", 1},                     // U+061C ARABIC LETTER MARK
        {"SELECT", "x", "NULL", "\xd8\x9c", 1},  //
        {"SELECT",
         "a\xe2\x80\xa8"
         "b",
         "NULL", "NULL", 1},                                          // U+2028 LINE SEPARATOR
        {"SELECT", "x", "NULL", "\xe2\x80\xa8", 1},                   //
        {"SELECT", "\xe2\x80\xa9", "NULL", "NULL", 1},                // U+2029 PARAGRAPH SEPARATOR
        {"SELECT", "x", "NULL", "a\xe2\x80\xa9", 1},                  //
        {"SELECT", "x", "NULL", "a\nb", 1},                           //
        {"SELECT\r", "x", "NULL", "NULL", 1},                         //
        {"SELECT", "(", "NULL", "NULL", 1},                           // does not compile
        {"SELECT", "x", "NULL", "[z-a]", 1},                          //
        {"SELECT", "((a{1,100}){1,100}){1,100}", "NULL", "NULL", 1},  // over the compile-cost bound
        {"SELECT", "x", "NULL", "e" + std::string(90, '+'), 1},       //
        {"SELECT", "x", "NULL", "NULL", 2},                           // privilege other than 0 or 1
        {"SELECT", "x", "NULL", "NULL", -1},                          //
        {"SELECT", "x", "NULL", "NULL", 0x100000001LL},               // not cut to its low 32 bits
        {"SELECT", "(a|b)+", "NULL", "NULL", 256},                    // not even as a change
    };
    for (const auto &c : refused) {
        IntResult r = set(c.t1, c.p1, c.t2, c.p2, c.priv);
        EXPECT_FALSE(r.null || r.error) << c.p1;
        EXPECT_EQ(r.value, 0) << c.p1 << " " << c.priv;
    }
    EXPECT_EQ(del("SELECT", p1024 + "a", "NULL", "NULL").value, 0);
    EXPECT_EQ(g_numberOfQueryPriv, 2);
    EXPECT_EQ(g_queryPriv[1].queryPriv.decAction, 1);
    EXPECT_EQ(records_.size(), records);  // no ADD record for anything refused
    EXPECT_EQ(fileStamp(dir), stamp);     // and no save
    EXPECT_EQ(CALL_STR(krel_conf_get_querypriv).value, marker);

    // A full table: libkrel refuses the insert, and so does the function.
    int saved = g_numberOfQueryPriv;
    g_numberOfQueryPriv = K3_MAX_ROWS;
    EXPECT_EQ(set("SELECT", "full", "NULL", "NULL", 1).value, 0);
    EXPECT_EQ(g_numberOfQueryPriv, K3_MAX_ROWS);
    g_numberOfQueryPriv = saved;
    EXPECT_EQ(records_.size(), records);
    EXPECT_EQ(fileStamp(dir), stamp);

    // The neighbours of the refused characters are text: U+061B, U+2027, U+202F.
    EXPECT_EQ(set("SELECT",
                  "a\xd8\x9b"
                  "b",
                  "NULL", "\xe2\x80\xa7\xe2\x80\xaf", 1)
                  .value,
              1);
}

// A rule longer than the editor takes can still come from a hand-edited file: a line or field
// that does not fit the result storage is an error, never cut.
TEST_F(QueryPrivTest, ResultTooLongIsAnError) {
    K3QueryPriv big;
    big.queryType = 0;
    big.queryPattern = std::string(5000, 'x');
    big.p_queryPattern = std::string(krel_udf::kResultSize, 'y');
    ASSERT_TRUE(K3QueryPriv::insert(big));
    StrResult l = line(0);
    EXPECT_TRUE(l.error);
    EXPECT_FALSE(l.value);
    EXPECT_EQ(field(0, 1).value, big.queryPattern);
    EXPECT_TRUE(field(0, 3).error);
    EXPECT_FALSE(field(0, 3).value);
}

TEST_F(QueryPrivTest, SessionMarkerAndArgumentForms) {
    const std::string bad(64, 'f');
    IntResult s =
        CALL_INT(krel_conf_set_querypriv, S(bad), S("SELECT"), S("x"), S("NULL"), S("NULL"), I(1));
    EXPECT_TRUE(s.null);
    EXPECT_EQ(CALL_STR(krel_conf_get_querypriv, S(bad)).value, std::nullopt);
    EXPECT_FALSE(CALL_STR(krel_conf_get_querypriv, S(bad), I(0)).error);  // NULL, not an error
    // An empty text fails the session check: the console passes "NULL" instead.
    EXPECT_TRUE(
        CALL_INT(krel_conf_set_querypriv, S(sid), S("SELECT"), S(""), S("NULL"), S("NULL"), I(1))
            .null);
    EXPECT_EQ(g_numberOfQueryPriv, 0);
    EXPECT_TRUE(records_.empty());

    // "NULL" maps to the empty text in every text position, types included.
    ASSERT_EQ(set("NULL", "NULL", "NULL", "NULL", 1).value, 1);
    EXPECT_EQ(g_queryPriv[0].sqlType, -1);
    EXPECT_EQ(line(0).value, "NULL,\"\",NULL,\"\",1");
    EXPECT_EQ(lastRecord()->desc(),
              "ADD QUERY PRIVILEGE: type1[] ptn1[] type2[] ptn2[] priv[1] query priv setted");
    EXPECT_EQ(field(0, 1).value, std::nullopt);
    EXPECT_EQ(del("NULL", "NULL", "NULL", "NULL").value, 3);

    // The change marker needs no session and follows each save.
    std::string m0 = CALL_STR(krel_conf_get_querypriv).value.value_or("?");
    EXPECT_EQ(m0, std::string(g_last_queryPriv_KrelFileChkStr));
    ASSERT_EQ(set("SELECT", "m", "NULL", "NULL", 1).value, 1);
    std::string m1 = CALL_STR(krel_conf_get_querypriv).value.value_or("?");
    EXPECT_NE(m1, m0);
    EXPECT_EQ(CALL_STR(krel_conf_get_querypriv).value, m1);

    // Forms the init refuses, called directly anyway.
    udf_test::Args four{S(sid), S("SELECT"), S("x"), S("NULL")};
    UDF_INIT u{};
    char isNull = 0, error = 0;
    EXPECT_EQ(krel_conf_set_querypriv(&u, four.get(), &isNull, &error), 0);
    EXPECT_EQ(error, 1);
    udf_test::Args five{S(sid), I(0), I(0), I(0), I(0)};
    u.ptr = static_cast<char *>(calloc(1, krel_udf::kResultSize));
    unsigned long length = 0;
    isNull = error = 0;
    EXPECT_EQ(krel_conf_get_querypriv(&u, five.get(), nullptr, &length, &isNull, &error), nullptr);
    EXPECT_EQ(error, 1);
    free(u.ptr);

    // A damaged file: the reload before the marker fails and the marker form answers NULL.
    std::string path = dir + "/conf/querypriv.krel";
    FILE *f = fopen(path.c_str(), "a");
    ASSERT_TRUE(f);
    fputs("junk\n", f);
    fclose(f);
    EXPECT_EQ(CALL_STR(krel_conf_get_querypriv).value, std::nullopt);
}

// Another process saves the rule file between our session check and our save: the save is
// refused (-2), nothing is audited, the other process's rules are not overwritten and the
// next call loads them.
namespace {
bool g_raceArmed = false, g_raceInserts = false;
time_t racingClock() {
    if (g_raceArmed) {
        g_raceArmed = false;
        pid_t pid = fork();
        if (pid == 0) {
            K3QueryPriv other;
            other.queryType = 1;
            other.queryPattern = "other";
            int ok = (!g_raceInserts || K3QueryPriv::insert(other)) && K3_SaveQueryPrivInfo() == 0;
            _exit(ok ? 0 : 1);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return 1700000000;
}
}  // namespace

TEST_F(QueryPrivTest, SaveRefusedWhenFileChanged) {
    ASSERT_EQ(set("SELECT", "mine", "NULL", "NULL", 1).value, 1);
    size_t records = records_.size();
    krel_udf::g_clock = racingClock;
    g_raceArmed = g_raceInserts = true;
    EXPECT_EQ(set("DELETE", "new", "NULL", "NULL", 1).value, -2);
    EXPECT_EQ(records_.size(), records);
    EXPECT_EQ(g_numberOfQueryPriv, 2);  // in memory until the next reload
    EXPECT_EQ(count(), "2");            // the other process's file: "mine" and "other"
    EXPECT_EQ(lines(), (std::vector<std::string>{"SELECT,\"mine\",NULL,\"\",1",
                                                 "INSERT,\"other\",NULL,\"\",0"}));

    g_raceArmed = true;
    g_raceInserts = false;  // the other process only saves
    EXPECT_EQ(del("SELECT", "mine", "NULL", "NULL").value, -2);
    EXPECT_EQ(records_.size(), records);
    EXPECT_EQ(count(), "2");

    // Any other save failure maps to -2 as well.
    std::string lock = dir + "/conf/querypriv.lock";
    unlink(lock.c_str());
    ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
    EXPECT_EQ(set("SELECT", "mine", "NULL", "NULL", 0).value, -2);
    EXPECT_EQ(del("INSERT", "other", "NULL", "NULL").value, -2);
    EXPECT_EQ(records_.size(), records);
    rmdir(lock.c_str());
}
