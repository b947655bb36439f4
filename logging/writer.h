// Drain steps shared by the writer modes.
#ifndef PLUME_WRITER_H
#define PLUME_WRITER_H

#include "internal.h"

namespace plk {
// Records handed to the dispatcher at once, which the appenders write with one write. They are popped kHold at a time under the lock, which is let go in between so that
// producers are not held up for a whole batch.
const uint32_t kBatch = 256;
const uint32_t kHold = 32;
// A batch stays in the ring until it is written: at most half of it, so that producers fill the
// other half meanwhile.
inline uint32_t batch_for(uint32_t capacity) {
    uint32_t half = capacity / 2 > 0 ? capacity / 2 : 1;
    return half < kBatch ? half : kBatch;
}
// Takes up to max records (waiting one slice for the first when `wait`) and dispatches them;
// 0 when at least one was handled.
int drain_batch(plk_log_q *q, plk_event_fn event, plk_log_record *recs, uint32_t max, bool wait);
// Dispatches what the ring holds; used before a writer stops, so nothing accepted is lost.
void drain_all(plk_log_q *q, plk_event_fn event, plk_log_record *recs, uint32_t max);
}  // namespace plk

#endif
