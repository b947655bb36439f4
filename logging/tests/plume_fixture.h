// Helpers of the logging library's tests: scratch directories, configuration files, the error
// callback, and running a scenario in private IPC and mount namespaces.
#ifndef PLUME_TESTS_FIXTURE_H
#define PLUME_TESTS_FIXTURE_H

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "plume/plume.h"

// Scenarios with shared host objects run in private namespaces, which need root.
#define PLUME_NEEDS_NAMESPACES() \
    if (geteuid() != 0) GTEST_SKIP() << "private IPC and mount namespaces need root"

namespace plume_test {

inline std::string make_temp_dir() {
    char tmpl[] = "/tmp/plume-test-XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "";
}

inline void remove_tree(const std::string &dir) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {
    }
}

inline std::string write_file(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
    return path;
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> list_dir(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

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

// Runs fn in a child process with its own IPC namespace (named semaphores, POSIX shared memory)
// and private tmpfs mounts on /dev/shm and /tmp, so the host's objects of the library (and
// those of tests running beside) are neither seen nor touched. fn returns "" on success or what
// went wrong. Processes left behind by the scenario are reaped and killed by id.
inline std::string run_isolated(const std::function<std::string()> &fn, int timeout_s = 600) {
    int p[2];
    if (pipe(p) != 0) return "pipe";
    pid_t child = fork();
    if (child == 0) {
        close(p[0]);
        std::string err;
        if (unshare(CLONE_NEWIPC | CLONE_NEWNS) != 0) err = "unshare (run as root)";
        else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) err = "make-private";
        else if (mount("none", "/dev/shm", "tmpfs", 0, "mode=1777") != 0) err = "tmpfs /dev/shm";
        else if (mount("none", "/tmp", "tmpfs", 0, "mode=1777") != 0) err = "tmpfs /tmp";
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        if (err.empty()) err = fn();
        // Kill what is left of our own descendants (a writer of a failed scenario), by id.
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
                    if (sscanf(stat.c_str() + rp + 1, " %c %d", &st, &ppid) == 2 && ppid == getpid())
                        kill(pid, SIGKILL);
                }
                closedir(d);
            }
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            usleep(10000);
        }
        ssize_t w = write(p[1], err.data(), err.size());
        (void)w;
        _exit(err.empty() ? 0 : 1);
    }
    close(p[1]);
    std::string out;
    int status = 0;
    for (int waited = 0;; waited += 50) {
        pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) break;
        if (waited > timeout_s * 1000) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            close(p[0]);
            return "scenario timed out";
        }
        usleep(50000);
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    close(p[0]);
    if (out.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) out = "scenario process failed";
    return out;
}

} // namespace plume_test

#endif
