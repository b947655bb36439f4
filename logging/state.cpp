// The library's one state object and its life cycle: init, load, unload, fini.
#include <apr_atomic.h>
#include <apr_general.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "internal.h"

namespace {
plk_factory logFactory;
volatile apr_uint32_t gInitialized;
volatile apr_uint32_t gLoaded;
// Set when a writer could not be stopped: it may still read the factory, the ring and the
// appenders, so they stay allocated for the rest of the process and nothing loads again.
volatile apr_uint32_t gAbandoned;

const uint32_t kDefaultCapacity = 256;

// The life-cycle calls run one at a time: another thread's plk_fini must not free what a
// plk_init or plk_load is building or using, nor a plk_init find half of what it built.
pthread_mutex_t g_life = PTHREAD_MUTEX_INITIALIZER;
struct life_lock {
    life_lock() { pthread_mutex_lock(&g_life); }
    ~life_lock() { pthread_mutex_unlock(&g_life); }
    life_lock(const life_lock &) = delete;
    life_lock &operator=(const life_lock &) = delete;
};
// A child has one thread: a lock held at the fork by another (or by the plk_load that forks the
// writer, which then releases the state in the child) would never be let go there.
void life_lock_after_fork() {
    static const pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
    memcpy(&g_life, &fresh, sizeof g_life);
}
const int g_life_atfork = pthread_atfork(nullptr, nullptr, life_lock_after_fork);

struct table_slot {
    plk_h plk_factory::*table;
    uint32_t flag;
};
// Creation order of the tables.
// clang-format off
const table_slot kTables[] = {
    {&plk_factory::appender_types, PLK_F_APPENDER_TYPES}, {&plk_factory::layouts, PLK_F_LAYOUTS},
    {&plk_factory::appenders, PLK_F_APPENDERS},           {&plk_factory::categories, PLK_F_CATEGORIES},
    {&plk_factory::forward_types, PLK_F_FORWARD_TYPES},   {&plk_factory::plumed_types, PLK_F_WRITER_TYPES},
    {&plk_factory::storages, PLK_F_STORAGES},             {&plk_factory::locks, PLK_F_LOCKS},
};
// clang-format on

// Categories and appenders own property sets outside their table entries.
void drop_configuration() {
    plk_factory &f = logFactory;
    for (plk_h_iter *it = plk_h_first(&f.categories); it; it = plk_h_next(it)) {
        void *v;
        plk_h_get_entry(it, nullptr, &v);
        plk_prop_destroy(&((plk_category *)v)->props);
    }
    plk_h_clear(&f.categories);
    for (plk_h_iter *it = plk_h_first(&f.appenders); it; it = plk_h_next(it)) {
        void *v;
        plk_h_get_entry(it, nullptr, &v);
        plk_prop_destroy(&((plk_appender *)v)->props);
    }
    plk_h_clear(&f.appenders);
    plk_h_clear(&f.root_props);
    memset(&f.log_q, 0, sizeof f.log_q);
    memset(&f.plumed, 0, sizeof f.plumed);
}

bool named(const void *desc, const char *name) {
    return desc && strcmp((const char *)desc, name) == 0;  // every descriptor starts with its name
}

// Process mode shares one ring between processes: it needs a shared storage and the shared lock.
int check_combination(const plk_factory &f) {
    if (!named(f.plumed.type, "process")) return 0;
    if (named(f.log_q.storage, "mem") || named(f.log_q.lock, "cond") ||
        named(f.log_q.lock, "noop")) {
        PLK_REPORT(PLK_E_CONFIG,
                   "writer mode process needs a shared storage and lock[storage:%s, sync:%s]",
                   f.log_q.storage->name, f.log_q.lock->name);
        return PLK_E_CONFIG;
    }
    return 0;
}
}  // namespace

