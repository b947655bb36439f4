// Repeated events of the accept loop, recorded without letting a peer choose how many records
// the loop writes: the first failed key agreement of an address in an interval is recorded at
// once, for at most Limits::firstRecords addresses an interval; further failures of those
// addresses, and every failure of the others ("other addresses"), are counted and summarised
// when the interval ends. Connections closed at a limit are counted the same way, all peers
// together.
#ifndef KREL_KEYSERV_TALLIES_H
#define KREL_KEYSERV_TALLIES_H

#include <stdint.h>

#include <map>

#include "keyserv.h"

namespace keyserv {

class Tallies {
public:
    explicit Tallies(const Limits &limits) : limits_(limits) {}

    // Reads every waiting report of the children (4 bytes each: the peer's address).
    void take(int fd);
    void failed(uint32_t addr) { event(failures_, addr, addr); }
    // Failures whose reports were lost: their addresses are not known.
    void failedUnnamed(unsigned long n);
    // Closed at the limit of all connections, or of the peer's address.
    void refused(uint32_t addr, bool addressLimit) { event(refusals_, addressLimit ? 1 : 0, addr); }
    // Writes the summaries that are due (all of them when final).
    void flush(bool final);
    // Milliseconds until the next summary is due; -1: none pending.
    int msUntilDue() const;

private:
    struct Open {
        long long since;
        unsigned long more;
    };
    struct Kind {
        bool refusal;
        std::map<uint32_t, Open> open;  // failures: by address; refusals: by limit
    };
    static constexpr uint32_t kOther = 0xFFFFFFFFu;

    void first(const Kind &k, uint32_t key, uint32_t peer);
    void summary(const Kind &k, uint32_t key, const Open &o, long long now);
    void event(Kind &k, uint32_t key, uint32_t peer, unsigned long n = 1);
    void flushKind(Kind &k, long long now, bool final);
    std::string limitText(uint32_t key) const;

    Limits limits_;
    Kind failures_{false, {}};
    Kind refusals_{true, {}};
};

}  // namespace keyserv

#endif
