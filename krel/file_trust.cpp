// See file_trust.h.
#include "file_trust.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <vector>

#include "internal.h"

namespace krel {

namespace {

// As the kernel's own bound on links in one lookup.
const int kMaxLinks = 40;

// The effective group is asked first because getgroups need not list it. A failing getgroups
// counts as no membership, which narrows the trusted accounts and never widens them.
bool inGroup(gid_t gid) {
    if (getegid() == gid) return true;
    int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups((size_t)n);
    n = getgroups(n, groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[(size_t)i] == gid) return true;
    return false;
}

// Pushes the components of path onto todo so that the first one is taken next; "" and "."
// change nothing and are dropped.
void pushComponents(const std::string &path, std::vector<std::string> &todo) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string c = path.substr(at, slash - at);
        if (!c.empty() && c != ".") parts.push_back(c);
        at = slash + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

std::string uidText(uid_t uid) { return "uid " + std::to_string((unsigned long)uid); }

std::string userText(uid_t self) {
    return self == 0 ? "this user (root)" : "this user (" + uidText(self) + ")";
}

// "/a/b" gives "/a" and "/a" gives "", the walk's form of "/". For "" rfind finds nothing and the
// result is "" again, so ".." at the root stays there.
std::string parentOf(const std::string &dir) { return dir.substr(0, dir.rfind('/')); }

std::string shown(const std::string &dir) { return dir.empty() ? "/" : dir; }

std::string ownerBrief(uid_t uid, const Accounts &accounts) {
    return "owned by " + uidText(uid) + ", not by " + accounts.brief();
}

// A directory's fault as directoryFault finds it, in few words.
std::string directoryBrief(const struct stat &st, const Accounts &accounts) {
    // Tests the owner before the mode, as directoryFault does, so the short and the full text name
    // the same fault. Call it only after directoryFault has found one.
    if (!accounts.trusts(st.st_uid)) return ownerBrief(st.st_uid, accounts);
    return writableBy(st.st_mode);
}

// A failure of the walk at a file or directory: its reason in full and in few words.
void failAt(Walk &w, const std::string &at, const std::string &brief, const std::string &why) {
    // Leaves w.result alone: a Walk starts as refused, so only failures of the system need to set
    // unreadable themselves.
    w.why = why;
    w.fault.at = at;
    w.fault.brief = brief;
}

// The target of the link at path (st its lstat), which lies in a directory found trusted, that
// only trusted accounts can change; in a sticky one (/tmp) the link's owner may still replace
// it, so it must be a trusted account's too, whatever the kernel's own rule for such links
// says. false with w failed when it is not or cannot be read.
bool linkTarget(const std::string &path, const struct stat &st, const Accounts &accounts, Walk &w,
                std::string &target) {
    if (!accounts.trusts(st.st_uid)) {
        failAt(w, path, ownerBrief(st.st_uid, accounts),
               "the symbolic link " + path + " belongs to " + uidText(st.st_uid) + ", not to " +
                   accounts.describe());
        return false;
    }
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    // readlink cuts a long target without an error, so a count that fills the buffer is treated as
    // too long rather than followed in part. It also adds no terminator, hence the assign by
    // length below.
    if (n < 0 || (size_t)n >= sizeof buf) {
        w.result = Trust::unreadable;
        const std::string reason = n < 0 ? strerror(errno) : "target too long";
        failAt(w, path, "cannot read the link: " + reason,
               "cannot read the link " + path + ": " + reason);
        return false;
    }
    target.assign(buf, (size_t)n);
    return true;
}

// Adds the rules for the file itself to walkTo's rules for the directories above it. An empty
// w.why after the tests means the file passed; a reason there turns the result into refused.
Trust judgeFile(const std::string &path, Walk &w) {
    Accounts accounts = readerAccounts();
    w = walkTo(path, accounts);
    if (w.result != Trust::usable) return w.result;
    const std::string what = "the file " + w.real;
    std::string open = writableBy(w.st.st_mode);
    w.fault.at = w.real;
    // walkTo hands back the last component as lstat saw it, so a link in that place is refused
    // even when its target would pass. Links earlier in the path are followed.
    if (S_ISLNK(w.st.st_mode)) {
        w.why = what + " is a symbolic link";
        w.fault.brief = "a symbolic link";
    } else if (!S_ISREG(w.st.st_mode)) {
        w.why = w.real + " is not a regular file";
        w.fault.brief = "not a regular file";
    } else if (!accounts.trusts(w.st.st_uid)) {
        w.why = what + " belongs to " + uidText(w.st.st_uid) + ", not to " + accounts.describe();
        w.fault.brief = ownerBrief(w.st.st_uid, accounts);
    } else if (!open.empty()) {
        w.why = what + " is " + open;
        w.fault.brief = open;
    }
    if (!w.why.empty()) w.result = Trust::refused;
    return w.result;
}

}  // namespace

std::string thisUser() { return userText(geteuid()); }

// Any failure of the lookup, including an entry too big for buf, just leaves the name out.
std::string accountText(uid_t uid) {
    std::string text = uidText(uid);
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        text += std::string(" (") + found->pw_name + ")";
    return text;
}

// other drops an owner that is already named as this user or root. With self 999 and owner 1000
// the text is "uid 999, root or uid 1000"; with self 0 and owner 1000 it is "root or uid 1000".
std::string Accounts::brief() const {
    std::string me = self == 0 ? "root" : uidText(self);
    bool other = withOwner && owner != self && owner != 0;
    if (self == 0) return other ? me + " or " + uidText(owner) : me;
    return other ? me + ", root or " + uidText(owner) : me + " or root";
}

std::string Accounts::describe() const {
    std::string me = userText(self);
    bool other = withOwner && owner != self && owner != 0;
    if (self == 0) return other ? me + " or the install's owner (" + uidText(owner) + ")" : me;
    return other ? me + ", root or the install's owner (" + uidText(owner) + ")" : me + " or root";
}

Accounts ownAccounts() {
    Accounts a;
    a.self = geteuid();
    return a;
}

// The owner is added only when the install directory is set, can be examined and has a group this
// process belongs to. Otherwise the result equals ownAccounts().
Accounts readerAccounts() {
    Accounts a = ownAccounts();
    std::string home = installDir();
    struct stat st;
    if (!home.empty() && stat(home.c_str(), &st) == 0 && inGroup(st.st_gid)) {
        a.withOwner = true;
        a.owner = st.st_uid;
    }
    return a;
}

std::string writableBy(mode_t mode) {
    bool group = (mode & S_IWGRP) != 0, others = (mode & S_IWOTH) != 0;
    if (!group && !others) return std::string();
    char octal[8];
    // The mask drops the file type bits: st_mode 0100664 prints as 0664 and is reported as
    // writable by its group.
    snprintf(octal, sizeof octal, "%04o", (unsigned)(mode & 07777));
    const char *who = group && others ? "its group and others" : group ? "its group" : "others";
    return std::string("writable by ") + who + " (mode " + octal + ")";
}

std::string directoryFault(const std::string &what, const struct stat &st,
                           const Accounts &accounts) {
    if (!accounts.trusts(st.st_uid))
        return what + " belongs to " + uidText(st.st_uid) + ", not to " + accounts.describe();
    // In a root-owned sticky directory no account removes or renames another's entries.
    bool stickyRoot = (st.st_mode & S_ISVTX) && st.st_uid == 0;
    // Mode 1777 passes when root owns the directory, but the same mode on a directory of another
    // trusted account is a fault, because stickyRoot needs both.
    std::string open = writableBy(st.st_mode);
    if (!open.empty() && !stickyRoot) return what + " is " + open;
    return std::string();
}

Walk walkTo(const std::string &path, const Accounts &accounts) {
    Walk w;
    std::vector<std::string> todo;
    if (path.empty()) {
        failAt(w, "", "an empty path", "an empty path");
        return w;
    }
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) {
            w.result = Trust::unreadable;
            failAt(w, ".", strerror(errno),
                   std::string("the current directory cannot be found: ") + strerror(errno));
            return w;
        }
        // The current directory goes on top of the stack so that it is walked first. For "conf/x"
        // in "/home/u" the components come off as home, u, conf, x, and the directories above the
        // starting point are checked too.
        pushComponents(path, todo);
        pushComponents(cwd, todo);
    } else {
        pushComponents(path, todo);
    }
    // cur: the directory reached so far with its links resolved, "" for "/".
    std::string cur;
    struct stat st;
    if (lstat("/", &st) != 0) {
        w.result = Trust::unreadable;
        failAt(w, "/", strerror(errno), std::string("cannot examine /: ") + strerror(errno));
        return w;
    }
    w.why = directoryFault("the directory /", st, accounts);
    if (!w.why.empty()) {
        w.fault = Fault{"/", directoryBrief(st, accounts)};
        return w;
    }
    int links = 0;
    while (!todo.empty()) {
        std::string c = todo.back();
        todo.pop_back();
        // Taken after the pop and before a link's target is pushed, so it is true only for the
        // final component.
        bool last = todo.empty();
        // cur and everything above it are checked already, so ".." goes back to a checked one.
        std::string next = c == ".." ? parentOf(cur) : cur + "/" + c;
        if (lstat(shown(next).c_str(), &st) != 0) {
            if (errno == ENOENT) {
                w.result = Trust::missing;
                w.real = next;
                w.why.clear();
                for (auto it = todo.rbegin(); it != todo.rend(); ++it)
                    w.rest += (w.rest.empty() ? "" : "/") + *it;
            } else {
                w.result = Trust::unreadable;
                failAt(w, shown(next), strerror(errno),
                       "cannot examine " + shown(next) + ": " + strerror(errno));
            }
            return w;
        }
        if (last) {
            w.result = Trust::usable;
            w.real = shown(next);
            w.st = st;
            return w;
        }
        if (S_ISLNK(st.st_mode)) {
            std::string t;
            if (!linkTarget(next, st, accounts, w, t)) return w;
            // Ends a cycle of links: 40 are followed, and the 41st refuses the path.
            if (++links > kMaxLinks) {
                failAt(w, path, "too many symbolic links",
                       "too many symbolic links on the way to " + path);
                return w;
            }
            // An absolute target starts again from "/", a relative one from cur, the directory
            // that holds the link. For /a/l pointing to "../b", cur is "/a", ".." leads to "/" and
            // the walk goes on to /b. cur must not move to the link itself.
            if (!t.empty() && t[0] == '/') cur.clear();
            pushComponents(t, todo);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            failAt(w, next, "not a directory", next + " is not a directory");
            return w;
        }
        w.why = directoryFault("the directory " + shown(next), st, accounts);
        if (!w.why.empty()) {
            w.fault = Fault{shown(next), directoryBrief(st, accounts)};
            return w;
        }
        // cur advances only after the directory has passed, which is what lets ".." return to it
        // without doubt.
        cur = next;
    }
    // Only "/" itself (or a path that resolves to it) ends here.
    w.result = Trust::usable;
    w.real = shown(cur);
    lstat(w.real.c_str(), &w.st);
    return w;
}

