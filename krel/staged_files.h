// The new files of one operation, written under temporary names beside their places and put in
// place together at the end: an operation that fails before or while they are put in place
// leaves every place as it was (key pairs, certificates and the automatic-load store are never
// left half made). Each file is written through the descriptor of its directory, so a name on
// the way that is swapped for a link after the directory was checked leads nowhere.
//
// Stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT and the others that end a process unasked) are
// held from the first staged write until the files are in place, or until they are taken back
// and removed; a signal that came meanwhile is taken then and ends the process as it would have.
// A kill that cannot be held (SIGKILL) leaves the staged names, and from the moment the files
// start to be put in place a list of them, krel_commit.<pid>, in each directory; leftBehind
// names what such a run left and how to undo it. Each staged name and list is locked (flock)
// by its run until the run ends, so a run that still lives, stopped or not, is told apart from
// one that left its names behind.
#ifndef KREL_STAGED_FILES_H
#define KREL_STAGED_FILES_H

#include <signal.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "install_tree.h"

namespace krel {

// The name of a commit's list is this followed by the process number.
inline constexpr char kCommitListPrefix[] = "krel_commit.";

class StagedFiles {
public:
    StagedFiles() = default;
    StagedFiles(const StagedFiles &) = delete;
    StagedFiles &operator=(const StagedFiles &) = delete;
    // The temporary files of an operation that did not commit are removed.
    ~StagedFiles();

    // Writes data (fsynced) under a temporary name beside name in dir, open to its owner alone
    // until the commit has put it in place, then given mode (whatever the umask). noReplace:
    // the commit never replaces an existing file there, it fails instead.
    // owner: the new file takes its owner and group. replaces: a descriptor of the file at name
    // that the new one is made from, open since it was read (so that its inode number goes to no
    // other file meanwhile): the commit puts the new file only over that file, and fails with
    // replacedMeanwhile() when another is at the name by then or another run is putting its own
    // there; kNoneRead: the new file is made from none being there, and the commit fails the
    // same way when one is by then. false on any failure, with failedPath() and failedErrno()
    // saying where and why.
    static constexpr int kNoneRead = -2;
    bool add(const DirFd &dir, const std::string &name, const void *data, size_t len, unsigned mode,
             bool noReplace, const struct stat *owner = nullptr, int replaces = -1);
    // Puts the files in place in the order they were added. On a failure the ones already in
    // place are taken back (a file replaced is restored) and false is returned.
    bool commit();

    const std::string &failedPath() const { return failedPath_; }
    int failedErrno() const { return failedErrno_; }
    // The commit failed because a file given as read was replaced by another run meanwhile, or
    // one given as missing was made.
    bool replacedMeanwhile() const { return replacedMeanwhile_; }

    // What another process stopped while it staged or put in place its files left in dir, and
    // how to go on, in one sentence; "" when nothing. Names of another account are named as
    // such and not read, and so are a list or staged name of ours with a second link or a mode
    // that lets another account open it; a run that still lives is named so, with no step to
    // undo it.
    static std::string leftBehind(const DirFd &dir);

private:
    struct Entry {
        size_t dir = 0;  // in dirs_
        std::string name, path;
        bool noReplace = false, staged = false, placed = false, saved = false;
        bool noneRead = false;  // noReplace, as none was at name when it was read
        unsigned mode = 0;      // given as the file is put in place
        dev_t dev = 0;
        ino_t ino = 0;      // the new file, so that taking it back removes only what we made
        int fd = -1;        // held open, and so locked, until the end
        int replaces = -1;  // the file read at name, locked from its check to the end
    };
    std::vector<DirFd> dirs_;
    std::vector<Entry> entries_;
    std::vector<size_t> listed_;  // the directories given a list
    std::vector<int> listFds_;    // the lists, held open and so locked until the end
    std::string suffix_;          // ".<pid>"
    std::string failedPath_;
    int failedErrno_ = 0;
    bool replacedMeanwhile_ = false;
    bool held_ = false;
    sigset_t savedMask_;

    size_t dirOf(const DirFd &dir);
    std::string tmpName(const Entry &e) const { return e.name + ".tmp" + suffix_; }
    std::string savedName(const Entry &e) const { return e.name + ".old" + suffix_; }
    std::string listName() const;  // krel_commit.<pid>
    bool writeLists();
    bool place(size_t i);  // entries_[i]
    bool stillRead(const Entry &e);
    bool changedMeanwhile(const Entry &e);
    void takeBack(Entry &e);
    void finish();
    bool fail(const std::string &path, int err);
};

// Seam for the tests: hook is called with "stage" before each file is written, with "place"
// before each is put in place, "name" just before its name is made there and "named" just after
// (n counting from 1 in each, and the file's path), and with "placed" once all are (n the count,
// the last file's path).
namespace stagedFilesSeam {
void setHook(void (*hook)(const char *step, size_t n, const std::string &path));
}  // namespace stagedFilesSeam

}  // namespace krel

#endif
