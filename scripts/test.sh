#!/usr/bin/env bash
# Installs what is needed, builds with all cores and runs every test through CTest in two
# configurations: x86-64 with AddressSanitizer + UndefinedBehaviorSanitizer (everything), and
# i386 (the crypto libraries and their tests).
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
  -DKREL_CRYPTO_ONLY=ON

status=0
echo "== i386: crypto libraries =="
(cd build-test/i386 && ctest -j "$JOBS" --output-on-failure) || status=1
echo "== x86-64 with ASan+UBSan: everything =="
(cd build-test/x86_64-asan && ctest -j "$JOBS" --output-on-failure) || status=1
exit $status
