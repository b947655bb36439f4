// One writer for the host, as users of the README run it: loaders of several accounts of one
// logging group (umask 022), loaders of another PID namespace that share /tmp and /dev/shm, a
// load while the last user waits for a stopped writer, and cleaners of /tmp that go by age.
// Each scenario in its own IPC and mount namespaces.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <memory>
#include <thread>

#include "emulation.h"
#include "multiprocess.h"

using namespace plume_test;

namespace {

// A loader in a child, driven one step at a time: it turns to `uid`/`gid` (root stays root) with
// umask 022, loads, then logs, waits for a look, or leaves as it is told, answering each step.
// Its records are "p=<tag> seq=<n>", n counting on from 0; its reports come back at the end.
class driven_loader {
public:
    driven_loader(const std::string &conf, const std::string &tag, uid_t uid = 0, gid_t gid = 0,
                  const std::string &stderr_path = "") {
        if (pipe(to_) != 0 || pipe(from_) != 0) return;
        pid_ = fork();
        if (pid_ != 0) {
            close(to_[0]);
            close(from_[1]);
            return;
        }
        close(to_[1]);
        close(from_[0]);
        run(conf, tag, uid, gid, stderr_path);
    }
    driven_loader(const driven_loader &) = delete;
    driven_loader &operator=(const driven_loader &) = delete;
    ~driven_loader() {
        if (pid_ > 0 && !left_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(to_[1]);
        close(from_[0]);
    }

    pid_t pid() const { return pid_; }
    // What plk_load answered (-1000: the child failed before it).
    int loaded() { return answer(); }
    // Logs n more records; how many were refused (-1000: the child failed).
    int log(int n) { return ask('l', n) ? answer() : -1000; }
    // Waits until a look is due at its next record (a second after its last one).
    bool look_due() { return ask('d', 0) && answer() == 0; }
    // Closes every descriptor above 2 but its own pipes, as a daemon's start does, and puts a
    // file of its own at the number that held its user lock: that number (-1 when none held it).
    int close_descriptors() { return ask('c', 0) ? answer() : -1000; }
    // Unloads and ends: its reports, one per line; `ended_well` says whether it exited 0.
    void start_leaving() {
        if (!leaving_) ask('q', 0);
        leaving_ = true;
    }
    std::string leave() {
        start_leaving();
        left_ = true;
        std::string reports = read_to_end(from_[0]);
        from_[0] = -1;
        ended_well = wait_ok(pid_, "loader").empty();
        return reports;
    }
    bool ended_well = false;

private:
    struct step {
        char op;
        int32_t n;
    };
    bool ask(char op, int n) {
        step s = {op, n};
        return write(to_[1], &s, sizeof s) == (ssize_t)sizeof s;
    }
    int answer() {
        int32_t a;
        return read(from_[0], &a, sizeof a) == (ssize_t)sizeof a ? a : -1000;
    }
    [[noreturn]] void run(const std::string &conf, const std::string &tag, uid_t uid, gid_t gid,
                          const std::string &stderr_path) {
        if (!stderr_path.empty()) {
            int fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
            if (fd < 0 || dup2(fd, 2) < 0) _exit(20);
        }
        umask(022);
        if (uid != 0) {
            gid_t groups[1] = {gid};
            if (setgroups(1, groups) != 0 || setresgid(gid, gid, gid) != 0 ||
                setresuid(uid, uid, uid) != 0)
                _exit(21);
        }
        plk_set_error_callback(keep_report);
        int32_t rc = plk_init() == 0 ? plk_load(conf.c_str()) : -1;
        if (write(from_[1], &rc, sizeof rc) != (ssize_t)sizeof rc) _exit(22);
        int seq = 0, kept = -1;
        struct timespec last;
        clock_gettime(CLOCK_MONOTONIC, &last);
        for (step s; read(to_[0], &s, sizeof s) == (ssize_t)sizeof s;) {
            int32_t a = 0;
            if (s.op == 'l') {
                a = log_range(tag, seq, seq + s.n);
                seq += s.n;
                clock_gettime(CLOCK_MONOTONIC, &last);
            } else if (s.op == 'd') {
                let_a_look_be_due(last);
            } else if (s.op == 'c') {
                a = kept = close_all_but(to_[0], from_[1]);
            } else {
                break;
            }
            if (write(from_[1], &a, sizeof a) != (ssize_t)sizeof a) _exit(23);
        }
        plk_unload();
        plk_fini();
        std::string text;
        for (const std::string &r : g_reports) text += r + "\n";
        struct stat st;
        if (kept >= 0 && (fstat(kept, &st) != 0 || !S_ISCHR(st.st_mode)))
            text += "the program's descriptor " + std::to_string(kept) + " was closed under it\n";
        ssize_t w = write(from_[1], text.data(), text.size());
        _exit(w == (ssize_t)text.size() ? 0 : 24);
    }

    // Closes descriptors 3-1023 but `keep_a` and `keep_b`, then opens /dev/null at the number of
    // the one that named the attach file.
    static int close_all_but(int keep_a, int keep_b) {
        int held = -1;
        for (const std::string &e : list_dir("/proc/self/fd")) {
            char target[256] = {0};
            if (readlink(("/proc/self/fd/" + e).c_str(), target, sizeof target - 1) > 0 &&
                strcmp(target, PLK_ATTACH_FILE) == 0)
                held = atoi(e.c_str());
        }
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keep_a && fd != keep_b) close(fd);
        if (held < 0) return -1;
        int null = open("/dev/null", O_RDONLY);
        if (null != held) {
            dup2(null, held);
            close(null);
        }
        return held;
    }

