// Processes sharing the host's ring and its one writer process, each scenario inside its own
// IPC and mount namespaces.
#include <gtest/gtest.h>

#include <semaphore.h>
#include <sys/file.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <new>
#include <sys/mount.h>
#include <grp.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <map>
#include <set>

#include "emulation.h"
#include "multiprocess.h"

using namespace plume_test;

namespace {

// Takes `cap` from this process for good (bounding, effective, permitted and inheritable sets).
bool drop_capability(int cap) {
    struct __user_cap_header_struct h = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct d[2];
    memset(d, 0, sizeof d);
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 || syscall(SYS_capget, &h, d) != 0) return false;
    const uint32_t bit = 1u << (cap % 32);
    d[cap / 32].effective &= ~bit;
    d[cap / 32].permitted &= ~bit;
    d[cap / 32].inheritable &= ~bit;
    return syscall(SYS_capset, &h, d) == 0;
}

}  // namespace

// Root without CAP_SYS_ADMIN (a default container) has no private namespaces: a scenario is not
// run there and says what it needs, and no process beside it is signalled. Played in an IPC
// namespace of the test's own, so that a fault kills nothing outside it.
TEST(MultiProcess, WithoutPrivateNamespacesAScenarioFailsByNameAndKillsNothing) {
    PLUME_NEEDS_NAMESPACES();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t c = fork();
    if (c == 0) {
        close(out[0]);
        std::string verdict;
        if (unshare(CLONE_NEWIPC) != 0) verdict = "unshare";
        pid_t beside = verdict.empty() ? fork() : -1;
        if (beside == 0) {
            pause();
            _exit(0);
        }
        if (verdict.empty() && !drop_capability(CAP_SYS_ADMIN)) verdict = "capset";
        if (verdict.empty()) {
            int marker[2];
            if (pipe(marker) != 0) _exit(3);
            std::string err = run_isolated([&] {
                ssize_t w = write(marker[1], "r", 1);  // the scenario ran
                (void)w;
                return std::string();
            });
            close(marker[1]);
            char x;
            if (err.compare(0, strlen(kNeedsNamespaces), kNeedsNamespaces) != 0)
                verdict += "the scenario answered \"" + err + "\"; ";
            if (read(marker[0], &x, 1) == 1) verdict += "the scenario ran; ";
            if (waitpid(beside, nullptr, WNOHANG) != 0) verdict += "the process beside it ended; ";
            if (private_namespaces()) verdict += "private namespaces still reported; ";
        }
        if (beside > 0) {
            kill(beside, SIGKILL);
            waitpid(beside, nullptr, 0);
        }
        ssize_t w = write(out[1], verdict.data(), verdict.size());
        _exit(w == (ssize_t)verdict.size() ? 0 : 3);
    }
    close(out[1]);
    std::string verdict = read_to_end(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(c, &status, 0), c);
    ASSERT_TRUE(WIFEXITED(status)) << "the caller of the scenario was killed by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (verdict == "unshare" || verdict == "capset")
        GTEST_SKIP() << verdict << " refused: the case cannot be played here";
    EXPECT_EQ(verdict, "");
}

// A scenario that hangs is ended by its guard, which says what its processes were doing: here a
// child that stopped itself, and the scenario blocked in a read. Where the guard came before the
// child stopped, the scenario's own process is named alone.
TEST(MultiProcess, AScenarioEndedByItsGuardNamesTheStatesOfItsProcesses) {
    PLUME_NEEDS_NAMESPACES();
    int out[2], never[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(never), 0);
    std::string err = run_isolated(
        [&] {
            pid_t stopped = fork();
            if (stopped == 0) {
                raise(SIGSTOP);
                _exit(0);
            }
            int status = 0;
            if (waitpid(stopped, &status, WUNTRACED) == stopped && WIFSTOPPED(status)) {
                const std::string pids = std::to_string(getpid()) + " " + std::to_string(stopped);
                ssize_t w = write(out[1], pids.data(), pids.size());
                (void)w;
            }
            close(out[1]);
            close(never[1]);
            char x;
            ssize_t r = read(never[0], &x, 1);  // until the guard ends it
            return "the read returned " + std::to_string(r);
        },
        2);
    close(out[1]);
    close(never[0]);
    close(never[1]);
    int scenario = 0, stopped = 0;
    sscanf(read_to_end(out[0]).c_str(), "%d %d", &scenario, &stopped);
    const std::vector<std::string> lines = lines_of(err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "scenario timed out; its processes:");
    ASSERT_GE(lines.size(), 2u) << err;
    EXPECT_NE(lines[1].find(" ppid:" + std::to_string(getpid())), std::string::npos) << err;
    if (stopped > 0) {
        auto line_of = [&lines](int pid) {
            for (const std::string &l : lines)
                if (l.rfind(std::to_string(pid) + " ", 0) == 0) return l;
            return std::string();
        };
        // "<pid> <name> <state> <kernel wait> ppid:<parent>"
        char state = 0, wait[128] = {0};
        EXPECT_EQ(sscanf(line_of(scenario).c_str(), "%*d %*s %c %127s", &state, wait), 2) << err;
        EXPECT_EQ(sscanf(line_of(stopped).c_str(), "%*d %*s %c %127s", &state, wait), 2) << err;
        EXPECT_EQ(state, 'T') << err;
        EXPECT_NE(line_of(stopped).find(" ppid:" + std::to_string(scenario)), std::string::npos)
            << err;
    }
}

TEST(MultiProcess, FourProducersBlockModeEveryRecordOnceAndIntact) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir);
        const int kEach = 25000;
        std::vector<pid_t> pids;
        for (int i = 0; i < 4; ++i)
            pids.push_back(spawn_producer(conf, "p" + std::to_string(i), kEach));
        for (size_t i = 0; i < pids.size(); ++i)
            if (std::string e = wait_ok(pids[i], "producer " + std::to_string(i)); !e.empty())
                return e;
        if (!host_objects_gone()) return std::string("host objects left after the last unload");
        if (list_dir(dir + "/logs").size() < 2) return std::string("the file did not roll");
        return check_logs(dir, {{"p0", kEach}, {"p1", kEach}, {"p2", kEach}, {"p3", kEach}});
    });
    EXPECT_EQ(err, "");
}

TEST(MultiProcess, EarlyUnloadOfOneLosesNothingOfTheOthers) {
    PLUME_NEEDS_NAMESPACES();
    std::string err;
    err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir);
        int go[2], loaded[2];
        if (pipe(go) != 0 || pipe(loaded) != 0) return std::string("pipe");
        pid_t first = fork();
        if (first == 0) {  // loads first (starts the writer), logs a little, unloads early
            int rc = load(conf);
            char b = 1;
            if (write(loaded[1], &b, 1) != 1 || read(go[0], &b, 1) != 1) _exit(4);
            int failed = rc == 0 ? log_range("early", 0, 200) : 200;
            plk_unload();
            plk_fini();
            _exit(rc != 0 ? 2 : failed ? 3 : 0);
        }
        char b;
        if (read(loaded[0], &b, 1) != 1) return std::string("first loader");
        // The early one unloads once the others are attached.
        std::vector<pid_t> others;
        for (int i = 0; i < 3; ++i)
            others.push_back(spawn_producer(conf, "o" + std::to_string(i), 10000, loaded[1]));
        for (size_t i = 0; i < others.size(); ++i)
            if (read(loaded[0], &b, 1) != 1) return std::string("other loader");
        b = 1;
        if (write(go[1], &b, 1) != 1) return std::string("go");
        if (std::string e = wait_ok(first, "early producer"); !e.empty()) return e;
        for (size_t i = 0; i < others.size(); ++i)
            if (std::string e = wait_ok(others[i], "producer " + std::to_string(i)); !e.empty())
                return e;
        return check_logs(dir, {{"early", 200}, {"o0", 10000}, {"o1", 10000}, {"o2", 10000}});
    });
    EXPECT_EQ(err, "");
}

// The writer ends (killed, or stopped by SIGTERM while processes are attached) and a loader comes
// while the attached one waits for room: both go on with one new writer on the same ring.
std::string writer_replaced_after(int sig) {
    return run_isolated([sig] {
        std::string dir = make_temp_dir(), conf = config(dir);
        int to_a[2], from_a[2];
        if (pipe(to_a) != 0 || pipe(from_a) != 0) return std::string("pipe");
        pid_t a = fork();
        if (a == 0) {
            char b = 1;
            int rc = load(conf);
            int failed = rc == 0 ? log_range("before", 0, 100) : 100;
            if (write(from_a[1], &b, 1) != 1 || read(to_a[0], &b, 1) != 1) _exit(4);
            failed += log_range("after", 0, 300);  // no writer for a while: waits for room
            if (write(from_a[1], &b, 1) != 1 || read(to_a[0], &b, 1) != 1) _exit(4);
            plk_unload();
            plk_fini();
            _exit(rc != 0 ? 2 : failed ? 3 : 0);
        }
        char b = 1;
        if (read(from_a[0], &b, 1) != 1) return std::string("loader A");
        // Everything logged so far is written before the writer dies.
        wait_for_writes(dir + "/logs", [&dir] {
            return check_logs(dir, {{"before", 100}}).empty();
        });
        if (std::string e = check_logs(dir, {{"before", 100}}); !e.empty())
            return "before the kill: " + e;
        // Taken from the ring too: a batch killed between its write and its taking is written
        // again by the next writer.
        if (std::string e = wait_ring_taken(64); !e.empty()) return e;
        pid_t old_writer = read_writer_pid();
        if (old_writer <= 0 || kill(old_writer, sig) != 0) return std::string("no writer to kill");
        waitpid(old_writer, nullptr, 0);  // we are its subreaper
        if (write(to_a[1], &b, 1) != 1) return std::string("go A");
        pid_t bpid = spawn_producer(conf, "b", 100);
        if (std::string e = wait_ok(bpid, "loader B"); !e.empty()) return e;
        if (read(from_a[0], &b, 1) != 1) return std::string("loader A after");
        pid_t new_writer = read_writer_pid();
        if (new_writer <= 0 || new_writer == old_writer) return std::string("no new writer");
        if (write(to_a[1], &b, 1) != 1) return std::string("go A 2");
        if (std::string e = wait_ok(a, "loader A"); !e.empty()) return e;
        if (!host_objects_gone()) return std::string("host objects left after the last unload");
        return check_logs(dir, {{"before", 100}, {"after", 300}, {"b", 100}});
    });
}

