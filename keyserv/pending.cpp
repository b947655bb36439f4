// Connections whose agent has not proven the credential yet; see pending.h.
#include "pending.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace keyserv {

namespace {

// Connections read in one round: what a peer sends costs each round a bounded amount of work.
const int kReadsPerRound = 256;

}  // namespace

Pending::Pending(const Limits &limits, const KrelChannelGate *gate, Counts *counts)
    : limits_(limits), gate_(gate), counts_(counts) {}

bool Pending::start() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    return epoll_ >= 0;
}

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

bool Pending::add(const Greeted &conn, long long now, Greeted *out) {
    bool full = int(entries_.size() - unused_.size()) >= limits_.pending;
    // The oldest connection had its time to answer unless it is younger than the bound: then
    // the newcomer gives way, so a flood cannot close an agent's connection early.
    if (full && now - entries_[size_t(oldest_)].conn.acceptedMs < limits_.pendingMinAgeMs) {
        *out = conn;
        return true;
    }
    // The place the newcomer takes: the oldest's, a free one, or a new one.
    int at = full ? oldest_ : !unused_.empty() ? unused_.back() : int(entries_.size());
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.u32 = uint32_t(at);
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, conn.fd, &ev) != 0) {
        *out = conn;  // unwatched, it could never be read
        return true;
    }
    if (full) {
        *out = entries_[size_t(at)].conn;
        remove(at);
    }
    if (size_t(at) == entries_.size())
        entries_.push_back(Entry());
    else
        unused_.pop_back();  // at is the last freed place
    Entry &e = entries_[size_t(at)];
    e.conn = conn;
    e.have = 0;
    link(at);
    return full;
}

void Pending::link(int at) {
    Entry &e = entries_[size_t(at)];
    e.used = true;
    e.older = newest_;
    e.newer = -1;
    if (newest_ >= 0) entries_[size_t(newest_)].newer = at;
    newest_ = at;
    if (oldest_ < 0) oldest_ = at;
}

// Unwatched and unlinked; the caller closes the descriptor (a child may hold a copy of it, so
// the close alone would not end the watch).
void Pending::remove(int at) {
    Entry &e = entries_[size_t(at)];
    epoll_ctl(epoll_, EPOLL_CTL_DEL, e.conn.fd, nullptr);
    (e.older >= 0 ? entries_[size_t(e.older)].newer : oldest_) = e.newer;
    (e.newer >= 0 ? entries_[size_t(e.newer)].older : newest_) = e.older;
    e.used = false;
    unused_.push_back(at);
}

void Pending::take(std::vector<Greeted> *greeted, std::vector<Greeted> *failed) {
    struct epoll_event ev[kReadsPerRound];
    int n = epoll_wait(epoll_, ev, kReadsPerRound, 0);
    for (int i = 0; i < n; ++i) {
        int at = int(ev[i].data.u32);
        if (size_t(at) >= entries_.size() || !entries_[size_t(at)].used) continue;
        Entry &e = entries_[size_t(at)];
        Outcome o = read(&e.conn, &e.have);
        if (o == kSilent) continue;
        (o == kGreeted ? greeted : failed)->push_back(e.conn);
        remove(at);
    }
}

void Pending::expire(long long now, std::vector<Greeted> *late) {
    // The oldest first: the first whose time is not up ends the walk.
    while (oldest_ >= 0) {
        const Greeted &c = entries_[size_t(oldest_)].conn;
        if (now - c.acceptedMs < limits_.greetingMs) return;
        late->push_back(c);
        remove(oldest_);
    }
}

int Pending::msUntilDue(long long now) const {
    if (oldest_ < 0) return -1;
    long long due = entries_[size_t(oldest_)].conn.acceptedMs + limits_.greetingMs;
    return int(std::max(0LL, due - now));
}

void Pending::closeAll() {
    for (int at = oldest_; at >= 0; at = entries_[size_t(at)].newer)
        close(entries_[size_t(at)].conn.fd);
    if (epoll_ >= 0) close(epoll_);
    entries_.clear();
    unused_.clear();
    oldest_ = newest_ = epoll_ = -1;
}

void Pending::descriptors(std::vector<int> *fds) const {
    if (epoll_ >= 0) fds->push_back(epoll_);
    for (int at = oldest_; at >= 0; at = entries_[size_t(at)].newer)
        fds->push_back(entries_[size_t(at)].conn.fd);
}

}  // namespace keyserv
