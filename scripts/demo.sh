#!/usr/bin/env bash
# The main job on one machine, following the README's deployment steps: install the packages,
# build and install into a throwaway prefix, create a throwaway install, start a private MariaDB
# server on the installed plugin directory, create the functions from the installed SQL file and
# drive them as the web administration console does; then the installed certmill, krel_keyserv
# and krel_cli. Nothing is left running; the prefix and the install are removed at the end.
#   bash scripts/demo.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-demo"
server="$repo/scripts/mariadb-test-server.sh"
PY=/usr/bin/python3

say() { printf '\n== %s\n' "$*"; }

say "Installing the Debian packages the demo needs (skipped when present)"
bash "$repo/scripts/install-deps.sh" --demo

W=$(mktemp -d /tmp/krel-demo.XXXXXX) # short: the server's socket lives here
prefix=$W/prefix
keyserv_running=0
cli_pid=""
# The key manager's stop; its PID file outlives the daemon, so it goes too when it names ours.
stop_keyserv() {
  local pid
  pid=$(sed -n 's/^pid=//p' "$W/inst/keyserv.run" 2>/dev/null)
  keyserv_running=0
  "$repo/scripts/keyserv-test.sh" stop "$W/inst" || return 1
  if [ -n "$pid" ] && [ "$(cat /tmp/pid_ora 2>/dev/null)" = "$pid" ]; then rm -f /tmp/pid_ora; fi
}
cleanup() {
  exec 4>&- 2>/dev/null || true
  if [ -n "$cli_pid" ]; then kill "$cli_pid" 2>/dev/null || true; wait "$cli_pid" 2>/dev/null || true; fi
  if [ "$keyserv_running" = 1 ]; then stop_keyserv || true; fi
  say "Stopping the server and removing $W"
  "$server" stop "$W" || true
  rm -rf "$W"
}
trap cleanup EXIT

# The README's deployment steps, with a throwaway prefix and plugin directory.
say "Building every deliverable (Release) in $build and installing it into $prefix"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREL_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DKREL_PLUGIN_DIR="$prefix/lib/mysql/plugin" >/dev/null
cmake --build "$build" -j4 >/dev/null
cmake --install "$build" >/dev/null
bin=$prefix/bin
(cd "$prefix" && find . -type f -not -path './include/*' | sort | sed 's|^\./|  |')
export KREL_KEYSERV="$bin/krel_keyserv"
export OXU_CC_HMAC_PATH="$prefix/lib"

password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
say "Creating a throwaway install in $W/inst with the first administrator 'admin' (random password)"
KREL_ADMIN_PASSWORD=$password "$bin/krel_setup" "$W/inst"
export KREL_INST_HOME="$W/inst"
# The audit log is written by a writer thread inside the server.
sed -e 's|<logq storage="posix-shm" sync="sem"/>|<logq storage="mem" sync="cond"/>|' \
    -e 's|<plumed name="process"/>|<plumed name="thread"/>|' "$W/inst/conf/plume.xml" >"$W/inst/conf/plume-server.xml"
export KREL_PLUME_CONF="$W/inst/conf/plume-server.xml"

say "Starting a private MariaDB server on the installed plugin directory"
MARIADB_TEST_PLUGIN_DIR="$prefix/lib/mysql/plugin" "$server" start "$W"

sql() {
  printf '  sql> %s\n' "$1" >&2
  local out
  out=$("$server" sql "$W" "$1")
  [ -z "$out" ] || printf '       %s\n' "$out" >&2
  printf '%s' "$out"
}

say "Creating the SQL functions from the installed file"
sql "source $prefix/share/krel/krel_agent_udf.sql" >/dev/null
[ "$(sql "SELECT COUNT(*) FROM mysql.func WHERE dl = 'krel_agent_udf.so'")" = 32 ]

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
keypw() { "$PY" "$repo/scripts/key-password.py"; }
site_pw=$(keypw) console_pw=$(keypw) db_pw=$(keypw)
printf '%s\n%s\n%s\n%s\n%s\n%s\n' "$site_pw" "$site_pw" "$console_pw" "$console_pw" "$db_pw" "$db_pw" |
  "$bin/certmill" -a -L -s -p "$W/inst/key" -N Demo -B DEMODB >/dev/null