TEST(MultiProcess, KilledWriterIsReplacedByTheNextLoader) {
    PLUME_NEEDS_NAMESPACES();
    EXPECT_EQ(writer_replaced_after(SIGKILL), "");
}

TEST(MultiProcess, WriterEndedBySigtermIsReplacedOnTheSameRing) {
    PLUME_NEEDS_NAMESPACES();
    EXPECT_EQ(writer_replaced_after(SIGTERM), "");
}

// How a lone loader's writer goes and what the loader logs around it.
struct writer_end {
    const char *name;
    int sig;                    // sent to the writer: SIGTERM, SIGKILL, SIGSTOP (stopped for good)
    int after;                  // records logged once the writer is gone, far fewer than the ring
    bool logged_while_stopped;  // logged while the writer is stopped, before `sig` reaches it
    bool written_while_loaded;  // `after` must reach the file while the loader stays loaded
    bool look_due;              // `after` starts a second or more after the loader's last look
    int spaced_ms;              // `after` logged one at a time this far apart (0: all at once)
    bool pid_file_names_other;  // the pid file's text made to name another live process
};

std::ostream &operator<<(std::ostream &o, const writer_end &c) { return o << c.name; }

// A lone loader logs 10; its writer is sent `sig` (with `logged_while_stopped`, after it was
// stopped and the loader logged `after` more), and, once that took effect, the loader logs
// `after` records (the others). Then it leaves: whatever happened to the writer, every record is
// in the file, and nothing of the library, writer marker and pid file included, is left.
// With `pid_file_names_other`, a member of the logging group (the pid file is the group's) writes
// the pid of another live process into it before the loader leaves: only the process its lock
// names may be killed.
std::string writer_gone_then_logged(const writer_end &c) {
    return run_isolated([=] {
        std::string dir = make_temp_dir(), conf = config(dir, "512K", 512);
        stepped_loader a(
            conf, c.spaced_ms ? 0 : c.after,
            [&](const struct timespec &last_record) {
                if (c.look_due) let_a_look_be_due(last_record);
                struct timespec next;
                clock_gettime(CLOCK_MONOTONIC, &next);
                for (int i = 0; c.spaced_ms && i < c.after; ++i) {
                    if (log_range("after", i, i + 1) != 0) _exit(3);
                    sleep_until_after(&next, c.spaced_ms);
                }
            },
            [&] {
                if (c.sig == SIGSTOP) plk_set_stop_bound(200);  // a stopped writer is killed then
                if (plk_fini() != 0) return 6;
                // A stopped writer is reported killed; a new writer may be reported started.
                size_t killed = 0, other = 0;
                for (const std::string &r : g_reports) {
                    if (r.find("did not stop within") != std::string::npos)
                        ++killed;
                    else if (r.find("a new one started") == std::string::npos)
                        ++other;
                }
                return killed != (c.sig == SIGSTOP ? 1u : 0u) || other != 0 ? 5 : 0;
            });
        if (std::string e = a.before_written(dir); !e.empty()) return e;
        pid_t w = read_writer_pid();
        if (w <= 0) return std::string("no writer to signal");
        // Seen in /proc: where no subreaper can be had (qemu-user) the writer is not our child.
        auto signal_writer = [w](int sig) {
            if (kill(w, sig) != 0) return false;
            bool ok =
                poll_until([w, sig] { return process_state(w) == (sig == SIGSTOP ? 'T' : 0); });
            if (sig != SIGSTOP) waitpid(w, nullptr, WNOHANG);
            return ok;
        };
        if (c.logged_while_stopped && !signal_writer(SIGSTOP))
            return std::string("the writer was not stopped");
        if (!c.logged_while_stopped && !signal_writer(c.sig))
            return std::string("the signal did not take effect");
        if (!a.go()) return std::string("log");
        if (c.logged_while_stopped && !signal_writer(c.sig))
            return std::string("the signal did not take effect");
        int held[2] = {-1, -1};
        pid_t other = -1;
        if (c.pid_file_names_other) {
            if (pipe(held) != 0) return std::string("pipe");
            other = fork();
            if (other == 0) {  // lives until the test lets it go
                char x;
                close(held[1]);
                _exit(read(held[0], &x, 1) == 0 ? 0 : 1);
            }
            close(held[0]);
            // Written over in place: the writer's lock on the file stays.
            const std::string text = std::to_string(other);
            int fd = open(PLK_PID_FILE, O_WRONLY | O_CLOEXEC);
            bool written = fd >= 0 && ftruncate(fd, 0) == 0 &&
                           pwrite(fd, text.data(), text.size(), 0) == (ssize_t)text.size();
            if (fd >= 0) close(fd);
            if (other < 0 || !written) return std::string("the pid file was not written over");
        }
        const std::map<std::string, int> all = {{"before", 10}, {"after", c.after}};
        if (c.written_while_loaded) {
            wait_for_events(
                dir + "/logs", IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO,
                [&] { return check_logs(dir, all).empty(); }, 30);
            if (std::string e = check_logs(dir, all); !e.empty()) return "while loaded: " + e;
        } else if (c.logged_while_stopped) {
            // No writer lives and no record came since: nothing could have written them yet.
            if (std::string e = check_logs(dir, {{"before", 10}}); !e.empty())
                return "before the last stop: " + e;
        }
        if (!a.go(true)) return std::string("go");
        std::string e = a.wait();
        if (other > 0) {
            const bool spared = waitpid(other, nullptr, WNOHANG) == 0;
            close(held[1]);
            waitpid(other, nullptr, 0);
            // A writer left stopped is let go on: it finds no user and ends.
            if (process_state(w) == 'T') kill(w, SIGCONT);
            if (!spared) return "the process the pid file's text named was killed; " + e;
        }
        if (!e.empty()) return e;
        return all_written_nothing_left(dir, all);
    });
}

class WriterEnd : public ::testing::TestWithParam<writer_end> {};

TEST_P(WriterEnd, NothingLoggedIsLostAndNothingIsLeft) {
    PLUME_NEEDS_NAMESPACES();
    EXPECT_EQ(writer_gone_then_logged(GetParam()), "");
}

// Each case stands for one part of the mending: which one is in its name.
INSTANTIATE_TEST_SUITE_P(
    MultiProcess, WriterEnd,
    ::testing::Values(
        // The ended writer's mark: the next record starts a new writer, however few follow.
        writer_end{"SigtermThenAFewRecordsWrittenWhileLoaded", SIGTERM, 5, false, true, false, 0,
                   false},
        writer_end{"SigtermThenManyRecordsWrittenWhileLoaded", SIGTERM, 100, false, true, false, 0,
                   false},
        // A killed writer leaves no mark: the first record a second after the last look finds it.
        writer_end{"SigkillThenAFewRecordsWrittenWhileLoaded", SIGKILL, 5, false, true, true, 0,
                   false},
        // The second counts from the last look, not from the last record: records that never
        // leave a second between them still find it.
        writer_end{"SigkillThenRecordsEvery300MsWrittenWhileLoaded", SIGKILL, 8, false, true, false,
                   300, false},
        // Records the killed writer left, none logged since: the last stop has them written.
        writer_end{"RecordsOfAKilledWriterWrittenByTheLastStop", SIGKILL, 5, true, false, false, 0,
                   false},
        writer_end{"SigkillThenManyRecordsAllWritten", SIGKILL, 100, false, false, false, 0, false},
        // Nothing left to write: the killed writer's marker and pid file go with the rest.
        writer_end{"SigkillAndNoRecordLeavesNothing", SIGKILL, 0, false, false, false, 0, false},
        // Stopped for good: killed after the stop bound, the rest written by a new writer.
        writer_end{"StoppedWriterKilledAndItsRecordsWritten", SIGSTOP, 100, false, false, false, 0,
                   false},
        // Its pid is the one its lock on the pid file names, whatever the file's text says.
        writer_end{"StoppedWriterKilledByItsLockNotByThePidFilesText", SIGSTOP, 5, false, false,
                   false, 0, true}),
    [](const ::testing::TestParamInfo<writer_end> &i) { return std::string(i.param.name); });

