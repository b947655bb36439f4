#!/usr/bin/env bash
# The main job on one machine: install the packages, build, create a throwaway install, start
# a private MariaDB server with the function library, and drive it as the web administration
# console does, in SQL. Nothing is left running; the install is removed at the end.
#   bash scripts/demo.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-demo"
server="$repo/scripts/mariadb-test-server.sh"
PY=/usr/bin/python3

say() { printf '\n== %s\n' "$*"; }

say "Installing the Debian packages (skipped when present)"
bash "$repo/scripts/install-deps.sh"

say "Building the function library, libkrel, krel_setup, certmill and the key manager (Release) in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREL_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target krel_agent_udf krel_setup certmill krel_keyserv >/dev/null
export KREL_KEYSERV="$build/keyserv/krel_keyserv"
keyserv_running=0

W=$(mktemp -d /tmp/krel-demo.XXXXXX) # short: the server's socket lives here
cleanup() {
  if [ "$keyserv_running" = 1 ]; then "$repo/scripts/keyserv-test.sh" stop "$W/inst" || true; fi
  say "Stopping the server and removing $W"
  "$server" stop "$W" || true
  rm -rf "$W"
}
trap cleanup EXIT

password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
say "Creating a throwaway install in $W/inst with the first administrator 'admin' (random password)"
KREL_ADMIN_PASSWORD=$password "$build/krel/krel_setup" "$W/inst"
export KREL_INST_HOME="$W/inst"
# The audit log is written by a writer thread inside the server.
sed -e 's|<logq storage="posix-shm" sync="sem"/>|<logq storage="mem" sync="cond"/>|' \
    -e 's|<plumed name="process"/>|<plumed name="thread"/>|' "$W/inst/conf/plume.xml" >"$W/inst/conf/plume-server.xml"
export KREL_PLUME_CONF="$W/inst/conf/plume-server.xml"

say "Starting a private MariaDB server with krel_agent_udf.so in its plugin directory"
"$server" start "$W" "$build/udf/krel_agent_udf.so" "$build/krel/libkrel.so" \
    "$build/crypto/core/liboxu_cc-3.2.so" "$build/logging/libplume-0.2.so"

sql() {
  printf '  sql> %s\n' "$1" >&2
  local out
  out=$("$server" sql "$W" "$1")
  [ -z "$out" ] || printf '       %s\n' "$out" >&2
  printf '%s' "$out"
}

say "Creating the SQL functions"
for f in krel_conf_get_session_id krel_conf_get_policy krel_conf_get_env krel_conf_get_log_flag \
         krel_conf_get_column krel_conf_get_encpriv krel_conf_get_accepriv krel_conf_get_querypriv \
         hash_b64_data data_process_po_ed; do
  sql "CREATE FUNCTION $f RETURNS STRING SONAME 'krel_agent_udf.so'" >/dev/null
done
for f in krel_conf_get_auth krel_conf_check_session_auth krel_conf_set_passwd krel_conf_set_policy \
         krel_conf_get_kms_mode krel_conf_set_kms_mode krel_conf_get_policy_for_kms krel_conf_set_env \
         krel_conf_set_log_flag krel_conf_set_column krel_conf_set_encpriv krel_conf_set_accepriv \
         krel_conf_set_querypriv; do
  sql "CREATE FUNCTION $f RETURNS INTEGER SONAME 'krel_agent_udf.so'" >/dev/null
done

say "Web console session: obtain a session id"
sid=$(sql "SELECT krel_conf_get_session_id('admin')")

say "Login response as the web console computes it: hex(SHA-256(hex(SHA-256(session)) + check text))"
response=$("$PY" -c 'import hashlib,sys
h=lambda t: hashlib.sha256(t.encode()).hexdigest()
print(h(h(sys.argv[1]) + h(sys.argv[2])))' "$sid" "$password")
echo "  response $response"
t=$(sql "SELECT krel_conf_get_auth('$sid', '$response')")
[ "${t:-0}" -gt 0 ] || { echo "login failed: $t"; exit 1; }
echo "  logged in at $(date -d "@$t")"

say "Creating a SEED and an AES256 policy (1 = created)"
[ "$(sql "SELECT krel_conf_set_policy('$sid', 'demoSeed', 0, 0, 0, 0, 2, 1, 'NULL')")" == 1 ]
[ "$(sql "SELECT krel_conf_set_policy('$sid', 'demoAes256', 4, 1, 0, 0, 2, 2, 'NULL')")" == 1 ]

say "Reading them back: count, then name, algorithm, IV mode, block mode, encoding per row"
n=$(sql "SELECT krel_conf_get_policy('$sid')")
for r in $(seq 0 $((n - 1))); do
  sql "SELECT CONCAT_WS(' ', krel_conf_get_policy('$sid', $r, 0), krel_conf_get_policy('$sid', $r, 1),
       krel_conf_get_policy('$sid', $r, 2), krel_conf_get_policy('$sid', $r, 5), krel_conf_get_policy('$sid', $r, 6))" >/dev/null
