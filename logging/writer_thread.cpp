// Writer mode "thread": one drain thread in every process that loads the library.
#include <apr_thread_proc.h>
#include <stdlib.h>
#include <string.h>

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

struct io_thread {
    apr_thread_t *thread;
    apr_pool_t *pool;
    plk_log_q *q;
    uint8_t stop;
    plk_event_fn event;
};

void *APR_THREAD_FUNC _io_thread_routine(apr_thread_t *, void *arg) {
    io_thread *t = (io_thread *)arg;
    PLK_TRACE("Thread routine run START\n");
    plk_log_record *recs = (plk_log_record *)malloc(sizeof *recs * plk::kBatch);
    while (!__atomic_load_n(&t->stop, __ATOMIC_ACQUIRE)) {
        int rc = plk::drain_batch(t->q, t->event, recs, plk::kBatch, true);
        if (rc != 0 && rc != PLK_E_QUEUE_EMPTY) {
            PLK_REPORT(rc, "plk_log_q_get error:%d", rc);
            plk_sleep(plk::kWaitSliceMs);
        }
    }
    plk::drain_all(t->q, t->event, recs,
                   plk::kBatch);  // what was accepted before the stop is written
    free(recs);
    t->q->lock->remove();
    t->q->storage->remove();
    return nullptr;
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
        // The thread still reads its state, the ring and the appenders: it ends by itself on the
        // flag, detached so that its stack goes with it, and what it reads is never freed.
        PLK_REPORT(PLK_E_THREAD_JOIN, "writer thread not joined[%s]", plk_aprStrError(rc));
        apr_thread_detach(t->thread);
        return PLK_E_THREAD_JOIN;
    }
    apr_pool_destroy(t->pool);
    w->state = nullptr;
    return 0;
}

}  // namespace

extern "C" void plk_set_thread_join(plk_thread_join_fn join) {
    g_join = join ? join : default_join;
}

extern "C" const plk_plumed_type plk_plumed_type_thread = {"thread", __plk_run_io_thread,
                                                           __plk_stop_io_thread};
