// Audit records that any database account causes at will, without a valid session: failed
// logins, table-info changes and the hash functions' statement counts. Each kind is bounded on
// its own (record_bound.h): the first kFirstRecords of an interval are written in full, the
// rest counted and written as summary records ("count", "seconds"): each time their count in
// the interval doubles, and the rest when a later record of the library comes after the
// interval, or when the library is unloaded.
#ifndef KREL_UDF_AUDIT_BOUNDS_H
#define KREL_UDF_AUDIT_BOUNDS_H

#include <stdint.h>

namespace krel_udf {

constexpr uint32_t kFirstRecords = 16;
constexpr uint32_t kIntervalSeconds = 60;

enum class Repeated { kLoginFailed, kLoginLocked, kTableInfo, kHashRaw, kHashB64, kHmacB64 };

// The record, or its count once the interval's first records of its kind are written. The
// amount is added up in the summary (the hash functions' call counts).
void boundedAudit(Repeated kind, int level, const char *const *pieces, uint64_t amount = 0);
template <typename... T>
void boundedAuditPieces(Repeated kind, int level, T... pieces) {
    const char *list[] = {"group", pieces..., nullptr};
    boundedAudit(kind, level, list);
}

// Writes the summaries of ended intervals; with final, every count still held.
void writeSummaries(bool final);

// Seconds of a clock that does not go back; tests and the seam build replace it.
using BoundClockFn = long long (*)();
extern BoundClockFn g_boundClock;
// Forgets every count (tests).
void resetBounds();

}  // namespace krel_udf

#endif
