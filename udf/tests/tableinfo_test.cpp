// Table info: add, change and delete of demigration commands, the bounds of the fields, the
// full table, refused saves and unreadable files, and the audit records.
#include <stdio.h>
#include <sys/stat.h>

#include "udf_harness.h"

UDF_DECLARE_STR(krel_conf_get_tableinfo)
UDF_DECLARE_INT(krel_conf_set_tableinfo)

using namespace udf_test;

class TableInfoTest : public UdfTest {
protected:
    std::string file() const { return dir + "/conf/tableinfo.krel"; }
    IntResult set(const std::string &o, const std::string &t, const std::string &cmd) {
        return CALL_INT(krel_conf_set_tableinfo, S(o), S(t), S(cmd));
    }
    IntResult drop(const std::string &o, const std::string &t) {
        return CALL_INT(krel_conf_set_tableinfo, S(o), S(t));
    }
    std::optional<std::string> get(const std::string &o, const std::string &t) {
        return CALL_STR(krel_conf_get_tableinfo, S(o), S(t)).value;
    }
    // What the file holds, read by a fresh load.
    std::vector<std::string> saved() {
        g_numberOftableInfo = 0;
        EXPECT_EQ(K3_LoadTableInfo(""), 0);
        std::vector<std::string> out;
        for (int i = 0; i < g_numberOftableInfo; ++i)
            out.push_back(std::string(g_tableInfo[i].owner) + "." + g_tableInfo[i].table + "=" +
                          g_tableInfo[i].demigrationCmd + "@" +
                          std::to_string((long long)g_tableInfo[i].migrationTime));
        return out;
    }
    static std::vector<std::string> pieces(const char *verb, const std::string &o,
                                           const std::string &t) {
        return {"group", "policy", verb, "table info", "owner", o, "table", t};
    }
};

TEST_F(TableInfoTest, AddChangeDeleteWithRecordsAndTimes) {
    const time_t t0 = clock_;
    EXPECT_EQ(get("SCOTT", "EMP"), std::nullopt);
    IntResult r = set("SCOTT", "EMP", "ALTER TABLE EMP DECRYPT");
    EXPECT_EQ(r.value, 1);
    EXPECT_FALSE(r.null);
    ASSERT_NE(lastRecord(), nullptr);
    EXPECT_EQ(lastRecord()->level, 2);
    EXPECT_EQ(lastRecord()->pieces, pieces("ADD", "SCOTT", "EMP"));
    EXPECT_EQ(get("SCOTT", "EMP"), "ALTER TABLE EMP DECRYPT");
    EXPECT_EQ(saved(), (std::vector<std::string>{"SCOTT.EMP=ALTER TABLE EMP DECRYPT@" +
                                                 std::to_string((long long)t0)}));

    // A change stamps a new time.
    clock_ += 42;
    EXPECT_EQ(set("SCOTT", "EMP", "second").value, 2);
    EXPECT_EQ(lastRecord()->pieces, pieces("CHANGE", "SCOTT", "EMP"));
    EXPECT_EQ(saved(),
              (std::vector<std::string>{"SCOTT.EMP=second@" + std::to_string((long long)clock_)}));
    // Owner and table are compared exactly: other case is another row.
    EXPECT_EQ(get("scott", "EMP"), std::nullopt);
    EXPECT_EQ(get("SCOTT", "emp"), std::nullopt);
    EXPECT_EQ(set("scott", "EMP", "lower").value, 1);
    EXPECT_EQ(get("SCOTT", "EMP"), "second");
    EXPECT_EQ(get("scott", "EMP"), "lower");

    EXPECT_EQ(drop("SCOTT", "EMP").value, 3);
    EXPECT_EQ(lastRecord()->pieces, pieces("DELETE", "SCOTT", "EMP"));
    EXPECT_EQ(get("SCOTT", "EMP"), std::nullopt);
    EXPECT_EQ(saved().size(), 1u);
    // Nothing to delete: 0, nothing written.
    size_t n = records_.size();
    EXPECT_EQ(drop("SCOTT", "EMP").value, 0);
    EXPECT_EQ(records_.size(), n);
}

TEST_F(TableInfoTest, DeletingRowZeroMovesTheLastRowWithItsTime) {
    ASSERT_EQ(set("o", "a", "A").value, 1);
    clock_ += 10;
    ASSERT_EQ(set("o", "b", "B").value, 1);
    clock_ += 10;
    ASSERT_EQ(set("o", "c", "C").value, 1);
    const std::string tc = std::to_string((long long)clock_);
    clock_ += 10;
    EXPECT_EQ(drop("o", "a").value, 3);
    EXPECT_EQ(saved(), (std::vector<std::string>{
                           "o.c=C@" + tc, "o.b=B@" + std::to_string((long long)clock_ - 20)}));
    EXPECT_EQ(get("o", "c"), "C");
}

