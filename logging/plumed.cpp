// Writer selection and the drain step shared by both writer modes.
#include <string.h>

#include "internal.h"
#include "writer.h"

plk_plumed *plk_plumed_create(const plk_plumed_type *type) {
    plk_plumed *w = &plk_get_factory()->plumed;
    w->type = type ? type : plk_get_plumed_type("process");
    w->state = nullptr;
    return w;
}

plk_plumed *plk_plumed_create_default(void) { return plk_plumed_create(nullptr); }

int plk_plumed_run(plk_plumed *w, plk_event_fn event, plk_log_q *q) {
    if (!w || !w->type) {
        PLK_REPORT(PLK_E_ARG, "plumed is null");
        return PLK_E_ARG;
    }
    return w->type->run(w, event, q);
}

int plk_plumed_stop(plk_plumed *w) { return w && w->type ? w->type->stop(w) : PLK_E_ARG; }

namespace plk {

int drain_batch(plk_log_q *q, plk_event_fn event, plk_log_record *recs, uint32_t max, bool wait) {
    int rc = wait ? q->lock->rd_lock(q) : (q->lock->try_rd_lock(q) ? 0 : PLK_E_QUEUE_EMPTY);
    if (rc != 0) return rc;
    peek_mark from = {0, 0};
    uint32_t n = 0;
    for (;;) {
        uint32_t want = max - n < kHold ? max - n : kHold;
        uint32_t got = queue_peek_many(q, recs + n, n, want, &from);
        n += got;
        q->lock->rd_unlock(q);
        if (got < want || n == max || !q->lock->try_rd_lock(q)) break;
    }
    if (n == 0) return PLK_E_QUEUE_EMPTY;
    event(recs, n);
    const uint32_t unwritten = take_unwritten();
    // Taken from the ring only now that they are written: the lock is there to be had, as the
    // records are still counted. Those that could not be written are counted for their
    // producers, who are told at their next look or their unload.
    if (q->lock->rd_lock(q) == 0) {
        queue_commit(q, from, n);
        queue_ctl *ctl = queue_ctl_of(q);
        if (unwritten)
            __atomic_store_n(&ctl->unwritten, ctl->unwritten + unwritten, __ATOMIC_RELEASE);
        q->lock->rd_unlock(q);
    }
    return 0;
}

// Waits for the lock as a drain does (a producer may hold it for a moment, a dead one's is taken
// over), but only while records are there, and for at most what the ring held at the start:
// producers that go on logging cannot hold a stop up, and what they add stays in the ring.
void drain_all(plk_log_q *q, plk_event_fn event, plk_log_record *recs, uint32_t max) {
    for (uint32_t rounds = queue_count(q) / max + 2; rounds > 0 && queue_count(q) > 0; --rounds)
        if (drain_batch(q, event, recs, max, true) != 0) break;
}

}  // namespace plk
