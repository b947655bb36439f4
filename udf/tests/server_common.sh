#!/usr/bin/env bash
# Shared start of the in-server test scripts: sourced, never run. Gives a fresh install with
# the first administrator, a private MariaDB server with the function library loaded, and the
# check helpers. The sourcing script calls server_begin LIB_DIR first and server_end last.
set -uo pipefail
common_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
server="$common_here/../../scripts/mariadb-test-server.sh"
PY=/usr/bin/python3
password='demo-admin-pass'
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect() { # expect NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then echo "ok: $1"; else fail "$1: expected [$2], got [$3]"; fi
}
sql() { "$server" sql "$W" "$@"; }

# Init refusals come back as error 1123 with the init's message, of which the server shows the
# first 80 characters: every message fits them, and the output ends with it, so no byte the
# init left unwritten is shown.
check_init() { # SQL MESSAGE
  local out want=$2
  [ ${#want} -le 80 ] || { fail "init message of $1 longer than the server shows: $want"; return; }
  out=$(sql "$1" 2>&1)
  case $out in
    *"ERROR 1123 "*"Can't initialize function '"*"'; $want") echo "ok: init message of $1" ;;
    *) fail "init of $1: $out" ;;
  esac
}

# Every SQL function of the library, from the shipped CREATE FUNCTION file, in the server of
# DIR (default $W): create_functions [DIR]
sql_functions="$common_here/../krel_agent_udf.sql"
create_functions() {
  "$server" sql "${1:-$W}" "source $sql_functions" || fail "CREATE FUNCTION from $sql_functions"
}

# The web console's login: response = hex(SHA-256(hex(SHA-256(S)) + P)), P = hex(SHA-256(password)).
response() {
  "$PY" -c 'import hashlib,sys
h=lambda t: hashlib.sha256(t.encode()).hexdigest()
print(h(h(sys.argv[1]) + h(sys.argv[2])))' "$1" "$2"
}

# A logged-in session id (needs krel_conf_get_session_id and krel_conf_get_auth created).
login() {
  local sid
  sid=$(sql "SELECT krel_conf_get_session_id('admin')")
  sql "SELECT krel_conf_get_auth('$sid', '$(response "$sid" "$password")')" >/dev/null
  echo "$sid"
}

# Waits for a text to reach the audit files (the writer thread writes them in its own time):
# up to 600 looks, a bound on a hang rather than on the machine's speed.
audit_has() {
  for _ in $(seq 1 600); do
    grep -rqF -- "$1" "$W/inst/log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# A file of the build by name (the seam build's library, of the same name, only when asked for).
find_file() { find "$libdir" -name "$1" -not -path '*/CMakeFiles/*' -not -path '*/seams/*' | head -1; }
seam_udf() { find "$libdir" -path '*/seams/krel_agent_udf.so' -not -path '*/CMakeFiles/*' | head -1; }

# Stops every server started under $W (a script may start a second one in a subdirectory).
server_cleanup() {
  local d
  for d in "$W" "$W"/*/; do [ -f "$d/run/server.pid" ] && { "$server" stop "$d" || true; }; done
  rm -rf "$W"
}

# server_begin LIB_DIR [dba|seams|plain [DIR]]: install, server started; sets W (DIR, which the
# script made, when given), libdir, libs. The server runs with the tests' thread-mode logging
# configuration; with dba it is started as the README tells a DBA to (KREL_INST_HOME in its
# environment, not in the test's, and the install's own configuration); with seams it loads the
# library's seam build (the library's seams/ sources).
server_begin() {
  libdir=$(cd "$1" && pwd)
  W=${3:-$(mktemp -d /tmp/udfs.XXXXXX)} # short: the server's socket lives here
  trap server_cleanup EXIT
  if [ "${2:-}" == seams ]; then udf=$(seam_udf); else udf=$(find_file krel_agent_udf.so); fi
  setup=${KREL_TEST_SETUP:-$(find_file krel_setup)}  # a wrapper where it runs emulated
  [ -n "$udf" ] && [ -n "$setup" ] || { echo "library or krel_setup not found under $libdir"; exit 1; }
  libs=("$udf" "$(find_file libkrel.so)" "$(find_file 'liboxu_cc-3.2.so')" "$(find_file 'libplume-0.2.so')")
  KREL_ADMIN_PASSWORD=$password "$setup" "$W/inst" >/dev/null || { echo "krel_setup failed"; exit 1; }
  if [ "${2:-}" == dba ]; then
    KREL_INST_HOME="$W/inst" "$server" start "$W" "${libs[@]}" || exit 1
    return
  fi
  export KREL_INST_HOME="$W/inst"
  # Inside the server the audit log runs in thread mode: a writer thread in mariadbd itself,
  # with the queue in process memory (no host-wide writer is forked from the server).
  sed -e 's|<logq storage="posix-shm" sync="sem"/>|<logq storage="mem" sync="cond"/>|' \
      -e 's|<plumed name="process"/>|<plumed name="thread"/>|' "$W/inst/conf/plume.xml" >"$W/inst/conf/plume-thread.xml"
  grep -q 'plumed name="thread"' "$W/inst/conf/plume-thread.xml" || { echo "cannot make the thread-mode configuration"; exit 1; }
  export KREL_PLUME_CONF="$W/inst/conf/plume-thread.xml"
  "$server" start "$W" "${libs[@]}" || exit 1
  echo "server: $(sql "SELECT CONCAT(VERSION(), ' ', @@version_compile_machine)"), library $(file -b "$udf" | cut -d, -f1)"
}

# Last call: the server must still answer; exit status from the failures.
server_end() {
  expect "server alive" 2 "$(sql "SELECT 1+1")"
  if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    sed -n '1,40p' "$W/run/err.log"
    exit 1
  fi
  echo "all server checks passed"
}
