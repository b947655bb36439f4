// Accepted connections whose agent has not yet proven the agents' credential. At the accept the
// daemon sends the connection frame 0 of the agreement (a nonce of its own); it then reads frame
// 1 itself, many connections at once and without blocking, and checks its proof over that nonce
// (one MAC) before any other work: only a connection whose proof holds goes on to a child. A peer
// that is gone, speaks before frame 0, sends what is no frame 1 or a proof that fails (a replay
// among them: the nonce is new for every connection) is closed as a failed agreement, having
// cost a read and at most one MAC; one that does not speak holds an entry here and a descriptor,
// never a child or a slot of its address.
//
// The table holds at most Limits::pending connections. A new one that finds it full pushes out
// the oldest of all, whatever its address, unless that one is younger than
// Limits::pendingMinAgeMs: then the new one is closed instead. So no flood, from any address and
// at any rate, closes a connection before its agent had that long to answer frame 0, and at the
// accept loop's rate a place lives longer still. That age is in proportion to the table
// (limits.cpp): keeping every place younger than it takes a stream faster than the accept loop,
// whatever the table's size, so a newcomer (an agent's among them) always finds a place to
// take. Each connection has Limits::greetingMs from its accept; the child that takes it finishes
// the key agreement within the same bound.
#ifndef KREL_KEYSERV_PENDING_H
#define KREL_KEYSERV_PENDING_H

#include <stdint.h>

#include <vector>

#include "keyserv.h"

namespace keyserv {

class Pending {
public:
    Pending(const Limits &limits, const KrelChannelGate *gate, Counts *counts);

    // What a look at a connection gave.
    enum Outcome {
        kSilent,   // its frame 1 is not whole yet
        kGreeted,  // its frame 1 is in and proves the credential
        kFailed,   // gone, failed, or sent what is no proven frame 1 of an agent
    };
    // A connection just accepted: frame 0 is sent unless the peer is gone or spoke already.
    static Outcome open(Greeted *conn);

    // The descriptor the table's connections are watched through (epoll): false when there is
    // none to be had.
    bool start();
    // Readable when a connection of the table spoke.
    int descriptor() const { return epoll_; }
    // Adds a connection that has not spoken yet. When the table is full, the oldest gives way
    // or, when it is younger than Limits::pendingMinAgeMs, conn itself: true, the one that gave
    // way in *out (its descriptor still open).
    bool add(const Greeted &conn, long long now, Greeted *out);
    // Reads a bounded number of the connections that spoke; the greeted and the failed leave the
    // table.
    void take(std::vector<Greeted> *greeted, std::vector<Greeted> *failed);
    // The connections whose time is up leave the table.
    void expire(long long now, std::vector<Greeted> *late);
    // Milliseconds until the next connection's time is up; -1: none.
    int msUntilDue(long long now) const;
    // In a child: the daemon's copies of the table's connections and of its descriptor.
    void closeAll();
    void descriptors(std::vector<int> *fds) const;

private:
    // The entries are kept in the order of their accepts, oldest first, by index.
    struct Entry {
        Greeted conn;
        size_t have;
        int older, newer;
        bool used;
    };
    Outcome read(Greeted *conn, size_t *have);
    void link(int at);
    void remove(int at);

    Limits limits_;
    const KrelChannelGate *gate_;
    Counts *counts_;
    std::vector<Entry> entries_;  // grows up to Limits::pending
    std::vector<int> unused_;     // places freed, taken again before new ones
    int oldest_ = -1, newest_ = -1;
    int epoll_ = -1;
};

}  // namespace keyserv

#endif
