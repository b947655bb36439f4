#!/usr/bin/env bash
# A private MariaDB server for tests and the demo: fresh data directory, no networking, run as
# root without systemd, loadable functions taken from one plugin directory.
#
#   mariadb-test-server.sh start DIR [PLUGIN_FILE...]   create DIR (short path: it holds the
#                                                        socket), copy the files into DIR/plugin,
#                                                        start the server, wait until it answers
#   mariadb-test-server.sh sql DIR STATEMENT...          run statements (batch, no column names);
#                                                        the client's exit status is passed on
#   mariadb-test-server.sh stop DIR                      stop the server by its pid and wait
#
# Extra server options may be given in MARIADB_TEST_OPTS, another server program (the i386
# one, through a wrapper that starts it) in MARIADB_TEST_SERVER, an existing plugin directory
# (an install's) in MARIADB_TEST_PLUGIN_DIR, which is then used as it is, and the account the
# server runs as in MARIADB_TEST_USER (default root; DIR must be reachable by it). The server
# inherits the environment, so a caller can pass settings (KREL_INST_HOME...) to the loaded
# library.
set -euo pipefail

die() { echo "mariadb-test-server: $*" >&2; exit 1; }
[ $# -ge 2 ] || die "usage: $0 start|sql|stop DIR ..."
cmd=$1; dir=$2; shift 2
sock="$dir/run/m.sock"
pidf="$dir/run/m.pid"
log="$dir/run/err.log"

client() {
  # --no-defaults must come first, or /etc/mysql settings point elsewhere.
  mariadb --no-defaults --socket="$sock" -uroot --batch --skip-column-names "$@"
}

case $cmd in
start)
  [ ${#sock} -lt 100 ] || die "socket path too long: $sock"
  # Its own temporary directory: servers bootstrapped at the same moment share nothing in /tmp.
  mkdir -p "$dir/data" "$dir/plugin" "$dir/run" "$dir/tmp"
  plugins=${MARIADB_TEST_PLUGIN_DIR:-$dir/plugin}
  for f in "$@"; do cp -L "$f" "$plugins/"; done
  user=${MARIADB_TEST_USER:-root}
  [ "$user" = root ] || chown "$user:" "$dir/data" "$dir/run" "$dir/tmp"
  mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --user="$user" \
      --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve \
      >"$dir/run/install.log" 2>&1 || { cat "$dir/run/install.log" >&2; die "install-db failed"; }
  # shellcheck disable=SC2086
  setsid "${MARIADB_TEST_SERVER:-mariadbd}" --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$sock" --pid-file="$pidf" \
      --skip-networking --plugin-dir="$plugins" --user="$user" --log-error="$log" \
      --innodb-buffer-pool-size=32M --skip-log-bin ${MARIADB_TEST_OPTS:-} \
      </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/run/server.pid"
  for _ in $(seq 1 600); do
    mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1 && exit 0
    kill -0 "$(cat "$dir/run/server.pid")" 2>/dev/null || { cat "$log" >&2; die "server died"; }
    sleep 0.1
  done
  die "server did not answer within 60 s"
  ;;
sql)
  for stmt in "$@"; do client -e "$stmt"; done
  ;;
stop)
  [ -f "$dir/run/server.pid" ] || exit 0
  pid=$(cat "$dir/run/server.pid")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
  fi
  rm -f "$dir/run/server.pid"
  ;;
*) die "unknown command $cmd" ;;
esac
