// The daemon's bounds. The seam build (krel_keyserv_seams, tests only) lets the environment
// lower each of them, never raise it (but for the age that protects a pending place, which a
// test raises to see the rule through the daemon's clock), and offers the seams its tests ask
// for by name.
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>

#include "keyserv.h"

namespace keyserv {

namespace {

#ifdef KREL_KEYSERV_SEAMS
void set(const char *name, int *value, int least, int most) {
    if (const char *v = getenv(name)) *value = std::min(std::max(atoi(v), least), most);
}

void lower(const char *name, int *value, int least) { set(name, value, least, *value); }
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
    // answer frame 0 (a round trip and one MAC), and none is taken before 250 ms: only a
    // stream of 65,536 connections a second, twice what the loop takes, could keep every place
    // that young. A smaller table (fitDescriptors) protects its places for less, in proportion.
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
    // Up to a minute: longer than any test takes to fill a table and see who gives way.
    set("KREL_KEYSERV_PENDING_MIN_AGE_MS", &l.pendingMinAgeMs, 0, 60000);
    lower("KREL_KEYSERV_GREETING_MS", &l.greetingMs, 1);
    lower("KREL_KEYSERV_STARTS_PER_SECOND", &l.startsPerSecond, 1);
    lower("KREL_KEYSERV_FIRST_RECORDS", &l.firstRecords, 0);
    // 0: every failure recorded at once.
    lower("KREL_KEYSERV_SUMMARY_SECONDS", &l.summarySeconds, 0);
    lower("KREL_KEYSERV_STOP_WAIT_SECONDS", &l.stopWaitSeconds, 0);
#endif
    return l;
}

bool fitDescriptors(Limits *limits, DescriptorFit *fit) {
    // Beside the table: the children's connections while they are forked, the waiting ones, the
    // listener, the record writer's socket and the daemon's own few.
    const rlim_t others = rlim_t(limits->maxChildren + limits->waiting + 64);
    rlim_t want = rlim_t(limits->pending) + others;
    fit->wanted = limits->pending;
    fit->need = want;
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return true;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
        // The hard limit too where the process may raise it (root, CAP_SYS_RESOURCE); else
        // (EPERM) the soft one as far as the hard one lets it.
        struct rlimit raised = {
            want, rl.rlim_max == RLIM_INFINITY ? rl.rlim_max : std::max(rl.rlim_max, want)};
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? want : std::min(want, rl.rlim_max);
            setrlimit(RLIMIT_NOFILE, &rl);
        }
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    fit->hard = rl.rlim_max;
    if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= want) return true;
    int places = int(std::max<rlim_t>(rl.rlim_cur > others ? rl.rlim_cur - others : 0, 16));
    // The age shrinks with the table (a quarter of the places, a quarter of the age), so that
    // keeping every place younger than it still takes the full table's places over its age a
    // second, 65,536, beyond the accept loop. A fixed age would let a stream of places / age a
    // second, a few thousand for a table of hundreds, keep every place young: every newcomer,
    // the agents' too, would then be closed unserved.
    limits->pendingMinAgeMs =
        int((long long)limits->pendingMinAgeMs * places / std::max(limits->pending, 1));
    limits->pending = places;
    return false;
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
