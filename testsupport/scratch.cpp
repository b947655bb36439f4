// See scratch.h.
#include "scratch.h"

#include "failure.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace krel_test {

namespace {

// Empties the directory open as fd (closed here), relative to nothing but fd: a name swapped for
// a link while this runs is unlinked, not followed.
bool empty_dir(int fd) {
    DIR *d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    bool ok = true;
    for (const std::string &n : names) {
        if (unlinkat(dirfd(d), n.c_str(), 0) == 0 || errno == ENOENT) continue;
        int sub = openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0 && errno == EACCES && fchmodat(dirfd(d), n.c_str(), 0700, 0) == 0)
            sub = openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ok = sub >= 0 && empty_dir(sub) && unlinkat(dirfd(d), n.c_str(), AT_REMOVEDIR) == 0 && ok;
    }
    closedir(d);
    return ok;
}

}  // namespace

bool remove_tree(const std::string &path) {
    if (path.empty()) return true;
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    return empty_dir(fd) && rmdir(path.c_str()) == 0;
}

std::string make_scratch_dir(const std::string &prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(&tmpl[0]) != nullptr) return tmpl;
    KREL_TEST_FAILURE("mkdtemp " << tmpl << " failed");
    return "";
}

ScratchDir::ScratchDir(const std::string &prefix) : path_(make_scratch_dir(prefix)) {}

ScratchDir::~ScratchDir() {
    if (!remove_tree(path_)) fprintf(stderr, "scratch directory %s left behind\n", path_.c_str());
}

ScratchDir::ScratchDir(ScratchDir &&other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

ScratchDir &ScratchDir::operator=(ScratchDir &&other) noexcept {
    if (this != &other) {
        remove_tree(path_);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

}  // namespace krel_test
