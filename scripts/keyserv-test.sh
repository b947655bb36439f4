#!/usr/bin/env bash
# Starts or stops a key manager daemon on an install, for tests and the demo.
#   scripts/keyserv-test.sh start INSTALL   launcher status 2, then waits for the daemon's segment
#   scripts/keyserv-test.sh stop INSTALL    "krel_keyserv -stop", then checks nothing is left
# The program is $KREL_KEYSERV (default build/keyserv/krel_keyserv of this tree); OXU_CC_HMAC_PATH
# defaults to the install. The launcher's and daemon's output go to INSTALL/keyserv.out and
# INSTALL/keyserv.err (files, not pipes: the daemon keeps them open); the segment id and the
# daemon's pid are kept in INSTALL/keyserv.run for the stop. Exit status 0, or 1 with a reason.
set -u
cmd=${1:-} inst=${2:-}
[ -n "$cmd" ] && [ -d "$inst" ] || { echo "usage: $0 start|stop INSTALL" >&2; exit 1; }
inst=$(cd "$inst" && pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
bin=${KREL_KEYSERV:-$repo/build/keyserv/krel_keyserv}
[ -x "$bin" ] || { echo "$0: no program $bin (set KREL_KEYSERV)" >&2; exit 1; }
export KREL_INST_HOME=$inst
export OXU_CC_HMAC_PATH=${OXU_CC_HMAC_PATH:-$inst}
out=$inst/keyserv.out err=$inst/keyserv.err run=$inst/keyserv.run

# The segment's creator pid, or nothing when the id is gone.
creator() { ipcs -m -p | awk -v id="$1" '$1 == id {print $3}'; }
alive() { [ -e "/proc/$1/exe" ]; } # a zombie's executable link is gone

case $cmd in
start)
  : >"$out"
  : >"$err"
  "$bin" -start >>"$out" 2>>"$err" </dev/null
  st=$?
  [ "$st" -eq 2 ] || { echo "$0: launcher status $st, expected 2; see $out, $err" >&2; exit 1; }
  # The daemon writes "shmget [ID]" once its segment exists; it ends early on any failure.
  for _ in $(seq 1 600); do
    id=$(sed -n 's/^shmget \[\([0-9]*\)\]$/\1/p' "$err" | tail -n 1)
    if [ -n "$id" ]; then
      pid=$(creator "$id")
      if [ -n "$pid" ] && alive "$pid"; then
        printf 'id=%s\npid=%s\n' "$id" "$pid" >"$run"
        echo "krel_keyserv started: pid $pid, segment id $id"
        exit 0
      fi
    fi
    if grep -q -e "Program Terminated" -e "shmget already used" "$err"; then break; fi
    sleep 0.1
  done
  echo "$0: the daemon published no segment; see $out, $err" >&2
  exit 1
  ;;
stop)
  "$bin" -stop >>"$out" 2>>"$err" </dev/null
  st=$?
  [ "$st" -eq 0 ] || { echo "$0: stop status $st, expected 0; see $out" >&2; exit 1; }
  [ -f "$run" ] || { echo "krel_keyserv stopped"; exit 0; }
  . "$run"
  left=""
  [ -n "$(creator "$id")" ] && left="segment $id"
  for _ in $(seq 1 600); do alive "$pid" || break; sleep 0.1; done
  alive "$pid" && left="$left daemon $pid"
  rm -f "$run"
  [ -z "$left" ] || { echo "$0: left after the stop: $left" >&2; exit 1; }
  echo "krel_keyserv stopped"
  ;;
*)
  echo "usage: $0 start|stop INSTALL" >&2
  exit 1
  ;;
esac
