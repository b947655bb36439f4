#!/usr/bin/env bash
# The console and the function library in a real MariaDB server on one install, each reading
# and writing the setting files on its own: what one saves the other reads; a save over the
# other's newer file is refused; a policy set that would orphan a column bound through SQL
# after the console loaded is refused; every query rule SQL stores is exported, replays into a
# fresh install and exports the same there, and lines of an older export replay to SQL's rules.
#   server_console.sh KRELCLI MAKE_CONSOLE_KEYS UDF_LIB_DIR
set -u
cli=$1 make_keys=$2
. "$(dirname "$0")/../../udf/tests/server_common.sh"
server_begin "$3"
. "$(dirname "$0")/console_env.sh"
console_attach "$cli" "$make_keys" "$W" "$W/inst"
trap 'key_manager_end; server_cleanup' EXIT
# The console logs to a directory of its own: the server's writer thread owns the install's.
mkdir -p "$W/console-log"
sed -e "s|$W/inst/log|$W/console-log|" "$KREL_PLUME_CONF" >"$W/console.xml"
CLI_ENV+=("KREL_PLUME_CONF=$W/console.xml")
console_records() { cat "$W"/console-log/audit-*.log 2>/dev/null | grep -cF -- "$1"; }
wait_console_record() { # TEXT COUNT [PID]: bounded; ends early when that console has exited
  for _ in $(seq 1 4500); do
    [ "$(console_records "$1")" -ge "$2" ] && return 0
    [ -n "${3:-}" ] && ! kill -0 "$3" 2>/dev/null && break
    sleep 0.1
  done
  [ "$(console_records "$1")" -ge "$2" ]
}
body() { local o=${1#*$'\nLogin to start CLI.\n'}; printf '%s' "$o"; }

create_functions
sid=$(login)

# SQL makes two policies: the policy file's backup now holds P0 alone.
expect "SQL: policy P0" 1 "$(sql "SELECT krel_conf_set_policy('$sid', 'P0', 4, 1, 0, 0, 2, 2, 'NULL')")"
expect "SQL: policy P" 1 "$(sql "SELECT krel_conf_set_policy('$sid', 'P', 0, 0, 0, 0, 2, 1, 'NULL')")"

# Console A loads both, then SQL binds a column to P.
mkfifo "$W/a.in"
env "${CLI_ENV[@]}" "$CLI" -start <"$W/a.in" >"$W/a.out" 2>"$W/a.err" 3<<<"$CONSOLE_PW" &
apid=$!
exec 4>"$W/a.in"
wait_console_record "CLI batch mode" 1 "$apid"
expect "console A started" 0 $?
if ! kill -0 "$apid" 2>/dev/null; then  # nothing reads the pipe any more
  cat "$W/a.out" "$W/a.err"
  exit 1
fi
expect "SQL: bind a column to P" 1 "$(sql "SELECT krel_conf_set_column('$sid', 'SCOTT', 'EMP', 'SAL', 'P')")"

# A's copy of the set without P (the backup) must not be saved over the binding.
cp "$W/inst/conf/policy.krel" "$W/policy.before"
printf 'RECOVER POLICY\nSAVE POLICY\nSAVE COLUMN\nRELOAD ALL\nEXPORT SETTING\n' >&4
exec 4>&-
wait "$apid"
expect "console A: status" 3 $?
out=$(body "$(cat "$W/a.out")")
expected=$'RECOVER POLICY \nSAVE POLICY \nWARNING!!! The policies you use does not exist in new policy info.\nerror: \nUsage : SAVE POLICY\nSAVE COLUMN \nWARNING!!! ColumnInfo Settings have been changed. Saving cancelled.\nRELOAD ALL \nCREATE POLICY P0"AES256"VIV"0"0"CBC"HEXSTRING\nCREATE POLICY P"SEED"FIV"0"0"CBC"BASE64\nSET COLUMN SCOTT"EMP"SAL"P\nSET LOG FLAG 1"1"1\nSET ENV ACCESS ALLOW\nSET ENV DECRYPT DENY ERROR\nSET ENV DOUBLE ENCRYPT ERROR'
expect "console A: refused, reloaded, shows what SQL saved" "$expected" "$out"
expect "the binding's policy is still on disk" "P" "$(sql "SELECT krel_conf_get_column('$sid', 'SCOTT', 'EMP', 'SAL')")"
expect "SQL still sees two policies" 2 "$(sql "SELECT krel_conf_get_policy('$sid')")"

# What the console saves, SQL reads: SQL unbinds, the console brings the binding back from the
# column file's backup and saves it.
expect "SQL: unbind" 3 "$(sql "SELECT krel_conf_set_column('$sid', 'SCOTT', 'EMP', 'SAL')")"
expect "SQL: no column" 0 "$(sql "SELECT krel_conf_get_column('$sid')")"
o=$(printf 'RECOVER COLUMN\nSAVE COLUMN\n' | run_cli -start 2>&1)
expect "console B: status" 0 $?
expect "console B: output" $'RECOVER COLUMN \nSAVE COLUMN ' "$(body "$o")"
expect "SQL: the binding is back" "1 P" "$(sql "SELECT CONCAT(krel_conf_get_column('$sid'), ' ', krel_conf_get_column('$sid', 'SCOTT', 'EMP', 'SAL'))")"

# One rule for names on both sides: SQL refuses a 0x01 byte as the console does, so EXPORT
# SETTING never meets a row its replay would refuse.
expect "SQL: 0x01 in an owner refused" 0 "$(sql "SELECT krel_conf_set_column('$sid', CONCAT('o', CHAR(1)), 'EMP', 'SAL', 'P')")"
expect "SQL: 0x01 in a user refused" 0 "$(sql "SELECT krel_conf_set_encpriv('$sid', CONCAT('u', CHAR(1)), 'SCOTT', 'EMP', 'SAL', 1, 1)")"
expect "SQL: 0x01 in an IP refused" 0 "$(sql "SELECT krel_conf_set_accepriv('$sid', CONCAT('10.0.0.1', CHAR(1)), 'u', 'SCOTT', 'EMP', 'SAL', 1)")"
expect "SQL: ESC in a column refused" 0 "$(sql "SELECT krel_conf_set_column('$sid', 'o', 'EMP', CONCAT('S', CHAR(27), '[2J'), 'P')")"
expect "SQL: a plain user" 1 "$(sql "SELECT krel_conf_set_encpriv('$sid', 'u', 'SCOTT', 'EMP', 'SAL', 1, 0)")"
expect "SQL: a rule without thread type" 1 "$(sql "SELECT krel_conf_set_querypriv('$sid', 'SELECT', '^select', 'NULL', 'NULL', 1)")"
# Every rule SQL stores goes through the export: empty patterns, quotes (with commas, in a row,
# alone, at the edges), parentheses, blanks at the edges, a text that looks like the end of the
# line. A tab is refused, as in names.
rule() { expect "SQL: rule $1" 1 "$(sql "SELECT krel_conf_set_querypriv('$sid', $2)")"; }
rule "with a quote and a comma" "'UPDATE', 'SET a=1, b=\"[0-9]+\"', 'SELECT', 'x|y', 0"
rule "with an empty main pattern" "'INSERT', 'NULL', 'CALL', '^call p[(]1, 2[)]\$', 1"
rule "with quotes in a row and at the edges" "'DELETE', '\"\"', 'SELECT', ' \"q\" ', 1"
rule "with a lone quote" "'REPLACE', '\"', 'SELECT', 'NULL', 0"
rule "like a line end" "'CALL', 'x\", NULL,\"\", 1 [)]', 'NULL', 'NULL', 1"
rule "with blanks at the edges" "'SELECT', ' (a), [)] [(]b ', 'NULL', 'NULL', 1"
expect "SQL: a rule with a tab refused" 0 \
  "$(sql "SELECT krel_conf_set_querypriv('$sid', 'SELECT', CONCAT(CHAR(9), 'a'), 'NULL', 'NULL', 1)")"
o=$(echo 'EXPORT SETTING' | run_cli -start 2>"$W/export.err")
expect "console: export status" 0 $?
expect "console: nothing refused" "" "$(cat "$W/export.err")"
printf '%s\n' "$(body "$o")" >"$W/a.txt"
expect "console: the rows SQL made" 'SET COLUMN SCOTT"EMP"SAL"P
SET PRIV ENC u"SCOTT"EMP"SAL"1"0
SET PRIV QUERY ( SELECT, "^select", NULL,"", 1 )
SET PRIV QUERY ( UPDATE, "SET a=1, b=""[0-9]+""", SELECT,"x|y", 0 )
SET PRIV QUERY ( INSERT, "", CALL,"^call p[(]1, 2[)]$", 1 )
SET PRIV QUERY ( DELETE, """""", SELECT," ""q"" ", 1 )
SET PRIV QUERY ( REPLACE, """", SELECT,"", 0 )
SET PRIV QUERY ( CALL, "x"", NULL,"""", 1 [)]", NULL,"", 1 )
SET PRIV QUERY ( SELECT, " (a), [)] [(]b ", NULL,"", 1 )' \
  "$(grep -E '^SET (COLUMN|PRIV)' "$W/a.txt")"

# Replayed into a fresh install (its own keys and files, the same key manager segment), the
# export comes back byte for byte.
B=$W/instB
KREL_ADMIN_PASSWORD=$password "$setup" "$B" >/dev/null
printf '[COMMON]\nSHM_KEY=%s\n' "$SHM_KEY" >>"$B/krelserver.cfg"
"$MAKE_KEYS" "$B/key" "$SITE_PW" "$CONSOLE_PW" >/dev/null
o=$( (cat "$W/a.txt"; echo 'SAVE ALL') | KREL_INST_HOME=$B run_cli -start 2>&1)
expect "fresh install: replay status" 0 $?
o=$(echo 'EXPORT SETTING' | KREL_INST_HOME=$B run_cli -start 2>&1)
expect "fresh install: export status" 0 $?
printf '%s\n' "$(body "$o")" >"$W/b.txt"
cmp "$W/a.txt" "$W/b.txt"
expect "fresh install: the same export, byte for byte" 0 $?

# Lines of an older export, with an empty pattern written as two quotes or bare, replay to the
# rules SQL names the same way: SQL finds and removes each.
old_lines='SET PRIV QUERY ( SELECT, "^old$", NULL,"", 1 )
SET PRIV QUERY ( UPDATE, "a ""q"", (b)", DELETE,"", 0 )
SET PRIV QUERY ( INSERT, "^cur$", NULL,, 1 )'
o=$( (printf '%s\n' "$old_lines"; echo 'SAVE PRIV QUERY') | run_cli -start 2>&1)
expect "older export lines replay" 0 $?
expect "SQL: the two-quote empty pattern's rule" 3 "$(sql "SELECT krel_conf_set_querypriv('$sid', 'SELECT', '^old$', 'NULL', 'NULL')")"
p='a "q", (b)'
expect "SQL: the rule with doubled quotes" 3 "$(sql "SELECT krel_conf_set_querypriv('$sid', 'UPDATE', '$p', 'DELETE', 'NULL')")"
expect "SQL: the bare empty pattern's rule" 3 "$(sql "SELECT krel_conf_set_querypriv('$sid', 'INSERT', '^cur$', 'NULL', 'NULL')")"

server_end
