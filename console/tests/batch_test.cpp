// The batch loop: whole lines, refusals by line number, the run's status and QUIT.
#include <stdio.h>

#include "console_test_util.h"

using console_test::buildTree;
using console_test::node;

namespace {

std::vector<std::vector<std::string>> g_runs;
int g_result;

int recorder(std::vector<std::string> &params, char *msg) {
    g_runs.push_back(params);
    snprintf(msg, kMsgSize, "refused");
    return g_result;
}

struct Outcome {
    int status;
    std::string out, err;
};

class BatchTest : public ::testing::Test {
protected:
    CmdHandler saved_ = nullptr;
    void SetUp() override {
        buildTree();
        saved_ = node({"SET", "COLUMN"}).handler;
        node({"SET", "COLUMN"}).handler = recorder;
        g_runs.clear();
        g_result = 0;
    }
    void TearDown() override { node({"SET", "COLUMN"}).handler = saved_; }
    static Outcome run(const std::string &text) {
        FILE *in = tmpfile();
        fwrite(text.data(), 1, text.size(), in);
        rewind(in);
        Outcome r;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        r.status = Command::script(in);
        r.err = testing::internal::GetCapturedStderr();
        r.out = testing::internal::GetCapturedStdout();
        fclose(in);
        return r;
    }
};

using P = std::vector<std::string>;

TEST_F(BatchTest, LinesRunInOrder) {
    Outcome r = run("SET COLUMN a\"b\r\n\nset column c\"d\"e\"f\n   \nSET COLUMN last");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(g_runs, (std::vector<P>{{"a", "b"}, {"c", "d", "e", "f"}, {"last"}}));
    EXPECT_EQ(run("").status, 0);
}

// Blanks and tabs at the end of a line are neither a parameter nor part of the last one.
TEST_F(BatchTest, TrailingBlanksAndTabsAreIgnored) {
    Outcome r =
        run("SET COLUMN a\"b \nSET COLUMN c\"d\t \t\r\nSET COLUMN  e\" f\t\nSET COLUMN \t\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(g_runs, (std::vector<P>{{"a", "b"}, {"c", "d"}, {" e", " f"}, {}}));
}

TEST_F(BatchTest, FailedLineMakesStatusThreeAndLaterLinesRun) {
    struct {
        const char *text;
        int result;
        const char *out;
    } cases[] = {
        {"SET\tCOLUMN a\nSET COLUMN b\n", 0, "syntex error by 'SET\\tCOLUMN' \n"},
        {"SET COLUMN x\"\"y\nSET COLUMN b\n", 0,
         "Invalid input parameters. Check Separator : \" \n"},
        {"SAVE ALL x\nSET COLUMN b\n", 0,
         "error: Required informations are invalid. Please check usage and try again.\n"
         "Usage : SAVE ALL\n"},
        {"SET COLUMN b\n", 1, ""},  // ran but refused
    };
    for (const auto &c : cases) {
        g_runs.clear();
        g_result = c.result;
        Outcome r = run(c.text);
        EXPECT_EQ(r.status, 3) << c.text;
        EXPECT_EQ(r.out, c.out) << c.text;
        EXPECT_EQ(g_runs.back(), P{"b"}) << c.text;
    }
}

TEST_F(BatchTest, LongLinesAreRunWholeOrRefusedWhole) {
    const std::string head = "SET COLUMN ";
    std::string p3000(3000 - head.size(), 'x');
    std::string p8191(8191 - head.size(), 'y');
    std::string p8192(8192 - head.size(), 'z');
    Outcome r = run(head + p3000 + "\n" + head + p8191 + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(g_runs, (std::vector<P>{{p3000}, {p8191}}));

    g_runs.clear();
    r = run("SET COLUMN first\n" + head + p8192 + "\nSET COLUMN next\n" + head + p8192 + p8192);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "line 2: longer than 8191 bytes; not run\n"
              "line 4: longer than 8191 bytes; not run\n");
    EXPECT_EQ(g_runs, (std::vector<P>{{"first"}, {"next"}}));
}

TEST_F(BatchTest, NulLineIsRefused) {
    Outcome r = run(std::string("SET COLUMN a\0b\nSET COLUMN c\n", 27));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "line 1: holds a NUL byte; not run\n");
    EXPECT_EQ(g_runs, std::vector<P>{{"c"}});
}

TEST_F(BatchTest, QuitAndExitEndTheRun) {
    for (const char *word : {"QUIT", "exit"}) {
        g_runs.clear();
        Outcome r = run(std::string("SET COLUMN a\n") + word + "\nSET COLUMN b\n");
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.out, "Exit the CLI.\n") << word;
        EXPECT_EQ(g_runs, std::vector<P>{{"a"}}) << word;
    }
    // A refused QUIT does not end it.
    g_runs.clear();
    Outcome r = run("QUIT now\nSET COLUMN b\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(g_runs, std::vector<P>{{"b"}});
}

}  // namespace
