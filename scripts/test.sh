#!/usr/bin/env bash
# Installs what is needed, builds with all cores and runs every test through CTest in three
# configurations: x86-64 with AddressSanitizer + UndefinedBehaviorSanitizer (everything), i386
# (the crypto libraries and their tests, and the console krel_cli with the libraries it links,
# checked by its golden cases; under qemu-i386 where the kernel cannot run 32-bit programs, see
# cmake/i386.cmake), and clang's libFuzzer targets over the parsers of outside input, each run
# for a short bounded time (scripts/fuzz.sh runs them for longer).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
bash scripts/install-deps.sh
JOBS=$(nproc)

configure_and_build() {  # dir, cmake args...
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$JOBS"
}

mkdir -p build-test
configure_and_build build-test/x86_64-asan -DKREL_SANITIZE=ON
configure_and_build build-test/i386 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/i386.cmake" \
  -DKREL_CRYPTO_ONLY=ON -DKREL_CONSOLE_TOO=ON
CC=clang CXX=clang++ configure_and_build build-test/fuzz -DKREL_FUZZ=ON -DKREL_FUZZ_SECONDS=20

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
echo "== i386: crypto libraries and console golden cases, $i386_how =="
(cd build-test/i386 && ctest -j "$JOBS" --output-on-failure) || status=1
echo "== fuzz targets =="
(cd build-test/fuzz && ctest -j "$JOBS" --output-on-failure) || status=1
echo "== x86-64 with ASan+UBSan: everything =="
(cd build-test/x86_64-asan && ctest -j "$JOBS" --output-on-failure) || status=1
exit $status