    int to_[2] = {-1, -1}, from_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool leaving_ = false, left_ = false;
};

// Two accounts that share their primary group, as the logging group's accounts do.
struct group_accounts {
    uid_t a = 0, b = 0;
    gid_t group = 0;
};
std::string find_group_accounts(group_accounts *out) {
    std::map<gid_t, std::vector<uid_t>> by_group;
    setpwent();
    while (struct passwd *pw = getpwent())
        if (pw->pw_uid != 0) by_group[pw->pw_gid].push_back(pw->pw_uid);
    endpwent();
    for (auto &g : by_group)
        if (g.second.size() >= 2) {
            *out = {g.second[0], g.second[1], g.first};
            if (g.first == 65534) break;  // nogroup: its accounts own nothing else
        }
    return out->group != 0 ? "" : "no two accounts of this host share a primary group";
}

// The scratch directory as the accounts reach it: the log directory is the group's, setgid.
std::string share_with_group(const std::string &dir, gid_t group) {
    if (chmod(dir.c_str(), 0755) != 0 || chown((dir + "/logs").c_str(), 0, group) != 0 ||
        chmod((dir + "/logs").c_str(), 02770) != 0)
        return "the scratch directory cannot be given to the group";
    return "";
}

bool only(const std::string &reports, const std::string &allowed) {
    for (const std::string &l : lines_of(reports))
        if (allowed.empty() || l.find(allowed) == std::string::npos) return false;
    return true;
}

// Once what was logged so far is written and taken from the ring (a batch killed before its
// taking would be written again): "" or what failed.
std::string written_and_taken(const std::string &dir, const std::map<std::string, int> &expected,
                              int capacity) {
    wait_for_writes(dir + "/logs", [&] { return check_logs(dir, expected).empty(); });
    if (std::string e = check_logs(dir, expected); !e.empty()) return e;
    return wait_ring_taken(capacity);
}

// A loader "a" has loaded and logged 10 records, written and taken (a ring of 512).
std::string ten_written(driven_loader &a, const std::string &dir) {
    if (a.loaded() != 0 || a.log(10) != 0) return "loader A";
    return written_and_taken(dir, {{"a", 10}}, 512);
}

std::string kill_writer() {
    pid_t w = read_writer_pid();
    if (w <= 0 || kill(w, SIGKILL) != 0) return "no writer to kill";
    if (!poll_until([w] { return process_state(w) == 0; })) return "the writer was not killed";
    waitpid(w, nullptr, WNOHANG);
    return "";
}

}  // namespace

// Accounts of one logging group with umask 022 share the one writer: a writer of either account
// writes the files the other's made, a killed writer of one account is replaced by a loader of
// the other over the names it left, and the last user of one account ends the other's writer,
// which it cannot signal. Nothing is lost or refused, and nothing is left.
TEST(HostSharing, AccountsOfOneGroupShareOneWriterAndLoseNothing) {
    PLUME_NEEDS_NAMESPACES();
    if (std::string why = krel_test::chown_refused(); !why.empty()) GTEST_SKIP() << why;
    group_accounts acc;
    if (std::string why = find_group_accounts(&acc); !why.empty()) GTEST_SKIP() << why;
    std::string err = run_isolated([&acc] {
        std::string dir = make_temp_dir(), conf = config(dir, "64M", 64);
        if (std::string e = share_with_group(dir, acc.group); !e.empty()) return e;
        driven_loader a(conf, "a", acc.a, acc.group);  // its account starts the writer
        if (a.loaded() != 0 || a.log(10) != 0) return std::string("loader A");
        driven_loader b(conf, "b", acc.b, acc.group);
        if (b.loaded() != 0 || b.log(10) != 0) return std::string("loader B");
        if (std::string e = written_and_taken(dir, {{"a", 10}, {"b", 10}}, 64); !e.empty())
            return e;
        if (std::string e = kill_writer(); !e.empty()) return e;
        {
            // B's account starts the next writer over the marker and pid file of A's.
            driven_loader c(conf, "c", acc.b, acc.group);
            if (c.loaded() != 0 || c.log(100) != 0) return std::string("loader C");
            std::string reports = c.leave();
            if (!c.ended_well || !reports.empty()) return "loader C: " + reports;
        }
        struct stat st;
        if (stat(PLK_PID_FILE, &st) != 0 || st.st_uid != acc.a)
            return "the pid file of A's account was not taken over: " +
                   (stat(PLK_PID_FILE, &st) != 0 ? std::string("none")
                                                 : "owner " + std::to_string(st.st_uid));
        if (b.log(1000) != 0) return std::string("loader B, second");
        std::string reports = b.leave();
        if (!b.ended_well || !reports.empty()) return "loader B: " + reports;
        // The last user is of A's account; the writer of B's.
        if (a.log(10) != 0) return std::string("loader A, second");
        reports = a.leave();
        if (!a.ended_well || !reports.empty()) return "loader A: " + reports;
        for (const std::string &f : list_dir(dir + "/logs")) {
            if (stat((dir + "/logs/" + f).c_str(), &st) != 0 || (st.st_mode & 0062) != 0060)
                return "log file " + f + " is not writable by the group alone";
        }
        return all_written_nothing_left(dir, {{"a", 20}, {"b", 1010}, {"c", 100}});
    });
    EXPECT_EQ(err, "");
}

// A producer of one account that holds the ring's lock and stops is alive, though another
// account may not signal it: the other's producer gives up after the bound instead of taking the
// lock over.
TEST(HostSharing, AStoppedLockHolderOfAnotherAccountIsNotTakenOver) {
    PLUME_NEEDS_NAMESPACES();
    if (std::string why = krel_test::chown_refused(); !why.empty()) GTEST_SKIP() << why;
    group_accounts acc;
    if (std::string why = find_group_accounts(&acc); !why.empty()) GTEST_SKIP() << why;
    std::string err = run_isolated([&acc] {
        std::string dir = make_temp_dir(), conf = config(dir);
        if (std::string e = share_with_group(dir, acc.group); !e.empty()) return e;
        int locked[2];
        if (pipe(locked) != 0) return std::string("pipe");
        pid_t holder = fork();
        if (holder == 0) {
            gid_t groups[1] = {acc.group};
            if (setgroups(1, groups) != 0 || setresgid(acc.group, acc.group, acc.group) != 0 ||
                setresuid(acc.a, acc.a, acc.a) != 0 || load(conf) != 0)
                _exit(2);
            plk_log_q *q = &plk_get_factory()->log_q;
            if (q->lock->wr_lock(q) != 0 || write(locked[1], "l", 1) != 1) _exit(3);
            raise(SIGSTOP);
            q->lock->wr_unlock(q);
            plk_fini();
            _exit(0);
        }
        char x;
        if (read(locked[0], &x, 1) != 1) return std::string("the holder did not lock");
        if (!poll_until([holder] { return process_state(holder) == 'T'; }))
            return std::string("the holder did not stop");
        std::string reports;
        int refused = -1;
        {
            driven_loader b(conf, "b", acc.b, acc.group);
            if (b.loaded() != 0) return std::string("loader B");
            refused = b.log(1);
            reports = b.leave();
        }
        kill(holder, SIGCONT);
        if (std::string e = wait_ok(holder, "holder"); !e.empty()) return e;
        if (refused != 1 || reports.find("queue lock not taken within") == std::string::npos ||
            reports.find("recovered") != std::string::npos)
            return "the live holder's lock was taken over: " + reports;
        return std::string();
    });
    EXPECT_EQ(err, "");
}

