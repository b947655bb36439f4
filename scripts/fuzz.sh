#!/usr/bin/env bash
# Long fuzzing on demand (not part of scripts/test.sh): builds the libFuzzer configuration and
# runs every fuzz target at once for SECONDS (default 600), then prints one line per target.
#   scripts/fuzz.sh [SECONDS]
# Each target keeps a growing corpus in $KREL_FUZZ_DIR/corpus/<target> (default build-fuzz,
# outside the committed tree) and also reads its committed seeds. Fuzzing goes on after a
# finding; the inputs that crashed, leaked, timed out or ran out of memory land in
# $KREL_FUZZ_DIR/findings/<time of the run>/<target>/, the output in <target>.log beside them.
# Exit status 1 when anything was found or a target could not run. JOBS sets the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_EACH=${1:-600}
[[ "$SECONDS_EACH" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }
DIR=$(realpath -m "${KREL_FUZZ_DIR:-build-fuzz}")
bash scripts/install-deps.sh

mkdir -p "$DIR"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$DIR" -G Ninja -DKREL_FUZZ=ON >"$DIR.configure.log" 2>&1 ||
  { cat "$DIR.configure.log"; exit 1; }
cmake --build "$DIR" -j "${JOBS:-$(nproc)}"

# The targets as krel_add_fuzzers registered them: program, committed seeds, dictionary.
mapfile -t targets < <(cd "$DIR" && ctest --show-only=json-v1 | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    c = t.get("command") or []
    if len(c) >= 4 and c[0].endswith("/run-fuzzer.sh"):
        print("\t".join([t["name"], c[1], c[2], c[4] if len(c) > 4 else ""]))')
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets registered in $DIR" >&2; exit 1; }

run=$DIR/findings/$(date +%Y%m%d-%H%M%S)
mkdir -p "$run"

# One target for the whole time. A finding (crash, leak, timeout, out of memory) ends a libFuzzer
# run and leaves its input in $run/<target>/; the next run goes on from the grown corpus.
fuzz_one() {  # name program seeds dictionary
  local name=$1 exe=$2 seeds=$3 dict=$4 out=$run/$1
  local args=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/")
  [ -n "$dict" ] && [ -f "$dict" ] && args+=(-dict="$dict")
  local dirs=("$DIR/corpus/$name")
  [ -d "$seeds" ] && dirs+=("$seeds")
  mkdir -p "$out" "$DIR/corpus/$name"
  local end=$((SECONDS + SECONDS_EACH)) left runs=0 n rc=0 i
  for ((i = 0; i < 100; i++)); do
    left=$((end - SECONDS))
    [ "$left" -gt 0 ] || break
    rc=0
    (cd "$out" && exec "$exe" "${args[@]}" -max_total_time="$left" "${dirs[@]}") \
      >"$out.last.log" 2>&1 || rc=$?
    cat "$out.last.log" >>"$out.log"
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out.last.log" | tail -n 1)
    runs=$((runs + ${n:-0}))
    # A failure that wrote no input is the program's own (it could not start, say).
    [ "$rc" -eq 0 ] || grep -q 'Test unit written to' "$out.last.log" || break
    rc=0
  done
  rm -f "$out.last.log"
  echo "$runs $rc" >"$out.result"
}

findings() {
  find "$1" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | wc -l
}

echo "fuzzing ${#targets[@]} targets for $SECONDS_EACH s each, all at once; findings go to $run"
pids=()
for t in "${targets[@]}"; do
  IFS=$'\t' read -r name exe seeds dict <<<"$t"
  fuzz_one "$name" "$exe" "$seeds" "$dict" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done  # a target that failed shows in its line

status=0
for t in "${targets[@]}"; do
  IFS=$'\t' read -r name _ <<<"$t"
  runs='?' rc=1
  [ -f "$run/$name.result" ] && read -r runs rc <"$run/$name.result"
  found=$(findings "$run/$name")
  corpus=$(find "$DIR/corpus/$name" -type f | wc -l)
  line=$(printf '%-24s runs %11s  findings %3d  corpus %6d' "$name" "$runs" "$found" "$corpus")
  [ "$rc" -eq 0 ] || { line+="  failed (exit $rc), see $run/$name.log"; status=1; }
  [ "$found" -eq 0 ] || { line+="  -> $run/$name/"; status=1; }
  echo "$line"
done
exit $status
