// Making an install's directories and files through descriptors. Every directory is reached from
// "/" one name at a time without following a link and judged on the descriptor held, and a
// directory that was missing is made with mkdir, which refuses a name that has appeared since:
// a name another account swaps for a link after a check cannot lead the writes elsewhere.
#ifndef KREL_INSTALL_TREE_H
#define KREL_INSTALL_TREE_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace krel {

// An open directory with the path it was reached by (for messages); closed when destroyed.
class DirFd {
public:
    DirFd() = default;
    DirFd(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    DirFd(DirFd &&o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
    DirFd &operator=(DirFd &&o) noexcept;
    DirFd(const DirFd &) = delete;
    DirFd &operator=(const DirFd &) = delete;
    ~DirFd();
    int get() const { return fd_; }
    const std::string &path() const { return path_; }
    // The path of name inside this directory.
    std::string child(const std::string &name) const;

private:
    int fd_ = -1;
    std::string path_;
};

// Judges what was found at a path (st from fstat, or from lstat for what is no directory):
// "" to go on, else the reason it is refused.
using DirJudge = std::function<std::string(const std::string &path, const struct stat &st)>;

enum class Reach { opened, missing, refused };

// Opens the directory name inside parent without following a link and judges it. missing for
// a name that does not exist; refused with *why for one the judge refuses (a link or anything
// but a directory is judged by its lstat) or that cannot be opened.
Reach openDir(const DirFd &parent, const std::string &name, const DirJudge &judge, DirFd &out,
              std::string &why);

// Makes name inside parent, which was missing when it was checked: a name that has appeared
// since (a link, or anything else) is refused, so is a new directory that is not this user's
// own; it gets mode whatever the umask.
bool makeDir(const DirFd &parent, const std::string &name, mode_t mode, DirFd &out,
             std::string &why);

// Reaches the directory path (absolute, with no link in it: its links were resolved when it was
// checked) from "/": the directories that exist are opened and judged (the last by judgeLast),
// then the missing ones are made with mode. false with *why on any refusal or failure; nothing
// is made before every directory that exists on the way has passed.
bool reachDirectory(const std::string &path, const DirJudge &judgeAbove, const DirJudge &judgeLast,
                    mode_t mode, DirFd &out, std::string &why);

// Opens the directory path (absolute, with no link in it) from "/" as reachDirectory does, but
// makes nothing: missing, with *why naming the first directory on the way that does not exist.
Reach openDirectory(const std::string &path, const DirJudge &judgeAbove, const DirJudge &judgeLast,
                    DirFd &out, std::string &why);

// Writes all of data to fd, across short writes and interruptions.
bool writeAll(int fd, const void *data, size_t len);

// The directory that holds path: "." for a bare name, "/" for a name in the root.
std::string directoryOf(const std::string &path);
// Makes the names just given in directory dir last (fsync of the directory); failures are
// ignored, as the files themselves are already written.
void syncDirectory(const std::string &dir);

// Writes a new file name inside dir, never over anything that exists there and never through a
// link, with mode whatever the umask. false on any failure, nothing left behind.
bool writeNewFile(const DirFd &dir, const char *name, const void *data, size_t len, mode_t mode);

// Seams for the tree's own tests; nothing else calls them.
namespace installTreeSeam {
// Called with the path of each directory just before it is made.
void setBeforeMake(void (*hook)(const std::string &path));
}  // namespace installTreeSeam

}  // namespace krel

#endif
