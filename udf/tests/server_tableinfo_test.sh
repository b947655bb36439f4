#!/usr/bin/env bash
# Table info and log reading inside a real MariaDB server: demigration commands added, changed
# and deleted by SQL, long commands through the server, parallel editors, and the audit records
# of those changes read back through krel_conf_get_log.
#   server_tableinfo_test.sh LIB_DIR
. "$(dirname "$0")/server_common.sh"
server_begin "$1"

create_functions

check_init "SELECT krel_conf_get_tableinfo('a')" "takes 2 arguments (owner, table), not 1; see README"
check_init "SELECT krel_conf_set_tableinfo('a')" "takes 2 or 3 arguments, not 1; see README"
check_init "SELECT krel_conf_get_log('a', 0)" "takes 3 or 4 arguments, not 2; see README"

# Table info takes no session. Its records are written in full up to 16 a minute (the rest are
# counted): the records checked below are made first.
# A value never reads as a field of its own: '=' in owner and table is written "\x3d", in the
# audit file and in what the log reader gives.
expect "add with '=' in the names" 1 \
  "$(sql "SELECT krel_conf_set_tableinfo('o desc=FORGED group=status', 't2 status=ok', 'cmd')")"
expect "delete with '=' in the names" 3 \
  "$(sql "SELECT krel_conf_set_tableinfo('o desc=FORGED group=status', 't2 status=ok')")"
expect "no row yet" NULL "$(sql "SELECT krel_conf_get_tableinfo('SCOTT', 'EMP')")"
expect "add" 1 "$(sql "SELECT krel_conf_set_tableinfo('SCOTT', 'EMP', 'ALTER TABLE EMP DECRYPT')")"
expect "read" "ALTER TABLE EMP DECRYPT" "$(sql "SELECT krel_conf_get_tableinfo('SCOTT', 'EMP')")"
expect "other case" NULL "$(sql "SELECT krel_conf_get_tableinfo('scott', 'EMP')")"
expect "change" 2 "$(sql "SELECT krel_conf_set_tableinfo('SCOTT', 'EMP', 'second')")"
expect "changed" second "$(sql "SELECT krel_conf_get_tableinfo('SCOTT', 'EMP')")"
expect "3071 characters" 1 "$(sql "SELECT krel_conf_set_tableinfo('SCOTT', 'LONG', REPEAT('x', 3071))")"
expect "3071 read whole" 3071 "$(sql "SELECT LENGTH(krel_conf_get_tableinfo('SCOTT', 'LONG'))")"
expect "3072 characters" -2 "$(sql "SELECT krel_conf_set_tableinfo('SCOTT', 'LONG', REPEAT('y', 3072))")"
expect "unchanged" 1 "$(sql "SELECT krel_conf_get_tableinfo('SCOTT', 'LONG') = REPEAT('x', 3071)")"
expect "owner of 65" 0 "$(sql "SELECT krel_conf_set_tableinfo(REPEAT('o', 65), 'T', 'c')")"
expect "null argument" NULL "$(sql "SELECT krel_conf_set_tableinfo('SCOTT', NULL, 'c')")"
# Owner and table follow the name rule of the other setters, and a refused name answers 0 as
# they do: no control byte, no bidirectional format character and no line or paragraph separator
# reaches the audit file.
expect "owner with ESC [2J" 0 "$(sql "SELECT krel_conf_set_tableinfo(X'611b5b324a', 't', 'cmd')")"
expect "table with BEL" 0 "$(sql "SELECT krel_conf_set_tableinfo('o', X'7407', 'cmd')")"
expect "owner with the C1 CSI" 0 "$(sql "SELECT krel_conf_set_tableinfo(X'61c29b324a', 't', 'cmd')")"
expect "owner with a leading blank" 0 "$(sql "SELECT krel_conf_set_tableinfo(' a', 't', 'cmd')")"
expect "owner with U+202E" 0 "$(sql "SELECT krel_conf_set_tableinfo(X'6fe280ae', 't', 'cmd')")"
expect "table with U+2067" 0 "$(sql "SELECT krel_conf_set_tableinfo('o', X'74e281a7', 'cmd')")"
expect "owner with U+061C" 0 "$(sql "SELECT krel_conf_set_tableinfo(X'6fd89c', 't', 'cmd')")"
expect "owner with U+2028" 0 "$(sql "SELECT krel_conf_set_tableinfo(X'6fe280a8', 't', 'cmd')")"
expect "table with U+2029" 0 "$(sql "SELECT krel_conf_set_tableinfo('o', X'74e280a9', 'cmd')")"
expect "delete" 3 "$(sql "SELECT krel_conf_set_tableinfo('SCOTT', 'LONG')")"
expect "nothing to delete" 0 "$(sql "SELECT krel_conf_set_tableinfo('SCOTT', 'LONG')")"
expect "one row in the file" 1 "$(grep -c '^table' "$W/inst/conf/tableinfo.krel")"

