#!/usr/bin/env bash
# Query rules inside a real MariaDB server: init messages, add / change / read / remove through
# SQL, the change marker, over-long patterns refused, audit records in the audit file.
#   server_querypriv_test.sh LIB_DIR
. "$(dirname "$0")/server_common.sh"
server_begin "$1"

create_functions

check_init "SELECT krel_conf_set_querypriv()" "takes 5 or 6 arguments, not 0; see README"
check_init "SELECT krel_conf_set_querypriv('a', 'b', 'c', 'd')" "takes 5 or 6 arguments, not 4; see README"
check_init "SELECT krel_conf_set_querypriv('a', 'b', 'c', 'd', 'e', 1, 7)" "takes 5 or 6 arguments, not 7; see README"
check_init "SELECT krel_conf_set_querypriv('a', 'b', 1, 'd', 'e')" "argument 3 (pattern): a string; see README"
check_init "SELECT krel_conf_set_querypriv('a', 'b', 'c', 'd', 'e', 'f')" "argument 6 (priv): an integer; see README"
check_init "SELECT krel_conf_get_querypriv('a', 1, 2, 3)" "takes 0, 1, 2 or 3 arguments, not 4; see README"
check_init "SELECT krel_conf_get_querypriv('a', 'b')" "argument 2 (row): an integer; see README"
# A statement type the table lacks would store a rule that never applies.
types="SELECT, INSERT, ... OTHER or NULL; see README"
check_init "SELECT krel_conf_set_querypriv('a', 'SELCT', 'x', 'NULL', 'NULL', 0)" "argument 2 (type): $types"
check_init "SELECT krel_conf_set_querypriv('a', 'SELECT', 'x', 'SELECTk', 'NULL', 1)" "argument 4 (thread type): $types"

marker0=$(sql "SELECT krel_conf_get_querypriv()")
expect "marker without a session" 1 "$([ -n "$marker0" ] && [ "$marker0" != NULL ] && echo 1)"
expect "no session, no count" NULL "$(sql "SELECT krel_conf_get_querypriv('$(printf 'f%.0s' {1..64})')")"

sid=$(login)
q() { sql "SELECT $1"; }
expect "empty table" 0 "$(q "krel_conf_get_querypriv('$sid')")"
expect "add" 1 "$(q "krel_conf_set_querypriv('$sid', 'SELECT', '^select .*', 'NULL', 'NULL', 1)")"
expect "add with a thread rule" 1 "$(q "krel_conf_set_querypriv('$sid', 'UPDATE', 'a\"b', 'SELECT', 't', 0)")"
expect "change" 2 "$(q "krel_conf_set_querypriv('$sid', 'SELECT', '^select .*', 'NULL', 'NULL', 0)")"
expect "count" 2 "$(q "krel_conf_get_querypriv('$sid')")"
expect "rule line" 'SELECT,"^select .*",NULL,"",0' "$(q "krel_conf_get_querypriv('$sid', 0)")"
expect "rule line, quote unescaped" 'UPDATE,"a"b",SELECT,"t",0' "$(q "krel_conf_get_querypriv('$sid', 1)")"
expect "fields" "2 a\"b 0 t 0" "$(q "CONCAT_WS(' ', krel_conf_get_querypriv('$sid', 1, 0), krel_conf_get_querypriv('$sid', 1, 1),
  krel_conf_get_querypriv('$sid', 1, 2), krel_conf_get_querypriv('$sid', 1, 3), krel_conf_get_querypriv('$sid', 1, 4))")"
expect "empty pattern reads NULL" NULL "$(q "krel_conf_get_querypriv('$sid', 0, 3)")"
expect "row past the end" NULL "$(q "krel_conf_get_querypriv('$sid', 2)")"
marker1=$(q "krel_conf_get_querypriv()")
expect "marker moved with the saves" 1 "$([ "$marker1" != "$marker0" ] && echo 1)"