TEST_F(TableInfoTest, FieldBoundsAndBadTexts) {
    const std::string name64(64, 'n'), name65(65, 'n');
    struct Case {
        std::string owner, table, command;
        long long status;
    } cases[] = {
        {"o", "t", std::string(3071, 'x'), 1},
        {"o", "t2", std::string(3072, 'x'), -2},
        {name64, name64, "c", 1},
        // A name the table cannot hold is refused as by the other setters: 0.
        {name65, "t", "c", 0},
        {"o", name65, "c", 0},
        {"", "t", "c", 0},
        {"o", "", "c", 0},
        {std::string("o\0x", 3), "t", "c", 0},
        {"o", "t3", std::string("a\0b", 3), -2},
        {"o", "t4", "", 1},  // an empty command is a command
    };
    for (const Case &c : cases) {
        size_t before = records_.size();
        EXPECT_EQ(set(c.owner, c.table, c.command).value, c.status)
            << c.owner.size() << "/" << c.command.size();
        EXPECT_EQ(records_.size(), before + (c.status > 0 ? 1 : 0));
    }
    EXPECT_EQ(get("o", "t"), std::string(3071, 'x'));
    EXPECT_EQ(get("o", "t2"), std::nullopt);
    EXPECT_EQ(get(name64, name64), "c");
    EXPECT_EQ(get("o", "t4"), "");
    // A change to an over-long command leaves the row as it was.
    EXPECT_EQ(set("o", "t", std::string(3072, 'y')).value, -2);
    EXPECT_EQ(get("o", "t"), std::string(3071, 'x'));
    EXPECT_EQ(saved().size(), 3u);
    // A name no row can hold is never found.
    EXPECT_EQ(drop(name65, "t").value, 0);
    EXPECT_EQ(get(name65, "t"), std::nullopt);
}

TEST_F(TableInfoTest, NullArgumentsAndInitForms) {
    ASSERT_EQ(set("o", "t", "c").value, 1);
    EXPECT_TRUE(CALL_INT(krel_conf_set_tableinfo, S("o"), NullS()).null);
    EXPECT_TRUE(CALL_INT(krel_conf_set_tableinfo, S("o"), S("t"), NullS()).null);
    EXPECT_EQ(CALL_STR(krel_conf_get_tableinfo, NullS(), S("t")).value, std::nullopt);
    EXPECT_EQ(get("o", "t"), "c");
    IntResult r = CALL_INT(krel_conf_set_tableinfo, S("o"));
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.message, "takes 2 or 3 arguments, not 1; see README");
    EXPECT_TRUE(CALL_INT(krel_conf_set_tableinfo, S("o"), S("t"), I(1)).refused);
    StrResult g = CALL_STR(krel_conf_get_tableinfo, S("o"), S("t"), S("x"));
    EXPECT_TRUE(g.refused);
    EXPECT_EQ(g.message, "takes 2 arguments (owner, table), not 3; see README");
}

// Any database account calls the setter, and owner and table go into the audit record: they
// follow the name rule of the other setters. The command is free text.
TEST_F(TableInfoTest, OwnerAndTableFollowTheNameRule) {
    const std::string bad[] = {std::string("a\x1b[2J"), "a\x07", "a\x7f", "a\t", "a\x1f",
                               "a\x9b"
                               "2J",
                               "a\xc2\x9b"
                               "2J",
                               " a", "a ", "a\"b",
                               // Bidirectional format characters: U+202E, U+2066, U+200F,
                               // U+061C; the line and paragraph separators U+2028, U+2029.
                               "o\xe2\x80\xae", "a\xe2\x81\xa6gnp.exe", "\xe2\x80\x8f", "o\xd8\x9c",
                               "a\xe2\x80\xa8", "\xe2\x80\xa9t"};
    for (const std::string &b : bad) {
        SCOPED_TRACE(b);
        // Refused, nothing changed: 0, as every other setter answers.
        IntResult r = set(b, "t", "cmd");
        EXPECT_EQ(r.value, 0);
        EXPECT_FALSE(r.null);
        r = set("o", b, "cmd");
        EXPECT_EQ(r.value, 0);
    }
    EXPECT_TRUE(records_.empty());
    EXPECT_EQ(saved(), std::vector<std::string>{});
    const std::string command = "UPDATE \"t\" SET c = ' x ';\n\tDROP x";
    EXPECT_EQ(set("\xed\x95\x9c", "t", command).value, 1);
    EXPECT_EQ(get("\xed\x95\x9c", "t"), command);
    // A row a file already holds can still be read and deleted.
    g_tableInfo[1] = K3TableInfo{};
    strcpy(g_tableInfo[1].owner, "a\x1b");
    strcpy(g_tableInfo[1].table, "t");
    g_numberOftableInfo = 2;
    ASSERT_EQ(K3_SaveTableInfo(), 0);
    EXPECT_EQ(get("a\x1b", "t"), "");
    EXPECT_EQ(drop("a\x1b", "t").value, 3);
    // Their neighbours are text: U+061B, U+2027, U+202F.
    for (const char *good : {"o\xd8\x9b", "o\xe2\x80\xa7", "\xe2\x80\xafo"}) {
        EXPECT_EQ(set(good, good, "cmd").value, 1) << good;
        EXPECT_EQ(get(good, good), "cmd") << good;
    }
}

