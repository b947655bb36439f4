// The connection children of the daemon, by peer address: at most Limits::maxChildren at once,
// Limits::perAddress for one address, and Limits::startsPerSecond started for one address in any
// second. A proven connection whose address holds all of its slots, or has started its share of
// the second, waits (without a child) for the next one, within Limits::waitingPerAddress for its
// address and Limits::waiting in all, until its time since the accept is up; the agents of one
// host fetching together are then served one after another, while one peer cannot hold every
// child.
#ifndef KREL_KEYSERV_SLOTS_H
#define KREL_KEYSERV_SLOTS_H

#include <stdint.h>
#include <sys/types.h>

#include <deque>
#include <unordered_map>
#include <vector>

#include "keyserv.h"

namespace keyserv {

class Slots {
public:
    explicit Slots(const Limits &limits) : limits_(limits) {}

    bool full() const { return int(children_.size()) >= limits_.maxChildren; }
    // The address holds all of its slots, or has started its share of the second.
    bool addressFull(uint32_t addr, long long now) const {
        return holdsAll(addr) || startsUsed(addr, now);
    }
    bool holdsAll(uint32_t addr) const { return count(byAddress_, addr) >= limits_.perAddress; }
    bool startsUsed(uint32_t addr, long long now) const;
    void started(pid_t pid, uint32_t addr, long long now);
    void ended(pid_t pid);

    bool canWait(uint32_t addr) const;
    void wait(const Greeted &conn);
    // Takes the first waiting connection whose address may start a child; false: none.
    bool next(long long now, Greeted *conn);
    // The waiting connections whose time is up leave the list.
    void expire(long long now, std::vector<Greeted> *late);
    // Milliseconds until the next waiting connection's time is up; -1: none.
    int msUntilDue(long long now) const;
    // In a child: the daemon's copies of the waiting connections.
    void closeWaiting();
    void descriptors(std::vector<int> *fds) const;

private:
    void left(std::deque<Greeted>::iterator it);
    // When the address may start again as far as its starts go (now or earlier: it may).
    long long startsFreeAt(uint32_t addr) const;
    static int count(const std::unordered_map<uint32_t, int> &m, uint32_t addr);
    static void drop(std::unordered_map<uint32_t, int> *m, uint32_t addr);

    Limits limits_;
    std::unordered_map<pid_t, uint32_t> children_;
    std::unordered_map<uint32_t, int> byAddress_;
    std::deque<Greeted> waiting_;
    std::unordered_map<uint32_t, int> waitingByAddress_;
    // The starts of the last second by address, oldest first.
    std::unordered_map<uint32_t, std::deque<long long>> starts_;
};

}  // namespace keyserv

#endif
