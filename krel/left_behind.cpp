// StagedFiles::leftBehind: what a stopped run left in a directory, read from the names there and
// its list (see staged_files.h). The list and the names are this user's alone or not read at all,
// a path the list names is followed only where a list of the same run confirms it, and a run
// that still holds its locks is no stopped one.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "staged_files.h"

namespace krel {

namespace {

const size_t kListBound = 64u << 10;

// The number after prefix when name is prefix followed by digits alone, else -1.
long numberAfter(const std::string &name, size_t at) {
    if (at >= name.size() || name.size() - at > 9) return -1;
    for (size_t i = at; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return -1;
    return atol(name.c_str() + at);
}

// The process number of a staged or kept name of ours ("krel_x.key.tmp.123", ".old.123"); *kept
// says which.
long stagedPid(const std::string &name, bool *kept) {
    if (name.compare(0, 5, "krel_") != 0) return -1;
    for (const char *mark : {".tmp.", ".old."}) {
        size_t at = name.rfind(mark);
        if (at != std::string::npos && at > 5) {
            long pid = numberAfter(name, at + 5);
            if (pid < 0) continue;
            *kept = mark[1] == 'o';
            return pid;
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

// A run makes its lists and staged names with one link each and for itself alone (a staged
// file takes its mode only once its name is in place, and a key file moves to its name in one
// step where the file system allows it). One of ours with a second link may be another account's
// file linked in where that account may write a name (it need only be able to write the file),
// or one of ours linked in from elsewhere; one that other accounts may open may hold their lock.
// Either is named, never read: the reason, or "" for a file that is ours alone.
std::string notOursAlone(const struct stat &st) {
    std::string why;
    if (st.st_nlink != 1) why = std::to_string((unsigned long long)st.st_nlink) + " hard links";
    if (st.st_mode & 077) {
        char mode[16];
        snprintf(mode, sizeof mode, "mode %04o", (unsigned)(st.st_mode & 07777));
        why += (why.empty() ? "" : ", ") + std::string(mode);
    }
    return why;
}

// One name looked at: whose it is, whether it is ours alone, whether a live run holds its lock,
// and (asked) its text.
struct Look {
    bool found = false, mine = false, locked = false;
    uid_t owner = 0;
    std::string shared;  // notOursAlone's reason
    std::string text;
};

enum class Want { owner, lock, text };

// A kept name (want: owner) is the file a run replaced, with that file's mode, and its old name
// too until the new file takes it; its run never locks it, so it is not opened.
Look look(int dirFd, const std::string &name, Want want) {
    Look l;
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return l;
    l.found = true;
    l.owner = st.st_uid;
    l.mine = st.st_uid == geteuid();
    if (!l.mine || !S_ISREG(st.st_mode) || want == Want::owner) return l;
    l.shared = notOursAlone(st);
    if (!l.shared.empty()) return l;
    int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return l;
    // Judged by what was opened: the name may have been swapped since the look.
    const bool same = fstat(fd, &st) == 0 && st.st_uid == geteuid() && S_ISREG(st.st_mode);
    if (same) l.shared = notOursAlone(st);
    if (!same || !l.shared.empty()) {
        l.owner = st.st_uid;
        l.mine = same;  // ours still, but not ours alone
        close(fd);
        return l;
    }
    l.locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    char buf[4096];
    ssize_t n;
    while (want == Want::text && l.text.size() < kListBound && (n = read(fd, buf, sizeof buf)) > 0)
        l.text.append(buf, (size_t)n);
    close(fd);
    return l;
}

// One file of a list an interrupted run left.
struct Listed {
    bool replaced = false;  // a file was at its place when the run began to put its files there
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
};

std::vector<Listed> parseList(const std::string &text) {
    std::vector<Listed> files;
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

// The first listed path that is neither in the list's own directory nor confirmed by the list of
// the same run in its directory, this user's and saying the same (a commit over two
// directories lists all its files in each); "" when there is none.
std::string unfollowed(const DirFd &dir, const std::string &list, const std::string &text,
                       const std::vector<Listed> &files) {
    struct stat here, there;
    if (fstat(dir.get(), &here) != 0) return files.empty() ? "" : files[0].path;
    std::map<std::string, bool> confirmed;
    for (const Listed &f : files) {
        const std::string d = directoryOf(f.path), base = f.path.substr(f.path.rfind('/') + 1);
        if (base.empty() || base == "." || base == "..") return f.path;
        if (stat(d.c_str(), &there) == 0 && there.st_dev == here.st_dev &&
            there.st_ino == here.st_ino)
            continue;
        auto at = confirmed.find(d);
        if (at == confirmed.end()) {
            int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            Look other;
            if (fd >= 0) {
                other = look(fd, list, Want::text);
                close(fd);
            }
            at = confirmed.emplace(d, other.mine && other.shared.empty() && other.text == text)
                     .first;
        }
        if (!at->second) return f.path;
    }
    return std::string();
}

const char kRun[] = "an earlier run (process ";

// What the run pid left, said from its list: which files it put in place and how to undo them.
std::string fromList(const std::vector<Listed> &files, const std::string &pid) {
    std::vector<std::string> placed, notPlaced, steps, left;
    std::vector<bool> in;
    for (const Listed &f : files) {
        struct stat st;
        in.push_back(lstat(f.path.c_str(), &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino);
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
        lists.insert(directoryOf(f.path) + "/" + kCommitListPrefix + pid);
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

// A run that still holds its names: it is stopped (SIGTSTP, SIGSTOP) or at work, and finishes
// or takes back its files itself once it goes on; nothing of it is to be undone.
std::string live(long pid) {
    const std::string p = std::to_string(pid);
    char path[64], buf[512] = {};
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    bool stopped = false;
    if (FILE *f = fopen(path, "re")) {
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        buf[n] = '\0';
        // The state follows the name, which may hold blanks and parentheses.
        const char *end = strrchr(buf, ')');
        stopped = end && end[1] == ' ' && (end[2] == 'T' || end[2] == 't');
    }
    if (stopped)
        return "a run (process " + p + ") is stopped while it writes its files: let it go on " +
               "(kill -CONT " + p + ") and wait for it to end, or end it (kill -KILL " + p +
               "), then run this again";
    return "a run (process " + p + ") is still writing its files: wait for it to end, or end " +
           "it (kill " + p + "), then run this again";
}

// The names of one run found in a directory.
struct Run {
    std::vector<std::string> staged;  // paths
    std::string list, text;           // the list's name and text, if there is one
    bool live = false;
};

}  // namespace

std::string StagedFiles::leftBehind(const DirFd &dir) {
    int fd = fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) close(fd);
        return std::string();
    }
    std::map<long, Run> runs;
    // Names never read: another account's, and ours that may hold what another account put there.
    std::vector<std::string> others, shared;
    const size_t prefix = sizeof kCommitListPrefix - 1;
    while (struct dirent *ent = readdir(d)) {
        const std::string name = ent->d_name;
        long pid = name.compare(0, prefix, kCommitListPrefix) == 0 ? numberAfter(name, prefix) : -1;
        const bool isList = pid >= 0;
        bool kept = false;
        if (!isList) pid = stagedPid(name, &kept);
        if (pid < 0) continue;
        Look l = look(dir.get(), name, isList ? Want::text : kept ? Want::owner : Want::lock);
        if (l.found && !l.mine) {
            others.push_back(dir.child(name) + " (uid " + std::to_string((long)l.owner) + ")");
            continue;
        }
        if (!l.shared.empty()) {
            shared.push_back(dir.child(name) + " (" + l.shared + ")");
            continue;
        }
        Run &r = runs[pid];
        r.live = r.live || l.locked;
        if (isList) {
            r.list = name;
            r.text = l.text;
        } else {
            r.staged.push_back(dir.child(name));
        }
    }
    closedir(d);
    if (!others.empty() || !shared.empty()) {
        std::sort(others.begin(), others.end());
        std::sort(shared.begin(), shared.end());
        std::string text;
        if (!others.empty())
            text = joined(others) + (others.size() == 1 ? " is" : " are") + " another account's";
        if (!shared.empty())
            text += (text.empty() ? "" : " and ") + joined(shared) +
                    (shared.size() == 1 ? " is" : " are") + " not this user's alone";
        const bool one = others.size() + shared.size() == 1;
        return text + ": " + (one ? "it is" : "they are") + " not read; remove " +
               (one ? "it" : "them") + ", then run this again";
    }
    if (runs.empty()) return std::string();
    // A run with a list first: it may have files in place.
    auto first = std::find_if(runs.begin(), runs.end(),
                              [](const auto &r) { return !r.second.list.empty(); });
    if (first == runs.end()) first = runs.begin();
    const long pid = first->first;
    Run &r = first->second;
    if (r.live) return live(pid);
    if (!r.list.empty()) {
        std::vector<Listed> files = parseList(r.text);
        const std::string outside = unfollowed(dir, r.list, r.text, files);
        if (!outside.empty())
            return dir.child(r.list) + " names " + outside + ", outside " + dir.path() +
                   ", which no list of that run there confirms: the list is not followed; " +
                   "remove it, then run this again";
        if (!files.empty()) return fromList(files, std::to_string(pid));
        r.staged.push_back(dir.child(r.list));
    }
    // No list, or one cut short: the run was stopped before it put any file in place.
    std::sort(r.staged.begin(), r.staged.end());
    return kRun + std::to_string(pid) +
           ") was stopped before it put any of its files in place: remove what it left (" +
           joined(r.staged) + "), then run this again";
}

}  // namespace krel
