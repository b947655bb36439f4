// The bounded ring of fixed-size records. Push and pop run under the queue lock; neither trusts
// what it finds in shared memory (another process may have died in the middle of an update, or
// scribbled on it), so offsets and count are checked before any copy. The ring's state lives in
// the control block after the record area; the header at the start mirrors it.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "internal.h"

namespace {

struct ring_header {
    uint32_t read;
    uint32_t write;
    uint32_t count;
};

volatile ring_header *header_of(const plk_log_q *q) { return (volatile ring_header *)q->header; }

char *area_of(plk_log_q *q) { return (char *)q->header + PLK_QUEUE_HEADER_SIZE; }

// True when a read offset and a count locate records in the ring.
bool locatable(const plk_log_q *q, uint32_t r, uint32_t n) {
    const uint32_t rs = q->record_size, total = q->capacity * rs;
    return n <= q->capacity && r < total && r % rs == 0;
}

uint32_t write_after(const plk_log_q *q, uint32_t r, uint32_t n) {
    return (uint32_t)((r + (uint64_t)n * q->record_size) %
                      ((uint64_t)q->capacity * q->record_size));
}

// Set in a slot's level while a writer writes the record out of it (peeked, not yet taken): a
// reset meanwhile does not count it as lost.
const uint32_t kBeingWritten = 0x80000000u;

const char kAnnounced[] =
    "group\x01status\x01"
    "discarded\x01";

// A slot holds a category name from its push until the pop clears the name's first byte, so
// what a reset throws away is counted even when no offset or count can be trusted. An earlier
// reset's ERROR record that is thrown away passes its count on (records of one reset carry the
// same count in every category, so the largest sum of a category is taken).
uint32_t clear_slots(plk_log_q *q) {
    uint64_t held = 0;
    std::map<std::string, uint64_t> carried;
    for (uint32_t i = 0; i < q->capacity; ++i) {
        plk_log_record *slot = (plk_log_record *)(area_of(q) + (size_t)i * q->record_size);
        volatile char *name = slot->category;
        if (!*name) continue;
        if (slot->level & kBeingWritten) {
            *name = '\0';
            continue;
        }
        if (slot->level == PLK_LEVEL_ERROR &&
            strncmp(slot->message, kAnnounced, sizeof kAnnounced - 1) == 0)
            carried[std::string(slot->category, strnlen(slot->category, PLK_NAME_SIZE))] +=
                strtoul(slot->message + sizeof kAnnounced - 1, nullptr, 10) & 0xFFFFFFFFu;
        else
            ++held;
        *name = '\0';
    }
    uint64_t most = 0;
    for (auto &c : carried) most = c.second > most ? c.second : most;
    held += most;
    return held > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)held;
}

void publish(plk_log_q *q, volatile plk::queue_ctl *ctl, uint32_t r, uint32_t w, uint32_t n) {
    ctl->read = r;
    ctl->write = w;
    ctl->count = n;
    volatile ring_header *h = header_of(q);
    h->read = r;
    h->write = w;
    h->count = n;
}

// The ring's state as checked under the lock. Copies use these values, never what shared
// memory holds a moment later (another process may be writing over it).
struct ring_state {
    uint32_t read, write, count;
};

// Copies a record in at the checked write offset; the caller checked the room.
void put(plk_log_q *q, plk::queue_ctl *ctl, ring_state *st, const plk_log_record *r) {
    // The record's used part: the rest of the slot is never read (texts end at their NUL).
    size_t used =
        offsetof(plk_log_record, message) + strnlen(r->message, sizeof r->message - 1) + 1;
    memcpy(area_of(q) + st->write, r, used);
    st->write = write_after(q, st->write, 1);
    st->count += 1;
    publish(q, ctl, st->read, st->write, st->count);
    __atomic_store_n(&ctl->pushed, ctl->pushed + 1, __ATOMIC_RELEASE);
}

