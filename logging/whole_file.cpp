// Files of /dev/shm made whole before they have their names (see internal.h): a maker killed at
// any point leaves nothing, or the whole file, never a half-made one under a name that every
// later load would refuse.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace plk {

int make_whole_shm_file(const char *path, const void *data, size_t len, size_t size) {
    int fd = open("/dev/shm", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EOPNOTSUPP || errno == EISDIR ? ENOSYS : errno;
    int err = 0;
    if (fchmod(fd, 0660) != 0 || ftruncate(fd, (off_t)size) != 0) {
        err = errno;
    } else if (ssize_t w = len ? pwrite(fd, data, len, 0) : 0; w != (ssize_t)len) {
        err = w < 0 ? errno : ENOSPC;
    } else {
        // Linking a file without a name takes its /proc entry (or a privilege).
        char self[64];
        plk_snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) != 0)
            err = errno == ENOENT && access(self, F_OK) != 0 ? ENOSYS : errno;
    }
    close(fd);
    return err;
}

}  // namespace plk
