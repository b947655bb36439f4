#!/usr/bin/env bash
# Tab completion in a real terminal (tmux) walking the parameters of the column and privilege
# commands over tables that the library saved before the console started.
#   walk_test.sh KRELCLI KREL_SETUP MAKE_CONSOLE_KEYS MAKE_CONSOLE_FIXTURE
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/console_env.sh"
console_begin "$1" "$2" "$3"
"$4" || { echo "make_console_fixture failed"; exit 1; }
. "$HERE/tmux_env.sh"
launcher "$W/cli.sh" yes
start "$W/cli.sh"

# The fixture's rows (owner, table, column, policy):
#   hr emp ssn PAY1 / hr emp salary PAY2 / hr payroll iban PAY1 / sales orders card HASH9
# encryption privileges (user, owner, table, column):
#   alice hr emp ssn / alice hr emp salary / alice hr payroll iban / bob sales orders card
# access privileges (ip, user, owner, table, column):
#   10.1.0.5 alice hr emp ssn / 10.1.0.5 carol hr emp salary / 10.1.0.7 bob sales orders card
# A listing shows each candidate with the character a completion would append after it.
type_keys() { tmx send-keys -l -- "$1"; }
fresh_line() { tmx send-keys C-u; wait_prompt; check "$1: line cleared" 0 $?; }

# SET COLUMN: owners (each once), tables of the owner, no list for the column, policy ids.
type_keys 'SET COLUMN '
expect_list "SET COLUMN: owners" 'hr"' 'sales"'
type_keys 'h'; tmx send-keys Tab
expect_line "SET COLUMN: owner completed, separator appended" 'SET COLUMN hr"'
expect_list "SET COLUMN: tables of hr" 'emp"' 'payroll"'
type_keys 'e'; tmx send-keys Tab
expect_line "SET COLUMN: table completed" 'SET COLUMN hr"emp"'
type_keys 'bonus'; tmx send-keys Tab; type_keys '"'
expect_line "SET COLUMN: the column offers nothing" 'SET COLUMN hr"emp"bonus"'
expect_list "SET COLUMN: policy ids" HASH9 PAY1 PAY2
type_keys 'P'; tmx send-keys Tab
expect_line "SET COLUMN: common part of two ids" 'SET COLUMN hr"emp"bonus"PAY'
expect_list "SET COLUMN: ids beginning with PAY" PAY1 PAY2
tmx send-keys BSpace BSpace BSpace; type_keys 'H'; tmx send-keys Tab; type_keys '|'
expect_line "SET COLUMN: last parameter, nothing appended" 'SET COLUMN hr"emp"bonus"HASH9|'
fresh_line "SET COLUMN"

# DELETE COLUMN and SHOW COLUMN: owner, table and column.
type_keys 'DELETE COLUMN '
expect_list "DELETE COLUMN: owners" 'hr"' 'sales"'
type_keys 'h'; tmx send-keys Tab
type_keys 'e'; tmx send-keys Tab
expect_line "DELETE COLUMN: owner and table" 'DELETE COLUMN hr"emp"'
expect_list "DELETE COLUMN: columns of hr.emp" salary ssn
expect_line "DELETE COLUMN: their common part" 'DELETE COLUMN hr"emp"s'
type_keys 's'; tmx send-keys Tab; type_keys '|'
expect_line "DELETE COLUMN: column completed, nothing appended" 'DELETE COLUMN hr"emp"ssn|'
fresh_line "DELETE COLUMN"
type_keys 'show column s'
tmx send-keys Tab
expect_line "SHOW COLUMN: owner" 'show column sales"'
tmx send-keys Tab
expect_line "SHOW COLUMN: the only table, right after the quote" 'show column sales"orders"'
tmx send-keys Tab
expect_line "SHOW COLUMN: the only column" 'show column sales"orders"card'
fresh_line "SHOW COLUMN"

# DELETE PRIV ENC: user, owner, table and column from the encryption privileges.
type_keys 'DELETE PRIV ENC '
expect_list "DELETE PRIV ENC: users" 'alice"' 'bob"'
type_keys 'a'; tmx send-keys Tab
expect_line "DELETE PRIV ENC: user" 'DELETE PRIV ENC alice"'
tmx send-keys Tab
expect_line "DELETE PRIV ENC: alice's only owner" 'DELETE PRIV ENC alice"hr"'
expect_list "DELETE PRIV ENC: tables" 'emp"' 'payroll"'
type_keys 'p'; tmx send-keys Tab
tmx send-keys Tab; type_keys '|'
expect_line "DELETE PRIV ENC: table and column, nothing after the last" \
  'DELETE PRIV ENC alice"hr"payroll"iban|'
fresh_line "DELETE PRIV ENC"

# SET PRIV ACCESS: ip, user, owner, table and column from the access privileges, then no
# list for the switch.
type_keys 'SET PRIV ACCESS '
tmx send-keys Tab
expect_line "SET PRIV ACCESS: common part of the addresses" 'SET PRIV ACCESS 10.1.0.'
expect_list "SET PRIV ACCESS: addresses" '10\.1\.0\.5"' '10\.1\.0\.7"'
type_keys '5'; tmx send-keys Tab
expect_list "SET PRIV ACCESS: users from 10.1.0.5" 'alice"' 'carol"'
type_keys 'c'; tmx send-keys Tab
tmx send-keys Tab
tmx send-keys Tab
tmx send-keys Tab
expect_line "SET PRIV ACCESS: user, owner, table and column" \
  'SET PRIV ACCESS 10.1.0.5"carol"hr"emp"salary"'
tmx send-keys Tab; type_keys '1'
expect_line "SET PRIV ACCESS: the switch offers nothing" \
  'SET PRIV ACCESS 10.1.0.5"carol"hr"emp"salary"1'
fresh_line "SET PRIV ACCESS"

# Policy ids of DELETE POLICY.
type_keys 'DELETE POLICY '
expect_list "DELETE POLICY: ids" HASH9 PAY1 PAY2
fresh_line "DELETE POLICY"
type_keys 'QUIT'; tmx send-keys Enter
expect_screen "QUIT gives status 0" "STATUS=0"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all walk checks passed"
