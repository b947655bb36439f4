// Start-up of libkrel by the first configuration statement (a program of its own: libkrel loads
// its tables once per process).
#include "udf_harness.h"

using namespace udf_test;

class StartupTest : public UdfTest {};

// The first statement starts libkrel; a failure shows libkrel's text and the next one retries.
TEST_F(StartupTest, FailureShowsLibkrelTextAndIsRetried) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        std::string home = getenv("KREL_INST_HOME");
        unsetenv("KREL_INST_HOME");
        char m1[MYSQL_ERRMSG_SIZE] = "";
        if (krel_udf::initUdf(m1) == 0 || strstr(m1, "KREL_INST_HOME") == nullptr) _exit(1);
        setenv("KREL_INST_HOME", home.c_str(), 1);
        char m2[MYSQL_ERRMSG_SIZE] = "";
        if (krel_udf::initUdf(m2) != 0) _exit(2);
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}
