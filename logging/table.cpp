// String-keyed table on APR pools: each entry lives in its own sub-pool of the data pool, so
// replacing or removing a key releases exactly that entry's memory.
#include <apr_hash.h>
#include <string.h>

#include "internal.h"

namespace {
// The struct, its key copy and its value copy all come from `pool`, so destroying that pool frees
// the struct too. Unlink the entry from the hash first and read nothing of it afterwards.
struct entry {
    void *value;
    apr_pool_t *pool;
};
const size_t kKeyMax = 1023;
}  // namespace

int plk_h_create(plk_h *h) {
    if (!h) return PLK_E_ARG;
    memset(h, 0, sizeof *h);
    apr_pool_t *hash_pool = nullptr;
    // The hash gets a pool of its own beside `data_pool`, so plk_h_clear can empty the data and
    // keep the hash usable. A failure leaves the handle zeroed, which the other functions treat as
    // an empty table.
    if (!(h->pool = plk::sub_pool()) || apr_pool_create(&h->data_pool, h->pool) != APR_SUCCESS ||
        apr_pool_create(&hash_pool, h->pool) != APR_SUCCESS) {
        if (h->pool) apr_pool_destroy(h->pool);
        memset(h, 0, sizeof *h);
        return PLK_E_TABLE;
    }
    h->hash = apr_hash_make(hash_pool);
    return 0;
}

void *plk_h_insert_n(plk_h *h, const char *key, const void *value, uint32_t len) {
    if (!h || !h->hash || !key) return nullptr;
    size_t klen = strlen(key);
    if (klen > kKeyMax) return nullptr;  // keys are at most 1023 characters: refused, not cut
    entry *old = (entry *)apr_hash_get(h->hash, key, (apr_ssize_t)klen);
    if (old) {
        // The hash still points at the old key copy, so the entry is unlinked before its pool
        // goes. If the new pool then fails, the key is simply absent.
        apr_hash_set(h->hash, key, (apr_ssize_t)klen, nullptr);
        apr_pool_destroy(old->pool);
    }
    apr_pool_t *p = nullptr;
    if (apr_pool_create(&p, h->data_pool) != APR_SUCCESS) return nullptr;
    char *kcopy = (char *)apr_pcalloc(p, klen + 1);
    memcpy(kcopy, key, klen);
    // A zero length still takes one zeroed byte, so success never returns null. A null `value`
    // with a length reserves that many zero bytes.
    void *vcopy = apr_pcalloc(p, len ? len : 1);
    if (value && len) memcpy(vcopy, value, len);
    entry *e = (entry *)apr_palloc(p, sizeof *e);
    e->value = vcopy;
    e->pool = p;
    // APR keeps the key pointer, not a copy, hence `kcopy` and not the caller's string.
    apr_hash_set(h->hash, kcopy, (apr_ssize_t)klen, e);
    return vcopy;
}

void *plk_h_insert_d(plk_h *h, const char *key, double v) {
    return plk_h_insert_n(h, key, &v, sizeof v);
}
void *plk_h_insert_i(plk_h *h, const char *key, int32_t v) {
    return plk_h_insert_n(h, key, &v, sizeof v);
}
void *plk_h_insert_s(plk_h *h, const char *key, const char *v) {
    // The terminator is stored too: "abc" takes 4 bytes.
    return v ? plk_h_insert_n(h, key, v, (uint32_t)strlen(v) + 1) : nullptr;
}

void *plk_h_search(const plk_h *h, const char *key) {
    if (!h || !h->hash || !key) return nullptr;
    entry *e = (entry *)apr_hash_get(h->hash, key, APR_HASH_KEY_STRING);
    return e ? e->value : nullptr;
}

int plk_h_remove(plk_h *h, const char *key) {
    if (!h || !h->hash || !key) return 0;
    entry *e = (entry *)apr_hash_get(h->hash, key, APR_HASH_KEY_STRING);
    if (!e) return 0;
    apr_hash_set(h->hash, key, APR_HASH_KEY_STRING, nullptr);
    apr_pool_destroy(e->pool);
    return 1;
}

void plk_h_clear(plk_h *h) {
    if (!h || !h->hash) return;
    apr_hash_clear(h->hash);
    apr_pool_clear(h->data_pool);  // releases every entry pool
}

uint32_t plk_h_size(const plk_h *h) { return h && h->hash ? apr_hash_count(h->hash) : 0; }

void plk_h_destroy(plk_h *h) {
    if (!h || !h->pool) return;
    plk_h_clear(h);
    apr_pool_destroy(h->pool);
    memset(h, 0, sizeof *h);
}

// Null means an empty table as well as a failure. The iterator lives in its own pool, which
// plk_h_close must release if the walk stops early.
plk_h_iter *plk_h_first(plk_h *h) {
    if (!h || !h->hash) return nullptr;
    apr_pool_t *p = nullptr;
    if (apr_pool_create(&p, h->pool) != APR_SUCCESS) {
        PLK_REPORT(PLK_E_POOL, "dataPool is full");
        return nullptr;
    }
    apr_hash_index_t *hi = apr_hash_first(p, h->hash);
    if (!hi) {
        apr_pool_destroy(p);
        return nullptr;
    }
    plk_h_iter *it = (plk_h_iter *)apr_palloc(p, sizeof *it);
    it->hi = hi;
    it->pool = p;
    return it;
}

plk_h_iter *plk_h_next(plk_h_iter *it) {
    if (!it) return nullptr;
    it->hi = apr_hash_next(it->hi);
    if (!it->hi) {
        // Reaching the end frees the iterator, so the caller must not close it again.
        plk_h_close(it);
        return nullptr;
    }
    return it;
}

void plk_h_close(plk_h_iter *it) {
    if (it) apr_pool_destroy(it->pool);
}

uint32_t plk_h_get_entry(plk_h_iter *it, const char **key, void **value) {
    const void *k = nullptr;
    apr_ssize_t klen = 0;
    void *v = nullptr;
    apr_hash_this(it->hi, &k, &klen, &v);
    if (key) *key = (const char *)k;
    if (value) *value = v ? ((entry *)v)->value : nullptr;
    // The length leaves out the terminator: 3 for "abc".
    return (uint32_t)klen;
}
