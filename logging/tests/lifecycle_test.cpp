// Life cycle of the library, the dispatcher, and the writer thread with a private ring.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <thread>

#include "plume_fixture.h"

namespace {

// The tests initialise the library themselves.
class Life : public plume_test::fixture {
protected:
    Life() : fixture(scratch_dir) {}
    // Thread mode on a private ring, into one file through the given layout and pattern.
    std::string thread_config(const char *block, int capacity = 8) {
        return plume_test::write_file(
            dir + "/t.xml",
            "<plume><property name=\"array_size\" value=\"" + std::to_string(capacity) +
                "\"/>"
                "<logq storage=\"mem\" sync=\"cond\"/><plumed name=\"thread\"/>"
                "<appender name=\"f\" appender-type=\"file\" layout=\"pattern\">"
                "<property name=\"out_file\" value=\"" +
                dir +
                "/out.log\"/>"
                "<property name=\"pattern\" value=\"%{1} %{2}\"/></appender>"
                "<category name=\"audit\" forward=\"basic\"><property name=\"block\" value=\"" +
                block +
                "\"/>"
                "<appender>f</appender></category></plume>");
    }
};

TEST_F(Life, CallsOutOfOrderDoNothing) {
    EXPECT_EQ(plk_load(nullptr), 0);  // before init
    EXPECT_EQ(plk_get_factory()->flags, 0u);
    EXPECT_EQ(plk_unload(), 0);
    ASSERT_EQ(plk_init(), 0);
    uint32_t flags = plk_get_factory()->flags;
    EXPECT_EQ(flags, 0x1fffu & ~(uint32_t)(PLK_F_WRITER | PLK_F_QUEUE));
    EXPECT_EQ(plk_init(), 0);
    EXPECT_EQ(plk_get_factory()->flags, flags);
    EXPECT_EQ(plk_unload(), 0);
    EXPECT_EQ(plk_load((dir + "/missing.xml").c_str()), PLK_E_OPEN);
    EXPECT_TRUE(plume_test::errors::has(PLK_E_OPEN, "cfg load error:22"));
    EXPECT_EQ(plk_get_factory()->flags, flags);  // initialised, not loaded
    plk_fini();
    EXPECT_EQ(plk_get_factory()->flags, 0u);
    ASSERT_EQ(plk_init(), 0);
    EXPECT_EQ(plk_h_size(&plk_get_factory()->categories), 0u);
}

// Runs fn in a child process: a crash there fails the test by its signal instead of ending the
// test program. fn answers "" or what went wrong.
std::string in_child(const std::function<std::string()> &fn) {
    int p[2];
    if (pipe(p) != 0) return "pipe";
    pid_t child = fork();
    if (child < 0) return "fork";
    if (child == 0) {
        close(p[0]);
        std::string err = fn();
        ssize_t w = write(p[1], err.data(), err.size());
        (void)w;
        _exit(err.empty() ? 0 : 1);
    }
    close(p[1]);
    std::string out = plume_test::read_to_end(p[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child) return "waitpid";
    if (WIFSIGNALED(status))
        return out + " (killed by signal " + std::to_string(WTERMSIG(status)) + ")";
    if (out.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    return out;
}

// Loads `conf`, logs one record "<tag> 1" and unloads: "" when it is in the file alone.
std::string load_log_unload(const std::string &conf, const std::string &out, const char *tag) {
    if (int rc = plk_load(conf.c_str()); rc != 0) return "plk_load gave " + std::to_string(rc);
    const char *pieces[] = {tag, "1", nullptr};
    if (int rc = plk_log(plk_get_category("audit"), PLK_LEVEL_INFO, pieces); rc != 0)
        return "plk_log gave " + std::to_string(rc);
    plk_unload();
    std::string got = plume_test::read_file(out);
    return got == std::string(tag) + " 1\n" ? "" : "the file holds \"" + got + "\"";
}

// plk_fini any number of times, also after a refused load, does nothing after the first and
// answers 0; APR is given back once, so plk_init then starts anew and a load works.
TEST_F(Life, FiniAnyNumberOfTimesThenInitAndLoadWork) {
    const std::string conf = thread_config("YES"), out = dir + "/out.log";
    const std::string missing = dir + "/missing.xml";
    struct {
        const char *what;
        bool refused_load;  // a plk_load refused before the finis
        int finis;
    } cases[] = {
        {"twice", false, 2},
        {"three times", false, 3},
        {"twice after a refused load", true, 2},
    };
    for (const auto &c : cases) {
        std::string err = in_child([&] {
            if (plk_init() != 0) return std::string("first plk_init");
            if (c.refused_load && plk_load(missing.c_str()) != PLK_E_OPEN)
                return std::string("the refused load");
            for (int i = 0; i < c.finis; ++i)
                if (int rc = plk_fini(); rc != 0)
                    return "plk_fini " + std::to_string(i + 1) + " gave " + std::to_string(rc);
            if (plk_get_factory()->flags != 0) return std::string("state left after plk_fini");
            if (plk_init() != 0) return std::string("plk_init after the finis");
            std::string e = load_log_unload(conf, out, "again");
            plk_fini();
            return e;
        });
        EXPECT_EQ(err, "") << c.what;
    }
}

// Threads that run the life cycle at once: each call either does the work or finds it done,
// answers 0, and none frees what another builds or uses (AddressSanitizer reports a use after
// free; a crash fails by its signal). Afterwards the library loads and logs.
TEST_F(Life, ThreadsRunningTheLifeCycleAtOnce) {
    const std::string conf = thread_config("YES"), out = dir + "/out.log";
    const int kThreads = 8, kRounds = 6;
    struct {
        const char *what;
        bool loaded_before;  // the library is loaded before the threads start
        bool each_loads;     // each thread runs plk_init and plk_load before its plk_fini
    } cases[] = {
        {"each thread: plk_init, plk_load, plk_fini", false, true},
        {"every thread's plk_fini at once on a loaded library", true, false},
    };
    for (const auto &c : cases) {
        std::string err = in_child([&] {
            for (int round = 0; round < kRounds; ++round) {
                if (c.loaded_before && (plk_init() != 0 || plk_load(conf.c_str()) != 0))
                    return "round " + std::to_string(round) + ": the load before the threads";
                std::atomic<int> ready{0}, failed{0};
                std::vector<std::thread> threads;
                for (int t = 0; t < kThreads; ++t)
                    threads.emplace_back([&] {
                        ++ready;
                        while (ready.load() < kThreads) sched_yield();  // all start together
                        if (c.each_loads && (plk_init() != 0 || plk_load(conf.c_str()) != 0))
                            ++failed;
                        if (plk_fini() != 0) ++failed;
                    });
                for (auto &t : threads) t.join();
                if (failed != 0)
                    return "round " + std::to_string(round) + ": " + std::to_string(failed) +
                           " calls did not answer 0";
                if (plk_get_factory()->flags != 0)
                    return "round " + std::to_string(round) + ": state left after every plk_fini";
            }
            if (plk_init() != 0) return std::string("plk_init after the threads");
            std::string e = load_log_unload(conf, out, "after");
            plk_fini();
            return e;
        });
        EXPECT_EQ(err, "") << c.what;
    }
}

TEST_F(Life, ProcessModeRefusesAPrivateRing) {
    ASSERT_EQ(plk_init(), 0);
    std::string conf = plume_test::write_file(
        dir + "/p.xml", "<plume><logq storage=\"mem\" sync=\"cond\"/></plume>");
    EXPECT_EQ(plk_load(conf.c_str()), PLK_E_CONFIG);
    EXPECT_TRUE(
        plume_test::errors::has(PLK_E_CONFIG, "writer mode process needs a shared storage"));
}

TEST_F(Life, ThreadModeWritesEveryRecordOfEveryThread) {
    ASSERT_EQ(plk_init(), 0);
    ASSERT_EQ(plk_load(thread_config("YES").c_str()), 0);
    EXPECT_EQ(plk_load(thread_config("YES").c_str()), 0);  // a second load reads nothing again
    const int kThreads = 4, kEach = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            plk_category *c = plk_get_category("audit");
            for (int i = 0; i < kEach; ++i) {
                std::string a = "t" + std::to_string(t), b = std::to_string(i);
                const char *pieces[] = {a.c_str(), b.c_str(), nullptr};
                EXPECT_EQ(plk_log(c, PLK_LEVEL_INFO, pieces), 0);
            }
        });
    for (auto &t : threads) t.join();
    plk_unload();  // drains before the thread ends
    std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kEach));
    auto lines = plume_test::lines_of(plume_test::read_file(dir + "/out.log"));
    ASSERT_EQ(lines.size(), (size_t)(kThreads * kEach));
    for (auto &l : lines) {
        int t, i;
        ASSERT_EQ(sscanf(l.c_str(), "t%d %d", &t, &i), 2) << l;
        ++seen[t][i];
    }
    for (auto &v : seen)
        for (int x : v) ASSERT_EQ(x, 1);
}

