// Accepted connections whose agent has not yet proven the agents' credential. At the accept the
// daemon sends the connection frame 0 of the agreement (a nonce of its own); it then reads frame
// 1 itself, many connections at once and without blocking, and checks its proof over that nonce
// (one MAC) before any other work: only a connection whose proof holds goes on to a child. A peer
// that is gone, speaks before frame 0, sends what is no frame 1 or a proof that fails (a replay
// among them: the nonce is new for every connection) is closed as a failed agreement, having
// cost a read and at most one MAC; one that does not speak holds an entry here and a descriptor,
// never a child or a slot of its address. The table holds at most Limits::pending connections; a
// new one that finds it full pushes out the oldest connection of the address holding the most,
// so a flood from one address gives way to itself. Each connection has Limits::greetingMs from
// its accept; the child that takes it finishes the key agreement within the same bound.
#ifndef KREL_KEYSERV_PENDING_H
#define KREL_KEYSERV_PENDING_H

#include <poll.h>
#include <stdint.h>

#include <vector>

#include "keyserv.h"

namespace keyserv {

class Pending {
public:
    Pending(const Limits &limits, const KrelChannelGate *gate, Counts *counts)
        : limits_(limits), gate_(gate), counts_(counts) {}

    // What a look at a connection gave.
    enum Outcome {
        kSilent,   // its frame 1 is not whole yet
        kGreeted,  // its frame 1 is in and proves the credential
        kFailed,   // gone, failed, or sent what is no proven frame 1 of an agent
    };
    // A connection just accepted: frame 0 is sent unless the peer is gone or spoke already.
    static Outcome open(Greeted *conn);
    // Reads what a connection sent so far into conn; a whole frame 1 is checked.
    Outcome read(Greeted *conn, size_t *have);

    // Adds a connection that has not spoken yet; when the table is full, another gives way and
    // is returned in *out (true; its descriptor still open).
    bool add(const Greeted &conn, size_t have, Greeted *out);
    // The table's descriptors, appended to the poll set.
    void watch(std::vector<struct pollfd> *set) const;
    // After the poll, with the entries watch() appended at set[from]: each connection that
    // spoke is read; the greeted and the failed leave the table.
    void take(const std::vector<struct pollfd> &set, size_t from, std::vector<Greeted> *greeted,
              std::vector<Greeted> *failed);
    // The connections whose time is up leave the table.
    void expire(long long now, std::vector<Greeted> *late);
    // Milliseconds until the next connection's time is up; -1: none.
    int msUntilDue(long long now) const;
    // In a child: the daemon's copies of the table's connections.
    void closeAll();
    void descriptors(std::vector<int> *fds) const;

private:
    struct Entry {
        Greeted conn;
        size_t have;
        unsigned long long order;  // of arrival: the clock's milliseconds may tie
    };
    void remove(size_t at);
    size_t victim() const;

    Limits limits_;
    const KrelChannelGate *gate_;
    Counts *counts_;
    std::vector<Entry> entries_;
    unsigned long long added_ = 0;
};

}  // namespace keyserv

#endif
