// Benchmark main shared by the bench programs. Name pairs "<case>/ours" and "<case>/ref":
// after the run, each pair's throughput ratio (ours / ref, higher is better) is printed.
#pragma once
#include <benchmark/benchmark.h>

int krel_bench_main(int argc, char **argv);

#define KREL_BENCH_MAIN() \
    int main(int argc, char **argv) { return krel_bench_main(argc, argv); }
