// Ring storage in this process's own memory (one process; thread mode).
#include <string.h>

#include "internal.h"

namespace {

// Holds the ring in zeroed pool memory, header first and records after it. init hangs this state
// on the queue, and size, get and destroy read it from there, answering 0 or null once it is gone.
struct state {
    apr_pool_t *pool;
    void *addr;
    uint32_t data_size;
    uint32_t header_size;
};

int init(plk_log_q *q, uint32_t data_size, void **header, uint32_t header_size) {
    apr_pool_t *pool = plk::sub_pool(), *inner = nullptr;
    if (!pool) return PLK_E_POOL;
    if (apr_pool_create(&inner, pool) != APR_SUCCESS) {
        apr_pool_destroy(pool);
        return PLK_E_POOL;
    }
    // Widened before adding, so a sum beyond 32 bits does not wrap.
    void *addr = apr_pcalloc(inner, (apr_size_t)header_size + data_size);
    if (!addr) {
        apr_pool_destroy(pool);
        return PLK_E_MEM;
    }
    state *s = (state *)apr_pcalloc(pool, sizeof *s);
    s->pool = pool;
    s->addr = addr;
    s->data_size = data_size;
    s->header_size = header_size;
    q->storage_state = s;
    *header = addr;
    return 0;
}

size_t size(plk_log_q *q) {
    state *s = (state *)q->storage_state;
    return s ? (size_t)s->header_size + s->data_size : 0;
}

void *get(plk_log_q *q) {
    state *s = (state *)q->storage_state;
    // With a header of 128 bytes the records start at addr + 128.
    return s ? (char *)s->addr + s->header_size : nullptr;
}

int destroy(plk_log_q *q) {
    state *s = (state *)q->storage_state;
    // Frees the ring and the state together; clearing the pointer makes a second destroy harmless.
    if (s) apr_pool_destroy(s->pool);
    q->storage_state = nullptr;
    return 0;
}

// The memory has no name outside the process, so there is nothing to remove.
int remove_name(void) { return 0; }

}  // namespace

extern "C" const plk_log_storage plk_log_storage_mem = {"mem", init,    size,
                                                        get,   destroy, remove_name};
