#!/usr/bin/env bash
# The function library inside a real MariaDB server: CREATE FUNCTION, init messages, the web
# console's login with a response computed here (Python hashlib), policies through the buffer
# switch, key-management modes and the lock-out.
#   server_test.sh LIB_DIR   (LIB_DIR holds krel_agent_udf.so, krel_setup and the libraries)
. "$(dirname "$0")/server_common.sh"
server_begin "$1"

# Every SQL function of the library, from the shipped file.
create_functions
expect "functions created" 32 "$(sql "SELECT COUNT(*) FROM mysql.func WHERE dl='krel_agent_udf.so'")"

# A refused init says which argument is wrong and what it must be, or which counts are taken,
# within the 80 characters the server shows.
check_init "SELECT krel_conf_set_kms_mode('a', 1, 2)" "takes 2 arguments (session, mode), not 3; see README"
check_init "SELECT krel_conf_get_policy('a', 'b')" "takes 0, 1 or 3 arguments, not 2; see README"
check_init "SELECT krel_conf_check_session_auth()" "takes 1 argument (session), not 0; see README"
check_init "SELECT krel_conf_get_policy_for_kms('a', 'b')" "takes 0 or 1 arguments, not 2; see README"
check_init "SELECT krel_conf_get_session_id()" "takes 1 argument (user), not 0; see README"
check_init "SELECT krel_conf_set_policy('x', 'p1', 'AES', 0, 0, 0, 2, 1, 'NULL')" \
  "argument 3 (algorithm): an integer; see README"
check_init "SELECT krel_conf_get_env('x', 'one')" "argument 2 (which): an integer; see README"
check_init "SELECT krel_conf_set_column('a', 'b', 'c', 'd', 5)" "argument 5 (policy): a string; see README"
check_init "SELECT krel_conf_get_policy(1)" "argument 1 (session): a string; see README"
check_init "SELECT krel_conf_set_kms_mode('x', '2')" "argument 2 (mode): an integer; see README"
check_init "SELECT krel_conf_get_auth(123)" "argument 1 (session): a string; see README"
check_init "SELECT krel_conf_set_env('x', 1.5, 2)" "argument 2 (which): an integer; see README"

sid=$(sql "SELECT krel_conf_get_session_id('admin')")
expect "session id is 64 hex characters" 1 "$([[ $sid =~ ^[0-9a-f]{64}$ ]] && echo 1)"
expect "issued session not yet valid" NULL "$(sql "SELECT krel_conf_get_kms_mode('$sid')")"
t=$(sql "SELECT krel_conf_get_auth('$sid', '$(response "$sid" "$password")')")
expect "login answers the login time" 1 "$([ "${t:-0}" -gt 1000000000 ] && echo 1)"
expect "no takeover of a live session" NULL "$(sql "SELECT krel_conf_get_session_id('admin')")"
expect "session check" 0 "$(sql "SELECT krel_conf_check_session_auth('$sid')")"

# Policies through the buffer switch.
expect "no policies" 0 "$(sql "SELECT krel_conf_get_policy('$sid')")"
start=$(sql "SELECT krel_conf_get_policy('$sid', 0, 0)")
expect "create SEED" 1 "$(sql "SELECT krel_conf_set_policy('$sid', 'pSeed', 0, 0, 0, 0, 2, 1, 'NULL')")"
expect "create AES256" 1 "$(sql "SELECT krel_conf_set_policy('$sid', 'pAes', 4, 1, 0, 0, 2, 2, 'a1b2')")"
expect "create duplicate" 0 "$(sql "SELECT krel_conf_set_policy('$sid', 'pAes', 4, 1, 0, 0, 2, 2, 'NULL')")"
expect "two policies" 2 "$(sql "SELECT krel_conf_get_policy('$sid')")"
expect "rows" "pSeed pAes 4 a1b2" "$(sql "SELECT CONCAT_WS(' ', krel_conf_get_policy('$sid', 0, 0),
  krel_conf_get_policy('$sid', 1, 0), krel_conf_get_policy('$sid', 1, 1), krel_conf_get_policy('$sid', 1, 7))")"
expect "field by name" 2 "$(sql "SELECT krel_conf_get_policy('$sid', 'pAes', 5)")"
expect "delete" 3 "$(sql "SELECT krel_conf_set_policy('$sid', 'pSeed')")"
expect "one left" pAes "$(sql "SELECT krel_conf_get_policy('$sid', 0, 0)")"
[ "$start" == NULL ] || fail "row 0 before any create: $start"