// Where /proc hides other processes (mounted hidepid=2, and loaders that changed to their own
// account without exec, so not dumpable), the loaders still find the one writer and it finds
// them: it is started once, every record is written once, and nothing is left. Run in a PID and
// mount namespace of its own with a proc of its own: the host's /proc is never touched.
const char kHiddenSkip[] = "skip: ";
std::string hidden_loaders_share_one_writer() {
    const uid_t kAccount = 65534;
    const int kLoaders = 4, kEach = 1500;
    std::string dir = make_temp_dir(), conf = config(dir, "64M", 512);
    if (chmod(dir.c_str(), 0755) != 0 || chown((dir + "/logs").c_str(), kAccount, kAccount) != 0)
        return "the scratch directory cannot be given to the loaders' account";
    // Every creation of the pid file is a writer started (its removals keep the kernel from
    // merging one creation with the next).
    int starts = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (starts < 0 || inotify_add_watch(starts, "/tmp", IN_CREATE | IN_DELETE) < 0)
        return "inotify";
    int out[2];
    if (pipe(out) != 0) return "pipe";
    pid_t outer = fork();
    if (outer == 0) {
        close(out[0]);
        auto say = [&out](const std::string &what) {
            ssize_t w = write(out[1], what.data(), what.size());
            _exit(w >= 0 && what.empty() ? 0 : 1);
        };
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
            say(std::string(kHiddenSkip) + "no PID namespace of its own: " + strerror(errno));
        pid_t init = fork();
        if (init != 0) {
            int status = 0;
            waitpid(init, &status, 0);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=2") != 0)
            say(std::string(kHiddenSkip) + "no proc of its own with hidepid=2: " + strerror(errno));
        // Each loader has pipes of its own: on one shared go pipe, a loader quick to log takes
        // the go of one not yet running, which then waits for ever, and so does this process for
        // its word. A loader that ends early closes its only write end: the read sees the end.
        std::vector<pid_t> loaders;
        std::vector<int> loaded(kLoaders), go(kLoaders);
        for (int i = 0; i < kLoaders; ++i) {
            int up[2], down[2];
            if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) say("pipe");
            pid_t p = fork();
            if (p == 0) {
                close(up[0]);
                close(down[1]);
                // A server started as root that turns to its own account: the kernel makes it
                // not dumpable, and hidepid then hides it from every other process of that
                // account.
                gid_t none[1] = {(gid_t)kAccount};
                if (setgroups(1, none) != 0 || setresgid(kAccount, kAccount, kAccount) != 0 ||
                    setresuid(kAccount, kAccount, kAccount) != 0)
                    _exit(10);
                if (prctl(PR_GET_DUMPABLE) != 0) _exit(11);
                if (access("/proc/1/stat", R_OK) == 0) _exit(12);  // hidepid hides nothing
                plk_set_error_callback(keep_report);
                int rc = plk_init() == 0 ? plk_load(conf.c_str()) : -1;
                char b = 1;
                if (write(up[1], &b, 1) != 1 || read(down[0], &b, 1) != 1) _exit(4);
                int failed = rc == 0 ? log_range("p" + std::to_string(i), 0, kEach) : kEach;
                if (write(up[1], &b, 1) != 1 || read(down[0], &b, 1) != 1) _exit(4);
                plk_unload();
                plk_fini();
                for (const std::string &r : g_reports) fprintf(stderr, "report: %s\n", r.c_str());
                _exit(rc != 0 ? 2 : failed ? 3 : !g_reports.empty() ? 5 : 0);
            }
            close(up[1]);
            close(down[0]);
            if (p < 0) say("fork");
            loaders.push_back(p);
            loaded[(size_t)i] = up[0];
            go[(size_t)i] = down[1];
        }
        // All load before any logs, and all have logged before any leaves: no load comes after
        // a last unload, so one writer serves them all.
        for (int step = 0; step < 2; ++step) {
            char b = 1;
            for (int fd : loaded)
                if (read(fd, &b, 1) != 1) say("loader ended early");
            for (int fd : go)
                if (write(fd, &b, 1) != 1) say("go");
        }
        std::string err;
        for (int i = 0; i < kLoaders; ++i) {
            int status = 0;
            waitpid(loaders[(size_t)i], &status, 0);
            if (err.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
                err = "loader " + std::to_string(i) + ": status " + std::to_string(status);
        }
        if (err.empty()) err = no_writer_left();
        say(err);
    }
    close(out[1]);
    std::string err = read_to_end(out[0]);
    int status = 0;
    waitpid(outer, &status, 0);
    if (err.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) err = "namespace init";
    int created = 0;
    alignas(struct inotify_event) char buf[8192];
    for (ssize_t n; (n = read(starts, buf, sizeof buf)) > 0;)
        for (char *e = buf; e < buf + n;
             e += sizeof(struct inotify_event) + ((struct inotify_event *)e)->len)
            if ((((struct inotify_event *)e)->mask & IN_CREATE) &&
                strcmp(((struct inotify_event *)e)->name, "plumed.pid") == 0)
                ++created;
    close(starts);
    if (!err.empty()) return err;
    if (created != 1) return std::to_string(created) + " writers started";
    std::map<std::string, int> all;
    for (int i = 0; i < kLoaders; ++i) all["p" + std::to_string(i)] = kEach;
    return all_written_nothing_left(dir, all);
}

TEST(MultiProcess, LoadersThatProcHidesShareOneWriter) {
    PLUME_NEEDS_NAMESPACES();
    if (std::string why = krel_test::chown_refused(); !why.empty()) GTEST_SKIP() << why;
    std::string err = run_isolated(hidden_loaders_share_one_writer);
    if (err.rfind(kHiddenSkip, 0) == 0) GTEST_SKIP() << err.substr(strlen(kHiddenSkip));
    EXPECT_EQ(err, "");
}

// Another process logs while the writer is stopped and leaves; the last user shortens its own
// stop to 1 ms. That kills the stopped writer at once, but the writer then started to write what
// is left keeps the full bound: the other process's records are written, none is reported lost.
TEST(MultiProcess, AShortStopOfTheLastUserWritesWhatOthersLogged) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        const int kOthers = 2000;
        std::string dir = make_temp_dir(), conf = config(dir, "64M", 2048);
        stepped_loader a(
            conf, 0, [](const struct timespec &) {},
            [] {
                plk_set_stop_bound(1);
                plk_fini();
                size_t killed = 0, other = 0;
                for (const std::string &r : g_reports)
                    ++(r.find("did not stop within") != std::string::npos ? killed : other);
                return killed != 1 || other != 0 ? 5 : 0;
            });
        if (std::string e = a.before_written(dir, 2048); !e.empty()) return e;
        pid_t w = read_writer_pid();
        if (w <= 0 || kill(w, SIGSTOP) != 0) return std::string("no writer to stop");
        if (!poll_until([w] { return process_state(w) == 'T'; }))
            return std::string("the writer was not stopped");
        // The writer is stopped: the other's unload gives up its wait at its bound, its records
        // stay in the ring.
        if (std::string e = wait_ok(spawn_producer(conf, "other", kOthers, -1, 200), "producer");
            !e.empty())
            return e;
        if (!a.go() || !a.go(true)) return std::string("go");
        if (std::string e = a.wait(); !e.empty()) return e;
        return all_written_nothing_left(dir, {{"before", 10}, {"other", kOthers}});
    });
    EXPECT_EQ(err, "");
}

// A writer whose start outlasts the bound (here its log file is a FIFO nobody reads, as a stalled
// file system or a frozen group of processes would hold it) is given up on and ended by its
// starter: continued later, it would run beside the next writer, and for good.
TEST(MultiProcess, AWriterThatOutlastsItsStartIsEndedByItsStarter) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir), fifo = dir + "/stalled.log";
        if (mkfifo(fifo.c_str(), 0600) != 0) return std::string("mkfifo");
        write_file(conf,
                   "<plume><property name=\"array_size\" value=\"16\"/>"
                   "<appender name=\"f\" appender-type=\"file\" layout=\"basic\">"
                   "<property name=\"out_file\" value=\"" +
                       fifo +
                       "\"/></appender>"
                       "<category name=\"audit\" forward=\"basic\"><appender>f</appender>"
                       "</category></plume>");
        pid_t a = fork();
        if (a == 0) {
            plk_set_error_callback(keep_report);
            int rc = plk_init() == 0 ? plk_load(conf.c_str()) : -1;
            bool named = false;
            for (const std::string &r : g_reports)
                named = named || r.find("before it reported its start") != std::string::npos;
            plk_fini();
            _exit(rc == PLK_E_FORK && named ? 0 : 1);
        }
        if (std::string e = wait_ok(a, "the load given up on"); !e.empty()) return e;
        // Its starter ended it: it is gone while its start is still held.
        if (!poll_until([] { return writers_here() == 0; }))
            return std::string("the writer given up on was not ended by its starter");
        // Let the stalled start go on, as a thawed or continued writer would.
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader < 0) return std::string("open the FIFO");
        bool ended = poll_until([] { return writers_here() == 0; });
        close(reader);
        if (!ended) return std::string("the writer given up on runs on");
        return host_objects_gone() && list_dir("/dev/shm").empty() ? std::string()
                                                                   : std::string("objects left");
    });
    EXPECT_EQ(err, "");
}

// A look for a killed writer never waits for another process: one that holds the attach file
// (it is starting a writer, or it is stopped) makes the record go on at once, and the next look a
// second on starts the writer.
TEST(MultiProcess, ALookNeverWaitsForAnotherProcessOnTheAttachFile) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir, "512K", 512);
        stepped_loader a(conf, 5, let_a_look_be_due, [] {
            // Held for the whole look: a wait would have run out and said so.
            for (const std::string &r : g_reports)
                if (r.find("not locked within") != std::string::npos) return 5;
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            let_a_look_be_due(now);
            if (log_range("after", 5, 6) != 0) return 3;
            return plk_fini() == 0 ? 0 : 6;
        });
        if (std::string e = a.before_written(dir); !e.empty()) return e;
        pid_t w = read_writer_pid();
        if (w <= 0 || kill(w, SIGKILL) != 0) return std::string("no writer to kill");
        if (!poll_until([w] { return process_state(w) == 0; }))
            return std::string("the writer was not killed");
        waitpid(w, nullptr, WNOHANG);
        int held = open(PLK_ATTACH_FILE, O_RDWR | O_CLOEXEC);
        if (held < 0 || flock(held, LOCK_EX) != 0) return std::string("attach file");
        bool logged = a.go();
        close(held);
        if (!logged || !a.go(true)) return std::string("go");
        if (std::string e = a.wait(); !e.empty()) return e;
        return all_written_nothing_left(dir, {{"before", 10}, {"after", 6}});
    });
    EXPECT_EQ(err, "");
}

// Its last user is killed: the writer notices that nobody is left, writes what the ring holds and
// removes every object of the library.
TEST(MultiProcess, WriterWhoseLastUserWasKilledWritesAllAndCleansUp) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir, "512K", 512);
        int logged[2];
        if (pipe(logged) != 0) return std::string("pipe");
        pid_t a = fork();
        if (a == 0) {
            int failed = load(conf) == 0 ? log_range("a", 0, 100) : 100;
            if (failed || write(logged[1], "l", 1) != 1) _exit(3);
            pause();
            _exit(0);
        }
        char b;
        if (read(logged[0], &b, 1) != 1) return std::string("loader A");
        kill(a, SIGKILL);
        waitpid(a, nullptr, 0);
        if (!poll_until([] {
                return writers_here() == 0 && host_objects_gone() && list_dir("/dev/shm").empty();
            }))
            return std::to_string(writers_here()) + " writers and " +
                   std::to_string(list_dir("/dev/shm").size()) + " objects left";
        return check_logs(dir, {{"a", 100}});
    });
    EXPECT_EQ(err, "");
}

TEST(MultiProcess, ProducerKilledInsideAPushDoesNotHangOthers) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir);
        int locked[2];
        if (pipe(locked) != 0) return std::string("pipe");
        pid_t p = fork();
        if (p == 0) {
            if (load(conf) != 0) _exit(2);
            plk_log_q *q = &plk_get_factory()->log_q;
            if (q->lock->wr_lock(q) != 0) _exit(3);  // holds the lock, as inside a push
            char b = 1;
            if (write(locked[1], &b, 1) != 1) _exit(4);
            for (;;) pause();
        }
        char b;
        if (read(locked[0], &b, 1) != 1) return std::string("holder did not lock");
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
        // No wait of the next producer runs into its bound: its only report may be the lock
        // taken over (unless the writer took it over first).
        pid_t q = spawn_watched_producer(conf, "q", 1000, -1, watch_error_but_lock_recovery);
        if (std::string e = wait_ok(q, "producer after the kill"); !e.empty()) return e;
        return check_logs(dir, {{"q", 1000}});
    });
    EXPECT_EQ(err, "");
}

