// The bounded audit records of the function library; see audit_bounds.h.
#include "audit_bounds.h"

#include <time.h>

#include <string>

#include "conf_internal.h"
#include "record_bound.h"

namespace krel_udf {

namespace {

long long monotonicSeconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec;
}

// How a kind's summary reads: its level and group, the function it counts for (hash kinds),
// and its text.
struct Kind {
    int level;
    const char *group;
    const char *udf;
    const char *desc;
};
const Kind kKinds[] = {
    {4, "status", nullptr, "More Corvaneweb logins failed."},
    {4, "status", nullptr, "More Corvaneweb logins refused while locked."},
    {2, "policy", nullptr, "More table info changes."},
    {2, "status", "hash_raw_data", "More hash statements."},
    {2, "status", "hash_b64_data", "More hash statements."},
    {2, "status", "hmac_b64_data", "More hash statements."},
};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

RecordBound g_bounds[kKindCount] = {
    {kFirstRecords, kIntervalSeconds}, {kFirstRecords, kIntervalSeconds},
    {kFirstRecords, kIntervalSeconds}, {kFirstRecords, kIntervalSeconds},
    {kFirstRecords, kIntervalSeconds}, {kFirstRecords, kIntervalSeconds},
};

void writeSummary(size_t kind, const RecordBound::Summary &s) {
    if (s.count == 0) return;
    const Kind &k = kKinds[kind];
    std::string count = std::to_string(s.count), secs = std::to_string(s.seconds),
                amount = std::to_string(s.amount);
    if (k.udf) {
        const char *pieces[] = {"group",        k.group,      "udf",  k.udf,   "number of hash",
                                amount.c_str(), "desc",       k.desc, "count", count.c_str(),
                                "seconds",      secs.c_str(), nullptr};
        writeRecord(k.level, pieces);
        return;
    }
    const char *pieces[] = {"group",       k.group,   "desc",       k.desc, "count",
                            count.c_str(), "seconds", secs.c_str(), nullptr};
    writeRecord(k.level, pieces);
}

void writeSummariesAt(long long now, bool final) {
    for (size_t i = 0; i < kKindCount; ++i) writeSummary(i, g_bounds[i].due(now, final));
}

// Counts still held are written as the library is unloaded (the server ends, or its last
// function is dropped), before libkrel, which it needs, stops the log writer.
__attribute__((destructor)) void writeSummariesAtUnload() {
    writeSummariesAt(g_boundClock(), true);
}

}  // namespace

BoundClockFn g_boundClock = monotonicSeconds;

void boundedAudit(Repeated kind, int level, const char *const *pieces, uint64_t amount) {
    long long now = g_boundClock();
    writeSummariesAt(now, false);
    size_t i = (size_t)kind;
    RecordBound::Summary due;
    bool full = g_bounds[i].admit(now, amount, &due);
    writeSummary(i, due);
    if (full) writeRecord(level, pieces);
}

void writeSummaries(bool final) { writeSummariesAt(g_boundClock(), final); }

void resetBounds() {
    for (RecordBound &b : g_bounds) b.reset();
}

}  // namespace krel_udf
