// Host-level helpers: permissions and trust of shared objects, and liveness of other processes.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal.h"

namespace {

// Calls fill(buffer, size) with a buffer that grows while the C library asks for more room.
template <typename Fill>
bool with_nss_buffer(Fill fill) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? (size_t)hint : 16384);
    for (;;) {
        int rc = fill(buf.data(), buf.size());
        if (rc != ERANGE) return rc == 0;
        if (buf.size() >= (1u << 22)) return false;
        buf.resize(buf.size() * 2);
    }
}

// True when the user has gid as its primary group or is listed as a member of it.
bool user_in_group(uid_t uid, gid_t gid) {
    struct passwd pw, *pp = nullptr;
    std::string name;
    bool primary = false;
    with_nss_buffer([&](char *b, size_t n) {
        int rc = getpwuid_r(uid, &pw, b, n, &pp);
        if (rc == 0 && pp) {
            name = pp->pw_name;
            primary = pp->pw_gid == gid;
        }
        return rc;
    });
    if (primary || name.empty()) return primary;
    bool member = false;
    with_nss_buffer([&](char *b, size_t n) {
        struct group gr, *gp = nullptr;
        int rc = getgrgid_r(gid, &gr, b, n, &gp);
        if (rc == 0 && gp)
            for (char **m = gp->gr_mem; m && *m; ++m)
                if (name == *m) member = true;
        return rc;
    });
    return member;
}

}  // namespace

namespace plk {

std::string account_name(uid_t uid) {
    struct passwd pw, *pp = nullptr;
    std::string name;
    with_nss_buffer([&](char *b, size_t n) {
        int rc = getpwuid_r(uid, &pw, b, n, &pp);
        if (rc == 0 && pp) name = pp->pw_name;
        return rc;
    });
    return (name.empty() ? "" : name + " ") + "(uid " + std::to_string(uid) + ")";
}

bool trusted_object(int fd, const char *name, uint32_t code, nlink_t links) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        PLK_REPORT(code, "%s refused: %s", name, strerror(errno));
        return false;
    }
    return trusted_stat(st, name, code, links);
}

bool trusted_stat(const struct stat &st, const char *name, uint32_t code, nlink_t links,
                  bool quiet) {
    const uid_t me = geteuid();
    const gid_t group = getegid();
    if (st.st_nlink == 0) {  // its last user's writer removed it meanwhile
        if (!quiet) PLK_REPORT(code, "%s refused: removed while opened", name);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink > links) {
        if (!quiet) PLK_REPORT(code, "%s refused: not a regular file with one link", name);
        return false;
    }
    if (st.st_uid != me && !user_in_group(st.st_uid, group)) {
        if (!quiet)
            PLK_REPORT(code, "%s refused: its owner %u is neither this user nor in group %u", name,
                       (unsigned)st.st_uid, (unsigned)group);
        return false;
    }
    if ((st.st_mode & 0007) != 0 || ((st.st_mode & 0070) != 0 && st.st_gid != group)) {
        if (!quiet)
            PLK_REPORT(code, "%s refused: mode %03o, group %u lets others in", name,
                       (unsigned)(st.st_mode & 0777), (unsigned)st.st_gid);
        return false;
    }
    return true;
}

int open_trusted(const char *path, int flags, uint32_t code, bool *refused, nlink_t links) {
    *refused = false;
    // Never waits: a FIFO planted under the name would hold the open until someone writes.
    int fd = open(path, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return -1;
        *refused = true;
        PLK_REPORT(code, "%s refused: %s", path, strerror(errno));
        return -1;
    }
    // Removed between the open and this look (a writer ending takes its marker and pid file
    // with it): as good as missing, not a refusal.
    struct stat st;
    const bool stated = fstat(fd, &st) == 0;
    if (stated && st.st_nlink == 0) {
        close(fd);
        errno = ENOENT;
        return -1;
    }
    if (!(stated ? trusted_stat(st, path, code, links) : trusted_object(fd, path, code, links))) {
        close(fd);
        *refused = true;
        return -1;
    }
    return fd;
}

void set_shared_mode(int fd) {
    if (fd >= 0) fchmod(fd, 0660);
}

int open_log_file(const char *path, int flags) {
    for (int tries = 0; tries < 4; ++tries) {
        int fd = open(path, flags | O_CREAT | O_EXCL, 0664);
        if (fd >= 0) {
            struct stat st;
            if (fstat(fd, &st) == 0) fchmod(fd, (st.st_mode & 0664) | 0660);
            return fd;
        }
        if (errno != EEXIST) return -1;
        fd = open(path, flags);
        if (fd >= 0 || errno != ENOENT) return fd;  // else removed meanwhile
    }
    return -1;
}

namespace {
struct made_object {
    made_kind kind;
    std::string name;
};
// Names of the host made by the load in progress (one at a time: plk_load runs once per
// process, under its loaded flag).
std::vector<made_object> g_made;
}  // namespace

void note_made(made_kind kind, const char *name) { g_made.push_back({kind, name}); }

void forget_made() { g_made.clear(); }

std::string made_names() {
    std::string names;
    for (const made_object &m : g_made)
        names += (names.empty() ? "" : ", ") +
                 (m.kind == made_sem ? sem_path(m.name.c_str()) : "/dev/shm" + m.name);
    return names;
}

void remove_made() {
    for (const made_object &m : g_made) {
        if (m.kind == made_sem)
            sem_unlink(m.name.c_str());
        else
            shm_unlink(m.name.c_str());
    }
    g_made.clear();
}

bool pid_alive(pid_t pid) {
    if (pid <= 0) return false;
    // EPERM: it lives under another account. Its /proc entry may be hidden (hidepid, or a
    // process that is not dumpable), so /proc only tells a zombie where it can be read.
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    char path[64], stat[512];
    plk_snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (n <= 0) return true;
    stat[n] = '\0';
    const char *paren = strrchr(stat, ')');  // the command name may itself hold blanks and parens
    return !(paren && paren[1] == ' ' && (paren[2] == 'Z' || paren[2] == 'X'));
}

}  // namespace plk
