// Repeated events of the accept loop, recorded without letting a peer choose how many records
// the loop writes. Failed key agreements: the first failure of an address in an interval is
// recorded at once, for at most Limits::firstRecords addresses an interval; the failures after
// those are counted by address and summarised when the interval ends, the Limits::firstRecords
// addresses with the most failures named one record each, largest first, every other failure
// in one record ("other addresses"). The counts are kept for a bounded number of addresses at
// once: a new address takes the place of the one counted least, whose count goes to the others
// (so an address with a large share of the interval's failures is always among those counted,
// however many addresses fail once). Connections closed at a limit are counted by limit, all
// peers together, the first of an interval recorded at once.
#ifndef KREL_KEYSERV_TALLIES_H
#define KREL_KEYSERV_TALLIES_H

#include <stdint.h>

#include <map>
#include <vector>

#include "keyserv.h"

namespace keyserv {

class Tallies {
public:
    // The limits a connection can be closed at.
    enum Limit { kAllChildren, kAddressChildren, kAddressStarts, kPending };

    explicit Tallies(const Limits &limits) : limits_(limits) {}

    // Reads every waiting report of the children (4 bytes each: the peer's address).
    void take(int fd);
    void failed(uint32_t addr);
    // Failures whose reports were lost: their addresses are not known.
    void failedUnnamed(unsigned long n);
    void refused(uint32_t addr, Limit limit);
    // Writes the summaries that are due (all of them when final).
    void flush(bool final);
    // Milliseconds until the next summary is due; -1: none pending.
    int msUntilDue() const;

private:
    struct Counted {
        uint32_t addr;
        unsigned long count;  // failures not yet recorded
        unsigned long rank;   // count, plus the count of the address whose place it took
    };
    struct Open {
        long long since;
        unsigned long more;
    };

    void count(uint32_t addr, unsigned long n, unsigned long rank);
    void openFailures(long long now);
    void summariseFailures(long long now);
    bool failuresDue(long long now) const;
    std::string limitText(int limit) const;
    long long interval() const { return limits_.summarySeconds * 1000LL; }

    Limits limits_;
    // Failures of the open interval (since -1: none open).
    long long failuresSince_ = -1;
    int firsts_ = 0;
    std::vector<Counted> counted_;
    unsigned long others_ = 0;
    // Refusals, by limit.
    std::map<int, Open> refusals_;
};

}  // namespace keyserv

#endif