# Key-management modes.
expect "kms refused with a policy" -3 "$(sql "SELECT krel_conf_set_kms_mode('$sid', 2)")"
expect "disable empties" 1 "$(sql "SELECT krel_conf_set_kms_mode('$sid', 0)")"
expect "cached" 1 "$(sql "SELECT krel_conf_set_kms_mode('$sid', 2)")"
expect "direct switch" -6 "$(sql "SELECT krel_conf_set_kms_mode('$sid', 1)")"
expect "mode read" 2 "$(sql "SELECT krel_conf_get_kms_mode('$sid')")"
expect "create refused in cached mode" -4 "$(sql "SELECT krel_conf_set_policy('$sid', 'pX', 0, 0, 0, 0, 2, 1, 'NULL')")"
expect "back to local" 1 "$(sql "SELECT krel_conf_set_kms_mode('$sid', 0)")"

# Environment and log switches.
expect "set env" 1 "$(sql "SELECT krel_conf_set_env('$sid', 1, 3)")"
expect "get env" 3 "$(sql "SELECT krel_conf_get_env('$sid', 1)")"
expect "set log flag" 1 "$(sql "SELECT krel_conf_set_log_flag('$sid', 2, 1)")"
expect "get log flag" 1 "$(sql "SELECT krel_conf_get_log_flag('$sid', 2)")"

# Column bindings and privileges.
expect "column marker without session" 1 "$(sql "SELECT LENGTH(krel_conf_get_column()) > 0")"
expect "bind" 1 "$(sql "SELECT krel_conf_set_column('$sid', 'o', 't', 'A', 'pAes')")"
expect "bind again" NULL "$(sql "SELECT krel_conf_set_column('$sid', 'o', 't', 'A', 'pX')")"
expect "bind case differs" 1 "$(sql "SELECT krel_conf_set_column('$sid', 'O', 't', 'A', 'pAes')")"
expect "lookup" pAes "$(sql "SELECT krel_conf_get_column('$sid', 'o', 't', 'A')")"
expect "remove" 3 "$(sql "SELECT krel_conf_set_column('$sid', 'o', 't', 'A')")"
expect "moved row" "1 O NULL" "$(sql "SELECT CONCAT_WS(' ', krel_conf_get_column('$sid'), krel_conf_get_column('$sid', 0, 0), IFNULL(krel_conf_get_column('$sid', 0, 4), 'NULL'))")"
expect "remove second" 3 "$(sql "SELECT krel_conf_set_column('$sid', 'O', 't', 'A')")"
expect "encpriv add" 1 "$(sql "SELECT krel_conf_set_encpriv('$sid', 'u', 'o', 't', 'c', 1, 0)")"
expect "encpriv read" "1 0" "$(sql "SELECT CONCAT_WS(' ', krel_conf_get_encpriv('$sid', 'u', 'o', 't', 'c', 0), krel_conf_get_encpriv('$sid', 'u', 'o', 't', 'c', 1))")"
expect "encpriv 256 refused" 0 "$(sql "SELECT krel_conf_set_encpriv('$sid', 'u', 'o', 't', 'c', 256, 0)")"
expect "encpriv change" 2 "$(sql "SELECT krel_conf_set_encpriv('$sid', 'u', 'o', 't', 'c', 0, 1)")"
expect "accepriv add" 1 "$(sql "SELECT krel_conf_set_accepriv('$sid', '10.0.0.1', 'u', 'o', 't', 'c', 1)")"
expect "accepriv exact ip" NULL "$(sql "SELECT krel_conf_get_accepriv('$sid', '10.0.0.10', 'u', 'o', 't', 'c')")"
expect "accepriv remove" 3 "$(sql "SELECT krel_conf_set_accepriv('$sid', '10.0.0.1', 'u', 'o', 't', 'c')")"
expect "accepriv count" 0 "$(sql "SELECT krel_conf_get_accepriv('$sid')")"

# Eight clients at once: four create and delete policies, four read.
pids=()
for c in 1 2 3 4 5 6 7 8; do
  stmts=""
  for k in $(seq 1 10); do
    if [ $((c % 2)) -eq 0 ]; then
      stmts+="SELECT krel_conf_set_policy('$sid', 'c${c}n$k', 0, 0, 0, 0, 2, 1, 'NULL');"
      [ $((k % 3)) -eq 0 ] && stmts+="SELECT krel_conf_set_policy('$sid', 'c${c}n$k');"
    else
      stmts+="SELECT krel_conf_get_policy('$sid') IS NOT NULL, krel_conf_check_session_auth('$sid'), krel_conf_get_env('$sid', 0) IS NOT NULL, COALESCE(krel_conf_get_policy('$sid', 0, 1), 0) >= 0;"
    fi
  done
  sql "$stmts" >"$W/client$c.out" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || fail "client $p failed"; done
