#!/usr/bin/env bash
# Installs what is needed, builds with all cores and runs every test through CTest in three
# configurations: x86-64 with AddressSanitizer + UndefinedBehaviorSanitizer (everything, and the
# cross-build checks that use the i386 tree's programs), i386 (all seven deliverables and their
# tests, the function library inside a 32-bit MariaDB server; under qemu-i386 where the kernel
# cannot run 32-bit programs, see cmake/i386.cmake), and clang's libFuzzer targets over the
# parsers of outside input, each run for a few seconds (scripts/fuzz.sh runs them for longer).
# A plain x86-64 build of the deliverables, which the uninstrumented MariaDB server loads for
# the sanitized tree's server tests, is made in the build phase too. Each configuration's build
# and test times are printed at the end, then for each tree the test programs that skipped cases:
# how many and why.
#
# The code under test is built as shipped (-O2), with line tables only for the sanitizers'
# reports; the tests' own code (KREL_TEST_CODE_FLAGS) is compiled with little optimization,
# which makes the test programs several times quicker to build at no cost to what they check.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
bash scripts/install-deps.sh
JOBS=$(nproc)
# Compiles are cached outside the tree, in ccache's own directory: a later run on this machine
# reuses those whose sources, flags and headers did not change (a new machine starts empty).
# ccache fails a compile whose cache it cannot write, so without a writable cache it is left out.
ccache_dir=$(ccache -k cache_dir 2>/dev/null || true)
if [ -n "$ccache_dir" ] && mkdir -p "$ccache_dir" 2>/dev/null && [ -w "$ccache_dir" ]; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
else
  echo "ccache's directory ${ccache_dir:-(none)} cannot be written: compiling without the cache"
fi

times=()
configure_and_build() {  # dir, cmake args... [-- targets...]
  local dir=$1 start=$SECONDS args=() targets=(); shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && { shift; targets=(--target "$@"); }
  cmake -S "$ROOT" -B "$dir" -G Ninja "${args[@]}" >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$JOBS" "${targets[@]}"
  times+=("build $(basename "$dir"): $((SECONDS - start)) s")
}
# Each tree's results with the whole output of every test, passed ones too, for the summary of
# skipped cases at the end: CTest counts a program whose every case skipped as passed.
results=()
run_tests() {  # dir: every test of that tree
  local start=$SECONDS rc=0 junit=$ROOT/$1/ctest-results.xml
  rm -f "$junit"
  (cd "$1" && ctest -j "$JOBS" --output-on-failure --output-junit "$junit" \
    --test-output-size-passed 268435456) || rc=1
  times+=("tests $(basename "$1"): $((SECONDS - start)) s")
  results+=("$(basename "$1")=$junit")
  return $rc
}

# The code under test as shipped.
shipped=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
       "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
mkdir -p build-test
configure_and_build build-test/x86_64-asan -DKREL_SANITIZE=ON "${shipped[@]}" \
  "-DKREL_TEST_CODE_FLAGS=-O0;-g1"
start=$SECONDS
JOBS=$JOBS bash udf/tests/build_server_lib.sh "$ROOT" build-test/x86_64-asan/udf-server-build
times+=("build x86_64 (plain, for the server tests): $((SECONDS - start)) s")
# Under an emulator, -O0 test code would run slowly: -O1 there.
configure_and_build build-test/i386 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/i386.cmake" "${shipped[@]}" \
  "-DKREL_TEST_CODE_FLAGS=-O1;-g1"
CC=clang CXX=clang++ configure_and_build build-test/fuzz -DKREL_FUZZ=ON -DKREL_FUZZ_SECONDS=4 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" -- krel_fuzzers

# How the i386 programs run, as cmake/i386.cmake chose for this kernel.
cached() { sed -n "s/^$1:INTERNAL=//p" build-test/i386/CMakeCache.txt; }
i386_run=$(cached KREL_I386_RUN)
if [ "$i386_run" = native ]; then
  i386_how="run natively"
elif [ "$(cached KREL_I386_ASKED)" = force ]; then
  i386_how="run under $i386_run (KREL_I386_EMULATOR=force)"
else
  i386_how="run under $i386_run: this kernel does not run 32-bit programs"
fi

status=0
echo "== i386: all seven deliverables, the function library in a 32-bit MariaDB server, $i386_how =="
run_tests build-test/i386 || status=1
echo "== fuzz targets =="
run_tests build-test/fuzz || status=1
echo "== x86-64 with ASan+UBSan: everything, and the cross-build checks with the i386 programs =="
run_tests build-test/x86_64-asan || status=1
echo "== times =="
printf '%s\n' "${times[@]}"
# Skips never fail the run, nor does a summary that could not be made.
echo "== skipped cases, by test program and reason =="
/usr/bin/python3 testsupport/skip_summary.py "${results[@]}" ||
  echo "(no summary: testsupport/skip_summary.py failed)"
exit $status
