// Writer mode "process": one detached writer process per host, started by the first process
// that loads the library and shared by every later one.
//
// Host objects: the marker semaphore, the pid file, the attach file, and the queue (its shared
// memory and semaphores). The attach file is locked (flock) around every start, attach and stop
// decision, so two loaders never both start a writer, and it lists the pids of the attached
// processes. The writer holds a lock on its pid file for its whole life: a marker or pid file
// whose lock nobody holds is stale and replaced, never obeyed; one that neither this user nor a
// member of its logging group made is refused (plk::trusted_object). The kernel drops both kinds
// of lock when their holder dies.
//
// One rule keeps a loader, its queue and its writer together: the queue's names are opened only
// under the attach file's lock, and removed only under it, by the last attached process to
// leave, once the writer has ended. So the queue a loader opens is the one the writer it finds
// (or starts) drains, and stays so while any attached process lives; a writer never removes
// the names itself, so one that is killed is restarted on the same queue. A child forked by an
// attached process keeps its parent's queue while the parent is still attached, and opens it
// anew when the parent has left meanwhile.
//
// Nothing accepted is thrown away with the queue: a writer that ends says so in the ring, and a
// producer that logs after that starts a new one; the last user's stop has what a killed writer
// left written before the names go; and a writer whose users all ended without leaving (killed,
// or their stop could not have the lock) writes what is left and removes the names itself.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <dirent.h>

#include "internal.h"
#include "writer.h"

extern "C" {
void *g_proc_data = nullptr;
}