// real is written only for a usable file; otherwise the caller's string keeps its old value.
Trust checkFile(const std::string &path, std::string &real, std::string &why) {
    Walk w;
    Trust t = judgeFile(path, w);
    why = w.why;
    if (t == Trust::usable) real = w.real;
    return t;
}

int openFile(const std::string &path, std::string &why, Trust *result, Fault *fault) {
    Walk w;
    Trust t = judgeFile(path, w);
    int fd = -1;
    if (t == Trust::usable) {
        // The name may have changed since the check: O_NOFOLLOW fails on a link now in its place,
        // and O_NONBLOCK keeps the open from waiting on a FIFO.
        fd = open(w.real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            int e = errno;
            // A file that vanished between check and open is reported as missing, like one that
            // was never there, and so leaves why empty.
            t = e == ENOENT ? Trust::missing : Trust::unreadable;
            if (e != ENOENT)
                failAt(w, w.real, strerror(e), "cannot open " + w.real + ": " + strerror(e));
        }
    }
    struct stat now;
    // Device and inode together identify a file. If they differ from the lstat of the walk, the
    // descriptor belongs to something that was never judged, so it is closed and the file refused.
    if (fd >= 0 &&
        (fstat(fd, &now) != 0 || now.st_dev != w.st.st_dev || now.st_ino != w.st.st_ino)) {
        close(fd);
        fd = -1;
        t = Trust::refused;
        failAt(w, w.real, "replaced while it was checked",
               "the file " + w.real + " was replaced while it was checked");
    }
    if (t == Trust::missing) w.fault = Fault{w.real, "does not exist"};
    why = w.why;
    if (fault) *fault = w.fault;
    if (result) *result = t;
    return fd;
}

void reportRefusal(const std::string &why) {
    // Remembered by hash in a small ring: a refusal met on every call is written once, and the
    // memory stays bounded whatever the callers meet.
    static std::mutex lock;
    static size_t seen[16];
    static unsigned count = 0;
    size_t h = std::hash<std::string>()(why);
    {
        std::lock_guard<std::mutex> hold(lock);
        unsigned n = count < 16 ? count : 16;
        for (unsigned i = 0; i < n; ++i)
            if (seen[i] == h) return;
        // Once 16 texts are held, the next one (count 16) takes slot 0 and pushes out the oldest,
        // which would be written again if met later. Printing happens after the lock is released,
        // so a slow standard error does not hold up other threads here.
        seen[count++ % 16] = h;
    }
    fprintf(stderr, "libkrel: %s\n", why.c_str());
    fflush(stderr);
}

int openReported(const std::string &path, Trust &result) {
    std::string why;
    int fd = openFile(path, why, &result);
    // Only a refusal is reported here; for a missing or unreadable file the caller has result
    // alone to go by.
    if (result == Trust::refused) reportRefusal(path + " cannot be used: " + why);
    return fd;
}

}  // namespace krel
