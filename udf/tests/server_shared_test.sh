#!/usr/bin/env bash
# One install shared by several processes: two long-lived client connections to the server and
# a separate process that calls the library's entry points directly (udf_call.py, loading the
# same library file) over the same KREL_INST_HOME. A change saved by one is seen by the others on
# their next call, because every call reloads the setting files whose identity changed.
#
# No sleeps: a save renames a new file into place, so the file's inode (and generation) always
# changes, and the reload does not depend on modification times of one-second granularity.
#   server_shared_test.sh LIB_DIR
. "$(dirname "$0")/server_common.sh"
server_begin "$1"

create_functions

# A long-lived process fed one request per line through a FIFO, answering one line each.
#   peer NAME COMMAND... ; ask NAME REQUEST
declare -A peer_in peer_out peer_pid
peer() {
  local name=$1 in out
  shift
  mkfifo "$W/$name.in" "$W/$name.out"
  # The peer gets none of the other peers' pipe ends, so closing a peer's input ends it.
  (
    for fd in "${peer_in[@]}" "${peer_out[@]}"; do exec {fd}>&-; done
    "$@"
  ) <"$W/$name.in" >"$W/$name.out" 2>&1 &
  peer_pid[$name]=$!
  exec {in}>"$W/$name.in" {out}<"$W/$name.out"
  peer_in[$name]=$in
  peer_out[$name]=$out
}
ask() {
  local line
  printf '%s\n' "$2" >&"${peer_in[$1]}"
  IFS= read -r -t 30 line <&"${peer_out[$1]}" || line="(no answer)"
  printf '%s' "$line"
}
client() { mariadb --no-defaults --socket="$W/run/m.sock" -uroot --batch --skip-column-names --unbuffered --force; }
peer A client
peer B client
# The direct caller logs to a directory of its own (thread mode, like the server).
mkdir -p "$W/direct-log"
sed -e "s|$W/inst/log|$W/direct-log|" "$KREL_PLUME_CONF" >"$W/direct.xml"
peer D env KREL_PLUME_CONF="$W/direct.xml" "$PY" "$common_here/udf_call.py" "$udf" "${libs[1]}"
direct() { local IFS=$'\t'; ask D "$*"; }

sid=$(login)
dsid=$(direct login "$password")
expect "direct caller logged in" 1 "$([[ $dsid =~ ^[0-9a-f]{64}$ ]] && echo 1)"
expect "connection A as a session" 0 "$(ask A "SELECT krel_conf_get_policy('$sid');")"
expect "direct: no policies yet" 0 "$(direct STR krel_conf_get_policy sid)"
expect "direct: no table info yet" NULL "$(direct STR krel_conf_get_tableinfo s:SCOTT s:EMP)"

# Connection A changes; connection B and the direct caller (already running) see it.
expect "A: create policy" 1 "$(ask A "SELECT krel_conf_set_policy('$sid', 'pAes', 4, 1, 0, 0, 2, 2, 'NULL');")"
expect "A: bind column" 1 "$(ask A "SELECT krel_conf_set_column('$sid', 'SCOTT', 'EMP', 'SAL', 'pAes');")"
expect "A: table info" 1 "$(ask A "SELECT krel_conf_set_tableinfo('SCOTT', 'EMP', 'from A');")"
expect "B: sees the policy" pAes "$(ask B "SELECT krel_conf_get_policy('$sid', 0, 0);")"
expect "B: sees the binding" pAes "$(ask B "SELECT krel_conf_get_column('$sid', 'SCOTT', 'EMP', 'SAL');")"
expect "B: sees the table info" "from A" "$(ask B "SELECT krel_conf_get_tableinfo('SCOTT', 'EMP');")"
expect "direct: sees the policy" pAes "$(direct STR krel_conf_get_policy sid i:0 i:0)"
expect "direct: sees the binding" pAes "$(direct STR krel_conf_get_column sid s:SCOTT s:EMP s:SAL)"
expect "direct: sees the table info" "from A" "$(direct STR krel_conf_get_tableinfo s:SCOTT s:EMP)"

# The direct caller changes; both connections see it on their next call.
expect "direct: create policy" 1 "$(direct INT krel_conf_set_policy sid s:pSeed i:0 i:0 i:0 i:0 i:2 i:1 s:NULL)"
expect "direct: bind column" 1 "$(direct INT krel_conf_set_column sid s:SCOTT s:EMP s:ENAME s:pSeed)"
expect "direct: change table info" 2 "$(direct INT krel_conf_set_tableinfo s:SCOTT s:EMP "s:from direct")"
expect "A: sees two policies" 2 "$(ask A "SELECT krel_conf_get_policy('$sid');")"
expect "B: sees the new binding" pSeed "$(ask B "SELECT krel_conf_get_column('$sid', 'SCOTT', 'EMP', 'ENAME');")"
expect "A: sees the changed table info" "from direct" "$(ask A "SELECT krel_conf_get_tableinfo('SCOTT', 'EMP');")"

# Edits one after another from all three, each on top of the last: nothing is lost and no save
# is refused as stale.
expect "B: delete the first binding" 3 "$(ask B "SELECT krel_conf_set_column('$sid', 'SCOTT', 'EMP', 'SAL');")"
expect "direct: bind again" 1 "$(direct INT krel_conf_set_column sid s:SCOTT s:EMP s:SAL s:pSeed)"
expect "A: delete the unbound policy" 3 "$(ask A "SELECT krel_conf_set_policy('$sid', 'pAes');")"
expect "direct: one policy left" "1 pSeed" "$(direct STR krel_conf_get_policy sid) $(direct STR krel_conf_get_policy sid i:0 i:0)"
expect "direct: delete table info" 3 "$(direct INT krel_conf_set_tableinfo s:SCOTT s:EMP)"
expect "B: table info gone" NULL "$(ask B "SELECT krel_conf_get_tableinfo('SCOTT', 'EMP');")"
expect "B: bindings" "2 SAL=pSeed ENAME=pSeed" "$(ask B "SELECT CONCAT(krel_conf_get_column('$sid'), ' SAL=',
  krel_conf_get_column('$sid', 'SCOTT', 'EMP', 'SAL'), ' ENAME=', krel_conf_get_column('$sid', 'SCOTT', 'EMP', 'ENAME'));")"

# The direct caller's records went to its own log; it writes them all before it ends.
for name in A B D; do
  fd=${peer_in[$name]}
  exec {fd}>&-
  wait "${peer_pid[$name]}" || fail "$name ended with an error"
done
for text in "CHANGE=table info owner=SCOTT table=EMP" "CREATE POLICY" "SET COLUMN"; do
  if grep -qF -- "$text" "$W"/direct-log/audit-*.log; then echo "ok: direct caller's record $text"
  else fail "direct caller's record $text missing"; fi
done

server_end
