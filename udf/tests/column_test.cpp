// Column bindings: listing, lookup, bind and remove, refusals and the audit records.
#include <sys/stat.h>

#include "udf_harness.h"

// Runs the column-binding functions in-process, from binding a column through listing and lookup
// to removal. The fixture logs in once for each test and its helpers put that session id first in
// every call. The number of arguments then picks the form of the call, so each helper stands for
// one form. Outcomes are read from the return value and its null flag, from the audit records in
// records_, and from the global array g_encColumnInfoArray with its count g_numberOfEncColumn,
// which some tests also write directly to reach states that a bind refuses.
UDF_DECLARE_STR(krel_conf_get_column)
UDF_DECLARE_INT(krel_conf_set_column)

using namespace udf_test;

class ColumnTest : public UdfTest {
protected:
    std::string sid;
    void SetUp() override {
        UdfTest::SetUp();
        sid = login();
    }
    IntResult bind(const std::string &o, const std::string &t, const std::string &c,
                   const std::string &p) {
        return CALL_INT(krel_conf_set_column, S(sid), S(o), S(t), S(c), S(p));
    }
    // Removal is the bind call without its fifth argument: with a policy the column is bound,
    // without one its row is removed.
    IntResult unbind(const std::string &o, const std::string &t, const std::string &c) {
        return CALL_INT(krel_conf_set_column, S(sid), S(o), S(t), S(c));
    }
    // Three arguments read one field by row and field number, both from 0. The fields are owner,
    // table, column and policy, in that order.
    std::optional<std::string> field(long long r, long long f) {
        return CALL_STR(krel_conf_get_column, S(sid), I(r), I(f)).value;
    }
    std::optional<std::string> policyOf(const std::string &o, const std::string &t,
                                        const std::string &c) {
        return CALL_STR(krel_conf_get_column, S(sid), S(o), S(t), S(c)).value;
    }
    std::optional<std::string> count() { return CALL_STR(krel_conf_get_column, S(sid)).value; }
    // Lists the column names in table order, so tests can see where a removal moved a row. A field
    // that comes back NULL shows as "?" and fails the comparison instead of being left out.
    std::vector<std::string> columns() {
        std::vector<std::string> out;
        int n = std::stoi(count().value_or("0"));
        for (int r = 0; r < n; ++r) out.push_back(field(r, 2).value_or("?"));
        return out;
    }
};

TEST_F(ColumnTest, MarkerNeedsNoSessionOtherFormsDo) {
    StrResult m = CALL_STR(krel_conf_get_column);
    ASSERT_TRUE(m.value.has_value());
    // The emptiness check that follows is needed too, since two empty texts would also be equal.
    EXPECT_EQ(*m.value, std::string(g_last_column_KrelFileChkStr));
    EXPECT_FALSE(m.value->empty());
    // One row is bound with the good session first, so the NULL results below come from the
    // session check and not from an empty table. The count of 1 at the end shows that the refused
    // removal took nothing.
    ASSERT_EQ(bind("o", "t", "c", "P").value, 1);
    const std::string bad(64, 'f');
    EXPECT_EQ(CALL_STR(krel_conf_get_column, S(bad)).value, std::nullopt);
    EXPECT_EQ(CALL_STR(krel_conf_get_column, S(bad), I(0), I(0)).value, std::nullopt);
    EXPECT_EQ(CALL_STR(krel_conf_get_column, S(bad), S("o"), S("t"), S("c")).value, std::nullopt);
    IntResult r = CALL_INT(krel_conf_set_column, S(bad), S("o"), S("t"), S("c"));
    EXPECT_TRUE(r.null);
    EXPECT_EQ(count(), "1");
    // An empty text fails the session check.
    EXPECT_TRUE(CALL_INT(krel_conf_set_column, S(sid), S("o"), S(""), S("c"), S("P")).null);
}