// Records lost to a reset are written down, not only reported: an ERROR record for each
// category of this process (one is enough for appenders that already have it) goes into the
// ring that the reset just emptied.
void announce_discarded(plk_log_q *q, plk::queue_ctl *ctl, ring_state *st, uint32_t lost) {
    char number[16];
    plk_snprintf(number, sizeof number, "%u", lost);
    const char *pieces[] = {"group", "status", "discarded",
                            number,  "desc",   "log ring damaged; records discarded"};
    std::vector<const plk_appender *> done;
    plk_factory *f = plk_get_factory();
    for (plk_h_iter *it = plk_h_first(&f->categories); it; it = plk_h_next(it)) {
        void *v;
        plk_h_get_entry(it, nullptr, &v);
        const plk_category *c = (const plk_category *)v;
        bool fresh = false;
        for (uint32_t k = 0; k < c->count && k < PLK_MAX_APPENDERS; ++k)
            if (std::find(done.begin(), done.end(), c->appenders[k]) == done.end()) {
                fresh = true;
                done.push_back(c->appenders[k]);
            }
        plk_log_record r;
        if (fresh && st->count < q->capacity &&
            plk_create_log(&r, c->name, PLK_LEVEL_ERROR, pieces, sizeof pieces / sizeof *pieces))
            put(q, ctl, st, &r);
    }
}

}  // namespace

namespace plk {

size_t queue_total_size(uint32_t capacity, uint32_t record_size) {
    return PLK_QUEUE_HEADER_SIZE + (size_t)capacity * record_size + sizeof(queue_ctl);
}

queue_ctl *queue_ctl_of(plk_log_q *q) {
    if (!q->header) return nullptr;
    return (queue_ctl *)(area_of(q) + (size_t)q->capacity * q->record_size);
}

}  // namespace plk

namespace {

// Checks the ring's state under the lock, repairs it, and gives the state to use.
void settle(plk_log_q *q, ring_state *st) {
    plk::queue_ctl *ctl = plk::queue_ctl_of(q);
    volatile plk::queue_ctl *vctl = ctl;
    volatile ring_header *h = header_of(q);
    uint32_t r = vctl->read, n = vctl->count;
    if (locatable(q, r, n)) {
        // A producer died between moving the write offset and counting its record: that record
        // was never accepted; the write offset follows the count again.
        uint32_t w = write_after(q, r, n);
        *st = {r, w, n};
        if (vctl->write != w) vctl->write = w;
        uint32_t hr = h->read, hw = h->write, hn = h->count;
        if (hr == r && hw == w && hn == n) {
            if (vctl->tampered) vctl->tampered = 0;
            return;
        }
        if (!vctl->tampered) {
            vctl->tampered = 1;
            PLK_REPORT(
                PLK_E_SHM,
                "log queue header changed outside the lock[read:%u, write:%u, count:%u]; restored",
                hr, hw, hn);
        }
        h->read = r;
        h->write = w;
        h->count = n;
        return;
    }
    // The control block was hit: the header may still locate the records.
    r = h->read;
    n = h->count;
    uint32_t w = h->write;
    if (locatable(q, r, n) && w == write_after(q, r, n)) {
        PLK_REPORT(PLK_E_SHM,
                   "log queue control changed outside the lock; ring state taken from the header");
        *st = {r, w, n};
        publish(q, ctl, r, w, n);
        return;
    }
    uint32_t lost = clear_slots(q);
    PLK_REPORT(
        PLK_E_SHM,
        "log queue header invalid[read:%u, write:%u, count:%u]; ring reset, %u records discarded",
        r, w, n, lost);
    *st = {0, 0, 0};
    publish(q, ctl, 0, 0, 0);
    __atomic_store_n(&ctl->taken, ctl->pushed, __ATOMIC_RELEASE);  // thrown away, and counted
    vctl->resets = vctl->resets + 1;
    if (vctl->tampered) vctl->tampered = 0;
    if (lost > 0) announce_discarded(q, ctl, st, lost);
}

}  // namespace

namespace plk {

void queue_repair(plk_log_q *q) {
    if (!q->header) return;
    ring_state st;
    settle(q, &st);
}

// A page's first write by a process costs it a fault, and under a hypervisor that keeps its own
// page tables a few microseconds more even when the mapping was populated: paid for inside a
// push or a pop, that is paid while the queue lock is held, by every waiter. Each page is
// written once here instead, by an atomic add of zero (the byte keeps whatever another process
// writes meanwhile). Rings up to kTouchBytes are covered whole; the pages past it are left to
// their first use, so that a loader of a very large ring is not held up at every start.
void queue_touch(plk_log_q *q) {
    const size_t kTouchBytes = (size_t)16 << 20, kPage = 4096;
    if (!q || !q->header) return;
    size_t total = queue_total_size(q->capacity, q->record_size);
    if (total > kTouchBytes) total = kTouchBytes;
    char *base = (char *)q->header;
    for (size_t at = 0; at < total; at += kPage) __atomic_fetch_add(base + at, 0, __ATOMIC_RELAXED);
}

bool queue_handled(plk_log_q *q, uint32_t ticket) {
    queue_ctl *ctl = q && q->header ? queue_ctl_of(q) : nullptr;
    return !ctl || (int32_t)(__atomic_load_n(&ctl->taken, __ATOMIC_ACQUIRE) - ticket) >= 0;
}

uint32_t queue_count(plk_log_q *q) {
    queue_ctl *ctl = q && q->header ? queue_ctl_of(q) : nullptr;
    if (!ctl) return 0;
    uint32_t n = __atomic_load_n(&ctl->count, __ATOMIC_RELAXED);
    return n > q->capacity ? q->capacity : n;
}

}  // namespace plk

