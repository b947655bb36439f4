// What the multi-process tests of the logging library share: the configuration, producers and
// their records, the host's objects and writers, loaders taken through their life step by step,
// and (on x86) tracing a loader's system calls.
#ifndef PLUME_TESTS_MULTIPROCESS_H
#define PLUME_TESTS_MULTIPROCESS_H

#include <semaphore.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>

#include "../internal.h"
#include "plume_fixture.h"

namespace plume_test {

const char kPayload[] = "text\x01with\r\nbreaks";
const char kPayloadOut[] = "text\\x01with\\r\\nbreaks";

inline std::string config(const std::string &dir, const char *limit_size = "512K",
                          int capacity = 64) {
    std::string conf = dir + "/plume.xml";
    std::string logs = dir + "/logs";
    mkdir(logs.c_str(), 0755);
    write_file(conf,
               "<plume>\n"
               "  <property name=\"array_size\" value=\"" +
                   std::to_string(capacity) +
                   "\"/>\n"
                   "  <logq storage=\"posix-shm\" sync=\"sem\"/>\n"
                   "  <plumed name=\"process\"/>\n"
                   "  <appender name=\"roll\" appender-type=\"rolling-file\" layout=\"pattern\">\n"
                   "    <property name=\"directory\" value=\"" +
                   logs +
                   "\"/>\n"
                   "    <property name=\"prefix\" value=\"audit\"/>\n"
                   "    <property name=\"digits\" value=\"4\"/>\n"
                   "    <property name=\"limit_size\" value=\"" +
                   limit_size +
                   "\"/>\n"
                   "    <property name=\"limit_dir_size\" value=\"1G\"/>\n"
                   "    <property name=\"pattern\" value=\"%{3}=%{4} %{5}=%{6} %{8}\"/>\n"
                   "  </appender>\n"
                   "  <category name=\"audit\" forward=\"basic\">\n"
                   "    <property name=\"block\" value=\"YES\"/>\n"
                   "    <appender>roll</appender>\n"
                   "  </category>\n"
                   "</plume>\n");
    return conf;
}

inline void print_error(uint32_t code, const char *msg) {
    fprintf(stderr, "[pid %d] plume %u: %s\n", (int)getpid(), code, msg);
}

// Logs records "p=<tag> seq=<i>" for i in [from, to); returns the number refused.
inline int log_range(const std::string &tag, int from, int to) {
    plk_category *c = plk_get_category("audit");
    if (!c) return to - from;
    int failed = 0;
    for (int i = from; i < to; ++i) {
        std::string seq = std::to_string(i);
        const char *pieces[] = {"group",     "status", "p",      tag.c_str(), "seq",
                                seq.c_str(), "desc",   kPayload, nullptr};
        if (plk_log(c, PLK_LEVEL_INFO, pieces) != 0) ++failed;
    }
    return failed;
}

inline int load(const std::string &conf) {
    plk_set_error_callback(print_error);
    if (plk_init() != 0) return -1;
    return plk_load(conf.c_str());
}

// A producer process: loads (then writes a byte to `loaded` when given), logs n records,
// unloads; exit status 0 when all went well.
// stop_bound_ms: what its unload waits, at most, for a writer to take its records (0: the
// library's own bound).
inline pid_t spawn_producer(const std::string &conf, const std::string &tag, int n, int loaded = -1,
                            uint32_t stop_bound_ms = 0) {
    pid_t pid = fork();
    if (pid == 0) {
        if (stop_bound_ms != 0) plk_set_stop_bound(stop_bound_ms);
        int rc = load(conf);
        if (loaded >= 0 && write(loaded, "l", 1) != 1) _exit(4);
        int failed = rc == 0 ? log_range(tag, 0, n) : n;
        plk_unload();
        plk_fini();
        _exit(rc != 0 ? 2 : failed != 0 ? 3 : 0);
    }
    return pid;
}

inline std::string wait_ok(pid_t pid, const std::string &what) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return what + ": waitpid";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return what + ": exit status " +
               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return "";
}

