// Logging set-up for every program that links libkrel; see k3_log.h.
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "internal.h"
#include "krel/k3_log.h"
#include "plume/plume.h"

namespace {
std::mutex g_lock;
bool g_ready = false;
time_t g_lastTry = 0;

std::string confPath() {
    const char *v = getenv("KREL_PLUME_CONF");
    if (v && v[0]) return v;
    std::string home = krel::installDir();
    return home.empty() ? std::string() : home + "/conf/plume.xml";
}
}  // namespace

extern "C" {

const char *plumeCategory(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_ready) {
        // A missing configuration is retried now and then, not on every record.
        time_t now = time(nullptr);
        if (g_lastTry == 0 || now - g_lastTry >= 5) {
            g_lastTry = now;
            std::string conf = confPath();
            struct stat st;
            if (!conf.empty() && stat(conf.c_str(), &st) == 0 && plk_init() == 0) {
                if (plk_load(conf.c_str()) == 0)
                    g_ready = true;
                else
                    plk_fini();
            }
        }
    }
    return "krel";
}

void destroyPlume(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_ready) return;
    plk_unload();
    plk_fini();
    g_ready = false;
    g_lastTry = 0;
}

}  // extern "C"
