// See install_tree.h.
#include "install_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace krel {

namespace {

// Called by makeDir with the full path just before it makes a directory; null means no call. It is
// a plain global without a lock, so set it before other threads make directories.
void (*g_beforeMake)(const std::string &) = nullptr;

const int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Empty parts are dropped, so "/a//b/" gives a and b. "." and ".." are kept, for openExisting to
// refuse.
std::vector<std::string> componentsOf(const std::string &path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

}  // namespace

// Closes the descriptor held so far and leaves the source at -1, so each descriptor has one owner
// and is closed once. Without the self test, an object moved to itself would close its own
// descriptor.
DirFd &DirFd::operator=(DirFd &&o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) close(fd_);
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        o.fd_ = -1;
    }
    return *this;
}

DirFd::~DirFd() {
    if (fd_ >= 0) close(fd_);
}

std::string DirFd::child(const std::string &name) const {
    return (path_ == "/" ? std::string() : path_) + "/" + name;
}

// Opens name relative to the parent's descriptor, so a rename higher up cannot lead it elsewhere.
// out changes only on opened; on a refusal after the open, held closes the descriptor.
Reach openDir(const DirFd &parent, const std::string &name, const DirJudge &judge, DirFd &out,
              std::string &why) {
    const std::string path = parent.child(name);
    int fd = openat(parent.get(), name.c_str(), kDirFlags | O_NONBLOCK);
    struct stat st;
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT) return Reach::missing;
        // A link or something other than a directory: the judge names it from its lstat.
        if (fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(st.st_mode)) {
            why = judge(path, st);
            if (!why.empty()) return Reach::refused;
        }
        // Reached when the entry cannot be examined, is a directory, or the judge has no
        // objection. The open's error was saved in e because fstatat may change errno.
        why = "cannot open " + path + ": " + strerror(e);
        return Reach::refused;
    }
    DirFd held(fd, path);
    if (fstat(fd, &st) != 0) {
        why = "cannot examine " + path + ": " + strerror(errno);
        return Reach::refused;
    }
    // The judge sees the fstat of the open descriptor, so what it accepts is the very directory
    // handed out.
    why = judge(path, st);
    if (!why.empty()) return Reach::refused;
    out = std::move(held);
    return Reach::opened;
}

bool makeDir(const DirFd &parent, const std::string &name, mode_t mode, DirFd &out,
             std::string &why) {
    const std::string path = parent.child(name);
    if (g_beforeMake) g_beforeMake(path);
    // Made with 0700, so no other user can enter before the checks below. The wanted mode follows
    // through fchmod, which, unlike mkdirat, is not cut by the umask.
    if (mkdirat(parent.get(), name.c_str(), 0700) != 0) {
        int e = errno;
        why = e == EEXIST ? path +
                                " appeared while the install was made (it did not exist when "
                                "it was checked)"
                          : "cannot create " + path + ": " + strerror(e);
        return false;
    }
    int fd = openat(parent.get(), name.c_str(), kDirFlags);
    if (fd < 0) {
        why = "cannot open " + path + " after making it: " + strerror(errno);
        return false;
    }
    DirFd made(fd, path);
    // Only its owner or root may remove or rename it in a sticky parent; a directory put in its
    // place all the same is not ours.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = path + " was replaced while the install was made";
        return false;
    }
    if (fchmod(fd, mode) != 0) {
        why = "cannot set the mode of " + path + ": " + strerror(errno);
        return false;
    }
    out = std::move(made);
    return true;
}

namespace {

// The directories of path from "/" that exist, each opened and judged; *reached is how many of
// its components were opened (all of them, or up to the first missing one).
bool openExisting(const std::string &path, const DirJudge &judgeAbove, const DirJudge &judgeLast,
                  std::vector<std::string> &parts, size_t &reached, DirFd &out, std::string &why) {
    if (path.empty() || path[0] != '/') {
        why = path + " is no absolute path";
        return false;
    }
    parts = componentsOf(path);
    // Both names are refused rather than resolved, so each remaining component leads exactly one
    // level down.
    for (const std::string &p : parts)
        if (p == "." || p == "..") {
            why = path + " holds \"" + p + "\"";
            return false;
        }
    int root = open("/", kDirFlags);
    if (root < 0) {
        why = std::string("cannot open /: ") + strerror(errno);
        return false;
    }
    DirFd cur(root, "/");
    for (reached = 0; reached < parts.size(); ++reached) {
        DirFd next;
        // For "/opt/krel", judgeAbove sees /opt and judgeLast sees /opt/krel. If a part is
        // missing, reached stays at its index and cur is its parent, which is where reachDirectory
        // starts making directories.
        const DirJudge &judge = reached + 1 == parts.size() ? judgeLast : judgeAbove;
        Reach r = openDir(cur, parts[reached], judge, next, why);
        if (r == Reach::refused) return false;
        if (r == Reach::missing) break;
        cur = std::move(next);
    }
    out = std::move(cur);
    return true;
}

}  // namespace

Reach openDirectory(const std::string &path, const DirJudge &judgeAbove, const DirJudge &judgeLast,
                    DirFd &out, std::string &why) {
    std::vector<std::string> parts;
    size_t reached = 0;
    DirFd dir;
    if (!openExisting(path, judgeAbove, judgeLast, parts, reached, dir, why)) return Reach::refused;
    if (reached < parts.size()) {
        why = dir.child(parts[reached]) + " does not exist";
        return Reach::missing;
    }
    out = std::move(dir);
    return Reach::opened;
}

// Each directory it makes gets mode, those in the middle of the path included; existing ones are
// judged and keep theirs. Those made before a failure stay in place.
bool reachDirectory(const std::string &path, const DirJudge &judgeAbove, const DirJudge &judgeLast,
                    mode_t mode, DirFd &out, std::string &why) {
    std::vector<std::string> parts;
    size_t i = 0;
    DirFd cur;
    if (!openExisting(path, judgeAbove, judgeLast, parts, i, cur, why)) return false;
    for (; i < parts.size(); ++i) {
        DirFd next;
        if (!makeDir(cur, parts[i], mode, next, why)) return false;
        cur = std::move(next);
    }
    out = std::move(cur);
    return true;
}

// write may take only part of the data: if 4 of 10 bytes go out, p moves on by 4 and 6 remain. A
// call broken off by a signal is repeated; len 0 succeeds without a write.
bool writeAll(int fd, const void *data, size_t len) {
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t w = write(fd, p, len);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        len -= (size_t)w;
    }
    return true;
}

// "x" gives ".", "/x" gives "/" and "/a/x" gives "/a".
std::string directoryOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes the directory's entries, so that a new or renamed name in it lasts through a crash. It
// is best effort: no failure is reported.
void syncDirectory(const std::string &dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// O_EXCL makes an existing name a failure, and the early return leaves that file untouched. The
// removal below therefore only concerns a file made here.
bool writeNewFile(const DirFd &dir, const char *name, const void *data, size_t len, mode_t mode) {
    int fd = openat(dir.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode) == 0 && writeAll(fd, data, len) && fsync(fd) == 0;
    // close stands first so that it runs even when ok is already false; its own error also counts
    // as a failed write.
    ok = close(fd) == 0 && ok;
    if (!ok) unlinkat(dir.get(), name, 0);
    return ok;
}

namespace installTreeSeam {
void setBeforeMake(void (*hook)(const std::string &path)) { g_beforeMake = hook; }
}  // namespace installTreeSeam

}  // namespace krel
