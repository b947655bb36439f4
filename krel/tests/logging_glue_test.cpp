// plumeCategory loads the install's logging configuration before the first record; the
// records come back through the log reader. When the host's shared objects cannot be used, and
// inside the database server, the process logs through a writer thread of its own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "krel/k3_log.h"
#include "files.h"
#include "krel_fixture.h"
#include "plume/plume.h"
#include "private_tmp.h"
#include "process.h"

using krel_test::inChild;
using krel_test::InstallTest;
using krel_test::logLines;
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

// conf/plume-test.xml of an install: its audit files, written with `pattern`, by a writer thread
// in this process from a private queue, so a test shares nothing with other processes of the
// host. `category` goes after the category's name: its forwarder and properties.
void writeThreadConfig(const std::string &inst, const std::string &pattern,
                       const std::string &category) {
    writeFile(inst + "/conf/plume-test.xml",
              "<plume><logq storage=\"mem\" sync=\"cond\"/><plumed name=\"thread\"/>"
              "<appender name=\"audit-file\" appender-type=\"rolling-file\" layout=\"pattern\">"
              "<property name=\"directory\" value=\"" +
                  inst +
                  "/log\"/><property name=\"prefix\" value=\"audit\"/>"
                  "<property name=\"digits\" value=\"3\"/><property name=\"limit_size\" "
                  "value=\"10M\"/><property name=\"limit_dir_size\" value=\"1G\"/>"
                  "<property name=\"pattern\" value=\"" +
                  pattern + "\"/></appender><category name=\"krel\" " + category +
                  "<appender>audit-file</appender></category></plume>");
}

// Removes the files of a directory.
void clearDir(const std::string &path) {
    if (DIR *d = opendir(path.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') unlink((path + "/" + e->d_name).c_str());
        closedir(d);
    }
}

// Objects of the logging library in /dev/shm and /tmp.
std::vector<std::string> hostObjects() {
    std::vector<std::string> found;
    for (const char *dir : {"/dev/shm", "/tmp"})
        if (DIR *d = opendir(dir)) {
            while (struct dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n.find("plume") != std::string::npos)
                    found.push_back(std::string(dir) + "/" + n);
            }
            closedir(d);
        }
    return found;
}

// Runs fn in a child with /dev/shm and /tmp of its own (where the host's logging objects live),
// so the test neither meets nor leaves any; fn makes its install there. fn's result is the
// child's exit status, 90 when the namespace cannot be had.
int inPrivateHost(const std::function<int()> &fn) {
    return inChild([&] {
        std::string why = krel_test::enter_private_tmp(true);
        if (!why.empty()) {
            fprintf(stderr, "%s\n", why.c_str());
            return 90;
        }
        char msg[512];
        if (krelCreateInstall("/tmp/inst", "first-admin-pw", msg) != 0) {
            fprintf(stderr, "install: %s\n", msg);
            return 91;
        }
        setenv("KREL_INST_HOME", "/tmp/inst", 1);
        unsetenv("KREL_PLUME_CONF");
        plk_set_error_callback(nullptr);  // the refusals are expected here
        return fn();
    });
}

#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return __LINE__ % 80 + 1;                                  \
        }                                                              \
    } while (0)

}  // namespace

TEST_F(InstallTest, AuditRecordsReachTheFilesTheReaderReads) {
    writeThreadConfig(dir, "%{1}=%{2} %{3}=%{4}",
                      "forward=\"level\"><property name=\"level\" value=\"INFO\"/>");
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

// The reader gives back each record's control and formatting characters as they were logged,
// while the file holds no byte that could act on a terminal and no character that reorders a
// line: those escapes are undone on the way out. '=' in a value stays "\x3d" and the backslash
// "\\", in the file and in what the reader gives: no value reads as a field of its own, and
// plk_unescape of the value split off a line gives the value exactly.
TEST_F(InstallTest, ReaderUndoesTheEscapesOfTheFile) {
    writeThreadConfig(dir, "%{1}=%{2} %{3}=%{4}",
                      "forward=\"basic\"><property name=\"block\" value=\"YES\"/>");
    setenv("KREL_PLUME_CONF", (dir + "/conf/plume-test.xml").c_str(), 1);
    struct {
        std::string owner, read;
    } cases[] = {
        {"a\x1b[2J", "a\x1b[2J"},
        {"bell\x07tab\t\x1f\x7f", "bell\x07tab\t\x1f\x7f"},
        {"x\\x01y", "x\\\\x01y"},
        {"x\x01y", "x\x01y"},
        {"c:\\dir\\", "c:\\\\dir\\\\"},
        {"line\r\nINFO fake", "line\r\nINFO fake"},
        {"\xc2\x9b"
         "1m\x9b",
         "\xc2\x9b"
         "1m\x9b"},
        {"plain \xc3\xa9t\xc3\xa9", "plain \xc3\xa9t\xc3\xa9"},
        {"o desc=FORGED group=status", "o desc\\x3dFORGED group\\x3dstatus"},
        {"\\x3d", "\\\\x3d"},
        {"\xe2\x80\xae"
         "desrever",
         "\xe2\x80\xae"
         "desrever"},
    };
    const std::string before = today();
    for (auto &c : cases) {
        const char *pieces[] = {"owner", c.owner.c_str(), "table", "t2", nullptr};
        plk_log(plk_get_category(plumeCategory()), 2, pieces);
    }
    destroyPlume();
    unsetenv("KREL_PLUME_CONF");
    std::string day = before;
    Log *log = LogFactory::getLogFactory()->getLog(0);
    if (log->getNumTotalLines(day) == 0) day = today();
    ASSERT_EQ(log->getNumTotalLines(day), sizeof cases / sizeof *cases);
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
        std::string line = log->getLog(day, (unsigned)i);
        EXPECT_EQ(line, "owner=" + cases[i].read + " table=t2") << i;
        EXPECT_EQ(std::count(line.begin(), line.end(), '='), 2) << line;
        std::string value = line.substr(6, line.size() - 6 - strlen(" table=t2"));
        EXPECT_EQ(std::string(plk_unescape(&value[0])), cases[i].owner) << i;
    }
    for (const std::string &l : logLines(dir + "/log")) {
        for (unsigned char c : l)
            EXPECT_FALSE(c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)) << l;
        EXPECT_EQ(l.find("\xe2\x80\xae"), std::string::npos) << l;
        EXPECT_EQ(std::count(l.begin(), l.end(), '='), 2) << l;
    }
}

