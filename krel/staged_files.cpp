// See staged_files.h.
#include "staged_files.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

namespace krel {

namespace {

void (*g_hook)(const char *, size_t, const std::string &) = nullptr;

// The signals whose default action ends a process and that come from outside it; the ones a
// fault raises (SIGSEGV ...) cannot be held.
const int kStopSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGALRM,
                            SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

bool sameFile(const struct stat &st, dev_t dev, ino_t ino) {
    return st.st_dev == dev && st.st_ino == ino;
}

// A new file name in dir holding what fill wrote, with fd locked (flock) before the name
// appears: made without a name (O_TMPFILE) and linked in once full where the file system can,
// else made under the name and locked at once. The descriptor, or -1 with errno set.
int createLocked(int dir, const std::string &name, const std::function<bool(int)> &fill) {
    int fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (flock(fd, LOCK_EX) == 0 && fill(fd) &&
            linkat(AT_FDCWD, self, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return fd;
        int err = errno;
        close(fd);
        errno = err;
        if (err != ENOENT) return -1;  // ENOENT: no /proc to link it from
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
    fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX) == 0 && fill(fd)) return fd;
    int err = errno;
    unlinkat(dir, name.c_str(), 0);
    close(fd);
    errno = err;
    return -1;
}

}  // namespace

StagedFiles::~StagedFiles() { finish(); }

std::string StagedFiles::listName() const { return kCommitListPrefix + suffix_.substr(1); }

bool StagedFiles::fail(const std::string &path, int err) {
    failedPath_ = path;
    failedErrno_ = err;
    return false;
}

size_t StagedFiles::dirOf(const DirFd &dir) {
    struct stat st, other;
    if (fstat(dir.get(), &st) != 0) return dirs_.size();
    for (size_t i = 0; i < dirs_.size(); ++i)
        if (fstat(dirs_[i].get(), &other) == 0 && sameFile(other, st.st_dev, st.st_ino)) return i;
    int fd = fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return dirs_.size();
    dirs_.emplace_back(fd, dir.path());
    return dirs_.size() - 1;
}

bool StagedFiles::add(const DirFd &dir, const std::string &name, const void *data, size_t len,
                      unsigned mode, bool noReplace, const struct stat *owner, int replaces) {
    if (!held_) {
        sigset_t stops;
        sigemptyset(&stops);
        for (int s : kStopSignals) sigaddset(&stops, s);
        held_ = pthread_sigmask(SIG_BLOCK, &stops, &savedMask_) == 0;
        suffix_ = "." + std::to_string((long)getpid());
    }
    Entry e;
    e.name = name;
    e.path = dir.child(name);
    e.noneRead = replaces == kNoneRead;
    e.noReplace = noReplace || e.noneRead;
    e.mode = mode;
    e.dir = dirOf(dir);
    if (e.dir == dirs_.size()) return fail(e.path, errno);
    if (g_hook) g_hook("stage", entries_.size() + 1, e.path);
    const int dfd = dirs_[e.dir].get();
    struct stat st;
    auto fill = [&](int fd) {
        bool ok = fstat(fd, &st) == 0;
        if (ok && owner && (owner->st_uid != st.st_uid || owner->st_gid != st.st_gid))
            ok = fchown(fd, owner->st_uid, owner->st_gid) == 0;
        // The mode after the owner: a change of owner may clear mode bits. Ours alone until it is
        // put in place, as leftBehind tells a staged name of ours.
        return ok && fchmod(fd, (mode_t)(mode & 0700)) == 0 && writeAll(fd, data, len) &&
               fsync(fd) == 0;
    };
    if (replaces >= 0 && (e.replaces = fcntl(replaces, F_DUPFD_CLOEXEC, 0)) < 0)
        return fail(e.path, errno);
    errno = 0;
    e.fd = createLocked(dfd, tmpName(e), fill);
    if (e.fd < 0) {
        int err = errno ? errno : EIO;
        if (e.replaces >= 0) close(e.replaces);
        return fail(e.path, err);
    }
    e.staged = true;
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    entries_.push_back(e);
    return true;
}

// Before anything is put in place, each directory gets the list of every file of the commit, so
// a run killed on the way can be undone: one line a file, "new" or "replace" (a file is at its
// place now), the new file's device and inode, its path.
bool StagedFiles::writeLists() {
    std::string text;
    for (const Entry &e : entries_) {
        struct stat st;
        bool replace = fstatat(dirs_[e.dir].get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        text += std::string(replace ? "replace " : "new ") +
                std::to_string((unsigned long long)e.dev) + " " +
                std::to_string((unsigned long long)e.ino) + " " + e.path + "\n";
    }
    const std::string list = listName();
    for (size_t i = 0; i < dirs_.size(); ++i) {
        errno = 0;
        int fd = createLocked(dirs_[i].get(), list, [&](int f) {
            return writeAll(f, text.data(), text.size()) && fsync(f) == 0;
        });
        if (fd < 0) return fail(dirs_[i].child(list), errno ? errno : EIO);
        listFds_.push_back(fd);
        listed_.push_back(i);
        fsync(dirs_[i].get());
    }
    return true;
}

// Every run that replaces a file it read locks that file before it looks at the name, and keeps
// the lock to its end: of two runs that read the same file, the later finds it locked, or
// another file at its name, and puts nothing there.
bool StagedFiles::stillRead(const Entry &e) {
    struct stat read, now;
    if (flock(e.replaces, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return fail(e.path, errno);
    } else if (fstat(e.replaces, &read) != 0) {
        return fail(e.path, errno);
    } else if (fstatat(dirs_[e.dir].get(), e.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
               sameFile(now, read.st_dev, read.st_ino)) {
        return true;
    }
    return changedMeanwhile(e);
}

bool StagedFiles::changedMeanwhile(const Entry &e) {
    replacedMeanwhile_ = true;
    return fail(e.path, ESTALE);
}

bool StagedFiles::place(size_t i) {
    Entry &e = entries_[i];
    const bool last = i + 1 == entries_.size();
    const int d = dirs_[e.dir].get();
    const std::string tmp = tmpName(e), saved = savedName(e);
    // The bits beyond the owner's are given only once the file is at its place (below): a run
    // stopped before that keeps its staged name its owner's alone, as leftBehind tells a
    // live run's names from ones another account may hold.
    const bool widen = (e.mode & 077) != 0;
    if (e.noReplace) {
        if (g_hook) g_hook("name", i + 1, e.path);
        // Moved to its name in one step that fails on an existing name, where rename would
        // silently replace it: a run stopped on the way leaves no staged name with a second
        // link, which leftBehind would name as not ours alone. Where the file system cannot,
        // link (which fails there too) and the staged name removed after.
        // A file at the name that was missing when read was made by another run meanwhile.
        auto refused = [&](int err) {
            return err == EEXIST && e.noneRead ? changedMeanwhile(e) : fail(e.path, err);
        };
        int moved = renameat2(d, tmp.c_str(), d, e.name.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return refused(errno);
        if (moved != 0 && linkat(d, tmp.c_str(), d, e.name.c_str(), 0) != 0) return refused(errno);
        e.placed = true;
        e.staged = moved != 0;
        if (g_hook) g_hook("named", i + 1, e.path);
        if (e.staged) unlinkat(d, tmp.c_str(), 0);
        e.staged = false;
    } else {
        if (e.replaces >= 0 && !stillRead(e)) return false;
        // A file replaced keeps a second name until the commit is done, so that a later failure
        // can put it back; the last to be placed needs none unless its mode is still to be set.
        struct stat st;
        bool there = fstatat(d, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (there && S_ISDIR(st.st_mode)) return fail(e.path, EISDIR);
        if (there && (!last || widen)) {
            unlinkat(d, saved.c_str(), 0);
            if (linkat(d, e.name.c_str(), d, saved.c_str(), 0) != 0) return fail(e.path, errno);
            e.saved = true;
        }
        if (g_hook) g_hook("name", i + 1, e.path);
        if (renameat(d, tmp.c_str(), d, e.name.c_str()) != 0) {
            int err = errno;
            if (e.saved) unlinkat(d, saved.c_str(), 0);
            e.saved = false;
            return fail(e.path, err);
        }
        e.placed = true;
        e.staged = false;
        if (g_hook) g_hook("named", i + 1, e.path);
    }
    // Through the descriptor, which is the file placed even if its name was swapped since; fsynced
    // so that the mode lasts. A crash before it leaves the file narrower than asked, never wider;
    // a failure takes it back, and puts back the file it replaced.
    if (widen && (fchmod(e.fd, (mode_t)e.mode) != 0 || fsync(e.fd) != 0)) {
        int err = errno;
        takeBack(e);
        return fail(e.path, err);
    }
    return true;
}

void StagedFiles::takeBack(Entry &e) {
    if (!e.placed) return;
    const int d = dirs_[e.dir].get();
    const std::string saved = savedName(e);
    struct stat st;
    bool ours =
        fstatat(d, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, e.dev, e.ino);
    if (e.saved) {
        if (!ours || renameat(d, saved.c_str(), d, e.name.c_str()) != 0)
            unlinkat(d, saved.c_str(), 0);
        e.saved = false;
    } else if (ours) {
        unlinkat(d, e.name.c_str(), 0);
    }
    e.placed = false;
}

bool StagedFiles::commit() {
    bool ok = writeLists();
    for (size_t i = 0; ok && i < entries_.size(); ++i) {
        if (g_hook) g_hook("place", i + 1, entries_[i].path);
        if (!place(i)) {
            while (i-- > 0) takeBack(entries_[i]);
            ok = false;
        }
    }
    if (ok && g_hook && !entries_.empty()) g_hook("placed", entries_.size(), entries_.back().path);
    if (ok)
        for (Entry &e : entries_) {
            if (e.saved) unlinkat(dirs_[e.dir].get(), savedName(e).c_str(), 0);
            e.saved = false;
        }
    for (const DirFd &d : dirs_) fsync(d.get());
    finish();
    return ok;
}

// Removes the names still staged or kept and the lists, then takes the signals held.
void StagedFiles::finish() {
    for (Entry &e : entries_) {
        const int d = dirs_[e.dir].get();
        if (e.staged) unlinkat(d, tmpName(e).c_str(), 0);
        if (e.saved) unlinkat(d, savedName(e).c_str(), 0);
        e.staged = e.saved = false;
    }
    for (size_t i : listed_) unlinkat(dirs_[i].get(), listName().c_str(), 0);
    listed_.clear();
    // The locks go only once the names are gone: a name seen unlocked is one a run left.
    for (Entry &e : entries_) {
        if (e.fd >= 0) close(e.fd);
        // Unlocked before it is closed: the caller's descriptor shares the lock.
        if (e.replaces >= 0) {
            flock(e.replaces, LOCK_UN);
            close(e.replaces);
        }
        e.fd = e.replaces = -1;
    }
    for (int fd : listFds_) close(fd);
    listFds_.clear();
    if (held_) {
        held_ = false;
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    }
}

namespace stagedFilesSeam {
void setHook(void (*hook)(const char *, size_t, const std::string &)) { g_hook = hook; }
}  // namespace stagedFilesSeam

}  // namespace krel