TEST_F(ColumnTest, BindListLookupAndAudit) {
    EXPECT_EQ(count(), "0");
    IntResult r = bind("SCOTT", "EMP", "SAL", "pSeed");
    EXPECT_EQ(r.value, 1);
    EXPECT_FALSE(r.null);
    ASSERT_NE(lastRecord(), nullptr);
    EXPECT_EQ(lastRecord()->level, 2);
    EXPECT_EQ(lastRecord()->pieces,
              (std::vector<std::string>{"group", "policy", "owner", "SCOTT", "table", "EMP",
                                        "column", "SAL", "policy", "pSeed", "desc", "SET COLUMN"}));
    EXPECT_EQ(count(), "1");
    EXPECT_EQ(field(0, 0), "SCOTT");
    EXPECT_EQ(field(0, 1), "EMP");
    EXPECT_EQ(field(0, 2), "SAL");
    EXPECT_EQ(field(0, 3), "pSeed");
    EXPECT_EQ(policyOf("SCOTT", "EMP", "SAL"), "pSeed");
    // The stored key is "SAL", so a lookup in another case finds no row and gives NULL.
    EXPECT_EQ(policyOf("SCOTT", "EMP", "sal"), std::nullopt);
    // Saved: a fresh load reads the row back.
    resetTables();
    ASSERT_EQ(K3_LoadAllInfo(), 0);
    EXPECT_EQ(g_numberOfEncColumn, 1);
    EXPECT_STREQ(g_encColumnInfoArray[0].policyID, "pSeed");
}

TEST_F(ColumnTest, RowAndFieldOutOfRangeAreNull) {
    ASSERT_EQ(bind("o", "t", "c", "P").value, 1);
    // With one row bound, only row 0 and fields 0 to 3 exist. Each pair steps just outside one
    // end: rows -1 and 1, fields 4 and -1.
    const std::pair<long long, long long> cases[] = {{-1, 0}, {1, 0}, {0, 4}, {0, -1}};
    for (auto [r, f] : cases) EXPECT_EQ(field(r, f), std::nullopt) << r << "," << f;
    // The row is read whole: 2^32 is no row (its low 32 bits would be row 0).
    EXPECT_EQ(field(0x100000000LL, 2), std::nullopt);
}

TEST_F(ColumnTest, BoundOnceCaseSensitiveKeys) {
    ASSERT_EQ(bind("o", "t", "c", "P1").value, 1);
    size_t before = records_.size();
    IntResult again = bind("o", "t", "c", "P2");
    // A key that is already bound gives NULL, while a refused text gives 0 that is not NULL. The
    // first policy stays and no record is written, even when the same policy is given again.
    EXPECT_TRUE(again.null);
    EXPECT_EQ(again.value, 0);
    EXPECT_EQ(records_.size(), before);
    EXPECT_EQ(policyOf("o", "t", "c"), "P1");
    EXPECT_TRUE(bind("o", "t", "c", "P1").null);
    // Keys compare byte for byte.
    EXPECT_EQ(bind("O", "t", "c", "P2").value, 1);
    EXPECT_EQ(count(), "2");
    EXPECT_EQ(policyOf("O", "t", "c"), "P2");
}

// Row order is not kept. Removing A from A, B, C puts C in slot 0 and leaves C, B; removing B, now
// last, leaves C. A row number read before a removal may name another row after it.
TEST_F(ColumnTest, RemoveMovesLastRowIntoTheGap) {
    EXPECT_TRUE(unbind("o", "t", "A").null);  // empty table
    for (const char *c : {"A", "B", "C"}) ASSERT_EQ(bind("o", "t", c, "P").value, 1);
    EXPECT_TRUE(unbind("o", "t", "Z").null);
    IntResult r = unbind("o", "t", "A");
    // A removal returns 3 where a bind returns 1, and a key that is not there gives NULL.
    EXPECT_EQ(r.value, 3);
    EXPECT_EQ(lastRecord()->pieces,
              (std::vector<std::string>{"group", "policy", "owner", "o", "table", "t", "column",
                                        "A", "desc", "DELETE COLUMN"}));
    EXPECT_EQ(columns(), (std::vector<std::string>{"C", "B"}));
    EXPECT_EQ(unbind("o", "t", "B").value, 3);  // the last row drops off
    EXPECT_EQ(columns(), (std::vector<std::string>{"C"}));
    EXPECT_EQ(policyOf("o", "t", "A"), std::nullopt);
}

