// Writer mode "process": a process attaches to the host's writer (starting it when none runs),
// looks for it while it logs, and leaves it (see writer_process.h).
//
// One rule keeps a loader, its ring and its writer together: the ring's names are opened only
// under the attach file's flock, and removed only under it, when no user and no writer holds its
// lock. So the ring a loader opens is the one the writer it finds (or starts) drains, and stays so
// while it is loaded; a writer never removes the names while users are left, so one that is
// killed is restarted on the same ring.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "writer_process.h"

int __plk_run_plumed(plk_plumed *w, plk_event_fn event, plk_log_q *q);
int __plk_stop_plumed(plk_plumed *w);

namespace {

using namespace plk;

int g_stop_bound_ms = kStopBoundMs;  // plk_set_stop_bound
int g_user_fd = -1;                  // this process's user lock (a forked child shares it)
dev_t g_attach_dev = 0;              // the attach file it locks
ino_t g_attach_ino = 0;
uint32_t g_errors_seen = 0;     // the writer's reports passed on so far
uint32_t g_unwritten_seen = 0;  // and its count of records not written
// The ring's push count after this process's newest record; valid once `g_pushed_any`.
std::atomic<uint32_t> g_last_ticket{0};
std::atomic<bool> g_pushed_any{false};
// A look's attaching again and the unload, one at a time. A child forked while another thread
// held it starts with it free: that thread is not in the child.
std::mutex g_attach_mutex;
const int g_registered =
    pthread_atfork(nullptr, nullptr, [] { new (&g_attach_mutex) std::mutex(); });

struct proc_state {
    apr_pool_t *pool;
};

// Opened (again) under the attach lock: one opened before it may be the ring of a writer that
// has stopped since, whose names are gone.
int open_queue(plk_log_q *q) {
    const uint32_t capacity = q->capacity, record_size = q->record_size;
    if (q->header) plk_log_q_destroy(q);
    return plk_log_q_init(q, capacity, record_size);
}

// The ring's lock and the writer's mark hold pids of the namespace its users live in: a process
// of another is refused by name while any of them is loaded or their writer runs. A text that
// names no namespace (written over) refuses nobody the writer's lock does not show to be of
// another: the process's own is written over it.
bool refused_across_namespaces(const attach_lock &a, const std::string &ns) {
    const bool other = a.pid_ns.empty()
                           ? writer_present(a.fd) && writer_elsewhere()
                           : a.pid_ns != ns && (users_present(a.fd) || writer_present(a.fd));
    if (!other) return false;
    PLK_REPORT(PLK_E_SEM,
               "%s refused: in use by processes of another PID namespace (%s; this process: %s)",
               PLK_ATTACH_FILE,
               a.pid_ns.empty() ? "its writer's, by its lock on " PLK_PID_FILE : a.pid_ns.c_str(),
               ns.empty() ? "unknown" : ns.c_str());
    return true;
}

// Whether `fd` is open on the attach file this process's user lock was taken on.
bool own_attach_file(int fd) {
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == g_attach_dev && st.st_ino == g_attach_ino;
}

// Whether g_user_fd is still this process's lock on the attach file: a program may close its
// descriptors after the load (a daemon's start), and put a file of its own at that number.
bool user_lock_held() { return own_attach_file(g_user_fd); }

void keep_user_lock(int fd) {
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    g_user_fd = fd;
    g_attach_dev = known ? st.st_dev : 0;
    g_attach_ino = known ? st.st_ino : 0;
}

// The writer's reports since this process last heard, and how many records it could not write.
void pass_on_reports(plk_log_q *q) {
    uint32_t code;
    char text[sizeof queue_ctl::error_text];
    if (take_writer_error(q, &g_errors_seen, &code, text, sizeof text))
        PLK_REPORT(code, "log writer: %s", text);
    queue_ctl *ctl = queue_ctl_of(q);
    const uint32_t unwritten = ctl ? __atomic_load_n(&ctl->unwritten, __ATOMIC_ACQUIRE) : 0;
    if (ctl && unwritten != g_unwritten_seen) {
        PLK_REPORT(PLK_E_WRITE, "log writer: %u log records could not be written",
                   unwritten - g_unwritten_seen);
        g_unwritten_seen = unwritten;
    }
}

// A new ring's reports and counts are what this process hears from now on.
void hear_from(plk_log_q *q) {
    g_errors_seen = writer_errors_seen(q);
    queue_ctl *ctl = queue_ctl_of(q);
    g_unwritten_seen = ctl ? __atomic_load_n(&ctl->unwritten, __ATOMIC_ACQUIRE) : 0;
    g_pushed_any = false;
}

// Copies what the old ring holds into the new one, in order.
void move_records(plk_log_q *from, plk_log_q *to) {
    std::vector<plk_log_record> recs(32);
    uint32_t lost = 0;
    while (from->lock->try_rd_lock(from)) {
        const uint32_t n = queue_pop_many(from, recs.data(), (uint32_t)recs.size());
        from->lock->rd_unlock(from);
        if (n == 0) break;
        for (uint32_t i = 0; i < n; ++i) {
            if (to->lock->wr_lock(to) != 0) {
                lost += n - i;
                break;
            }
            if (plk_log_q_push(to, &recs[i]) != 0) ++lost;
            queue_ctl *ctl = queue_ctl_of(to);
            g_last_ticket = __atomic_load_n(&ctl->pushed, __ATOMIC_RELAXED);
            g_pushed_any = true;
            to->lock->wr_unlock(to);
        }
    }
    if (lost > 0) PLK_REPORT(PLK_E_QUEUE_FULL, "%u log records lost moving to the new ring", lost);
}

// Attaches again, under the attach lock, after this process lost its user lock. The ring its
// writer drained is still named while the attach file is the same one (both are removed
// together); otherwise that writer ended and removed them, and what this process pushed since
// waits in its own mapping alone: it moves to the ring the names hold now, with what it pushed.
bool attach_again(plk_log_q *q) {
    attach_lock a = lock_attach_file();
    if (a.fd < 0) return false;
    const std::string ns = own_pid_namespace();
    if (ns.empty())
        PLK_REPORT(PLK_E_SEM, "%s refused: this process cannot tell its PID namespace any more",
                   PLK_ATTACH_FILE);
    if (ns.empty() || refused_across_namespaces(a, ns)) {
        unlock_attach_file(&a);
        return false;
    }
    const bool same = own_attach_file(a.fd);
    // Producers of this process wait at the gate while the mapping changes; those waiting for
    // room in the old ring leave it, and a look made inside a push leaves the move to them.
    if (!same) ring_want_move(true);
    if (!same && (ring_inside() || !ring_close(2 * kLockBoundMs))) {
        unlock_attach_file(&a);
        return false;
    }
    write_attach_text(a, ns);
    plk_log_q old = *q;
    int rc = same ? 0 : plk_log_q_init(q, old.capacity, old.record_size);
    if (rc != 0) {
        // What the failed open made goes, unless others use it already.
        if (users_present(a.fd) || writer_present(a.fd))
            forget_made();
        else
            remove_made();
        *q = old;
        ring_open();
        unlock_attach_file(&a);
        return false;
    }
    if (!same) {
        pass_on_reports(&old);
        hear_from(q);
    }
    pid_t started;
    if (!writer_present(a.fd) && start_writer(plk_log_default_event, q, a, &started) == 0)
        PLK_TRACE("log writer started again[pid:%d]\n", (int)started);
    if (!same) {
        move_records(&old, q);
        plk_log_q_destroy(&old);
        ring_want_move(false);
        ring_open();
        forget_made();  // the new ring's names are the host's now, whatever this process does
    }
    const int user = take_user_lock(a.fd);
    if (user >= 0) keep_user_lock(user);
    unlock_attach_file(&a);
    return user >= 0;
}

// Waits, within the stop bound, until the writer has taken what this process pushed: written,
// or counted as not written. Not once the writer is gone: its records wait in the ring for the
// next one.
void wait_for_own_records(plk_log_q *q) {
    if (!g_pushed_any) return;
    const uint32_t ticket = g_last_ticket;
    const int64_t start = monotonic_ms();
    for (int64_t step = 100; !queue_handled(q, ticket); back_off(&step, 5000)) {
        if (!writer_present(g_user_fd)) return;
        if (int64_t waited = monotonic_ms() - start; waited >= g_stop_bound_ms) {
            PLK_REPORT(PLK_E_SEM,
                       "log records of this process not taken by the writer within %d ms: it "
                       "writes them later",
                       (int)waited);
            return;
        }
    }
}

enum class wait_end { ended, users, bound };

// Waits, without the attach lock, until the writer's lock goes or a user comes (the writer then
// serves it), for at most `bound_ms`.
wait_end wait_for_writer(int fd, int bound_ms) {
    const int64_t start = monotonic_ms();
    for (int64_t step = 100;; back_off(&step, 5000)) {
        if (!writer_present(fd)) return wait_end::ended;
        if (users_present(fd)) return wait_end::users;
        if (monotonic_ms() - start >= bound_ms) return wait_end::bound;
    }
}

// A writer that outlived its stop is killed, once its lock confirms its pid; where that is
// refused (another account's writer), it is left to end by itself when it runs again: it finds
// no user then. False when it runs on.
bool kill_stuck_writer(int fd, int waited_ms) {
    pid_t pid = confirmed_writer_pid();
    int err = pid > 0 ? kill_confirmed_writer(pid) : ESRCH;
    if (err != 0) {
        if (!writer_present(fd)) return true;  // it ended meanwhile
        PLK_REPORT(PLK_E_SEM,
                   "log writer[pid:%d] did not stop within %d ms and cannot be killed from here "
                   "(%s): it writes what the ring holds and ends once it runs again",
                   (int)pid, waited_ms, strerror(err));
        return false;
    }
    PLK_REPORT(PLK_E_SEM, "log writer[pid:%d] did not stop within %d ms: killed", (int)pid,
               waited_ms);
    // Its locks go with its exit, which a busy host or an emulator can make take seconds.
    for (int64_t step = 100, killed = monotonic_ms();
         writer_present(fd) && monotonic_ms() - killed < kStartBoundMs;)
        back_off(&step, 5000);
    return !writer_present(fd);
}

// The last user leaves: the writer, asked to look, finds no user, writes what the ring holds,
// removes the host's objects and ends; nothing holds the attach lock meanwhile, so loaders that
// come attach to it. A writer that is gone (killed) leaves records and names: the records are
// written by a writer started for them, the names then go.
void leave_as_last_user(plk_log_q *q) {
    // Rounds are few (a writer ends, a killed one's records are written); past them, a writer that
    // finds no user ends by itself.
    for (int round = 0; round < 8; ++round) {
        attach_lock a = lock_attach_file(false, true);
        if (a.fd < 0) return;  // removed with the writer's end
        if (users_present(a.fd)) return unlock_attach_file(&a);
        const bool flushing = !writer_present(a.fd);
        if (flushing) {
            const uint32_t left = queue_count(q);
            if (left == 0 || round == 3) {
                if (left > 0)
                    PLK_REPORT(PLK_E_SEM,
                               "%u log records could not be written; removed with the queue", left);
                remove_stale_names();
                remove_host_objects(q);
                return unlock_attach_file(&a);
            }
            // Its first look ends it. The records may be other processes' too: this process's
            // stop seam does not shorten their writing.
            __atomic_store_n(&queue_ctl_of(q)->look_asked, 1u, __ATOMIC_RELEASE);
            pid_t started;
            if (start_writer(plk_log_default_event, q, a, &started) != 0) {
                unlock_attach_file(&a);
                continue;
            }
        }
        flock(a.fd, LOCK_UN);  // kept open: the locks are looked at on it
        ask_writer_to_look(q);
        const int bound = flushing ? kStopBoundMs : g_stop_bound_ms;
        const int64_t start = monotonic_ms();
        wait_end end = wait_for_writer(a.fd, bound);
        if (end == wait_end::bound && !kill_stuck_writer(a.fd, (int)(monotonic_ms() - start)))
            end = wait_end::users;  // runs on, and ends by itself
        close(a.fd);
        if (end == wait_end::users) return;
    }
}

// This process's attach file was removed or replaced under it: the file named now, with its
// users and writer, is not its own to leave. It leaves its own, and as its last user waits for
// its writer, which then finds no user, to write what the ring holds and end. The locks are
// looked at on a description of its own: the user lock's is shared with forked children, and
// stays while they do. Without /proc the writer finds out at its next look.
void leave_removed_attach_file(plk_log_q *q) {
    char own[64];
    plk_snprintf(own, sizeof own, "/proc/self/fd/%d", g_user_fd);
    const int fd = open(own, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    close(g_user_fd);
    g_user_fd = -1;
    if (fd < 0) return;
    if (!users_present(fd) && writer_present(fd)) {
        ask_writer_to_look(q);
        if (wait_for_writer(fd, g_stop_bound_ms) == wait_end::bound)
            PLK_REPORT(PLK_E_SEM,
                       "log writer did not end within %d ms after %s was removed or replaced: it "
                       "writes what the ring holds and ends once it runs again",
                       g_stop_bound_ms, PLK_ATTACH_FILE);
    }
    close(fd);
}

}  // namespace

namespace plk {

void remove_host_objects(plk_log_q *q) {
    if (q->lock) q->lock->remove();
    if (q->storage) q->storage->remove();
    unlink(PLK_ATTACH_FILE);
}

// The registry holds copies of the types: this mode is known by its run.
bool in_process_mode(const plk_factory *f) {
    return f->plumed.type && f->plumed.type->run == __plk_run_plumed;
}

// The writer's reports reach this process's callback; a writer that is gone is replaced. Looked
// at once a second at most, and at once when the ring says its writer ended (once a second again
// when that did not start one): a look costs system calls, and a push must stay cheap. It never
// waits for another process: one that holds the attach lock is starting a writer, or is stopped,
// and the next look tries again.
void writer_watch(bool ended) {
    static int64_t last = INT64_MIN / 4, last_ended = INT64_MIN / 4;
    int64_t *gate = ended ? &last_ended : &last;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    int64_t now = (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000,
            prev = __atomic_load_n(gate, __ATOMIC_RELAXED);
    if (now - prev < 1000 ||
        !__atomic_compare_exchange_n(gate, &prev, now, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
        return;
    plk_factory *f = plk_get_factory();
    if (g_forking_writer || !f->plumed.state || !in_process_mode(f)) return;
    // The unload, or another thread's attaching, has it: the next look tries again.
    std::unique_lock<std::mutex> held(g_attach_mutex, std::try_to_lock);
    if (!held.owns_lock() || g_user_fd < 0) return;
    if (!user_lock_held() && !attach_again(&f->log_q)) return;
    pass_on_reports(&f->log_q);
    if (writer_present(g_user_fd)) return;
    attach_lock a = lock_attach_file(true);
    if (a.fd < 0) return;
    // Only for the ring this process has mapped: a writer forked from here drains that one.
    pid_t w = 0;
    if (own_attach_file(a.fd) && !writer_present(a.fd) &&
        start_writer(plk_log_default_event, &f->log_q, a, &w) == 0) {
        __atomic_store_n(gate, INT64_MIN / 4, __ATOMIC_RELAXED);
        PLK_REPORT(PLK_E_SEM, "log writer was gone; a new one started[pid:%d]", (int)w);
    }
    unlock_attach_file(&a);
}

void writer_watch() { writer_watch(false); }

void move_ring_now() {
    plk_factory *f = plk_get_factory();
    std::lock_guard<std::mutex> held(g_attach_mutex);
    if (f->plumed.state && g_user_fd >= 0 && !user_lock_held()) attach_again(&f->log_q);
    if (user_lock_held()) ring_want_move(false);
}

void after_push(bool writer_ended, uint32_t ticket) {
    plk_factory *f = plk_get_factory();
    if (!f->plumed.state || !in_process_mode(f)) return;
    // The newest of this process's records (pushes of its threads may finish out of order).
    uint32_t prev = g_last_ticket.load(std::memory_order_relaxed);
    while ((!g_pushed_any || (int32_t)(ticket - prev) > 0) &&
           !g_last_ticket.compare_exchange_weak(prev, ticket, std::memory_order_relaxed)) {}
    g_pushed_any = true;
    // A writer that ended is looked for at once; a killed one clears no mark, and the first
    // record a second or more after the last look looks for it, however few records follow (the
    // coarse clock is read from memory).
    writer_watch(writer_ended);
}

}  // namespace plk

int __plk_run_plumed(plk_plumed *w, plk_event_fn event, plk_log_q *q) {
    if (!w) {
        PLK_REPORT(PLK_E_ARG, "plumed is null");
        return PLK_E_ARG;
    }
    if (!q) {
        PLK_REPORT(PLK_E_ARG, "logq is null");
        return PLK_E_ARG;
    }
    // The ring's lock and the writer's mark hold pids of the namespace its users live in: a
    // process that cannot tell its own might be of any, and is refused before it changes anything.
    int ns_err = 0;
    const std::string ns = own_pid_namespace(&ns_err);
    if (ns.empty()) {
        PLK_REPORT(PLK_E_SEM,
                   "%s refused: this process cannot tell its PID namespace (/proc/self/ns/pid: "
                   "%s), so it may not share the host's writer",
                   PLK_ATTACH_FILE, strerror(ns_err));
        return PLK_E_SEM;
    }
    apr_pool_t *pool = sub_pool();
    if (!pool) return PLK_E_POOL;
    attach_lock a = lock_attach_file();
    if (a.fd < 0) {
        // The process that holds the lock may be starting a writer on the ring this load made.
        if (a.busy) forget_made();
        apr_pool_destroy(pool);
        return PLK_E_SEM;
    }
    int rc = 0;
    if (refused_across_namespaces(a, ns)) {
        apr_pool_destroy(pool);
        unlock_attach_file(&a);
        return PLK_E_SEM;
    }
    // What this load starts lives in its namespace, even a writer whose start fails.
    write_attach_text(a, ns);
    rc = open_queue(q);
    // The ring's names are removed only with the attach file: made new while it has users or a
    // writer, theirs were removed under them, and records put into new ones would wait for a
    // writer that never comes. Nobody else uses what this load made: it goes again.
    if (users_present(a.fd) || writer_present(a.fd)) {
        if (std::string made = made_names(); !made.empty()) {
            if (rc == 0)
                PLK_REPORT(PLK_E_SEM,
                           "log queue objects missing: %s (removed while processes that use "
                           "them still run); loads work again once they have ended",
                           made.c_str());
            remove_made();
            rc = rc != 0 ? rc : PLK_E_SEM;
        }
    }
    // The writer holds a lock on each object it drains with: objects replaced under it are not
    // its ring.
    if (rc == 0 && writer_present(a.fd)) {
        if (std::string odd = ring_not_the_writers(q); !odd.empty()) {
            PLK_REPORT(PLK_E_SEM,
                       "%s refused: not the running log writer's (replaced while processes that "
                       "use it still run); loads work again once they have ended",
                       odd.c_str());
            rc = PLK_E_SEM;
        }
    }
    if (rc == 0) {
        pid_t started;
        if (writer_present(a.fd)) {
            PLK_TRACE("already running the process\n");
            rc = PLK_RUNNING;
        } else {
            // The users of the ring are all gone (killed with their PID namespace, perhaps):
            // nobody holds its lock now.
            if (!users_present(a.fd)) free_queue_lock(q);
            rc = start_writer(event, q, a, &started);
        }
    }
    int user = rc == 0 || rc == PLK_RUNNING ? take_user_lock(a.fd) : -1;
    if (user >= 0) {
        keep_user_lock(user);
        hear_from(q);
        proc_state *s = (proc_state *)apr_pcalloc(pool, sizeof *s);
        s->pool = pool;
        w->state = s;
    } else {
        apr_pool_destroy(pool);
        if (rc == 0 || rc == PLK_RUNNING) rc = PLK_E_SEM;
        // No writer serves this load: what the load made goes now, under the lock, unless
        // others use it; a writer it started finds no user and ends by itself.
        if (users_present(a.fd) || writer_present(a.fd)) {
            forget_made();
            if (writer_present(a.fd)) ask_writer_to_look(q);
        } else {
            remove_made();
            if (a.created) unlink(PLK_ATTACH_FILE);
        }
    }
    unlock_attach_file(&a);
    return rc;
}

int __plk_stop_plumed(plk_plumed *w) {
    proc_state *s = w ? (proc_state *)w->state : nullptr;
    if (!s) return 0;
    std::lock_guard<std::mutex> held(g_attach_mutex);
    plk_log_q *q = &plk_get_factory()->log_q;
    // What was pushed since the lock went reaches a writer before this process leaves.
    if (!user_lock_held()) attach_again(q);
    // Others stay: the writer goes on, and this process is told what became of its records
    // before it goes. The last user's leave below waits for all of them.
    if (user_lock_held() && users_present(g_user_fd)) wait_for_own_records(q);
    if (user_lock_held() && !attach_file_named(g_user_fd)) {
        leave_removed_attach_file(q);
        pass_on_reports(q);
        apr_pool_destroy(s->pool);
        w->state = nullptr;
        return 0;
    }
    pass_on_reports(q);
    attach_lock a = lock_attach_file(false, true);
    // Left under the lock: a loader that comes after sees this process gone. Only its own lock:
    // the number may name a file of the program's by now.
    if (user_lock_held()) close(g_user_fd);
    g_user_fd = -1;
    if (a.fd >= 0) {
        const bool last = !users_present(a.fd);
        unlock_attach_file(&a);
        if (last) {
            leave_as_last_user(q);
            pass_on_reports(q);
        }
    }
    apr_pool_destroy(s->pool);
    w->state = nullptr;
    return 0;
}

extern "C" void plk_set_stop_bound(uint32_t ms) {
    g_stop_bound_ms = ms == 0 || ms > (uint32_t)kStopBoundMs ? kStopBoundMs : (int)ms;
}

extern "C" const plk_plumed_type plk_plumed_type_process = {"process", __plk_run_plumed,
                                                            __plk_stop_plumed};
