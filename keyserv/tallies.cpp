// Repeated failures and refusals of the accept loop; see tallies.h.
#include "tallies.h"

#include <arpa/inet.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "plume/plume.h"

namespace keyserv {

// Turns repeated connection failures and refusals into a bounded number of audit records. Failures
// share one open interval, while refusals have one per limit; either kind opens with its first
// event, not on a fixed grid. The first events are recorded at once and later ones only counted,
// until a flush or a later event finds the interval over and writes the summary. No timer runs
// here, so a caller has to wait for msUntilDue and then call flush. Times come from the monotonic
// clock, so setting the wall clock does not disturb intervals.
long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The address is in network byte order, as inet_ntop expects; the text stays "?" if the conversion
// fails.
std::string addressText(uint32_t a) {
    char buf[INET_ADDRSTRLEN] = "?";
    struct in_addr in;
    in.s_addr = a;
    inet_ntop(AF_INET, &in, buf, sizeof buf);
    return buf;
}

// Stops at end of file or on any read error, so with a writer still open it returns only if fd is
// non-blocking.
void Tallies::take(int fd) {
    uint32_t addr[64];
    for (;;) {
        ssize_t r = read(fd, addr, sizeof addr);
        if (r <= 0) return;
        for (size_t i = 0; i < size_t(r) / 4; ++i) failed(addr[i]);
    }
}

namespace {

// Addresses whose failures are counted one by one at once.
const size_t kCounted = 64;
const char kFailed[] = "Failure to establish an encrypted channel for the key pair transfer.";
const char kMoreFailed[] =
    "More failures to establish an encrypted channel for the key pair transfer.";

void failureSummary(const std::string &peer, unsigned long count, long long ms) {
    std::string n = std::to_string(count), secs = std::to_string(std::max(0LL, ms / 1000));
    audit(PLK_LEVEL_ERROR, kMoreFailed,
          {"peer", peer.c_str(), "count", n.c_str(), "seconds", secs.c_str()});
}

}  // namespace

void Tallies::failed(uint32_t addr) {
    long long now = nowMs();
    if (interval() == 0) {  // no interval: every failure recorded at once
        audit(PLK_LEVEL_ERROR, kFailed, {"peer", addressText(addr).c_str()});
        return;
    }
    // Must come before the search: it may summarise the old interval, which empties counted_ and
    // resets firsts_.
    openFailures(now);
    for (Counted &c : counted_)
        if (c.addr == addr) {
            ++c.count;
            ++c.rank;
            return;
        }
    if (firsts_ < limits_.firstRecords) {
        ++firsts_;
        audit(PLK_LEVEL_ERROR, kFailed, {"peer", addressText(addr).c_str()});
        // Count 0 because this failure already has its record and must not be summarised again;
        // rank 1 still weighs it when a place is needed.
        count(addr, 0, 1);
    } else {
        count(addr, 1, 1);
    }
}

// A new address: it takes the place of the one counted least when there is no room.
void Tallies::count(uint32_t addr, unsigned long n, unsigned long rank) {
    if (counted_.size() >= kCounted) {
        auto least =
            std::min_element(counted_.begin(), counted_.end(),
                             [](const Counted &a, const Counted &b) { return a.rank < b.rank; });
        // For example, a least entry with count 3 and rank 5 gives 3 to others_, and a newcomer
        // with count 1 and rank 1 enters with count 1 and rank 6. No failure is lost from the
        // totals, and the inflated rank never reaches a record.
        others_ += least->count;
        rank += least->rank;
        *least = counted_.back();
        counted_.pop_back();
    }
    counted_.push_back(Counted{addr, n, rank});
}

void Tallies::failedUnnamed(unsigned long n) {
    // Returns before an interval could be opened for nothing.
    if (n == 0) return;
    long long now = nowMs();
    if (interval() == 0) {
        failureSummary("other addresses", n, 0);
        return;
    }
    openFailures(now);
    others_ += n;
}

// Summarises an interval that has ended, and opens one at now when none is open.
void Tallies::openFailures(long long now) {
    if (failuresDue(now)) summariseFailures(now);
    if (failuresSince_ < 0) failuresSince_ = now;
}

bool Tallies::failuresDue(long long now) const {
    return failuresSince_ >= 0 && now - failuresSince_ >= interval();
}

// The addresses with the most failures by name, largest first; the rest together.
void Tallies::summariseFailures(long long now) {
    // With firstRecords 2, counts 5, 3, 2 and 0 and others_ at 4, the records are 5, 3 and then 6
    // for the other addresses.
    std::stable_sort(counted_.begin(), counted_.end(),
                     [](const Counted &a, const Counted &b) { return a.count > b.count; });
    int named = 0;
    for (const Counted &c : counted_) {
        if (c.count == 0) continue;
        if (named < limits_.firstRecords) {
            ++named;
            failureSummary(addressText(c.addr), c.count, now - failuresSince_);
        } else {
            others_ += c.count;
        }
    }
    if (others_ > 0) failureSummary("other addresses", others_, now - failuresSince_);
    counted_.clear();
    others_ = 0;
    firsts_ = 0;
    failuresSince_ = -1;
}

std::string Tallies::limitText(int limit) const {
    switch (limit) {
    case kAddressChildren: return std::to_string(limits_.perAddress) + " per address";
    case kAddressStarts:
        return std::to_string(limits_.startsPerSecond) + " started a second per address";
    case kPending: return std::to_string(limits_.pending) + " without a first frame";
    default: return std::to_string(limits_.maxChildren);
    }
}

void Tallies::refused(uint32_t addr, Limit limit) {
    long long now = nowMs();
    auto it = refusals_.find(limit);
    if (it != refusals_.end() && now - it->second.since >= interval()) {
        // Writes whatever else is due too, and erases this limit's entry, which invalidates the
        // iterator; hence the second lookup. This refusal then opens a new interval.
        flush(false);
        it = refusals_.find(limit);
    }
    if (it != refusals_.end()) {
        ++it->second.more;
        return;
    }
    audit(PLK_LEVEL_ERROR,
          "Connection closed unserved: the key manager serves a limited number of connections at "
          "once.",
          {"peer", addressText(addr).c_str(), "limit", limitText(limit).c_str()});
    // With no interval nothing is stored, so each refusal gets its own full record.
    if (interval() > 0) refusals_[limit] = Open{now, 0};
}

void Tallies::flush(bool final) {
    long long now = nowMs();
    if (failuresSince_ >= 0 && (final || failuresDue(now))) summariseFailures(now);
    for (auto it = refusals_.begin(); it != refusals_.end();) {
        const Open &o = it->second;
        if (!final && now - o.since < interval()) {
            ++it;
            continue;
        }
        // A lone refusal was recorded when it came, so its interval closes silently.
        if (o.more > 0) {
            std::string count = std::to_string(o.more);
            std::string secs = std::to_string(std::max(0LL, (now - o.since) / 1000));
            audit(PLK_LEVEL_ERROR, "More connections closed unserved at the connection limit.",
                  {"count", count.c_str(), "seconds", secs.c_str(), "limit",
                   limitText(it->first).c_str()});
        }
        it = refusals_.erase(it);
    }
}

int Tallies::msUntilDue() const {
    long long due = -1;
    // Intervals with nothing left to summarise do not count, so a single failure already recorded
    // causes no wakeup.
    bool failures = others_ > 0;
    for (const Counted &c : counted_) failures = failures || c.count > 0;
    if (failures) due = failuresSince_ + interval();
    for (const auto &e : refusals_)
        if (e.second.more > 0) {
            long long d = e.second.since + interval();
            if (due < 0 || d < due) due = d;
        }
    if (due < 0) return -1;
    long long left = due - nowMs();
    // An overdue summary gives 0. The cap of one hour keeps the value within int; a caller woken
    // early by it finds nothing due and asks again.
    return left <= 0 ? 0 : int(std::min(left, 3600000LL));
}

}  // namespace keyserv