TEST(MultiProcess, AttachingLoaderNeitherTruncatesNorStartsASecondWriter) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir);
        std::string out = dir + "/plain.log";
        write_file(
            conf,
            "<plume><property name=\"array_size\" value=\"16\"/>"
            "<appender name=\"f\" appender-type=\"file\" layout=\"basic\">"
            "<property name=\"out_file\" value=\"" +
                out +
                "\"/></appender>"
                "<category name=\"audit\" forward=\"basic\"><property name=\"block\" value=\"1\"/>"
                "<appender>f</appender></category></plume>");
        int to_a[2], from_a[2];
        if (pipe(to_a) != 0 || pipe(from_a) != 0) return std::string("pipe");
        pid_t a = fork();
        if (a == 0) {
            char b = 1;
            umask(0);  // would make world-writable objects if modes were left to the umask
            int rc = load(conf);
            const char *pieces[] = {"first", nullptr};
            plk_log(plk_get_category("audit"), PLK_LEVEL_INFO, pieces);
            if (write(from_a[1], &b, 1) != 1 || read(to_a[0], &b, 1) != 1) _exit(4);
            plk_unload();
            plk_fini();
            _exit(rc);
        }
        char b = 1;
        if (read(from_a[0], &b, 1) != 1) return std::string("loader A");
        pid_t w = read_writer_pid();
        if (!wait_for_writes(dir, [&out] { return !read_file(out).empty(); }))
            return std::string("first record not written");
        // A second loader attaches (result 0 to the caller, 3 inside) and logs.
        pid_t second = fork();
        if (second == 0) {
            int rc = load(conf);
            const char *pieces[] = {"second", nullptr};
            plk_log(plk_get_category("audit"), PLK_LEVEL_INFO, pieces);
            plk_unload();  // A still uses the writer: it keeps running
            plk_fini();
            _exit(rc);
        }
        if (std::string e = wait_ok(second, "second loader"); !e.empty()) return e;
        if (read_writer_pid() != w || kill(w, 0) != 0)
            return std::string("writer stopped or replaced");
        // Shared objects are group-writable, never world-writable, whatever the umask.
        for (const char *obj : {"/dev/shm/sem.plume.proc.sem", PLK_PID_FILE, PLK_ATTACH_FILE,
                                "/dev/shm/plume.logq.shm", "/dev/shm/sem.plume.logq.lock.sem"}) {
            struct stat st;
            if (stat(obj, &st) != 0 || (st.st_mode & 0777) != 0660)
                return std::string("mode of ") + obj;
        }
        if (write(to_a[1], &b, 1) != 1) return std::string("go");
        if (std::string e = wait_ok(a, "loader A"); !e.empty()) return e;
        std::string text = read_file(out);
        if (text != "INFO [audit] - first\nINFO [audit] - second\n") return "file holds: " + text;
        struct stat st;
        if (stat(out.c_str(), &st) != 0 || (st.st_mode & 0002))
            return std::string("log file world-writable");
        return host_objects_gone() ? std::string() : std::string("host objects left");
    });
    EXPECT_EQ(err, "");
}

TEST(MultiProcess, StaleMarkerAndPidFileAreReplacedNotObeyed) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir);
        // A marker and a pid file naming a live process that is not a writer (this one).
        sem_t *m = sem_open(PLK_MARKER_NAME, O_CREAT, 0660, 0);
        if (m == SEM_FAILED) return std::string("marker");
        sem_close(m);
        write_file(PLK_PID_FILE, std::to_string(getpid()));
        chmod(PLK_PID_FILE, 0660);  // as the library makes it
        pid_t p = spawn_producer(conf, "p", 50);
        if (std::string e = wait_ok(p, "producer"); !e.empty()) return e;
        if (kill(getpid(), 0) != 0) return std::string("signalled the wrong process");
        return check_logs(dir, {{"p", 50}});
    });
    EXPECT_EQ(err, "");
}

// The first loader may be a threaded server: its other threads hold the allocator, stdio and
// time-zone locks at random moments, and the writer forked from it must still start and work.
TEST(MultiProcess, ThreadedFirstLoaderForksAWorkingWriter) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir);
        for (int round = 0; round < 10; ++round) {
            pid_t p = fork();
            if (p == 0) {
                std::atomic<bool> stop{false};
                std::vector<std::thread> busy;
                FILE *sink = fopen("/dev/null", "w");
                for (int t = 0; t < 6; ++t)
                    busy.emplace_back([&stop, sink, t] {
                        while (!stop.load()) {
                            void *m = malloc(64 + (size_t)t * 1000);
                            time_t now = time(nullptr);
                            struct tm tm;
                            localtime_r(&now, &tm);
                            fprintf(sink, "%d %p\n", tm.tm_min, m);
                            free(m);
                        }
                    });
                int rc = load(conf);
                int failed = rc == 0 ? log_range("r" + std::to_string(round), 0, 50) : 50;
                stop = true;
                for (auto &t : busy) t.join();
                plk_unload();
                plk_fini();
                _exit(rc != 0 ? 2 : failed ? 3 : 0);
            }
            if (std::string e = wait_ok(p, "threaded loader, round " + std::to_string(round));
                !e.empty())
                return e;
        }
        std::map<std::string, int> want;
        for (int round = 0; round < 10; ++round) want["r" + std::to_string(round)] = 50;
        return check_logs(dir, want);
    });
    EXPECT_EQ(err, "");
}

// A writer that cannot open its outputs reports why to the loader and leaves no marker behind.
TEST(MultiProcess, WriterThatCannotStartReportsToTheLoader) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir);
        remove_tree(dir + "/logs");
        pid_t p = fork();
        if (p == 0) {
            int rc = load(conf);
            plk_fini();
            _exit(rc == PLK_E_NO_DIR ? 0 : 1);
        }
        if (std::string e = wait_ok(p, "loader"); !e.empty()) return e;
        struct stat st;
        if (stat("/dev/shm/sem.plume.proc.sem", &st) == 0) return std::string("marker left behind");
        mkdir((dir + "/logs").c_str(), 0755);
        p = spawn_producer(conf, "p", 10);  // the next loader starts a writer normally
        if (std::string e = wait_ok(p, "producer"); !e.empty()) return e;
        return check_logs(dir, {{"p", 10}});
    });
    EXPECT_EQ(err, "");
}

// A loader that forks and leaves (as a daemon going to the background does): its child logs on,
// and another process's unload does not stop the writer under it.
TEST(MultiProcess, ForkedChildOfALoaderKeepsTheWriter) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir);
        // The orphaned child reports its end through a pipe, not to waitpid: a subreaper cannot
        // be had under qemu-user (its prctl refuses PR_SET_CHILD_SUBREAPER).
        int go[2], child_pid[2], child_end[2];
        if (pipe(go) != 0 || pipe(child_pid) != 0 || pipe(child_end) != 0)
            return std::string("pipe");
        pid_t a = fork();
        if (a == 0) {
            if (load(conf) != 0) _exit(2);
            log_range("parent", 0, 10);
            pid_t c = fork();
            if (c == 0) {  // the daemon: waits, logs, unloads as the last user
                char b;
                if (read(go[0], &b, 1) != 1) _exit(4);
                int failed = log_range("child", 0, 500);
                plk_unload();
                plk_fini();
                char end = failed ? 3 : 0;
                _exit(write(child_end[1], &end, 1) == 1 ? 0 : 5);
            }
            ssize_t w = write(child_pid[1], &c, sizeof c);
            _exit(w == sizeof c ? 0 : 1);  // leaves without unloading
        }
        if (std::string e = wait_ok(a, "loader"); !e.empty()) return e;
        pid_t c;
        if (read(child_pid[0], &c, sizeof c) != sizeof c) return std::string("child pid");
        pid_t b = spawn_producer(conf, "other", 10);  // loads and unloads while the child lives
        if (std::string e = wait_ok(b, "other loader"); !e.empty()) return e;
        char x = 1;
        if (write(go[1], &x, 1) != 1) return std::string("go");
        close(child_end[1]);
        char end = 1;
        if (read(child_end[0], &end, 1) != 1 || end != 0)
            return "forked child: end " + std::to_string(end);
        waitpid(c, nullptr, WNOHANG);  // ours where the subreaper is in place
        if (!host_objects_gone()) return std::string("host objects left after the last unload");
        return check_logs(dir, {{"parent", 10}, {"child", 500}, {"other", 10}});
    });
    EXPECT_EQ(err, "");
}

// A holder that stays alive but stops (SIGSTOP) cannot be recovered: a producer gives up after
// the whole bound once, with one report, then after one slice per record while the lock does
// not move; the writer is not hung for ever. The slices are counted from the library's trace.
std::atomic<int> g_busy_slices{0};
void count_busy_slices(const char *line) {
    if (strstr(line, "queue lock busy[")) ++g_busy_slices;
}
std::atomic<int> g_lock_reports{0};
void watch_lock_reports(uint32_t code, const char *msg) {
    if (strncmp(msg, "log writer: ", 12) == 0) return;  // the writer's own wait, passed on
    if (code == PLK_E_MUTEX_LOCK && strstr(msg, "queue lock not taken within"))
        ++g_lock_reports;
    else
        watch_error(code, msg);
}

