// Records written in full a few an interval, the rest counted; see record_bound.h.
#include "record_bound.h"

namespace krel_udf {

RecordBound::Summary RecordBound::take(long long now) {
    Summary s;
    s.count = count_.exchange(0, std::memory_order_acq_rel);
    if (s.count == 0) return s;
    s.amount = amount_.exchange(0, std::memory_order_acq_rel);
    long long since = since_.load(std::memory_order_acquire);
    s.seconds = now > since ? now - since : 0;
    return s;
}

// Moves the state to the interval of `now`; the thread that moves it takes what was counted.
// A thread whose clock reading is older than the state's interval moves nothing.
RecordBound::Summary RecordBound::roll(long long now) {
    const uint32_t w = window(now);
    uint64_t s = state_.load(std::memory_order_acquire);
    while ((uint32_t)(s >> 32) != w) {
        if ((int32_t)(w - (uint32_t)(s >> 32)) < 0) break;
        if (state_.compare_exchange_weak(s, (uint64_t)w << 32, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
            return take(now);
    }
    return Summary();
}

bool RecordBound::admit(long long now, uint64_t amount, Summary *due) {
    *due = roll(now);
    uint64_t s = state_.load(std::memory_order_acquire);
    uint32_t seen;
    for (;;) {
        seen = (uint32_t)s;
        uint64_t next = seen == UINT32_MAX ? s : s + 1;  // saturates within its half
        if (state_.compare_exchange_weak(s, next, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
            break;
    }
    if (seen < first_) return true;
    // The amount before the count: a summary taken in between carries the amount early rather
    // than a count without it; either way each lands in exactly one summary.
    amount_.fetch_add(amount, std::memory_order_acq_rel);
    if (count_.fetch_add(1, std::memory_order_acq_rel) == 0)
        since_.store(now, std::memory_order_release);
    // The interval's count of records not written (this one included) doubled: summarise now,
    // so a stream that ends here is on record without a later call. A count this thread sees
    // at a power of two is seen by no other, so each such summary is taken once.
    const uint64_t counted = (uint64_t)seen - first_ + 1;
    if (due->count == 0 && seen != UINT32_MAX && counted >= step_ && (counted & (counted - 1)) == 0)
        *due = take(now);
    return false;
}

RecordBound::Summary RecordBound::due(long long now, bool final) {
    if (final) return take(now);
    if (count_.load(std::memory_order_acquire) == 0) return Summary();
    return roll(now);
}

void RecordBound::reset() {
    state_.store(0);
    count_.store(0);
    amount_.store(0);
    since_.store(0);
}

}  // namespace krel_udf
