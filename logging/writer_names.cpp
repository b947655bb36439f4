// The writer's names: the marker semaphore and the pid file, how a pid is confirmed as the
// writer's before it is signalled, and the times of the host's names (see writer_process.h).
#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "writer_process.h"

namespace plk {

namespace {

// Names older than this are made new by the writer's look: cleaners of /tmp that go by age
// (days, by access or change time) never find them old while it runs.
const time_t kRefreshAfterS = 3600;

int g_pid_fd = -1;     // in the writer: its pid file, locked until it ends
struct stat g_marker;  // in the writer: its marker's file as its starter left it
bool g_marker_known = false;

// What the start being prepared made itself: only that goes when the start fails.
bool g_made_marker = false, g_made_pid_file = false;

struct flock whole_file(short type) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return fl;
}

// The process holding the writer's lock on the pid file open as `fd`: its pid, 0 when nobody
// holds it, -1 when its holder is out of this PID namespace's sight.
pid_t lock_holder(int fd) {
    struct flock fl = whole_file(F_WRLCK);
    if (fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return 0;
    return fl.l_pid > 0 ? fl.l_pid : -1;
}

bool same_file(int fd, const char *path) {
    struct stat held, named;
    return fstat(fd, &held) == 0 && lstat(path, &named) == 0 && held.st_ino == named.st_ino &&
           held.st_dev == named.st_dev;
}

bool lock_and_write_pid(int fd) {
    struct flock fl = whole_file(F_WRLCK);
    char buf[32];
    int n = plk_snprintf(buf, sizeof buf, "%d", (int)getpid());
    if (fcntl(fd, F_SETLK, &fl) != 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, buf, (size_t)n, 0) != n) {
        PLK_REPORT(PLK_E_PID_FILE, "%s not locked or written(%s)", PLK_PID_FILE, strerror(errno));
        return false;
    }
    return true;
}

void refresh_if_old(const char *path, time_t now) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (now - st.st_atime > kRefreshAfterS || now - st.st_mtime > kRefreshAfterS))
        futimens(fd, nullptr);
    close(fd);
}

}  // namespace

int prepare_writer_names(int *pid_fd) {
    *pid_fd = -1;
    g_made_marker = g_made_pid_file = false;
    // A marker left by a writer that was killed is taken over as it is: in sticky /dev/shm
    // only its maker may remove it, and it says no more than that a writer ran.
    if (int err = make_shared_sem(PLK_MARKER_NAME, 0); err == 0) {
        g_made_marker = true;
    } else if (err != EEXIST) {
        PLK_REPORT(PLK_E_SEM, "sem_open[sem:%s, error:%s]", PLK_MARKER_NAME, strerror(err));
        return PLK_E_SEM;
    } else if (shared_sem_state(PLK_MARKER_NAME) < 0) {
        return PLK_E_SEM;
    }
    // So is a pid file nobody holds: the writer locks it and writes its pid over the old one.
    for (int tries = 0; tries < 8; ++tries) {
        int fd = open(PLK_PID_FILE, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd >= 0) {
            set_shared_mode(fd);
            g_made_pid_file = true;
            *pid_fd = fd;
            return 0;
        }
        if (errno != EEXIST) {
            PLK_REPORT(PLK_E_OPEN, "%s file open error(%s)", PLK_PID_FILE, strerror(errno));
            return PLK_E_OPEN;
        }
        bool refused;
        fd = open_trusted(PLK_PID_FILE, O_RDWR, PLK_E_PID_FILE, &refused);
        if (fd < 0 && refused) return PLK_E_PID_FILE;
        if (fd < 0) continue;  // removed meanwhile
        if (pid_t holder = lock_holder(fd); holder != 0) {
            // A writer that this attach file does not know: its file was removed or replaced
            // under it, and it ends once its users have.
            PLK_REPORT(PLK_E_PID_FILE,
                       "%s refused: locked by process[pid:%d], a log writer on a removed or "
                       "replaced %s, whose users still run; loads work again once they have "
                       "ended",
                       PLK_PID_FILE, (int)holder, PLK_ATTACH_FILE);
            close(fd);
            return PLK_E_PID_FILE;
        }
        *pid_fd = fd;
        return 0;
    }
    PLK_REPORT(PLK_E_PID_FILE, "%s refused: replaced under every open", PLK_PID_FILE);
    return PLK_E_PID_FILE;
}

void unmake_writer_names() {
    if (g_made_marker) sem_unlink(PLK_MARKER_NAME);
    if (g_made_pid_file) unlink(PLK_PID_FILE);
    g_made_marker = g_made_pid_file = false;
}

