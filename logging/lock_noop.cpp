// Queue lock that protects nothing: the caller guarantees a single thread.
#include "internal.h"

namespace {
int init(plk_log_q *, uint32_t, uint32_t) { return 0; }
int lock(plk_log_q *) { return 0; }
int try_lock(plk_log_q *) { return 1; }
void unlock(plk_log_q *) {}
int destroy(plk_log_q *) { return 0; }
int remove_names(void) { return 0; }
}  // namespace

extern "C" const plk_log_rwlock plk_log_rwlock_noop = {
    "noop", init, lock, try_lock, lock, try_lock, unlock, unlock, destroy, remove_names};
