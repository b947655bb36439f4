// Drain steps shared by the writer modes.
#ifndef PLUME_WRITER_H
#define PLUME_WRITER_H

#include "internal.h"

namespace plk {
// Takes one record (waiting one slice when `wait`) and dispatches it; 0 when one was handled.
int drain_one(plk_log_q *q, plk_event_fn event, plk_log_record *rec, bool wait);
// Dispatches what the ring holds; used before a writer stops, so nothing accepted is lost.
void drain_all(plk_log_q *q, plk_event_fn event, plk_log_record *rec);
} // namespace plk

#endif
