// Tab completion: command words, the parameters of each completing leaf, the match array's
// shape and the character appended after a completion.
#include <editline/readline.h>
#include <stdlib.h>
#include <string.h>

#include "console_test_util.h"
#include "krel_fixture.h"
#include "setting_rows.h"

using console_test::buildTree;
using namespace console_test;

namespace {

// A match array as one vector (null array: empty vector); frees it as the line editor would.
std::vector<std::string> take(char **list) {
    std::vector<std::string> out;
    if (list == nullptr) return out;
    for (char **p = list; *p != nullptr; ++p) {
        out.emplace_back(*p);
        free(*p);
    }
    free(list);
    return out;
}

std::vector<std::string> complete(const std::string &prefix, const std::string &partial) {
    std::string p = prefix, w = partial;
    setAppendChar('#');  // shows whether the function set the character
    return take(Command::command.cpl(&p[0], &w[0], nullptr));
}

void setPolicy(int i, const char *id) {
    strcpy(g_encPolicyArray[g_encPolicyArray_flag][i].policyID, id);
}

class CompletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        buildTree();
        krel_test::resetTables();
        g_encPolicyArray_flag = 1;  // the active buffer, not buffer 0, is offered
        setPolicy(0, "P1");
        setPolicy(1, "P2");
        setPolicy(2, "Q1");
        g_numberOfEncPolicy[1] = 3;
        strcpy(g_encPolicyArray[0][0].policyID, "P0inactive");
        g_numberOfEncPolicy[0] = 1;
        addColumnRow("own1", "t1", "c1", "P1");
        addColumnRow("own1", "t2", "c1", "P1");
        addColumnRow("own1", "t1", "c2", "P1");
        addColumnRow("own2", "t1", "c9", "P1");
        addEncPrivRow("alice", "own1", "t1", "c1", 1, 1);
        addEncPrivRow("bob", "own1", "t1", "c2", 1, 1);
        addAccessRow("10.0.0.1", "alice", "own1", "t1", "c1", 1);
        addAccessRow("10.0.0.2", "carol", "own2", "t3", "c3", 1);
    }
    void TearDown() override { krel_test::resetTables(); }
};

struct CplCase {
    const char *prefix;
    const char *partial;
    std::vector<std::string> matches;  // element 0 is the replacement text
    int append;                        // a blank: left as the walk over the command words set it
};

using V = std::vector<std::string>;
const std::string kFirstWords[] = {"CLEAR",  "CREATE", "DATE", "DELETE", "EXIT",
                                   "EXPORT", "HELP",   "LS",   "QUIT",   "RECOVER",
                                   "RELOAD", "SAVE",   "SET",  "SHOW"};

TEST_F(CompletionTest, Cases) {
    V all{""};
    all.insert(all.end(), std::begin(kFirstWords), std::end(kFirstWords));
    const CplCase cases[] = {
        // Command words.
        {"", "se", {"SET", "SET"}, ' '},
        {"", "S", {"S", "SAVE", "SET", "SHOW"}, ' '},
        {"", "", all, ' '},
        {"", "x", {}, ' '},
        {"set ", "p", {"PRIV", "PRIV"}, ' '},
        {"SET ENV ", "D", {"D", "DECRYPT", "DOUBLE"}, ' '},
        {"SET FOO ", "", {}, ' '},
        {"SAVE ALL ", "", {}, ' '},  // a leaf without completion
        {"SHOW ENV ", "", {}, ' '},
        // SET COLUMN: owners, tables of the owner, nothing for the column, policy ids.
        {"SET COLUMN ", "", {"own", "own1", "own2"}, '"'},
        {"SET COLUMN ", "own1", {"own1", "own1"}, '"'},
        {"SET COLUMN own1\"", "", {"t", "t1", "t2"}, '"'},
        {"SET COLUMN own2\"", "t", {"t1", "t1"}, '"'},
        {"SET COLUMN own3\"", "", {}, '"'},
        {"SET COLUMN own1\"t1\"", "c", {}, ' '},
        {"SET COLUMN own1\"t1\"c1\"", "", {"", "P1", "P2", "Q1"}, '\0'},
        {"SET COLUMN own1\"t1\"c1\"", "P", {"P", "P1", "P2"}, '\0'},
        {"SET COLUMN own1\"t1\"c1\"", "p", {}, '\0'},  // ids are case-sensitive
        {"SET COLUMN a\"b\"c\"d\"", "", {}, ' '},
        // DELETE COLUMN and SHOW COLUMN walk owner, table and column.
        {"DELETE COLUMN own1\"t1\"", "", {"c", "c1", "c2"}, '\0'},
        {"SHOW COLUMN own1\"t1\"", "c2", {"c2", "c2"}, '\0'},
        {"SHOW COLUMN own1\"t1\"c1\"", "", {}, '\0'},
        // Policy ids.
        {"DELETE POLICY ", "", {"", "P1", "P2", "Q1"}, '\0'},
        {"show policy ", "Q", {"Q1", "Q1"}, '\0'},
        {"SHOW POLICY P1\"", "", {}, ' '},
        // CREATE POLICY: algorithm, IV, block mode and encoding; the word is upper-cased.
        {"CREATE POLICY ", "", {}, '"'},
        {"CREATE POLICY p\"", "aria2", {"ARIA256", "ARIA256"}, '"'},
        {"CREATE POLICY p\"AES\"", "f", {"FIV", "FIV"}, '\0'},
        {"CREATE POLICY p\"AES\"FIV\"0\"", "", {}, ' '},
        {"CREATE POLICY p\"AES\"FIV\"0\"0\"", "cfb", {"CFB", "CFB", "CFB_BYTE"}, '\0'},
        {"CREATE POLICY p\"AES\"FIV\"0\"0\"CBC\"", "b", {"BASE64", "BASE64"}, '\0'},
        // Privileges: values come from the privilege tables themselves.
        {"SET PRIV ENC ", "", {"", "alice", "bob"}, '"'},
        {"SET PRIV ENC alice\"", "", {"own1", "own1"}, '"'},
        {"SET PRIV ENC alice\"own1\"t1\"c1\"", "", {}, '"'},  // the switches
        {"SET PRIV ACCESS 10.0.0.2\"carol\"own2\"", "", {"t3", "t3"}, '"'},
        {"DELETE PRIV ENC alice\"own1\"t1\"", "", {"c1", "c1"}, '\0'},
        {"DELETE PRIV ENC alice\"own1\"", "", {"t1", "t1"}, '"'},
        {"DELETE PRIV ACCESS 10.0.0.1\"alice\"own1\"t1\"", "", {"c1", "c1"}, '\0'},
        {"SHOW PRIV ACCESS ", "10", {"10.0.0.", "10.0.0.1", "10.0.0.2"}, '\0'},
        {"SHOW PRIV ENC ", "b", {"bob", "bob"}, '\0'},
        {"SHOW PRIV ENC bob\"", "", {}, ' '},
        {"SET PRIV QUERY (", "", {}, ' '},
        {"SHOW PRIV QUERY ", "", {}, ' '},
    };
    for (const CplCase &c : cases) {
        EXPECT_EQ(complete(c.prefix, c.partial), c.matches) << c.prefix << "|" << c.partial;
        EXPECT_EQ(appendChar(), c.append) << c.prefix << "|" << c.partial;
    }
}