TEST_F(Life, FullRingWithoutBlockDropsAtOnce) {
    ASSERT_EQ(plk_init(), 0);
    // Category straight onto a ring that nothing drains.
    plk_log_q *q = plk_log_q_create(&plk_log_storage_mem, &plk_log_rwlock_cond);
    ASSERT_EQ(plk_log_q_init(q, 2, PLK_RECORD_SIZE), 0);
    plk_category *c = plk_category_create("c", &plk_forward_type_level);
    plk_prop_set(&c->props, "level", "warn");
    const char *pieces[] = {"x", nullptr};
    EXPECT_EQ(plk_log(c, PLK_LEVEL_INFO, pieces), 0);
    EXPECT_EQ(plk_log_q_count(q), 0u);  // below the category's level
    EXPECT_EQ(plk_log(c, PLK_LEVEL_WARN, pieces), 0);
    EXPECT_EQ(plk_log(c, PLK_LEVEL_ERROR, pieces), 0);
    EXPECT_EQ(plk_log_q_count(q), 2u);
    EXPECT_EQ(plk_log(c, PLK_LEVEL_ERROR, pieces), PLK_E_QUEUE_FULL);
    EXPECT_FALSE(plume_test::errors::has(PLK_E_QUEUE_FULL));  // lost without a report
    plk_h_remove(&c->props, "level");
    EXPECT_EQ(plk_log(c, PLK_LEVEL_ERROR, pieces), PLK_E_LEVEL_PROP);
    EXPECT_TRUE(
        plume_test::errors::has(PLK_E_LEVEL_PROP, "category(c) property key(level) must be set"));
    EXPECT_EQ(plk_log(nullptr, PLK_LEVEL_ERROR, pieces), PLK_E_ARG);
    plk_log_q_destroy(q);
}

