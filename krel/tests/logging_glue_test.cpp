// plumeCategory loads the install's logging configuration before the first record; the
// records come back through the log reader.
#include <time.h>

#include "krel/k3_log.h"
#include "krel_fixture.h"
#include "plume/plume.h"

using krel_test::InstallTest;
using krel_test::writeFile;

TEST_F(InstallTest, AuditRecordsReachTheFilesTheReaderReads) {
    // The install's configuration, with a writer thread in this process and a private queue,
    // so the test shares nothing with other processes of the host.
    writeFile(
        dir + "/conf/plume-test.xml",
        "<plume><logq storage=\"mem\" sync=\"cond\"/><plumed name=\"thread\"/>"
        "<appender name=\"audit-file\" appender-type=\"rolling-file\" layout=\"pattern\">"
        "<property name=\"directory\" value=\"" +
            dir +
            "/log\"/>"
            "<property name=\"prefix\" value=\"audit\"/><property name=\"digits\" value=\"3\"/>"
            "<property name=\"limit_size\" value=\"10M\"/><property name=\"limit_dir_size\" "
            "value=\"1G\"/>"
            "<property name=\"pattern\" value=\"%{1}=%{2} %{3}=%{4}\"/></appender>"
            "<category name=\"krel\" forward=\"level\"><property name=\"level\" value=\"INFO\"/>"
            "<appender>audit-file</appender></category></plume>");
    plk_set_error_callback(
        [](uint32_t code, const char *message) { ADD_FAILURE() << code << ": " << message; });
    setenv("KREL_PLUME_CONF", (dir + "/conf/plume-test.xml").c_str(), 1);
    auto today = [] {
        time_t now = time(nullptr);
        struct tm tmv;
        localtime_r(&now, &tmv);
        char day[16];
        strftime(day, sizeof day, "%Y%m%d", &tmv);
        return std::string(day);
    };
    const std::string before = today();
    const char *pieces[] = {"group", "status", "desc", "krel glue test", nullptr};
    ASSERT_EQ(plk_log(plk_get_category(plumeCategory()), 2, pieces), 0);
    destroyPlume();
    unsetenv("KREL_PLUME_CONF");
    Log *log = LogFactory::getLogFactory()->getLog(0);
    ASSERT_NE(log, nullptr);
    // The record went to the file of the day it was written, the day before midnight or after.
    std::string day = before;
    if (log->getNumTotalLines(day) == 0) day = today();
    ASSERT_EQ(log->getNumTotalLines(day), 1u);
    EXPECT_STREQ(log->getLog(day, 0), "group=status desc=krel glue test");
}