done

say "Binding column shop.customer.card to demoAes256 (1 = bound) and reading it back"
[ "$(sql "SELECT krel_conf_set_column('$sid', 'shop', 'customer', 'card', 'demoAes256')")" == 1 ]
sql "SELECT krel_conf_get_column('$sid', 'shop', 'customer', 'card')" >/dev/null

say "Privileges: user clerk may encrypt but not decrypt the column; only from 10.0.0.5"
[ "$(sql "SELECT krel_conf_set_encpriv('$sid', 'clerk', 'shop', 'customer', 'card', 1, 0)")" == 1 ]
[ "$(sql "SELECT krel_conf_set_accepriv('$sid', '10.0.0.5', 'clerk', 'shop', 'customer', 'card', 1)")" == 1 ]
sql "SELECT CONCAT_WS(' ', krel_conf_get_encpriv('$sid', 'clerk', 'shop', 'customer', 'card', 0),
     krel_conf_get_encpriv('$sid', 'clerk', 'shop', 'customer', 'card', 1))" >/dev/null

say "Query rule: SELECT statements on the customer table may decrypt (1 = added), as the rule line"
[ "$(sql "SELECT krel_conf_set_querypriv('$sid', 'SELECT', 'FROM customer', 'NULL', 'NULL', 1)")" == 1 ]
sql "SELECT krel_conf_get_querypriv('$sid', 0)" >/dev/null

say "Encrypting and decrypting a value through SQL under demoAes256 (stored as hex text)"
enc=$(sql "SELECT data_process_po_ed('demoAes256', 0, '4111-1111-1111-1111')")
[ -n "$enc" ]
[ "$(sql "SELECT data_process_po_ed('demoAes256', 1, '$enc')")" == "4111-1111-1111-1111" ]
sql "SELECT hash_b64_data('4111-1111-1111-1111', 'SHA256')" >/dev/null

say "Removing the rule, the privileges and the binding (3 = removed)"
sql "SELECT krel_conf_set_querypriv('$sid', 'SELECT', 'FROM customer', 'NULL', 'NULL')" >/dev/null
sql "SELECT krel_conf_set_accepriv('$sid', '10.0.0.5', 'clerk', 'shop', 'customer', 'card')" >/dev/null
sql "SELECT krel_conf_set_encpriv('$sid', 'clerk', 'shop', 'customer', 'card')" >/dev/null
sql "SELECT krel_conf_set_column('$sid', 'shop', 'customer', 'card')" >/dev/null

say "Key-management modes: refused while local policies exist (-3), disable discards them, then cached (2)"
sql "SELECT krel_conf_set_kms_mode('$sid', 2)" >/dev/null
sql "SELECT krel_conf_set_kms_mode('$sid', 0)" >/dev/null
sql "SELECT krel_conf_set_kms_mode('$sid', 2)" >/dev/null
[ "$(sql "SELECT krel_conf_get_kms_mode('$sid')")" == 2 ]
sql "SELECT krel_conf_set_kms_mode('$sid', 0)" >/dev/null

say "Key pairs for the site, the console and the database (certmill -a, passwords on standard input)"
keypw() { head -c 9 /dev/urandom | od -An -tx1 | tr -d ' \n' | sed 's/^/Kp1-/'; }
site_pw=$(keypw) console_pw=$(keypw) db_pw=$(keypw)
printf '%s\n%s\n%s\n%s\n%s\n%s\n' "$site_pw" "$site_pw" "$console_pw" "$console_pw" "$db_pw" "$db_pw" |
  "$build/certmill/certmill" -a -L -s -p "$W/inst/key" -N Demo -B DEMODB >/dev/null

say "Starting the key manager on loopback, one agent fetches the DB key pair, stopping it"
port=$("$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[COMMON]\nLISTEN_IP=127.0.0.1\nLISTEN_PORT=%s\n' "$port" >"$W/inst/krelserver.cfg"
"$repo/scripts/keyserv-test.sh" start "$W/inst"
keyserv_running=1
"$PY" "$repo/keyserv/tests/agent.py" 127.0.0.1 "$port" "$W/inst" 1 | sed 's/^/  agent: /'
"$repo/scripts/keyserv-test.sh" stop "$W/inst"
keyserv_running=0

say "Audit log of the session"
sleep 1
cat "$W"/inst/log/*.log 2>/dev/null | sed 's/^/  /' || echo "  (no audit file)"

say "Done"
