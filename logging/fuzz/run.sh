#!/usr/bin/env bash
# Builds the configuration-parser fuzz target with clang (libFuzzer, ASan, UBSan) and runs it.
#   logging/fuzz/run.sh [seconds] [build dir]
# The committed seed corpus is read only; new inputs go to <build dir>/corpus.
set -euo pipefail
secs="${1:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${2:-$root/build-plume-fuzz}"
mkdir -p "$out/corpus"
flags="-g -O1 -std=c++17 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
# shellcheck disable=SC2046
clang++ $flags -I"$root/include" -I"$here/.." $(pkg-config --cflags apr-1 apr-util-1) \
  "$here"/fuzz_config.cpp "$here"/../*.cpp -o "$out/fuzz_config" \
  $(pkg-config --libs apr-1 apr-util-1) -lexpat -lpthread -lrt
"$out/fuzz_config" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
  -dict="$here/xml.dict" "$out/corpus" "$here/corpus"
