// The daemon's accept loop, one forked child per connection whose agent has proven the agents'
// credential. A round of the loop reads the stop signals first, then the children's reports,
// reaps the children that ended, closes the connections whose time is up, starts the waiting
// connections that may start, takes at most Limits::acceptsPerRound new connections (sending
// each frame 0 of the agreement), writes the summaries that are due, waits, and reads the
// connections that have not proven the credential yet (pending.h): what a peer sends costs each
// round a bounded amount of work, so a flood never keeps a stop signal, a report or a summary
// waiting.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keyserv.h"
#include "pending.h"
#include "plume/plume.h"
#include "slots.h"
#include "tallies.h"

namespace {

using keyserv::Greeted;
using keyserv::Limits;
using keyserv::Tallies;

// A peer that has gone while its connection waited for a slot costs no child.
bool peerGone(int c) {
    unsigned char first;
    ssize_t peeked = recv(c, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

int earliest(int a, int b) { return a < 0 ? b : (b < 0 ? a : std::min(a, b)); }

class Loop {
public:
    Loop(_stAdmin *admin, const std::string &installDir, int lsock, const KrelChannelGate *gate,
         const Limits &limits)
        : admin_(admin),
          installDir_(installDir),
          lsock_(lsock),
          gate_(gate),
          limits_(limits),
          tallies_(limits_),
          slots_(limits_),
          pending_(limits_, gate, &counts_) {
        written_.accepted = ~0ul;  // the first round writes the counts
    }

    [[noreturn]] void run();

private:
    void setUp();
    void round();
    void takeSignals();
    void takeReports();
    void reap();
    void dropLate();
    void startWaiting();
    bool acceptSome();
    void readPending();
    void admit(const Greeted &conn);
    void startChild(const Greeted &conn);
    void closeFailed(const std::vector<Greeted> &conns);
    std::vector<int> daemonOnly() const;
    [[noreturn]] void stop();

    _stAdmin *admin_;
    std::string installDir_;
    int lsock_;
    const KrelChannelGate *gate_;
    Limits limits_;
    keyserv::Counts counts_, written_;
    Tallies tallies_;
    keyserv::Slots slots_;
    keyserv::Pending pending_;
    sigset_t before_;
    int signals_ = -1;
    int reportsRead_ = -1, reportsWrite_ = -1;
    bool reportsUnread_ = false;       // seam: the daemon behind its children's reports
    uint32_t *lostReports_ = nullptr;  // shared with the children
    std::vector<Greeted> greeted_;     // read from the table, not yet admitted
};

void Loop::setUp() {
    // Children are counted, so the daemon reaps them itself. The ends of children and the stop
    // signals are blocked and read from a descriptor the wait watches: a signal that comes
    // between the look at the signals and the wait still ends the wait, and no handler runs in
    // this process (qemu-i386 gives a thread that returns from a handler the thread pointer of
    // the last thread created).
    signal(SIGCHLD, SIG_DFL);  // children stay to be reaped; a blocked SIGCHLD stays pending
    sigset_t waited;
    keyserv::stopSignals(&waited);
    sigaddset(&waited, SIGCHLD);
    sigprocmask(SIG_BLOCK, &waited, &before_);
    signals_ = signalfd(-1, &waited, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signals_ < 0) keyserv::failedAfterPublish("\nNo descriptor for the signals.");
    // The children's reports: neither end ever waits.
    int reports[2];
    if (pipe2(reports, O_CLOEXEC | O_NONBLOCK) != 0)
        keyserv::failedAfterPublish("\nNo pipe for the connection reports.");
    reportsRead_ = reports[0];
    reportsWrite_ = reports[1];
    void *shared =
        mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        keyserv::failedAfterPublish("\nNo memory for the connection reports.");
    lostReports_ = static_cast<uint32_t *>(shared);
    if (!pending_.start())
        keyserv::failedAfterPublish("\nNo descriptor to watch the new connections.");
    if (keyserv::seam("KREL_KEYSERV_REPORTS_FULL")) {
        uint32_t none = 0;
        while (write(reportsWrite_, &none, sizeof none) == ssize_t(sizeof none)) {}
        reportsUnread_ = true;
    }
}

void Loop::run() {
    setUp();
    keyserv::writeCounts(counts_, &written_);
    keyserv::daemonReady();
    // Seam: the daemon holds still before its first round, so a test can queue connections
    // and signals for it.
    if (keyserv::seam("KREL_KEYSERV_HOLD_BEFORE_LOOP")) raise(SIGSTOP);
    for (;;) round();
}

void Loop::round() {
    takeSignals();
    if (keyserv::g_signal != 0) stop();
    takeReports();
    reap();
    dropLate();
    startWaiting();
    bool more = acceptSome();
    tallies_.flush(false);
    // Seam: a stop signal that comes just before the wait.
    if (keyserv::seam("KREL_KEYSERV_STOP_BEFORE_WAIT")) {
        unsetenv("KREL_KEYSERV_STOP_BEFORE_WAIT");
        raise(SIGTERM);
    }
    struct pollfd set[] = {{lsock_, POLLIN, 0},
                           {reportsUnread_ ? -1 : reportsRead_, POLLIN, 0},
                           {signals_, POLLIN, 0},
                           {pending_.descriptor(), POLLIN, 0}};
    // Sleep until a connection, a first frame or a report arrives, a child ends, a summary or a
    // connection's time is due or a stop signal comes; not at all when connections were left
    // for the next round.
    long long now = keyserv::nowMs();
    int wait =
        earliest(tallies_.msUntilDue(), earliest(pending_.msUntilDue(now), slots_.msUntilDue(now)));
    if (poll(set, 4, more ? 0 : wait) > 0 && set[3].revents != 0) readPending();
    keyserv::writeCounts(counts_, &written_);
}

// Reads the waiting signals: the first stop signal is kept as the handler would have kept it.
void Loop::takeSignals() {
    struct signalfd_siginfo si[8];
    for (;;) {
        ssize_t r = read(signals_, si, sizeof si);
        if (r <= 0) return;
        for (size_t i = 0; i < size_t(r) / sizeof si[0]; ++i)
            if (si[i].ssi_signo != SIGCHLD && keyserv::g_signal == 0)
                keyserv::g_signal = int(si[i].ssi_signo);
    }
}

void Loop::takeReports() {
    if (!reportsUnread_) tallies_.take(reportsRead_);
    tallies_.failedUnnamed(__atomic_exchange_n(lostReports_, 0u, __ATOMIC_RELAXED));
}

void Loop::reap() {
    int saved = errno;
    pid_t pid;
    int status;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        if (pid == keyserv::recordWriterPid())
            keyserv::recordWriterEnded(status, daemonOnly());
        else
            slots_.ended(pid);
    }
    errno = saved;
}

// What a new record writer must not hold: the daemon's own descriptors and its connections.
std::vector<int> Loop::daemonOnly() const {
    std::vector<int> fds = {lsock_, signals_, reportsRead_, reportsWrite_};
    pending_.descriptors(&fds);
    slots_.descriptors(&fds);
    for (const Greeted &g : greeted_) fds.push_back(g.fd);
    return fds;
}

void Loop::closeFailed(const std::vector<Greeted> &conns) {
    for (const Greeted &c : conns) {
        close(c.fd);
        tallies_.failed(c.peer);
    }
}

// A connection whose time is up serves no agent: one that has not sent its first frame failed
// its key agreement; one that waited in vain for its address's slot is closed at that limit.
void Loop::dropLate() {
    long long now = keyserv::nowMs();
    std::vector<Greeted> late;
    pending_.expire(now, &late);
    closeFailed(late);
    late.clear();
    slots_.expire(now, &late);
    for (const Greeted &c : late) {
        close(c.fd);
        tallies_.refused(
            c.peer, slots_.holdsAll(c.peer) ? Tallies::kAddressChildren : Tallies::kAddressStarts);
    }
}

void Loop::startWaiting() {
    Greeted c;
    while (!slots_.full() && slots_.next(keyserv::nowMs(), &c)) {
        if (peerGone(c.fd)) {
            close(c.fd);
            tallies_.failed(c.peer);
        } else {
            startChild(c);
        }
    }
}

// true: the round took its share and more connections may be queued. Each connection is sent
// frame 0 and waits in the pending table for its agent's proof.
bool Loop::acceptSome() {
    for (int n = 0; n < limits_.acceptsPerRound; ++n) {
        struct sockaddr_in peer;
        socklen_t plen = sizeof peer;
        int c = accept4(lsock_, (struct sockaddr *)&peer, &plen, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) return false;
        ++counts_.accepted;
        Greeted conn;
        conn.fd = c;
        conn.peer = peer.sin_addr.s_addr;
        conn.acceptedMs = keyserv::nowMs();
        if (keyserv::Pending::open(&conn) != keyserv::Pending::kSilent) {
            closeFailed({conn});
            continue;
        }
        Greeted out;
        if (pending_.add(conn, conn.acceptedMs, &out)) {
            close(out.fd);
            tallies_.refused(out.peer, Tallies::kPending);
        }
    }
    return true;
}

void Loop::readPending() {
    std::vector<Greeted> failed;
    pending_.take(&greeted_, &failed);
    closeFailed(failed);
    while (!greeted_.empty()) {
        Greeted c = greeted_.back();
        greeted_.pop_back();
        admit(c);
    }
}

// Beyond the bound of children a connection is closed at once, unserved; beyond its address's
// bounds it waits for that address's next start while there is room to wait.
void Loop::admit(const Greeted &conn) {
    if (slots_.full()) reap();
    long long now = keyserv::nowMs();
    bool addressFull = !slots_.full() && slots_.addressFull(conn.peer, now);
    if (addressFull && slots_.canWait(conn.peer)) {
        slots_.wait(conn);
        return;
    }
    if (slots_.full() || addressFull) {
        close(conn.fd);
        tallies_.refused(conn.peer, !addressFull                 ? Tallies::kAllChildren
                                    : slots_.holdsAll(conn.peer) ? Tallies::kAddressChildren
                                                                 : Tallies::kAddressStarts);
        return;
    }
    startChild(conn);
}

void Loop::startChild(const Greeted &conn) {
    pid_t pid = fork();
    if (pid == 0) {
        close(lsock_);
        close(reportsRead_);
        close(signals_);
        slots_.closeWaiting();
        pending_.closeAll();
        for (const Greeted &g : greeted_) close(g.fd);
        keyserv::leaveRecordWriter();
        sigprocmask(SIG_SETMASK, &before_, nullptr);
        keyserv::serveConnection(admin_, conn, gate_, limits_, installDir_, reportsWrite_,
                                 lostReports_);
    }
    close(conn.fd);
    if (pid > 0) {
        long long now = keyserv::nowMs();
        slots_.started(pid, conn.peer, now);
        counts_.started(now);
    } else {
        tallies_.refused(conn.peer, Tallies::kAllChildren);
    }
}

// What is still counted is written, then the stop's record; the segment stays for the stop
// command.
void Loop::stop() {
    takeReports();
    tallies_.flush(true);
    keyserv::audit(PLK_LEVEL_INFO, "Software ZirUzevidi terminated.");
    keyserv::stopRecordWriter(signals_);
    printf("%s\n", keyserv::kStopped);
    keyserv::leave(1);
}

}  // namespace

namespace keyserv {

void acceptLoop(_stAdmin *admin, const std::string &installDir, int lsock,
                const KrelChannelGate *gate, const Limits &limits) {
    Loop loop(admin, installDir, lsock, gate, limits);
    loop.run();
}

}  // namespace keyserv
