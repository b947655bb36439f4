// See staged_files.h.
#include "staged_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace krel {

namespace {

void (*g_hook)(const char *, size_t, const std::string &) = nullptr;

// The signals whose default action ends a process and that come from outside it; the ones a
// fault raises (SIGSEGV ...) cannot be held.
const int kStopSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGALRM,
                            SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

const char kListPrefix[] = "krel_commit.";

bool sameFile(const struct stat &st, dev_t dev, ino_t ino) {
    return st.st_dev == dev && st.st_ino == ino;
}

// The number after prefix when name is prefix followed by digits alone, else -1.
long numberAfter(const std::string &name, size_t at) {
    if (at >= name.size() || name.size() - at > 9) return -1;
    for (size_t i = at; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return -1;
    return atol(name.c_str() + at);
}

// The process number of a staged or kept name of ours ("krel_x.key.tmp.123", ".old.123").
long stagedPid(const std::string &name) {
    if (name.compare(0, 5, "krel_") != 0) return -1;
    for (const char *mark : {".tmp.", ".old."}) {
        size_t at = name.rfind(mark);
        if (at != std::string::npos && at > 5) {
            long pid = numberAfter(name, at + 5);
            if (pid >= 0) return pid;
        }
    }
    return -1;
}

std::string joined(const std::vector<std::string> &items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// One file of a list an interrupted run left.
struct Listed {
    bool replaced = false;  // a file was at its place when the run began to put its files there
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
};

std::vector<Listed> readList(int dirFd, const std::string &name) {
    std::vector<Listed> files;
    int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return files;
    std::string text;
    char buf[4096];
    ssize_t n;
    while (text.size() < (64u << 10) && (n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, (size_t)n);
    close(fd);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        unsigned long long dev = 0, ino = 0;
        Listed f;
        if (!(fields >> kind >> dev >> ino) || fields.get() != ' ') continue;
        std::getline(fields, f.path);
        if (f.path.empty() || f.path[0] != '/' || (kind != "new" && kind != "replace")) continue;
        f.replaced = kind == "replace";
        f.dev = (dev_t)dev;
        f.ino = (ino_t)ino;
        files.push_back(f);
    }
    return files;
}

const char kRun[] = "an earlier run (process ";

// What the run pid left, said from its list: which files it put in place and how to undo them.
std::string fromList(const std::vector<Listed> &files, const std::string &pid) {
    std::vector<std::string> placed, notPlaced, steps, left;
    std::vector<bool> in;
    for (const Listed &f : files) {
        struct stat st;
        in.push_back(lstat(f.path.c_str(), &st) == 0 && sameFile(st, f.dev, f.ino));
        (in.back() ? placed : notPlaced).push_back(f.path);
    }
    // Undone file by file unless all are in place: then the run is done but for its clean-up.
    const bool undo = !notPlaced.empty();
    std::set<std::string> lists;
    for (size_t i = 0; i < files.size(); ++i) {
        const Listed &f = files[i];
        const std::string tmp = f.path + ".tmp." + pid, old = f.path + ".old." + pid;
        if (exists(tmp)) left.push_back(tmp);
        if (undo && in[i] && f.replaced && exists(old))
            steps.push_back("rename " + old + " to " + f.path);
        else if (undo && in[i] && !f.replaced)
            steps.push_back("remove " + f.path);
        else if (exists(old))
            left.push_back(old);
        lists.insert(directoryOf(f.path) + "/" + kListPrefix + pid);
    }
    for (const std::string &l : lists)
        if (exists(l)) left.push_back(l);
    const std::string run = kRun + pid + ") was stopped ";
    const std::string rest = "remove what it left (" + joined(left) + "), then run this again";
    if (notPlaced.empty())
        return run + "after it put its files in place (" + joined(placed) + "): " + rest;
    if (placed.empty()) return run + "before it put any of its files in place: " + rest;
    if (!left.empty()) steps.push_back("remove what it left (" + joined(left) + ")");
    std::string text = run + "while it put its files in place: " + joined(placed) +
                       (placed.size() == 1 ? " is" : " are") + " in place, " + joined(notPlaced) +
                       (notPlaced.size() == 1 ? " is" : " are") + " not; to undo it, ";
    for (size_t i = 0; i < steps.size(); ++i) text += (i == 0 ? "" : ", ") + steps[i];
    return text + ", then run this again";
}

}  // namespace

StagedFiles::~StagedFiles() { finish(); }

std::string StagedFiles::listName() const { return kListPrefix + suffix_.substr(1); }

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
                      unsigned mode, bool noReplace, const struct stat *owner) {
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
    e.noReplace = noReplace;
    e.dir = dirOf(dir);
    if (e.dir == dirs_.size()) return fail(e.path, errno);
    if (g_hook) g_hook("stage", entries_.size() + 1, e.path);
    const int dfd = dirs_[e.dir].get();
    const std::string tmp = tmpName(e);
    int fd = openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(e.path, errno);
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && owner && (owner->st_uid != st.st_uid || owner->st_gid != st.st_gid))
        ok = fchown(fd, owner->st_uid, owner->st_gid) == 0;
    // The mode after the owner: a change of owner may clear mode bits.
    ok = ok && fchmod(fd, (mode_t)mode) == 0 && writeAll(fd, data, len) && fsync(fd) == 0;
    int err = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlinkat(dfd, tmp.c_str(), 0);
        return fail(e.path, err ? err : EIO);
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
        if (!writeNewFile(dirs_[i], list.c_str(), text.data(), text.size(), 0600))
            return fail(dirs_[i].child(list), errno ? errno : EIO);
        listed_.push_back(i);
        fsync(dirs_[i].get());
    }
    return true;
}

