// The daemon's bounds. The seam build (krel_keyserv_seams, tests only) lets the environment
// lower each of them, never raise it, and offers the seams its tests ask for by name.
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>

#include "keyserv.h"

namespace keyserv {

namespace {

#ifdef KREL_KEYSERV_SEAMS
void lower(const char *name, int *value, int least) {
    if (const char *v = getenv(name)) *value = std::min(std::max(atoi(v), least), *value);
}
#endif

}  // namespace

Limits limitsOfThisBuild() {
    Limits l;
    l.maxChildren = 64;
    // A few at once for one address: the agents of one host fetch in parallel, one peer with
    // one address cannot hold every child.
    l.perAddress = 4;
    l.waiting = 128;
    l.waitingPerAddress = 32;
    // Connections that have not spoken cost a descriptor and a few hundred bytes each. Places
    // are taken oldest first whatever the address: at the accept loop's rate (some 33,000
    // connections a second) a place lasts half a second, far longer than an agent takes to
    // answer frame 0 (a round trip and one MAC), and none is taken before 250 ms at any rate.
    l.pending = 16384;
    l.pendingMinAgeMs = 250;
    // An agent sends its first frame at once and its tag one round trip later, and waits 10 s
    // for each answer: a connection still in its key agreement 10 s after its accept serves no
    // agent.
    l.greetingMs = 10000;
    // An agent sends its tag, then its request, as soon as the daemon's reply is in: a peer
    // that holds a child longer is no agent at work.
    l.answerMs = 2000;
    // Only holders of the agents' credential start children; this bounds what one host of them
    // can make the daemon do (a child costs two exponentiations and a key-file decryption).
    l.startsPerSecond = 64;
    // A few dozen connections, then the signals, the children's reports and the summaries.
    l.acceptsPerRound = 32;
    // The first failure of at most this many addresses an interval is recorded at once; the
    // others are counted together.
    l.firstRecords = 16;
    l.summarySeconds = 60;
    l.stopWaitSeconds = 10;
#ifdef KREL_KEYSERV_SEAMS
    lower("KREL_KEYSERV_MAX_CHILDREN", &l.maxChildren, 1);
    lower("KREL_KEYSERV_PER_ADDRESS", &l.perAddress, 1);
    lower("KREL_KEYSERV_PENDING", &l.pending, 1);
    lower("KREL_KEYSERV_PENDING_MIN_AGE_MS", &l.pendingMinAgeMs, 0);
    lower("KREL_KEYSERV_GREETING_MS", &l.greetingMs, 1);
    lower("KREL_KEYSERV_STARTS_PER_SECOND", &l.startsPerSecond, 1);
    lower("KREL_KEYSERV_FIRST_RECORDS", &l.firstRecords, 0);
    // 0: every failure recorded at once.
    lower("KREL_KEYSERV_SUMMARY_SECONDS", &l.summarySeconds, 0);
    lower("KREL_KEYSERV_STOP_WAIT_SECONDS", &l.stopWaitSeconds, 0);
#endif
    return l;
}

void fitDescriptors(Limits *limits) {
    // Beside the table: the children's connections while they are forked, the waiting ones, the
    // listener, the record writer's socket and the daemon's own few.
    const rlim_t others = rlim_t(limits->maxChildren + limits->waiting + 64);
    rlim_t want = rlim_t(limits->pending) + others;
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
        rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? want : std::min(want, rl.rlim_max);
        setrlimit(RLIMIT_NOFILE, &rl);
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want)
        limits->pending =
            int(std::max<rlim_t>(rl.rlim_cur > others ? rl.rlim_cur - others : 0, 16));
}

bool seam(const char *name) { return seamValue(name) != nullptr; }

const char *seamValue(const char *name) {
#ifdef KREL_KEYSERV_SEAMS
    return getenv(name);
#else
    (void)name;
    return nullptr;
#endif
}

}  // namespace keyserv