TEST(MultiProcess, StoppedHolderBoundsTheWaitOfOthers) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir);
        int locked[2], result[2];
        if (pipe(locked) != 0) return std::string("pipe");
        pid_t p = fork();
        if (p == 0) {
            if (load(conf) != 0) _exit(2);
            plk_log_q *q = &plk_get_factory()->log_q;
            if (q->lock->wr_lock(q) != 0) _exit(3);
            char b = 1;
            if (write(locked[1], &b, 1) != 1) _exit(4);
            raise(SIGSTOP);
            q->lock->wr_unlock(q);
            plk_unload();
            plk_fini();
            _exit(0);
        }
        char b;
        if (read(locked[0], &b, 1) != 1) return std::string("holder did not lock");
        if (pipe(result) != 0)
            return std::string("pipe");  // after the holder's fork: it keeps no end
        const int kRecords = 20;
        pid_t q = fork();
        if (q == 0) {
            plk_set_error_callback(watch_lock_reports);
            if (plk_init() != 0 || plk_load(conf.c_str()) != 0) _exit(2);
            plk_category *c = plk_get_category("audit");
            plk_h_remove(&c->props, "block");  // drop rather than wait for room
            plk_set_debug(count_busy_slices);
            int refused = 0;
            for (int i = 0; i < kRecords; ++i) {
                const char *pieces[] = {"x", nullptr};
                refused += plk_log(c, PLK_LEVEL_INFO, pieces) != 0;
            }
            plk_set_debug(nullptr);
            std::string got = "refused " + std::to_string(refused) + ", lock reports " +
                              std::to_string(g_lock_reports.load()) + ", other reports " +
                              std::to_string(g_other_reports.load()) + ", slices waited " +
                              std::to_string(g_busy_slices.load());
            ssize_t w = write(result[1], got.data(), got.size());
            _exit(w == (ssize_t)got.size() ? 0 : 4);
        }
        close(result[1]);
        std::string e = wait_ok(q, "producer beside a stopped holder");
        std::string got = read_to_end(result[0]);
        // Continued only once it has stopped: a SIGCONT before its stop would be lost.
        if (!poll_until([p] { return process_state(p) == 'T'; }))
            return std::string("the holder did not stop");
        kill(p, SIGCONT);
        if (std::string e2 = wait_ok(p, "holder"); !e2.empty() && e.empty()) e = e2;
        if (!e.empty()) return e;
        std::string want = "refused " + std::to_string(kRecords) +
                           ", lock reports 1, other reports 0, slices waited " +
                           std::to_string(plk::kLockBoundMs / plk::kWaitSliceMs + kRecords - 1);
        return got == want ? std::string() : "producer: " + got + "; expected: " + want;
    });
    EXPECT_EQ(err, "");
}

// The writer dies and no new loader comes: the attached producer, finding the ring full, starts
// a new writer itself, and nothing it logged is lost.
TEST(MultiProcess, ProducerRestartsAWriterThatDied) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir);
        int to_a[2], from_a[2];
        if (pipe(to_a) != 0 || pipe(from_a) != 0) return std::string("pipe");
        pid_t a = fork();
        if (a == 0) {
            char b = 1;
            int rc = load(conf);
            int failed = rc == 0 ? log_range("before", 0, 10) : 10;
            if (write(from_a[1], &b, 1) != 1 || read(to_a[0], &b, 1) != 1) _exit(4);
            failed += log_range("after", 0, 300);  // more than the ring holds
            plk_unload();
            plk_fini();
            _exit(rc != 0 ? 2 : failed ? 3 : 0);
        }
        char b = 1;
        if (read(from_a[0], &b, 1) != 1) return std::string("loader");
        wait_for_writes(dir + "/logs", [&dir] {
            return check_logs(dir, {{"before", 10}}).empty();
        });
        if (std::string e = check_logs(dir, {{"before", 10}}); !e.empty())
            return "before the kill: " + e;
        if (std::string e = wait_ring_taken(64); !e.empty()) return e;
        pid_t w = read_writer_pid();
        if (w <= 0 || kill(w, SIGKILL) != 0) return std::string("no writer to kill");
        waitpid(w, nullptr, 0);
        if (write(to_a[1], &b, 1) != 1) return std::string("go");
        if (std::string e = wait_ok(a, "producer"); !e.empty()) return e;
        if (!host_objects_gone()) return std::string("host objects left after the last unload");
        return check_logs(dir, {{"before", 10}, {"after", 300}});
    });
    EXPECT_EQ(err, "");
}

// Another process of the logging group writes over the ring's header (and, in the second case,
// over the ring state in the control block too) for as long as producers log.
// Afterwards every accepted record is in the file or counted in an ERROR record of the writer,
// nothing twice; no wait ran into its bound and no report but ring damage was made (a writer
// busy for long would make blocking producers give up with "not pushed log", and the last unload
// report "did not stop"); a producer starting after the scribbler loses nothing.
TEST(MultiProcess, RingScribblerLosesNothingUncountedAndHoldsNobodyUp) {
    PLUME_NEEDS_NAMESPACES();
    for (bool control_too : {false, true}) {
        std::string err = run_isolated([control_too] {
            std::string dir = make_temp_dir(), conf = config(dir, "512K", 64);
            const int kEach = 3000;
            // Reports of damage, from every producer: a run that saw none checked nothing.
            void *shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (shared == MAP_FAILED) return std::string("mmap");
            g_damage_reports = new (shared) std::atomic<int>(0);
            int go[2], done[2], scribble[2], scribbled[2];
            if (pipe(go) != 0 || pipe(scribble) != 0 || pipe(scribbled) != 0)
                return std::string("pipe");
            std::vector<pid_t> producers;
            for (int i = 0; i < 3; ++i)
                producers.push_back(
                    spawn_watched_producer(conf, "p" + std::to_string(i), kEach, go[0]));
            // Closed once the producers are done: the scribbler's pace is the machine's, which
            // a fixed count of writes would make the scenario's length.
            if (pipe2(done, O_CLOEXEC) != 0) return std::string("pipe");
            pid_t scribbler = fork();
            if (scribbler == 0) {
                close(done[1]);
                char b;
                if (read(scribble[0], &b, 1) != 1) _exit(4);
                int fd = shm_open("/plume.logq.shm", O_RDWR, 0);
                struct stat st;
                if (fd < 0 || fstat(fd, &st) != 0) _exit(5);
                char *m = (char *)mmap(nullptr, (size_t)st.st_size, PROT_READ | PROT_WRITE,
                                       MAP_SHARED, fd, 0);
                if (m == MAP_FAILED) _exit(6);
                volatile uint32_t *header = (volatile uint32_t *)m;
                volatile uint32_t *state =
                    (volatile uint32_t *)(m + PLK_QUEUE_HEADER_SIZE + 64 * (size_t)PLK_RECORD_SIZE +
                                          offsetof(plk::queue_ctl, read));
                uint32_t x = 2463534242u;
                // The producers start once the ring has been hit a first time.
                for (bool first = true, over = false; !over; first = false) {
                    for (int k = 0; k < 3; ++k) {
                        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                        header[k] = x;
                        if (control_too) state[k] = x * 2654435761u;
                    }
                    if (first && write(scribbled[1], "s", 1) != 1) _exit(7);
                    sched_yield();  // the producers and the writer go first where they wait
                    struct pollfd p = {done[0], POLLIN, 0};
                    over = poll(&p, 1, 0) != 0;
                }
                _exit(0);
            }
            // This process loads first: it starts the writer, whose reports go to a file.
            int saved = dup(2),
                errfd = open((dir + "/writer.err").c_str(), O_WRONLY | O_CREAT, 0600);
            dup2(errfd, 2);
            plk_set_error_callback(watch_error);
            int rc = plk_init() == 0 ? plk_load(conf.c_str()) : -1;
            dup2(saved, 2);
            close(saved);
            close(errfd);
            if (rc != 0) return std::string("first load");
            char s;
            if (write(scribble[1], "s", 1) != 1 || read(scribbled[0], &s, 1) != 1)
                return std::string("scribbler");
            if (write(go[1], "ggg", 3) != 3) return std::string("go");
            close(done[0]);
            for (size_t i = 0; i < producers.size(); ++i)
                if (std::string e = wait_ok(producers[i], "producer " + std::to_string(i));
                    !e.empty())
                    return e;
            close(done[1]);
            if (std::string e = wait_ok(scribbler, "scribbler"); !e.empty()) return e;
            pid_t next = spawn_watched_producer(conf, "next", 200, -1);
            if (std::string e = wait_ok(next, "producer after the scribbler"); !e.empty()) return e;
            plk_unload();  // the last user: the writer drains and stops
            plk_fini();
            if (g_other_reports != 0)
                return std::string("the first loader got reports other than ring damage");
            const std::string writer_said = read_file(dir + "/writer.err");
            size_t damage = (size_t)g_damage_reports->load();
            for (size_t at = 0; (at = writer_said.find(": 24 ", at)) != std::string::npos; ++at)
                ++damage;
            if (damage == 0) return std::string("no damage was seen: the case checked nothing");
            if (!host_objects_gone()) return std::string("host objects left after the last unload");
            // Records once each; discards summed from the writer's ERROR records.
            std::map<std::string, std::set<int>> seen;
            long discarded = 0;
            for (const std::string &f : list_dir(dir + "/logs"))
                for (const std::string &l : lines_of(read_file(dir + "/logs/" + f))) {
                    char tag[64];
                    int seq = -1, used = 0;
                    long n = 0;
                    if (sscanf(l.c_str(),
                               "discarded=%ld desc=log ring damaged; records discarded%n", &n,
                               &used) == 1 &&
                        used > 0) {
                        discarded += n;
                    } else if (sscanf(l.c_str(), "p=%63s seq=%d %n", tag, &seq, &used) == 2 &&
                               l.substr((size_t)used) == kPayloadOut) {
                        if (!seen[tag].insert(seq).second) return "duplicate record: " + l;
                    } else {
                        return "damaged line: " + l;
                    }
                }
            long written = 0;
            for (auto &e : seen) written += (long)e.second.size();
            const long accepted = 3L * kEach + 200;
            if (written + discarded != accepted) {
                std::string per_tag;
                for (auto &e : seen)
                    per_tag += " " + e.first + ":" + std::to_string(e.second.size());
                return "written " + std::to_string(written) + " + discarded " +
                       std::to_string(discarded) + " != accepted " + std::to_string(accepted) +
                       " (" + per_tag +
                       " )\nwriter: " + read_file(dir + "/writer.err").substr(0, 2000);
            }
            if (seen["next"].size() != 200)
                return std::string("records logged after the scribbler were lost");
            if (!control_too && discarded != 0)
                return std::string("a damaged header alone cost records");
            return std::string();
        });
        EXPECT_EQ(err, "") << (control_too ? "header and ring state" : "header");
    }
}

