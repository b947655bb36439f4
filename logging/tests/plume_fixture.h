// Helpers of the logging library's tests: scratch directories, configuration files, the error
// callback, a fixture base, and running a scenario in private IPC and mount namespaces.
#ifndef PLUME_TESTS_FIXTURE_H
#define PLUME_TESTS_FIXTURE_H

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "plume/plume.h"
#include "private_tmp.h"
#include "scratch.h"

// Scenarios with shared host objects run in private namespaces; where none can be had they
// are skipped, saying why, and run_isolated refuses to run them.
#define PLUME_NEEDS_NAMESPACES()                                                 \
    if (const std::string why_skipped = krel_test::namespaces_unavailable(true); \
        !why_skipped.empty())                                                    \
    GTEST_SKIP() << why_skipped

namespace plume_test {

// How a scenario's answer begins where the privilege for the namespaces is missing.
inline const char *const kNeedsNamespaces = krel_test::needs_namespaces(true);

// Whether this process can make private IPC and mount namespaces (tried in a child).
inline bool private_namespaces() { return krel_test::namespaces_unavailable(true).empty(); }

inline std::string make_temp_dir() { return krel_test::make_scratch_dir("plume-test"); }

inline void remove_tree(const std::string &dir) { krel_test::remove_tree(dir); }

inline std::string write_file(const std::string &path, const std::string &text) {
    krel_test::write_text(path, text);
    return path;
}

inline std::string read_file(const std::string &path) { return krel_test::read_text(path); }

// What another process writes to `fd` until it closes its end; `fd` is closed then.
inline std::string read_to_end(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, (size_t)n);
    close(fd);
    return out;
}

inline std::vector<std::string> list_dir(const std::string &dir) {
    std::vector<std::string> out;
    for (const std::string &n : krel_test::dir_entries(dir))
        if (n[0] != '.') out.push_back(n);
    return out;
}

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

// Waits until done() holds, checking again whenever something under `path` (a directory, or
// one file) gets one of the inotify `events`: no polling, whatever the machine's speed. The bound
// only stops a hang; false when it ran out.
inline bool wait_for_events(const std::string &path, uint32_t events,
                            const std::function<bool()> &done, int hang_guard_s = 300) {
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0 || inotify_add_watch(fd, path.c_str(), events) < 0) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool ok;
    while (!(ok = done())) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, hang_guard_s * 1000) != 1) break;
        char buf[4096];
        while (read(fd, buf, sizeof buf) > 0) {}
    }
    close(fd);
    return ok;
}

// done() is about the contents of files in `dir`, written by another process.
inline bool wait_for_writes(const std::string &dir, const std::function<bool()> &done) {
    return wait_for_events(dir, IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO, done);
}

// While alive, the local time zone is a fixed offset that makes it noon now: the local date
// cannot change during a test (midnight is twelve hours away either way), and file names and
// time fields that carry the day are known. Made before the library is loaded (it takes its
// time-zone table then).
class local_noon {
public:
    local_noon() {
        const char *tz = getenv("TZ");
        had_ = tz != nullptr;
        if (tz) old_ = tz;
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        long east = 43200 - (long)(now.tv_sec % 86400);  // local = UTC + east, in (-12 h, 12 h]
        long a = east < 0 ? -east : east;
        char spec[64];
        // POSIX zones count west of Greenwich as positive.
        snprintf(spec, sizeof spec, "<NOON>%c%02ld:%02ld:%02ld", east > 0 ? '-' : '+', a / 3600,
                 a / 60 % 60, a % 60);
        setenv("TZ", spec, 1);
        tzset();
    }
    ~local_noon() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    local_noon(const local_noon &) = delete;
    local_noon &operator=(const local_noon &) = delete;

private:
    bool had_ = false;
    std::string old_;
};

// Codes and messages that reached the error callback.
struct errors {
    static std::mutex &mu() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<uint32_t, std::string>> &list() {
        static std::vector<std::pair<uint32_t, std::string>> l;
        return l;
    }
    static void cb(uint32_t code, const char *msg) {
        std::lock_guard<std::mutex> g(mu());
        list().emplace_back(code, msg ? msg : "");
    }
    static void clear() {
        std::lock_guard<std::mutex> g(mu());
        list().clear();
    }
    static bool has(uint32_t code, const std::string &part = "") {
        std::lock_guard<std::mutex> g(mu());
        for (auto &e : list())
            if (e.first == code && e.second.find(part) != std::string::npos) return true;
        return false;
    }
};

// Base of the fixtures: errors recorded from an empty list, the library initialised unless the
// test drives that itself, and a scratch directory `dir` when asked for; the library is
// finished and the directory removed afterwards. Members of a derived fixture (a local_noon)
// exist before SetUp runs, so before the library is initialised.
class fixture : public ::testing::Test {
protected:
    enum : unsigned { init_library = 1, scratch_dir = 2 };
    explicit fixture(unsigned what = init_library) : what_(what) {}

    void SetUp() override {
        errors::clear();
        plk_set_error_callback(errors::cb);
        if (what_ & scratch_dir) dir = make_temp_dir();
        if (what_ & init_library) {
            ASSERT_EQ(plk_init(), 0);
        }
    }
    void TearDown() override {
        plk_fini();
        if (what_ & scratch_dir) remove_tree(dir);
    }

    std::string dir;

private:
    unsigned what_;
};