namespace plk {

void report(uint32_t code, const char *file, int line, const char *fmt, ...) {
    plk_error e;
    memset(&e, 0, sizeof e);
    e.code = code;
    e.line = (uint32_t)line;
    strncpy(e.file, file, sizeof e.file - 1);
    va_list ap;
    va_start(ap, fmt);
    plk_vsnprintf(e.message, sizeof e.message, fmt, ap);
    va_end(ap);
    plk_throw(&e);
}

apr_pool_t *root_pool() { return logFactory.root_pool; }

apr_pool_t *sub_pool(apr_pool_t *parent) {
    apr_pool_t *p = nullptr;
    if (apr_pool_create(&p, parent ? parent : logFactory.root_pool) != APR_SUCCESS) return nullptr;
    return p;
}

int appenders_init_all() {
    plk_factory &f = logFactory;
    for (plk_h_iter *it = plk_h_first(&f.appenders); it; it = plk_h_next(it)) {
        void *v;
        plk_h_get_entry(it, nullptr, &v);
        plk_appender *a = (plk_appender *)v;
        int rc = plk_appender_init(a);
        if (rc != 0) {
            PLK_REPORT(rc, "appender init error[name:%s]", a->name);
            plk_h_close(it);
            f.flags |= PLK_F_APPENDERS_INIT;  // destroy what was initialised
            return rc;
        }
    }
    f.flags |= PLK_F_APPENDERS_INIT;
    return 0;
}

void appenders_destroy_all() {
    for (plk_h_iter *it = plk_h_first(&logFactory.appenders); it; it = plk_h_next(it)) {
        void *v;
        plk_h_get_entry(it, nullptr, &v);
        plk_appender_destroy((plk_appender *)v);
    }
}

}  // namespace plk

plk_factory *plk_get_factory(void) { return &logFactory; }

plk_factory *plk_set_error_callback(plk_error_fn cb) {
    logFactory.error_cb = cb;
    return &logFactory;
}

void plk_throw(const plk_error *e) {
    plk_error_fn cb = logFactory.error_cb;
    if (cb && e) cb(e->code, e->message);
}

