// The session check's reload-if-changed when no setting file changed: ours (one stat per
// setting file, no reads) beside the floor of seven bare stat calls on the same files.
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "krel/k3_settings.h"
#include "krel/k3_setup.h"
#include "ratio.h"

namespace {

void removeScratch();

const std::string &install() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/krel-bench-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        std::string d = std::string(tmpl) + "/inst";
        char msg[512];
        if (krelCreateInstall(d.c_str(), "bench-password", msg) != 0) abort();
        setenv("KREL_INST_HOME", d.c_str(), 1);
        if (K3_LoadAllInfo() != 0) abort();
        atexit(removeScratch);
        return d;
    }();
    return dir;
}

void ReloadUnchanged_ours(benchmark::State &state) {
    install();
    for (auto _ : state) benchmark::DoNotOptimize(K3_ReloadAllInfoIfChanged());
}

void ReloadUnchanged_ref(benchmark::State &state) {
    const char *names[] = {"policy",    "column", "encpriv",  "access",
                           "querypriv", "admin",  "tableinfo"};
    std::string paths[7];
    for (int i = 0; i < 7; ++i) paths[i] = install() + "/conf/" + names[i] + ".krel";
    struct stat st;
    for (auto _ : state)
        for (const std::string &p : paths) benchmark::DoNotOptimize(stat(p.c_str(), &st));
}

void removeScratch() {
    // The scratch install named by the environment (statics may be gone at exit).
    const char *d = getenv("KREL_INST_HOME");
    if (!d) return;
    std::string inst = d, top = inst.substr(0, inst.rfind('/'));
    std::string cmd = "rm -rf '" + top + "'";
    if (system(cmd.c_str()) != 0) {}
}

}  // namespace

BENCHMARK(ReloadUnchanged_ours)->Name("reload_unchanged/ours");
BENCHMARK(ReloadUnchanged_ref)->Name("reload_unchanged/ref");

KREL_BENCH_MAIN();
