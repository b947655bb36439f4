#!/usr/bin/env bash
# The deployment as the README's "Deploying on a database server" prints it, from installed files
# only: each block of that section and each SQL example of the functions' reference
# (udf/krel_agent_udf.md) runs as printed (doc_examples.py) with its paths moved into a scratch
# directory, and prints what the documents show. The install belongs to the server's account
# (mysql), which runs the server and every program, as the README says. Then the layout and run
# paths of what `cmake --install` wrote (into a staging directory, DESTDIR).
#   private_tmp.sh --ipc [--keep BUILD_DIR] -- server_deploy_test.sh BUILD_DIR
#   (BUILD_DIR: a configured plain build with every deliverable built)
#
# Run with /tmp, /dev/shm and System V IPC of its own (testsupport/private_tmp.sh --ipc; ctest
# does so): the key manager's PID file and segment and the logging objects of the programs are
# not those of the host or of tests running beside it.
if [ -z "${KREL_PRIVATE_TMP:-}" ]; then
  echo "run it through testsupport/private_tmp.sh --ipc: it starts the key manager" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/../.." && pwd -P)
build=$(cd "$1" && pwd -P)

. "$src/udf/tests/server_common.sh"
W=$(mktemp -d /tmp/udfd.XXXXXX) # short: the server's socket lives here
chmod 0755 "$W"                 # the server's account reaches its data and the install
deploy_cleanup() {
  # A key manager the README's stop did not end: the creators of this namespace's segments.
  local id pid
  for id in $(ipcs -m | awk '$1 ~ /^0x/ {print $2}'); do
    pid=$(ipcs -m -p | awk -v id="$id" '$1 == id {print $3}')
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    ipcrm -m "$id" 2>/dev/null
  done
  server_cleanup
}
trap deploy_cleanup EXIT
id mysql >/dev/null 2>&1 || { echo "no account mysql: the README's deployment runs as it"; exit 1; }

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
prefix=$(cached CMAKE_INSTALL_PREFIX)
plugin=$(cached KREL_PLUGIN_DIR)
case $plugin in /*) ;; *) plugin=$prefix/$plugin ;; esac
stage=$W/stage

# What the documents' paths stand for, and what their examples are given.
export INST=$W/var/lib/krel PREFIX=$stage$prefix
export PORT
PORT=$("$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ADMIN_PASSWORD=$password
keypw() { "$PY" "$src/scripts/key-password.py"; }
SITE_PW=$(keypw) CONSOLE_PW=$(keypw) DB_PW=$(keypw)
mkdir -p "$W/var/lib" "$W/home"

# The tools the examples call, where the test stands between them and the host: cmake configures
# a tree of its own with the printed options and installs this test's build into the staging
# directory; the client reaches the private server; the unit's environment starts that server
# as mysql with nothing else in it; a configuration file is written as root writes it.
cmake() {
  case $1 in
    -S)
      shift 2
      [ "$1" == -B ] && shift 2
      command cmake -S "$src" -B "$W/configured" "$@" >"$W/configure.log" 2>&1 ||
        { cat "$W/configure.log"; return 1; } ;;
    --build) ;; # the harness built the tree this test installs
    --install) DESTDIR=$stage command cmake --install "$build" >"$W/install.log" 2>&1 ||
      { cat "$W/install.log"; return 1; } ;;
    *) echo "cmake $* is not in the README"; return 1 ;;
  esac
}
mariadb() { command mariadb --no-defaults --socket="$W/run/m.sock" -uroot "$@"; }
example_server_env() {
  env -i PATH=/usr/sbin:/usr/bin:/bin MARIADB_TEST_USER=mysql MARIADB_TEST_PLUGIN_DIR="$stage$plugin" \
    "$@" "$server" start "$W"
}
example_file() { cat >"$1" && chmod 0644 "$1"; }

docs=("$src/README.md" "$src/udf/krel_agent_udf.md")
"$PY" "$common_here/doc_examples.py" script "$W/examples" "${docs[@]}" || exit 1
# A root shell as a DBA's: the installed programs first on the path, no test shell options.
(
  set +euo pipefail
  PATH=$PREFIX/bin:$PATH
  cd "$W/home" && . "$W/examples/run.sh"
)
"$PY" "$common_here/doc_examples.py" check "$W/examples" "${docs[@]}" || fail "the documents' examples"
expect "no segment left after the README's stop" "" "$(ipcs -m | awk '$1 ~ /^0x/')"

# Layout: every deliverable, the SQL files, the reference and the README that refused calls
# name, the public headers and nothing internal.
libdir=$(cd "$PREFIX" && find . -name 'libkrel.so' -printf '%h\n' | head -1)
L=$PREFIX/${libdir#./}
bin=$PREFIX/bin
for f in "$L/liboxu_cc-3.2.so" "$L/liboxu_cc-3.2.so.hmac" "$L/liboxu_ce-3.2.so" "$L/libplume-0.2.so" \
         "$L/libkrel.so" "$bin/krel_cli" "$bin/krel_keyserv" "$bin/certmill" "$bin/krel_setup" \
         "$stage$plugin/krel_agent_udf.so" "$PREFIX/share/krel/krel_agent_udf.sql" \
         "$PREFIX/share/krel/krel_agent_udf_drop.sql" "$PREFIX/share/krel/krel_agent_udf.md" \
         "$PREFIX/share/krel/README.md" \
         "$PREFIX/include/oxu_cc-3.2/bcipher_op.h" "$PREFIX/include/oxu_ce-3.2/cms.h" \
         "$PREFIX/include/plume/plume.h" "$PREFIX/include/krel/k3_types.h"; do
  [ -f "$f" ] && echo "ok: installed ${f#"$stage"}" || fail "not installed: ${f#"$stage"}"
done
expect "internal headers stay out" "" "$(ls -d "$PREFIX/include/k3edit" 2>/dev/null)"
expect "test programs stay out" "" "$(find "$stage" -name '*_test' -o -name 'krel_keyserv_seams')"
names() { sed -n "s/^$1 \([A-Za-z0-9_]*\)[ ;].*/\1/p" "$2"; }
expect "the drop list names every created function" \
  "$(names 'CREATE FUNCTION' "$PREFIX/share/krel/krel_agent_udf.sql")" \
  "$(names 'DROP FUNCTION IF EXISTS' "$PREFIX/share/krel/krel_agent_udf_drop.sql")"
# The crypto core as built, so its integrity file still holds for it.
cmp "$build/crypto/core/liboxu_cc-3.2.so" "$L/liboxu_cc-3.2.so" && cmp "$build/crypto/core/liboxu_cc-3.2.so.hmac" \
  "$L/liboxu_cc-3.2.so.hmac" && echo "ok: crypto core and .hmac byte for byte" || fail "crypto core or .hmac changed"
# Each installed file finds this project's libraries in the staged tree, none in the build tree.
for f in "$bin"/* "$L"/lib*.so "$stage$plugin/krel_agent_udf.so"; do
  bad=""
  while read -r name _ path _; do
    case $name in
      liboxu*|libplume*|libkrel*) [ "$(dirname "$(realpath -m "$path")")" = "$(realpath "$L")" ] || bad+=" $name=>$path" ;;
      *) [ "$path" != not ] || bad+=" $name" ;;
    esac
  done < <(env -u LD_LIBRARY_PATH ldd "$f" | grep ' => ')
  expect "libraries of ${f#"$stage"} from the install" "" "$bad"
done
server_end