TEST_F(ColumnTest, OverLongOrNulTextsAndFullTableAreRefused) {
    // 64 bytes is the longest text accepted and 65 the first refused. The length 3 is given for
    // the last text because a string built from the literal alone would end at the NUL.
    const std::string max(64, 'x'), over(65, 'x'), nul("a\0b", 3);
    EXPECT_EQ(bind(max, max, max, max).value, 1);
    EXPECT_EQ(policyOf(max, max, max), max);
    // Each entry breaks one argument and keeps the other three valid, so it tests the check of
    // that argument alone. Some literals are split after \x9b because a hex escape takes in all
    // hex digits that follow, and the 2 would become part of it.
    const std::vector<std::vector<std::string>> bad = {{over, "t", "c", "P"},
                                                       {"o", over, "c", "P"},
                                                       {"o", "t", over, "P"},
                                                       {"o", "t", "c", over},
                                                       {nul, "t", "c", "P"},
                                                       // the console's rule: no control
                                                       // character, no quote, no final blank
                                                       {"o\x01", "t", "c", "P"},
                                                       {"o", "t\x1b[2J", "c", "P"},
                                                       {"o", "t", "c\n", "P"},
                                                       {"o", "t", "c\x7f", "P"},
                                                       {"o", "t", "c", "P\x07"},
                                                       {"o\"q", "t", "c", "P"},
                                                       {"o", "t", "c", "P "},
                                                       // no blank at the start, no C1 control
                                                       {" o", "t", "c", "P"},
                                                       {"o\x9b"
                                                        "2J",
                                                        "t", "c", "P"},
                                                       {"o",
                                                        "t\xc2\x9b"
                                                        "2J",
                                                        "c", "P"},
                                                       {"o", "t", "\xc2\x85", "P"}};
    for (const auto &b : bad) {
        IntResult r = bind(b[0], b[1], b[2], b[3]);
        EXPECT_FALSE(r.null);
        EXPECT_EQ(r.value, 0);
    }
    EXPECT_EQ(count(), "1");
    // UTF-8 letters whose bytes fall in 0x80-0x9f (U+D55C, U+0151) are text.
    EXPECT_EQ(bind("\xed\x95\x9c", "t\xc5\x91", "c", "P").value, 1);
    // Removed again so that one row is left and slot 1 is free for the row written by hand below.
    EXPECT_EQ(unbind("\xed\x95\x9c", "t\xc5\x91", "c").value, 3);
    EXPECT_EQ(policyOf(over, "t", "c"), std::nullopt);
    // The owner "a\0b" was refused above; this shows that it was not stored cut short as "a"
    // either.
    EXPECT_EQ(policyOf("a", "t", "c"), std::nullopt);
    // A row a file already holds can still be removed.
    strcpy(g_encColumnInfoArray[1].owner, "o\x01");
    strcpy(g_encColumnInfoArray[1].table, "t");
    strcpy(g_encColumnInfoArray[1].column, "c");
    g_numberOfEncColumn = 2;
    EXPECT_EQ(unbind("o\x01", "t", "c").value, 3);
    EXPECT_EQ(count(), "1");
    // Gives the rows after row 0 the names c1, c2 and so on, so "new" matches none of them and the
    // bind fails for lack of room, not as a duplicate.
    for (int i = 1; i < K3_MAX_ROWS; ++i) snprintf(g_encColumnInfoArray[i].column, 65, "c%d", i);
    g_numberOfEncColumn = K3_MAX_ROWS;
    EXPECT_EQ(bind("o", "t", "new", "P").value, 0);
    EXPECT_EQ(g_numberOfEncColumn, K3_MAX_ROWS);
}

TEST_F(ColumnTest, RefusedSaveKeepsChangeWithoutAudit) {
    std::string lock = dir + "/conf/column.lock";
    // mkdir fails when the path exists, so a lock file left by an earlier save has to go first.
    // The result is ignored because there may be none.
    unlink(lock.c_str());
    ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);  // the save cannot take its lock
    size_t before = records_.size();
    // -3 reports that the save failed, but the change stays in memory: the count goes to 1 here
    // and back to 0 after the removal.
    EXPECT_EQ(bind("o", "t", "c", "P").value, -3);
    EXPECT_EQ(count(), "1");
    EXPECT_EQ(unbind("o", "t", "c").value, -3);
    EXPECT_EQ(count(), "0");
    EXPECT_EQ(records_.size(), before);
    rmdir(lock.c_str());
    // With the directory gone the same key binds and saves, so the two failed saves left nothing
    // behind that blocks a later one.
    EXPECT_EQ(bind("o", "t", "c", "P").value, 1);
}
