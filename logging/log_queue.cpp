// The bounded ring of fixed-size records. Push and pop run under the queue lock; neither trusts
// the header it finds in shared memory (another process may have died in the middle of an
// update, or scribbled on it), so offsets and count are checked before any copy.
#include <stddef.h>
#include <string.h>

#include "internal.h"

namespace {

struct ring_header {
    uint32_t read;
    uint32_t write;
    uint32_t count;
};

volatile ring_header *header_of(const plk_log_q *q) { return (volatile ring_header *)q->header; }

char *area_of(plk_log_q *q) { return (char *)q->header + PLK_QUEUE_HEADER_SIZE; }

// True when the header is usable as it stands.
bool header_sane(const plk_log_q *q) {
    volatile ring_header *h = header_of(q);
    const uint32_t rs = q->record_size, total = q->capacity * rs;
    uint32_t r = h->read, w = h->write, n = h->count;
    if (n > q->capacity || r >= total || w >= total || r % rs || w % rs) return false;
    return w == (uint32_t)((r + (uint64_t)n * rs) % total);
}

} // namespace

namespace plk {

size_t queue_total_size(uint32_t capacity, uint32_t record_size) {
    return PLK_QUEUE_HEADER_SIZE + (size_t)capacity * record_size + sizeof(queue_ctl);
}

queue_ctl *queue_ctl_of(plk_log_q *q) {
    if (!q->header) return nullptr;
    return (queue_ctl *)(area_of(q) + (size_t)q->capacity * q->record_size);
}

void queue_repair(plk_log_q *q) {
    if (!q->header || header_sane(q)) return;
    volatile ring_header *h = header_of(q);
    const uint32_t rs = q->record_size, total = q->capacity * rs;
    uint32_t r = h->read, n = h->count;
    if (n > q->capacity || r >= total || r % rs) {
        // Nothing in it can be located any more: start empty.
        PLK_REPORT(PLK_E_SHM, "log queue header invalid[read:%u, write:%u, count:%u]; ring reset", r,
                   h->write, n);
        h->read = h->write = h->count = 0;
        return;
    }
    // A producer died between moving the write offset and counting its record: that record was
    // never accepted; the write offset follows the count again.
    h->write = (uint32_t)((r + (uint64_t)n * rs) % total);
}

} // namespace plk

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
    uint32_t data = (uint32_t)(plk::queue_total_size(capacity, record_size) - PLK_QUEUE_HEADER_SIZE);
    rc = q->storage->init(q, data, &q->header, PLK_QUEUE_HEADER_SIZE);
    if (rc != 0) {
        q->lock->destroy(q);
        return rc;
    }
    plk::queue_ctl *ctl = plk::queue_ctl_of(q);
    uint32_t zero = 0;
    if (__atomic_compare_exchange_n(&ctl->magic, &zero, plk::kQueueMagic + 1, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        ctl->capacity = capacity;
        ctl->record_size = record_size;
        __atomic_store_n(&ctl->magic, plk::kQueueMagic, __ATOMIC_RELEASE);
    } else {
        for (int i = 0; i < 100 && __atomic_load_n(&ctl->magic, __ATOMIC_ACQUIRE) == plk::kQueueMagic + 1; ++i)
            plk_sleep(10);
        if (__atomic_load_n(&ctl->magic, __ATOMIC_ACQUIRE) != plk::kQueueMagic || ctl->capacity != capacity ||
            ctl->record_size != record_size) {
            PLK_REPORT(PLK_E_SHM, "log queue exists with another shape[capacity:%u, record size:%u]",
                       ctl->capacity, ctl->record_size);
            q->storage->destroy(q);
            q->lock->destroy(q);
            q->header = nullptr;
            return PLK_E_SHM;
        }
    }
    return 0;
}

int plk_log_q_push(plk_log_q *q, const plk_log_record *r) {
    if (!q || !q->header || !r) return PLK_E_ARG;
    plk::queue_repair(q);
    volatile ring_header *h = header_of(q);
    if (h->count >= q->capacity) return PLK_E_QUEUE_FULL;
    const uint32_t rs = q->record_size, total = q->capacity * rs;
    uint32_t w = h->write;
    // The record's used part: the rest of the slot is never read (texts end at their NUL).
    size_t used = offsetof(plk_log_record, message) + strnlen(r->message, sizeof r->message - 1) + 1;
    memcpy(area_of(q) + w, r, used);
    h->write = (w + rs) % total;
    h->count = h->count + 1;
    return 0;
}

int plk_log_q_pop(plk_log_q *q, plk_log_record *r) {
    if (!q || !q->header || !r) return PLK_E_ARG;
    plk::queue_repair(q);
    volatile ring_header *h = header_of(q);
    if (h->count == 0) return PLK_E_QUEUE_EMPTY;
    const uint32_t rs = q->record_size, total = q->capacity * rs;
    uint32_t at = h->read;
    const plk_log_record *slot = (const plk_log_record *)(area_of(q) + at);
    size_t used = offsetof(plk_log_record, message) + strnlen(slot->message, sizeof slot->message - 1);
    memcpy(r, slot, used); // what follows the message's end is left as it was
    h->read = (at + rs) % total;
    h->count = h->count - 1;
    // Texts end inside their fields whatever the ring held.
    r->category[PLK_NAME_SIZE - 1] = '\0';
    r->message[used - offsetof(plk_log_record, message)] = '\0';
    r->message[PLK_MESSAGE_SIZE - 1] = '\0';
    return 0;
}

uint32_t plk_log_q_count(const plk_log_q *q) {
    if (!q || !q->header) return 0;
    uint32_t n = header_of(q)->count;
    return n > q->capacity ? q->capacity : n;
}

int plk_log_q_empty(const plk_log_q *q) { return plk_log_q_count(q) == 0; }
int plk_log_q_full(const plk_log_q *q) { return q && q->header && plk_log_q_count(q) == q->capacity; }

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