// The attach file goes with the last user; a loader that was waiting for its lock meanwhile
// locks the new file, never the removed one (whose lock would exclude nobody).
TEST(MultiProcess, AttachFileRemovedByTheLastUserNeverLocksAWaiterOut) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir);
        pid_t p = spawn_producer(conf, "a", 10);
        if (std::string e = wait_ok(p, "producer"); !e.empty()) return e;
        if (!host_objects_gone()) return std::string("host objects left after the last unload");
        // Hold the attach file's lock, as a stopping last user does, while a loader waits on it.
        int start[2], go[2], loaded[2];
        if (pipe(start) != 0 || pipe(go) != 0 || pipe(loaded) != 0) return std::string("pipe");
        pid_t b = fork();
        if (b == 0) {
            char x;
            if (read(start[0], &x, 1) != 1) _exit(4);
            int rc = load(conf);
            x = rc == 0 ? 1 : 0;
            if (write(loaded[1], &x, 1) != 1 || read(go[0], &x, 1) != 1) _exit(4);
            int failed = log_range("b", 0, 10);
            plk_unload();
            plk_fini();
            _exit(rc != 0 ? 2 : failed ? 3 : 0);
        }
        int fd = open(PLK_ATTACH_FILE, O_RDWR | O_CREAT | O_CLOEXEC,
                      0660);  // after the fork: B shares no lock
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(start[1], "s", 1) != 1)
            return std::string("lock");
        // Once the loader holds the file open (it opens it: an event), remove it and let go.
        auto holds_it_open = [b] {
            std::string fds = "/proc/" + std::to_string(b) + "/fd";
            for (const std::string &e : list_dir(fds)) {
                char target[256] = {0};
                if (readlink((fds + "/" + e).c_str(), target, sizeof target - 1) > 0 &&
                    std::string(target) == PLK_ATTACH_FILE)
                    return true;
            }
            return false;
        };
        if (!wait_for_events(PLK_ATTACH_FILE, IN_OPEN, holds_it_open))
            return std::string("the loader never opened the attach file");
        unlink(PLK_ATTACH_FILE);
        close(fd);
        char x = 0;
        if (read(loaded[0], &x, 1) != 1 || x != 1) return std::string("loader B");
        // B holds its user lock on the file that holds the name now.
        if (!users_on_attach_file()) return std::string("no user lock on the attach file");
        if (write(go[1], &x, 1) != 1) return std::string("go");
        if (std::string e = wait_ok(b, "loader B"); !e.empty()) return e;
        if (!host_objects_gone()) return std::string("host objects left after B's unload");
        return check_logs(dir, {{"a", 10}, {"b", 10}});
    });
    EXPECT_EQ(err, "");
}

// Processes that load and leave over and over, all at once, none loaded throughout: the last
// user's stop and the next load overlap in every order. Each round's records are its own tag.
TEST(MultiProcess, LoadersComingAndGoingLoseNothingAndLeaveNoWriter) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir, "512K", 512);
        const int kProcs = 8, kRounds = 20, kRecords = 50;
        int go[2];
        if (pipe(go) != 0) return std::string("pipe");
        std::vector<pid_t> pids;
        for (int p = 0; p < kProcs; ++p) {
            pid_t pid = fork();
            if (pid == 0) {
                close(go[1]);
                char b;
                if (read(go[0], &b, 1) != 0) _exit(4);
                plk_set_error_callback(watch_error);
                for (int r = 0; r < kRounds; ++r) {
                    if (plk_init() != 0 || plk_load(conf.c_str()) != 0) _exit(2);
                    std::string tag = std::to_string(p) + "." + std::to_string(r);
                    if (log_range(tag, 0, kRecords) != 0) _exit(3);
                    if (plk_fini() != 0) _exit(6);
                }
                _exit(g_other_reports != 0 ? 5 : 0);
            }
            pids.push_back(pid);
        }
        close(go[0]);
        close(go[1]);  // all start at once
        for (pid_t pid : pids)
            if (std::string e = wait_ok(pid, "loader " + std::to_string(pid)); !e.empty()) return e;
        if (!host_objects_gone()) return std::string("host objects left after the last unload");
        if (std::string e = no_writer_left(); !e.empty()) return e;
        std::map<std::string, int> expected;
        for (int p = 0; p < kProcs; ++p)
            for (int r = 0; r < kRounds; ++r)
                expected[std::to_string(p) + "." + std::to_string(r)] = kRecords;
        return check_logs(dir, expected);
    });
    EXPECT_EQ(err, "");
}

#if defined(__x86_64__) || defined(__i386__)
// A loader traced until a system call on the attach file has returned (`fd_of`: the descriptor
// a returned call opened or looked at, -1 for any other call), where the last user's removal of
// the file is played: it must still load, log and leave as if it had come after.
std::string attach_file_removed_after(const std::function<long(long, long, long)> &fd_of) {
    return run_isolated([&] {
        std::string dir = make_temp_dir(), conf = config(dir);
        int fd = open(PLK_ATTACH_FILE, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd < 0) return std::string("attach file");
        close(fd);
        int go[2];
        if (pipe(go) != 0) return std::string("pipe");
        pid_t b = 0;
        if (std::string e = fork_traced(&b, [&] { load_wait_log_leave(conf, go[0], "b", 10); });
            !e.empty())
            return e;
        std::string e = trace_until(b, [&](long nr, long ret, long arg0, bool entering) {
            long fd = entering ? -1 : fd_of(nr, ret, arg0);
            if (fd < 0) return false;
            char target[256] = {0};
            std::string link = "/proc/" + std::to_string(b) + "/fd/" + std::to_string(fd);
            if (readlink(link.c_str(), target, sizeof target - 1) <= 0 ||
                std::string(target) != PLK_ATTACH_FILE)
                return false;
            unlink(PLK_ATTACH_FILE);
            return true;
        });
        if (!e.empty()) return e;
        if (ptrace(PTRACE_DETACH, b, nullptr, nullptr) != 0) return std::string("detach");
        if (write(go[1], "g", 1) != 1) return std::string("go");
        if (std::string e = wait_ok(b, "loader B"); !e.empty()) return e;
        if (!host_objects_gone()) return std::string("host objects left after B's unload");
        return check_logs(dir, {{"b", 10}});
    });
}

// Removed between the loader's open and its first look at the file.
TEST(MultiProcess, AttachFileRemovedRightAfterItsOpenIsOpenedAnew) {
    PLUME_NEEDS_NAMESPACES();
    if (krel_test::emulated()) GTEST_SKIP() << "the emulator does not trace system calls";
    std::string err = attach_file_removed_after(
        [](long nr, long ret, long) { return nr == SYS_openat || nr == SYS_open ? ret : -1; });
    if (err == kNoTracing) GTEST_SKIP() << "this host lets no process be traced";
    EXPECT_EQ(err, "");
}

// Removed between the loader's look at its status and the lock: what it read then (one link, a
// trusted owner) stands; the lock it then takes is found on a removed file.
TEST(MultiProcess, AttachFileRemovedRightAfterItsStatusWasReadIsOpenedAnew) {
    PLUME_NEEDS_NAMESPACES();
    if (krel_test::emulated()) GTEST_SKIP() << "the emulator does not trace system calls";
    std::string err = attach_file_removed_after([](long nr, long ret, long fd) {
        // The calls a status of a descriptor is read with, by architecture and C library.
        static const long kStatusCalls[] = {
#ifdef SYS_fstat
            SYS_fstat,
#endif
#ifdef SYS_newfstatat
            SYS_newfstatat,
#endif
#ifdef SYS_fstat64
            SYS_fstat64,
#endif
#ifdef SYS_fstatat64
            SYS_fstatat64,
#endif
            SYS_statx};
        const bool status_call = std::find(std::begin(kStatusCalls), std::end(kStatusCalls), nr) !=
                                 std::end(kStatusCalls);
        return status_call && ret == 0 ? fd : -1;
    });
    if (err == kNoTracing) GTEST_SKIP() << "this host lets no process be traced";
    EXPECT_EQ(err, "");
}

// A loader held before it takes the attach file's lock while the last user leaves: whatever it
// had opened by then belongs to the writer that is stopping. It must log into the queue of the
// writer it then starts, and a loader after it into the same one.
TEST(MultiProcess, LoaderHeldWhileTheLastUserLeavesLogsIntoItsOwnWritersQueue) {
    PLUME_NEEDS_NAMESPACES();
    if (krel_test::emulated()) GTEST_SKIP() << "the emulator does not trace system calls";
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir);
        int a_loaded[2], a_go[2], b_go[2];
        if (pipe(a_loaded) != 0 || pipe(a_go) != 0 || pipe(b_go) != 0) return std::string("pipe");
        pid_t a = fork();
        if (a == 0) {  // the last user, until it is let go
            char y;
            int rc = load(conf), failed = rc == 0 ? log_range("a", 0, 10) : 10;
            if (write(a_loaded[1], "l", 1) != 1 || read(a_go[0], &y, 1) != 1) _exit(4);
            plk_unload();
            plk_fini();
            _exit(rc != 0 ? 2 : failed ? 3 : 0);
        }
        char x;
        if (read(a_loaded[0], &x, 1) != 1) return std::string("loader A");
        pid_t b = 0;
        if (std::string e = fork_traced(&b, [&] { load_wait_log_leave(conf, b_go[0], "b", 50); });
            !e.empty())
            return e;
        // Held as it enters its first lock of the attach file.
        std::string e = trace_until(
            b, [](long nr, long, long, bool entering) { return entering && nr == SYS_flock; });
        if (!e.empty()) return e;
        if (write(a_go[1], "g", 1) != 1) return std::string("go");
        if (std::string e = wait_ok(a, "loader A"); !e.empty()) return e;
        if (!host_objects_gone()) return std::string("host objects left after A's unload");
        if (ptrace(PTRACE_DETACH, b, nullptr, nullptr) != 0) return std::string("detach");
        pid_t c = spawn_producer(conf, "c", 50);  // loads while B's writer runs
        if (std::string e = wait_ok(c, "loader C"); !e.empty()) return e;
        if (write(b_go[1], "g", 1) != 1) return std::string("go");
        if (std::string e = wait_ok(b, "loader B"); !e.empty()) return e;
        if (!host_objects_gone()) return std::string("host objects left after B's unload");
        if (std::string e = no_writer_left(); !e.empty()) return e;
        return check_logs(dir, {{"a", 10}, {"b", 50}, {"c", 50}});
    });
    if (err == kNoTracing) GTEST_SKIP() << "this host lets no process be traced";
    EXPECT_EQ(err, "");
}

