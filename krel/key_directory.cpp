// See key_directory.h.
#include "key_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_trust.h"
#include "krel/k3_keys.h"
#include "staged_files.h"

namespace krel {

namespace {

[[noreturn]] void fail(const std::string &what) { throw K3KeyForge::Exception(what); }

std::string modeText(mode_t mode) {
    char octal[8];
    snprintf(octal, sizeof octal, "%04o", (unsigned)(mode & 07777));
    return octal;
}

// Why this user cannot reach dir: the nearest directory above it that this user can examine is
// the one it may not enter.
std::string deniedAt(const std::string &dir) {
    std::string at = dir;
    char cwd[PATH_MAX];
    if (at[0] != '/' && getcwd(cwd, sizeof cwd)) at = std::string(cwd) + "/" + at;
    struct stat st;
    do at = directoryOf(at);
    while (stat(at.c_str(), &st) != 0 && at != "/");
    if (st.st_uid == geteuid())
        return "permission denied at " + at + " (mode " + modeText(st.st_mode) + ")";
    return "permission denied at " + at + ", which belongs to " + accountText(st.st_uid) +
           ", not to " + thisUser() + ": run this as that user";
}

// A name checked with its links resolved that is a link or no directory now was swapped since.
std::string swapped(const std::string &path, const struct stat &st) {
    if (S_ISLNK(st.st_mode)) return path + " is a symbolic link now (it was none when checked)";
    if (!S_ISDIR(st.st_mode)) return path + " is not a directory";
    return std::string();
}

// Key files and the lists of a stopped run go only where no other account can make, rename or
// remove a name, a sticky directory such as /tmp included: "" when path (st) is such a place.
std::string openToOthers(const std::string &path, const struct stat &st) {
    std::string by = writableBy(st.st_mode);
    if (by.empty()) return by;
    return path + " is " + by + "; key files go only to a directory no other account can " +
           "write in";
}

// Only this user's own directory takes key files: its owner may make, rename or remove names in
// it whatever its mode, as a list of a stopped run for the next run to follow.
void checkMine(const std::string &named, const struct stat &st) {
    if (st.st_uid != geteuid())
        fail(named + " belongs to " + accountText(st.st_uid) + ", not to " + thisUser() +
             ": run this as that user");
}

// The directory, reached again, is judged as when it was checked: still this user's and open
// to no other account. between: the checks a caller makes between those two.
DirJudge judgeKeyDirectory(const DirJudge &between = nullptr) {
    return [between](const std::string &path, const struct stat &s) {
        std::string fault = swapped(path, s);
        if (fault.empty() && s.st_uid != geteuid()) fault = path + " belongs to another user now";
        if (fault.empty() && between) fault = between(path, s);
        return fault.empty() ? openToOthers(path, s) : fault;
    };
}

void checkLeftBehind(const DirFd &dir, const std::string &named) {
    std::string left = StagedFiles::leftBehind(dir);
    if (!left.empty()) fail("in " + named + ", " + left);
}

}  // namespace

DirFd openKeyDirectory(const std::string &dir, const char *what) {
    const std::string named = std::string("the ") + what + " " + dir;
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) != 0) {
        if (!dir.empty() && errno == EACCES) fail(named + " cannot be reached: " + deniedAt(dir));
        fail(named + " does not exist");
    }
    if (!S_ISDIR(st.st_mode)) fail(named + " does not exist");
    checkMine(named, st);
    // The walk to a name inside it checks the directory and every one above, links resolved.
    const Accounts accounts = readerAccounts();
    Walk w = walkTo(dir + "/krel_site.key", accounts);
    if (w.result == Trust::refused || w.result == Trust::unreadable)
        fail(named + " cannot be used: " + w.why);
    auto judgeAbove = [&](const std::string &path, const struct stat &s) {
        std::string fault = swapped(path, s);
        return fault.empty() ? directoryFault("the directory " + path, s, accounts) : fault;
    };
    auto readersCheck = [&](const std::string &path, const struct stat &s) {
        return directoryFault("the directory " + path, s, accounts);
    };
    DirFd out;
    std::string why;
    if (openDirectory(directoryOf(w.real), judgeAbove, judgeKeyDirectory(readersCheck), out, why) !=
        Reach::opened)
        fail(named + " cannot be used: " + why);
    if (faccessat(out.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        fail(named + " is not writable by " + thisUser());
    checkLeftBehind(out, named);
    return out;
}

DirFd openKeyFileDirectory(const std::string &keyFile) {
    const std::string named = "the directory of the key file " + keyFile;
    const std::string dir = directoryOf(keyFile);
    char *real = realpath(dir.c_str(), nullptr);
    if (!real) {
        if (errno == ENOENT || errno == ENOTDIR)
            fail("the key file " + keyFile + " does not exist");
        fail(named + " cannot be reached: " + strerror(errno));
    }
    const std::string path = real;
    free(real);
    // Judged by its owner as a directory of new keys is, whoever owns the key file.
    struct stat st;
    if (stat(path.c_str(), &st) == 0) checkMine(named, st);
    DirFd out;
    std::string why;
    if (openDirectory(path, swapped, judgeKeyDirectory(), out, why) != Reach::opened)
        fail(named + " cannot be used: " + why);
    if (faccessat(out.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        fail(named + " is not writable by " + thisUser());
    checkLeftBehind(out, named);
    return out;
}

}  // namespace krel
