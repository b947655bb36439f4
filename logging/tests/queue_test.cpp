// The ring: its table cases, locks, and a header that cannot be trusted.
#include <gtest/gtest.h>

#include <semaphore.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "../internal.h"
#include "plume_fixture.h"

namespace {

// A one-piece record of the "audit" category.
plk_log_record rec(const char *msg) {
    plk_log_record r = plk_log_record();
    const char *pieces[] = {msg, nullptr};
    plk_create_log(&r, "audit", 2, pieces, 1);
    return r;
}

// The control block after the record area (the library does not export its own lookup).
plk::queue_ctl *ctl_of(plk_log_q *q) {
    return (plk::queue_ctl *)((char *)q->header + PLK_QUEUE_HEADER_SIZE +
                              (size_t)q->capacity * q->record_size);
}

// A push or a pop under the queue lock, as a producer or the writer makes it.
bool locked_push(plk_log_q *q, const plk_log_record &r) {
    if (q->lock->wr_lock(q) != 0) return false;
    int rc = plk_log_q_push(q, &r);
    q->lock->wr_unlock(q);
    return rc == 0;
}
bool locked_pop(plk_log_q *q, plk_log_record *out) {
    if (q->lock->rd_lock(q) != 0) return false;
    int rc = plk_log_q_pop(q, out);
    q->lock->rd_unlock(q);
    return rc == 0;
}

class Queue : public plume_test::fixture {
protected:
    static uint32_t *header(plk_log_q *q) { return (uint32_t *)q->header; }
};

TEST_F(Queue, CapacityTwoRingCases) {
    plk_log_q *q = plk_log_q_create(&plk_log_storage_mem, &plk_log_rwlock_noop);
    ASSERT_EQ(plk_log_q_init(q, 2, PLK_RECORD_SIZE), 0);
    plk_log_record a = rec("a"), b = rec("b"), c = rec("c"), out;
    EXPECT_EQ(plk_log_q_pop(q, &out), PLK_E_QUEUE_EMPTY);
    EXPECT_EQ(header(q)[0], 0u);
    EXPECT_EQ(plk_log_q_push(q, &a), 0);
    EXPECT_EQ(plk_log_q_push(q, &b), 0);
    EXPECT_TRUE(plk_log_q_full(q));
    // noop: both try operations succeed even when full; the push then reports 14.
    EXPECT_EQ(q->lock->try_wr_lock(q), 1);
    EXPECT_EQ(plk_log_q_push(q, &c), PLK_E_QUEUE_FULL);
    EXPECT_EQ(plk_log_q_pop(q, &out), 0);
    EXPECT_STREQ(out.message, "a");
    EXPECT_EQ(plk_log_q_push(q, &c), 0);
    EXPECT_EQ(header(q)[1], PLK_RECORD_SIZE * 1u);  // c landed at offset 0, write moved past it
    EXPECT_EQ(memcmp((char *)q->header + PLK_QUEUE_HEADER_SIZE, &c, sizeof c), 0);
    EXPECT_EQ(plk_log_q_count(q), 2u);
    EXPECT_EQ(plk_log_q_pop(q, &out), 0);
    EXPECT_STREQ(out.message, "b");
    EXPECT_EQ(plk_log_q_pop(q, &out), 0);
    EXPECT_STREQ(out.message, "c");
    EXPECT_TRUE(plk_log_q_empty(q));
    EXPECT_EQ(plk_log_q_destroy(q), 0);
}

TEST_F(Queue, SizesAreRangeChecked) {
    plk_log_q *q = plk_log_q_create(&plk_log_storage_mem, &plk_log_rwlock_noop);
    EXPECT_EQ(plk_log_q_init(q, 0, PLK_RECORD_SIZE), PLK_E_ARG);
    EXPECT_EQ(plk_log_q_init(q, PLK_QUEUE_MAX_CAPACITY + 1, PLK_RECORD_SIZE), PLK_E_ARG);
    EXPECT_EQ(plk_log_q_init(q, 4, 100), PLK_E_ARG);
}

// A header scribbled on (by a dying or hostile process) never leads a copy out of the ring, and
// texts popped from it always end inside their fields.
TEST_F(Queue, UntrustedHeaderIsCheckedBeforeUse) {
    plk_log_q *q = plk_log_q_create(&plk_log_storage_mem, &plk_log_rwlock_noop);
    ASSERT_EQ(plk_log_q_init(q, 4, PLK_RECORD_SIZE), 0);
    plk_log_record a = rec("a"), out;
    struct {
        uint32_t read, write, count;
    } bad[] = {
        {0, 0, 999}, {PLK_RECORD_SIZE * 4, 0, 1}, {7, 0, 1}, {0, 0xFFFFFFF0u, 1}, {0, 3, 0},
    };
    for (auto &h : bad) {
        header(q)[0] = h.read;
        header(q)[1] = h.write;
        header(q)[2] = h.count;
        int rc = plk_log_q_pop(q, &out);
        EXPECT_TRUE(rc == 0 || rc == PLK_E_QUEUE_EMPTY);
        EXPECT_LE(plk_log_q_count(q), 4u);
        EXPECT_EQ(plk_log_q_push(q, &a), 0);
        EXPECT_EQ(plk_log_q_pop(q, &out), 0);
        EXPECT_STREQ(out.message, "a");
    }
    // A record whose texts fill their fields without an end (written over a queued one).
    ASSERT_EQ(plk_log_q_push(q, &a), 0);
    memset(&a, 'x', sizeof a);
    memcpy((char *)q->header + PLK_QUEUE_HEADER_SIZE + header(q)[0], &a, sizeof a);
    ASSERT_EQ(plk_log_q_pop(q, &out), 0);
    EXPECT_EQ(strlen(out.category), 31u);
    EXPECT_EQ(strlen(out.message), 4095u);
}

// Under the lock the ring's state is taken from the control block and the header mirrors it:
// whatever is written over the header from outside (values that look sane included), the
// records come out once each, in order, and the change is reported.
TEST_F(Queue, HeaderWrittenFromOutsideIsRestoredWithoutLoss) {
    const uint32_t rs = PLK_RECORD_SIZE;
    struct {
        uint32_t read, write, count;
    } bad[] = {
        {0, 0, 0},            // an empty ring
        {0, 0, 4},            // a full ring of old slots
        {2 * rs, 3 * rs, 1},  // a consistent state one record on
        {0xFFFFFFFFu, 7, 0xFFFFFFFFu},
    };
    for (auto &h : bad) {
        plume_test::errors::clear();
        plk_log_q *q = plk_log_q_create(&plk_log_storage_mem, &plk_log_rwlock_noop);
        ASSERT_EQ(plk_log_q_init(q, 4, PLK_RECORD_SIZE), 0);
        plk_log_record a = rec("a"), b = rec("b"), c = rec("c"), out;
        ASSERT_EQ(plk_log_q_push(q, &a), 0);
        ASSERT_EQ(plk_log_q_push(q, &b), 0);
        ASSERT_EQ(plk_log_q_pop(q, &out), 0);
        ASSERT_EQ(plk_log_q_push(q, &c), 0);
        header(q)[0] = h.read;
        header(q)[1] = h.write;
        header(q)[2] = h.count;
        EXPECT_EQ(plk_log_q_count(q), 2u);
        std::string got;
        while (plk_log_q_pop(q, &out) == 0) got += out.message;
        EXPECT_EQ(got, "bc") << h.read << "/" << h.write << "/" << h.count;
        EXPECT_TRUE(plume_test::errors::has(PLK_E_SHM, "changed outside the lock"));
        EXPECT_EQ(header(q)[0], 3 * rs);  // the mirror is right again
        EXPECT_EQ(header(q)[2], 0u);
        EXPECT_EQ(plk_log_q_destroy(q), 0);
    }
}

// When neither the header nor the control block locates the records, the ring starts empty, the
// records it held are counted and reported, and an ERROR record with the count is queued for
// every category (once for appenders that categories share).
TEST_F(Queue, RingResetCountsAndAnnouncesTheDiscardedRecords) {
    plk_appender *shared =
        plk_appender_create("shared", &plk_appender_type_noop, &plk_layout_type_basic);
    plk_appender *own = plk_appender_create("own", &plk_appender_type_noop, &plk_layout_type_basic);
    plk_category_add_appender(plk_category_create("audit", &plk_forward_type_basic), shared);
    plk_category_add_appender(plk_category_create("audit2", &plk_forward_type_basic), shared);
    plk_category_add_appender(plk_category_create("other", &plk_forward_type_basic), own);
    plk_category_create("silent", &plk_forward_type_basic);  // no appender: nothing for it
    plk_log_q *q = plk_log_q_create(&plk_log_storage_mem, &plk_log_rwlock_noop);
    ASSERT_EQ(plk_log_q_init(q, 8, PLK_RECORD_SIZE), 0);
    plk_log_record out;
    for (const char *m : {"1", "2", "3", "4", "5"}) {
        plk_log_record r = rec(m);
        ASSERT_EQ(plk_log_q_push(q, &r), 0);
    }
    ASSERT_EQ(plk_log_q_pop(q, &out), 0);
    ASSERT_EQ(plk_log_q_pop(q, &out), 0);
    // Everything outside the records: the header and the control block after the area.
    const size_t area_end = PLK_QUEUE_HEADER_SIZE + 8 * (size_t)PLK_RECORD_SIZE;
    memset(q->header, 0xFF, PLK_QUEUE_HEADER_SIZE);
    memset((char *)q->header + area_end, 0xFF, q->storage->size(q) - area_end);
    std::vector<std::string> got;
    while (plk_log_q_pop(q, &out) == 0) {
        EXPECT_EQ(out.level, (uint32_t)PLK_LEVEL_ERROR);
        EXPECT_STREQ(out.message,
                     "group\x01status\x01"
                     "discarded\x01"
                     "3\x01"
                     "desc\x01log ring damaged; records discarded");
        got.push_back(out.category);
    }
    ASSERT_EQ(got.size(), 2u);
    std::sort(got.begin(), got.end());
    EXPECT_TRUE(got[0] == "audit" || got[0] == "audit2") << got[0];
    EXPECT_EQ(got[1], "other");
    EXPECT_TRUE(plume_test::errors::has(PLK_E_SHM, "ring reset, 3 records discarded"));
    // The ring works on from empty.
    plk_log_record r = rec("6");
    EXPECT_EQ(plk_log_q_push(q, &r), 0);
    ASSERT_EQ(plk_log_q_pop(q, &out), 0);
    EXPECT_STREQ(out.message, "6");
    EXPECT_EQ(plk_log_q_destroy(q), 0);
}

TEST_F(Queue, CondLockWaitsAreBounded) {
    plk_log_q *q = plk_log_q_create(&plk_log_storage_mem, &plk_log_rwlock_cond);
    ASSERT_EQ(plk_log_q_init(q, 1, PLK_RECORD_SIZE), 0);
    EXPECT_EQ(q->lock->rd_lock(q), PLK_E_QUEUE_EMPTY);  // returns after one slice, holding nothing
    EXPECT_EQ(q->lock->try_rd_lock(q), 0);
    ASSERT_EQ(q->lock->wr_lock(q), 0);
    plk_log_record a = rec("a");
    EXPECT_EQ(plk_log_q_push(q, &a), 0);
    q->lock->wr_unlock(q);
    EXPECT_EQ(q->lock->try_wr_lock(q), 0);  // full
    ASSERT_EQ(q->lock->rd_lock(q), 0);
    plk_log_record out;
    EXPECT_EQ(plk_log_q_pop(q, &out), 0);
    q->lock->rd_unlock(q);
    EXPECT_EQ(plk_log_q_destroy(q), 0);
}

// What the writer hands on per call, as the writer thread drains the ring.
std::vector<std::vector<std::string>> g_calls;
int capture(plk_log_record *records, uint32_t count) {
    g_calls.emplace_back();
    for (uint32_t i = 0; i < count; ++i) g_calls.back().push_back(records[i].message);
    return 0;
}

// Records waiting in the ring go to the appenders as one batch, although the writer lets the
// lock go several times while taking them: none lost, none twice, in the order pushed.
TEST_F(Queue, WriterBatchSpansSeveralLockHoldsInOrder) {
    plk_log_q *q = plk_log_q_create(&plk_log_storage_mem, &plk_log_rwlock_cond);
    ASSERT_EQ(plk_log_q_init(q, 500, PLK_RECORD_SIZE), 0);  // a batch takes half of it at most
    const int kQueued = 200;
    for (int i = 0; i < kQueued; ++i) {
        plk_log_record r = rec(std::to_string(i).c_str());
        ASSERT_EQ(plk_log_q_push(q, &r), 0);
    }
    g_calls.clear();
    plk_plumed *w = plk_plumed_create(&plk_plumed_type_thread);
    ASSERT_EQ(plk_plumed_run(w, capture, q), 0);
    ASSERT_EQ(plk_plumed_stop(w), 0);
    ASSERT_FALSE(g_calls.empty());
    ASSERT_EQ(g_calls[0].size(), (size_t)kQueued);
    for (int i = 0; i < kQueued; ++i) EXPECT_EQ(g_calls[0][(size_t)i], std::to_string(i));
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_TRUE(plk_log_q_empty(q));
    plk_log_q_destroy(q);
}

TEST(QueueShared, PosixShmAndSemaphoresAcrossProcesses) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = plume_test::run_isolated([] {
        plk_init();
        plk_log_q *q = plk_log_q_create_default();
        if (plk_log_q_init(q, 3, PLK_RECORD_SIZE) != 0) return std::string("init");
        struct stat st;
        if (stat("/dev/shm/plume.logq.shm", &st) != 0 || (st.st_mode & 0777) != 0660)
            return std::string("ring object not 0660");
        if (stat("/dev/shm/sem.plume.logq.fill.sem", &st) != 0 || (st.st_mode & 0777) != 0660)
            return std::string("semaphore not 0660");
        pid_t p = fork();
        if (p == 0) {  // a second process maps the same ring and adds a record
            plk_log_q *q2 = &plk_get_factory()->log_q;
            plk_log_q_destroy(q2);
            plk_log_q_create_default();
            if (plk_log_q_init(q2, 3, PLK_RECORD_SIZE) != 0) _exit(1);
            _exit(locked_push(q2, rec("from child")) ? 0 : 2);
        }
        int status;
        waitpid(p, &status, 0);
        if (status != 0) return std::string("child push");
        plk_log_record out;
        if (!locked_pop(q, &out) || strcmp(out.message, "from child") != 0)
            return std::string("pop");
        // Another shape for the same name is refused, not mapped past its end.
        plk_log_q other = *q;
        other.header = nullptr;
        if (plk_log_q_init(&other, 5, PLK_RECORD_SIZE) != PLK_E_SHM)
            return std::string("other size accepted");
        plk_log_q_destroy(q);
        // After remove, the semaphores start again at 1, capacity and 0.
        plk_log_rwlock_sem.remove();
        plk_log_storage_posix_shm.remove();
        plk_log_q_create_default();
        if (plk_log_q_init(q, 2, PLK_RECORD_SIZE) != 0) return std::string("re-init");
        sem_t *lock = sem_open("/plume.logq.lock.sem", 0),
              *empty = sem_open("/plume.logq.empty.sem", 0),
              *fill = sem_open("/plume.logq.fill.sem", 0);
        int l = -1, e = -1, f = -1;
        sem_getvalue(lock, &l);
        sem_getvalue(empty, &e);
        sem_getvalue(fill, &f);
        if (l != 1 || e != 2 || f != 0)
            return "semaphore values " + std::to_string(l) + std::to_string(e) + std::to_string(f);
        // Wake-ups go only to waiters: records added and taken while nobody waits post nothing,
        // and the initial free-slot tokens, which nobody waits for, are used up.
        for (int i = 0; i < 2; ++i) {
            if (!locked_push(q, rec("x"))) return std::string("push");
        }
        if (q->lock->rd_lock(q) != 0) return std::string("rd_lock 2");
        plk_log_record two[2];
        if (plk_log_q_pop(q, &two[0]) != 0 || plk_log_q_pop(q, &two[1]) != 0)
            return std::string("pop 2");
        q->lock->rd_unlock(q);
        sem_getvalue(lock, &l);
        sem_getvalue(empty, &e);
        sem_getvalue(fill, &f);
        if (l != 1 || e != 0 || f != 0)
            return "semaphore values after use " + std::to_string(l) + std::to_string(e) +
                   std::to_string(f);
        // A writer that found the ring empty is woken once for the records that follow, not
        // once per record: its next wait finds one token, and the batch.
        if (q->lock->rd_lock(q) != PLK_E_QUEUE_EMPTY) return std::string("rd_lock on empty");
        for (int i = 0; i < 2; ++i) {
            if (!locked_push(q, rec("y"))) return std::string("push 3");
        }
        sem_getvalue(fill, &f);
        if (f != 1) return "wake-ups for a batch of two: " + std::to_string(f);
        if (q->lock->rd_lock(q) != 0) return std::string("rd_lock 3");
        if (plk_log_q_pop(q, &two[0]) != 0 || plk_log_q_pop(q, &two[1]) != 0)
            return std::string("pop 3");
        q->lock->rd_unlock(q);
        sem_getvalue(fill, &f);
        if (f != 0) return "wake-up left after the batch: " + std::to_string(f);
        plk_log_q_destroy(q);
        plk_fini();
        return std::string();
    });
    EXPECT_EQ(err, "");
}

