// The attach file: its flock around every decision, its text, and the locks of its users and of
// the writer (see writer_process.h).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "writer_process.h"

namespace plk {

int64_t monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void back_off(int64_t *step_us, int64_t cap_us) {
    apr_sleep(*step_us);
    *step_us = *step_us * 2 < cap_us ? *step_us * 2 : cap_us;
}

namespace {

const off_t kUserByte = 0;
const off_t kWriterByte = 1;

struct flock byte_lock(short type, off_t at) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return fl;
}

// Whether another open file description holds a lock on the byte.
bool byte_held(int fd, off_t at) {
    struct flock fl = byte_lock(F_WRLCK, at);
    return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// The text is written whole in one call over the last, padded to this width after its line end:
// the file never passes through empty or half written, whenever its writer is killed.
const size_t kTextWidth = 128;

// The file's text; anything but "<holds> <namespace>\n" names no namespace. Any account of the
// group may write it, so it is read bounded and decides nothing but a refusal.
void read_text(int fd, uint64_t *holds, std::string *pid_ns) {
    char buf[kTextWidth + 1];
    ssize_t n = pread(fd, buf, kTextWidth, 0);
    *holds = 0;
    pid_ns->clear();
    if (n <= 0) return;
    buf[n] = '\0';
    char *end;
    *holds = strtoull(buf, &end, 10);
    if (end == buf || *end != ' ') return;
    const char *ns = end + 1, *nl = strchr(ns, '\n');
    if (nl && nl > ns) pid_ns->assign(ns, (size_t)(nl - ns));
}

uint64_t holds_now(int fd) {
    uint64_t holds;
    std::string ns;
    read_text(fd, &holds, &ns);
    return holds;
}

}  // namespace

std::string own_pid_namespace(int *err) {
    char ns[64] = {0};
    if (readlink("/proc/self/ns/pid", ns, sizeof ns - 1) > 0) return ns;
    if (err) *err = errno;
    return "";
}

bool attach_file_named(int fd) {
    struct stat named, held;
    return fstat(fd, &held) == 0 && lstat(PLK_ATTACH_FILE, &named) == 0 &&
           named.st_ino == held.st_ino && named.st_dev == held.st_dev;
}

attach_lock lock_attach_file(bool try_only, bool existing_only) {
    attach_lock a;
    const int64_t start = monotonic_ms();
    int64_t step = 100, since = start;  // `since`: when the flock was last seen to change hands
    for (;;) {
        // An existing file is opened as it is, a missing one made new: creating over another
        // user's file is what the kernel may refuse in a sticky directory, not opening it.
        // Without waiting: a FIFO planted under the name is refused, not waited on.
        const int flags = O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
        int fd = open(PLK_ATTACH_FILE, flags);
        bool made = false;
        if (fd < 0 && errno == ENOENT && !try_only && !existing_only) {
            fd = open(PLK_ATTACH_FILE, flags | O_CREAT | O_EXCL, 0660);
            made = fd >= 0;
            if (fd < 0 && errno == EEXIST) continue;  // made by another loader meanwhile
        }
        if (fd < 0) {
            if (errno != ENOENT && !try_only)
                PLK_REPORT(PLK_E_OPEN, "%s open error(%s)", PLK_ATTACH_FILE, strerror(errno));
            return a;
        }
        // The last user removes the file under its lock; opened just before that, it is gone
        // now, and the next open finds the name free or a new file under it.
        struct stat st;
        const bool stated = fstat(fd, &st) == 0;
        if (stated && st.st_nlink == 0) {
            close(fd);
            if (try_only) return a;
            if (int64_t waited = monotonic_ms() - start; waited >= kAttachHoldBoundMs) {
                PLK_REPORT(PLK_E_SEM, "%s removed under every open for %d ms", PLK_ATTACH_FILE,
                           (int)waited);
                return a;
            }
            back_off(&step, 10000);
            continue;
        }
        // Its locks decide who is a user and whether a writer runs: another user's file is not
        // used. A look reports nothing: a refusal is the loaders' to report.
        if (!stated && !try_only)
            PLK_REPORT(PLK_E_SEM, "%s refused: %s", PLK_ATTACH_FILE, strerror(errno));
        if (!stated || !trusted_stat(st, PLK_ATTACH_FILE, PLK_E_SEM, 1, try_only)) {
            close(fd);
            return a;
        }
        if (st.st_uid == geteuid()) set_shared_mode(fd);
        uint64_t seen = holds_now(fd);
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (try_only) {
                close(fd);
                return a;
            }
            // Holds that follow one another are each within their bound: only one holder that
            // keeps the lock for the whole bound is waited out.
            if (uint64_t now = holds_now(fd); now != seen) {
                seen = now;
                since = monotonic_ms();
            }
            if (int64_t held = monotonic_ms() - since; held >= kAttachHoldBoundMs) {
                PLK_REPORT(PLK_E_SEM, "%s not locked within %d ms: its holder kept it",
                           PLK_ATTACH_FILE, (int)held);
                close(fd);
                a.busy = true;
                return a;
            }
            back_off(&step, 10000);
        }
        // The last user removes the file under the lock: a lock on a removed file guards
        // nothing, so the file that holds the name now is opened and locked instead.
        if (!attach_file_named(fd)) {
            close(fd);
            continue;
        }
        a.fd = fd;
        a.created = made;
        read_text(fd, &a.holds, &a.pid_ns);
        write_attach_text(a, a.pid_ns);
        return a;
    }
}

void write_attach_text(const attach_lock &a, const std::string &pid_ns) {
    std::string text = std::to_string(a.holds + 1) + " " + pid_ns + "\n";
    if (text.size() > kTextWidth) text = std::to_string(a.holds + 1) + " \n";  // names none
    text.resize(kTextWidth, ' ');
    ssize_t w = pwrite(a.fd, text.data(), text.size(), 0);
    (void)w;
}

void unlock_attach_file(attach_lock *a) {
    if (a->fd < 0) return;
    flock(a->fd, LOCK_UN);
    close(a->fd);
    a->fd = -1;
}

bool users_present(int fd) { return byte_held(fd, kUserByte); }

bool writer_present(int fd) { return byte_held(fd, kWriterByte); }

int take_user_lock(int locked_fd) {
    // The same description as `locked_fd`, whose flock goes with its unlock: the lock stays
    // while this descriptor (or a forked child's copy) is open.
    int fd = fcntl(locked_fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return -1;
    struct flock fl = byte_lock(F_RDLCK, kUserByte);
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        PLK_REPORT(PLK_E_SEM, "%s: user lock not taken(%s)", PLK_ATTACH_FILE, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

bool take_writer_lock(int fd) {
    struct flock fl = byte_lock(F_WRLCK, kWriterByte);
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace plk
