// Logging set-up for every program that links libkrel; see k3_log.h.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "internal.h"
#include "krel/k3_log.h"
#include "plume/plume.h"

namespace {
std::mutex g_lock;
bool g_ready = false;
bool g_inProcess = false;   // asked for: a ring and writer thread of this process only
bool g_ownWriter = false;   // loaded so, or so configured: the writer is a thread here
bool g_forkedAway = false;  // a child forked from a process with its own writer thread
// Set from before an own writer thread may start until it is stopped: read by the fork handler,
// which cannot take g_lock.
std::atomic<bool> g_threadMayRun{false};
time_t g_lastTry = 0;

const char kCategory[] = "krel";
const char kNoCategory[] = "";  // configured nowhere: records are dropped

std::string confPath() {
    const char *v = getenv("KREL_PLUME_CONF");
    if (v && v[0]) return v;
    std::string home = krel::installDir();
    return home.empty() ? std::string() : home + "/conf/plume.xml";
}

// The first report while the host's writer is tried, for the record that says why it was not
// used. Reports may come from a thread the load starts, so they have a lock of their own.
std::mutex g_reportLock;
std::string g_firstReport;
plk_error_fn g_chained = nullptr;

void keepFirstReport(uint32_t code, const char *message) {
    {
        std::lock_guard<std::mutex> hold(g_reportLock);
        if (g_firstReport.empty()) g_firstReport = message ? message : "";
    }
    if (g_chained) g_chained(code, message);
}

// The configuration as it says: normally the ring and the writer process shared by the host.
int loadShared(const std::string &conf, std::string *why) {
    g_chained = plk_get_factory()->error_cb;
    g_firstReport.clear();
    plk_set_error_callback(keepFirstReport);
    int rc = plk_init();
    if (rc == 0) rc = plk_load(conf.c_str());
    plk_set_error_callback(g_chained);
    if (rc != 0) {
        plk_fini();
        std::lock_guard<std::mutex> hold(g_reportLock);
        *why = g_firstReport.empty() ? "code " + std::to_string(rc) : g_firstReport;
    }
    return rc;
}

// The configuration's appenders and categories with the ring in this process's memory and a
// writer thread of its own, whatever its logq and plumed elements say: nothing is forked and
// no object of the host is made or used.
int loadInProcess(const std::string &conf) {
    int rc = plk_init();
    if (rc == 0) rc = plk_load_file(conf.c_str());
    if (rc == 0) {
        plk_log_q_create(&plk_log_storage_mem, &plk_log_rwlock_cond);
        plk_plumed_create(&plk_plumed_type_thread);
        rc = plk_load(nullptr);
    }
    if (rc != 0) {
        plk_fini();
        g_threadMayRun = false;
    }
    return rc;
}

bool threadWriter() {
    const plk_plumed_type *t = plk_get_factory()->plumed.type;
    return t && strcmp(t->name, plk_plumed_type_thread.name) == 0;
}

void load(const std::string &conf) {
    std::string why;
    g_threadMayRun = true;  // the configuration may name a writer thread
    if (!g_inProcess && loadShared(conf, &why) == 0) {
        g_ready = true;
        g_ownWriter = g_threadMayRun = threadWriter();
    } else if (loadInProcess(conf) == 0) {
        g_ready = g_ownWriter = true;
        if (!g_inProcess) {
            // Objects of the host that another user planted must not silence the audit log, nor
            // go unnoticed: this process logs on by itself and says why.
            std::string desc = "The host's log writer cannot be used (" + why +
                               "); this process writes its own records.";
            const char *pieces[] = {"group", "status", "desc", desc.c_str(), nullptr};
            plk_log(plk_get_category(kCategory), PLK_LEVEL_WARN, pieces);
        }
    }
}

// A writer thread does not follow a fork, and a lock it held stays held in the child: a child
// of a process with its own writer leaves the library alone (its records are dropped). g_lock
// may have been held by another thread at the fork: the child, which has that thread no more,
// starts with a new one. (Taking g_lock around the fork instead would deadlock with a fork made
// while it is held: the writer process is forked under it.)
void afterForkChild() {
    new (&g_lock) std::mutex;
    if (g_threadMayRun) g_forkedAway = true;
}
const int kForkHandlers = pthread_atfork(nullptr, nullptr, afterForkChild);

void unload() {
    if (!g_ready || g_forkedAway) return;
    bool left = plk_unload() == PLK_E_THREAD_JOIN;  // a thread not joined may still run
    plk_fini();
    g_ready = g_ownWriter = false;
    g_threadMayRun = left;
    g_lastTry = 0;
}

// A writer thread is stopped, and what its ring holds written, before the process ends or
// libkrel is unloaded under it. A thread that holds g_lock for ever must not hold up the exit:
// the writer is then left.
__attribute__((destructor)) void stopOwnWriter() {
    if (!g_lock.try_lock()) return;
    if (g_ownWriter) unload();
    g_lock.unlock();
}

}  // namespace

extern "C" {

const char *plumeCategory(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    (void)kForkHandlers;
    if (g_forkedAway) return kNoCategory;
    if (!g_ready) {
        // A missing configuration is retried now and then, not on every record.
        time_t now = time(nullptr);
        if (g_lastTry == 0 || now - g_lastTry >= 5) {
            g_lastTry = now;
            std::string conf = confPath();
            struct stat st;
            if (!conf.empty() && stat(conf.c_str(), &st) == 0) load(conf);
        }
    }
    return kCategory;
}

void plumeInProcess(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_inProcess = true;
}

void destroyPlume(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    unload();
}

}  // extern "C"