// Every record of every tag exactly once and intact, nothing else, and within a file each tag's
// records in the order they were logged.
inline std::string check_logs(const std::string &dir, const std::map<std::string, int> &expected) {
    std::map<std::string, std::vector<int>> seen;
    size_t total = 0;
    for (const std::string &f : list_dir(dir + "/logs")) {
        std::map<std::string, int> last;
        for (const std::string &l : lines_of(read_file(dir + "/logs/" + f))) {
            ++total;
            char tag[64];
            int seq = -1, used = 0;
            if (sscanf(l.c_str(), "p=%63s seq=%d %n", tag, &seq, &used) != 2 ||
                l.substr((size_t)used) != kPayloadOut)
                return "damaged line: " + l;
            auto &v = seen[tag];
            if (v.empty()) v.assign((size_t)(expected.count(tag) ? expected.at(tag) : 0), 0);
            if (seq < 0 || (size_t)seq >= v.size()) return "unexpected record: " + l;
            if (++v[(size_t)seq] != 1) return "duplicate record: " + l;
            auto before = last.find(tag);
            if (before != last.end() && before->second > seq) return "out of order: " + l;
            last[tag] = seq;
        }
    }
    for (auto &e : expected) {
        auto it = seen.find(e.first);
        int got = 0;
        if (it != seen.end())
            for (int x : it->second) got += x;
        if (got != e.second)
            return "producer " + e.first + ": " + std::to_string(got) + " of " +
                   std::to_string(e.second) + " records (lines in all: " + std::to_string(total) +
                   ")";
    }
    return "";
}

inline pid_t read_writer_pid() { return (pid_t)atoi(read_file(PLK_PID_FILE).c_str()); }

// Whether a process holds the lock of a user (byte 0) or of the writer (byte 1) on the attach
// file that holds the name now.
inline bool attach_byte_locked(off_t at) {
    int fd = open(PLK_ATTACH_FILE, O_RDONLY | O_CLOEXEC);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    bool held = fd >= 0 && fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    if (fd >= 0) close(fd);
    return held;
}
inline bool users_on_attach_file() { return attach_byte_locked(0); }

inline bool host_objects_gone() {
    struct stat st;
    return stat("/dev/shm/sem.plume.proc.sem", &st) != 0 && stat(PLK_PID_FILE, &st) != 0 &&
           stat("/dev/shm/plume.logq.shm", &st) != 0 &&
           stat("/dev/shm/sem.plume.logq.lock.sem", &st) != 0 && stat(PLK_ATTACH_FILE, &st) != 0;
}

// Live writer processes of this scenario (those in our IPC namespace): found by name, so also
// where no subreaper can be had (qemu-user).
inline int writers_here() {
    char mine[64] = {0}, theirs[64];
    if (readlink("/proc/self/ns/ipc", mine, sizeof mine - 1) <= 0) return -1;
    int n = 0;
    for (const std::string &e : list_dir("/proc")) {
        if (atoi(e.c_str()) <= 0 || read_file("/proc/" + e + "/comm") != PLK_WRITER_COMM "\n")
            continue;
        std::string stat = read_file("/proc/" + e + "/stat");
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0) continue;
        memset(theirs, 0, sizeof theirs);
        std::string ns = "/proc/" + e + "/ns/ipc";
        if (readlink(ns.c_str(), theirs, sizeof theirs - 1) > 0 && strcmp(mine, theirs) == 0) ++n;
    }
    return n;
}

// "" once no writer of this scenario runs, else how many are left. Asked after the last unload,
// which returns once the writer's lock is gone: the writer lets it go as the last thing before
// it exits, so only the exit of its process may still be under way. The bound stops a hang.
inline std::string no_writer_left() {
    int n = writers_here();
    for (int step = 0; n != 0 && step < 1000; ++step) {
        usleep(10000);
        n = writers_here();
    }
    return n == 0 ? "" : std::to_string(n) + " writers left running";
}

// A process's state letter from /proc (T: stopped), 0 once it is gone or a zombie.
inline char process_state(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return 0;
    char st = stat[paren + 2];
    return st == 'Z' || st == 'X' ? 0 : st;
}

// Polls `done` every few milliseconds; false when it still does not hold after a bound far above
// what it needs (a hang guard, not a measure).
inline bool poll_until(const std::function<bool()> &done, int guard_s = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(guard_s);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        usleep(5000);
    }
    return done();
}