namespace {

const int kAttachBoundMs = 10000;
const int kStartBoundMs = 10000;
const int kStopBoundMs = 60000;
const int kOrphanLookMs = 2000;  // how often a writer looks whether any user still lives

int g_stop_bound_ms = kStopBoundMs;  // plk_set_stop_bound

volatile sig_atomic_t g_stop = 0;
bool g_forking_writer = false;  // our own forks of the writer are not users of it
pid_t g_attached_as = 0;        // the pid this process's load listed (a forked child's parent's)

struct proc_state {
    apr_pool_t *pool;
};

// What the writer reports of its start, and, first or second (rc kForked), what the process
// that forked it reports of that fork.
struct start_report {
    int32_t rc;
    int32_t pid;
};
const int32_t kForked = -1;

int64_t monotonic_ms(clockid_t clock = CLOCK_MONOTONIC) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Waits for a short while that doubles from 100 us up to `cap_us`: the host's lock files and
// the writer's exit take well under a millisecond, and loaders that start together would
// otherwise each sleep a whole step behind one another. The bounds these waits serve are read
// from the clock: on a busy host a sleep lasts longer than asked.
void back_off(int64_t *step_us, int64_t cap_us) {
    apr_sleep(*step_us);
    *step_us = *step_us * 2 < cap_us ? *step_us * 2 : cap_us;
}

// Whether the attach file's name still holds the file whose status is `st`: a lock on a file the
// last user removed guards nothing.
bool attach_file_named(const struct stat &st) {
    struct stat now;
    return lstat(PLK_ATTACH_FILE, &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev;
}

// The locked attach file, or -1 (reported); `busy` is set when another process held the lock
// for the whole bound. Without `wait`, -1 (unreported) at once when the lock cannot be had now.
int lock_attach_file(bool *busy = nullptr, bool wait = true) {
    const int64_t start = monotonic_ms();
    int64_t step = 100;
    auto waited_ms = [start] { return monotonic_ms() - start; };
    if (busy) *busy = false;
    for (;;) {
        // An existing file is opened as it is, a missing one made new: creating over another
        // user's file is what the kernel may refuse in a sticky directory, not opening it.
        // Without waiting: a FIFO planted under the name is refused, not waited on.
        const int flags = O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
        int fd = open(PLK_ATTACH_FILE, flags);
        if (fd < 0 && errno == ENOENT) fd = open(PLK_ATTACH_FILE, flags | O_CREAT | O_EXCL, 0660);
        if (fd < 0 && errno == EEXIST) continue;  // made by another loader meanwhile
        if (fd < 0) {
            PLK_REPORT(PLK_E_OPEN, "%s open error(%s)", PLK_ATTACH_FILE, strerror(errno));
            return -1;
        }
        // The last user removes the file under its lock; opened just before that, it is gone
        // now, and the next open finds the name free or a new file under it.
        struct stat st;
        const bool stated = fstat(fd, &st) == 0;
        if (stated && st.st_nlink == 0) {
            close(fd);
            if (!wait) return -1;
            if (int64_t waited = waited_ms(); waited >= kAttachBoundMs) {
                PLK_REPORT(PLK_E_SEM, "%s removed under every open for %d ms", PLK_ATTACH_FILE,
                           (int)waited);
                return -1;
            }
            back_off(&step, 10000);
            continue;
        }
        // Its pids decide which writer is signalled and when: another user's file is not read.
        if (!stated) PLK_REPORT(PLK_E_SEM, "%s refused: %s", PLK_ATTACH_FILE, strerror(errno));
        if (!stated || !plk::trusted_stat(st, PLK_ATTACH_FILE, PLK_E_SEM)) {
            close(fd);
            return -1;
        }
        if (st.st_uid == geteuid()) plk::set_shared_mode(fd);
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (!wait) {
                close(fd);
                return -1;
            }
            if (int64_t waited = waited_ms(); waited >= kAttachBoundMs) {
                PLK_REPORT(PLK_E_SEM, "%s not locked within %d ms", PLK_ATTACH_FILE, (int)waited);
                close(fd);
                if (busy) *busy = true;
                return -1;
            }
            back_off(&step, 10000);
        }
        // The last user removes the file under the lock: a lock on a removed file guards
        // nothing, so the file that holds the name now is opened and locked instead.
        if (attach_file_named(st)) return fd;
        close(fd);
    }
}

void unlock_attach_file(int fd) {
    flock(fd, LOCK_UN);
    close(fd);
}

// Attached pids, live ones only. The file is not trusted: anything but decimal pids is skipped.
std::vector<pid_t> read_attached(int fd) {
    std::vector<pid_t> pids;
    char buf[65536];
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return pids;
    buf[n] = '\0';
    for (char *p = buf; *p;) {
        char *end;
        long v = strtol(p, &end, 10);
        if (end == p) {
            ++p;
            continue;
        }
        if (v > 0 && v < 0x7fffffff && plk::pid_alive((pid_t)v) &&
            std::find(pids.begin(), pids.end(), (pid_t)v) == pids.end())
            pids.push_back((pid_t)v);
        p = end;
    }
    return pids;
}

void write_attached(int fd, const std::vector<pid_t> &pids) {
    std::string text;
    for (pid_t p : pids) text += std::to_string(p) + "\n";
    if (ftruncate(fd, 0) == 0 && !text.empty()) {
        ssize_t w = pwrite(fd, text.data(), text.size(), 0);
        (void)w;
    }
}

bool marker_exists() { return plk::shared_sem_state(PLK_MARKER_NAME) != 0; }

// The writer holds a write lock on its pid file for its whole life. The kernel drops it when the
// writer ends, however it ends, and tells who holds it: so a pid file left by a dead writer is
// never taken for a live one, even with its pid reused, and nothing of /proc is read (hidepid
// hides the processes of other accounts, and those that are not dumpable).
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

// The host's writer as found: its pid and its pid file, open, so that its end is seen on the
// very file it locked.
struct writer_ref {
    pid_t pid = 0;  // 0: none runs (a stale marker counts as none); < 0: a refusal's code, negated
    int fd = -1;    // open while pid > 0
    writer_ref() = default;
    writer_ref(writer_ref &&o) noexcept : pid(o.pid), fd(o.fd) { o.fd = -1; }
    writer_ref &operator=(writer_ref &&) = delete;
    ~writer_ref() {
        if (fd >= 0) close(fd);
    }
    // Still running: its lock is held, by the process it was found as.
    bool runs() const { return fd >= 0 && lock_holder(fd) == pid; }
};

// A marker or pid file that is refused (a link, a file that this user or its logging group did
// not make) is reported: it would name the process that every loader attaches to and signals.
writer_ref live_writer(bool quiet = false) {
    writer_ref w;
    int marker = plk::shared_sem_state(PLK_MARKER_NAME);
    if (marker <= 0) {
        w.pid = marker < 0 ? -PLK_E_SEM : 0;
        return w;
    }
    if (!quiet) PLK_TRACE("already running the process\n");
    bool refused;
    int fd = plk::open_trusted(PLK_PID_FILE, O_RDONLY, PLK_E_PID_FILE, &refused);
    if (fd < 0) {
        if (refused) w.pid = -PLK_E_PID_FILE;
        return w;
    }
    pid_t holder = lock_holder(fd);
    if (holder < 0) {
        PLK_REPORT(PLK_E_PID_FILE, "%s refused: locked by a writer of another PID namespace",
                   PLK_PID_FILE);
        w.pid = -PLK_E_PID_FILE;
    } else if (holder > 0) {
        w.pid = holder;
        w.fd = fd;
        return w;
    }
    close(fd);
    return w;
}

// A writer that is gone (killed, or never started) takes its marker and pid file with it.
void remove_writer_names() {
    sem_unlink(PLK_MARKER_NAME);
    unlink(PLK_PID_FILE);
}

int g_pid_fd = -1;  // the writer's own pid file, locked until it ends

// Told by the file it holds, not by opening the name: closing any other descriptor of the file
// would drop the lock.
void remove_pid_file_if_mine() {
    struct stat mine, named;
    if (g_pid_fd >= 0 && fstat(g_pid_fd, &mine) == 0 && lstat(PLK_PID_FILE, &named) == 0 &&
        mine.st_ino == named.st_ino && mine.st_dev == named.st_dev)
        unlink(PLK_PID_FILE);
}

extern "C" void __plk_exit_s(int) { g_stop = 1; }  // only a flag: clean-up runs in the drain loop

int __regist_at_exit() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = __plk_exit_s;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGPWR}) sigaction(sig, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);  // a loader thread may have blocked signals
    return 1;
}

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
// input and output) but its report pipe and standard error, where it reports; standard output
// stays only when an appender writes there. Its own files are opened after this.
void close_inherited(int keep) {
    if (close_range(3, (unsigned)keep - 1, 0) != 0 ||
        close_range((unsigned)keep + 1, ~0u, 0) != 0) {
        // A kernel older than close_range: the open descriptors are listed instead.
        std::vector<int> fds;
        if (DIR *d = opendir("/proc/self/fd")) {
            while (struct dirent *e = readdir(d)) {
                int fd = atoi(e->d_name);
                if (fd > 2 && fd != keep && fd != dirfd(d)) fds.push_back(fd);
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

// False when the pid file cannot be made and locked: a writer that others cannot find must not
// run. It is made new: whatever holds the name now (another user's file, a link) is not written.
// It stays open, and locked, until the writer ends.
bool hold_pid_file() {
    int fd = open(PLK_PID_FILE, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0) {
        PLK_REPORT(PLK_E_OPEN, "%s file open error(%s)", PLK_PID_FILE, strerror(errno));
        return false;
    }
    g_pid_fd = fd;
    plk::set_shared_mode(fd);
    struct flock fl = whole_file(F_WRLCK);
    char buf[32];
    int n = plk_snprintf(buf, sizeof buf, "%d", (int)getpid());
    if (fcntl(fd, F_SETLK, &fl) != 0 || write(fd, buf, (size_t)n) != n) {
        PLK_REPORT(PLK_E_PID_FILE, "%s not locked or written(%s)", PLK_PID_FILE, strerror(errno));
        remove_pid_file_if_mine();
        return false;
    }
    return true;
}

// The loader's error callback and debug hook are its own code, which may take locks that its
// other threads held at the fork: the writer reports to standard error with write(2) instead.
void writer_error(uint32_t code, const char *message) {
    char line[320];
    int n = plk_snprintf(line, sizeof line, "%s[%d]: %u %s\n", PLK_WRITER_COMM, (int)getpid(), code,
                         message);
    ssize_t w = write(2, line, (size_t)n);
    (void)w;
}

// The attach file, locked, when it lists no live process: every user of this writer ended
// without leaving. -1 otherwise, and without waiting: a last user's stop holds the lock while it
// waits for this writer to end.
int lock_if_orphaned() {
    int fd = open(PLK_ATTACH_FILE, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // Looked at every few seconds: a refusal is the loaders' to report.
    plk_set_error_callback(nullptr);
    bool ok = fstat(fd, &st) == 0 && plk::trusted_stat(st, PLK_ATTACH_FILE, PLK_E_SEM);
    plk_set_error_callback(writer_error);
    if (ok && read_attached(fd).empty() && flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (attach_file_named(st) && read_attached(fd).empty()) return fd;
        flock(fd, LOCK_UN);
    }
    close(fd);
    return -1;
}

void remove_host_objects(plk_log_q *q);

// Drains the ring and clears the writer's mark under the ring's lock once it is empty: a
// producer reads the mark under that lock after its push, so a record pushed before the clear is
// drained here and one pushed after it starts a new writer. Producers that never let the ring be
// empty (a few tries) have the mark cleared anyway, and what they add meanwhile waits for their
// next look or the last user's stop.
void leave_ring(plk_log_q *q, plk_event_fn event, plk_log_record *recs, uint32_t batch) {
    volatile plk::queue_ctl *ctl = plk::queue_ctl_of(q);
    for (int tries = 0; tries < 8; ++tries) {
        plk::drain_all(q, event, recs, batch);
        if (!q->lock->try_wr_lock(q)) continue;
        const bool empty = plk::queue_count(q) == 0;
        if (empty && ctl->writer == (uint32_t)getpid()) ctl->writer = 0;
        q->lock->wr_unlock(q);
        if (empty) return;
    }
    if (ctl->writer == (uint32_t)getpid()) ctl->writer = 0;
    plk::drain_all(q, event, recs, batch);
}

[[noreturn]] void writer_main(plk_event_fn event, plk_log_q *q, int report_fd) {
    prctl(PR_SET_NAME, PLK_WRITER_COMM, 0, 0, 0);
    plk::time_zone_snapshot_only();  // the C library's time-zone lock may be lost with the fork
    plk_set_error_callback(writer_error);
    plk_set_debug(nullptr);
    __regist_at_exit();
    close_inherited(report_fd);
    bool have_pid_file = hold_pid_file();
    g_proc_data = q;
    plk_factory *f = plk_get_factory();
    f->flags &= ~(uint32_t)PLK_F_WRITER;
    f->plumed.state = nullptr;
    start_report rep = {have_pid_file ? plk::appenders_init_all() : PLK_E_OPEN, (int32_t)getpid()};
    plk::queue_ctl *ctl = plk::queue_ctl_of(q);
    if (rep.rc == 0) ctl->writer = (uint32_t)getpid();  // before any loader logs
    // A starter that gave up on this start (it outlasted the bound) has closed its end: this
    // writer was never taken, and another may run by now, so it ends touching nobody's names.
    const bool taken = write(report_fd, &rep, sizeof rep) == (ssize_t)sizeof rep;
    close(report_fd);
    if (rep.rc != 0 || !taken) {
        uint32_t me = (uint32_t)getpid();
        __atomic_compare_exchange_n(&ctl->writer, &me, 0u, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_RELAXED);
        remove_pid_file_if_mine();  // the starter removes the marker, under the attach lock
        plk_fini();
        _exit(1);
    }
    const uint32_t batch = plk::batch_for(q->capacity);
    plk_log_record *recs = (plk_log_record *)calloc(batch, sizeof *recs);
    if (recs) memset(recs, 0, batch * sizeof *recs);  // its pages are faulted in now, not in a pop
    plk::queue_touch(q);  // the mapping came through the fork without its page tables
    int orphaned = -1;    // the attach file, locked, when no user is left
    for (int64_t next_look = monotonic_ms() + kOrphanLookMs; !g_stop;) {
        int rc = plk::drain_batch(q, event, recs, batch, true);
        if (rc != 0 && rc != PLK_E_QUEUE_EMPTY) plk_sleep(plk::kWaitSliceMs);
        if (monotonic_ms() >= next_look) {
            next_look = monotonic_ms() + kOrphanLookMs;
            if ((orphaned = lock_if_orphaned()) >= 0) break;
        }
    }
    PLK_TRACE(">> received stop\n");
    leave_ring(q, event, recs, batch);  // nothing accepted is lost at shutdown
    free(recs);
    // The queue's names stay: the last user removes them under the attach lock, and a writer
    // stopped while others are attached is restarted on them. A writer left without users
    // removes them itself, under that lock.
    if (orphaned >= 0) remove_host_objects(q);
    sem_unlink(PLK_MARKER_NAME);
    remove_pid_file_if_mine();
    if (orphaned >= 0) unlock_attach_file(orphaned);
    plk_fini();
    _exit(1);
}

// Opened (again) under the attach lock: one opened before it may be the queue of a writer that
// has stopped since, whose names are gone.
int open_queue(plk_log_q *q) {
    const uint32_t capacity = q->capacity, record_size = q->record_size;
    if (q->header) plk_log_q_destroy(q);
    return plk_log_q_init(q, capacity, record_size);
}

// Nobody is attached and no writer runs: the queue's names go, and the attach file with them
// (still locked, so a loader waiting for it moves on to a new one).
void remove_host_objects(plk_log_q *q) {
    if (q->lock) q->lock->remove();
    if (q->storage) q->storage->remove();
    unlink(PLK_ATTACH_FILE);
}

// SIGTERM: the writer drains the ring and ends. One that outlives `bound_ms` is killed, and its
// marker and pid file go with it. Its end is seen when its lock goes: a zombie left unreaped
// counts as ended.
void end_writer(const writer_ref &w, int bound_ms) {
    kill(w.pid, SIGTERM);
    const int64_t start = monotonic_ms();
    int64_t step = 100;
    while (w.runs() && monotonic_ms() - start < bound_ms) back_off(&step, 5000);
    if (!w.runs()) return;
    // Left running, it would drain a queue whose names go now, and the next loader would
    // attach to it with a new one.
    PLK_REPORT(PLK_E_SEM, "log writer[pid:%d] did not stop within %d ms: killed", (int)w.pid,
               (int)(monotonic_ms() - start));
    kill(w.pid, SIGKILL);
    const int64_t killed = monotonic_ms();
    for (step = 100; w.runs() && monotonic_ms() - killed < 1000;) back_off(&step, 5000);
    remove_writer_names();
}

// A child forked by an attached process inherits the mapped ring and logs on (a daemon that
// forks into the background, a server that forks per connection): it is a user of the writer
// too, so the last-user test must see it. Its parent may have left before this runs, as the
// last user: then the ring it inherited may be gone, and it opens the current one.
void register_forked_child() {
    plk_factory *f = plk_get_factory();
    plk_plumed *w = &f->plumed;
    if (g_forking_writer || !w->state || !w->type || strcmp(w->type->name, "process") != 0) return;
    int fd = lock_attach_file();
    if (fd < 0) return;
    std::vector<pid_t> pids = read_attached(fd);
    if (std::find(pids.begin(), pids.end(), g_attached_as) == pids.end() &&
        open_queue(&f->log_q) != 0)
        PLK_REPORT(PLK_E_SHM, "forked child[pid:%d]: the log queue cannot be opened",
                   (int)getpid());
    pids.push_back(getpid());
    write_attached(fd, pids);
    g_attached_as = getpid();
    unlock_attach_file(fd);
}

int start_writer(plk_event_fn event, plk_log_q *q, int attach_fd, pid_t *out) {
    // Fresh for the writer about to be forked. Only a start pays for it under the attach lock:
    // it takes milliseconds, and loaders that attach to a running writer queue on that lock.
    plk::time_zone_snapshot();
    if (marker_exists()) {
        PLK_TRACE("stale writer marker replaced\n");
        sem_unlink(PLK_MARKER_NAME);
    }
    if (unlink(PLK_PID_FILE) != 0 && errno != ENOENT) {  // another user's, kept by the sticky bit
        PLK_REPORT(PLK_E_PID_FILE, "%s refused: %s", PLK_PID_FILE, strerror(errno));
        return PLK_E_PID_FILE;
    }
    sem_t *m = sem_open(PLK_MARKER_NAME, O_CREAT | O_EXCL, 0660, 0);
    if (m == SEM_FAILED) {
        PLK_REPORT(PLK_E_SEM, "sem_open[sem:%s, error:%s]", PLK_MARKER_NAME, strerror(errno));
        return PLK_E_SEM;
    }
    sem_close(m);
    plk::set_shared_sem_mode(PLK_MARKER_NAME);
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        sem_unlink(PLK_MARKER_NAME);
        return PLK_E_FORK;
    }
    g_forking_writer = true;
    pid_t child = fork();
    g_forking_writer = child == 0;  // stays set in the writer's own line
    if (child == 0) {
        // Double fork: the writer belongs to no loader, so no loader has to reap it.
        close(p[0]);
        close(attach_fd);  // the loader keeps the lock until the writer reports
        setsid();
        pid_t grandchild = fork();
        if (grandchild != 0) {
            // Its pid, so that a start given up on is ended by its starter.
            start_report forked = {kForked, (int32_t)grandchild};
            ssize_t w = grandchild > 0 ? write(p[1], &forked, sizeof forked) : 0;
            _exit(w == (ssize_t)sizeof forked ? 0 : 1);
        }
        writer_main(event, q, p[1]);
    }
    close(p[1]);
    if (child < 0) {
        close(p[0]);
        sem_unlink(PLK_MARKER_NAME);
        return PLK_E_FORK;
    }
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // Reports of at most 8 bytes are written whole, so each read takes one.
    start_report rep = {PLK_E_FORK, 0};
    pid_t writer = 0;
    bool given_up = false;
    const int64_t start = monotonic_ms();
    for (;;) {
        const int64_t left = kStartBoundMs - (monotonic_ms() - start);
        struct pollfd pfd = {p[0], POLLIN, 0};
        start_report got;
        const int ready = left <= 0 ? 0 : poll(&pfd, 1, (int)left);
        if (ready < 0 && errno == EINTR) continue;
        // Ended before it reported: its end of the pipe closed, and the read sees that.
        given_up = ready == 0;
        if (ready != 1 || read(p[0], &got, sizeof got) != (ssize_t)sizeof got) {
            rep.rc = PLK_E_FORK;
            PLK_REPORT(PLK_E_FORK, "log writer %s before it reported its start",
                       given_up ? "did not start within the bound" : "ended");
            break;
        }
        if (got.rc != kForked) {
            rep = got;
            break;
        }
        writer = got.pid;
    }
    close(p[0]);
    if (rep.rc != 0) {
        // A start given up on is ended here: continued later (a frozen group of processes, a
        // stalled file system, a stop signal), it would run beside the next writer. Its report
        // end is closed by now, so it ends by itself as well.
        if (given_up && writer > 0) kill(writer, SIGKILL);
        remove_writer_names();
        return rep.rc;
    }
    *out = rep.pid;
    return 0;
}

int __plk_run_plumed(plk_plumed *w, plk_event_fn event, plk_log_q *q) {
    if (!w) {
        PLK_REPORT(PLK_E_ARG, "plumed is null");
        return PLK_E_ARG;
    }
    if (!q) {
        PLK_REPORT(PLK_E_ARG, "logq is null");
        return PLK_E_ARG;
    }
    apr_pool_t *pool = plk::sub_pool();
    if (!pool) return PLK_E_POOL;
    bool busy;
    int fd = lock_attach_file(&busy);
    if (fd < 0) {
        // The process that holds the lock may be starting a writer on the ring this load made.
        if (busy) plk::forget_made();
        apr_pool_destroy(pool);
        return PLK_E_SEM;
    }
    std::vector<pid_t> pids = read_attached(fd);
    int rc = open_queue(q);
    if (rc == 0) {
        const pid_t found = live_writer().pid;
        pid_t started;
        rc = found < 0   ? (int)-found
             : found > 0 ? PLK_RUNNING
                         : start_writer(event, q, fd, &started);
    }
    if (rc == 0 || rc == PLK_RUNNING) {
        static bool atfork_set = false;
        if (!atfork_set) atfork_set = pthread_atfork(nullptr, nullptr, register_forked_child) == 0;
        if (std::find(pids.begin(), pids.end(), getpid()) == pids.end()) pids.push_back(getpid());
        write_attached(fd, pids);
        g_attached_as = getpid();
        proc_state *s = (proc_state *)apr_pcalloc(pool, sizeof *s);
        s->pool = pool;
        w->state = s;
    } else {
        apr_pool_destroy(pool);
        // No writer runs for this load (none was found or started): what the load made goes
        // now, under the lock, and the attach file as the last user's stop removes it, unless
        // other processes are attached.
        if (!pids.empty()) {
            plk::forget_made();
        } else {
            plk::remove_made();
            unlink(PLK_ATTACH_FILE);
        }
    }
    unlock_attach_file(fd);
    return rc;
}

int __plk_stop_plumed(plk_plumed *w) {
    proc_state *s = w ? (proc_state *)w->state : nullptr;
    if (!s) return 0;
    int fd = lock_attach_file();
    if (fd >= 0) {
        std::vector<pid_t> pids = read_attached(fd);
        pids.erase(std::remove(pids.begin(), pids.end(), getpid()), pids.end());
        write_attached(fd, pids);
        if (pids.empty()) {
            writer_ref writer = live_writer();
            if (writer.pid > 0) end_writer(writer, g_stop_bound_ms);  // the last user leaves
        }
        plk_log_q *q = &plk_get_factory()->log_q;
        if (pids.empty() && live_writer(true).pid == 0) {
            // What no writer drained (it ended, or was killed, while records came) is written
            // before the ring goes, by a writer started for it. The records may be other
            // processes' too: this process's stop seam does not shorten their writing.
            for (int tries = 0; tries < 3 && plk::queue_count(q) > 0; ++tries) {
                pid_t started = 0;
                if (start_writer(plk_log_default_event, q, fd, &started) != 0) continue;
                writer_ref flusher = live_writer(true);
                if (flusher.pid == started) end_writer(flusher, kStopBoundMs);
            }
            if (uint32_t left = plk::queue_count(q))
                PLK_REPORT(PLK_E_SEM, "%u log records could not be written; removed with the queue",
                           left);
            remove_writer_names();  // a killed writer's, now stale
            remove_host_objects(q);
        }
        unlock_attach_file(fd);
    }
    g_attached_as = 0;
    apr_pool_destroy(s->pool);
    w->state = nullptr;
    return 0;
}

}  // namespace

namespace plk {

// The registry holds copies of the types: this mode is known by its run.
bool in_process_mode(const plk_factory *f) {
    return f->plumed.type && f->plumed.type->run == __plk_run_plumed;
}

// Starts a writer on this process's ring when none runs. Looked at once a second at most, and
// at once when the ring says its writer ended (once a second again when that did not start
// one): a look costs system calls, and a push must stay cheap.
void writer_watch(bool ended) {
    static int64_t last = INT64_MIN / 4, last_ended = INT64_MIN / 4;
    int64_t *gate = ended ? &last_ended : &last;
    int64_t now = monotonic_ms(CLOCK_MONOTONIC_COARSE),
            prev = __atomic_load_n(gate, __ATOMIC_RELAXED);
    if (now - prev < 1000 ||
        !__atomic_compare_exchange_n(gate, &prev, now, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
        return;
    plk_factory *f = plk_get_factory();
    proc_state *s = (proc_state *)f->plumed.state;
    if (g_forking_writer || !s || !in_process_mode(f)) return;
    if (live_writer(true).pid != 0) return;  // running, or refused (reported)
    // Only tried: a process that holds it is starting a writer, or is stopped, and a record
    // never waits for it. The next look, a second on, tries again.
    int fd = lock_attach_file(nullptr, false);
    if (fd < 0) return;
    pid_t w = 0;
    if (live_writer(true).pid == 0 && start_writer(plk_log_default_event, &f->log_q, fd, &w) == 0) {
        __atomic_store_n(ended ? &last_ended : &last, INT64_MIN / 4, __ATOMIC_RELAXED);
        PLK_REPORT(PLK_E_SEM, "log writer was gone; a new one started[pid:%d]", (int)w);
    }
    unlock_attach_file(fd);
}

void writer_watch() { writer_watch(false); }

void after_push(bool writer_ended) {
    plk_factory *f = plk_get_factory();
    if (!f->plumed.state || !in_process_mode(f)) return;
    // A writer that ended is looked for at once; a killed one clears no mark, and the first
    // record a second or more after the last look looks for it, however few records follow (the
    // coarse clock is read from memory).
    writer_watch(writer_ended);
}

}  // namespace plk

extern "C" void plk_set_stop_bound(uint32_t ms) {
    g_stop_bound_ms = ms == 0 || ms > (uint32_t)kStopBoundMs ? kStopBoundMs : (int)ms;
}

extern "C" const plk_plumed_type plk_plumed_type_process = {"process", __plk_run_plumed,
                                                            __plk_stop_plumed};
