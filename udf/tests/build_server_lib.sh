#!/usr/bin/env bash
# Builds the function library and its dependencies without sanitizers for loading into
# mariadbd (which is not instrumented: an AddressSanitizer library cannot load into it), and the
# programs, so the deployment test can install every deliverable from this tree, and the
# library's seam build. scripts/test.sh runs it in its build phase; as the sanitized tree's
# fixture test it then finds nothing left to do. Optimized as shipped, with line tables only.
#   build_server_lib.sh SOURCE_DIR BUILD_DIR        (JOBS in the environment: parallel jobs)
set -euo pipefail
src=$1; out=$2
if [ ! -f "$out/build.ninja" ]; then
  cmake -S "$src" -B "$out" -G Ninja -DKREL_SANITIZE=OFF -DKREL_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
fi
cmake --build "$out" -j "${JOBS:-4}" --target krel_agent_udf krel_agent_udf_seams krel_setup \
      krel_cli krel_keyserv certmill >/dev/null