// Waits until the ring holds no record, read from its control block: a writer takes a batch only
// once it is written, so one killed before that writes it again. "" then, or what failed; a
// control block that cannot be read fails at once.
inline std::string wait_ring_taken(int capacity) {
    std::string err;
    const off_t at = (off_t)(PLK_QUEUE_HEADER_SIZE + (size_t)capacity * PLK_RECORD_SIZE +
                             offsetof(plk::queue_ctl, count));
    bool taken = poll_until([&] {
        int fd = open("/dev/shm/plume.logq.shm", O_RDONLY | O_CLOEXEC);
        uint32_t n = 0;
        ssize_t got = fd >= 0 ? pread(fd, &n, sizeof n, at) : -1;
        if (got != (ssize_t)sizeof n)
            err = std::string("the ring's count cannot be read: ") +
                  (got < 0 ? strerror(errno) : "short read");
        if (fd >= 0) close(fd);
        return !err.empty() || n == 0;
    });
    return !err.empty() ? err : taken ? "" : "ring not taken";
}

// Reports other than those of a damaged ring (code 24): a wait that ran into its bound, a
// record not pushed, a writer that did not stop.
inline std::atomic<int> g_other_reports{0};
inline std::atomic<int> *g_damage_reports = nullptr;  // counted where a scenario shares one
inline void watch_error(uint32_t code, const char *msg) {
    if (code == PLK_E_SHM) {
        if (g_damage_reports) ++*g_damage_reports;
        return;
    }
    ++g_other_reports;
    fprintf(stderr, "[pid %d] plume %u: %s\n", (int)getpid(), code, msg);
}

// Reports other than a dead holder's lock taken over.
inline void watch_error_but_lock_recovery(uint32_t code, const char *msg) {
    if (code == PLK_E_MUTEX_LOCK && strstr(msg, "of a dead process") && strstr(msg, "recovered"))
        return;
    ++g_other_reports;
    fprintf(stderr, "[pid %d] plume %u: %s\n", (int)getpid(), code, msg);
}

// A loader that waits for a byte on `go`, logs n records and unloads; exit status 0 when every
// record was accepted and nothing but what `watch` lets pass (ring damage) was reported.
inline pid_t spawn_watched_producer(const std::string &conf, const std::string &tag, int n, int go,
                                    plk_error_fn watch = watch_error) {
    pid_t pid = fork();
    if (pid == 0) {
        char b;
        if (go >= 0 && read(go, &b, 1) != 1) _exit(4);
        plk_set_error_callback(watch);
        int rc = plk_init() == 0 ? plk_load(conf.c_str()) : -1;
        int failed = rc == 0 ? log_range(tag, 0, n) : n;
        plk_unload();
        plk_fini();
        _exit(rc != 0 ? 2 : failed != 0 ? 3 : g_other_reports != 0 ? 5 : 0);
    }
    return pid;
}

inline std::vector<std::string> g_reports;
inline void keep_report(uint32_t code, const char *msg) {
    g_reports.push_back(std::to_string(code) + " " + msg);
}

// A lone loader in a child, taken through its life step by step: it loads, logs 10 records
// "before" and waits; at the first go() it runs `between`, logs `after` records "after" and waits;
// at the second it leaves with `leave`, whose answer is its exit status (0: all went well) unless
// the load or a record failed. `between` is given when the first records were logged. Its
// reports are kept in g_reports.
class stepped_loader {
public:
    stepped_loader(const std::string &conf, int after,
                   const std::function<void(const struct timespec &)> &between,
                   const std::function<int()> &leave) {
        if (pipe(to_) != 0 || pipe(from_) != 0) return;
        pid_ = fork();
        if (pid_ != 0) return;
        char b = 1;
        plk_set_error_callback(keep_report);
        int rc = plk_init() == 0 ? plk_load(conf.c_str()) : -1;
        int failed = rc == 0 ? log_range("before", 0, 10) : 10;
        struct timespec logged;
        clock_gettime(CLOCK_MONOTONIC, &logged);
        if (write(from_[1], &b, 1) != 1 || read(to_[0], &b, 1) != 1) _exit(4);
        between(logged);
        failed += log_range("after", 0, after);
        if (write(from_[1], &b, 1) != 1 || read(to_[0], &b, 1) != 1) _exit(4);
        int left = leave();
        for (const std::string &r : g_reports) fprintf(stderr, "report: %s\n", r.c_str());
        _exit(rc != 0 ? 2 : failed ? 3 : left);
    }
    // Once the loader has logged its first records and the writer has written and taken them
    // from the ring (a batch killed before its taking would be written again): "" or what failed.
    std::string before_written(const std::string &dir, int capacity = 512) {
        char b;
        if (pid_ <= 0 || read(from_[0], &b, 1) != 1) return "loader A";
        wait_for_writes(dir + "/logs", [&dir] {
            return check_logs(dir, {{"before", 10}}).empty();
        });
        return wait_ring_taken(capacity);
    }
    // Lets the loader take its next step; true once it has taken it (or, the last, been told).
    bool go(bool last = false) {
        char b = 1;
        return write(to_[1], &b, 1) == 1 && (last || read(from_[0], &b, 1) == 1);
    }
    std::string wait() { return wait_ok(pid_, "loader A"); }

private:
    int to_[2] = {-1, -1}, from_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// After the last unload: every record in the file once, and nothing of the library left (its
// objects, writer marker and pid file included, and no writer).
inline std::string all_written_nothing_left(const std::string &dir,
                                            const std::map<std::string, int> &expected) {
    if (!host_objects_gone() || !list_dir("/dev/shm").empty())
        return "host objects left after the last unload";
    if (std::string e = no_writer_left(); !e.empty()) return e;
    return check_logs(dir, expected);
}

// Sleeps until `ms` after `from` on the monotonic clock; `from` becomes that moment.
inline void sleep_until_after(struct timespec *from, long ms) {
    from->tv_nsec += ms * 1000000L;
    from->tv_sec += from->tv_nsec / 1000000000L;
    from->tv_nsec %= 1000000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, from, nullptr) == EINTR) {}
}

