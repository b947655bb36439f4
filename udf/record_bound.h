// A bound on records that callers cause at will: the first few of an interval are written in
// full, the others only counted and handed back as one summary once a later interval has begun
// (or at the end). Every record given is either admitted or counted into exactly one summary.
// Lock-free: the server calls from many threads at once.
#ifndef KREL_UDF_RECORD_BOUND_H
#define KREL_UDF_RECORD_BOUND_H

#include <stdint.h>

#include <atomic>

namespace krel_udf {

class RecordBound {
public:
    // What was counted and not written: how many records, the sum of their amounts, and the
    // seconds from the first of them to the summary.
    struct Summary {
        uint64_t count = 0;
        uint64_t amount = 0;
        long long seconds = 0;
    };

    // first: records written in full an interval; seconds: the interval (at least 1).
    constexpr RecordBound(uint32_t first, uint32_t seconds)
        : first_(first), seconds_(seconds ? seconds : 1) {}

    // One record at `now` (seconds of a clock that does not go back), carrying an amount (a
    // number the summary adds up). True: write it. False: it was counted. When an interval
    // ended since the last record, *due holds what it counted: write that first.
    bool admit(long long now, uint64_t amount, Summary *due);
    // The counted records of an ended interval, or (final) all counted records.
    Summary due(long long now, bool final);
    // Forgets everything (tests).
    void reset();

private:
    uint32_t window(long long now) const { return (uint32_t)((uint64_t)now / seconds_); }
    Summary roll(long long now);
    Summary take(long long now);

    const uint32_t first_;
    const uint32_t seconds_;
    // The current interval in the high half, the records seen in it in the low half.
    std::atomic<uint64_t> state_{0};
    std::atomic<uint64_t> count_{0};
    std::atomic<uint64_t> amount_{0};
    std::atomic<long long> since_{0};
};

}  // namespace krel_udf

#endif
