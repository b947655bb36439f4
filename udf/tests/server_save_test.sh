#!/usr/bin/env bash
# Refused saves and arguments inside a real MariaDB server: SQL integers wider than 32 bits are
# refused (never stored as their low 32 bits), and a setting file that cannot be loaded is named
# once in the server's error log and in the audit log.
#   server_save_test.sh LIB_DIR
. "$(dirname "$0")/server_common.sh"
server_begin "$1"

create_functions
sid=$(login)

expect "encPos 99999999999 refused" 0 "$(sql "SELECT krel_conf_set_policy('$sid', 'pb', 3, 0, 99999999999, 0, 2, 1, 'NULL')")"
expect "encPos 4294967297 refused" 0 "$(sql "SELECT krel_conf_set_policy('$sid', 'pb', 3, 0, 4294967297, 0, 2, 1, 'NULL')")"
expect "nothing stored" 0 "$(sql "SELECT krel_conf_get_policy('$sid')")"
expect "in range" 1 "$(sql "SELECT krel_conf_set_policy('$sid', 'pa', 3, 0, 2147483647, 0, 2, 1, 'NULL')")"
expect "stored whole" 2147483647 "$(sql "SELECT krel_conf_get_policy('$sid', 'pa', 2)")"
expect "mode 2^32 encrypts nothing" 0 "$(sql "SELECT LENGTH(data_process_po_ed('pa', 4294967296, 'value'))")"
expect "mode 0 encrypts" 1 "$(sql "SELECT LENGTH(data_process_po_ed('pa', 0, 'value')) > 0")"

# A damaged column file: every session-checked call answers NULL, and says why once.
column="$W/inst/conf/column.krel"
cp "$column" "$W/column.good"
printf 'damaged\nfile\n' >"$column"
for _ in 1 2 3; do expect "refused while damaged" NULL "$(sql "SELECT krel_conf_get_policy('$sid')")"; done
expect "named once in the error log" 1 "$(grep -cF "setting file $column cannot be loaded: no checksum line" "$W/run/err.log")"
audit_has "setting file cannot be loaded: no checksum line" || fail "no ERROR audit record of the damaged file"
cp "$W/column.good" "$column"
expect "mended" 1 "$(sql "SELECT krel_conf_get_policy('$sid')")"

server_end
