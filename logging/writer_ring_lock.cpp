// The writer's locks on its ring's objects: the shared memory and the semaphores. Loaders know
// the writer by its lock on the attach file; when that file is removed or replaced under its
// users, a loader finds a new one without a writer, and only these locks tell it that a writer
// still drains the ring. A loader that finds the writer on the attach file checks by them, too,
// that the objects it opened are the ones that writer drains.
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

std::vector<host_object> objects_of(plk_log_q *q) {
    std::vector<host_object> objects;
    ring_shm_object(q, &objects);
    ring_sem_objects(q, &objects);
    return objects;
}

// The object's name opened again while it still holds the object; -1 otherwise.
int reopen(const host_object &o, int flags) {
    int fd = open(o.path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != o.dev || st.st_ino != o.ino)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// 1: a writer holds the object's lock, 0: nobody does, -1: its name no longer holds it.
int held_by_writer(const host_object &o) {
    int fd = reopen(o, O_RDONLY);
    if (fd < 0) return -1;
    struct flock fl = first_byte(F_WRLCK);
    const bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    close(fd);
    return held ? 1 : 0;
}

}  // namespace

bool take_ring_locks(plk_log_q *q, std::vector<int> *fds) {
    for (const host_object &o : objects_of(q)) {
        // An object whose name is gone or another's is reached by no loader any more.
        int fd = reopen(o, O_RDWR);
        if (fd < 0) continue;
        struct flock fl = first_byte(F_WRLCK);
        if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
            PLK_REPORT(PLK_E_SEM, "%s: locked by another log writer", o.path.c_str());
            close(fd);
            return false;
        }
        fds->push_back(fd);
    }
    return true;
}

std::string ring_held_by_a_writer(plk_log_q *q) {
    for (const host_object &o : objects_of(q))
        if (held_by_writer(o) == 1) return o.path;
    return "";
}

std::string ring_not_the_writers(plk_log_q *q) {
    for (const host_object &o : objects_of(q))
        if (held_by_writer(o) != 1) return o.path;
    return "";
}

}  // namespace plk
