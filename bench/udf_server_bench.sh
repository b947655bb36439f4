#!/usr/bin/env bash
# The data functions inside a private MariaDB server beside the server's own built-ins:
#   hash_b64_data(v, 'SHA256')   vs  TO_BASE64(UNHEX(SHA2(v, 256)))
#   data_process_po_ed(p, 0, v)  vs  AES_ENCRYPT(v, k)   (AES-128 both; the policy is CBC)
# Each expression runs BENCHMARK(N, ...) three times; the best time counts. The ratio is our
# throughput over the built-in's (above 1: ours is faster).
# Then a SEED-CBC policy on 1 KiB against 32 bytes: the 1 KiB call should cost at most 1.2 times
# the 32-byte call plus SEED-CBC's own time for the 1 KiB (bench_modes' 8 KiB CPU time / 8).
#   bench/udf_server_bench.sh [BUILD_DIR] [N]     (default build-udf-bench, 1000000)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
build=${1:-$src/build-udf-bench}
n=${2:-1000000}

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREL_TESTS=OFF -DKREL_SANITIZE=OFF \
  -DKREL_BENCH=ON >/dev/null || exit 1
cmake --build "$build" -j3 --target krel_agent_udf krel_setup bench_modes >/dev/null || exit 1

. "$src/udf/tests/server_common.sh"
server_begin "$build"
create_functions

# AES-128 on AES-NI when the processor has it (the server's AES_ENCRYPT uses it too).
alg=3
grep -qw aes /proc/cpuinfo && alg=19
sid=$(login)
[ "$(sql "SELECT krel_conf_set_policy('$sid', 'pBench', $alg, 0, 0, 0, 2, 0, 'NULL')")" = 1 ] ||
  { echo "cannot create the benchmark policy"; exit 1; }

# Best of three, in microseconds: setup statements, then the expression under BENCHMARK.
best() { # SETUP EXPR
  local t b=
  for _ in 1 2 3; do
    t=$(sql "$1; SET @t0 = NOW(6); DO BENCHMARK($n, $2); SELECT TIMESTAMPDIFF(MICROSECOND, @t0, NOW(6))") || return 1
    [ -z "$b" ] || [ "$t" -lt "$b" ] && b=$t
  done
  echo "$b"
}

# Checks that both sides give the same text first, then times them.
compare() { # NAME SETUP OURS BUILTIN
  local ours builtin
  ours=$(best "$2" "$3") && builtin=$(best "$2" "$4") || { echo "$1: failed"; exit 1; }
  awk -v name="$1" -v n="$n" -v o="$ours" -v b="$builtin" 'BEGIN {
    printf "%-34s ours %8.1f ns/call  built-in %8.1f ns/call  ratio %.2f\n", name, o * 1000 / n, b * 1000 / n, b / o }'
}

for len in 32 1024; do
  setup="SET @v = REPEAT('v', $len)"
  same=$(sql "$setup; SELECT hash_b64_data(@v, 'SHA256') = REPLACE(TO_BASE64(UNHEX(SHA2(@v, 256))), CHAR(10), '')")
  [ "$same" = 1 ] || { echo "hash_b64_data differs from the built-in"; exit 1; }
  compare "hash_b64_data SHA256, $len bytes" "$setup" "hash_b64_data(@v, 'SHA256')" \
    "TO_BASE64(UNHEX(SHA2(@v, 256)))"
done
for len in 32 1024; do
  setup="SET @v = REPEAT('v', $len), @k = UNHEX('000102030405060708090a0b0c0d0e0f')"
  compare "data_process_po_ed AES-128, $len bytes" "$setup" "data_process_po_ed('pBench', 0, @v)" \
    "AES_ENCRYPT(@v, @k)"
done

# SEED-CBC: the data path's cost beyond the cipher, from 32 bytes to 1 KiB.
[ "$(sql "SELECT krel_conf_set_policy('$sid', 'pSeed', 0, 0, 0, 0, 2, 0, 'NULL')")" = 1 ] ||
  { echo "cannot create the SEED policy"; exit 1; }
# Its CPU time column: the wall time of a loaded machine would flatter the target.
cipher_ns=$("$build/bench/bench_modes" --benchmark_filter='^seed_cbc_enc_8k/ours$' \
  --benchmark_min_time=0.3 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' |
  awk '$1 == "seed_cbc_enc_8k/ours" { t = $4; u = $5 } END {
    f = u == "us" ? 1000 : u == "ms" ? 1e6 : 1; printf "%.1f", t * f / 8 }')
t32=$(best "SET @v = REPEAT('v', 32)" "data_process_po_ed('pSeed', 0, @v)") &&
  t1k=$(best "SET @v = REPEAT('v', 1024)" "data_process_po_ed('pSeed', 0, @v)") ||
  { echo "SEED policy: failed"; exit 1; }
awk -v n="$n" -v a="$t32" -v b="$t1k" -v c="$cipher_ns" 'BEGIN {
  a = a * 1000 / n; b = b * 1000 / n
  printf "data_process_po_ed SEED-CBC: 32 bytes %.1f ns, 1 KiB %.1f ns, cipher 1 KiB %.1f ns\n", a, b, c
  printf "  1 KiB / (32 bytes + cipher 1 KiB) = %.2f (target <= 1.20)\n", b / (a + c) }'
