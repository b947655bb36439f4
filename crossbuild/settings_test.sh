#!/usr/bin/env bash
# Setting files and keys across the x86-64 and i386 builds, on one install: what one build's
# console saves the other's reads, both ways; the i386 console reads what the x86-64 function
# library saves in its server, and the x86-64 console what the i386 library saves in a 32-bit
# server; a value encrypted by one library decrypts in the other.
#   settings_test.sh KRELCLI MAKE_CONSOLE_KEYS UDF_LIB_DIR I386_BUILD_DIR   (x86-64 programs first)
set -u
x86_cli=$1 make_keys=$2 i386=$4
i386_program() { # TARGET SUBDIR: through its emulator wrapper where that build runs them emulated
  if [ -e "$i386/emulated/$1" ]; then echo "$i386/emulated/$1"; else echo "$i386/$2/$1"; fi
}
i386_cli=$(i386_program krel_cli console)
i386_server=$i386/mariadbd-i386
for f in "$i386_cli" "$i386_server" "$i386/udf/krel_agent_udf.so"; do
  [ -e "$f" ] || { echo "no i386 build in $i386 (missing $f): build it first, as scripts/test.sh does"; exit 77; }
done
. "$(dirname "$0")/../udf/tests/server_common.sh"
server_begin "$3"
. "$(dirname "$0")/../console/tests/console_env.sh"
console_attach "$x86_cli" "$make_keys" "$W" "$W/inst"
trap 'key_manager_end; server_cleanup' EXIT
# The consoles log to a directory of their own: the server's writer thread owns the install's.
mkdir -p "$W/console-log"
sed -e "s|$W/inst/log|$W/console-log|" "$KREL_PLUME_CONF" >"$W/console.xml"
CLI_ENV+=("KREL_PLUME_CONF=$W/console.xml")
cli() { # BUILD, script on stdin: the settings the console exports afterwards, one per line
  CLI=$x86_cli
  [ "$1" = i386 ] && CLI=$i386_cli
  { cat; echo 'EXPORT SETTING'; } | run_cli -start 2>>"$W/cli.err" | sed -n '/^CREATE \|^SET /p'
}
# Both consoles export the same settings, which hold each given line start.
same_settings() { # NAME LINE-START...
  local name=$1 a b want
  shift
  a=$(cli x86-64 </dev/null)
  b=$(cli i386 </dev/null)
  expect "$name: both consoles read the same settings" "$a" "$b"
  for want in "$@"; do
    grep -qF -- "$want" <<<"$a" || fail "$name: no line starting $want in: $a"
  done
}

# Console to console, both ways.
printf 'CREATE POLICY px"seed"fiv\nSET COLUMN scott"emp"sal"px\nSAVE ALL\n' | cli x86-64 >/dev/null
same_settings "x86-64 console saved" 'CREATE POLICY px"' 'SET COLUMN scott"emp"sal"px'
printf 'CREATE POLICY pi"aria"viv"0"0"cfb"hexstring\nSET COLUMN scott"emp"comm"pi\nSAVE ALL\n' | cli i386 >/dev/null
same_settings "i386 console saved" 'CREATE POLICY px"' 'CREATE POLICY pi"' 'SET COLUMN scott"emp"comm"pi'

# The x86-64 function library saves in its server.
create_functions
sid=$(login)
expect "x86-64 SQL: policy pu" 1 "$(sql "SELECT krel_conf_set_policy('$sid', 'pu', 4, 1, 0, 0, 2, 2, 'NULL')")"
expect "x86-64 SQL: binding" 1 "$(sql "SELECT krel_conf_set_column('$sid', 'HR', 'STAFF', 'PAY', 'pu')")"
same_settings "x86-64 library saved" 'CREATE POLICY pu"AES256"VIV"0"0"CBC"HEXSTRING' 'SET COLUMN HR"STAFF"PAY"pu'
enc_x86=$(sql "SELECT data_process_po_ed('pu', 0, 'across builds')")

# The i386 function library in a 32-bit server on the same install saves.
libs=("$i386/udf/krel_agent_udf.so" "$i386/krel/libkrel.so" "$i386/crypto/core/liboxu_cc-3.2.so"
      "$i386/logging/libplume-0.2.so")
W2=$W/b
MARIADB_TEST_SERVER=$i386_server "$server" start "$W2" "${libs[@]}" || { fail "i386 server"; server_end; }
sql2() { "$server" sql "$W2" "$@"; }
expect "the second server is 32-bit" i686 "$(sql2 "SELECT @@version_compile_machine")"
create_functions "$W2"
sid2=$(sql2 "SELECT krel_conf_get_session_id('admin')")
sql2 "SELECT krel_conf_get_auth('$sid2', '$(response "$sid2" "$password")')" >/dev/null
expect "i386 SQL: policy pv" 1 "$(sql2 "SELECT krel_conf_set_policy('$sid2', 'pv', 0, 0, 0, 0, 2, 1, 'NULL')")"
same_settings "i386 library saved" 'CREATE POLICY pv"SEED"FIV"0"0"CBC"BASE64' 'CREATE POLICY pu"'
expect "i386 library decrypts the x86-64 value" "across builds" "$(sql2 "SELECT data_process_po_ed('pu', 1, '$enc_x86')")"
enc_i386=$(sql2 "SELECT data_process_po_ed('pu', 0, 'and back')")
expect "x86-64 library decrypts the i386 value" "and back" "$(sql "SELECT data_process_po_ed('pu', 1, '$enc_i386')")"
"$server" stop "$W2"
server_end
