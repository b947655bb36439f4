#!/usr/bin/env bash
# Builds an optimised, unsanitised tree with the benchmarks and runs each of them. Each program
# times our code and OpenSSL's (or another reference) on the same inputs and prints the ratio.
#   scripts/bench.sh [filter]    e.g. scripts/bench.sh sha
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREL_BENCH=ON -DKREL_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)"
for b in build-bench/bench/bench_*; do
  [ -x "$b" ] || continue
  case "$(basename "$b")" in *"${1:-}"*) ;; *) continue ;; esac
  echo "== $(basename "$b") =="
  "$b" --benchmark_min_time=0.3
done
case udf_server in *"${1:-}"*) echo "== udf_server_bench =="; bench/udf_server_bench.sh "$PWD/build-bench" ;; esac
case console_replay in *"${1:-}"*) echo "== console_replay_bench =="; bench/console_replay_bench.sh ;; esac