// Producers waiting for room are woken when half the ring is free again, once, not for each slot
// the writer frees: woken for one slot they would wait again after one record. A waiter is still
// woken when the writer empties the ring, and its record goes in.
TEST(QueueShared, RoomWaitersWokenAtHalfTheRing) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = plume_test::run_isolated([] {
        plk_init();
        plk_log_q *q = plk_log_q_create_default();
        if (plk_log_q_init(q, 4, PLK_RECORD_SIZE) != 0) return std::string("init");
        sem_t *empty = sem_open("/plume.logq.empty.sem", 0);
        if (empty == SEM_FAILED) return std::string("empty semaphore");
        while (sem_trywait(empty) == 0) {}  // the initial free-slot tokens
        auto push = [&](const char *text) { return locked_push(q, rec(text)); };
        auto pop = [&](int n) {
            if (q->lock->rd_lock(q) != 0) return false;
            plk_log_record out;
            bool ok = true;
            for (int i = 0; i < n; ++i) ok = ok && plk_log_q_pop(q, &out) == 0;
            q->lock->rd_unlock(q);
            return ok;
        };
        for (int i = 0; i < 4; ++i)
            if (!push("full")) return std::string("fill");
        // One producer counted as waiting: a slot freed gives it no token; half the ring does.
        plk::queue_ctl *ctl = ctl_of(q);
        __atomic_store_n(&ctl->room_waiters, 1u, __ATOMIC_RELEASE);
        int e = -1;
        if (!pop(1)) return std::string("pop one");
        sem_getvalue(empty, &e);
        if (e != 0) return "tokens for one free slot: " + std::to_string(e);
        if (!pop(1)) return std::string("pop two");
        sem_getvalue(empty, &e);
        if (e != 1) return "tokens at half the ring: " + std::to_string(e);
        // Past the mark the waiter's token is already on its way: no second one.
        if (!pop(1)) return std::string("pop three");
        sem_getvalue(empty, &e);
        if (e != 1) return "tokens past the mark: " + std::to_string(e);
        __atomic_store_n(&ctl->room_waiters, 0u, __ATOMIC_RELEASE);
        while (sem_trywait(empty) == 0) {}
        if (!push("again") || !push("again") || !push("again")) return std::string("refill");
        // A real waiter: it sleeps on the full ring until the writer empties it.
        pid_t p = fork();
        if (p == 0) _exit(push("waiter") ? 0 : 1);
        for (int i = 0; i < 100000 && __atomic_load_n(&ctl->room_waiters, __ATOMIC_ACQUIRE) == 0;
             ++i)
            sched_yield();
        if (!pop(4)) return std::string("drain");
        int status;
        waitpid(p, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string("waiter");
        plk_log_record out;
        if (!locked_pop(q, &out)) return std::string("waiter's record");
        if (strcmp(out.message, "waiter") != 0) return "record " + std::string(out.message);
        sem_close(empty);
        plk_log_q_destroy(q);
        plk_fini();
        return std::string();
    });
    EXPECT_EQ(err, "");
}

