// Ring storage in APR named shared memory "plume.logq.shm".
#include <apr_shm.h>
#include <string.h>

#include "internal.h"

namespace {

// Places the ring's header and records in one named segment that processes can share: init creates
// or attaches it and leaves a state in the queue, through which size, get and destroy work. The
// header comes first and the records follow it.
const char kName[] = "plume.logq.shm";

struct state {
    apr_shm_t *shm;
    size_t total;
    uint32_t header_size;
    apr_pool_t *pool;
};

int init(plk_log_q *q, uint32_t data_size, void **header, uint32_t header_size) {
    apr_pool_t *pool = plk::sub_pool(), *shm_pool = nullptr;
    if (!pool) return PLK_E_POOL;
    if (apr_pool_create(&shm_pool, pool) != APR_SUCCESS) {
        apr_pool_destroy(pool);
        return PLK_E_POOL;
    }
    size_t total = (size_t)header_size + data_size;
    apr_shm_t *shm = nullptr;
    // Only the creator zeroes the memory; a process that attaches must leave the contents as
    // others have them.
    if (apr_shm_create(&shm, total, kName, shm_pool) == APR_SUCCESS) {
        memset(apr_shm_baseaddr_get(shm), 0, total);
    } else if (apr_shm_attach(&shm, kName, shm_pool) != APR_SUCCESS) {
        apr_pool_destroy(pool);
        return PLK_E_SHM;
    } else if (apr_shm_size_get(shm) < total) {
        PLK_REPORT(PLK_E_SHM, "shm_open failed error:%s, name:%s", "existing segment is smaller",
                   kName);
        apr_pool_destroy(pool);
        return PLK_E_SHM;
    }
    state *s = (state *)apr_pcalloc(pool, sizeof *s);
    s->shm = shm;
    s->total = total;
    s->header_size = header_size;
    s->pool = pool;
    q->storage_state = s;
    *header = apr_shm_baseaddr_get(shm);
    return 0;
}

size_t size(plk_log_q *q) { return q->storage_state ? ((state *)q->storage_state)->total : 0; }

void *get(plk_log_q *q) {
    state *s = (state *)q->storage_state;
    return s ? (char *)apr_shm_baseaddr_get(s->shm) + s->header_size : nullptr;
}

int destroy(plk_log_q *q) {
    state *s = (state *)q->storage_state;
    // The state lives in this pool and the segment in its child, so this one call releases both
    // and s is dangling afterwards.
    if (s) apr_pool_destroy(s->pool);
    q->storage_state = nullptr;
    return 0;
}

int remove_name(void) {
    apr_pool_t *p = plk::sub_pool();
    if (!p) return PLK_E_POOL;
    // Works by name alone, so no queue needs to be open; the pool serves just this call.
    apr_status_t st = apr_shm_remove(kName, p);
    apr_pool_destroy(p);
    return st == APR_SUCCESS ? 0 : PLK_E_SHM_REMOVE;
}

}  // namespace

extern "C" const plk_log_storage plk_log_storage_apr_shm = {"apr-shm", init,    size,
                                                            get,       destroy, remove_name};