bool hold_writer_names(int fd) {
    g_marker_known = lstat(sem_path(PLK_MARKER_NAME).c_str(), &g_marker) == 0;
    g_pid_fd = fd;
    return lock_and_write_pid(fd);
}

void keep_names(plk_log_q *q) {
    // Removed under the writer (by a cleaner, by hand): made again, so the writer can still be
    // found by it. Another file under the name is left alone.
    struct stat named;
    if (g_pid_fd >= 0 && lstat(PLK_PID_FILE, &named) != 0 && errno == ENOENT) {
        int fd = open(PLK_PID_FILE, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd >= 0) {
            set_shared_mode(fd);
            if (lock_and_write_pid(fd)) {
                close(g_pid_fd);
                g_pid_fd = fd;
            } else {
                unlink(PLK_PID_FILE);
                close(fd);
            }
        }
    }
    const time_t now = time(nullptr);
    if (g_pid_fd >= 0) {
        struct stat st;
        if (fstat(g_pid_fd, &st) == 0 &&
            (now - st.st_atime > kRefreshAfterS || now - st.st_mtime > kRefreshAfterS))
            futimens(g_pid_fd, nullptr);
    }
    refresh_if_old(sem_path(PLK_MARKER_NAME).c_str(), now);
    refresh_if_old(PLK_ATTACH_FILE, now);
    // The registry holds copies of the kinds: these are known by their operations.
    if (q->storage && q->storage->init == plk_log_storage_posix_shm.init)
        refresh_if_old((std::string("/dev/shm") + kRingShm).c_str(), now);
    if (q->lock && q->lock->init == plk_log_rwlock_sem.init)
        for (const char *s : {kRingLockSem, kRingEmptySem, kRingFillSem, kRingWakeSem})
            refresh_if_old(sem_path(s).c_str(), now);
}

void remove_own_names() {
    // A marker made since by another writer (after a cleaner took this one's) stays.
    struct stat named;
    if (g_marker_known && lstat(sem_path(PLK_MARKER_NAME).c_str(), &named) == 0 &&
        named.st_dev == g_marker.st_dev && named.st_ino == g_marker.st_ino)
        sem_unlink(PLK_MARKER_NAME);
    // Told by the file it holds, not by opening the name: closing any other descriptor of the
    // file would drop the lock.
    if (g_pid_fd >= 0 && same_file(g_pid_fd, PLK_PID_FILE)) unlink(PLK_PID_FILE);
}

void remove_stale_names() {
    sem_unlink(PLK_MARKER_NAME);
    unlink(PLK_PID_FILE);
}

pid_t confirmed_writer_pid() {
    bool refused;
    int fd = open_trusted(PLK_PID_FILE, O_RDONLY, PLK_E_PID_FILE, &refused);
    if (fd < 0) return 0;
    pid_t holder = lock_holder(fd);
    close(fd);
    return holder > 0 ? holder : 0;
}

bool writer_elsewhere() {
    bool refused;
    int fd = open_trusted(PLK_PID_FILE, O_RDONLY, PLK_E_PID_FILE, &refused);
    if (fd < 0) return false;
    const pid_t holder = lock_holder(fd);
    char buf[32];
    ssize_t n = holder > 0 ? pread(fd, buf, sizeof buf - 1, 0) : 0;
    close(fd);
    if (holder <= 0) return holder < 0;
    if (n <= 0) return false;  // being written
    buf[n] = '\0';
    char *end;
    const long written = strtol(buf, &end, 10);
    return end != buf && written > 0 && written != holder;
}

int kill_confirmed_writer(pid_t pid) {
    // Opened first, then confirmed: the lock holder is alive after the open, so the pidfd names
    // that very process however soon its pid is reused afterwards.
    int pfd = (int)syscall(SYS_pidfd_open, pid, 0);
    if (pfd < 0 && errno != ENOSYS) return errno;
    if (confirmed_writer_pid() != pid) {
        if (pfd >= 0) close(pfd);
        return ESRCH;
    }
    // Without pidfds (a kernel before 5.3) the pid is signalled right after its confirmation.
    int rc = pfd >= 0 ? (int)syscall(SYS_pidfd_send_signal, pfd, SIGKILL, nullptr, 0)
                      : kill(pid, SIGKILL);
    int err = rc == 0 ? 0 : errno;
    if (pfd >= 0) close(pfd);
    return err;
}

}  // namespace plk