// A process that waits long for the lock sleeps on "wake", not on the lock semaphore: a give
// posts one token while anyone sleeps and none otherwise, and a count of sleepers that nobody
// answers (a sleeper killed in its sleep, a count written from outside) leaves a bounded number
// of tokens, not one per give.
TEST(QueueShared, LockSleepersAreWokenThroughWake) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = plume_test::run_isolated([] {
        plk_init();
        plk_log_q *q = plk_log_q_create_default();
        if (plk_log_q_init(q, 4, PLK_RECORD_SIZE) != 0) return std::string("init");
        sem_t *wake = sem_open("/plume.logq.wake.sem", 0);
        if (wake == SEM_FAILED) return std::string("wake semaphore");
        plk::queue_ctl *ctl = ctl_of(q);
        auto tokens = [&] {
            int v = -1;
            sem_getvalue(wake, &v);
            return v;
        };
        if (q->lock->wr_lock(q) != 0) return std::string("hold");
        pid_t p = fork();
        if (p == 0) {
            _exit(locked_push(q, rec("sleeper")) ? 0 : 2);
        }
        for (int i = 0; i < 1000000 && __atomic_load_n(&ctl->lock_sleepers, __ATOMIC_ACQUIRE) == 0;
             ++i)
            sched_yield();
        if (__atomic_load_n(&ctl->lock_sleepers, __ATOMIC_ACQUIRE) != 1)
            return std::string("the waiter never slept");
        q->lock->wr_unlock(q);
        int status;
        waitpid(p, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string("sleeper");
        if (__atomic_load_n(&ctl->lock_sleepers, __ATOMIC_ACQUIRE) != 0 || tokens() != 0)
            return "after the sleeper: sleepers " + std::to_string(ctl->lock_sleepers) +
                   ", tokens " + std::to_string(tokens());
        plk_log_record out;
        if (!locked_pop(q, &out)) return std::string("sleeper's record");
        if (strcmp(out.message, "sleeper") != 0) return "record " + std::string(out.message);
        // Gives while nobody sleeps post nothing.
        for (int i = 0; i < 50; ++i) {
            if (q->lock->wr_lock(q) != 0) return std::string("take");
            q->lock->wr_unlock(q);
        }
        if (tokens() != 0) return "tokens without sleepers: " + std::to_string(tokens());
        // A count nobody answers: tokens stop at a small bound, and takes still succeed.
        __atomic_store_n(&ctl->lock_sleepers, 1000u, __ATOMIC_RELEASE);
        for (int i = 0; i < 200; ++i) {
            if (q->lock->wr_lock(q) != 0) return std::string("take with a stale count");
            q->lock->wr_unlock(q);
        }
        if (tokens() < 1 || tokens() > 16)
            return "tokens for a stale count: " + std::to_string(tokens());
        sem_close(wake);
        plk_log_q_destroy(q);
        plk_fini();
        return std::string();
    });
    EXPECT_EQ(err, "");
}

