// Per-thread Hash_DRBG: see thread_rng.h.
//
// Each thread's state lives in its own thread-local storage and is listed in a registry so the
// fork child and the library's unload can reach every state. A pthread key's destructor wipes a
// state when its thread ends; the key is deleted at unload so no destructor can run from an
// unmapped library. Lock order: the registry lock, then a state's busy flag.
#include "thread_rng.h"

#include <pthread.h>
#include <sched.h>
#include <string.h>

#include "oxu_cc-3.2/hash_drbg.h"

namespace {

struct ThreadRng {
    struct Secret {
        HashDRBGState drbg;
        unsigned char block[krel::kThreadRngBlock];  // generated output not yet handed out
        size_t used;                                 // bytes of block handed out (and wiped)
    } secret;
    int busy;           // held by the owner while it generates and by the unloader while it wipes
    bool instantiated;  // false again after any wipe: the next request instantiates afresh
    bool linked;        // in the registry; changed only by the owner or a single-threaded child
    ThreadRng *prev, *next;
};

thread_local ThreadRng t_rng;

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
ThreadRng *g_head = nullptr;
pthread_once_t g_once = PTHREAD_ONCE_INIT;
pthread_key_t g_key;
bool g_ready = false;  // the key exists and the fork handlers are in place
bool g_closed = false;
BT32 g_interval = RNG_RESEED_INTERVAL;
void (*g_wipeHook)(const void *, size_t) = nullptr;

void acquire(ThreadRng &s) {
    while (__atomic_exchange_n(&s.busy, 1, __ATOMIC_ACQUIRE) != 0) sched_yield();
}

void release(ThreadRng &s) { __atomic_store_n(&s.busy, 0, __ATOMIC_RELEASE); }

void wipeState(ThreadRng &s) {
    explicit_bzero(&s.secret, sizeof s.secret);
    s.instantiated = false;
    void (*hook)(const void *, size_t) = __atomic_load_n(&g_wipeHook, __ATOMIC_ACQUIRE);
    if (hook) hook(&s.secret, sizeof s.secret);
}

void unlinkLocked(ThreadRng &s) {
    if (!s.linked) return;
    if (s.prev)
        s.prev->next = s.next;
    else
        g_head = s.next;
    if (s.next) s.next->prev = s.prev;
    s.prev = s.next = nullptr;
    s.linked = false;
}

void threadExit(void *p) {
    ThreadRng &s = *static_cast<ThreadRng *>(p);
    pthread_mutex_lock(&g_lock);
    unlinkLocked(s);
    pthread_mutex_unlock(&g_lock);
    wipeState(s);
}

void forkPrepare() { pthread_mutex_lock(&g_lock); }

void forkParent() { pthread_mutex_unlock(&g_lock); }

// The child holds copies of every thread's state: the forking thread's must not continue the
// parent's stream, the others belong to threads the child does not have.
void forkChild() {
    while (g_head) {
        ThreadRng &s = *g_head;
        unlinkLocked(s);
        s.busy = 0;
        wipeState(s);
    }
    pthread_mutex_unlock(&g_lock);
}

void setUp() {
    if (pthread_key_create(&g_key, threadExit) != 0) return;
    if (pthread_atfork(forkPrepare, forkParent, forkChild) != 0) {
        pthread_key_delete(g_key);
        return;
    }
    g_ready = true;
}

__attribute__((destructor)) void unload() {
    pthread_mutex_lock(&g_lock);
    __atomic_store_n(&g_closed, true, __ATOMIC_RELEASE);
    for (ThreadRng *s = g_head; s; s = s->next) {
        acquire(*s);
        wipeState(*s);
        release(*s);
    }
    pthread_mutex_unlock(&g_lock);
    if (g_ready) pthread_key_delete(g_key);
}

// Lists the calling thread's state and arms its wipe at thread exit; false when that cannot
// be done.
bool enlist(ThreadRng &s) {
    pthread_mutex_lock(&g_lock);
    bool open = !__atomic_load_n(&g_closed, __ATOMIC_ACQUIRE);
    if (open) {
        s.prev = nullptr;
        s.next = g_head;
        if (g_head) g_head->prev = &s;
        g_head = &s;
        s.linked = true;
        if (pthread_setspecific(g_key, &s) != 0) {
            unlinkLocked(s);
            open = false;
        }
    }
    pthread_mutex_unlock(&g_lock);
    return open;
}

int generate(ThreadRng::Secret &k, unsigned char *out, size_t n) {
    return HASHDRBG_GenerateRand(out, &k.drbg, (BT32)(n * 8), 256, nullptr, 0, 0);
}

// Hands out the next n bytes of the block, first replacing it when fewer are left.
int fromBlock(ThreadRng::Secret &k, unsigned char *out, size_t n) {
    if (sizeof k.block - k.used < n) {
        explicit_bzero(k.block + k.used, sizeof k.block - k.used);
        k.used = sizeof k.block;
        int rc = generate(k, k.block, sizeof k.block);
        if (rc != 0) return rc;
        k.used = 0;
    }
    memcpy(out, k.block + k.used, n);
    explicit_bzero(k.block + k.used, n);
    k.used += n;
    return 0;
}

}  // namespace

namespace krel {

int threadRandom(unsigned char *out, size_t n) {
    if (n == 0) return 0;
    if (n > RNG_MAX_REQUEST_BITS / 8) return RNG_ERR_REQUEST_TOO_LONG;
    pthread_once(&g_once, setUp);
    ThreadRng &s = t_rng;
    // Without a key (none left in the process) or while unloading, a state could not be wiped:
    // the one-shot generator serves instead. The unloader marks the library closed before it
    // wipes any state under that state's busy flag.
    bool own = g_ready && (s.linked || enlist(s));
    if (own) {
        acquire(s);
        if (__atomic_load_n(&g_closed, __ATOMIC_ACQUIRE)) {
            release(s);
            own = false;
        }
    }
    if (!own) return HASHDRBG_GetRandNum(out, (BT32)(n * 8));
    ThreadRng::Secret &k = s.secret;
    int rc = 0;
    if (!s.instantiated) {
        rc = HASHDRBG_Instantiate(&k.drbg, 1, 256, 0, nullptr, 0, nullptr, 0);
        if (rc == 0) {
            k.drbg.reseedInterval = __atomic_load_n(&g_interval, __ATOMIC_RELAXED);
            k.used = sizeof k.block;
            s.instantiated = true;
        }
    }
    if (rc == 0) rc = n >= sizeof k.block ? generate(k, out, n) : fromBlock(k, out, n);
    release(s);
    if (rc != 0) explicit_bzero(out, n);
    return rc;
}

namespace threadRngSeam {

void setReseedInterval(BT32 interval) {
    __atomic_store_n(&g_interval, interval ? interval : RNG_RESEED_INTERVAL, __ATOMIC_RELAXED);
}

BT32 reseedCounter() { return t_rng.instantiated ? t_rng.secret.drbg.reseedCounter : 0; }

void setWipeHook(void (*hook)(const void *, size_t)) {
    __atomic_store_n(&g_wipeHook, hook, __ATOMIC_RELEASE);
}

}  // namespace threadRngSeam

}  // namespace krel