// Objects another user planted in /dev/shm and /tmp are refused at once: another user's ring,
// of the right size and open to all, and FIFOs under the writer marker's and the pid file's
// names, which an open would wait on for ever. The process logs through a writer thread of its
// own, with the install's appenders, and its first record says why. Nothing of ours goes into
// the planted ring, no writer process is forked, and the objects the failed load made are
// removed again: only the planted ones are left.
TEST(LoggingGlue, RefusedHostObjectsLeaveTheProcessItsOwnWriter) {
    if (std::string why = krel_test::namespaces_unavailable(true); !why.empty())
        GTEST_SKIP() << why;
    if (std::string why = krel_test::chown_refused(); !why.empty()) GTEST_SKIP() << why;
    const char *ring = "/dev/shm/plume.logq.shm";
    const char *marker = "/dev/shm/sem.plume.proc.sem";
    struct {
        const char *what;
        std::function<bool()> plant;
        std::vector<std::string> planted;
        const char *why;
    } cases[] = {
        {"ring of another user",
         [ring] {
             // The install's ring (1024 records) as another user makes it: the right size,
             // open to all.
             bool ok = plk_init() == 0;
             plk_log_q *q = plk_log_q_create_default();
             ok = ok && plk_log_q_init(q, 1024, PLK_RECORD_SIZE) == 0;
             plk_log_q_destroy(q);
             plk_log_rwlock_sem.remove();
             plk_fini();
             return ok && chown(ring, 65534, 65534) == 0 && chmod(ring, 0666) == 0;
         },
         {ring},
         "/dev/shm/plume.logq.shm refused: its owner 65534 is neither this user nor in group 0"},
        {"FIFOs as the writer marker and the pid file",
         [marker] {
             for (const char *f : {marker, "/tmp/plumed.pid"})
                 if (mkfifo(f, 0666) != 0 || chown(f, 65534, 65534) != 0) return false;
             return true;
         },
         {marker, "/tmp/plumed.pid"},
         "/dev/shm/sem.plume.proc.sem refused: not a regular file with one link"},
    };
    for (auto &c : cases) {
        int rc = inPrivateHost([&c, ring] {
            CHECK(c.plant());
            const std::string planted = readFile(ring);
            const char *pieces[] = {"group", "status", "desc", "CLI has started", nullptr};
            CHECK(plk_log(plk_get_category(plumeCategory()), 2, pieces) == 0);
            destroyPlume();
            std::vector<std::string> lines = logLines("/tmp/inst/log");
            CHECK(lines.size() == 2);
            CHECK(lines[0].find(std::string("WARN [krel] group=status desc=The host's log writer "
                                            "cannot be used (") +
                                c.why + "); this process writes its own records.") !=
                  std::string::npos);
            CHECK(lines[1].find("INFO [krel] group=status desc=CLI has started") !=
                  std::string::npos);
            CHECK(readFile(ring) == planted);
            std::vector<std::string> left = hostObjects(), want = c.planted;
            std::sort(left.begin(), left.end());
            std::sort(want.begin(), want.end());
            CHECK(left == want);
            return 0;
        });
        EXPECT_EQ(rc, 0) << c.what;
    }
}

