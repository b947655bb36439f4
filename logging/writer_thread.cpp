// Writer mode "thread": one drain thread in every process that loads the library.
#include <apr_thread_proc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "internal.h"
#include "writer.h"

namespace {

int default_join(int *retval, apr_thread_t *thread) {
    apr_status_t rv = 0;
    apr_status_t rc = apr_thread_join(&rv, thread);
    *retval = (int)rv;
    return (int)rc;
}
plk_thread_join_fn g_join = default_join;
// A bound on a hung writer, not a measure: it sees the stop within one wait slice and then
// writes what the ring holds.
const uint32_t kEndWaitMs = 60000;
uint32_t g_end_wait_ms = kEndWaitMs;

struct io_thread {
    apr_thread_t *thread;
    apr_pool_t *pool;
    plk_log_q *q;
    uint8_t stop;
    uint8_t done;  // the routine's last store: after it the thread reads nothing of ours
    long tid;      // kernel thread id, which an emulator cannot confuse
    plk_event_fn event;
};

void *APR_THREAD_FUNC _io_thread_routine(apr_thread_t *, void *arg) {
    io_thread *t = (io_thread *)arg;
    __atomic_store_n(&t->tid, (long)syscall(SYS_gettid), __ATOMIC_RELEASE);
    PLK_TRACE("Thread routine run START\n");
    const uint32_t batch = plk::batch_for(t->q->capacity);
    plk_log_record *recs = (plk_log_record *)malloc(sizeof *recs * batch);
    while (!__atomic_load_n(&t->stop, __ATOMIC_ACQUIRE)) {
        int rc = plk::drain_batch(t->q, t->event, recs, batch, true);
        if (rc != 0 && rc != PLK_E_QUEUE_EMPTY) {
            PLK_REPORT(rc, "plk_log_q_get error:%d", rc);
            plk_sleep(plk::kWaitSliceMs);
        }
    }
    plk::drain_all(t->q, t->event, recs, batch);  // what was accepted before the stop is written
    free(recs);
    t->q->lock->remove();
    t->q->storage->remove();
    __atomic_store_n(&t->done, 1, __ATOMIC_RELEASE);
    return nullptr;  // APR's thread start only returns this: it reads nothing after the routine
}

int __plk_run_io_thread(plk_plumed *w, plk_event_fn event, plk_log_q *q) {
    if (!w) {
        PLK_REPORT(PLK_E_ARG, "plumed is null");
        return PLK_E_ARG;
    }
    if (!q) {
        PLK_REPORT(PLK_E_ARG, "logq is null");
        return PLK_E_ARG;
    }
    apr_pool_t *pool = plk::sub_pool(), *tpool = nullptr;
    if (!pool) return PLK_E_POOL;
    if (apr_pool_create(&tpool, pool) != APR_SUCCESS) {
        apr_pool_destroy(pool);
        return PLK_E_POOL;
    }
    io_thread *t = (io_thread *)apr_pcalloc(pool, sizeof *t);
    t->pool = pool;
    t->q = q;
    t->event = event;
    if (apr_thread_create(&t->thread, nullptr, _io_thread_routine, t, tpool) != APR_SUCCESS) {
        apr_pool_destroy(pool);
        return PLK_E_THREAD_CREATE;
    }
    plk_sleep(10);
    w->state = t;
    return 0;
}

int __plk_stop_io_thread(plk_plumed *w) {
    io_thread *t = w ? (io_thread *)w->state : nullptr;
    if (!t) return 0;
    PLK_TRACE("io thread %p, lock %s\n", (void *)t, t->q->lock->name);
    // The drain routine's waits are bounded: it sees the flag within one slice, and it holds
    // no lock when it leaves.
    __atomic_store_n(&t->stop, 1, __ATOMIC_RELEASE);
    int rv;
    int rc = g_join(&rv, t->thread);
    if (rc != APR_SUCCESS) {
        // pthread_join also refuses (EDEADLK) when the caller's idea of its own thread is wrong:
        // under qemu-i386 the return from a signal handler reloads the thread pointer from a
        // descriptor table entry that the last thread created has rewritten. The thread still
        // ends by itself on the flag: detached, it is waited for by its last store, unless this
        // is that thread itself. Until then nothing it reads may be freed.
        PLK_REPORT(PLK_E_THREAD_JOIN, "writer thread not joined[%s]", plk_aprStrError(rc));
        apr_thread_detach(t->thread);
        bool self = (long)syscall(SYS_gettid) == __atomic_load_n(&t->tid, __ATOMIC_ACQUIRE);
        uint32_t waited = 0;
        while (!self && !__atomic_load_n(&t->done, __ATOMIC_ACQUIRE) && waited < g_end_wait_ms) {
            plk_sleep(10);
            waited += 10;
        }
        if (!__atomic_load_n(&t->done, __ATOMIC_ACQUIRE)) return PLK_E_THREAD_JOIN;
    }
    apr_pool_destroy(t->pool);
    w->state = nullptr;
    return 0;
}

}  // namespace

extern "C" void plk_set_thread_join(plk_thread_join_fn join, uint32_t end_wait_ms) {
    g_join = join ? join : default_join;
    g_end_wait_ms = join ? end_wait_ms : kEndWaitMs;
}

extern "C" const plk_plumed_type plk_plumed_type_thread = {"thread", __plk_run_io_thread,
                                                           __plk_stop_io_thread};