// A claim of the next turn that nobody answers (its producer died, or anyone wrote it) lapses:
// takes go on, and the claim is not taken for this process's own.
TEST(QueueShared, UnansweredTurnClaimHoldsNoTakeUp) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = plume_test::run_isolated([] {
        plk_init();
        plk_log_q *q = plk_log_q_create_default();
        if (plk_log_q_init(q, 4, PLK_RECORD_SIZE) != 0) return std::string("init");
        plk::queue_ctl *ctl = ctl_of(q);
        for (uint32_t claim :
             {__atomic_load_n(&ctl->lock_gen, __ATOMIC_ACQUIRE) + 1, 0xFFFFFFFFu}) {
            __atomic_store_n(&ctl->turn_claim, claim, __ATOMIC_RELEASE);
            for (int i = 0; i < 10; ++i) {
                if (q->lock->wr_lock(q) != 0) return "take " + std::to_string(i);
                q->lock->wr_unlock(q);
            }
            if (__atomic_load_n(&ctl->turn_claim, __ATOMIC_ACQUIRE) != claim)
                return std::string("another's claim was cleared");
        }
        plk_log_q_destroy(q);
        plk_fini();
        return std::string();
    });
    EXPECT_EQ(err, "");
}

// Every page of the ring is written once when it is mapped, so a push or a pop (done under the
// queue lock, which holds up every other process) never faults one in.
TEST(QueueShared, PushesAndPopsFaultInNoPage) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = plume_test::run_isolated([] {
        plk_init();
        plk_log_q *q = plk_log_q_create_default();
        const uint32_t kCapacity = 256;  // a page and more per record
        if (plk_log_q_init(q, kCapacity, PLK_RECORD_SIZE) != 0) return std::string("init");
        plk_log_record r = rec("page"), out;
        struct rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        for (uint32_t i = 0; i < kCapacity; ++i)
            if (!locked_push(q, r)) return std::string("push");
        for (uint32_t i = 0; i < kCapacity; ++i)
            if (!locked_pop(q, &out)) return std::string("pop");
        getrusage(RUSAGE_SELF, &after);
        long faults = after.ru_minflt - before.ru_minflt;
        if (faults > (long)kCapacity / 8) return "pages faulted in: " + std::to_string(faults);
        plk_log_q_destroy(q);
        plk_fini();
        return std::string();
    });
    EXPECT_EQ(err, "");
}

}  // namespace

namespace {
TEST(QueueShared, AprSharedMemoryStorage) {
    PLUME_NEEDS_NAMESPACES();
    std::string err = plume_test::run_isolated([] {
        if (chdir("/tmp") != 0)
            return std::string("chdir");  // APR names the segment by a file here
        plk_init();
        plk_log_q *q = plk_log_q_create(&plk_log_storage_apr_shm, &plk_log_rwlock_sem);
        if (plk_log_q_init(q, 2, PLK_RECORD_SIZE) != 0) return std::string("init");
        plk_log_record out;
        if (!locked_push(q, rec("via apr"))) return std::string("push");
        if (!locked_pop(q, &out) || strcmp(out.message, "via apr") != 0) return std::string("pop");
        plk_log_q_destroy(q);
        q->storage->remove();
        q->lock->remove();
        plk_fini();
        return std::string();
    });
    EXPECT_EQ(err, "");
}
}  // namespace
