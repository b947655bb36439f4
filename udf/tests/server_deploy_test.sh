#!/usr/bin/env bash
# The deployment as the README describes it, from installed files only: `cmake --install` of the
# plain build into a staging directory (DESTDIR), the layout and run paths of what it wrote, a
# private server on the installed plugin directory with the functions of the installed SQL file,
# krel_setup, certmill's key pairs, krel_keyserv and a krel_cli batch. Nothing is left running.
#   server_deploy_test.sh BUILD_DIR   (a configured plain build with every deliverable built)
. "$(dirname "$0")/server_common.sh"
build=$(cd "$1" && pwd)
keyserv_test="$common_here/../../scripts/keyserv-test.sh"
W=$(mktemp -d /tmp/udfd.XXXXXX) # short: the server's socket lives here
keyserv_running=0
deploy_cleanup() {
  [ "$keyserv_running" = 1 ] && { "$keyserv_test" stop "$W/inst" || true; }
  server_cleanup
}
trap deploy_cleanup EXIT

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
prefix=$(cached CMAKE_INSTALL_PREFIX)
plugin=$(cached KREL_PLUGIN_DIR)
case $plugin in /*) ;; *) plugin=$prefix/$plugin ;; esac
stage=$W/stage
DESTDIR=$stage cmake --install "$build" >"$W/install.log" 2>&1 || { cat "$W/install.log"; exit 1; }
P=$stage$prefix
libdir=$(cd "$P" && find . -name 'libkrel.so' -printf '%h\n' | head -1)
L=$P/${libdir#./}
bin=$P/bin

# Layout: every deliverable, the SQL file, the public headers and nothing internal.
for f in "$L/liboxu_cc-3.2.so" "$L/liboxu_cc-3.2.so.hmac" "$L/liboxu_ce-3.2.so" "$L/libplume-0.2.so" \
         "$L/libkrel.so" "$bin/krel_cli" "$bin/krel_keyserv" "$bin/certmill" "$bin/krel_setup" \
         "$stage$plugin/krel_agent_udf.so" "$P/share/krel/krel_agent_udf.sql" \
         "$P/include/oxu_cc-3.2/bcipher_op.h" "$P/include/oxu_ce-3.2/cms.h" "$P/include/plume/plume.h" \
         "$P/include/krel/k3_types.h"; do
  [ -f "$f" ] && echo "ok: installed ${f#"$stage"}" || fail "not installed: ${f#"$stage"}"
done
expect "internal headers stay out" "" "$(ls -d "$P/include/k3edit" 2>/dev/null)"
expect "test programs stay out" "" "$(find "$stage" -name '*_test' -o -name 'krel_keyserv_seams')"
# The crypto core as built, so its integrity file still holds for it.
cmp "$build/crypto/core/liboxu_cc-3.2.so" "$L/liboxu_cc-3.2.so" && cmp "$build/crypto/core/liboxu_cc-3.2.so.hmac" \
  "$L/liboxu_cc-3.2.so.hmac" && echo "ok: crypto core and .hmac byte for byte" || fail "crypto core or .hmac changed"
# Each installed file finds this project's libraries in the staged tree, none in the build tree.
for f in "$bin"/* "$L"/lib*.so "$stage$plugin/krel_agent_udf.so"; do
  bad=""
  while read -r name _ path _; do
    case $name in
      liboxu*|libplume*|libkrel*) [ "$(dirname "$(realpath -m "$path")")" = "$(realpath "$L")" ] || bad+=" $name=>$path" ;;
      *) [ "$path" != not ] || bad+=" $name" ;;
    esac
  done < <(env -u LD_LIBRARY_PATH ldd "$f" | grep ' => ')
  expect "libraries of ${f#"$stage"} from the install" "" "$bad"
done

# The install directory, the server on the installed plugin directory and the installed SQL file.
KREL_ADMIN_PASSWORD=$password "$bin/krel_setup" "$W/inst" >/dev/null || { echo "krel_setup failed"; exit 1; }
export KREL_INST_HOME="$W/inst"
sed -e 's|<logq storage="posix-shm" sync="sem"/>|<logq storage="mem" sync="cond"/>|' \
    -e 's|<plumed name="process"/>|<plumed name="thread"/>|' "$W/inst/conf/plume.xml" >"$W/inst/conf/plume-server.xml"
export KREL_PLUME_CONF="$W/inst/conf/plume-server.xml"
MARIADB_TEST_PLUGIN_DIR=$stage$plugin "$server" start "$W" || exit 1
sql "source $P/share/krel/krel_agent_udf.sql" || fail "CREATE FUNCTION from the installed file"
expect "functions created" 32 "$(sql "SELECT COUNT(*) FROM mysql.func WHERE dl='krel_agent_udf.so'")"
sid=$(login)
expect "SQL: policy created" 1 "$(sql "SELECT krel_conf_set_policy('$sid', 'pSql', 0, 0, 0, 0, 2, 1, 'NULL')")"

# Key pairs, the key manager and the console, all installed programs.
keypw() { "$PY" "$common_here/../../scripts/key-password.py"; }
site_pw=$(keypw) console_pw=$(keypw) db_pw=$(keypw)
printf '%s\n' "$site_pw" "$site_pw" "$console_pw" "$console_pw" "$db_pw" "$db_pw" |
  OXU_CC_HMAC_PATH=$L "$bin/certmill" -a -L -s -N Deploy -B DEPLOYDB >"$W/certmill.out" 2>&1
for f in site console db; do
  [ -f "$W/inst/key/krel_$f.key" ] || fail "certmill made no $f key pair: $(tail -3 "$W/certmill.out")"
done
port=$("$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[COMMON]\nLISTEN_IP=127.0.0.1\nLISTEN_PORT=%s\n' "$port" >"$W/inst/krelserver.cfg"
KREL_KEYSERV=$bin/krel_keyserv OXU_CC_HMAC_PATH=$L "$keyserv_test" start "$W/inst" && keyserv_running=1 ||
  fail "krel_keyserv did not start"
expect "launcher's line" "Log in to start software ZirUzevidi." "$(grep -v '^$' "$W/inst/keyserv.out" | head -1)"

# The console logs to a directory of its own: the server's writer thread owns the install's.
mkdir -p "$W/console-log"
sed -e "s|$W/inst/log|$W/console-log|" "$KREL_PLUME_CONF" >"$W/console.xml"
out=$(printf 'CREATE POLICY pCli"ARIA"FIV\nSAVE POLICY\n' |
  (cd "$W" && KREL_PLUME_CONF=$W/console.xml KREL_PASSWORD_FD=3 "$bin/krel_cli" -start 3<<<"$console_pw") 2>&1)
expect "console batch status" 0 $?
expect "console saved" 1 "$(grep -c '^SAVE POLICY' <<<"$out")"
expect "SQL reads the console's policy" "pSql pCli" \
  "$(sql "SELECT CONCAT_WS(' ', krel_conf_get_policy('$sid', 0, 0), krel_conf_get_policy('$sid', 1, 0))")"

if [ "$keyserv_running" = 1 ]; then
  KREL_KEYSERV=$bin/krel_keyserv OXU_CC_HMAC_PATH=$L "$keyserv_test" stop "$W/inst" || fail "krel_keyserv stop"
  keyserv_running=0
fi
server_end
