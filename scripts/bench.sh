#!/usr/bin/env bash
# Builds an optimised, unsanitised tree with the benchmarks and runs each of them. Each program
# times our code and OpenSSL's (or another reference) on the same inputs and prints the ratio.
# The run ends with the headline ratios beside their goals and the machine load while each ran.
#   scripts/bench.sh [filter]    e.g. scripts/bench.sh sha
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREL_BENCH=ON -DKREL_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)"
log=$(mktemp /tmp/bench-log.XXXXXX)
trap 'rm -f "$log"' EXIT
# The header of each program carries the load average when it started.
header() { echo "== $1 == load $(cut -d' ' -f1-3 /proc/loadavg)"; }
for b in build-bench/bench/bench_*; do
  [ -x "$b" ] || continue
  case "$(basename "$b")" in *"${1:-}"*) ;; *) continue ;; esac
  header "$(basename "$b")" | tee -a "$log"
  "$b" --benchmark_min_time=0.3 | tee -a "$log"
done
case udf_server in *"${1:-}"*) header udf_server_bench; bench/udf_server_bench.sh "$PWD/build-bench" ;; esac
case console_replay in *"${1:-}"*) header console_replay_bench; bench/console_replay_bench.sh ;; esac
case keyserv_silent in *"${1:-}"*) header keyserv_silent_bench; python3 bench/keyserv_silent_bench.py "$PWD/build-bench" ;; esac

# Summary: the ratio lines ("<case>  <r>x") of the ratio tables, the fresh-process table of
# bench_cms, and the throughput and p99 of bench_plume.
awk -v end_load="$(cut -d' ' -f1-3 /proc/loadavg)" '
  /^== .* == load / { prog = $2; load[prog] = $5 " " $6 " " $7; next }
  prog == "bench_cms" && NF == 5 && $4 ~ /x$/ { fresh[$1] = $4 + 0; next }
  prog == "bench_plume" && /^plume\/ours/ { p99o = $(NF - 1) }
  prog == "bench_plume" && /^append\/ref/ { p99r = $(NF - 1) }
  prog == "bench_plume" && /^throughput ours\/ref:/ { tput = $3 + 0 }
  NF == 2 && $2 ~ /^[0-9.]+x$/ { r[prog "/" $1] = $2 + 0 }
  function row(what, v, goal, cmp, prog) {
    if (v == "") { printf "  %-44s %8s  goal %s%.2fx\n", what, "not run", cmp, goal; return }
    ok = (cmp == ">=") ? (v >= goal) : (v <= goal)
    printf "  %-44s %7.2fx  goal %s%.2fx  %-4s load %s\n", what, v, cmp, goal,
           ok ? "met" : "MISS", load[prog]
  }
  function get(k) { return (k in r) ? r[k] : "" }
  END {
    print ""
    print "== summary (ours/ref; goal; 1/5/15-minute load when the program started) =="
    n = split("aes128_gcm_enc_8k aes128_gcm_dec_8k aes128_gcm_enc_64k aes128_gcm_dec_64k", g, " ")
    for (i = 1; i <= n; i++) row("AES-128-GCM " g[i], get("bench_aead/" g[i]), 4.0, ">=", "bench_aead")
    n = split("aesni128_ecb_enc_8k aesni128_ecb_dec_8k aesni128_ctr_8k", a, " ")
    for (i = 1; i <= n; i++) {
      row("AES " a[i] " (in place)", get("bench_modes/" a[i]), 3.5, ">=", "bench_modes")
      row("AES " a[i] "_apart", get("bench_modes/" a[i] "_apart"), 3.5, ">=", "bench_modes")
    }
    n = split("signed_data_sign_1MiB seed_cbc_envelope_1MiB", c, " ")
    for (i = 1; i <= n; i++)
      row("CMS " c[i] " (fresh heap)", (c[i] in fresh) ? fresh[c[i]] : "", 1.0, ">=", "bench_cms")
    row("audit throughput (4 producers)", tput, 1.0, ">=", "bench_plume")
    row("audit p99 latency ours/ref", (p99o != "" && p99r > 0) ? p99o / p99r : "", 1.5, "<=",
        "bench_plume")
    n = split("bcfpe2_64_block_n128 bcfpe2_64_block_n64 bcfpe2_32_block_n128 bcfpe2_32_block_n64", f, " ")
    for (i = 1; i <= n; i++) row("BCFPE2 " f[i] " vs table AES", get("bench_fpe/" f[i]), 1.0, ">=", "bench_fpe")
    row("SHA-512 sha512_8k", get("bench_hashes/sha512_8k"), 1.0, ">=", "bench_hashes")
    print "  load at the end: " end_load
  }' "$log"
