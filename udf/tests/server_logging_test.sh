#!/usr/bin/env bash
# The function library's audit log in a server started as a DBA starts it: only KREL_INST_HOME
# set, so the install's plume.xml, which names a writer process and the host's shared ring.
# The records reach the install's audit files through a thread of the server; nothing is forked
# from the server, no object of the host is made, nothing outlives the server, and no record
# logged before the server stops is lost.
#   private_tmp.sh [--keep BUILD_DIR] -- server_logging_test.sh LIB_DIR
# Run with /tmp and /dev/shm of its own (testsupport/private_tmp.sh; ctest does so): the host's
# logging objects of tests running beside it are not this server's.
if [ -z "${KREL_PRIVATE_TMP:-}" ]; then
  echo "run it through testsupport/private_tmp.sh: it checks the host's logging objects" >&2
  exit 2
fi
. "$(dirname "$0")/server_common.sh"
server_begin "$1" dba

# Processes carrying this install in their environment: the server and whatever it started.
install_procs() {
  local p
  for p in /proc/[0-9]*; do
    if { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "KREL_INST_HOME=$W/inst"; then
      echo "${p#/proc/}"
    fi
  done
}
host_objects() {
  local f found=""
  for f in /dev/shm/*plume* /tmp/plumed.pid; do [ -e "$f" ] && found+="$f "; done
  echo "$found"
}

grep -q '<plumed name="process"/>' "$W/inst/conf/plume.xml" || fail "the install names no writer process"
srv=$(cat "$W/run/server.pid")
expect "only the server carries the install" "$srv" "$(install_procs)"

create_functions
sid=$(login)
expect "logged in" 1 "$([[ $sid =~ ^[0-9a-f]{64}$ ]] && echo 1)"
expect "add" 1 "$(sql "SELECT krel_conf_set_tableinfo('SCOTT', 'EMP', 'first command')")"
audit_has "owner=SCOTT" || fail "the record did not reach the audit files"
audit_has "Corvaneweb login successful" || fail "the login record did not reach the audit files"
expect "read back through SQL" 1 "$(sql "SELECT krel_conf_get_log('$sid', 0, DATE_FORMAT(NOW(), '%Y%m%d')) > 0")"
expect "nothing forked from the server" "$srv" "$(install_procs)"
expect "no object of the host" "" "$(host_objects)"

# Dropping every function and creating them again keeps the server and its logging going.
sql "$(sed -n 's/^CREATE FUNCTION \([a-z_0-9]*\) .*/DROP FUNCTION \1;/p' "$sql_functions")"
expect "server alive after the drop" 2 "$(sql "SELECT 1+1")"
create_functions
expect "add after the drop" 1 "$(sql "SELECT krel_conf_set_tableinfo('AGAIN', 'T', 'c')")"
audit_has "owner=AGAIN" || fail "no record after the functions were created again"
expect "still nothing forked" "$srv" "$(install_procs)"

# Records logged just before the server stops are all written: the writer thread is stopped
# and drained as the server ends. Table-info changes past the first of their minute are counted,
# and the counts written as the library ends: every change is in a record or in a count.
stmts=""
for k in $(seq 1 200); do stmts+="SELECT krel_conf_set_tableinfo('BURST', 'T$k', 'cmd $k');"; done
sql "$stmts" >/dev/null
expect "server alive" 2 "$(sql "SELECT 1+1")"
"$server" stop "$W"
expect "every change before the stop, written or counted" 202 "$(cat "$W"/inst/log/* | awk '
  /ADD=table info owner=/ { n++ }
  match($0, /desc=More table info changes\. count=[0-9]+/) { n += substr($0, RSTART + 36, RLENGTH - 36) }
  END { print n + 0 }')"
expect "nothing outlives the server" "" "$(install_procs)"
expect "no object left" "" "$(host_objects)"
if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  sed -n '1,40p' "$W/run/err.log"
  exit 1
fi
echo "all server checks passed"
