// Accepted connections whose agent has not yet sent a whole first frame. The daemon reads them
// itself, many at once and without blocking, and forks a child only for a connection whose
// first frame is in: a connection that does not speak holds an entry here and a descriptor, never
// a child or a slot of its address. The table holds at most Limits::pending connections; a new
// one that finds it full pushes out the oldest connection of the address holding the most, so a
// flood from one address gives way to itself. Each connection has Limits::greetingMs from its
// accept; the child that takes it finishes the key agreement within the same bound.
#ifndef KREL_KEYSERV_PENDING_H
#define KREL_KEYSERV_PENDING_H

#include <poll.h>
#include <stdint.h>

#include <vector>

#include "keyserv.h"

namespace keyserv {

class Pending {
public:
    explicit Pending(const Limits &limits) : limits_(limits) {}

    // What a read of a connection gave.
    enum Outcome {
        kSilent,   // its frame is not whole yet
        kGreeted,  // its first frame is in
        kFailed,   // closed, failed, or sent what is no first frame of an agent
    };
    // Reads what a connection sent so far into conn.
    static Outcome read(Greeted *conn, size_t *have);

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
    std::vector<Entry> entries_;
    unsigned long long added_ = 0;
};

}  // namespace keyserv

#endif