namespace {

int unload_locked();
int fini_locked();

int init_locked() {
    plk_factory &f = logFactory;
    if (apr_atomic_read32(&gInitialized) == 1 || f.flags != 0) return 0;
    // Counted once per initialisation and given back by the plk_fini that ends it: APR's count
    // is not ours to run below zero.
    apr_initialize();
    apr_atomic_set32(&gInitialized, 1);
    // An allocator of our own, without a mutex shared with other APR users of the process: the
    // writer process forked from a multi-threaded loader allocates from it safely.
    if (apr_pool_create_unmanaged_ex(&f.root_pool, nullptr, nullptr) == APR_SUCCESS)
        f.flags = PLK_F_ROOT_POOL;
    else
        f.root_pool = nullptr;
    for (const table_slot &t : kTables) {
        int rc = plk_h_create(&(f.*t.table));
        if (rc != 0) {
            fini_locked();
            return rc;
        }
        f.flags |= t.flag;
    }
    if (plk_prop_init(&f.root_props) != 0) {
        fini_locked();
        return PLK_E_TABLE;
    }
    f.flags |= PLK_F_ROOT_PROPS;
    plk_init_default_types();
    f.flags |= PLK_F_DEFAULTS;
    return 0;
}

int load_locked(const char *path) {
    plk_factory &f = logFactory;
    if (apr_atomic_read32(&gInitialized) != 1) return 0;
    if (apr_atomic_read32(&gAbandoned)) return PLK_E_THREAD_JOIN;
    if (apr_atomic_xchg32(&gLoaded, 1) == 1) return 0;
    if (!(f.flags & PLK_F_DEFAULTS)) return 0;
    plk::time_zone_snapshot();
    if (path) {
        int rc = plk_load_file(path);
        if (rc != 0) {
            PLK_REPORT(rc, "cfg load error:%d", rc);
            drop_configuration();  // a refused file leaves nothing of itself behind
            unload_locked();
            return rc;
        }
    }
    if (!f.log_q.storage || !f.log_q.lock) plk_log_q_create(f.log_q.storage, f.log_q.lock);
    if (!f.plumed.type) plk_plumed_create_default();
    int capacity = plk_prop_get(&f.root_props, "array_size")
                       ? plk_prop_get_i(&f.root_props, "array_size")
                       : (int)kDefaultCapacity;
    int rc = check_combination(f);
    if (rc == 0 && (capacity < 1 || (uint32_t)capacity > PLK_QUEUE_MAX_CAPACITY)) {
        PLK_REPORT(PLK_E_CONFIG, "array_size out of range[%d]", capacity);
        rc = PLK_E_CONFIG;
    }
    if (rc != 0) {
        unload_locked();
        return rc;
    }
    // In process mode only the writer process opens the output files (after the fork): a
    // process that attaches to a running writer must not truncate what it writes.
    if (!named(f.plumed.type, "process")) {
        rc = plk::appenders_init_all();
        if (rc != 0) {
            unload_locked();
            return rc;
        }
    }
    // The host's names this load makes are removed again when it fails: with no writer to
    // drain them, nobody else uses them (the writer's run keeps those others may use).
    plk::forget_made();
    if (named(f.plumed.type, "process")) {
        // Opened by the writer's run, under the lock that orders it with the writer's start and
        // stop: a queue opened here could be one whose writer is stopping (writer_process.cpp).
        f.log_q.capacity = (uint32_t)capacity;
        f.log_q.record_size = PLK_RECORD_SIZE;
    } else {
        rc = plk_log_q_init(&f.log_q, (uint32_t)capacity, PLK_RECORD_SIZE);
    }
    if (rc != 0) {
        plk::remove_made();
        unload_locked();
        return rc;
    }
    f.flags |= PLK_F_QUEUE;
    rc = plk_plumed_run(&f.plumed, plk_log_default_event, &f.log_q);
    if (rc == PLK_RUNNING) PLK_TRACE(">> the process already running\n");
    if (rc != 0 && rc != PLK_RUNNING) {
        unload_locked();
        plk::remove_made();
        return rc;
    }
    plk::forget_made();
    f.flags |= PLK_F_WRITER;
    return 0;
}

int unload_locked() {
    plk_factory &f = logFactory;
    if (apr_atomic_read32(&gInitialized) != 1 || apr_atomic_xchg32(&gLoaded, 0) != 1) return 0;
    if ((f.flags & PLK_F_WRITER) && plk_plumed_stop(&f.plumed) == PLK_E_THREAD_JOIN) {
        apr_atomic_set32(&gAbandoned, 1);
        static const char kLeft[] =
            "plume: the log writer thread could not be joined; its queue and appenders are left "
            "allocated and logging stays off in this process\n";
        ssize_t w = write(2, kLeft, sizeof kLeft - 1);
        (void)w;
        return PLK_E_THREAD_JOIN;
    }
    if (f.flags & PLK_F_QUEUE) plk_log_q_destroy(&f.log_q);
    if (f.flags & PLK_F_APPENDERS_INIT) plk::appenders_destroy_all();
    f.flags &= ~(uint32_t)(PLK_F_WRITER | PLK_F_QUEUE | PLK_F_APPENDERS_INIT);
    f.plumed.state = nullptr;
    return 0;
}

int fini_locked() {
    plk_factory &f = logFactory;
    unload_locked();
    if (apr_atomic_read32(&gAbandoned)) return PLK_E_THREAD_JOIN;
    if (apr_atomic_xchg32(&gInitialized, 0) != 1) return 0;  // nothing to end, nothing counted
    if (f.flags != 0) {
        if (f.flags & PLK_F_ROOT_PROPS) plk_prop_destroy(&f.root_props);
        drop_configuration();
        for (const table_slot &t : kTables)
            if (f.flags & t.flag) plk_h_destroy(&(f.*t.table));
        if (f.flags & PLK_F_ROOT_POOL) apr_pool_destroy(f.root_pool);
        plk_error_fn cb = f.error_cb;
        memset(&f, 0, sizeof f);
        f.error_cb = cb;  // set before init by the caller; it survives a cycle
    }
    apr_terminate();
    return 0;
}

}  // namespace

int plk_init(void) {
    life_lock hold;
    return init_locked();
}

int plk_load(const char *path) {
    life_lock hold;
    return load_locked(path);
}

int plk_unload(void) {
    life_lock hold;
    return unload_locked();
}

int plk_fini(void) {
    life_lock hold;
    return fini_locked();
}
