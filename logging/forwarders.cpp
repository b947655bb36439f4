// Forwarders: whether a record goes on to the queue.
#include "internal.h"

namespace {

int basic_forward(plk_category *c, uint32_t level, const char *const *pieces, uint32_t count) {
    plk_log_record r;
    if (!plk_create_log(&r, c->name, level, pieces, count)) return PLK_E_ARG;
    plk::ring_enter();
    plk_log_q *q = c->log_q;
    if (!q || !q->lock || !q->header) {  // not loaded
        plk::ring_leave();
        return PLK_E_ARG;
    }
    if (plk_prop_get_b_default(&c->props, "block", 0)) {
        int rc = q->lock->wr_lock(q);
        if (rc != 0 && plk::ring_move_wanted()) {
            // Full, in a ring no writer drains any more: pushed again once the process moved.
            plk::ring_leave();
            plk::move_ring_now();
            plk::ring_enter();
            rc = q->header ? q->lock->wr_lock(q) : PLK_E_ARG;
        }
        if (rc != 0) {
            plk::ring_leave();
            PLK_REPORT(rc, "not pushed log");
            return rc;
        }
    } else if (!q->lock->try_wr_lock(q)) {
        plk::ring_leave();
        plk::writer_watch();
        return PLK_E_QUEUE_FULL;  // a category without block drops records when the ring is full
    }
    int rc = plk_log_q_push(q, &r);
    // Read under the lock, where a writer that ends clears it.
    plk::queue_ctl *ctl = plk::queue_ctl_of(q);
    const bool writer_ended = rc == 0 && ctl->writer == 0;
    const uint32_t ticket = __atomic_load_n(&ctl->pushed, __ATOMIC_RELAXED);
    q->lock->wr_unlock(q);
    plk::ring_leave();
    if (rc != 0)
        PLK_REPORT(rc, "not pushed log");
    else
        plk::after_push(writer_ended, ticket);  // a writer that ended is replaced with this record
    return rc;
}

int level_forward(plk_category *c, uint32_t level, const char *const *pieces, uint32_t count) {
    uint32_t min = plk_stringToLevel(plk_prop_get(&c->props, "level"));
    if (min == 0) {
        PLK_REPORT(PLK_E_LEVEL_PROP, "category(%s) property key(%s) must be set", c->name, "level");
        return PLK_E_LEVEL_PROP;
    }
    return level >= min ? basic_forward(c, level, pieces, count) : 0;
}

int noop_forward(plk_category *, uint32_t, const char *const *, uint32_t) { return 0; }

}  // namespace

extern "C" {
const plk_forward_type plk_forward_type_basic = {"basic", basic_forward};
const plk_forward_type plk_forward_type_level = {"level", level_forward};
const plk_forward_type plk_forward_type_noop = {"noop", noop_forward};
}
