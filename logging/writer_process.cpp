// Writer mode "process": a process attaches to the host's writer (starting it when none runs),
// looks for it while it logs, and leaves it (see writer_process.h).
//
// One rule keeps a loader, its ring and its writer together: the ring's names are opened only
// under the attach file's flock, and removed only under it, when no user and no writer holds its
// lock. So the ring a loader opens is the one the writer it finds (or starts) drains, and stays so
// while it is loaded; a writer never removes the names while users are left, so one that is
// killed is restarted on the same ring.
#include <errno.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "writer_process.h"

int __plk_run_plumed(plk_plumed *w, plk_event_fn event, plk_log_q *q);
int __plk_stop_plumed(plk_plumed *w);

namespace {

using namespace plk;

int g_stop_bound_ms = kStopBoundMs;  // plk_set_stop_bound
int g_user_fd = -1;                  // this process's user lock (a forked child shares it)
uint32_t g_errors_seen = 0;          // the writer's reports passed on so far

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
    for (int64_t step = 100, killed = monotonic_ms();
         writer_present(fd) && monotonic_ms() - killed < 1000;)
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
    if (g_forking_writer || !f->plumed.state || !in_process_mode(f) || g_user_fd < 0) return;
    uint32_t code;
    char text[sizeof queue_ctl::error_text];
    if (take_writer_error(&f->log_q, &g_errors_seen, &code, text, sizeof text))
        PLK_REPORT(code, "log writer: %s", text);
    if (writer_present(g_user_fd)) return;
    attach_lock a = lock_attach_file(true);
    if (a.fd < 0) return;
    pid_t w = 0;
    if (!writer_present(a.fd) && start_writer(plk_log_default_event, &f->log_q, a, &w) == 0) {
        __atomic_store_n(gate, INT64_MIN / 4, __ATOMIC_RELAXED);
        PLK_REPORT(PLK_E_SEM, "log writer was gone; a new one started[pid:%d]", (int)w);
    }
    unlock_attach_file(&a);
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
    // A text that names no namespace (written over) refuses nobody the writer's lock does not
    // show to be of another: this load's own is written over it.
    int rc = 0;
    const bool other = a.pid_ns.empty()
                           ? writer_present(a.fd) && writer_elsewhere()
                           : a.pid_ns != ns && (users_present(a.fd) || writer_present(a.fd));
    if (other) {
        PLK_REPORT(
            PLK_E_SEM,
            "%s refused: in use by processes of another PID namespace (%s; this process: "
            "%s)",
            PLK_ATTACH_FILE,
            a.pid_ns.empty() ? "its writer's, by its lock on " PLK_PID_FILE : a.pid_ns.c_str(),
            ns.c_str());
        apr_pool_destroy(pool);
        unlock_attach_file(&a);
        return PLK_E_SEM;
    }
    // What this load starts lives in its namespace, even a writer whose start fails.
    write_attach_text(a, ns);
    rc = open_queue(q);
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
        g_user_fd = user;
        g_errors_seen = writer_errors_seen(q);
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
    attach_lock a = lock_attach_file(false, true);
    // Left under the lock: a loader that comes after sees this process gone.
    close(g_user_fd);
    g_user_fd = -1;
    if (a.fd >= 0) {
        const bool last = !users_present(a.fd);
        unlock_attach_file(&a);
        if (last) leave_as_last_user(&plk_get_factory()->log_q);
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
