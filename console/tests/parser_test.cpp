// The interpreter: walking the tree, the printed texts, handler results and parameter splitting.
#include <string.h>

#include "console_test_util.h"

using console_test::buildTree;
using console_test::node;
using console_test::runLine;

namespace {

std::vector<std::string> g_seen;
bool g_called;
int g_result;
const char *g_reason;

int recorder(std::vector<std::string> &params, char *msg) {
    g_called = true;
    g_seen = params;
    snprintf(msg, kMsgSize, "%s", g_reason);
    return g_result;
}

// Puts the recorder in place of a leaf's handler for one test.
class Recorded {
public:
    explicit Recorded(Command &leaf, int result = 0, const char *reason = "")
        : leaf_(leaf), saved_(leaf.handler) {
        leaf.handler = recorder;
        g_seen.clear();
        g_called = false;
        g_result = result;
        g_reason = reason;
    }
    ~Recorded() { leaf_.handler = saved_; }

private:
    Command &leaf_;
    CmdHandler saved_;
};

class ParserTest : public ::testing::Test {
protected:
    void SetUp() override { buildTree(); }
};

TEST_F(ParserTest, TreeShape) {
    std::string roots;
    for (const auto &c : Command::command.children) roots += c.first + " ";
    EXPECT_EQ(roots,
              "CLEAR CREATE DATE DELETE EXIT EXPORT HELP LS QUIT RECOVER RELOAD SAVE SET SHOW ");
    int leaves = 0;
    std::function<void(const Command &)> walk = [&](const Command &n) {
        if (n.children.empty()) {
            ++leaves;
            EXPECT_NE(n.handler, nullptr);
            EXPECT_NE(n.usage, nullptr);
        } else {
            EXPECT_EQ(n.usage, nullptr);
        }
        for (const auto &c : n.children) walk(c.second);
    };
    walk(Command::command);
    EXPECT_EQ(leaves, 58);
    // SHOW ENV is a leaf, SET ENV an inner node; two leaves share a completion function each.
    EXPECT_TRUE(node({"SHOW", "ENV"}).children.empty());
    EXPECT_EQ(node({"SET", "ENV"}).children.size(), 4u);
    EXPECT_EQ(node({"SHOW", "COLUMN"}).cfunc, node({"DELETE", "COLUMN"}).cfunc);
    EXPECT_EQ(node({"SHOW", "POLICY"}).cfunc, node({"DELETE", "POLICY"}).cfunc);
    EXPECT_EQ(node({"QUIT"}).handler, node({"EXIT"}).handler);
}

TEST_F(ParserTest, HelpListsEveryUsageInTableOrder) {
    std::string help = console_test::golden("help.txt");
    ASSERT_FALSE(help.empty());
    EXPECT_EQ(runLine("HELP"), help);
    EXPECT_EQ(runLine("help extra words"), help);  // HELP ignores its parameters
    EXPECT_EQ(runLine("?"), help);
}

// What one line prints and returns.
struct PrintCase {
    const char *line;
    const char *out;
    int rc;
};

TEST_F(ParserTest, PrintedTexts) {
    const PrintCase cases[] = {
        {"", "", 0},
        {"   \r\n", "", 0},
        {"set priv", "cmd :  SET PRIV ACCESS\ncmd :  SET PRIV ENC\ncmd :  SET PRIV QUERY\n", 0},
        {"SET ENV\n",
         "cmd :  SET ENV ACCESS\ncmd :  SET ENV DECRYPT\ncmd :  SET ENV DOUBLE\ncmd :  SET ENV "
         "KMS\n",
         0},
        {"set env decrypt", "cmd :  SET ENV DECRYPT DENY\n", 0},
        {"SHOW FOO", "syntex error by 'FOO' \n", -1},
        {"show foo bar", "syntex error by 'FOO' \n", -1},
        {"SH ALL", "syntex error by 'SH' \n", -1},                   // no abbreviations
        {"SET\tCOLUMN a", "syntex error by 'SET\\tCOLUMN' \n", -1},  // a tab separates nothing
        {"SET\x1b]0;x\x07 a", "syntex error by 'SET\\x1b]0;X\\x07' \n", -1},
        // Two quotes in a row separate nothing in the quote-separated form, also where the line
        // only looks like a list.
        {"SET COLUMN a\"\"b", "Invalid input parameters. Check Separator : \" \n", -1},
        {"SET PRIV QUERY SELECT\"\"NULL\"\"1", "Invalid input parameters. Check Separator : \" \n",
         -1},
        {"SET COLUMN (a\"\"b", "Invalid input parameters. Check Separator : \" \n", -1},
        {"SET COLUMN (a)\"\"b", "Invalid input parameters. Check Separator : \" \n", -1},
        {"QUIT now",
         "error: Required informations are invalid. Please check usage and try again.\n"
         "Usage : QUIT\n",
         -1},
        {"exit 1",
         "error: Required informations are invalid. Please check usage and try again.\n"
         "Usage : EXIT\n",
         -1},
        {"SAVE ALL x",
         "error: Required informations are invalid. Please check usage and try again.\n"
         "Usage : SAVE ALL\n",
         -1},
        {"DATE x",
         "error: Required informations are invalid. Please check usage and try again.\n"
         "Usage : DATE\n",
         -1},
        {"SET ORDER ?", "Usage : \n  SET ORDER ASC\n  SET ORDER DESC\n  SET ORDER NO\n", 0},
        {"set priv ?x",
         "Usage : \n"
         "  SET PRIV ACCESS <IP>\"<USER>\"<OWNER>\"<TABLE>\"<COLUMN>\"<PRIV> #<PRIV> = 0:Deny, "
         "1:Allow\n"
         "  SET PRIV ENC <USER>\"<OWNER>\"<TABLE>\"<COLUMN>\"<ENC>\"<DEC> #<ENC>/<DEC> = 0:NO, "
         "1:YES\n"
         "  SET PRIV QUERY (<QUERY TYPE(main)>, \"<QUERY REGEX(main)>\", <QUERY TYPE(thread)>, "
         "\"<QUERY REGEX(thread)>\", <PRIV> ) #<PRIV> = 0:NO, 1:YES\n",
         0},
    };
    for (const PrintCase &c : cases) {
        int rc = 99;
        EXPECT_EQ(runLine(c.line, &rc), c.out) << c.line;
        EXPECT_EQ(rc, c.rc) << c.line;
    }
}

TEST_F(ParserTest, QuitClearsTheLoopFlag) {
    loop_check = 1;
    EXPECT_EQ(runLine("quit"), "Exit the CLI.\n");
    EXPECT_EQ(loop_check, 0);
    loop_check = 1;
    EXPECT_EQ(runLine("EXIT"), "Exit the CLI.\n");
    EXPECT_EQ(loop_check, 0);
    loop_check = 1;
    runLine("QUIT x");  // refused: the console keeps running
    EXPECT_EQ(loop_check, 1);
}

TEST_F(ParserTest, HandlerResults) {
    struct {
        int result;
        const char *out;
        int rc;
        bool failed;
    } cases[] = {
        {0, "", 0, false},
        {1, "", 0, true},  // ran but refused: done, still a failure for the batch status
        {-10, "error: why\n", -1, true},
        {-1, "error: why\nUsage : SET COLUMN <OWNER>\"<TABLE>\"<COLUMN>\"<POLICY ID>\n", -1, true},
        {-3, "error: why\nUsage : SET COLUMN <OWNER>\"<TABLE>\"<COLUMN>\"<POLICY ID>\n", -1, true},
    };
    for (const auto &c : cases) {
        Recorded r(node({"SET", "COLUMN"}), c.result, "why");
        int rc = 99;
        EXPECT_EQ(runLine("set column a", &rc), c.out) << c.result;
        EXPECT_EQ(rc, c.rc) << c.result;
        EXPECT_EQ(Command::failed, c.failed) << c.result;
    }
    // The CREATE POLICY usage ends with a line feed of its own: an empty line follows it.
    Recorded r(node({"CREATE", "POLICY"}), -1, "bad");
    std::string out = runLine("CREATE POLICY x");
    EXPECT_EQ(out.substr(0, 36), "error: bad\nUsage : CREATE POLICY <PO");
    const std::string tail = "\n        <ENCODING> = {RAW, BASE64, HEXSTRING}\n\n";
    ASSERT_GT(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// Parameters handed to the handler; Q in the table stands for a double quote.
struct ParamCase {
    const char *rest;
    std::vector<std::string> params;
    char sep, end;
};

std::string unQ(const char *s) {
    std::string r(s);
    for (char &c : r)
        if (c == 'Q') c = '"';
    return r;
}

TEST_F(ParserTest, Parameters) {
    const ParamCase cases[] = {
        {"", {}, '"', '\0'},
        {"aQbQcQd", {"a", "b", "c", "d"}, '"', '\0'},
        {"QaQbQ", {"a", "b"}, '"', '\0'},
        {"aQb", {"a", "b"}, '"', '\0'},
        {" x", {" x"}, '"', '\0'},  // the second blank after the word belongs to the parameter
        // Blanks and tabs at the end of the line belong to no parameter.
        {"a b Q c d \r\n", {"a b ", " c d"}, '"', '\0'},
        {"aQb \t \t", {"a", "b"}, '"', '\0'},
        {"aQ b\t", {"a", " b"}, '"', '\0'},
        {"( 1 , Qx, yQ , -1 , z  , 0 )", {"1", "x, y", "-1", "z", "0"}, ',', ')'},
        {"(a,,b)", {"a", "", "b"}, ',', ')'},
        {"(a,)", {"a", ""}, ',', ')'},
        {"()", {""}, ',', ')'},
        {"(\ta b\t ,Qq(1)Q \t, c\"d)\n", {"a b", "q(1)", "c\"d"}, ',', ')'},
        {"(a) b", {"(a) b"}, '"', '\0'},  // not a list: text after the closing parenthesis
        {"x (a)", {"x (a)"}, '"', '\0'},
        // A list reads CSV: an empty field bare or as two quotes, two quotes inside quotes for one,
        // a quote in a bare field an ordinary character.
        {"( 1, , NULL,, 0 )", {"1", "", "NULL", "", "0"}, ',', ')'},
        {"( SELECT, QQ, NULL,QQ, 1 )", {"SELECT", "", "NULL", "", "1"}, ',', ')'},
        {"(aQb, Qx, yQ, aQ, 0 ) \t", {"a\"b", "x, y", "a\"", "0"}, ',', ')'},
        {"(QaQQbQ,QQQQ, QQQQQQ , aQQb)", {"a\"b", "\"", "\"\"", "a\"\"b"}, ',', ')'},
        {"( UPDATE, QSET a=1, b=QQ[0-9]+QQQ, SELECT,Qx|yQ, 0 )",
         {"UPDATE", "SET a=1, b=\"[0-9]+\"", "SELECT", "x|y", "0"},
         ',',
         ')'},
        // Blanks and tabs inside quotes stay; parentheses inside quotes are text.
        {"(Q lead, trail Q,Q(a), ) (bQ ,Q\tQ)", {" lead, trail ", "(a), ) (b", "\t"}, ',', ')'},
        // A quoted field holding what looks like the end of the line.
        {"(QxQQ, NULL,QQQQ, 1 )Q, 0)", {"x\", NULL,\"\", 1 )", "0"}, ',', ')'},
    };
    for (const ParamCase &c : cases) {
        Recorded r(node({"SET", "PRIV", "QUERY"}));
        std::string line = "SET PRIV QUERY " + unQ(c.rest);
        runLine(line);
        EXPECT_TRUE(g_called) << line;
        EXPECT_EQ(g_seen, c.params) << line;
        EXPECT_EQ(paramSepChar, c.sep) << line;
        EXPECT_EQ(paramEndChar, c.end) << line;
    }
}

// A list whose quoting is broken is refused whole before the handler runs: reading on would
// hand it a text other than the one typed.
TEST_F(ParserTest, BrokenQuotingInAListIsRefused) {
    const char *const unclosed =
        "Invalid input parameters. Check Quotes : field %d opens a quote that is not closed\n";
    const char *const after =
        "Invalid input parameters. Check Quotes : field %d has text after its closing quote "
        "(a quote inside quotes is written twice)\n";
    const struct {
        const char *rest;
        const char *format;
        int field;
    } cases[] = {
        {"(1, Qabc)", unclosed, 2},
        {"(Q)", unclosed, 1},
        {"( SELECT, QaQQQ, NULL, QQQ, 1 )", unclosed, 4},  // a" then a quote left open
        {"( SELECT, QaQbQ, NULL, , 1 )", after, 2},        // an inner quote not doubled
        {"( SELECT, QaQ junk, NULL, , 1 )", after, 2},
        {"(QaQQ)", unclosed, 1},
        {"(x, QQQ)", unclosed, 2},
        {"(QQx)", after, 1},
    };
    for (const auto &c : cases) {
        Recorded r(node({"DELETE", "PRIV", "QUERY"}));
        std::string line = "DELETE PRIV QUERY " + unQ(c.rest);
        char expected[200];
        snprintf(expected, sizeof expected, c.format, c.field);
        int rc = 99;
        Command::failed = false;
        EXPECT_EQ(runLine(line, &rc), expected) << line;
        EXPECT_EQ(rc, -1) << line;
        EXPECT_TRUE(Command::failed) << line;
        EXPECT_FALSE(g_called) << line;
    }
}

TEST_F(ParserTest, WordsInAnyCaseParametersKeepTheirs) {
    Recorded r(node({"SHOW", "ALL"}));
    runLine("  show   All  ");
    EXPECT_TRUE(g_called);
    EXPECT_EQ(g_seen, std::vector<std::string>{});  // trailing blanks are no parameter
    Recorded c(node({"SET", "COLUMN"}));
    runLine("sEt cOlUmN Own\"Tab\"col\"P1\n");
    EXPECT_EQ(g_seen, (std::vector<std::string>{"Own", "Tab", "col", "P1"}));
    runLine("SET COLUMN");
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(ParserTest, StrUpperAndCommonPrefix) {
    char s[] = "abZ-y9";
    K3_str_upper(s);
    EXPECT_STREQ(s, "ABZ-Y9");
    K3_str_upper(nullptr);
    EXPECT_EQ(strPosCmp("SAVE", "SAVX"), 3);
    EXPECT_EQ(strPosCmp("", "A"), 0);
    EXPECT_EQ(strPosCmp("X", "Y"), 0);
    EXPECT_EQ(strPosCmp("AB", "AB"), 2);
}

}  // namespace