# Four clients add ten rows each at once: every add is kept.
pids=()
for c in 1 2 3 4; do
  stmts=""
  for k in $(seq 1 10); do stmts+="SELECT krel_conf_set_tableinfo('P$c', 'T$k', 'cmd $c $k');"; done
  sql "$stmts" >"$W/client$c.out" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || fail "client $p failed"; done
expect "parallel adds" "" "$(cat "$W"/client{1,2,3,4}.out | grep -v -x 1)"
expect "rows after parallel adds" 41 "$(grep -c '^table' "$W/inst/conf/tableinfo.krel")"
expect "a row of each client" "cmd 1 10|cmd 2 5|cmd 3 1|cmd 4 7" "$(sql "SELECT CONCAT_WS('|',
  krel_conf_get_tableinfo('P1', 'T10'), krel_conf_get_tableinfo('P2', 'T5'),
  krel_conf_get_tableinfo('P3', 'T1'), krel_conf_get_tableinfo('P4', 'T7'))")"

# The audit records of these changes, read back through the log reader.
sid=$(login)
text="ADD=table info owner=SCOTT table=EMP"
audit_has "$text" || fail "audit file lacks $text"
audit_has "CHANGE=table info owner=SCOTT table=EMP" || fail "audit file lacks the change"
audit_has "DELETE=table info owner=SCOTT table=LONG" || fail "audit file lacks the delete"
audit_has "Corvaneweb login successful" || fail "audit file lacks the login"
file=$(grep -lF -- "$text" "$W"/inst/log/audit-*.log | head -1)
# Written in order: the login's record is in, so were any of the refused edits'.
expect "no control byte in the audit files" "" \
  "$(LC_ALL=C grep -laP '\x1b|\x07|\xc2\x9b|\xd8\x9c|\xe2\x80[\xa8\xa9]' "$W"/inst/log/audit-*.log)"
day=$(basename "$file" | sed -E 's/^audit-([0-9]{8})-[0-9]+\.log$/\1/')
dashed="${day:0:4}-${day:4:2}-${day:6:2}"
# The day's lines as one text, files in index order (the reader's order); the writer has
# nothing more to write once the records above are in.
all=$(cat "$W"/inst/log/audit-"$day"-*.log)
lines=$(printf '%s\n' "$all" | wc -l)
expect "line count" "$lines" "$(sql "SELECT krel_conf_get_log('$sid', 0, '$day')")"
expect "line count, dashed date" "$lines" "$(sql "SELECT krel_conf_get_log('$sid', 0, '$dashed')")"
n=$(printf '%s\n' "$all" | grep -nF -- "$text" | head -1 | cut -d: -f1)
want=$(printf '%s\n' "$all" | sed -n "${n}p")
got=$(sql "SELECT krel_conf_get_log('$sid', 0, '$day', $((n - 1)))")
expect "audit line read back" "$want" "$got"
case $got in *"$text"*) echo "ok: the line is the add" ;; *) fail "line $n: $got" ;; esac
expect "day without lines" 0 "$(sql "SELECT krel_conf_get_log('$sid', 0, '19990101')")"
expect "past the last line" "" "$(sql "SELECT krel_conf_get_log('$sid', 0, '$day', $lines)")"
expect "no such log type" NULL "$(sql "SELECT krel_conf_get_log('$sid', 1, '$day')")"
expect "bad session" NULL "$(sql "SELECT krel_conf_get_log('$(printf 'f%.0s' {1..64})', 0, '$day')")"
expect "bad session, line" NULL "$(sql "SELECT krel_conf_get_log('$(printf 'f%.0s' {1..64})', 0, '$day', 0)")"

forged='ADD=table info owner=o desc\x3dFORGED group\x3dstatus table=t2 status\x3dok'
audit_has "$forged" || fail "audit file lacks $forged"
file=$(grep -lF -- "$forged" "$W"/inst/log/audit-*.log | head -1)
day=$(basename "$file" | sed -E 's/^audit-([0-9]{8})-[0-9]+\.log$/\1/')
all=$(cat "$W"/inst/log/audit-"$day"-*.log)
n=$(printf '%s\n' "$all" | grep -nF -- "$forged" | head -1 | cut -d: -f1)
want=$(printf '%s\n' "$all" | sed -n "${n}p")
expect "four fields in the file" 4 "$(printf '%s' "$want" | tr -cd = | wc -c)"
# Compared as hexadecimal: the client's batch output doubles backslashes.
expect "the same line read back" "$(printf '%s' "$want" | od -An -tx1 | tr -d ' \n')" \
  "$(sql "SELECT LOWER(HEX(krel_conf_get_log('$sid', 0, '$day', $((n - 1)))))")"

server_end
