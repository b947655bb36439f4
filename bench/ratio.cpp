#include "ratio.h"

#include <cstdio>
#include <map>
#include <string>

namespace {

// Keeps the console output and remembers the real time per iteration of every run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
    }
};

}  // namespace

int krel_bench_main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    printf("\n%-50s %10s\n", "case", "ours/ref");
    for (const auto &kv : rep.ns) {
        const std::string &name = kv.first;
        size_t pos = name.find("/ours");
        if (pos == std::string::npos) continue;
        std::string ref = name.substr(0, pos) + "/ref" + name.substr(pos + 5);
        auto it = rep.ns.find(ref);
        if (it == rep.ns.end()) continue;
        // Same work per iteration on both sides: speed ratio = ref time / our time.
        printf("%-50s %9.2fx\n", name.substr(0, pos).c_str(), it->second / kv.second);
    }
    benchmark::Shutdown();
    return 0;
}
