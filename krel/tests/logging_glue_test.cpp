// plumeCategory loads the install's logging configuration before the first record; the
// records come back through the log reader.
#include <dirent.h>
#include <time.h>

#include <vector>

#include "krel/k3_log.h"
#include "krel_fixture.h"
#include "plume/plume.h"

using krel_test::InstallTest;
using krel_test::readFile;
using krel_test::writeFile;

namespace {

std::string today() {
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    char day[16];
    strftime(day, sizeof day, "%Y%m%d", &tmv);
    return day;
}

// Every line of the audit files of an install, in file order.
std::vector<std::string> auditLines(const std::string &inst) {
    std::vector<std::string> names, lines;
    if (DIR *d = opendir((inst + "/log").c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::stringstream ss(readFile(inst + "/log/" + n));
        for (std::string l; std::getline(ss, l);) lines.push_back(l);
    }
    return lines;
}

}  // namespace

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
    const std::string before = today();
    const char *pieces[] = {"group", "status", "desc", "krel glue test", nullptr};
    ASSERT_EQ(plk_log(plk_get_category(plumeCategory()), 2, pieces), 0);
    destroyPlume();
    unsetenv("KREL_PLUME_CONF");
    plk_set_error_callback(nullptr);
    Log *log = LogFactory::getLogFactory()->getLog(0);
    ASSERT_NE(log, nullptr);
    // The record went to the file of the day it was written, the day before midnight or after.
    std::string day = before;
    if (log->getNumTotalLines(day) == 0) day = today();
    ASSERT_EQ(log->getNumTotalLines(day), 1u);
    EXPECT_STREQ(log->getLog(day, 0), "group=status desc=krel glue test");
}

// The reader gives back each record's pieces as they were logged, while the file holds no byte
// that could act on a terminal: the escapes are undone on the way out.
TEST_F(InstallTest, ReaderUndoesTheEscapesOfTheFile) {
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
            "<property name=\"pattern\" value=\"%{1}=%{2}\"/></appender>"
            "<category name=\"krel\" forward=\"basic\"><property name=\"block\" value=\"YES\"/>"
            "<appender>audit-file</appender></category></plume>");
    setenv("KREL_PLUME_CONF", (dir + "/conf/plume-test.xml").c_str(), 1);
    const std::vector<std::string> owners = {
        "a\x1b[2J",
        "bell\x07tab\t\x1f\x7f",
        "x\\x01y",
        "x\x01y",
        "c:\\dir\\",
        "line\r\nINFO fake",
        "\xc2\x9b"
        "1m\x9b",
        "plain \xc3\xa9t\xc3\xa9",
    };
    const std::string before = today();
    for (const std::string &o : owners) {
        const char *pieces[] = {"owner", o.c_str(), nullptr};
        plk_log(plk_get_category(plumeCategory()), 2, pieces);
    }
    destroyPlume();
    unsetenv("KREL_PLUME_CONF");
    std::string day = before;
    Log *log = LogFactory::getLogFactory()->getLog(0);
    if (log->getNumTotalLines(day) == 0) day = today();
    ASSERT_EQ(log->getNumTotalLines(day), owners.size());
    for (size_t i = 0; i < owners.size(); ++i)
        EXPECT_EQ(std::string(log->getLog(day, (unsigned)i)), "owner=" + owners[i]) << i;
    for (const std::string &l : auditLines(dir))
        for (unsigned char c : l)
            EXPECT_FALSE(c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)) << l;
}
