// Queue lock shared by every process of the host: four POSIX named semaphores.
//
// The ring's own count is the truth about records and free slots; the "empty" and "fill"
// semaphores only wake waiters, and are posted only when someone waits (recorded under the lock
// beside the ring): a post that finds a sleeper costs a system call, and a writer that freed a
// batch of slots would otherwise make one per slot. A producer killed between taking a slot and
// posting a record therefore costs no slot and no record for ever. The "lock" semaphore gives
// exclusive access; its holder's pid is kept beside the ring, so a waiter that finds the holder
// dead takes the lock over (and repairs the header) instead of waiting for ever. Every wait is
// bounded.
//
// Waiters spin first, then yield, then sleep. A sleeper does not sleep on the lock semaphore
// itself: there it would stay counted as a waiter until it wins a take, and every give in the
// meantime, by any process, would pay a wake-up system call (often for a sleeper that then
// loses the race to a spinner and sleeps again). Sleepers count themselves beside the ring and
// sleep on "wake", which a give posts once while anyone sleeps; a woken sleeper competes like a
// spinner, and sleeps again only after a spin of its own.
//
// Spinners race for a free lock, and the processors that share a cache with the last holder
// win that race nearly every time: a producer on a farther one could lose it for tens of
// microseconds while the others log on. A producer that has spun for kStarvedNs and seen the
// lock change hands kStarvedAfter times meanwhile claims the next turn beside the ring; other
// producers leave a free lock to the claimant for a few looks. (Claiming sooner hands the lock
// to far processors more often, which costs more throughput than it saves in waits.) The claim
// lapses after kClaimTakes takes, and a free lock nobody takes is taken after kClaimLooks looks
// anyway, so a claim left by a dead process, or written by anyone, delays a take by a few looks
// at most. The writer neither claims nor defers: it takes the lock once per batch.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

#include "internal.h"

namespace {

using plk::kRingEmptySem;
using plk::kRingFillSem;
using plk::kRingLockSem;
using plk::kRingWakeSem;
// A holder keeps the lock for one copy (well under a microsecond; the writer for a few), but a
// holder stalled by an interrupt or a virtual processor's pause keeps it for tens of
// microseconds: the spin covers that before a waiter pays for system calls.
const uint64_t kSpinNs = 20000;
const int kYields = 16;
// Wake tokens waiting for sleepers are capped: a count of sleepers left by a process killed in
// its sleep (or written by anyone) costs a few spurious spins, not a token per give.
const uint32_t kMaxWakeTokens = 16;
const uint64_t kStarvedNs = 8000;
const uint32_t kStarvedAfter = 3;
const uint32_t kClaimTakes = 3;
const int kClaimLooks = 64;

struct state {
    apr_pool_t *pool;
    sem_t *lock;
    sem_t *empty;
    sem_t *fill;
    sem_t *wake;
    struct stat opened[4];   // the files of lock, empty, fill and wake as mapped
    uint32_t count_at_take;  // ring count when this process took the lock (the holder's own)
    bool stuck;              // the last wait ran out while the lock did not move
    uint32_t stuck_gen;
};

// Another user's semaphore would let it stop the ring or take its lock at will.
sem_t *open_sem(const char *name, unsigned value, struct stat *opened) {
    bool refused;
    return plk::shared_sem_open(name, value, &refused, opened);
}

uint64_t now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// Waits until the monotonic clock reads `deadline` (ns); true when decremented. A signal ends
// the wait early when `signals` is set (the writer's wait for records: its stop request must
// not wait for the slice to run out).
bool wait_until(sem_t *s, uint64_t deadline, bool signals = false) {
    struct timespec ts;
    ts.tv_sec = (time_t)(deadline / 1000000000u);
    ts.tv_nsec = (long)(deadline % 1000000000u);
    while (sem_clockwait(s, CLOCK_MONOTONIC, &ts) != 0)
        if (errno != EINTR || signals) return false;
    return true;
}

// Waits at most ms; true when decremented.
bool wait_ms(sem_t *s, int ms, bool signals = false) {
    return wait_until(s, now_ns() + (uint64_t)ms * 1000000u, signals);
}

// Never above the capacity, whatever shared memory holds: wake-ups derived from it stay bounded.
uint32_t ring_count(plk_log_q *q) { return plk::queue_count(q); }

// getpid() is a system call; the pid is kept and renewed in a forked child.
uint32_t g_pid;
void renew_pid() { g_pid = (uint32_t)getpid(); }
uint32_t self_pid() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        pthread_atfork(nullptr, nullptr, renew_pid);
        renew_pid();
    }
    return g_pid;
}