TEST_F(CompletionTest, EmptyTablesOfferNothing) {
    krel_test::resetTables();
    EXPECT_TRUE(complete("SET COLUMN ", "").empty());
    EXPECT_TRUE(complete("SHOW POLICY ", "").empty());
    EXPECT_TRUE(complete("SHOW PRIV ACCESS ", "").empty());
}

TEST_F(CompletionTest, RowFields) {
    EXPECT_STREQ(getUOTC(2, 0, 0), "c1");
    EXPECT_EQ(getUOTC(3, 0, 0), nullptr);
    EXPECT_STREQ(getUOTC(0, 1, 1), "10.0.0.2");
    EXPECT_STREQ(getUOTC(4, 1, 1), "c3");
    EXPECT_EQ(getUOTC(5, 0, 1), nullptr);
    EXPECT_STREQ(getUOTC(3, 1, 2), "c2");
    EXPECT_EQ(getUOTC(4, 0, 2), nullptr);
    EXPECT_EQ(getUOTC(0, 0, 3), nullptr);
    EXPECT_EQ(getUOTC(0, -1, 0), nullptr);
    EXPECT_EQ(getUOTC(0, K3_MAX_ROWS, 0), nullptr);
}

TEST_F(CompletionTest, MatchArray) {
    std::vector<const char *> none;
    EXPECT_EQ(getCmplList(none, ""), nullptr);
    std::vector<const char *> c{"abd", "abc", "abd", "ab"};
    EXPECT_EQ(take(getCmplList(c, "a")), (V{"ab", "ab", "abc", "abd"}));
    std::vector<const char *> d{"x1", "y1"};
    EXPECT_EQ(take(getCmplList(d, "")), (V{"", "x1", "y1"}));
}

// The line editor's hook, with the word as the editor hands it over.
std::vector<std::string> hook(const char *line, int start) {
    std::string buf = line;
    rl_line_buffer = &buf[0];
    std::string word = buf.substr(size_t(start));
    auto r = take(demo_cpl(word.c_str(), start, int(buf.size())));
    rl_line_buffer = nullptr;
    return r;
}

TEST_F(CompletionTest, EditorHook) {
    EXPECT_EQ(hook("se", 0), (V{"SET", "SET"}));
    EXPECT_EQ(hook("SET COLUMN ", 11), (V{"own", "own1", "own2"}));
    // The editor may hand over the text up to and after the quote as one word: what was typed
    // before the quote stays, the field after it is completed. Entry 0 replaces the word; the
    // listed candidates stay bare.
    EXPECT_EQ(hook("SET COLUMN own1\"", 11), (V{"own1\"t", "t1", "t2"}));
    EXPECT_EQ(hook("DELETE COLUMN own2\"", 14), (V{"own2\"t1", "own2\"t1"}));
    EXPECT_EQ(hook("SET COLUMN own1\"t1\"c", 11), V{});
    EXPECT_EQ(hook("SET COLUMN own2\"t1\"c9\"P", 11), (V{"own2\"t1\"c9\"P", "P1", "P2"}));
    // With the editor breaking at the quote itself.
    EXPECT_EQ(hook("SET COLUMN own1\"t", 16), (V{"t", "t1", "t2"}));
}

}  // namespace
