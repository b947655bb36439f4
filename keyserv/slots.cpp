// Connection children by address and the connections waiting for one; see slots.h.
#include "slots.h"

#include <unistd.h>

namespace keyserv {

int Slots::count(const std::unordered_map<uint32_t, int> &m, uint32_t addr) {
    auto it = m.find(addr);
    return it == m.end() ? 0 : it->second;
}

void Slots::drop(std::unordered_map<uint32_t, int> *m, uint32_t addr) {
    auto it = m->find(addr);
    if (it != m->end() && --it->second <= 0) m->erase(it);
}

void Slots::started(pid_t pid, uint32_t addr) {
    children_[pid] = addr;
    ++byAddress_[addr];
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

bool Slots::next(Greeted *conn) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (addressFull(it->peer)) continue;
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

int Slots::msUntilDue(long long now) const {
    long long due = -1;
    for (const Greeted &w : waiting_)
        if (due < 0 || w.acceptedMs + limits_.greetingMs < due)
            due = w.acceptedMs + limits_.greetingMs;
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