// The writer copies a batch out of the ring, lets the lock go and writes it: killed as it enters
// that write, it has taken nothing, and the last user's stop has the batch written.
TEST(MultiProcess, ABatchWhoseWriterWasKilledBeforeItsWriteIsWrittenByTheLastStop) {
    PLUME_NEEDS_NAMESPACES();
    if (krel_test::emulated()) GTEST_SKIP() << "the emulator does not trace system calls";
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir, "512K", 512);
        stepped_loader a(
            conf, 20, [](const struct timespec &) {}, [] { return plk_fini(), 0; });
        if (std::string e = a.before_written(dir); !e.empty()) return e;
        // Held while the ring is empty: it holds no lock then, so the loader logs on.
        pid_t w = read_writer_pid();
        int status = 0;
        if (w <= 0) return std::string("no writer");
        if (ptrace(PTRACE_SEIZE, w, nullptr,
                   (void *)(long)(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) != 0)
            return std::string(kNoTracing);
        if (ptrace(PTRACE_INTERRUPT, w, nullptr, nullptr) != 0 || waitpid(w, &status, 0) != w ||
            !WIFSTOPPED(status))
            return std::string("the writer was not held");
        if (!a.go()) return std::string("log");
        const std::string logs = dir + "/logs/";
        std::string e = trace_until(w, [&](long nr, long, long fd, bool entering) {
            if (!entering || (nr != SYS_write && nr != SYS_writev && nr != SYS_pwrite64))
                return false;
            char target[512] = {0};
            std::string link = "/proc/" + std::to_string(w) + "/fd/" + std::to_string(fd);
            return readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                   std::string(target).compare(0, logs.size(), logs) == 0;
        });
        if (!e.empty()) return "the writer's write: " + e;
        kill(w, SIGKILL);
        waitpid(w, nullptr, 0);
        if (std::string e = check_logs(dir, {{"before", 10}}); !e.empty())
            return "held at another write: " + e;
        if (!a.go(true)) return std::string("go");
        if (std::string e = a.wait(); !e.empty()) return e;
        return all_written_nothing_left(dir, {{"before", 10}, {"after", 20}});
    });
    if (err == kNoTracing) GTEST_SKIP() << "this host lets no process be traced";
    EXPECT_EQ(err, "");
}
#endif

namespace {

const uid_t kNobody = 65534;  // another user, in no group of ours
const gid_t kNoGroup = 65534;
const uid_t kDaemon = 1;  // a user whose primary group is 1
const gid_t kDaemonGroup = 1;
const int kCapacity = 64;  // config()'s
const size_t kRingSize =
    PLK_QUEUE_HEADER_SIZE + (size_t)kCapacity * PLK_RECORD_SIZE + sizeof(plk::queue_ctl);

std::string own(const std::string &path, uid_t uid, gid_t gid, mode_t mode) {
    if (lchown(path.c_str(), uid, gid) != 0 || chmod(path.c_str(), mode) != 0)
        return "cannot give away " + path;
    return "";
}

// A zero-filled file of `size` bytes made for uid:gid with `mode`, as that user could make it.
std::string plant_file(const std::string &path, size_t size, uid_t uid, gid_t gid, mode_t mode) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, (off_t)size) != 0) return "cannot plant " + path;
    close(fd);
    return own(path, uid, gid, mode);
}

std::string plant_sem(const char *name, uid_t uid, gid_t gid, mode_t mode) {
    sem_t *s = sem_open(name, O_CREAT | O_EXCL, 0600, 0);
    if (s == SEM_FAILED) return std::string("cannot plant ") + name;
    sem_close(s);
    return own(std::string("/dev/shm/sem.") + (name + 1), uid, gid, mode);
}

std::string join(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) out += " " + n;
    return out;
}
// A FIFO as another user plants it: opening it to read waits for a writer that never comes.
std::string plant_fifo(const std::string &path) {
    if (mkfifo(path.c_str(), 0600) != 0) return "cannot plant " + path;
    return own(path, kNobody, kNoGroup, 0666);
}
bool all_zero(const std::string &path) {
    std::string bytes = read_file(path);
    return !bytes.empty() && bytes.find_first_not_of('\0') == std::string::npos;
}

// Every report of a loader child, for its parent.
std::string g_report_text;
void keep_report_text(uint32_t code, const char *msg) {
    g_report_text += std::to_string(code) + " " + (msg ? msg : "") + "\n";
}

// Loads in a child (with effective group `egid`), logs n records tagged `tag` and unloads; what
// plk_load returned and the reports, as "rc\nreports".
std::string load_in_child(const std::string &conf, const std::string &tag, int n, gid_t egid) {
    int out[2];
    if (pipe(out) != 0) return "pipe";
    pid_t p = fork();
    if (p == 0) {
        close(out[0]);
        if (setegid(egid) != 0) _exit(4);
        plk_set_error_callback(keep_report_text);
        int rc = plk_init() == 0 ? plk_load(conf.c_str()) : -1;
        if (rc == 0) log_range(tag, 0, n);
        plk_unload();
        plk_fini();
        std::string text = std::to_string(rc) + "\n" + g_report_text;
        ssize_t w = write(out[1], text.data(), text.size());
        _exit(w == (ssize_t)text.size() ? 0 : 5);
    }
    close(out[1]);
    std::string text = read_to_end(out[0]);
    if (std::string e = wait_ok(p, "loader"); !e.empty()) return e;
    return text;
}

}  // namespace

// An object of the host that another user made first, or whose mode lets others in, or that is
// no regular file (a FIFO, which would hold an open for ever), is refused with a report: no
// record goes into it, no process it names is signalled, and plk_load fails at once (the caller
// then logs through a ring of its own). What the failed load made is removed again: /tmp and
// /dev/shm hold what they held before it. A member of the logging group is trusted.
TEST(MultiProcess, PlantedHostObjectsAreRefused) {
    PLUME_NEEDS_NAMESPACES();
    if (std::string why = krel_test::chown_refused(); !why.empty()) GTEST_SKIP() << why;
    pid_t fake = 0;  // a process that calls itself a writer
    auto marker_and_pid_file = [&fake](uid_t uid, gid_t gid, mode_t mode) {
        if (std::string e = plant_sem(PLK_MARKER_NAME, 0, 0, 0660); !e.empty()) return e;
        fake = fork();
        if (fake == 0) {
            prctl(PR_SET_NAME, PLK_WRITER_COMM, 0, 0, 0);
            for (;;) pause();
        }
        write_file(PLK_PID_FILE, std::to_string(fake));
        return own(PLK_PID_FILE, uid, gid, mode);
    };
    const std::string ring = "/dev/shm/plume.logq.shm";
    struct {
        const char *what;
        std::function<std::string()> plant;
        int rc;  // plk_load's
        const char *report;
        gid_t egid;  // the loader's logging group
    } cases[] = {
        {"ring of another user, open to all, of the right size",
         [&] { return plant_file(ring, kRingSize, kNobody, kNoGroup, 0666); }, PLK_E_SHM,
         "refused: its owner 65534 is neither this user nor in group 0", 0},
        {"own ring that others can read", [&] { return plant_file(ring, kRingSize, 0, 0, 0604); },
         PLK_E_SHM, "refused: mode 604, group 0 lets others in", 0},
        {"own ring shared with another group",
         [&] { return plant_file(ring, kRingSize, 0, kNoGroup, 0660); }, PLK_E_SHM,
         "refused: mode 660, group 65534 lets others in", 0},
        {"queue lock of another user",
         [] { return plant_sem("/plume.logq.lock.sem", kNobody, kNoGroup, 0666); }, PLK_E_SEM,
         "sem.plume.logq.lock.sem refused: its owner 65534", 0},
        {"writer marker of another user",
         [] { return plant_sem(PLK_MARKER_NAME, kNobody, kNoGroup, 0660); }, PLK_E_SEM,
         "sem.plume.proc.sem refused: its owner 65534", 0},
        {"attach file of another user",
         [] { return plant_file(PLK_ATTACH_FILE, 0, kNobody, kNoGroup, 0666); }, PLK_E_SEM,
         "plume.writer.lock refused: its owner 65534", 0},
        {"pid file of another user naming its own writer",
         [&] { return marker_and_pid_file(kNobody, kNoGroup, 0666); }, PLK_E_PID_FILE,
         "plumed.pid refused: its owner 65534", 0},
        {"pid file planted as a link",
         [&] {
             if (std::string e = marker_and_pid_file(0, 0, 0660); !e.empty()) return e;
             rename(PLK_PID_FILE, "/tmp/elsewhere");
             return std::string(symlink("/tmp/elsewhere", PLK_PID_FILE) == 0 ? "" : "symlink");
         },
         PLK_E_PID_FILE, "plumed.pid refused: ", 0},
        {"pid file with a second name",
         [&] {
             if (std::string e = marker_and_pid_file(0, 0, 0660); !e.empty()) return e;
             return std::string(link(PLK_PID_FILE, "/tmp/second") == 0 ? "" : "link");
         },
         PLK_E_PID_FILE, "plumed.pid refused: not a regular file with one link", 0},
        {"FIFO as the writer marker", [] { return plant_fifo("/dev/shm/sem.plume.proc.sem"); },
         PLK_E_SEM, "sem.plume.proc.sem refused: not a regular file", 0},
        {"FIFO as the pid file, beside a marker",
         [] {
             if (std::string e = plant_sem(PLK_MARKER_NAME, 0, 0, 0660); !e.empty()) return e;
             return plant_fifo(PLK_PID_FILE);
         },
         PLK_E_PID_FILE, "plumed.pid refused: not a regular file", 0},
        {"FIFO as the ring", [&] { return plant_fifo(ring); }, PLK_E_SHM,
         "plume.logq.shm refused: not a regular file", 0},
        {"FIFO as a queue semaphore", [] { return plant_fifo("/dev/shm/sem.plume.logq.fill.sem"); },
         PLK_E_SEM, "sem.plume.logq.fill.sem refused: not a regular file", 0},
        {"half-made queue semaphore, shorter than one",
         [] {
             return plant_file("/dev/shm/sem.plume.logq.empty.sem", sizeof(sem_t) / 2, 0, 0, 0660);
         },
         PLK_E_SEM, "sem.plume.logq.empty.sem refused: smaller than a semaphore", 0},
        {"FIFO as the attach file", [] { return plant_fifo(PLK_ATTACH_FILE); }, PLK_E_SEM,
         "plume.writer.lock refused: not a regular file", 0},
        {"ring of a member of the logging group",
         [&] { return plant_file(ring, kRingSize, kDaemon, kDaemonGroup, 0660); }, 0, "",
         kDaemonGroup},
    };
    for (auto &c : cases) {
        std::string err = run_isolated([&] {
            std::string dir = make_temp_dir(), conf = config(dir);
            fake = 0;
            if (std::string e = c.plant(); !e.empty()) return e;
            struct stat st;
            bool fifo = lstat(PLK_PID_FILE, &st) == 0 && S_ISFIFO(st.st_mode);
            std::string pid_text = fifo ? "" : read_file(PLK_PID_FILE);
            std::vector<std::string> shm = list_dir("/dev/shm"), tmp = list_dir("/tmp");
            std::string out = load_in_child(conf, "p", 10, c.egid);
            std::string rc = out.substr(0, out.find('\n'));
            if (rc != std::to_string(c.rc)) return "plk_load gave " + out;
            if (c.rc == 0) return check_logs(dir, {{"p", 10}});
            if (out.find(c.report) == std::string::npos) return "reports: " + out;
            if (list_dir("/dev/shm") != shm || list_dir("/tmp") != tmp)
                return "left behind: " + join(list_dir("/dev/shm")) + join(list_dir("/tmp"));
            bool planted_ring = lstat(ring.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            if (planted_ring && !all_zero(ring)) return std::string("records went in");
            if (fake > 0) {
                if (waitpid(fake, nullptr, WNOHANG) != 0) return std::string("writer signalled");
                kill(fake, SIGKILL);
                waitpid(fake, nullptr, 0);
                if (read_file(PLK_PID_FILE) != pid_text) return std::string("pid file changed");
            }
            return std::string();
        });
        EXPECT_EQ(err, "") << c.what;
    }
}

namespace {

// What a load makes in /dev/shm: the ring, the attach file, the ring's four semaphores and the
// writer marker.
const std::set<std::string> kLoadNames = {"plume.logq.shm",          "plume.writer.lock",
                                          "sem.plume.logq.lock.sem", "sem.plume.logq.empty.sem",
                                          "sem.plume.logq.fill.sem", "sem.plume.logq.wake.sem",
                                          "sem.plume.proc.sem"};

// "" when /dev/shm holds only names a load makes, each semaphore whole and the ring sized; else
// what it holds.
std::string only_whole_load_names() {
    std::string bad;
    for (const std::string &n : list_dir("/dev/shm")) {
        struct stat st;
        if (kLoadNames.count(n) == 0)
            bad += " " + n;
        else if (n.rfind("sem.", 0) == 0 &&
                 (lstat(("/dev/shm/" + n).c_str(), &st) != 0 || st.st_size != (off_t)sizeof(sem_t)))
            bad += " " + n + " (no whole semaphore)";
        else if (n == "plume.logq.shm" &&
                 (lstat(("/dev/shm/" + n).c_str(), &st) != 0 || st.st_size == 0))
            bad += " " + n + " (not sized)";
    }
    return bad;
}

// The names made in /dev/shm that the inotify descriptor `in` has seen so far.
void read_made(int in, std::vector<std::string> *made) {
    alignas(struct inotify_event) char buf[4096];
    for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const struct inotify_event *ev = (const struct inotify_event *)(buf + at);
            if (ev->len > 0) made->push_back(ev->name);
            at += (ssize_t)(sizeof *ev + ev->len);
        }
}

// Kills every other process of this scenario (of its IPC namespace) and reaps them until none is
// left, then removes what the host holds of the library: a writer forked by a killed loader must
// not remove the names of the next round.
std::string start_anew() {
    const std::string mine = ipc_namespace_of(getpid());
    bool alone = poll_until([&] {
        bool none = true;
        for (const std::string &e : list_dir("/proc")) {
            pid_t pid = atoi(e.c_str());
            if (pid <= 0 || pid == getpid() || process_state(pid) == 0 ||
                ipc_namespace_of(pid) != mine)
                continue;
            kill(pid, SIGKILL);
            none = false;
        }
        while (waitpid(-1, nullptr, WNOHANG) > 0) {}
        return none;
    });
    if (!alone) return "processes of the scenario left running";
    for (const std::string &n : list_dir("/dev/shm")) unlink(("/dev/shm/" + n).c_str());
    unlink(PLK_PID_FILE);
    return "";
}

}  // namespace

