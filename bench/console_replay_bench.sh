#!/usr/bin/env bash
# Restoring a configuration of ROWS rows in every table (default 2000): the console's export
# replayed in batch mode plus SAVE ALL into a fresh install, beside the same configuration
# entered through the SQL functions in one mariadb session against a private server (the
# reference; target: the replay at least 10 times faster). Then the time per replayed line at
# ROWS against ROWS/10 rows (target: at most 2 times), once on the whole run and once on the
# lines alone (without the start-up, the login and the waits at exit).
# Replays are best of three; the SQL session runs once. Both installs must export the text
# that was replayed, byte for byte.
#   bench/console_replay_bench.sh [BUILD_DIR] [ROWS]     (default build-replay-bench, 2000)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
build=${1:-$src/build-replay-bench}
rows=${2:-2000}
small=$((rows / 10))

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKREL_TESTS=ON -DKREL_SANITIZE=OFF \
  >/dev/null || exit 1
cmake --build "$build" -j3 --target krel_agent_udf krel_setup krel_cli make_console_keys >/dev/null || exit 1

. "$src/udf/tests/server_common.sh"
server_begin "$build"
. "$src/console/tests/console_env.sh"
console_attach "$build/console/krel_cli" "$build/console/tests/make_console_keys" "$W" "$W/inst"
trap 'key_manager_end; server_cleanup' EXIT
# The consoles log to a directory of their own: the server's writer thread owns the install's.
mkdir -p "$W/console-log"
sed -e "s|$W/inst/log|$W/console-log|" "$KREL_PLUME_CONF" >"$W/console.xml"
CLI_ENV+=("KREL_PLUME_CONF=$W/console.xml")
create_functions
  krel_conf_set_accepriv krel_conf_set_log_flag krel_conf_set_env krel_conf_set_querypriv
for n in "$small" "$rows"; do
  "$PY" "$here/replay_config.py" "$n" "$W/export$n.txt" "$W/sql$n.sql" "$password" || exit 1
done

now() { date +%s%N; }
body() { local o=${1#*$'\nLogin to start CLI.\n'}; printf '%s\n' "$o"; }
export_of() { # INSTALL: its export, as a new console prints it
  body "$(echo 'EXPORT SETTING' | KREL_INST_HOME=$1 run_cli -start 2>>"$W/err")"
}
# A fresh install beside the server's, on the same key manager segment.
fresh() { # DIR
  KREL_ADMIN_PASSWORD=$password "$setup" "$1" >/dev/null &&
    printf '[COMMON]\nSHM_KEY=%s\n' "$(ipcs -m | awk -v id="$SHM_ID" '$2 == id {print $1}')" >>"$1/krelserver.cfg" &&
    "$MAKE_KEYS" "$1/key" "$SITE_PW" "$CONSOLE_PW" >/dev/null
}
# Best of three replays of the export of N rows plus SAVE ALL: "WHOLE LINES" in nanoseconds,
# each the best of its own: WHOLE from start to exit, LINES from the first replayed line's answer
# to the answer of the DATE after SAVE ALL (no start-up, login or exit).
lines_time() { # console output on standard input -> nanoseconds
  "$PY" -c 'import sys, time
first = last = None
login = False
for line in sys.stdin.buffer:
    now = time.monotonic_ns()
    if login and first is None:
        first = now
    login = login or line == b"Login to start CLI.\n"
    last = now
print(last - first if first is not None else -1)'
}
replay() { # N
  local r t a b= c= d
  for r in 1 2 3; do
    d=$W/replay$1.$r
    fresh "$d" || { echo "cannot make an install" >&2; return 1; }
    t=$(now)
    # pipefail: a failed line fails the pipe.
    a=$( (cat "$W/export$1.txt"; printf 'SAVE ALL\nDATE\n') | KREL_INST_HOME=$d run_cli -start 2>>"$W/err" |
      lines_time) ||
      { echo "replay of $1 rows failed" >&2; return 1; }
    t=$(($(now) - t))
    [ "$a" -gt 0 ] || { echo "no answers in the replay of $1 rows" >&2; return 1; }
    [ -z "$b" ] || [ "$t" -lt "$b" ] && b=$t
    [ -z "$c" ] || [ "$a" -lt "$c" ] && c=$a
    [ "$r" = 1 ] && { export_of "$d" | cmp -s - "$W/export$1.txt" ||
      { echo "the replayed install of $1 rows exports something else" >&2; return 1; }; }
    rm -rf "$d"
  done
  echo "$b $c"
}

read -r t_small a_small < <(replay "$small") && read -r t_rows a_rows < <(replay "$rows") &&
  [ -n "${a_rows:-}" ] && [ -n "${a_small:-}" ] || { cat "$W/err"; exit 1; }
lines() { wc -l <"$W/export$1.txt"; }

# The reference: one client session that logs in, then one statement per exported line (the log
# flags take three calls in one statement), each answering 1.
t=$(now)
answers=$(mariadb --no-defaults --socket="$W/run/m.sock" -uroot --batch --skip-column-names <"$W/sql$rows.sql")
tsql=$(($(now) - t))
bad=$(grep -cvx 1 <<<"$answers")
[ "$bad" = 0 ] || { echo "$bad SQL calls did not answer 1:"; grep -vx 1 <<<"$answers" | sort | uniq -c; exit 1; }
export_of "$W/inst" | cmp -s - "$W/export$rows.txt" ||
  { echo "the configuration entered through SQL exports something else"; exit 1; }

awk -v rows="$rows" -v small="$small" -v ts="$t_small" -v tr="$t_rows" -v as="$a_small" -v ar="$a_rows" \
    -v tsql="$tsql" -v ls="$(lines "$small")" -v lr="$(lines "$rows")" 'BEGIN {
  printf "replay of %d lines + SAVE ALL %10.1f ms   SQL session %10.1f ms   ratio %.1fx (target >= 10)\n",
    lr, tr / 1e6, tsql / 1e6, tsql / tr
  printf "per replayed line, whole run:  %d rows %7.1f us   %d rows %7.1f us   ratio %.2f (target <= 2)\n",
    rows, tr / lr / 1e3, small, ts / ls / 1e3, (tr / lr) / (ts / ls)
  printf "per replayed line, lines only: %d rows %7.1f us   %d rows %7.1f us   ratio %.2f (target <= 2)\n",
    rows, ar / lr / 1e3, small, as / ls / 1e3, (ar / lr) / (as / ls) }'