namespace {

const char kNoPidNamespace[] = "no PID namespace of its own: ";

// Runs fn as the first process of a new PID namespace, which shares /tmp and /dev/shm with the
// scenario (a container, a sandbox): the writers fn's loads fork live there, so it stays until
// they have ended. fn's answer, or why the namespace could not be had.
std::string in_new_pid_namespace(const std::function<std::string()> &fn) {
    int out[2];
    if (pipe(out) != 0) return "pipe";
    pid_t outer = fork();
    if (outer == 0) {
        close(out[0]);
        std::string err;
        if (unshare(CLONE_NEWPID) != 0) err = kNoPidNamespace + std::string(strerror(errno));
        pid_t init = err.empty() ? fork() : -1;
        if (init == 0) {
            err = fn();
            while (wait(nullptr) > 0 || errno == EINTR) {}
        } else if (init > 0) {
            int status = 0;
            waitpid(init, &status, 0);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
        ssize_t w = write(out[1], err.data(), err.size());
        _exit(w == (ssize_t)err.size() ? 0 : 1);
    }
    close(out[1]);
    std::string err = read_to_end(out[0]);
    if (std::string e = wait_ok(outer, "PID namespace"); !e.empty() && err.empty()) err = e;
    return err;
}

std::string own_pid_namespace_here() {
    char ns[64] = {0};
    return readlink("/proc/self/ns/pid", ns, sizeof ns - 1) > 0 ? ns : "";
}

// The namespace the attach file's text names, "" when it does not read.
std::string attach_text_namespace() {
    std::string text = read_file(PLK_ATTACH_FILE);
    size_t sp = text.find(' '), nl = text.find('\n');
    if (sp == std::string::npos || nl == std::string::npos || nl <= sp + 1) return "";
    return text.substr(sp + 1, nl - sp - 1);
}

// The namespace the attach file's users live in, and the host's names: what a refused load may
// not change.
std::string host_state() {
    std::string state = attach_text_namespace();
    for (const std::string &n : list_dir("/dev/shm")) state += " " + n;
    for (const std::string &n : list_dir("/tmp")) state += " " + n;
    return state;
}

const char kOtherNamespace[] = "in use by processes of another PID namespace";

// A load from a PID namespace other than the users' (of the host, or nested) is refused by name
// and changes nothing: the users' records are all written, once, by one writer.
std::string refused_from_another_pid_namespace(bool host_first, bool text_written_over) {
    std::string dir = make_temp_dir(), conf = config(dir, "64M", 64);
    // The load that comes second, from the other side: refused, and nothing changed. With the
    // attach text written over by a member of the group, the writer's lock tells it apart.
    auto refused_load = [&conf, text_written_over] {
        if (text_written_over) write_file(PLK_ATTACH_FILE, "");
        const std::string before = host_state();
        driven_loader late(conf, "late");
        int rc = late.loaded();
        std::string reports = late.leave();
        if (rc != PLK_E_SEM || reports.find(kOtherNamespace) == std::string::npos)
            return "the load from the other namespace gave " + std::to_string(rc) + ": " + reports;
        return host_state() == before
                   ? std::string()
                   : "the refused load changed " + before + " into " + host_state();
    };
    if (host_first) {
        driven_loader a(conf, "a"), a2(conf, "a2");
        if (a.loaded() != 0 || a.log(20) != 0 || a2.loaded() != 0 || a2.log(20) != 0)
            return std::string("the host's loaders");
        if (std::string e = in_new_pid_namespace(refused_load); !e.empty()) return e;
        std::string reports = a.leave();
        if (!a.ended_well || !reports.empty()) return "loader A: " + reports;
        driven_loader d(conf, "d");
        if (d.loaded() != 0 || d.log(40) != 0 || a2.log(60) != 0)
            return std::string("logging after A left");
        for (driven_loader *l : {&a2, &d})
            if (std::string r = l->leave(); !l->ended_well || !r.empty()) return "loader: " + r;
        return all_written_nothing_left(dir, {{"a", 20}, {"a2", 80}, {"d", 40}});
    }
    int loaded[2], go[2];
    if (pipe(loaded) != 0 || pipe(go) != 0) return std::string("pipe");
    std::string nested;
    pid_t side = fork();  // the nested namespace's users, while the host's load is tried
    if (side == 0) {
        std::string e = in_new_pid_namespace([&] {
            driven_loader n(conf, "n");
            if (n.loaded() != 0 || n.log(20) != 0) return std::string("the nested loader");
            char x = 1;
            if (write(loaded[1], &x, 1) != 1 || read(go[0], &x, 1) != 1) return std::string("go");
            if (n.log(20) != 0) return std::string("the nested loader, second");
            std::string r = n.leave();
            return n.ended_well && r.empty() ? std::string() : "the nested loader: " + r;
        });
        ssize_t w = write(loaded[1], e.data(), e.size());
        _exit(w == (ssize_t)e.size() ? 0 : 1);
    }
    close(loaded[1]);
    char x;
    if (read(loaded[0], &x, 1) != 1) return read_to_end(loaded[0]);  // why it could not load
    std::string e = refused_load();
    if (write(go[1], &x, 1) != 1) return std::string("go");
    nested = read_to_end(loaded[0]);
    if (std::string w = wait_ok(side, "the nested side"); !w.empty() && nested.empty()) nested = w;
    if (!e.empty() || !nested.empty()) return e + nested;
    if (std::string e2 = all_written_nothing_left(dir, {{"n", 40}}); !e2.empty()) return e2;
    // Its users gone, the host's processes share the writer again.
    driven_loader h(conf, "h");
    if (h.loaded() != 0 || h.log(10) != 0) return std::string("the host's loader after");
    std::string reports = h.leave();
    if (!h.ended_well || !reports.empty()) return "the host's loader after: " + reports;
    return all_written_nothing_left(dir, {{"n", 40}, {"h", 10}});
}

}  // namespace

TEST(HostSharing, ALoadFromAnotherPidNamespaceIsRefusedAndChangesNothing) {
    PLUME_NEEDS_NAMESPACES();
    for (bool text_written_over : {false, true})
        for (bool host_first : {true, false}) {
            std::string err = run_isolated([host_first, text_written_over] {
                return refused_from_another_pid_namespace(host_first, text_written_over);
            });
            if (err.rfind(kNoPidNamespace, 0) == 0) GTEST_SKIP() << err;
            EXPECT_EQ(err, "") << (host_first ? "the host's users first"
                                              : "a nested namespace first")
                               << (text_written_over ? ", the attach text written over" : "");
        }
}

// A text of the attach file that does not read (emptied, or written over by a member of the
// group) refuses no load of the namespace that is loaded, which writes its namespace again.
TEST(HostSharing, AnAttachTextThatDoesNotReadRefusesNoLoadOfTheLoadedNamespace) {
    PLUME_NEEDS_NAMESPACES();
    for (const char *text : {"", "\n", "garbage\n", "17 ", "17 \n", "-1 pid:[1"}) {
        std::string err = run_isolated([text] {
            std::string dir = make_temp_dir(), conf = config(dir, "64M", 64);
            driven_loader a(conf, "a");
            if (a.loaded() != 0 || a.log(10) != 0) return std::string("loader A");
            write_file(PLK_ATTACH_FILE, text);
            driven_loader b(conf, "b");
            if (int rc = b.loaded(); rc != 0)
                return "loader B: " + std::to_string(rc) + ": " + b.leave();
            if (attach_text_namespace() != own_pid_namespace_here())
                return "the text was not written again: " + read_file(PLK_ATTACH_FILE);
            if (b.log(10) != 0 || a.log(10) != 0) return std::string("logging after");
            for (driven_loader *l : {&a, &b})
                if (std::string r = l->leave(); !l->ended_well || !r.empty()) return "loader: " + r;
            return all_written_nothing_left(dir, {{"a", 20}, {"b", 10}});
        });
        EXPECT_EQ(err, "") << "text \"" << text << "\"";
    }
}

namespace {

const char kNoProcMount[] = "no /proc can be hidden: ";

// Runs fn in a child whose /proc is an empty file system (a chroot or a sandbox without /proc
// that shares /tmp and /dev/shm), so that no process it starts can read /proc/self/ns/pid.
std::string without_proc(const std::function<std::string()> &fn) {
    int out[2];
    if (pipe(out) != 0) return "pipe";
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        std::string err;
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, "size=16k") != 0)
            err = kNoProcMount + std::string(strerror(errno));
        else if (access("/proc/self/ns/pid", F_OK) == 0)
            err = kNoProcMount + std::string("/proc/self/ns/pid is still there");
        else
            err = fn();
        ssize_t w = write(out[1], err.data(), err.size());
        _exit(w == (ssize_t)err.size() ? 0 : 1);
    }
    close(out[1]);
    std::string err = read_to_end(out[0]);
    if (std::string e = wait_ok(child, "the process without /proc"); !e.empty() && err.empty())
        err = e;
    return err;
}