say "Starting the key manager on loopback (it stays up for the console); one agent fetches the DB key pair"
port=$("$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[COMMON]\nLISTEN_IP=127.0.0.1\nLISTEN_PORT=%s\n' "$port" >"$W/inst/krelserver.cfg"
"$repo/scripts/keyserv-test.sh" start "$W/inst"
keyserv_running=1
# Status 2 is the launcher's success; the daemon's trace lines go to the file of its standard error.
grep -v '^$' "$W/inst/keyserv.out" | sed 's/^/  krel_keyserv: /'
head -n 4 "$W/inst/keyserv.err" | sed 's/^/  krel_keyserv trace: /'
"$PY" "$repo/keyserv/tests/agent.py" 127.0.0.1 "$port" "$W/inst" 1 | sed 's/^/  agent: /'

# The console krel_cli in batch mode: commands on standard input, the console key pair's
# password on descriptor 3 (never on the command line), started in $W so that no key pair in
# the caller's directory is picked up. It logs to a directory of its own: the server's writer
# thread owns the install's.
mkdir -p "$W/console-log"
sed -e "s|$W/inst/log|$W/console-log|" "$W/inst/conf/plume-server.xml" >"$W/console.xml"
console() { # INSTALL PLUME_CONF PASSWORD < commands
  (cd "$W" && KREL_INST_HOME=$1 KREL_PLUME_CONF=$2 KREL_PASSWORD_FD=3 "$bin/krel_cli" -start 3<<<"$3")
}
body() { local o=${1#*$'\nLogin to start CLI.\n'}; printf '%s\n' "$o"; }
show() { sed 's/^/  console: /'; }
records() { cat "$W"/console-log/*.log 2>/dev/null | grep -cF -- "$1" || true; }

say "Console in batch mode on the same install: create a policy, bind a column, SAVE ALL"
out=$(console "$W/inst" "$W/console.xml" "$console_pw" <<'EOF'
CREATE POLICY cliAria"ARIA256"FIV"0"0"CBC"BASE64
SET COLUMN shop"orders"total"cliAria
SAVE ALL
EOF
) || { printf '%s\n' "$out"; exit 1; }
body "$out" | show

say "SQL reads what the console saved"
[ "$(sql "SELECT krel_conf_get_column('$sid', 'shop', 'orders', 'total')")" == cliAria ]
n=$(sql "SELECT krel_conf_get_policy('$sid')")
found=0
for r in $(seq 0 $((n - 1))); do
  [ "$(sql "SELECT krel_conf_get_policy('$sid', $r, 0)")" == cliAria ] && found=1
done
[ "$found" = 1 ]

say "A long-lived console loads the settings; then SQL lets clerk encrypt and decrypt shop.orders.total"
before=$(records "CLI batch mode")
mkfifo "$W/cli.in"
console "$W/inst" "$W/console.xml" "$console_pw" <"$W/cli.in" >"$W/cli.out" 2>&1 &
cli_pid=$!
exec 4>"$W/cli.in"
for _ in $(seq 1 600); do
  [ "$(records "CLI batch mode")" -gt "$before" ] && break
  sleep 0.1
done
[ "$(records "CLI batch mode")" -gt "$before" ] || { echo "the console did not start"; cat "$W/cli.out"; exit 1; }
[ "$(sql "SELECT krel_conf_set_encpriv('$sid', 'clerk', 'shop', 'orders', 'total', 1, 1)")" == 1 ]

say "The console's SAVE PRIV ENC is refused (the file changed under it); RELOAD, then SHOW shows SQL's change"
printf 'SAVE PRIV ENC\nRELOAD PRIV ENC\nSHOW PRIV ENC\n' >&4
exec 4>&-
st=0
wait "$cli_pid" || st=$?
cli_pid=""
out=$(body "$(cat "$W/cli.out")")
printf '%s\n' "$out" | show
echo "  console status $st (3: a save was refused)"
[ "$st" = 3 ]
grep -q "^WARNING!!! .*Settings have been changed. Saving cancelled." <<<"$out"
sed -n '/^RELOAD PRIV ENC/,$p' <<<"$out" | grep -q '^|clerk *|shop *|orders *|total *|Yes *|Yes *|$'

say "Export, replay into a second install, export again"
out=$(echo 'EXPORT SETTING' | console "$W/inst" "$W/console.xml" "$console_pw") || { printf '%s\n' "$out"; exit 1; }
body "$out" >"$W/a.txt"
show <"$W/a.txt"
B=$W/instB
KREL_ADMIN_PASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n') "$bin/krel_setup" "$B" >/dev/null
site_pw_b=$(keypw) console_pw_b=$(keypw) db_pw_b=$(keypw)
printf '%s\n%s\n%s\n%s\n%s\n%s\n' "$site_pw_b" "$site_pw_b" "$console_pw_b" "$console_pw_b" "$db_pw_b" "$db_pw_b" |
  KREL_INST_HOME=$B "$bin/certmill" -a -L -s -p "$B/key" -N DemoB -B DEMODB >/dev/null
# Install B reaches the same key manager segment.
seg=$(sed -n 's/^id=//p' "$W/inst/keyserv.run")
printf '[COMMON]\nSHM_KEY=%s\n' "$(ipcs -m | awk -v id="$seg" '$2 == id {print $1}')" >>"$B/krelserver.cfg"
sed -e 's|<logq storage="posix-shm" sync="sem"/>|<logq storage="mem" sync="cond"/>|' \
    -e 's|<plumed name="process"/>|<plumed name="thread"/>|' "$B/conf/plume.xml" >"$B/conf/plume-thread.xml"
out=$( (cat "$W/a.txt"; echo 'SAVE ALL') | console "$B" "$B/conf/plume-thread.xml" "$console_pw_b") ||
  { printf '%s\n' "$out"; exit 1; }
echo "  replayed $(wc -l <"$W/a.txt") lines into $B and saved"
out=$(echo 'EXPORT SETTING' | console "$B" "$B/conf/plume-thread.xml" "$console_pw_b") || { printf '%s\n' "$out"; exit 1; }
body "$out" >"$W/b.txt"
cmp "$W/a.txt" "$W/b.txt"
echo "  cmp: the two exports are equal"

say "Stopping the key manager"
stop_keyserv

say "Audit log of the session"
sleep 1
cat "$W"/inst/log/*.log 2>/dev/null | sed 's/^/  /' || echo "  (no audit file)"

say "Audit log of the consoles on the first install"
cat "$W"/console-log/*.log 2>/dev/null | sed 's/^/  /' || echo "  (no audit file)"

say "Done"
