// Queue lock private to one process: an APR thread mutex and two condition variables. As with
// the shared lock, the ring's count decides; the conditions only wake waiters, and every wait
// is bounded so a stopping writer thread is never stuck in it.
#include <apr_thread_cond.h>
#include <apr_thread_mutex.h>

#include "internal.h"

namespace {

struct state {
    apr_pool_t *pool;
    apr_thread_cond_t *fill;   // signalled when a record is added
    apr_thread_cond_t *empty;  // signalled when a slot is freed
    apr_thread_mutex_t *mutex;
    uint32_t capacity;
};

// Never above the capacity, whatever shared memory holds: wake-ups derived from it stay bounded.
uint32_t ring_count(plk_log_q *q) { return plk::queue_count(q); }

int init(plk_log_q *q, uint32_t capacity, uint32_t) {
    if (q->lock_state) return 0;
    apr_pool_t *pool = plk::sub_pool(), *mp = nullptr, *fp = nullptr, *ep = nullptr;
    if (!pool) return PLK_E_POOL;
    if (apr_pool_create(&mp, pool) != APR_SUCCESS || apr_pool_create(&fp, pool) != APR_SUCCESS ||
        apr_pool_create(&ep, pool) != APR_SUCCESS) {
        apr_pool_destroy(pool);
        return PLK_E_POOL;
    }
    state *s = (state *)apr_pcalloc(pool, sizeof *s);
    s->pool = pool;
    s->capacity = capacity;
    if (apr_thread_mutex_create(&s->mutex, APR_THREAD_MUTEX_DEFAULT, mp) != APR_SUCCESS) {
        apr_pool_destroy(pool);
        return PLK_E_MUTEX_CREATE;
    }
    if (apr_thread_cond_create(&s->fill, fp) != APR_SUCCESS ||
        apr_thread_cond_create(&s->empty, ep) != APR_SUCCESS) {
        apr_pool_destroy(pool);
        return PLK_E_COND_CREATE;
    }
    q->lock_state = s;
    return 0;
}

int take(state *s) {
    apr_status_t st = apr_thread_mutex_lock(s->mutex);
    if (st != APR_SUCCESS) {
        PLK_REPORT(PLK_E_MUTEX_LOCK, "apr status: %s", plk_aprStrError(st));
        return PLK_E_MUTEX_LOCK;
    }
    return 0;
}

// One bounded wait; false on a failure other than the timeout (reported).
bool wait_slice(state *s, apr_thread_cond_t *c) {
    apr_status_t st = apr_thread_cond_timedwait(c, s->mutex, plk::kWaitSliceMs * 1000);
    if (st == APR_SUCCESS || APR_STATUS_IS_TIMEUP(st)) return true;
    PLK_REPORT(PLK_E_COND_WAIT, "apr status: %s", plk_aprStrError(st));
    return false;
}

int rd_lock(plk_log_q *q) {
    state *s = (state *)q->lock_state;
    if (take(s) != 0) return PLK_E_MUTEX_LOCK;
    if (ring_count(q) == 0) {
        bool ok = wait_slice(s, s->fill);
        if (!ok || ring_count(q) == 0) {
            apr_thread_mutex_unlock(s->mutex);
            return ok ? PLK_E_QUEUE_EMPTY : PLK_E_COND_WAIT;
        }
    }
    plk::queue_repair(q);
    return 0;
}

int try_rd_lock(plk_log_q *q) {
    state *s = (state *)q->lock_state;
    if (take(s) != 0) return 0;
    if (ring_count(q) > 0) return 1;
    apr_thread_mutex_unlock(s->mutex);
    return 0;
}

int wr_lock(plk_log_q *q) {
    state *s = (state *)q->lock_state;
    if (take(s) != 0) return PLK_E_MUTEX_LOCK;
    const apr_time_t deadline = apr_time_now() + (apr_time_t)plk::kRoomBoundMs * 1000;
    while (ring_count(q) >= q->capacity) {
        bool late = apr_time_now() >= deadline;
        if (late || !wait_slice(s, s->empty)) {
            apr_thread_mutex_unlock(s->mutex);
            return late ? PLK_E_QUEUE_FULL : PLK_E_COND_WAIT;
        }
    }
    return 0;
}

int try_wr_lock(plk_log_q *q) {
    state *s = (state *)q->lock_state;
    if (take(s) != 0) return 0;
    if (ring_count(q) < q->capacity) return 1;
    apr_thread_mutex_unlock(s->mutex);
    return 0;
}

void rd_unlock(plk_log_q *q) {
    state *s = (state *)q->lock_state;
    apr_thread_cond_broadcast(s->empty);  // a writer may have taken several records
    apr_thread_mutex_unlock(s->mutex);
}

void wr_unlock(plk_log_q *q) {
    state *s = (state *)q->lock_state;
    apr_thread_cond_signal(s->fill);
    apr_thread_mutex_unlock(s->mutex);
}

int destroy(plk_log_q *q) {
    state *s = (state *)q->lock_state;
    if (!s) return 0;
    apr_thread_cond_destroy(s->fill);
    apr_thread_cond_destroy(s->empty);
    apr_thread_mutex_destroy(s->mutex);
    apr_pool_destroy(s->pool);
    q->lock_state = nullptr;
    return 0;
}

int remove_names(void) { return 0; }

}  // namespace

extern "C" const plk_log_rwlock plk_log_rwlock_cond = {"cond",  init,        rd_lock,   try_rd_lock,
                                                       wr_lock, try_wr_lock, rd_unlock, wr_unlock,
                                                       destroy, remove_names};
