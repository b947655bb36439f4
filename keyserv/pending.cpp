// Connections whose agent has not proven the credential yet; see pending.h.
#include "pending.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

namespace keyserv {

Pending::Outcome Pending::open(Greeted *conn) {
    // An agent sends nothing before frame 0, which its proof is made over: bytes already here,
    // or the end of the stream, come from no agent.
    unsigned char first;
    ssize_t r = recv(conn->fd, &first, 1, MSG_DONTWAIT);
    if (r >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return kFailed;
    if (krelChannelChallenge(conn->challenge) != 0) return kFailed;
    // A fresh connection's send buffer takes the frame whole.
    ssize_t w =
        send(conn->fd, conn->challenge, sizeof conn->challenge, MSG_DONTWAIT | MSG_NOSIGNAL);
    return w == ssize_t(sizeof conn->challenge) ? kSilent : kFailed;
}

Pending::Outcome Pending::read(Greeted *conn, size_t *have) {
    // Only what frame 1 still lacks: an agent sends nothing more before the reply.
    ssize_t r = recv(conn->fd, conn->hello + *have, sizeof conn->hello - *have, MSG_DONTWAIT);
    if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kSilent : kFailed;
    if (r == 0) return kFailed;
    *have += size_t(r);
    switch (krelChannelHello(conn->hello, *have)) {
    case 0: return kSilent;
    case 1: break;
    default: return kFailed;
    }
    ++counts_->proofs;
    return krelChannelProven(gate_, conn->challenge, conn->hello) == 1 ? kGreeted : kFailed;
}

bool Pending::add(const Greeted &conn, size_t have, Greeted *out) {
    bool full = int(entries_.size()) >= limits_.pending;
    if (full) {
        size_t v = victim();
        *out = entries_[v].conn;
        remove(v);
    }
    entries_.push_back(Entry{conn, have, added_++});
    return full;
}

// The oldest connection of the address with the most entries.
size_t Pending::victim() const {
    std::unordered_map<uint32_t, int> perAddress;
    int most = 0;
    for (const Entry &e : entries_) most = std::max(most, ++perAddress[e.conn.peer]);
    size_t v = entries_.size();
    for (size_t i = 0; i < entries_.size(); ++i)
        if (perAddress[entries_[i].conn.peer] == most &&
            (v == entries_.size() || entries_[i].order < entries_[v].order))
            v = i;
    return v;
}

void Pending::remove(size_t at) {
    entries_[at] = entries_.back();
    entries_.pop_back();
}

void Pending::watch(std::vector<struct pollfd> *set) const {
    for (const Entry &e : entries_) set->push_back({e.conn.fd, POLLIN, 0});
}

void Pending::take(const std::vector<struct pollfd> &set, size_t from,
                   std::vector<Greeted> *greeted, std::vector<Greeted> *failed) {
    // Entries are removed by moving the last into their place: walk backwards, so the entries
    // still to be looked at keep their places in the set.
    for (size_t i = std::min(entries_.size(), set.size() - from); i-- > 0;) {
        if (set[from + i].revents == 0) continue;
        Entry &e = entries_[i];
        Outcome o = read(&e.conn, &e.have);
        if (o == kSilent) continue;
        (o == kGreeted ? greeted : failed)->push_back(e.conn);
        remove(i);
    }
}

void Pending::expire(long long now, std::vector<Greeted> *late) {
    for (size_t i = entries_.size(); i-- > 0;) {
        if (now - entries_[i].conn.acceptedMs < limits_.greetingMs) continue;
        late->push_back(entries_[i].conn);
        remove(i);
    }
}

int Pending::msUntilDue(long long now) const {
    long long due = -1;
    for (const Entry &e : entries_) {
        long long d = e.conn.acceptedMs + limits_.greetingMs;
        if (due < 0 || d < due) due = d;
    }
    return due < 0 ? -1 : int(std::max(0LL, due - now));
}

void Pending::closeAll() {
    for (const Entry &e : entries_) close(e.conn.fd);
    entries_.clear();
}

void Pending::descriptors(std::vector<int> *fds) const {
    for (const Entry &e : entries_) fds->push_back(e.conn.fd);
}

}  // namespace keyserv