expect "editors' results" "" "$(cat "$W"/client{2,4,6,8}.out | grep -v -x -e 1 -e 3)"
expect "readers' results" "" "$(cat "$W"/client{1,3,5,7}.out | grep -v -x -P '1\t0\t1\t1')"
expect "policies after parallel edits" 28 "$(sql "SELECT krel_conf_get_policy('$sid')")"
names=$(for r in $(seq 0 27); do sql "SELECT krel_conf_get_policy('$sid', $r, 0)"; done | sort -u | wc -l)
expect "distinct rows" 28 "$names"

# The password: only a check text as SHA2 gives it is stored, and the login formula holds after.
expect "clear password refused" -1 "$(sql "SELECT krel_conf_set_passwd('$sid', 'NewPassw0rd!')")"
expect "check text stored" 2 "$(sql "SELECT krel_conf_set_passwd('$sid', SHA2('new password', 256))")"
grep -qF 'NewPassw0rd!' "$W/inst/conf/admin.krel" && fail "a clear password reached conf/admin.krel"
t=$(sql "SELECT krel_conf_get_auth('$sid', '$(response "$sid" 'new password')')")
expect "login with the new password" 1 "$([ "${t:-0}" -gt 1000000000 ] && echo 1)"

# Lock-out: five wrong responses, then even the right one is refused.
for _ in 1 2 3 4 5; do
  expect "wrong response" -2 "$(sql "SELECT krel_conf_get_auth('$sid', '$(printf '0%.0s' {1..64})')")"
done
expect "locked" -3 "$(sql "SELECT krel_conf_get_auth('$sid', '$(response "$sid" "$password")')")"

# Audit records written by the functions reach the audit file.
for text in "Corvaneweb login successful" "CREATE POLICY" "DELETE POLICY" "SET ENV KMS CACHED" "SET COLUMN" "ADD ENCRYPT PRIVILEGE" \
            "Corvaneweb login failed 5 times and is locked"; do
  if audit_has "$text"; then echo "ok: audit file has $text"; else fail "audit file lacks $text"; fi
done
grep -rqF "$password" "$W/inst/log" && fail "the password reached the audit file"

expect "server alive" 2 "$(sql "SELECT 1+1")"
log_copy=$(sed -n '1,40p' "$W/run/err.log")
# A server whose install cannot be read: the statement fails with libkrel's own reason.
"$server" stop "$W"
W2="$W/b"
cleanup2() { "$server" stop "$W2" || true; }
KREL_INST_HOME="$W/b-inst" "$server" start "$W2" "${libs[@]}" || exit 1
create_functions "$W2"
out=$("$server" sql "$W2" "SELECT krel_conf_get_kms_mode('x')" 2>&1)
case $out in
  *"ERROR 1123"*"KREL_INST_HOME is not a directory"*) echo "ok: start-up failure shows libkrel's reason" ;;
  *) fail "start-up failure: $out" ;;
esac
# An install whose key-encryption key the server's user may not use: the reason and the file
# within the 80 characters the server shows, the whole text once in the server's error log.
KREL_ADMIN_PASSWORD=$password "$setup" "$W/b-inst" >/dev/null || fail "krel_setup of the second install"
chmod 0666 "$W/b-inst/key/krel.kek"
for statement in "SELECT krel_conf_get_kms_mode('x')" "SELECT hash_raw_data('x')"; do
  out=$("$server" sql "$W2" "$statement" 2>&1)
  case $out in
    *"ERROR 1123 "*"'; key-encryption key: writable by its group and others (mode 0666): key/krel.kek")
      echo "ok: the reason within 80 characters: $statement" ;;
    *) fail "unusable install: $out" ;;
  esac
done
full="libkrel: the key-encryption key of the install cannot be read: $W/b-inst/key/krel.kek cannot be used: the file $W/b-inst/key/krel.kek is writable by its group and others (mode 0666)"
expect "whole reason once in the error log" 1 "$(grep -cxF -- "$full" "$W2/run/err.log")"
cleanup2

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; echo "$log_copy"; exit 1; }
echo "all server checks passed"
