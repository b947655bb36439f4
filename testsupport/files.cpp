// See files.h.
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace krel_test {

namespace {

// Returns true only when all `n` bytes were written and the close succeeded. On failure the old
// content is already gone, since the open truncates, and a partial file may remain.
bool write_all(const std::string &path, const void *data, size_t n) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, p + done, n - done);
        // Interrupted before any byte went out: `done` is unchanged, so the same rest is tried
        // again.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += (size_t)w;
    }
    // The close comes first in the test so that the descriptor is released even after a short
    // write; it can also report a write error that was delayed.
    return close(fd) == 0 && done == n;
}

}  // namespace

std::vector<std::string> dir_entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_text(const std::string &path, bool *ok) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool good = fd >= 0;
    char buf[65536];
    while (good) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) good = false;
        // Zero is the end of the file and leaves `good` set; an error has cleared it.
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
    if (fd >= 0) close(fd);
    // An error midway drops what was already read, so no caller takes a part for the whole.
    if (!good) out.clear();
    if (ok) *ok = good;
    return out;
}

std::vector<uint8_t> read_bytes(const std::string &path, bool *ok) {
    std::string s = read_text(path, ok);
    return std::vector<uint8_t>(s.begin(), s.end());
}

bool write_text(const std::string &path, const std::string &data) {
    return write_all(path, data.data(), data.size());
}

bool write_bytes(const std::string &path, const std::vector<uint8_t> &data) {
    return write_all(path, data.data(), data.size());
}

std::string chown_refused() {
    char path[] = "/tmp/krel-chown-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return std::string("no file to try chown on: ") + strerror(errno);
    // errno is kept at once, because close and unlink may change it before strerror needs it.
    const int err = fchown(fd, 65534, 65534) == 0 ? 0 : errno;
    close(fd);
    unlink(path);
    if (err == 0) return "";
    return std::string(
               "needs root that may give files to another account: chown to another "
               "account failed: ") +
           strerror(err);
}

}  // namespace krel_test