// Captures what the dispatcher hands to layouts.
std::vector<std::pair<std::string, uint32_t>> g_seen;
int capture_format(plk_appender *a, const char *, uint32_t, const char *const *pieces,
                   uint32_t count, char *out, uint32_t *len) {
    g_seen.emplace_back(std::string(a->name) + ":" + pieces[0] + ":" + pieces[count - 1], count);
    out[0] = '\0';
    *len = 0;
    return 0;
}

TEST_F(Life, DispatcherGivesEveryAppenderTheSamePieces) {
    ASSERT_EQ(plk_init(), 0);
    plk_layout_type capture = plk_layout_type_noop;
    strcpy(capture.name, "capture");
    capture.format = capture_format;
    plk_add_layout(&capture);
    plk_category *c = plk_category_create("audit", &plk_forward_type_basic);
    plk_category_add_appender(
        c, plk_appender_create("one", &plk_appender_type_noop, plk_get_layout("capture")));
    plk_category_add_appender(
        c, plk_appender_create("two", &plk_appender_type_noop, plk_get_layout("capture")));
    std::vector<std::string> texts;
    for (int i = 1; i <= 31; ++i) texts.push_back(std::to_string(i));
    std::vector<const char *> pieces;
    for (auto &t : texts) pieces.push_back(t.c_str());
    plk_log_record r[3];
    plk_create_log(&r[0], "audit", 2, pieces.data(), 3);
    plk_create_log(&r[1], "audit", 2, pieces.data(), 31);
    plk_create_log(&r[2], "elsewhere", 2, pieces.data(), 3);  // not configured here: dropped
    g_seen.clear();
    EXPECT_EQ(plk_log_default_event(r, 3), 0);
    std::vector<std::pair<std::string, uint32_t>> want = {
        {"one:1:3", 3}, {"two:1:3", 3}, {"one:1:30", 30}, {"two:1:30", 30}};
    EXPECT_EQ(g_seen, want);
}

// The "Threads:" line of this process's status.
std::string threads_line() {
    std::string status = plume_test::read_file("/proc/self/status");
    size_t at = status.find("\nThreads:");
    return at == std::string::npos ? "" : status.substr(at, status.find('\n', at + 1) - at);
}

// A join that fails, as pthread_join does when the stop runs on the writer thread itself.
int refused_join(int *retval, apr_thread_t *) {
    *retval = 0;
    return EDEADLK;
}

