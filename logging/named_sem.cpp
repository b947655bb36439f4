// The host's named semaphores (the ring's four and the writer marker), made and opened here
// rather than by sem_open. The C library makes a semaphore under a temporary name
// ("/dev/shm/sem.XXXXXX") and then links it to its own: a process killed in between leaves the
// temporary for good. Ours is written whole before it has its name (whole_file.cpp). The
// file is what the C library's would be, so sem_open and sem_unlink work on these names as ever.
#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "internal.h"

namespace {

const char kShmDir[] = "/dev/shm";

// A semaphore made by sem_open (another program's, an older build's) has two links for a moment.
const nlink_t kSemLinks = 2;

}  // namespace

namespace plk {

std::string sem_path(const char *sem_name) {
    return std::string(kShmDir) + "/sem." + (sem_name + (sem_name[0] == '/'));
}

namespace {

// The C library's way, for a loader without /proc (a chroot or sandbox) or a /dev/shm without
// files that have no name: killed inside it, such a loader may leave its temporary behind.
int make_by_sem_open(const char *name, unsigned value) {
    sem_t *s = sem_open(name, O_CREAT | O_EXCL, 0660, value);
    if (s == SEM_FAILED) return errno;
    sem_close(s);
    int fd = open(sem_path(name).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) set_shared_mode(fd);
    if (fd >= 0) close(fd);
    return 0;
}

}  // namespace

int make_shared_sem(const char *name, unsigned value) {
    sem_t made;
    memset(&made, 0, sizeof made);
    if (sem_init(&made, 1, value) != 0) return errno;
    int err = make_whole_shm_file(sem_path(name).c_str(), &made, sizeof made, sizeof made);
    return err == ENOSYS ? make_by_sem_open(name, value) : err;
}

sem_t *shared_sem_open(const char *name, unsigned value, bool *refused, struct stat *opened) {
    *refused = false;
    if (int err = make_shared_sem(name, value); err == 0) {
        note_made(made_sem, name);
    } else if (err != EEXIST) {
        PLK_REPORT(PLK_E_SEM, "sem_open[sem:%s, error:%s]", name, strerror(err));
        return nullptr;
    }
    // Mapped from the descriptor that was checked, so the object checked is the object used.
    std::string path = sem_path(name);
    int fd = open_trusted(path.c_str(), O_RDWR, PLK_E_SEM, refused, kSemLinks);
    if (fd < 0) {
        if (!*refused)
            PLK_REPORT(PLK_E_SEM, "sem_open[sem:%s, error:%s]", name, "removed while opened");
        return nullptr;
    }
    // Ours are linked whole: a shorter file under the name is no semaphore of ours, and mapped it
    // would fault (SIGBUS) at the first use.
    struct stat st;
    void *addr = MAP_FAILED;
    if (fstat(fd, &st) == 0 && (size_t)st.st_size >= sizeof(sem_t)) {
        addr = mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (opened) *opened = st;
    } else {
        *refused = true;
        PLK_REPORT(PLK_E_SEM, "%s refused: smaller than a semaphore", path.c_str());
    }
    close(fd);
    return addr == MAP_FAILED ? nullptr : (sem_t *)addr;
}

void shared_sem_close(sem_t *s) {
    if (s) munmap(s, sizeof(sem_t));
}

int shared_sem_state(const char *name) {
    bool refused;
    int fd = open_trusted(sem_path(name).c_str(), O_RDONLY, PLK_E_SEM, &refused, kSemLinks);
    if (fd >= 0) close(fd);
    return fd >= 0 ? 1 : refused ? -1 : 0;
}

}  // namespace plk