void mark_held(plk::queue_ctl *ctl) {
    __atomic_store_n(&ctl->lock_owner, self_pid(), __ATOMIC_RELEASE);
    __atomic_add_fetch(&ctl->lock_gen, 1, __ATOMIC_ACQ_REL);
}

// Atomic, so that a process can count itself out even when it did not get the lock.
void count_out(uint32_t *counter) {
    uint32_t n = __atomic_load_n(counter, __ATOMIC_RELAXED);
    while (n > 0 && !__atomic_compare_exchange_n(counter, &n, n - 1, false, __ATOMIC_ACQ_REL,
                                                 __ATOMIC_RELAXED)) {}
}

// Spins for up to ns; true when the lock was taken. It looks before it tries, so that spinners
// do not keep taking the semaphore's line from the holder. A producer's spin claims the next
// turn when it starves, and leaves a free lock to another's live claim for a few looks.
bool spin_take(state *s, plk::queue_ctl *ctl, bool producer, uint64_t ns) {
    const uint64_t start = now_ns(), until = start + ns;
    uint64_t now = start;
    const uint32_t gen_at_start = __atomic_load_n(&ctl->lock_gen, __ATOMIC_RELAXED);
    uint32_t mine = 0;  // the claim this spin made, 0 for none
    int free_looks = 0;
    bool taken = false;
    for (unsigned spin = 0;; ++spin) {
        int free_now = 1;
        if (spin > 0) sem_getvalue(s->lock, &free_now);
        bool defer = false;
        if (producer && spin > 0) {
            uint32_t claim = __atomic_load_n(&ctl->turn_claim, __ATOMIC_RELAXED);
            uint32_t gen = __atomic_load_n(&ctl->lock_gen, __ATOMIC_RELAXED);
            bool live = claim != 0 && gen - (claim - 1) < kClaimTakes;
            if (live && claim != mine) {
                free_looks = free_now > 0 ? free_looks + 1 : 0;
                defer = free_looks < kClaimLooks;
            } else if (!live && mine == 0 && gen - gen_at_start >= kStarvedAfter &&
                       now - start >= kStarvedNs && gen + 1 != 0 &&
                       __atomic_compare_exchange_n(&ctl->turn_claim, &claim, gen + 1, false,
                                                   __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
                mine = gen + 1;
            }
        }
        if (!defer && free_now > 0 && sem_trywait(s->lock) == 0) {
            taken = true;
            break;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (spin % 16 == 15 && (now = now_ns()) >= until) break;
    }
    if (mine != 0)
        __atomic_compare_exchange_n(&ctl->turn_claim, &mine, 0u, false, __ATOMIC_RELAXED,
                                    __ATOMIC_RELAXED);
    return taken;
}

int take(plk_log_q *q, bool writer = false) {
    state *s = (state *)q->lock_state;
    plk::queue_ctl *ctl = plk::queue_ctl_of(q);
    const uint32_t self = self_pid();
    int waited = 0, still = 0;
    uint32_t last_gen = __atomic_load_n(&ctl->lock_gen, __ATOMIC_ACQUIRE);
    auto held = [&] {
        mark_held(ctl);
        plk::queue_repair(q);
        s->count_at_take = ring_count(q);
        s->stuck = false;
        return 0;
    };
    if (spin_take(s, ctl, !writer, kSpinNs)) return held();
    // A holder that was preempted keeps the lock for a time slice: giving the processor away a
    // few times lets it finish.
    for (int yield = 0; yield < kYields; ++yield) {
        sched_yield();
        if (sem_trywait(s->lock) == 0) return held();
    }
    const uint64_t slice = (uint64_t)plk::kWaitSliceMs * 1000000u;
    uint64_t slice_end = now_ns() + slice;
    for (;;) {
        // Counted in before the last look: a give after that look sees the count and posts.
        __atomic_add_fetch(&ctl->lock_sleepers, 1, __ATOMIC_SEQ_CST);
        bool got = sem_trywait(s->lock) == 0;
        bool woken = !got && wait_until(s->wake, slice_end);
        count_out(&ctl->lock_sleepers);
        if (got || (woken && spin_take(s, ctl, !writer, kSpinNs))) return held();
        if (woken && now_ns() < slice_end) continue;
        slice_end = now_ns() + slice;
        waited += plk::kWaitSliceMs;
        uint32_t owner = __atomic_load_n(&ctl->lock_owner, __ATOMIC_ACQUIRE);
        uint32_t gen = __atomic_load_n(&ctl->lock_gen, __ATOMIC_ACQUIRE);
        PLK_TRACE("queue lock busy[holder pid:%u]: slice %d of this wait\n", owner,
                  waited / plk::kWaitSliceMs);
        still = gen == last_gen ? still + 1 : 0;
        last_gen = gen;
        // Holder dead, or nobody recorded as holder while the lock has not moved for a second
        // (the holder died between taking the semaphore and recording itself, or between
        // clearing its record and posting).
        bool orphan = (owner != 0 && owner != self && !plk::pid_alive((pid_t)owner)) ||
                      (owner == 0 && still >= 10);
        if (orphan && __atomic_compare_exchange_n(&ctl->lock_owner, &owner, self, false,
                                                  __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            __atomic_add_fetch(&ctl->lock_gen, 1, __ATOMIC_ACQ_REL);
            plk::queue_repair(q);
            s->count_at_take = ring_count(q);
            PLK_REPORT(PLK_E_MUTEX_LOCK, "queue lock of a dead process[pid:%u] recovered", owner);
            return 0;
        }
        // While a live holder keeps the lock (a stopped process), later callers give up after
        // one slice instead of the whole bound, and the report is made once.
        bool known = s->stuck && gen == s->stuck_gen;
        if (waited >= (known ? plk::kWaitSliceMs : plk::kLockBoundMs)) {
            if (!known)
                PLK_REPORT(PLK_E_MUTEX_LOCK, "queue lock not taken within %d ms[holder pid:%u]",
                           waited, owner);
            s->stuck = still > 0;
            s->stuck_gen = gen;
            return PLK_E_MUTEX_LOCK;
        }
    }
}

void give(plk_log_q *q) {
    state *s = (state *)q->lock_state;
    plk::queue_ctl *ctl = plk::queue_ctl_of(q);
    __atomic_store_n(&ctl->lock_owner, 0u, __ATOMIC_RELEASE);
    sem_post(s->lock);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);  // the post is seen before the count is read
    uint32_t sleepers = __atomic_load_n(&ctl->lock_sleepers, __ATOMIC_RELAXED);
    if (sleepers == 0) return;
    int tokens = 0;
    sem_getvalue(s->wake, &tokens);
    if (tokens < (int)(sleepers < kMaxWakeTokens ? sleepers : kMaxWakeTokens)) sem_post(s->wake);
}

int init(plk_log_q *q, uint32_t capacity, uint32_t) {
    apr_pool_t *pool = plk::sub_pool();
    if (!pool) return PLK_E_POOL;
    state *s = (state *)apr_pcalloc(pool, sizeof *s);
    s->pool = pool;
    s->lock = open_sem(kRingLockSem, 1, &s->opened[0]);
    s->empty = open_sem(kRingEmptySem, capacity, &s->opened[1]);
    s->fill = open_sem(kRingFillSem, 0, &s->opened[2]);
    s->wake = open_sem(kRingWakeSem, 0, &s->opened[3]);
    if (!s->lock || !s->empty || !s->fill || !s->wake) {
        for (sem_t *each : {s->lock, s->empty, s->fill, s->wake}) plk::shared_sem_close(each);
        apr_pool_destroy(pool);
        return PLK_E_SEM;
    }
    q->lock_state = s;
    return 0;
}

// A wake-up that brings no record (a user asking the writer to look) ends the wait as empty.
int rd_lock(plk_log_q *q) {
    state *s = (state *)q->lock_state;
    plk::queue_ctl *ctl = plk::queue_ctl_of(q);
    sem_trywait(s->fill);
    for (bool woken = false;; woken = true) {
        int rc = take(q, true);
        if (rc != 0) return rc;
        if (ring_count(q) > 0) {
            ctl->writer_waits = 0;
            return 0;
        }
        if (woken) {
            give(q);
            return PLK_E_QUEUE_EMPTY;
        }
        ctl->writer_waits = 1;  // the next producer to add a record posts "fill"
        give(q);
        if (!wait_ms(s->fill, plk::kWaitSliceMs, true)) return PLK_E_QUEUE_EMPTY;
    }
}

}  // namespace

// The registry holds copies of the kinds: this one is known by its operations.
void plk::ring_sem_objects(plk_log_q *q, std::vector<host_object> *out) {
    const state *s =
        q->lock && q->lock->rd_lock == rd_lock ? (const state *)q->lock_state : nullptr;
    if (!s) return;
    const char *const names[] = {kRingLockSem, kRingEmptySem, kRingFillSem, kRingWakeSem};
    for (int i = 0; i < 4; ++i)
        out->push_back({sem_path(names[i]), s->opened[i].st_dev, s->opened[i].st_ino});
}

void plk::wake_writer(plk_log_q *q) {
    if (q->lock && q->lock->rd_lock == rd_lock && q->lock_state)
        sem_post(((state *)q->lock_state)->fill);
}

// Called when no process uses the ring any more: its lock, held by a process that is gone, is
// given back. Its pid cannot say so when that process lived in another PID namespace, whose
// pid is another process here.
void plk::free_queue_lock(plk_log_q *q) {
    if (!q->lock || q->lock->rd_lock != rd_lock || !q->lock_state || !q->header) return;
    state *s = (state *)q->lock_state;
    plk::queue_ctl *ctl = plk::queue_ctl_of(q);
    int value = 0;
    sem_getvalue(s->lock, &value);
    const uint32_t owner = __atomic_exchange_n(&ctl->lock_owner, 0u, __ATOMIC_ACQ_REL);
    if (value > 0) return;
    __atomic_add_fetch(&ctl->lock_gen, 1, __ATOMIC_ACQ_REL);
    sem_post(s->lock);
    PLK_REPORT(PLK_E_MUTEX_LOCK,
               "queue lock of a dead process[pid:%u] recovered: no process used the ring", owner);
}

namespace {

int try_rd_lock(plk_log_q *q) {
    sem_trywait(((state *)q->lock_state)->fill);
    if (take(q, true) != 0) return 0;
    if (ring_count(q) > 0) return 1;
    give(q);
    return 0;
}

// "empty" tokens go to the producers that wait: each counts itself in before its wait and out
// when it has the lock again, so the count covers a token on its way. Tokens found while nobody
// waits are stale (the semaphore's initial value, a batch that freed slots while its waiters were
// already waking) and are taken one per call, so that they do not wake a later waiter for
// nothing.
void drop_stale_token(state *s, plk::queue_ctl *ctl) {
    if (__atomic_load_n(&ctl->room_waiters, __ATOMIC_ACQUIRE) == 0) sem_trywait(s->empty);
}

int wr_lock(plk_log_q *q) {
    state *s = (state *)q->lock_state;
    plk::queue_ctl *ctl = plk::queue_ctl_of(q);
    drop_stale_token(s, ctl);
    int waited = 0;
    bool counted = false;
    for (;;) {
        int rc = take(q);
        if (counted) count_out(&ctl->room_waiters);
        counted = false;
        if (rc != 0) return rc;
        if (ring_count(q) < q->capacity) return 0;
        if (waited >= plk::kRoomBoundMs || plk::ring_move_wanted()) {
            give(q);
            return PLK_E_QUEUE_FULL;
        }
        __atomic_add_fetch(&ctl->room_waiters, 1, __ATOMIC_ACQ_REL);
        counted = true;
        give(q);
        if (!wait_ms(s->empty, plk::kWaitSliceMs)) {
            waited += plk::kWaitSliceMs;
            plk::writer_watch();  // nobody may be draining any more
        }
    }
}

int try_wr_lock(plk_log_q *q) {
    if (ring_count(q) >= q->capacity) return 0;  // full: one look, no lock
    drop_stale_token((state *)q->lock_state, plk::queue_ctl_of(q));
    if (take(q) != 0) return 0;
    if (ring_count(q) < q->capacity) return 1;
    give(q);
    return 0;
}

// Producers waiting for room are woken when half the ring is free again, a wake-up per free
// slot for as many as wait: each then goes on for many records before it finds the ring full
// again. Woken for the few slots that one hold of the writer frees, they would wait again after a
// record or two, and every wait costs a sleep and a wake-up call. Only the hold that passes the
// mark wakes: a producer waits only on a full ring and only the writer frees slots, so one hold
// after its wait began passes the mark (the writer drains until the ring is empty); later holds
// would post again to waiters already on their way, tokens that wake the next waiter for nothing.
void rd_unlock(plk_log_q *q) {
    state *s = (state *)q->lock_state;
    plk::queue_ctl *ctl = plk::queue_ctl_of(q);
    uint32_t now = ring_count(q), before = s->count_at_take;
    uint32_t room = q->capacity - now, mark = q->capacity / 2 > 0 ? q->capacity / 2 : 1;
    bool passed = before <= q->capacity && q->capacity - before < mark && room >= mark;
    uint32_t waiters = passed ? __atomic_load_n(&ctl->room_waiters, __ATOMIC_ACQUIRE) : 0;
    uint32_t posts = room < waiters ? room : waiters;
    give(q);
    for (uint32_t i = 0; i < posts; ++i) sem_post(s->empty);
}

// One wake-up for a writer that waits for records.
void wr_unlock(plk_log_q *q) {
    state *s = (state *)q->lock_state;
    plk::queue_ctl *ctl = plk::queue_ctl_of(q);
    uint32_t now = ring_count(q);
    bool wake = now > s->count_at_take && ctl->writer_waits;
    if (wake) ctl->writer_waits = 0;
    give(q);
    if (wake) sem_post(s->fill);
}

int destroy(plk_log_q *q) {
    state *s = (state *)q->lock_state;
    if (!s) return 0;
    for (sem_t *each : {s->wake, s->fill, s->empty, s->lock}) plk::shared_sem_close(each);
    apr_pool_destroy(s->pool);
    q->lock_state = nullptr;
    return 0;
}

int remove_names(void) {
    sem_unlink(kRingLockSem);
    sem_unlink(kRingEmptySem);
    sem_unlink(kRingFillSem);
    sem_unlink(kRingWakeSem);
    return 0;
}

}  // namespace

extern "C" const plk_log_rwlock plk_log_rwlock_sem = {"sem",   init,        rd_lock,   try_rd_lock,
                                                      wr_lock, try_wr_lock, rd_unlock, wr_unlock,
                                                      destroy, remove_names};
