// Connection children by address and the connections waiting for one; see slots.h.
#include "slots.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace keyserv {

int Slots::count(const std::unordered_map<uint32_t, int> &m, uint32_t addr) {
    auto it = m.find(addr);
    return it == m.end() ? 0 : it->second;
}

void Slots::drop(std::unordered_map<uint32_t, int> *m, uint32_t addr) {
    auto it = m->find(addr);
    if (it != m->end() && --it->second <= 0) m->erase(it);
}

const long long kSecondMs = 1000;

long long Slots::startsFreeAt(uint32_t addr) const {
    auto it = starts_.find(addr);
    if (it == starts_.end() || int(it->second.size()) < limits_.startsPerSecond) return 0;
    // The share is used up until the oldest of the last startsPerSecond starts is a second old.
    return it->second[it->second.size() - size_t(limits_.startsPerSecond)] + kSecondMs;
}

bool Slots::startsUsed(uint32_t addr, long long now) const { return startsFreeAt(addr) > now; }

void Slots::started(pid_t pid, uint32_t addr, long long now) {
    children_[pid] = addr;
    ++byAddress_[addr];
    std::deque<long long> &mine = starts_[addr];
    mine.push_back(now);
    while (int(mine.size()) > limits_.startsPerSecond) mine.pop_front();
    // Addresses whose starts are all past the second are forgotten, so the map holds at most
    // the addresses that started a child in the last second, besides a bounded rest.
    if (starts_.size() > size_t(2 * limits_.maxChildren))
        for (auto it = starts_.begin(); it != starts_.end();)
            it = now - it->second.back() >= kSecondMs ? starts_.erase(it) : std::next(it);
}

void Slots::ended(pid_t pid) {
    auto it = children_.find(pid);
    if (it == children_.end()) return;
    drop(&byAddress_, it->second);
    children_.erase(it);
}

bool Slots::canWait(uint32_t addr) const {
    return int(waiting_.size()) < limits_.waiting &&
           count(waitingByAddress_, addr) < limits_.waitingPerAddress;
}

void Slots::wait(const Greeted &conn) {
    waiting_.push_back(conn);
    ++waitingByAddress_[conn.peer];
}

void Slots::left(std::deque<Greeted>::iterator it) {
    drop(&waitingByAddress_, it->peer);
    waiting_.erase(it);
}

bool Slots::next(long long now, Greeted *conn) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (addressFull(it->peer, now)) continue;
        *conn = *it;
        left(it);
        return true;
    }
    return false;
}

void Slots::expire(long long now, std::vector<Greeted> *late) {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (now - it->acceptedMs < limits_.greetingMs) {
            ++it;
            continue;
        }
        late->push_back(*it);
        size_t at = size_t(it - waiting_.begin());
        left(it);
        it = waiting_.begin() + long(at);
    }
}

// The first waiting connection whose time is up, or whose address may start again while it
// has a free slot (a child's end wakes the loop by itself, and so does nothing else: a waiting
// connection whose address may start now waits for a child of any address to end).
int Slots::msUntilDue(long long now) const {
    long long due = -1;
    for (const Greeted &w : waiting_) {
        long long d = w.acceptedMs + limits_.greetingMs, free = startsFreeAt(w.peer);
        if (!holdsAll(w.peer) && free > now) d = std::min(d, free);
        if (due < 0 || d < due) due = d;
    }
    return due < 0 ? -1 : int(due > now ? due - now : 0);
}

void Slots::closeWaiting() {
    for (const Greeted &w : waiting_) close(w.fd);
    waiting_.clear();
    waitingByAddress_.clear();
}

void Slots::descriptors(std::vector<int> *fds) const {
    for (const Greeted &w : waiting_) fds->push_back(w.fd);
}

}  // namespace keyserv
