// See staged_files.h.
#include "staged_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "install_tree.h"

namespace krel {

StagedFiles::~StagedFiles() {
    for (const Entry &e : entries_) {
        unlink(e.tmp.c_str());  // gone already after a rename
        if (!e.saved.empty()) unlink(e.saved.c_str());
    }
}

bool StagedFiles::fail(const std::string &path, int err) {
    failedPath_ = path;
    failedErrno_ = err;
    return false;
}

bool StagedFiles::add(const std::string &path, const void *data, size_t len, unsigned mode,
                      bool noReplace) {
    Entry e;
    e.path = path;
    e.tmp = path + ".tmp." + std::to_string((long)getpid());
    e.noReplace = noReplace;
    int fd = open(e.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(path, errno);
    struct stat st;
    bool ok = fchmod(fd, (mode_t)mode) == 0 && writeAll(fd, data, len) && fsync(fd) == 0 &&
              fstat(fd, &st) == 0;
    int err = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(e.tmp.c_str());
        return fail(path, err ? err : EIO);
    }
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    entries_.push_back(e);
    return true;
}

bool StagedFiles::place(Entry &e) {
    if (e.noReplace) {
        // link fails on an existing name, where rename would silently replace it.
        if (link(e.tmp.c_str(), e.path.c_str()) != 0) return fail(e.path, errno);
    } else {
        // Unless it is the last to be placed, a file replaced keeps a second name until the
        // commit is done, so that a later failure can put it back.
        struct stat st;
        bool exists = lstat(e.path.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) return fail(e.path, EISDIR);
        if (exists && &e != &entries_.back()) {
            e.saved = e.path + ".old." + std::to_string((long)getpid());
            unlink(e.saved.c_str());
            if (link(e.path.c_str(), e.saved.c_str()) != 0) {
                int err = errno;
                e.saved.clear();
                return fail(e.path, err);
            }
        }
        if (rename(e.tmp.c_str(), e.path.c_str()) != 0) {
            int err = errno;
            if (!e.saved.empty()) unlink(e.saved.c_str());
            e.saved.clear();
            return fail(e.path, err);
        }
    }
    e.placed = true;
    return true;
}

void StagedFiles::takeBack(Entry &e) {
    if (!e.placed) return;
    struct stat st;
    bool ours = lstat(e.path.c_str(), &st) == 0 && st.st_dev == e.dev && st.st_ino == e.ino;
    if (!e.saved.empty()) {
        if (!ours || rename(e.saved.c_str(), e.path.c_str()) != 0) unlink(e.saved.c_str());
        e.saved.clear();
    } else if (ours) {
        unlink(e.path.c_str());
    }
    e.placed = false;
}

bool StagedFiles::commit() {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (!place(entries_[i])) {
            while (i-- > 0) takeBack(entries_[i]);
            return false;
        }
    }
    std::set<std::string> dirs;
    for (Entry &e : entries_) {
        if (!e.saved.empty()) unlink(e.saved.c_str());
        e.saved.clear();
        dirs.insert(directoryOf(e.path));
    }
    for (const std::string &d : dirs) syncDirectory(d);
    return true;
}

}  // namespace krel