const char kNoNamespace[] = "cannot tell its PID namespace";

}  // namespace

// A loader that cannot read /proc/self/ns/pid cannot tell its PID namespace: its load is refused
// by that name and changes nothing, whether it comes first or after the host's loaders, and no
// load of the host is refused on its account.
TEST(HostSharing, ALoaderWithoutProcIsRefusedByNameAndRefusesNoOne) {
    PLUME_NEEDS_NAMESPACES();
    for (bool host_first : {false, true}) {
        std::string err = run_isolated([host_first] {
            std::string dir = make_temp_dir(), conf = config(dir, "64M", 64);
            auto refused_load = [&conf] {
                const std::string before = host_state();
                driven_loader late(conf, "late");
                int rc = late.loaded();
                std::string reports = late.leave();
                if (rc != PLK_E_SEM || reports.find(kNoNamespace) == std::string::npos ||
                    reports.find("/proc/self/ns/pid") == std::string::npos)
                    return "the load without /proc gave " + std::to_string(rc) + ": " + reports;
                return host_state() == before
                           ? std::string()
                           : "the refused load changed " + before + " into " + host_state();
            };
            std::unique_ptr<driven_loader> a;
            if (host_first) {
                a = std::make_unique<driven_loader>(conf, "a");
                if (a->loaded() != 0 || a->log(10) != 0) return std::string("loader A");
            }
            if (std::string e = without_proc(refused_load); !e.empty()) return e;
            if (!host_first) {
                a = std::make_unique<driven_loader>(conf, "a");
                if (a->loaded() != 0) return "loader A after: " + a->leave();
            }
            if (a->log(10) != 0) return std::string("loader A's records");
            driven_loader b(conf, "b");
            if (b.loaded() != 0 || b.log(10) != 0) return "loader B: " + b.leave();
            for (driven_loader *l : {a.get(), &b})
                if (std::string r = l->leave(); !l->ended_well || !r.empty()) return "loader: " + r;
            return all_written_nothing_left(dir, {{"a", host_first ? 20 : 10}, {"b", 10}});
        });
        if (err.rfind(kNoProcMount, 0) == 0) GTEST_SKIP() << err;
        EXPECT_EQ(err, "") << (host_first ? "the host's loader first" : "no loader before");
    }
}

// The last user waits for a stopped writer to end without holding the attach lock: a load meanwhile
// is not refused, and the writer, continued, serves it.
TEST(HostSharing, ALoadWhileTheLastUserWaitsForAStoppedWriterIsNotRefused) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir, "512K", 512);
        driven_loader a(conf, "a");
        if (std::string e = ten_written(a, dir); !e.empty()) return e;
        pid_t w = read_writer_pid();
        if (w <= 0 || kill(w, SIGSTOP) != 0) return std::string("no writer to stop");
        if (!poll_until([w] { return process_state(w) == 'T'; }))
            return std::string("the writer was not stopped");
        a.start_leaving();
        // Its user lock gone, A is in its stop: it waits for the writer.
        if (!poll_until([] { return !users_on_attach_file(); }))
            return std::string("loader A did not leave");
        driven_loader b(conf, "b");
        if (int rc = b.loaded(); rc != 0)
            return "loader B: " + std::to_string(rc) + ": " + b.leave();
        if (b.log(10) != 0) return std::string("loader B's records");
        kill(w, SIGCONT);
        std::string reports = a.leave();
        if (!a.ended_well || !reports.empty()) return "loader A: " + reports;
        reports = b.leave();
        if (!b.ended_well || !reports.empty()) return "loader B: " + reports;
        return all_written_nothing_left(dir, {{"a", 10}, {"b", 10}});
    });
    EXPECT_EQ(err, "");
}

namespace {

bool new_enough(const char *path) {
    struct stat st;
    const time_t day_ago = time(nullptr) - 86400;
    return stat(path, &st) == 0 && st.st_atime > day_ago && st.st_mtime > day_ago;
}

}  // namespace

// A cleaner of /tmp that goes by age never finds the writer's names old: the writer makes their
// times new. Its pid file removed anyway, no second writer starts, the writer makes it again,
// and the last unload leaves nothing running.
TEST(HostSharing, TheWritersNamesStayNewAndARemovedPidFileIsMadeAgain) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir, "512K", 512);
        driven_loader a(conf, "a");
        if (std::string e = ten_written(a, dir); !e.empty()) return e;
        const pid_t w = read_writer_pid();
        const char *names[] = {PLK_PID_FILE, "/dev/shm/sem.plume.proc.sem", PLK_ATTACH_FILE,
                               "/dev/shm/plume.logq.shm", "/dev/shm/sem.plume.logq.lock.sem"};
        const struct timespec month_ago[2] = {{time(nullptr) - 30 * 86400, 0},
                                              {time(nullptr) - 30 * 86400, 0}};
        for (const char *n : names)
            if (utimensat(AT_FDCWD, n, month_ago, AT_SYMLINK_NOFOLLOW) != 0)
                return std::string("cannot age ") + n;
        // The writer looks every few seconds.
        for (const char *n : names)
            if (!wait_for_events(
                    n, IN_ATTRIB, [n] { return new_enough(n); }, 60))
                return std::string("not made new: ") + n;
        if (unlink(PLK_PID_FILE) != 0) return std::string("unlink");
        if (!a.look_due() || a.log(10) != 0) return std::string("loader A, second");
        if (!wait_for_events(
                "/tmp", IN_CREATE | IN_MODIFY, [w] { return read_writer_pid() == w; }, 60))
            return std::string("the pid file was not made again by its writer");
        if (int n = writers_here(); n != 1) return std::to_string(n) + " writers";
        std::string reports = a.leave();
        if (!a.ended_well || !reports.empty()) return "loader A: " + reports;
        return all_written_nothing_left(dir, {{"a", 20}});
    });
    EXPECT_EQ(err, "");
}

