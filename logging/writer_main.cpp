// The writer process's own life: its start report, its drain loop, its looks, and its end.
//
// Nothing accepted is thrown away with the ring: a writer that ends says so in the ring, and a
// producer that logs after that starts a new one; a writer that finds no user left writes what
// the ring holds before it removes the host's objects.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "writer.h"
#include "writer_process.h"

extern "C" {
void *g_proc_data = nullptr;
}

namespace {

volatile sig_atomic_t g_stop = 0;
int g_attach_fd = -1;         // the writer's own description of the attach file, with its lock
std::vector<int> g_ring_fds;  // its own descriptions of its ring's objects, with its locks

extern "C" void __plk_exit_s(int) { g_stop = 1; }  // only a flag: clean-up runs in the drain loop

int __regist_at_exit() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = __plk_exit_s;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGPWR}) sigaction(sig, &sa, nullptr);
    // A background process group: output to a terminal that stops those must not stop it.
    sa.sa_handler = SIG_IGN;
    for (int sig : {SIGPIPE, SIGHUP, SIGTTOU, SIGTTIN}) sigaction(sig, &sa, nullptr);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);  // a loader thread may have blocked signals
    return 1;
}

}  // namespace

namespace plk {

namespace {

bool has_stdout_appender() {
    for (plk_h_iter *it = plk_h_first(&plk_get_factory()->appenders); it; it = plk_h_next(it)) {
        void *v;
        plk_h_get_entry(it, nullptr, &v);
        const plk_appender *a = (const plk_appender *)v;
        if (a->type && strcmp(a->type->name, plk_appender_type_stdout.name) == 0) {
            plk_h_close(it);
            return true;
        }
    }
    return false;
}

// The writer keeps nothing of the loader's (a server's listening socket, its data files, its
// input and output, its user lock on the attach file) but its report socket, its pid file and
// standard error, where it reports; standard output stays only when an appender writes there.
// Its own files are opened after this.
void close_inherited(int keep_a, int keep_b) {
    const unsigned lo = (unsigned)(keep_a < keep_b ? keep_a : keep_b);
    const unsigned hi = (unsigned)(keep_a < keep_b ? keep_b : keep_a);
    if ((lo > 3 && close_range(3, lo - 1, 0) != 0) ||
        (hi > lo + 1 && close_range(lo + 1, hi - 1, 0) != 0) || close_range(hi + 1, ~0u, 0) != 0) {
        // A kernel older than close_range: the open descriptors are listed instead.
        std::vector<int> fds;
        if (DIR *d = opendir("/proc/self/fd")) {
            while (struct dirent *e = readdir(d)) {
                int fd = atoi(e->d_name);
                if (fd > 2 && fd != keep_a && fd != keep_b && fd != dirfd(d)) fds.push_back(fd);
            }
            closedir(d);
        }
        for (int fd : fds) close(fd);
    }
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    dup2(null, 0);
    if (!has_stdout_appender()) dup2(null, 1);
    if (null > 2) close(null);
}

// The file its starter holds locked: opened by name and known by its identity.
int open_own_attach_file(dev_t dev, ino_t ino) {
    int fd = open(PLK_ATTACH_FILE, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != dev || st.st_ino != ino)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// The loader's error callback and debug hook are its own code, which may take locks that its
// other threads held at the fork: the writer reports to standard error with write(2) instead,
// and to its users through the ring (which they pass on to their callbacks).
void writer_error(uint32_t code, const char *message) {
    char line[320];
    int n = plk_snprintf(line, sizeof line, "%s[%d]: %u %s\n", PLK_WRITER_COMM, (int)getpid(), code,
                         message);
    ssize_t w = write(2, line, (size_t)n);
    (void)w;
    if (g_proc_data) publish_writer_error((plk_log_q *)g_proc_data, code, message);
}

// Drains the ring and clears the writer's mark under the ring's lock once it is empty: a
// producer reads the mark under that lock after its push, so a record pushed before the clear is
// drained here and one pushed after it starts a new writer. Producers that never let the ring be
// empty (a few tries) have the mark cleared anyway, and what they add meanwhile waits for their
// next look or the last user's stop.
void leave_ring(plk_log_q *q, plk_event_fn event, plk_log_record *recs, uint32_t batch) {
    volatile queue_ctl *ctl = queue_ctl_of(q);
    for (int tries = 0; tries < 8; ++tries) {
        drain_all(q, event, recs, batch);
        if (!q->lock->try_wr_lock(q)) continue;
        const bool empty = queue_count(q) == 0;
        if (empty && ctl->writer == (uint32_t)getpid()) ctl->writer = 0;
        q->lock->wr_unlock(q);
        if (empty) return;
    }
    if (ctl->writer == (uint32_t)getpid()) ctl->writer = 0;
    drain_all(q, event, recs, batch);
}

[[noreturn]] void end(plk_log_q *q, bool orphaned) {
    // The queue's names stay while the ring has users: the last of them, or a writer left
    // without any, removes them under the attach lock, and a writer stopped while others are
    // attached is restarted on them.
    if (orphaned) remove_host_objects(q);
    remove_own_names();
    plk_fini();
    // Its locks go now, not with the process: a producer that finds the ring's mark cleared
    // looks for a writer at once, and the exit of a process can take a while (other threads,
    // an emulator's among them, keep its descriptors until they end).
    close(g_attach_fd);
    for (int fd : g_ring_fds) close(fd);
    _exit(1);
}

enum class orphan { no, named, unnamed };

// Whether the writer may end as the last of the ring's life: the attach lock is held (tried only:
// a loader that holds it is attaching or starting) and no user holds its lock. The lock stays
// held unless `no`. `unnamed`: the file was removed or replaced under its users, so no loader
// reaches this writer any more, and the names of the host are now those of the file named now.
orphan lock_if_orphaned() {
    if (users_present(g_attach_fd) || flock(g_attach_fd, LOCK_EX | LOCK_NB) != 0) return orphan::no;
    if (!users_present(g_attach_fd))
        return attach_file_named(g_attach_fd) ? orphan::named : orphan::unnamed;
    flock(g_attach_fd, LOCK_UN);
    return orphan::no;
}

}  // namespace

void writer_main(plk_event_fn event, plk_log_q *q, int report_fd, int pid_fd, dev_t attach_dev,
                 ino_t attach_ino) {
    prctl(PR_SET_NAME, PLK_WRITER_COMM, 0, 0, 0);
    time_zone_snapshot_only();  // the C library's time-zone lock may be lost with the fork
    plk_set_error_callback(writer_error);
    plk_set_debug(nullptr);
    __regist_at_exit();
    close_inherited(report_fd, pid_fd);
    plk_factory *f = plk_get_factory();
    f->flags &= ~(uint32_t)PLK_F_WRITER;
    f->plumed.state = nullptr;
    g_proc_data = q;
    // Known by its lock before it reports: once its starter lets the attach lock go, every
    // process finds it.
    int rc = 0;
    g_attach_fd = open_own_attach_file(attach_dev, attach_ino);
    if (g_attach_fd < 0 || !take_writer_lock(g_attach_fd)) {
        PLK_REPORT(PLK_E_SEM, "%s: writer lock not taken(%s)", PLK_ATTACH_FILE, strerror(errno));
        rc = PLK_E_SEM;
    } else if (!take_ring_locks(q, &g_ring_fds)) {
        rc = PLK_E_SEM;
    } else if (!hold_writer_names(pid_fd)) {
        rc = PLK_E_PID_FILE;
    } else {
        rc = appenders_init_all();
    }
    start_report rep = {rc, (int32_t)getpid()};
    queue_ctl *ctl = queue_ctl_of(q);
    if (rc == 0) ctl->writer = (uint32_t)getpid();  // before any loader logs
    if (rc != 0) {  // the next start must not take this writer for a live one
        close(g_attach_fd);
        for (int fd : g_ring_fds) close(fd);
    }
    // A starter that gave up on this start (it outlasted the bound) has closed its end: this
    // writer was never taken, and another may run by now, so it ends touching nobody's names.
    const bool taken = send(report_fd, &rep, sizeof rep, MSG_NOSIGNAL) == (ssize_t)sizeof rep;
    close(report_fd);
    if (rc != 0 || !taken) {
        uint32_t me = (uint32_t)getpid();
        __atomic_compare_exchange_n(&ctl->writer, &me, 0u, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_RELAXED);
        plk_fini();  // the starter removes what it made for this start
        _exit(1);
    }
    const uint32_t batch = batch_for(q->capacity);
    plk_log_record *recs = (plk_log_record *)calloc(batch, sizeof *recs);
    if (recs) memset(recs, 0, batch * sizeof *recs);  // its pages are faulted in now, not in a pop
    queue_touch(q);  // the mapping came through the fork without its page tables
    bool look = false;
    for (int64_t next_look = monotonic_ms() + kLookMs; !g_stop;) {
        int rc = drain_batch(q, event, recs, batch, true);
        if (rc != 0 && rc != PLK_E_QUEUE_EMPTY) plk_sleep(kWaitSliceMs);
        look = __atomic_exchange_n(&ctl->look_asked, 0u, __ATOMIC_ACQ_REL) != 0 || look;
        if (monotonic_ms() >= next_look) {
            next_look = monotonic_ms() + kLookMs;
            keep_names(q);
            look = true;
        }
        if (!look || g_stop) continue;
        // No user left: what the ring holds is written first, outside the attach lock (a loader
        // that comes meanwhile attaches to this writer), then the rest under it.
        if (users_present(g_attach_fd)) {
            look = false;
            continue;
        }
        drain_all(q, event, recs, batch);
        if (orphan o = lock_if_orphaned(); o != orphan::no) {
            leave_ring(q, event, recs, batch);
            free(recs);
            end(q, o == orphan::named);
        }
        // A loader holds the attach lock: it attaches (and then is seen), or starts nothing
        // while this writer holds its lock. Looked at again after the next slice.
        look = !users_present(g_attach_fd);
    }
    PLK_TRACE(">> received stop\n");
    leave_ring(q, event, recs, batch);  // nothing accepted is lost at shutdown
    free(recs);
    end(q, lock_if_orphaned() == orphan::named);
}

}  // namespace plk
