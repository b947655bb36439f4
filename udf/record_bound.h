// A bound on records that callers cause at will: the first few of an interval are written in
// full, the others only counted. What was counted is handed back as a summary each time the
// interval's count of them reaches a power of two (from the first count on: 16, 32, 64, ...
// for 16 in full), so that a stream that stops, or a process that is killed, has at least
// half of them on record without a later call; and the rest once a later interval has begun
// (or at the end). Every record given is either admitted or counted into exactly one summary,
// and an interval hands back at most 33 summaries.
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
        : first_(first), seconds_(seconds ? seconds : 1), step_(firstStep(first)) {}

    // One record at `now` (seconds of a clock that does not go back), carrying an amount (a
    // number the summary adds up). True: write it. False: it was counted. *due holds what is
    // to be written as a summary now (before the record when it is written): what an interval
    // that ended since the last record counted, or what this interval counted since its last
    // summary when this record brought the count to a power of two.
    bool admit(long long now, uint64_t amount, Summary *due);
    // The counted records of an ended interval, or (final) all counted records.
    Summary due(long long now, bool final);
    // Forgets everything (tests).
    void reset();

private:
    // The largest power of two not above first (1 for 0): the first count that is summarised.
    // Then the summaries of an interval always hold at least half of what it counted, and the
    // first ones written in full make up for the rest below that count.
    static constexpr uint64_t firstStep(uint32_t first) {
        uint64_t s = 1;
        while (s * 2 <= first) s *= 2;
        return s;
    }
    uint32_t window(long long now) const { return (uint32_t)((uint64_t)now / seconds_); }
    Summary roll(long long now);
    Summary take(long long now);

    const uint32_t first_;
    const uint32_t seconds_;
    const uint64_t step_;
    // The current interval in the high half, the records seen in it in the low half.
    std::atomic<uint64_t> state_{0};
    std::atomic<uint64_t> count_{0};
    std::atomic<uint64_t> amount_{0};
    std::atomic<long long> since_{0};
};

}  // namespace krel_udf

#endif