// A writer that cannot write its log file says so to its users too, not only on its standard
// error.
TEST(HostSharing, TheWritersReportsReachItsUsers) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir, "512K", 512);
        const std::string writer_err = dir + "/writer.err";
        driven_loader a(conf, "a", 0, 0, writer_err);
        if (std::string e = ten_written(a, dir); !e.empty()) return e;
        remove_tree(dir + "/logs");
        if (a.log(10) != 0) return std::string("loader A, second");
        if (!wait_for_writes(dir, [&] {
                return read_file(writer_err).find("file opened error") != std::string::npos;
            }))
            return "the writer said: " + read_file(writer_err);
        if (!a.look_due() || a.log(1) != 0) return std::string("loader A, third");
        mkdir((dir + "/logs").c_str(), 0755);
        std::string reports = a.leave();
        if (!a.ended_well || reports.find("log writer: ") == std::string::npos)
            return "loader A: " + reports;
        if (std::string e = no_writer_left(); !e.empty()) return e;
        return host_objects_gone() ? std::string() : std::string("host objects left behind");
    });
    EXPECT_EQ(err, "");
}

// A program that logs a few records and exits at once (a console in batch mode) is told, by its
// unload, of the records the writer could not write: alone (the last unload waits for the
// writer's end) and beside a user that keeps the writer (the unload waits for its own records).
TEST(HostSharing, AShortLivedLoaderIsToldOfRecordsThatCouldNotBeWritten) {
    PLUME_NEEDS_NAMESPACES();
    for (bool beside : {false, true}) {
        std::string err = run_isolated([beside] {
            std::string dir = make_temp_dir(), conf = config(dir, "512K", 512);
            std::unique_ptr<driven_loader> keeper;
            if (beside) {
                keeper.reset(new driven_loader(conf, "k"));
                if (keeper->loaded() != 0) return std::string("the keeper");
            }
            driven_loader s(conf, "s");
            if (s.loaded() != 0) return std::string("loader S");
            remove_tree(dir + "/logs");  // the writer can make no file any more
            if (s.log(10) != 0) return std::string("loader S's records");
            std::string reports = s.leave();
            // Told at its looks while it logs, and at its unload: all ten in all.
            int told = 0;
            for (const std::string &l : lines_of(reports))
                if (size_t at = l.find("log writer: ");
                    at != std::string::npos &&
                    l.find(" log records could not be written") != std::string::npos)
                    told += atoi(l.c_str() + at + 12);
            if (!s.ended_well || !only(reports, "log writer: ") || told != 10)
                return "loader S: " + reports;
            if (keeper) {
                keeper->leave();
                if (!keeper->ended_well) return std::string("the keeper did not end well");
            }
            if (std::string e = no_writer_left(); !e.empty()) return e;
            return host_objects_gone() ? std::string() : std::string("host objects left behind");
        });
        EXPECT_EQ(err, "") << (beside ? "beside a keeper" : "alone");
    }
}

// A program that closes its descriptors after the load loses its user lock: its next look
// attaches it again, to the same writer while another user keeps it, or (alone, once the writer
// has ended) to a new ring, with what it pushed meanwhile. Nothing is lost, and its unload
// leaves the file the program put at the old number alone.
TEST(HostSharing, AProgramThatClosesItsDescriptorsLosesNothing) {
    PLUME_NEEDS_NAMESPACES();
    for (bool alone : {true, false}) {
        std::string err = run_isolated([alone] {
            std::string dir = make_temp_dir(), conf = config(dir, "512K", 512);
            driven_loader a(conf, "a");
            if (a.loaded() != 0 || a.log(10) != 0) return std::string("loader A");
            std::unique_ptr<driven_loader> keeper;
            if (!alone) {
                keeper.reset(new driven_loader(conf, "k"));
                if (keeper->loaded() != 0) return std::string("the keeper");
            }
            if (a.close_descriptors() < 0) return std::string("no user lock to close");
            if (alone) {
                // Without a user the writer writes what the ring holds, removes its names, ends.
                if (!poll_until([] { return writers_here() == 0 && host_objects_gone(); }))
                    return std::string("the writer did not end without its user");
                if (a.log(100) != 0) return std::string("loader A, after");
            } else {
                if (!a.look_due() || a.log(50) != 0) return std::string("loader A, after");
                std::string reports = keeper->leave();
                if (!keeper->ended_well || !reports.empty()) return "the keeper: " + reports;
                if (a.log(50) != 0) return std::string("loader A, last");
            }
            std::string reports = a.leave();
            if (!a.ended_well || !reports.empty()) return "loader A: " + reports;
            return all_written_nothing_left(dir, {{"a", 110}});
        });
        EXPECT_EQ(err, "") << (alone ? "alone" : "beside a keeper");
    }
}

// Threads that log while their process moves to a new ring (its descriptors closed and its writer
// ended meanwhile) wait at the gate and lose nothing; none touches the old ring once it is gone.
TEST(HostSharing, ThreadsLoggingWhileTheirProcessMovesToANewRingLoseNothing) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir, "512K", 64);
        pid_t child = fork();
        if (child == 0) {
            if (load(conf) != 0 || log_range("a", 0, 10) != 0) _exit(2);
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            if (!poll_until([] { return writers_here() == 0 && host_objects_gone(); })) _exit(3);
            std::atomic<int> refused{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back(
                    [t, &refused] { refused += log_range("t" + std::to_string(t), 0, 300); });
            for (std::thread &t : threads) t.join();
            plk_unload();
            plk_fini();
            _exit(refused == 0 ? 0 : 4);
        }
        if (std::string e = wait_ok(child, "loader"); !e.empty()) return e;
        return all_written_nothing_left(
            dir, {{"a", 10}, {"t0", 300}, {"t1", 300}, {"t2", 300}, {"t3", 300}});
    });
    EXPECT_EQ(err, "");
}