// A producer looks for a killed writer at its first record a second or more after its last look,
// which was at one of its records: waiting for the clock alone makes the next record look.
inline void let_a_look_be_due(const struct timespec &last_record) {
    struct timespec due = last_record;
    sleep_until_after(&due, 1050);  // the coarse clock the look reads lags by a tick at most
}

#if defined(__x86_64__) || defined(__i386__)
const char kNoTracing[] = "no tracing";

// A loader's life in a child: loads, waits for a byte on `go`, logs n records as `tag` and
// leaves; its exit status says how it went.
[[noreturn]] inline void load_wait_log_leave(const std::string &conf, int go,
                                             const std::string &tag, int n) {
    int rc = load(conf);
    char x;
    if (read(go, &x, 1) != 1) _exit(4);
    int failed = rc == 0 ? log_range(tag, 0, n) : n;
    plk_unload();
    plk_fini();
    _exit(rc != 0 ? 2 : failed ? 3 : 0);
}

// Starts a child traced from its first instruction of `body` (run after a SIGSTOP); kNoTracing
// when the host refuses it.
inline std::string fork_traced(pid_t *out, const std::function<void()> &body) {
    pid_t b = fork();
    if (b == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(5);
        raise(SIGSTOP);
        body();
        _exit(0);
    }
    int status = 0;
    if (waitpid(b, &status, 0) != b) return "waitpid";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 5) return kNoTracing;
    if (!WIFSTOPPED(status)) return "the traced child did not stop";
    ptrace(PTRACE_SETOPTIONS, b, nullptr,
           (void *)(long)(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    *out = b;
    return "";
}

// Runs the traced child from system-call stop to stop until `at(nr, ret, entering)` says to
// hold it there; the child stays stopped for the caller, who detaches it. A stop is an entry when
// the result register holds what the kernel puts there before the call: a process seized while it
// waited first stops at the exit of the call it was in.
inline std::string trace_until(pid_t b, const std::function<bool(long, long, long, bool)> &at) {
    int status = 0, pass_on = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, b, nullptr, (void *)(long)pass_on) != 0 ||
            waitpid(b, &status, 0) != b)
            return "tracing the child";
        if (!WIFSTOPPED(status)) return "the traced child ended unseen";
        pass_on = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            if (status >> 16 == 0) pass_on = WSTOPSIG(status);  // an event stop is no signal
            continue;
        }
        struct user_regs_struct regs;
        if (ptrace(PTRACE_GETREGS, b, nullptr, &regs) != 0) return "registers";
#if defined(__x86_64__)
        long nr = (long)regs.orig_rax, ret = (long)regs.rax, arg0 = (long)regs.rdi;
#else
        long nr = regs.orig_eax, ret = regs.eax, arg0 = regs.ebx;
#endif
        if (at(nr, ret, arg0, ret == -ENOSYS)) return "";
    }
}
#endif

}  // namespace plume_test

#endif
