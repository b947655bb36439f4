#!/bin/sh
# Builds the MINT fuzz target with clang (libFuzzer, ASan, UBSan) straight from the sources and
# runs it on a copy of its seed corpus.   usage: run_mint_fuzz.sh [seconds] [build dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
secs=${1:-60}
out=${2:-$root/build-mint-fuzz}
mkdir -p "$out"
# The integer units the target exercises (and nothing that needs the rest of the library).
units="mint_basic mint_print mint_arith mint_mult mint_kmult mint_div mint_gcd mint_exp mint_mont
       mint_mont_avx2 cpu_features"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/include" -I"$root/crypto/core" \
    "$here/mint_fuzz.cpp" $(for u in $units; do echo "$root/crypto/core/$u.cpp"; done) \
    -lcrypto -o "$out/mint_fuzz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/corpus/mint/* "$work"/
"$out/mint_fuzz" -max_total_time="$secs" -max_len=4096 -print_final_stats=1 "$work"
