// The writer's lock on its ring's shared-memory object. Loaders know the writer by its lock on
// the attach file; when that file is removed or replaced under its users, a loader finds a new
// one without a writer, and only this lock tells it that a writer still drains the ring.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "writer_process.h"

namespace plk {

namespace {

struct flock first_byte(short type) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    return fl;
}

}  // namespace

bool take_ring_lock(plk_log_q *q, int *fd) {
    // A ring whose name is gone or another's is reached by no loader any more: nothing to lock.
    *fd = reopen_ring(q, O_RDWR);
    if (*fd < 0) return true;
    struct flock fl = first_byte(F_WRLCK);
    if (fcntl(*fd, F_OFD_SETLK, &fl) == 0) return true;
    close(*fd);
    *fd = -1;
    return false;
}

bool ring_writer_present(plk_log_q *q) {
    int fd = reopen_ring(q, O_RDONLY);
    if (fd < 0) return false;
    struct flock fl = first_byte(F_WRLCK);
    const bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    close(fd);
    return held;
}

}  // namespace plk