TEST_F(TableInfoTest, FullTableRefusesAnAddButTakesAChange) {
    for (int i = 0; i < K3_MAX_ROWS; ++i) {
        K3TableInfo &t = g_tableInfo[i];
        memset(&t, 0, sizeof t);
        snprintf(t.owner, sizeof t.owner, "o");
        snprintf(t.table, sizeof t.table, "t%d", i);
        snprintf(t.demigrationCmd, sizeof t.demigrationCmd, "c%d", i);
    }
    g_numberOftableInfo = K3_MAX_ROWS;
    ASSERT_EQ(K3_SaveTableInfo(), 0);
    EXPECT_EQ(set("o", "new", "c").value, 0);
    EXPECT_TRUE(records_.empty());
    EXPECT_EQ(g_numberOftableInfo, K3_MAX_ROWS);
    EXPECT_EQ(set("o", "t1999", "changed").value, 2);
    EXPECT_EQ(get("o", "t1999"), "changed");
    EXPECT_EQ(drop("o", "t0").value, 3);
    EXPECT_EQ(get("o", "t0"), std::nullopt);
    EXPECT_EQ(get("o", "t1999"), "changed");
}

// A save that cannot be written is a failure: -2, no record, and the table in memory is the
// file's again.
TEST_F(TableInfoTest, RefusedSavesChangeNothing) {
    ASSERT_EQ(set("o", "a", "A").value, 1);
    ASSERT_EQ(set("o", "b", "B").value, 1);
    const std::vector<std::string> before = saved();
    const std::string lock = dir + "/conf/tableinfo.lock";
    unlink(lock.c_str());
    ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);  // the save cannot open its lock file
    records_.clear();
    EXPECT_EQ(set("o", "c", "C").value, -2);
    EXPECT_EQ(set("o", "a", "changed").value, -2);
    EXPECT_EQ(drop("o", "a").value, -2);
    EXPECT_TRUE(records_.empty());
    EXPECT_EQ(g_numberOftableInfo, 2);
    EXPECT_STREQ(g_tableInfo[0].demigrationCmd, "A");
    EXPECT_STREQ(g_tableInfo[1].demigrationCmd, "B");
    EXPECT_EQ(get("o", "a"), "A");
    EXPECT_EQ(get("o", "c"), std::nullopt);
    ASSERT_EQ(rmdir(lock.c_str()), 0);
    EXPECT_EQ(saved(), before);
}

// A file that cannot be read answers nothing and takes no change.
TEST_F(TableInfoTest, DamagedFileIsRefused) {
    ASSERT_EQ(set("o", "a", "A").value, 1);
    FILE *f = fopen(file().c_str(), "a");
    ASSERT_NE(f, nullptr);
    fputs("table\tx\ty\tz\t0\n", f);  // after the checksum line: the file no longer verifies
    fclose(f);
    EXPECT_EQ(get("o", "a"), std::nullopt);
    EXPECT_EQ(set("o", "b", "B").value, -2);
    EXPECT_EQ(drop("o", "a").value, -2);
    // The add, then one ERROR record naming the file, however often it is read.
    ASSERT_EQ(records_.size(), 2u);
    EXPECT_EQ(records_[1].level, 4);
    EXPECT_EQ(records_[1].pieces,
              (std::vector<std::string>{"group", "status", "file", file(), "desc",
                                        "setting file cannot be loaded: no checksum line"}));
}
