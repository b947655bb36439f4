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

void Slots::wait(int fd, uint32_t addr) {
    waiting_.push_back(Waiting{fd, addr});
    ++waitingByAddress_[addr];
}

bool Slots::next(int *fd, uint32_t *addr) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (addressFull(it->addr)) continue;
        *fd = it->fd;
        *addr = it->addr;
        drop(&waitingByAddress_, it->addr);
        waiting_.erase(it);
        return true;
    }
    return false;
}

void Slots::closeWaiting() {
    for (const Waiting &w : waiting_) close(w.fd);
    waiting_.clear();
    waitingByAddress_.clear();
}

}  // namespace keyserv
