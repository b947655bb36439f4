// Host-level helpers: permissions of shared objects and liveness of other processes.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace plk {

void set_shared_mode(int fd) {
    if (fd >= 0) fchmod(fd, 0660);
}

// glibc keeps a named semaphore "/x" as the file /dev/shm/sem.x.
void set_shared_sem_mode(const char *sem_name) {
    char path[256];
    plk_snprintf(path, sizeof path, "/dev/shm/sem.%s", sem_name + (sem_name[0] == '/'));
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        set_shared_mode(fd);
        close(fd);
    }
}

namespace {
// Reads /proc/<pid>/<what> into buf; false when the process does not exist.
bool read_proc(pid_t pid, const char *what, char *buf, size_t size) {
    char path[64];
    plk_snprintf(path, sizeof path, "/proc/%d/%s", (int)pid, what);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, buf, size - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    return true;
}
}  // namespace

bool pid_alive(pid_t pid) {
    if (pid <= 0) return false;
    char stat[512];
    if (!read_proc(pid, "stat", stat, sizeof stat)) return false;
    const char *paren = strrchr(stat, ')');  // the command name may itself hold blanks and parens
    return paren && paren[1] == ' ' && paren[2] != 'Z' && paren[2] != 'X';
}

bool pid_is_writer(pid_t pid) {
    char comm[64];
    if (!pid_alive(pid) || !read_proc(pid, "comm", comm, sizeof comm)) return false;
    comm[strcspn(comm, "\n")] = '\0';
    return strcmp(comm, PLK_WRITER_COMM) == 0;
}

}  // namespace plk
