// The new files of one operation, written under temporary names beside their places and put in
// place together at the end: an operation that fails before or while they are put in place
// leaves every place as it was (key pairs, certificates and the automatic-load store are never
// left half made).
#ifndef KREL_STAGED_FILES_H
#define KREL_STAGED_FILES_H

#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace krel {

class StagedFiles {
public:
    StagedFiles() = default;
    StagedFiles(const StagedFiles &) = delete;
    StagedFiles &operator=(const StagedFiles &) = delete;
    // The temporary files of an operation that did not commit are removed.
    ~StagedFiles();

    // Writes data (fsynced, with mode whatever the umask) under a temporary name beside path.
    // noReplace: the commit never replaces an existing file at path, it fails instead. false on
    // any failure, with failedPath() and failedErrno() saying where and why.
    bool add(const std::string &path, const void *data, size_t len, unsigned mode, bool noReplace);
    // Puts the files in place in the order they were added. On a failure the ones already in
    // place are taken back (a file replaced is restored) and false is returned.
    bool commit();

    const std::string &failedPath() const { return failedPath_; }
    int failedErrno() const { return failedErrno_; }

private:
    struct Entry {
        std::string path, tmp, saved;  // saved: the replaced file's second name, "" none
        bool noReplace = false, placed = false;
        dev_t dev = 0;
        ino_t ino = 0;  // the new file, so that taking it back removes only what we made
    };
    std::vector<Entry> entries_;
    std::string failedPath_;
    int failedErrno_ = 0;

    bool place(Entry &e);
    void takeBack(Entry &e);
    bool fail(const std::string &path, int err);
};

}  // namespace krel

#endif