inline std::string ipc_namespace_of(pid_t pid) {
    char ns[64] = {0};
    std::string link = "/proc/" + std::to_string(pid) + "/ns/ipc";
    return readlink(link.c_str(), ns, sizeof ns - 1) > 0 ? ns : "";
}

// Kills every process but this one in the IPC namespace `ns`, a scenario's own: its writers
// among them, which leave its process group and, where no subreaper can be had (qemu-user), its
// descendants too. A stopped writer left behind would hold the test's output open. Nothing is
// killed when `ns` is `outside`, the namespace the scenario was to leave: processes there are
// not the scenario's.
inline void kill_namespace(const std::string &ns, const std::string &outside) {
    if (ns.empty() || outside.empty() || ns == outside) return;
    if (DIR *d = opendir("/proc")) {
        while (struct dirent *e = readdir(d)) {
            pid_t pid = atoi(e->d_name);
            if (pid > 0 && pid != getpid() && ipc_namespace_of(pid) == ns) kill(pid, SIGKILL);
        }
        closedir(d);
    }
}

// What a process is doing, from /proc: "<pid> <name> <state letter> <kernel wait, if any>
// ppid:<parent>", or "<pid> gone".
inline std::string process_line(pid_t pid) {
    const std::string at = "/proc/" + std::to_string(pid);
    std::string stat = read_file(at + "/stat"), wchan = read_file(at + "/wchan");
    size_t open = stat.find('('), close = stat.rfind(')');
    char st = 0;
    int ppid = 0;
    if (open == std::string::npos || close == std::string::npos || close < open ||
        sscanf(stat.c_str() + close + 1, " %c %d", &st, &ppid) != 2)
        return std::to_string(pid) + " gone";
    return std::to_string(pid) + " " + stat.substr(open + 1, close - open - 1) + " " + st + " " +
           (wchan.empty() || wchan == "0" ? "-" : wchan) + " ppid:" + std::to_string(ppid);
}

// One line for `first` and for each other process of the IPC namespace `ns` (none when it is
// `outside`), so that a scenario ended by its guard says what hung.
inline std::string namespace_processes(pid_t first, const std::string &ns,
                                       const std::string &outside) {
    std::string out = process_line(first);
    if (DIR *d = opendir("/proc")) {
        while (struct dirent *e = readdir(d)) {
            pid_t pid = atoi(e->d_name);
            if (pid > 0 && pid != first && !ns.empty() && ns != outside &&
                ipc_namespace_of(pid) == ns)
                out += "\n" + process_line(pid);
        }
        closedir(d);
    }
    return out;
}

// Runs fn in a child process with its own IPC namespace (named semaphores, POSIX shared memory)
// and private tmpfs mounts on /dev/shm and /tmp, so the host's objects of the library (and
// those of tests running beside) are neither seen nor touched. fn returns "" on success or what
// went wrong; where the namespaces or the mounts cannot be had, fn is not run and the answer
// says why (enter_private_tmp's words: the privilege where that is missing, else the cause
// first). Processes left behind by the scenario are reaped and killed by id. The guard is
// far above what a scenario needs (seconds, under an emulator too), so a hang fails by name and
// with the states of the scenario's processes (pid, name, state, kernel wait) before they end.
inline std::string run_isolated(const std::function<std::string()> &fn, int timeout_s = 120) {
    const std::string outside = ipc_namespace_of(getpid());
    int p[2];
    if (pipe(p) != 0) return "pipe";
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);  // its processes go with it when the guard ends it
        close(p[0]);
        std::string err = krel_test::enter_private_tmp(true);
        const std::string mine = ipc_namespace_of(getpid());
        if (err.empty() && (mine.empty() || mine == outside)) err = "no namespace of its own";
        if (!err.empty()) {
            ssize_t w = write(p[1], err.data(), err.size());
            (void)w;
            _exit(1);
        }
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        err = fn();
        // Kill what is left of our own descendants (a writer of a failed scenario), by id.
        kill_namespace(mine, outside);
        for (int round = 0; round < 3; ++round) {
            if (DIR *d = opendir("/proc")) {
                while (struct dirent *e = readdir(d)) {
                    int pid = atoi(e->d_name);
                    if (pid <= 0) continue;
                    std::string stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
                    size_t rp = stat.rfind(')');
                    if (rp == std::string::npos) continue;
                    int ppid = 0;
                    char st;
                    if (sscanf(stat.c_str() + rp + 1, " %c %d", &st, &ppid) == 2 &&
                        ppid == getpid())
                        kill(pid, SIGKILL);
                }
                closedir(d);
            }
            while (waitpid(-1, nullptr, WNOHANG) > 0) {}
            usleep(10000);
        }
        ssize_t w = write(p[1], err.data(), err.size());
        (void)w;
        _exit(err.empty() ? 0 : 1);
    }
    close(p[1]);
    setpgid(child, child);
    std::string out;
    int status = 0;
    for (int waited = 0;; waited += 50) {
        pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) break;
        if (waited > timeout_s * 1000) {
            std::string ns = ipc_namespace_of(child);
            const std::string states = namespace_processes(child, ns, outside);
            kill(-child, SIGKILL);
            kill_namespace(ns, outside);
            waitpid(child, &status, 0);
            close(p[0]);
            return "scenario timed out; its processes:\n" + states;
        }
        usleep(50000);
    }
    out = read_to_end(p[0]);
    if (out.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        out = "scenario process failed: " +
              (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                   : "exit status " + std::to_string(WEXITSTATUS(status)));
    return out;
}

}  // namespace plume_test

#endif