// A load makes its names in /dev/shm whole, and under their own names only: a loader killed at
// any point of its load (here after each name it makes in turn, and after the whole load) leaves
// no other name there and no half-made semaphore. (The C library's sem_open makes a semaphore
// under a temporary name "sem.XXXXXX" first, which a loader killed in between leaves for good.)
TEST(MultiProcess, ALoaderKilledAnywhereInItsLoadLeavesNoOtherName) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir);
        bool loaded = false;
        for (size_t kill_after = 0; !loaded; ++kill_after) {
            const std::string round = "killed after " + std::to_string(kill_after) + " names: ";
            int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK), up[2];
            if (in < 0 || inotify_add_watch(in, "/dev/shm", IN_CREATE | IN_MOVED_TO) < 0 ||
                pipe2(up, O_CLOEXEC) != 0)
                return std::string("inotify");
            pid_t p = fork();
            if (p == 0) {
                char b = load(conf) == 0 ? 0 : 1;
                if (write(up[1], &b, 1) != 1) _exit(4);
                for (;;) pause();
            }
            close(up[1]);
            std::vector<std::string> made;
            char b = 1;
            while (!loaded && made.size() < kill_after) {
                struct pollfd fds[2] = {{in, POLLIN, 0}, {up[0], POLLIN, 0}};
                if (poll(fds, 2, 60000) <= 0) break;  // a hang guard: judged below
                read_made(in, &made);
                if (fds[1].revents != 0) loaded = read(up[0], &b, 1) == 1;
            }
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
            read_made(in, &made);
            close(in);
            close(up[0]);
            if (loaded && b != 0) return round + "the load failed";
            if (!loaded && made.size() < kill_after) return round + "the loader hung";
            for (const std::string &n : made)
                if (kLoadNames.count(n) == 0) return round + "a name was made as " + n;
            if (std::string left = only_whole_load_names(); !left.empty())
                return round + "/dev/shm holds" + left;
            if (std::string e = start_anew(); !e.empty()) return round + e;
        }
        return std::string();
    });
    EXPECT_EQ(err, "");
}

#if defined(__x86_64__) || defined(__i386__)
// A loader killed as it sizes any object of its load (the ring, a semaphore) leaves no object
// under its name that is not whole: an empty ring would have every later load refused.
TEST(MultiProcess, ALoaderKilledAsItSizesAnObjectLeavesNoneHalfMade) {
    PLUME_NEEDS_NAMESPACES();
    if (krel_test::emulated()) GTEST_SKIP() << "the emulator does not trace system calls";
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir);
        bool loaded = false;
        for (int kill_at = 1; !loaded; ++kill_at) {
            const std::string round = "killed at sizing " + std::to_string(kill_at) + ": ";
            pid_t p = -1;
            if (std::string e = fork_traced(&p, [&conf] { load(conf); }); !e.empty()) return e;
            int sizings = 0;
            std::string e = trace_until(p, [&](long nr, long, long, bool entering) {
                if (!entering) return false;
                if (nr == SYS_exit_group) loaded = true;
                return loaded || (nr == SYS_ftruncate && ++sizings == kill_at);
            });
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
            if (!e.empty()) return round + e;
            if (std::string left = only_whole_load_names(); !left.empty())
                return round + "/dev/shm holds" + left;
            if (std::string e2 = start_anew(); !e2.empty()) return round + e2;
        }
        return std::string();
    });
    if (err == kNoTracing) GTEST_SKIP() << "this host lets no process be traced";
    EXPECT_EQ(err, "");
}
#endif

// A writer forked from a loader holds none of the loader's descriptors (a server's listening
// socket, its files): only its own log file, pid file, attach file, ring and semaphores,
// standard input and output on /dev/null, and standard error, where it reports. It leaves the
// loader's process group (a terminal's job control signals to it miss the writer) and stays in
// its session.
TEST(MultiProcess, ForkedWriterHoldsOnlyItsOwnDescriptors) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir);
        int up[2], go[2];
        if (pipe(up) != 0 || pipe(go) != 0) return std::string("pipe");
        pid_t a = fork();
        if (a == 0) {
            // A session of its own, whose leader this namespace sees wherever the suite runs (in
            // a container the runner's session leader may be outside it: its id reads as 0).
            if (setsid() < 0) _exit(5);
            // What a server holds when it first logs, none of it close-on-exec.
            int lsock = socket(AF_INET, SOCK_STREAM, 0);
            struct sockaddr_in sa = {};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (lsock < 0 || bind(lsock, (struct sockaddr *)&sa, sizeof sa) != 0 ||
                listen(lsock, 4) != 0)
                _exit(6);
            int data = open((dir + "/table.ibd").c_str(), O_RDWR | O_CREAT, 0600);
            int in = open((dir + "/input").c_str(), O_RDWR | O_CREAT, 0600);
            if (data < 0 || in < 0 || dup2(in, 0) < 0 || dup2(data, 1) < 0) _exit(7);
            if (load(conf) != 0) _exit(2);
            int failed = log_range("a", 0, 10);
            char b = failed ? 3 : 0;
            // Held until the parent has looked at the writer.
            if (write(up[1], &b, 1) != 1 || read(go[0], &b, 1) != 1) _exit(4);
            plk_unload();
            plk_fini();
            _exit(0);
        }
        close(up[1]);
        char b = 1;
        if (read(up[0], &b, 1) != 1 || b != 0) return std::string("loader");
        if (!wait_for_writes(dir + "/logs", [&dir] {
                return check_logs(dir, {{"a", 10}}).empty();
            }))
            return std::string("records not written");
        pid_t w = read_writer_pid();
        const pid_t group = getpgid(w);
        if (getsid(w) != a || group <= 0 || group == a)
            return "the writer's session " + std::to_string(getsid(w)) +
                   " (the loader's: " + std::to_string(getsid(a)) + "), its group " +
                   std::to_string(group) + " (the loader's: " + std::to_string(getpgid(a)) + ")";
        std::string fds = "/proc/" + std::to_string(w) + "/fd";
        char mine[512] = {0};
        if (readlink("/proc/self/fd/2", mine, sizeof mine - 1) <= 0) return std::string("stderr");
        std::string held;
        for (const std::string &e : list_dir(fds)) {
            char target[512] = {0};
            if (readlink((fds + "/" + e).c_str(), target, sizeof target - 1) <= 0) continue;
            std::string t = target;
            bool fine = ((e == "0" || e == "1") && t == "/dev/null") || (e == "2" && t == mine) ||
                        t.rfind(dir + "/logs/", 0) == 0 || t == PLK_PID_FILE ||
                        t == PLK_ATTACH_FILE || t == "/dev/shm/plume.logq.shm" ||
                        t.rfind("/dev/shm/sem.plume.logq.", 0) == 0;
            if (!fine) held += " " + e + "=" + t;
        }
        if (write(go[1], &b, 1) != 1) return std::string("go");
        if (std::string e = wait_ok(a, "loader"); !e.empty()) return e;
        return held.empty() ? std::string() : "the writer holds" + held;
    });
    EXPECT_EQ(err, "");
}