namespace {

// Writes a report into the control block of the ring (of `capacity` records) as any account of
// the group can: its text and code, then a sequence number its users have not seen.
std::string plant_writer_report(int capacity, uint32_t code, const std::string &text) {
    const off_t ctl = (off_t)(PLK_QUEUE_HEADER_SIZE + (size_t)capacity * PLK_RECORD_SIZE);
    int fd = open("/dev/shm/plume.logq.shm", O_RDWR | O_CLOEXEC);
    uint32_t seq = 0;
    char padded[sizeof plk::queue_ctl::error_text] = {0};
    memcpy(padded, text.data(), std::min(text.size(), sizeof padded - 1));
    bool ok = fd >= 0 &&
              pread(fd, &seq, sizeof seq, ctl + offsetof(plk::queue_ctl, error_seq)) ==
                  (ssize_t)sizeof seq &&
              pwrite(fd, padded, sizeof padded, ctl + offsetof(plk::queue_ctl, error_text)) ==
                  (ssize_t)sizeof padded &&
              pwrite(fd, &code, sizeof code, ctl + offsetof(plk::queue_ctl, error_code)) ==
                  (ssize_t)sizeof code;
    seq = (seq + 2) & ~1u;
    ok = ok && pwrite(fd, &seq, sizeof seq, ctl + offsetof(plk::queue_ctl, error_seq)) ==
                   (ssize_t)sizeof seq;
    if (fd >= 0) close(fd);
    return ok ? "" : "the report cannot be planted in the ring";
}

}  // namespace

// Any account of the group can write the report the writer leaves for its users: it reaches their
// callbacks cleaned as a record's values are, C1 controls (as UTF-8 and as lone bytes), the
// bidirectional marks and the line separator escaped, so it cannot act on a terminal or reorder
// what a viewer shows; other characters stay as they are.
TEST(HostSharing, AReportPlantedForTheUsersReachesThemEscaped) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir, "512K", 512);
        driven_loader a(conf, "a");
        if (std::string e = ten_written(a, dir); !e.empty()) return e;
        const std::string planted =
            "csi \xc2\x9b"
            "2J, lone \x9b"
            "2J, rlo \xe2\x80\xae"
            "cba, ls \xe2\x80\xa8, "
            "esc \x1b[0m, nl \n, a=b, \\x, caf\xc3\xa9";
        const std::string want =
            "44 log writer: csi \\xc2\\x9b2J, lone \\x9b2J, rlo \\xe2\\x80\\xaecba, ls "
            "\\xe2\\x80\\xa8, esc \\x1b[0m, nl \\n, a\\x3db, \\\\x, caf\xc3\xa9\n";
        if (std::string e = plant_writer_report(512, PLK_E_WRITE, planted); !e.empty()) return e;
        if (!a.look_due() || a.log(1) != 0) return std::string("loader A, second");
        std::string reports = a.leave();
        if (!a.ended_well || reports != want) return "loader A: " + reports;
        return all_written_nothing_left(dir, {{"a", 11}});
    });
    EXPECT_EQ(err, "");
}

// The first process of a PID namespace (a container's main process) is killed while it holds the
// ring's queue lock: its pid means another process in the host's namespace. When a load of the
// host takes the ring over (no user and no writer left), the lock is freed and said so: the host's
// records are all accepted and written.
TEST(HostSharing, AQueueLockLeftByAKilledNamespaceIsFreedWhenTheRingIsTakenOver) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir, "64M", 64);
        int pid_pipe[2], locked[2];
        if (pipe(pid_pipe) != 0 || pipe(locked) != 0) return std::string("pipe");
        pid_t outer = fork();
        if (outer == 0) {
            close(pid_pipe[0]);
            close(locked[0]);
            int32_t p = unshare(CLONE_NEWPID) == 0 ? 0 : -errno;
            pid_t init = p == 0 ? fork() : -1;
            if (init == 0) {
                close(pid_pipe[1]);
                plk_log_q *q = &plk_get_factory()->log_q;
                if (getpid() != 1 || load(conf) != 0 || q->lock->wr_lock(q) != 0 ||
                    write(locked[1], "l", 1) != 1)
                    _exit(3);
                for (;;) pause();
            }
            if (p == 0) p = init > 0 ? init : -errno;
            ssize_t w = write(pid_pipe[1], &p, sizeof p);
            if (init > 0) waitpid(init, nullptr, 0);
            _exit(w == (ssize_t)sizeof p ? 0 : 1);
        }
        close(pid_pipe[1]);
        close(locked[1]);
        int32_t init = 0;
        if (read(pid_pipe[0], &init, sizeof init) != (ssize_t)sizeof init) init = -EIO;
        close(pid_pipe[0]);
        if (init <= 0) {
            wait_ok(outer, "the namespace");
            return kNoPidNamespace + std::string(strerror(-init));
        }
        char x;
        if (read(locked[0], &x, 1) != 1) return std::string("the namespace's init did not lock");
        kill(init, SIGKILL);  // its namespace ends with it, its writer too
        if (std::string e = wait_ok(outer, "the namespace"); !e.empty()) return e;
        if (!poll_until([] { return !users_on_attach_file() && !attach_byte_locked(1); }))
            return std::string("the namespace's locks stayed");
        driven_loader h(conf, "h");
        if (int rc = h.loaded(); rc != 0) return "the host's loader: " + std::to_string(rc);
        if (int refused = h.log(20); refused != 0)
            return std::to_string(refused) + " records refused: " + h.leave();
        std::string reports = h.leave();
        if (!h.ended_well || lines_of(reports).size() != 1 ||
            !only(reports, "queue lock of a dead process[pid:1] recovered"))
            return "the host's loader: " + reports;
        return all_written_nothing_left(dir, {{"h", 20}});
    });
    if (err.rfind(kNoPidNamespace, 0) == 0) GTEST_SKIP() << err;
    EXPECT_EQ(err, "");
}

namespace {

// Makes the ring's object as an earlier load of `owner` would have: `size` bytes, mode 0660, and
// for a ring of `capacity` records a control block that says `made_for` records.
std::string plant_ring(size_t size, uid_t owner, gid_t group, uint32_t capacity = 0,
                       uint32_t made_for = 0) {
    int fd = shm_open("/plume.logq.shm", O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0660);
    if (fd < 0) return std::string("shm_open: ") + strerror(errno);
    std::string e;
    plk::queue_ctl ctl = {};
    ctl.magic = plk::kQueueMagic;
    ctl.capacity = made_for;
    ctl.record_size = PLK_RECORD_SIZE;
    const off_t at = (off_t)(PLK_QUEUE_HEADER_SIZE + (size_t)capacity * PLK_RECORD_SIZE);
    if (ftruncate(fd, (off_t)size) != 0 || fchmod(fd, 0660) != 0 ||
        (owner != 0 && fchown(fd, owner, group) != 0) ||
        (made_for != 0 && pwrite(fd, &ctl, sizeof ctl, at) != (ssize_t)sizeof ctl))
        e = std::string("the planted ring: ") + strerror(errno);
    close(fd);
    return e;
}

}  // namespace

