// Logging end to end: 4 producer processes log through the shared ring to the host's writer
// process and its rolling file, beside the plain alternative of 4 processes each appending
// every line with write(2) to one O_APPEND file. Prints records per second of both (and their
// ratio), the p50/p99 latency of one plk_log call and of one write(2), and checks that every
// record arrived. A plain program (no Google Benchmark): one timed run of each, as root inside
// private IPC and mount namespaces so the host's logging objects are not touched.
//   bench_plume [records per producer] [ours|ref]   (one side alone: for perf stat and profiles)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plume/plume.h"
#include "private_tmp.h"
#include "scratch.h"

namespace {

const int kProducers = 4;
using clk = std::chrono::steady_clock;

uint32_t ns_since(clk::time_point t0) {
    return (uint32_t)std::chrono::duration_cast<std::chrono::nanoseconds>(clk::now() - t0).count();
}

struct result {
    double seconds;
    double p50_us, p99_us;
    long lines;
};

long count_lines(const std::string &dir) {
    long n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            FILE *f = fopen((dir + "/" + e->d_name).c_str(), "r");
            if (!f) continue;
            for (int c; (c = getc(f)) != EOF;) n += c == '\n';
            fclose(f);
        }
        closedir(d);
    }
    return n;
}

void percentiles(uint32_t *lat, size_t n, result *r) {
    std::sort(lat, lat + n);
    r->p50_us = lat[n / 2] / 1000.0;
    r->p99_us = lat[n * 99 / 100] / 1000.0;
}

// Runs `body(i, latencies of producer i)` in kProducers processes at once; returns the seconds.
template <class F>
double run_producers(uint32_t *lat, int each, F body) {
    auto t0 = clk::now();
    std::vector<pid_t> pids;
    for (int i = 0; i < kProducers; ++i) {
        pid_t p = fork();
        if (p == 0) _exit(body(i, lat + (size_t)i * each));
        pids.push_back(p);
    }
    int bad = 0;
    for (pid_t p : pids) {
        int st;
        waitpid(p, &st, 0);
        bad += !(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    if (bad) fprintf(stderr, "%d producer(s) failed\n", bad);
    return std::chrono::duration<double>(clk::now() - t0).count();
}

result bench_plume(const std::string &dir, int each, uint32_t *lat) {
    std::string logs = dir + "/plume";
    mkdir(logs.c_str(), 0755);
    std::string conf = dir + "/plume.xml";
    FILE *f = fopen(conf.c_str(), "w");
    fprintf(f,
            "<plume><property name=\"array_size\" value=\"1024\"/><logq storage=\"posix-shm\" "
            "sync=\"sem\"/>"
            "<plumed name=\"process\"/><appender name=\"roll\" appender-type=\"rolling-file\" "
            "layout=\"pattern\">"
            "<property name=\"directory\" value=\"%s\"/><property name=\"prefix\" value=\"audit\"/>"
            "<property name=\"digits\" value=\"3\"/><property name=\"limit_size\" value=\"64M\"/>"
            "<property name=\"limit_dir_size\" value=\"4G\"/>"
            "<property name=\"pattern\" value=\"%%-5{l}[%%{c}] - %%{1}=%%{2} %%{3}=%%{4} "
            "%%{5}=%%{6}\"/></appender>"
            "<category name=\"audit\" forward=\"basic\"><property name=\"block\" value=\"YES\"/>"
            "<appender>roll</appender></category></plume>",
            logs.c_str());
    fclose(f);
    // An anchor process starts the writer and leaves last, so the time ends when all is written.
    int ready[2], done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) exit(1);
    pid_t anchor = fork();
    if (anchor == 0) {
        char b = plk_init() == 0 && plk_load(conf.c_str()) == 0;
        if (write(ready[1], &b, 1) != 1 || read(done[0], &b, 1) != 1) _exit(1);
        plk_unload();
        plk_fini();
        _exit(0);
    }
    char b = 0;
    if (read(ready[0], &b, 1) != 1 || !b) {
        fprintf(stderr, "writer did not start\n");
        exit(1);
    }
    auto t0 = clk::now();
    run_producers(lat, each, [&](int id, uint32_t *my) {
        if (plk_init() != 0 || plk_load(conf.c_str()) != 0) return 2;
        plk_category *c = plk_get_category("audit");
        std::string tag = "p" + std::to_string(id);
        char seq[16];
        int failed = 0;
        for (int i = 0; i < each; ++i) {
            snprintf(seq, sizeof seq, "%d", i);
            const char *pieces[] = {"group", "status", "producer", tag.c_str(),
                                    "seq",   seq,      nullptr};
            auto s = clk::now();
            failed += plk_log(c, PLK_LEVEL_INFO, pieces) != 0;
            my[i] = ns_since(s);
        }
        plk_unload();
        plk_fini();
        return failed ? 3 : 0;
    });
    if (write(done[1], &b, 1) != 1) exit(1);
    int st;
    waitpid(anchor, &st, 0);
    result r;
    r.seconds = std::chrono::duration<double>(clk::now() - t0).count();
    percentiles(lat, (size_t)kProducers * each, &r);
    r.lines = count_lines(logs);
    return r;
}

result bench_append(const std::string &dir, int each, uint32_t *lat) {
    std::string logs = dir + "/append";
    mkdir(logs.c_str(), 0755);
    std::string path = logs + "/audit.log";
    result r;
    r.seconds = run_producers(lat, each, [&](int id, uint32_t *my) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return 2;
        char line[256];
        for (int i = 0; i < each; ++i) {
            auto s = clk::now();
            int n = snprintf(line, sizeof line, "%-5s[%s] - group=status producer=p%d seq=%d\n",
                             "INFO", "audit", id, i);
            if (write(fd, line, (size_t)n) != n) return 3;
            my[i] = ns_since(s);
        }
        close(fd);
        return 0;
    });
    percentiles(lat, (size_t)kProducers * each, &r);
    r.lines = count_lines(logs);
    return r;
}