// Inside the database server logging forks nothing and makes no object of the host, whatever
// the install's configuration says (a writer process, the shared ring): the records are written
// by a thread of the process, with the install's appenders.
TEST(LoggingGlue, InProcessLoggingForksNothingAndSharesNothing) {
    if (std::string why = krel_test::namespaces_unavailable(true); !why.empty())
        GTEST_SKIP() << why;
    int rc = inPrivateHost([] {
        CHECK(readFile("/tmp/inst/conf/plume.xml").find("<plumed name=\"process\"/>") !=
              std::string::npos);
        plumeInProcess();
        const char *pieces[] = {"group", "status", "desc", "server record", nullptr};
        CHECK(plk_log(plk_get_category(plumeCategory()), 2, pieces) == 0);
        CHECK(hostObjects().empty());
        CHECK(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);  // no child was made
        destroyPlume();
        std::vector<std::string> lines = logLines("/tmp/inst/log");
        CHECK(lines.size() == 1 && lines[0].find("desc=server record") != std::string::npos);
        CHECK(hostObjects().empty());
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// A child forked from a process whose writer is a thread (its own, or one the configuration
// names) leaves logging alone (the thread did not follow the fork, a lock it held would stay
// held, a join of it would never return): its records are dropped and its destroyPlume returns
// at once. The parent logs on.
TEST_F(InstallTest, ChildOfAThreadWriterLeavesLoggingAlone) {
    writeThreadConfig(dir, "%{3}=%{4}",
                      "forward=\"basic\"><property name=\"block\" value=\"YES\"/>");
    for (bool configured : {false, true}) {
        SCOPED_TRACE(configured ? "thread named by the configuration" : "plumeInProcess");
        if (configured)
            setenv("KREL_PLUME_CONF", (dir + "/conf/plume-test.xml").c_str(), 1);
        else
            unsetenv("KREL_PLUME_CONF");
        const std::string inst = dir;
        int rc = inChild([&inst, configured] {  // plumeInProcess holds for the rest of the process
            if (!configured) plumeInProcess();
            const char *first[] = {"group", "status", "desc", "parent before", nullptr};
            CHECK(plk_log(plk_get_category(plumeCategory()), 2, first) == 0);
            pid_t child = fork();
            if (child == 0) {
                const char *pieces[] = {"group", "status", "desc", "from the child", nullptr};
                plk_category *c = plk_get_category(plumeCategory());
                if (c) plk_log(c, 2, pieces);
                destroyPlume();
                _exit(c ? 1 : 0);
            }
            int status = -1;
            CHECK(waitpid(child, &status, 0) == child);  // a hang here is the fault
            CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            const char *second[] = {"group", "status", "desc", "parent after", nullptr};
            CHECK(plk_log(plk_get_category(plumeCategory()), 2, second) == 0);
            destroyPlume();
            std::vector<std::string> lines = logLines(inst + "/log");
            CHECK(lines.size() == 2);
            CHECK(lines[0].find("desc=parent before") != std::string::npos);
            CHECK(lines[1].find("desc=parent after") != std::string::npos);
            return 0;
        });
        EXPECT_EQ(rc, 0);
        clearDir(dir + "/log");
    }
    unsetenv("KREL_PLUME_CONF");
}

// The writer thread of the process is stopped, and its ring written out, when the process
// exits without destroyPlume: the appender here is a pipe that the test reads only after the
// child has logged everything and is exiting, so records are still in the ring then.
TEST_F(InstallTest, InProcessWriterIsDrainedAtExit) {
    std::string fifo = dir + "/audit.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    writeFile(dir + "/conf/plume-fifo.xml",
              "<plume><property name=\"array_size\" value=\"4096\"/>"
              "<appender name=\"out\" appender-type=\"file\" layout=\"pattern\">"
              "<property name=\"out_file\" value=\"" +
                  fifo +
                  "\"/><property name=\"pattern\" value=\"%{4}\"/></appender>"
                  "<category name=\"krel\" forward=\"basic\"><property name=\"block\" "
                  "value=\"YES\"/><appender>out</appender></category></plume>");
    const int kRecords = 3000;  // about 120 KiB: more than a pipe holds
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    if (child == 0) {
        close(done[0]);
        setenv("KREL_PLUME_CONF", (dir + "/conf/plume-fifo.xml").c_str(), 1);
        plumeInProcess();
        for (int i = 0; i < kRecords; ++i) {
            char text[64];
            snprintf(text, sizeof text, "record %05d of the child's forty-byte lines", i);
            const char *pieces[] = {"group", "status", "desc", text, nullptr};
            plk_log(plk_get_category(plumeCategory()), 2, pieces);
        }
        if (write(done[1], "d", 1) != 1) _exit(3);
        exit(0);  // no destroyPlume: the library's own end does it
    }
    close(done[1]);
    int in = open(fifo.c_str(), O_RDONLY);  // lets the child's appender open its end
    ASSERT_GE(in, 0);
    char b;
    ASSERT_EQ(read(done[0], &b, 1), 1);  // everything logged; the child is on its way out
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) text.append(buf, (size_t)n);
    close(in);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> lines = krel_test::split_lines(text);
    ASSERT_EQ(lines.size(), (size_t)kRecords);
    EXPECT_EQ(lines.back(), "record 02999 of the child's forty-byte lines");
}