// A ring left in /dev/shm with another size (another array_size, or an older build's layout) is
// refused saying what it is, who made it, and who removes it.
TEST(HostSharing, ARingOfAnotherSizeIsRefusedSayingWhoRemovesIt) {
    PLUME_NEEDS_NAMESPACES();
    group_accounts acc;
    const bool accounts = find_group_accounts(&acc).empty() && krel_test::chown_refused().empty();
    struct ring_case {
        const char *name;
        size_t size;
        bool other_account;
        uint32_t control_says;  // records its control block says, 0: none written
        std::vector<std::string> said;
    };
    auto size_for = [](size_t capacity) {
        return PLK_QUEUE_HEADER_SIZE + capacity * PLK_RECORD_SIZE + sizeof(plk::queue_ctl);
    };
    std::vector<ring_case> cases = {
        {"this user's, array_size 64",
         size_for(64),
         false,
         0,
         {"/dev/shm/plume.logq.shm", "another size", "array_size 64", "array_size 128",
          "uid " + std::to_string(geteuid()), "(this user) or root"}},
        {"an older build's",
         4096 * 3,
         false,
         0,
         {"/dev/shm/plume.logq.shm", "another size", "of another layout",
          "uid " + std::to_string(geteuid()), "or root"}},
        {"of this size, its control block for 64",
         size_for(128),
         false,
         64,
         {"another shape[capacity:64", "array_size 128", "by its owner or root"}},
    };
    if (accounts)
        cases.push_back({"another account's, array_size 64",
                         size_for(64),
                         true,
                         0,
                         {"/dev/shm/plume.logq.shm", "array_size 64", "array_size 128",
                          "uid " + std::to_string(acc.a), "by its owner or root"}});
    for (const ring_case &c : cases) {
        std::string err = run_isolated([&c, &acc] {
            std::string dir = make_temp_dir(), conf = config(dir, "64M", 128);
            if (c.other_account) {
                if (std::string e = share_with_group(dir, acc.group); !e.empty()) return e;
            }
            if (std::string e =
                    plant_ring(c.size, c.other_account ? acc.a : 0, acc.group, 128, c.control_says);
                !e.empty())
                return e;
            driven_loader l(conf, "l", c.other_account ? acc.b : 0, acc.group);
            int rc = l.loaded();
            std::string reports = l.leave();
            if (rc != PLK_E_SHM) return "the load gave " + std::to_string(rc) + ": " + reports;
            for (const std::string &s : c.said)
                if (reports.find(s) == std::string::npos)
                    return "\"" + s + "\" not said: " + reports;
            return std::string();
        });
        EXPECT_EQ(err, "") << c.name;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Two producers look for a killed writer at once: the one held before the attach lock while the
// other starts a writer looks again under the lock, and starts none.
TEST(HostSharing, ALookHeldWhileAnotherStartsTheWriterStartsNone) {
    PLUME_NEEDS_NAMESPACES();
    if (krel_test::emulated()) GTEST_SKIP() << "the emulator does not trace system calls";
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir, "512K", 512);
        driven_loader a(conf, "a");
        if (std::string e = ten_written(a, dir); !e.empty()) return e;
        driven_loader b(conf, "b");
        if (b.loaded() != 0) return std::string("loader B");
        if (std::string e = kill_writer(); !e.empty()) return e;
        int status = 0;
        if (ptrace(PTRACE_SEIZE, b.pid(), nullptr,
                   (void *)(long)(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) != 0)
            return std::string(kNoTracing);
        if (ptrace(PTRACE_INTERRUPT, b.pid(), nullptr, nullptr) != 0 ||
            waitpid(b.pid(), &status, 0) != b.pid() || !WIFSTOPPED(status))
            return std::string("loader B was not held");
        // B's first record looks, and is held as it is about to lock the attach file.
        int answer = -1;
        std::thread logging([&b, &answer] { answer = b.log(1); });
        std::string e = trace_until(b.pid(), [](long nr, long, long, bool entering) {
            return entering && nr == SYS_flock;
        });
        if (e.empty() && (!a.look_due() || a.log(1) != 0)) e = "loader A's look";
        if (ptrace(PTRACE_DETACH, b.pid(), nullptr, nullptr) != 0 && e.empty()) e = "detach";
        logging.join();
        if (!e.empty()) return "loader B: " + e;
        if (answer != 0) return std::string("loader B's record");
        std::string reports_b = b.leave(), reports_a = a.leave();
        if (!b.ended_well || !reports_b.empty()) return "loader B: " + reports_b;
        if (!a.ended_well || lines_of(reports_a).size() != 1 ||
            !only(reports_a, "log writer was gone; a new one started"))
            return "loader A: " + reports_a;
        return all_written_nothing_left(dir, {{"a", 11}, {"b", 1}});
    });
    if (err == kNoTracing) GTEST_SKIP() << "this host lets no process be traced";
    EXPECT_EQ(err, "");
}
// A loader killed at any write of the attach file's text, before or after it, leaves a text that
// reads: the users' namespace stays named, and the next load of it is not refused.
TEST(HostSharing, ALoaderKilledAtAnyWriteOfTheAttachTextLeavesItReadable) {
    PLUME_NEEDS_NAMESPACES();
    if (krel_test::emulated()) GTEST_SKIP() << "the emulator does not trace system calls";
    std::string err = run_isolated([] {
        std::string dir = make_temp_dir(), conf = config(dir, "64M", 64);
        driven_loader a(conf, "a");
        if (a.loaded() != 0 || a.log(10) != 0) return std::string("loader A");
        const std::string ns = own_pid_namespace_here();
        int stops = 0;
        for (int kill_at = 0;; ++kill_at) {
            pid_t b = -1;
            if (std::string e = fork_traced(&b, [&conf] { _exit(load(conf) == 0 ? 0 : 2); });
                !e.empty())
                return e;
            // Each entry to and exit from a call that writes or cuts the attach file.
            int seen = 0;
            std::string e = trace_until(b, [&](long nr, long, long fd, bool) {
                if (nr != SYS_ftruncate && nr != SYS_pwrite64 && nr != SYS_write &&
                    nr != SYS_pwritev)
                    return false;
                char link[256] = {0};
                std::string at = "/proc/" + std::to_string(b) + "/fd/" + std::to_string(fd);
                if (readlink(at.c_str(), link, sizeof link - 1) <= 0 ||
                    std::string(link) != PLK_ATTACH_FILE)
                    return false;
                return seen++ == kill_at;
            });
            if (e == "the traced child ended unseen") {
                waitpid(b, nullptr, 0);
                break;  // past its last write
            }
            if (!e.empty()) return "loader B: " + e;
            kill(b, SIGKILL);
            waitpid(b, nullptr, 0);
            ++stops;
            if (attach_text_namespace() != ns)
                return "killed at stop " + std::to_string(kill_at) +
                       ", the text reads: " + read_file(PLK_ATTACH_FILE);
            driven_loader c(conf, "c" + std::to_string(kill_at));
            if (int rc = c.loaded(); rc != 0)
                return "killed at stop " + std::to_string(kill_at) + ", the next load gave " +
                       std::to_string(rc) + ": " + c.leave();
            if (std::string r = c.leave(); !c.ended_well || !r.empty()) return "loader C: " + r;
        }
        if (stops == 0) return std::string("the loader wrote no text");
        if (a.log(10) != 0) return std::string("loader A, second");
        std::string reports = a.leave();
        if (!a.ended_well || !reports.empty()) return "loader A: " + reports;
        return all_written_nothing_left(dir, {{"a", 20}});
    });
    if (err == kNoTracing) GTEST_SKIP() << "this host lets no process be traced";
    EXPECT_EQ(err, "");
}
#endif