// The writer thread is held inside a write to a full pipe while its stop cannot join it: nothing
// it reads may be freed (AddressSanitizer reports a use after free when it goes on), it still
// writes every record, ends by itself, and the library loads no more in that process.
TEST_F(Life, WriterThreadThatCannotBeJoinedKeepsWhatItReads) {
    std::string out = dir + "/out.log";
    ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
    std::string conf = thread_config("YES");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes name the failed step; a sanitizer report exits with its own.
        int rfd = open(out.c_str(), O_RDONLY | O_NONBLOCK);
        if (rfd < 0 || fcntl(rfd, F_SETPIPE_SZ, 4096) < 0) _exit(10);
        // The threads of this process before the writer starts: one natively, more where an
        // emulator runs threads of its own inside the process (qemu-user's RCU thread).
        const std::string before = threads_line();
        if (before.empty()) _exit(18);
        if (plk_init() != 0 || plk_load(conf.c_str()) != 0) _exit(11);
        const std::string big(3000, 'x');
        const int kRecords = 4;  // more than the pipe holds: the writer blocks on the second
        for (int i = 0; i < kRecords; ++i) {
            std::string n = std::to_string(i);
            const char *pieces[] = {big.c_str(), n.c_str(), nullptr};
            if (plk_log(plk_get_category("audit"), PLK_LEVEL_INFO, pieces) != 0) _exit(12);
        }
        plk_set_thread_join(refused_join, 0);  // no wait: it is still blocked
        int unloaded = plk_unload();
        plk_fini();
        // Let the writer go on: it finishes the records, sees the stop and ends.
        size_t want = kRecords * (big.size() + 3), got = 0;
        char buf[4096];
        for (int looks = 0; got < want && looks < 6000; ++looks) {
            struct pollfd p = {rfd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = read(rfd, buf, sizeof buf);
            if (n <= 0) break;  // the library closed the pipe under its writer
            got += (size_t)n;
        }
        bool alone = false;  // back to the threads before the load: the writer ended
        for (int looks = 0; !alone && looks < 6000; ++looks) {
            alone = threads_line() == before;
            if (!alone) usleep(10000);
        }
        if (!alone) _exit(16);
        if (got != want) _exit(15);
        if (unloaded != PLK_E_THREAD_JOIN) _exit(13);
        if (!plume_test::errors::has(PLK_E_THREAD_JOIN, "writer thread not joined")) _exit(14);
        if (plk_init() != 0 || plk_load(conf.c_str()) != PLK_E_THREAD_JOIN) _exit(17);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << " (exit code " << WEXITSTATUS(status) << ")";
}

// The join is refused while the writer can go on (as under qemu-i386 after a signal handler):
// the stop waits for the thread's own end, then frees, and the library loads again.
int g_pipe_fd = -1;
std::thread g_reader;
std::string g_read;
int refused_join_then_drain(int *retval, apr_thread_t *) {
    g_reader = std::thread([] {
        char buf[4096];
        ssize_t n;
        while ((n = read(g_pipe_fd, buf, sizeof buf)) > 0) g_read.append(buf, (size_t)n);
    });
    *retval = 0;
    return EDEADLK;
}

TEST_F(Life, RefusedJoinWaitsForTheWriterToEnd) {
    std::string out = dir + "/out.log";
    ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
    g_pipe_fd = open(out.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(g_pipe_fd, 0);
    ASSERT_GE(fcntl(g_pipe_fd, F_SETPIPE_SZ, 4096), 0);
    std::string conf = thread_config("YES");
    ASSERT_EQ(plk_init(), 0);
    ASSERT_EQ(plk_load(conf.c_str()), 0);
    fcntl(g_pipe_fd, F_SETFL, 0);  // the reader blocks; the library holds the write end
    const std::string big(3000, 'y');
    for (int i = 0; i < 4; ++i) {
        std::string n = std::to_string(i);
        const char *pieces[] = {big.c_str(), n.c_str(), nullptr};
        ASSERT_EQ(plk_log(plk_get_category("audit"), PLK_LEVEL_INFO, pieces), 0);
    }
    plk_set_thread_join(refused_join_then_drain, 60000);
    EXPECT_EQ(plk_unload(), 0);  // waited, then freed; the write end is closed
    plk_set_thread_join(nullptr, 0);
    g_reader.join();
    close(g_pipe_fd);
    EXPECT_EQ(g_read.size(), 4 * (big.size() + 3));
    EXPECT_TRUE(plume_test::errors::has(PLK_E_THREAD_JOIN, "writer thread not joined"));
    plk_fini();
    unlink(out.c_str());
    ASSERT_EQ(plk_init(), 0);
    EXPECT_EQ(plk_load(thread_config("YES").c_str()), 0);  // not given up: logging goes on
}

TEST_F(Life, HundredCyclesOfInitLoadUnloadFini) {
    std::string conf = thread_config("YES", 4);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(plk_init(), 0);
        ASSERT_EQ(plk_load(conf.c_str()), 0) << "cycle " << i;
        std::string n = std::to_string(i);
        const char *pieces[] = {"cycle", n.c_str(), nullptr};
        ASSERT_EQ(plk_log(plk_get_category("audit"), PLK_LEVEL_INFO, pieces), 0);
        plk_unload();
        ASSERT_EQ(plume_test::read_file(dir + "/out.log"), "cycle " + n + "\n");
        plk_fini();
    }
}

}  // namespace
