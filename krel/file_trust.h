// Which key and setting files libkrel uses: only those that no account but the trusted ones
// could have put there or changed (README, "Install directory and logging group").
//
// The trusted accounts of a process are its own user, root and, where the install directory's
// group is one of the process's groups, the install directory's owner (the agents read the
// install owner's key files through that group). A file is used when it is a regular file, no
// symbolic link, owned by a trusted account and not writable by its group or others, and every
// directory on the way to it from "/" is owned by a trusted account and not writable by its
// group or others; a root-owned directory with the sticky bit (/tmp) passes, since no one can
// remove or rename there what another account made. Symbolic links on the way are followed;
// each lies in a directory already found trusted and must belong to a trusted account.
#ifndef KREL_FILE_TRUST_H
#define KREL_FILE_TRUST_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace krel {

// The accounts whose files and directories a check accepts.
struct Accounts {
    uid_t self = 0;
    bool withOwner = false;  // the install owner, in the group arrangement
    uid_t owner = 0;
    bool trusts(uid_t uid) const { return uid == self || uid == 0 || (withOwner && uid == owner); }
    // "this user (uid 1001), root or the install's owner (uid 1000)"
    std::string describe() const;
    // The same in few words: "uid 1001, root or uid 1000"
    std::string brief() const;
};

// "this user (root)", "this user (uid 1001)": the running user, as the refusals name it.
std::string thisUser();
// "uid 999 (mysql)", or "uid 999" for an account without a name: an account to run as.
std::string accountText(uid_t uid);
// This process's user, root and the install owner as above.
Accounts readerAccounts();
// This process's user and root only (krel_setup: a new install trusts no other account).
Accounts ownAccounts();

// unreadable: the system refused a look or an open (a permission, an I/O error), not this rule.
enum class Trust { usable, missing, refused, unreadable };

// Where a check failed, in few words: the file or directory, and its fault alone ("owned by uid
// 1000, not by uid 999 or root", "Permission denied"), for messages with little room.
struct Fault {
    std::string at, brief;
};

// A walk to the last component of path: every directory before it resolved and checked.
struct Walk {
    Trust result = Trust::refused;
    std::string real;     // the path with its links resolved (usable: the last component's)
    struct stat st = {};  // lstat of the last component (usable only)
    std::string why;      // refused, unreadable: the file or directory and the reason
    std::string rest;     // missing: the components after the missing one, joined by "/"
    Fault fault;          // the same in few words
};
Walk walkTo(const std::string &path, const Accounts &accounts);

// The reason a directory that exists cannot be trusted, or "" (st from lstat). what names it
// ("the directory /x").
std::string directoryFault(const std::string &what, const struct stat &st,
                           const Accounts &accounts);
// "writable by its group (mode 0775)", or "" when neither the group nor others may write.
std::string writableBy(mode_t mode);

// Checks a key or setting file by the rule above: usable (real names it, links resolved),
// missing (no such file, everything above it trusted), refused or unreadable (why).
Trust checkFile(const std::string &path, std::string &real, std::string &why);

// checkFile, then opens the file read-only and makes sure the descriptor is the file checked.
// The descriptor; or -1 with *result (may be null) saying why not, and why naming the file or
// directory and the reason (empty when the file is missing), in few words in *fault.
int openFile(const std::string &path, std::string &why, Trust *result = nullptr,
             Fault *fault = nullptr);

// Writes "libkrel: <why>" on standard error, once per distinct text, for the callers that
// answer with a code alone.
void reportRefusal(const std::string &why);

// openFile for those callers: a refused file is reported as "<path> cannot be used: <why>".
int openReported(const std::string &path, Trust &result);

}  // namespace krel

#endif