# Patterns up to 1024 bytes; a longer one is refused and nothing is saved.
expect "1024-byte pattern" 1 "$(q "krel_conf_set_querypriv('$sid', 'DELETE', REPEAT('a', 1024), 'NULL', 'NULL', 1)")"
expect "its rule line, whole" 1043 "$(q "LENGTH(krel_conf_get_querypriv('$sid', 2))")"
marker2=$(q "krel_conf_get_querypriv()")
expect "over-long pattern refused" 0 "$(q "krel_conf_set_querypriv('$sid', 'DELETE', REPEAT('a', 1025), 'NULL', 'NULL', 1)")"
expect "pattern that does not compile refused" 0 "$(q "krel_conf_set_querypriv('$sid', 'DELETE', '(', 'NULL', 'NULL', 1)")"
expect "privilege 2 refused" 0 "$(q "krel_conf_set_querypriv('$sid', 'DELETE', 'x', 'NULL', 'NULL', 2)")"
# Characters that reorder or break a line in a viewer, as the other bidirectional controls.
expect "pattern with U+061C refused" 0 "$(q "krel_conf_set_querypriv('$sid', 'DELETE', X'61d89c', 'NULL', 'NULL', 1)")"
expect "pattern with U+2028 refused" 0 "$(q "krel_conf_set_querypriv('$sid', 'DELETE', X'61e280a8', 'NULL', 'NULL', 1)")"
expect "thread pattern with U+2029 refused" 0 \
  "$(q "krel_conf_set_querypriv('$sid', 'DELETE', 'x', 'SELECT', X'e280a9', 1)")"
expect "nothing saved" "$marker2" "$(q "krel_conf_get_querypriv()")"
expect "still three" 3 "$(q "krel_conf_get_querypriv('$sid')")"

# Remove: the last row moves into the hole.
expect "remove missing" 0 "$(q "krel_conf_set_querypriv('$sid', 'SELECT', 'nope', 'NULL', 'NULL')")"
expect "remove" 3 "$(q "krel_conf_set_querypriv('$sid', 'SELECT', '^select .*', 'NULL', 'NULL')")"
expect "moved row" "DELETE 2" "$(q "CONCAT_WS(' ', LEFT(krel_conf_get_querypriv('$sid', 0), 6), krel_conf_get_querypriv('$sid'))")"
expect "remove the moved row" 3 "$(q "krel_conf_set_querypriv('$sid', 'DELETE', REPEAT('a', 1024), 'NULL', 'NULL')")"
expect "one left" 'UPDATE,"a"b",SELECT,"t",0' "$(q "krel_conf_get_querypriv('$sid', 0)")"

for text in "ADD QUERY PRIVILEGE: type1[SELECT] ptn1[^select .*] type2[] ptn2[] priv[1] query priv setted" \
            "CHANGE QUERY PRIVILEGE: type1[SELECT] ptn1[^select .*] type2[] ptn2[] priv[0] query priv setted" \
            "DELETE QUERY PRIVILEGE: type1[SELECT] ptn1[^select .*] type2[] ptn2[] query priv setted"; do
  if audit_has "$text"; then echo "ok: audit file has ${text%%:*}"; else fail "audit file lacks $text"; fi
done
grep -rqF "ptn1[(]" "$W/inst/log" && fail "a refused rule was audited"

# Types the init does not see (read from a table) are refused by the function: 0, nothing stored.
sql "CREATE DATABASE qt" "CREATE TABLE qt.t (s VARCHAR(16))" "INSERT INTO qt.t VALUES ('SELCT'), ('select')"
expect "types from a table refused" "0 0" \
  "$(q "GROUP_CONCAT(krel_conf_set_querypriv('$sid', s, 'x', 'NULL', 'NULL', 1) SEPARATOR ' ') FROM qt.t")"
expect "still one rule" 1 "$(q "krel_conf_get_querypriv('$sid')")"

# A rule that applies to no statement (an earlier build stored a mistyped type as NULL, as a
# main type of NULL still does): when the settings load, the server's error log names it.
expect "a rule without a main type" 1 "$(q "krel_conf_set_querypriv('$sid', 'NULL', 'orphan', 'NULL', 'NULL', 1)")"
"$server" stop "$W"
"$server" start "$W" "${libs[@]}" || exit 1
sid=$(login)
expect "the rules loaded" 2 "$(q "krel_conf_get_querypriv('$sid')")"
named="query rule 2 of $W/inst/conf/querypriv.krel (NULL,\"orphan\",NULL,\"\",1) has no statement type for its main statement: it applies to no statement"
expect "the error log names it" 1 "$(grep -cF -- "libkrel: $named" "$W/run/err.log")"
expect "the error log names no other" 1 "$(grep -c 'libkrel: query rule' "$W/run/err.log")"

server_end