plk_log_q *plk_log_q_create(const plk_log_storage *storage, const plk_log_rwlock *lock) {
    plk_log_q *q = &plk_get_factory()->log_q;
    memset(q, 0, sizeof *q);
    q->storage = storage ? storage : plk_get_log_storage("posix-shm");
    q->lock = lock ? lock : plk_get_log_rwlock("sem");
    return q;
}

plk_log_q *plk_log_q_create_default(void) { return plk_log_q_create(nullptr, nullptr); }

int plk_log_q_init(plk_log_q *q, uint32_t capacity, uint32_t record_size) {
    if (!q || !q->storage || !q->lock) return PLK_E_ARG;
    if (capacity < 1 || capacity > PLK_QUEUE_MAX_CAPACITY || record_size != PLK_RECORD_SIZE) {
        PLK_REPORT(PLK_E_ARG, "log queue size out of range[capacity:%u, record size:%u]", capacity,
                   record_size);
        return PLK_E_ARG;
    }
    q->storage_state = q->lock_state = nullptr;
    q->header = nullptr;
    q->capacity = capacity;
    q->record_size = record_size;
    int rc = q->lock->init(q, capacity, record_size);
    if (rc != 0) return rc;
    uint32_t data =
        (uint32_t)(plk::queue_total_size(capacity, record_size) - PLK_QUEUE_HEADER_SIZE);
    rc = q->storage->init(q, data, &q->header, PLK_QUEUE_HEADER_SIZE);
    if (rc != 0) {
        q->lock->destroy(q);
        return rc;
    }
    plk::queue_ctl *ctl = plk::queue_ctl_of(q);
    uint32_t zero = 0;
    if (__atomic_compare_exchange_n(&ctl->magic, &zero, plk::kQueueMagic + 1, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        ctl->capacity = capacity;
        ctl->record_size = record_size;
        __atomic_store_n(&ctl->magic, plk::kQueueMagic, __ATOMIC_RELEASE);
    } else {
        for (int i = 0;
             i < 100 && __atomic_load_n(&ctl->magic, __ATOMIC_ACQUIRE) == plk::kQueueMagic + 1; ++i)
            plk_sleep(10);
        if (__atomic_load_n(&ctl->magic, __ATOMIC_ACQUIRE) != plk::kQueueMagic ||
            ctl->capacity != capacity || ctl->record_size != record_size) {
            PLK_REPORT(PLK_E_SHM,
                       "log queue exists with another shape[capacity:%u, record size:%u], this "
                       "process has array_size %u; it is removed by its owner or root once no "
                       "process uses it",
                       ctl->capacity, ctl->record_size, capacity);
            q->storage->destroy(q);
            q->lock->destroy(q);
            q->header = nullptr;
            return PLK_E_SHM;
        }
    }
    plk::queue_touch(q);
    return 0;
}

int plk_log_q_push(plk_log_q *q, const plk_log_record *r) {
    if (!q || !q->header || !r) return PLK_E_ARG;
    ring_state st;
    settle(q, &st);
    if (st.count >= q->capacity) return PLK_E_QUEUE_FULL;
    put(q, plk::queue_ctl_of(q), &st, r);
    return 0;
}

namespace {

// Copies the record at a checked offset out; what follows the message's end is left as it was.
void copy_at(plk_log_q *q, uint32_t at, plk_log_record *r) {
    const plk_log_record *slot = (const plk_log_record *)(area_of(q) + at);
    size_t used =
        offsetof(plk_log_record, message) + strnlen(slot->message, sizeof slot->message - 1);
    memcpy(r, slot, used);
    r->level &= ~kBeingWritten;
    // Texts end inside their fields whatever the ring held.
    r->category[PLK_NAME_SIZE - 1] = '\0';
    r->message[used - offsetof(plk_log_record, message)] = '\0';
    r->message[PLK_MESSAGE_SIZE - 1] = '\0';
}

// Frees the slot at the checked read offset (its name no longer counts it as held).
void release_first(plk_log_q *q, ring_state *st) {
    ((plk_log_record *)(area_of(q) + st->read))->category[0] = '\0';
    st->read = write_after(q, st->read, 1);
    st->count -= 1;
    plk::queue_ctl *ctl = plk::queue_ctl_of(q);
    __atomic_store_n(&ctl->taken, ctl->taken + 1, __ATOMIC_RELEASE);
}

// The slots were last written by producers on other processors: their lines are asked for all
// at once, so that the lock is held for about one transfer instead of one per record.
void prefetch_slots(plk_log_q *q, uint32_t first, uint32_t n) {
    for (uint32_t k = 0, at = first; k < n; ++k, at = write_after(q, at, 1)) {
        const char *slot = area_of(q) + at;
        for (uint32_t line = 0; line < 3; ++line) __builtin_prefetch(slot + line * 64, 1);
    }
}

// Copies the record at the checked read offset out and frees its slot; the caller checked that
// there is one and publishes the new state.
void take_out(plk_log_q *q, ring_state *st, plk_log_record *r) {
    copy_at(q, st->read, r);
    release_first(q, st);
}

}  // namespace

namespace plk {

uint32_t queue_pop_many(plk_log_q *q, plk_log_record *out, uint32_t max) {
    if (!q || !q->header || !out) return 0;
    ring_state st;
    settle(q, &st);
    prefetch_slots(q, st.read, max < st.count ? max : st.count);
    uint32_t n = 0;
    for (; n < max && st.count > 0; ++n) take_out(q, &st, &out[n]);
    if (n > 0) publish(q, queue_ctl_of(q), st.read, st.write, st.count);
    return n;
}

// Copies records out without taking them: `skip` records after the read offset are already
// out (then the read offset must still be *from), else *from gets the read offset.
uint32_t queue_peek_many(plk_log_q *q, plk_log_record *out, uint32_t skip, uint32_t max,
                         peek_mark *from) {
    if (!q || !q->header || !out || !from) return 0;
    ring_state st;
    settle(q, &st);
    const uint32_t resets = queue_ctl_of(q)->resets;
    if (skip == 0) *from = {st.read, resets};
    if (st.read != from->read || resets != from->resets || st.count <= skip) return 0;
    const uint32_t n = st.count - skip < max ? st.count - skip : max,
                   first = write_after(q, st.read, skip);
    prefetch_slots(q, first, n);
    for (uint32_t k = 0, at = first; k < n; ++k, at = write_after(q, at, 1)) {
        copy_at(q, at, &out[k]);
        ((plk_log_record *)(area_of(q) + at))->level |= kBeingWritten;
    }
    return n;
}

// Takes n records peeked from `from`; none when the ring was reset since (the reset counted
// what it held).
uint32_t queue_commit(plk_log_q *q, const peek_mark &from, uint32_t n) {
    if (!q || !q->header) return 0;
    ring_state st;
    settle(q, &st);
    if (st.read != from.read || queue_ctl_of(q)->resets != from.resets || st.count < n) return 0;
    for (uint32_t k = 0; k < n; ++k) release_first(q, &st);
    publish(q, queue_ctl_of(q), st.read, st.write, st.count);
    return n;
}

}  // namespace plk

int plk_log_q_pop(plk_log_q *q, plk_log_record *r) {
    if (!q || !q->header || !r) return PLK_E_ARG;
    return plk::queue_pop_many(q, r, 1) == 1 ? 0 : PLK_E_QUEUE_EMPTY;
}

uint32_t plk_log_q_count(const plk_log_q *q) {
    return plk::queue_count(const_cast<plk_log_q *>(q));
}

int plk_log_q_empty(const plk_log_q *q) { return plk_log_q_count(q) == 0; }
int plk_log_q_full(const plk_log_q *q) {
    return q && q->header && plk_log_q_count(q) == q->capacity;
}

int plk_log_q_destroy(plk_log_q *q) {
    if (!q) return PLK_E_ARG;
    if (q->storage && q->storage_state) {
        int rc = q->storage->destroy(q);
        if (rc != 0) return rc;
    }
    if (q->lock) {
        int rc = q->lock->destroy(q);
        if (rc != 0) return rc;
    }
    q->header = nullptr;
    q->capacity = 0;
    q->record_size = 0;
    return 0;
}