namespace {

const char kUntilTheyEnd[] = "loads work again once they have ended";

// A second loader beside loader A, whose shared names were taken from under it (a cleaner of
// /dev/shm, the README's upgrade step run too early): refused, saying all of `why`, and no second
// writer, while A's records are still written; once A has left its writer ends, and after
// `afterwards` a load works again. Nothing told saved is lost, and nothing is left.
std::string refused_while_its_users_run(
    driven_loader &a, const std::string &conf, const std::string &dir,
    const std::vector<std::string> &why, const std::function<void()> &afterwards = [] {}) {
    {
        driven_loader b(conf, "b");
        int rc = b.loaded();
        std::string reports = b.leave();
        if (rc == 0 || std::any_of(why.begin(), why.end(), [&reports](const std::string &w) {
                return reports.find(w) == std::string::npos;
            }))
            return "the load beside A gave " + std::to_string(rc) + ": " + reports;
    }
    if (int n = writers_here(); n != 1) return std::to_string(n) + " writers beside A";
    if (a.log(10) != 0) return std::string("loader A, second");
    wait_for_writes(dir + "/logs", [&dir] { return check_logs(dir, {{"a", 20}}).empty(); });
    if (std::string e = check_logs(dir, {{"a", 20}}); !e.empty()) return "A's writer: " + e;
    std::string reports = a.leave();
    if (!a.ended_well || !reports.empty()) return "loader A: " + reports;
    if (std::string e = no_writer_left(); !e.empty()) return "after A left: " + e;
    afterwards();
    driven_loader c(conf, "c");
    if (int rc = c.loaded(); rc != 0 || c.log(10) != 0)
        return "loader C: " + std::to_string(rc) + " " + c.leave();
    reports = c.leave();
    if (!c.ended_well || !reports.empty()) return "loader C: " + reports;
    return all_written_nothing_left(dir, {{"a", 20}, {"c", 10}});
}

}  // namespace

// The attach file taken from under a running user: removed (with the pid file too), every name of
// /dev/shm removed by a cleaner, or replaced by a FIFO. Its writer is still known by its ring and
// its pid file, so no second writer starts on that ring.
TEST(HostSharing, AnAttachFileRemovedUnderItsUserStartsNoSecondWriter) {
    PLUME_NEEDS_NAMESPACES();
    const std::string replaced = "removed or replaced " PLK_ATTACH_FILE ", whose users still run";
    enum how { alone, with_pid_file, all_of_dev_shm, fifo };
    for (how h : {alone, with_pid_file, all_of_dev_shm, fifo}) {
        std::string err = run_isolated([h, &replaced] {
            std::string dir = make_temp_dir(), conf = config(dir, "512K", 512);
            driven_loader a(conf, "a");
            if (std::string e = ten_written(a, dir); !e.empty()) return e;
            std::vector<std::string> names = {PLK_ATTACH_FILE};
            if (h == with_pid_file) names.push_back(PLK_PID_FILE);
            if (h == all_of_dev_shm) names = list_dir("/dev/shm");
            for (std::string &n : names) {
                if (n[0] != '/') n = "/dev/shm/" + n;
                if (unlink(n.c_str()) != 0) return "unlink " + n;
            }
            if (h == fifo && mkfifo(PLK_ATTACH_FILE, 0660) != 0) return std::string("mkfifo");
            // The FIFO is refused as such until it is removed.
            return refused_while_its_users_run(
                a, conf, dir,
                h == fifo ? std::vector<std::string>{"not a regular file"}
                          : std::vector<std::string>{replaced, kUntilTheyEnd},
                [] { unlink(PLK_ATTACH_FILE); });
        });
        EXPECT_EQ(err, "") << "case " << h;
    }
}

// The ring, or its semaphores, removed under a running user, or replaced by files of their size:
// a load never puts records where the running writer does not drain them, nor under a second lock
// set, and the writer drains the old ring alone.
TEST(HostSharing, ARingOrItsSemaphoresRemovedUnderItsUserSplitsNoLoad) {
    PLUME_NEEDS_NAMESPACES();
    const size_t ring_size =
        PLK_QUEUE_HEADER_SIZE + (size_t)512 * PLK_RECORD_SIZE + sizeof(plk::queue_ctl);
    const std::vector<std::string> ring = {"/dev/shm/plume.logq.shm"},
                                   sems = {"/dev/shm/sem.plume.logq.lock.sem",
                                           "/dev/shm/sem.plume.logq.empty.sem",
                                           "/dev/shm/sem.plume.logq.fill.sem",
                                           "/dev/shm/sem.plume.logq.wake.sem"};
    for (bool replaced : {false, true}) {
        for (const std::vector<std::string> *taken : {&ring, &sems}) {
            const size_t size = taken == &ring ? ring_size : sizeof(sem_t);
            std::string err = run_isolated([taken, replaced, size] {
                std::string dir = make_temp_dir(), conf = config(dir, "512K", 512);
                driven_loader a(conf, "a");
                if (std::string e = ten_written(a, dir); !e.empty()) return e;
                for (const std::string &n : *taken) {
                    if (unlink(n.c_str()) != 0) return "unlink " + n;
                    int fd = replaced ? open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660) : -1;
                    if (replaced && (fd < 0 || ftruncate(fd, (off_t)size) != 0))
                        return "replace " + n;
                    if (fd >= 0) close(fd);
                }
                const std::string &first = (*taken)[0];
                return refused_while_its_users_run(
                    a, conf, dir,
                    replaced ? std::vector<std::string>{first + " refused: not the running log "
                                                                "writer's",
                                                        "that use it still run", kUntilTheyEnd}
                             : std::vector<std::string>{"missing: " + first,
                                                        "that use them still run", kUntilTheyEnd});
            });
            EXPECT_EQ(err, "") << (*taken)[0] << (replaced ? " replaced" : " removed");
        }
    }
}