bool StagedFiles::place(Entry &e, bool last) {
    const int d = dirs_[e.dir].get();
    const std::string tmp = tmpName(e), saved = savedName(e);
    if (e.noReplace) {
        // link fails on an existing name, where rename would silently replace it.
        if (linkat(d, tmp.c_str(), d, e.name.c_str(), 0) != 0) return fail(e.path, errno);
        e.placed = true;
        unlinkat(d, tmp.c_str(), 0);
        e.staged = false;
        return true;
    }
    // Unless it is the last to be placed, a file replaced keeps a second name until the commit
    // is done, so that a later failure can put it back.
    struct stat st;
    bool there = fstatat(d, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && S_ISDIR(st.st_mode)) return fail(e.path, EISDIR);
    if (there && !last) {
        unlinkat(d, saved.c_str(), 0);
        if (linkat(d, e.name.c_str(), d, saved.c_str(), 0) != 0) return fail(e.path, errno);
        e.saved = true;
    }
    if (renameat(d, tmp.c_str(), d, e.name.c_str()) != 0) {
        int err = errno;
        if (e.saved) unlinkat(d, saved.c_str(), 0);
        e.saved = false;
        return fail(e.path, err);
    }
    e.placed = true;
    e.staged = false;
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
        if (!place(entries_[i], i + 1 == entries_.size())) {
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
    if (held_) {
        held_ = false;
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    }
}

std::string StagedFiles::leftBehind(const DirFd &dir) {
    int fd = fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) close(fd);
        return std::string();
    }
    std::map<long, std::string> lists;
    std::map<long, std::vector<std::string>> staged;
    while (struct dirent *ent = readdir(d)) {
        const std::string name = ent->d_name;
        long pid = name.compare(0, sizeof kListPrefix - 1, kListPrefix) == 0
                       ? numberAfter(name, sizeof kListPrefix - 1)
                       : -1;
        if (pid >= 0)
            lists[pid] = name;
        else if ((pid = stagedPid(name)) >= 0)
            staged[pid].push_back(dir.child(name));
    }
    closedir(d);
    long pid = !lists.empty() ? lists.begin()->first : !staged.empty() ? staged.begin()->first : -1;
    if (pid < 0) return std::string();
    if (lists.count(pid)) {
        std::vector<Listed> files = readList(dir.get(), lists[pid]);
        if (!files.empty()) return fromList(files, std::to_string(pid));
        staged[pid].push_back(dir.child(lists[pid]));
    }
    // No list, or one cut short: the run was stopped before it put any file in place.
    std::vector<std::string> &names = staged[pid];
    std::sort(names.begin(), names.end());
    return kRun + std::to_string(pid) +
           ") was stopped before it put any of its files in place: remove what it left (" +
           joined(names) + "), then run this again";
}

namespace stagedFilesSeam {
void setHook(void (*hook)(const char *, size_t, const std::string &)) { g_hook = hook; }
}  // namespace stagedFilesSeam

}  // namespace krel