// Private namespaces when we can have them; the host's objects otherwise.
void isolate() {
    if (geteuid() != 0) return;
    std::string why = krel_test::enter_private_tmp(true);
    if (!why.empty())
        fprintf(stderr, "note: running without private namespaces (%s)\n", why.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    int each = 100000;
    if (argc > 1 && argv[1][0] != '-') each = atoi(argv[1]);
    isolate();
    krel_test::ScratchDir scratch("bench-plume");
    const std::string &dir = scratch.path();
    if (dir.empty()) return 1;
    size_t n = (size_t)kProducers * each;
    uint32_t *lat = (uint32_t *)mmap(nullptr, n * sizeof(uint32_t), PROT_READ | PROT_WRITE,
                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    const char *only = argc > 2 ? argv[2] : "";
    result ref = {1, 0, 0, (long)n}, ours = {1, 0, 0, (long)n};
    if (strcmp(only, "ours") != 0) ref = bench_append(dir, each, lat);
    if (strcmp(only, "ref") != 0) ours = bench_plume(dir, each, lat);
    double ours_rate = n / ours.seconds, ref_rate = n / ref.seconds;
    printf("%d producers x %d records\n", kProducers, each);
    printf("%-34s %12s %10s %10s %10s\n", "case", "records/s", "p50 us", "p99 us", "lines");
    printf("%-34s %12.0f %10.2f %10.2f %10ld\n", "plume/ours (plk_log, rolling file)", ours_rate,
           ours.p50_us, ours.p99_us, ours.lines);
    printf("%-34s %12.0f %10.2f %10.2f %10ld\n", "append/ref (write(2), O_APPEND)", ref_rate,
           ref.p50_us, ref.p99_us, ref.lines);
    printf("throughput ours/ref: %.2f; nothing lost: %s\n", ours_rate / ref_rate,
           ours.lines == (long)n && ref.lines == (long)n ? "yes" : "NO");
    return ours.lines == (long)n ? 0 : 1;
}
