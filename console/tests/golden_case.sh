#!/usr/bin/env bash
# One golden console case in batch mode, compared byte for byte:
#   golden_case.sh CASE KRELCLI KREL_SETUP MAKE_CONSOLE_KEYS NO_AESNI_SHIM
# CASE is a path without extension: CASE.in is the script (or CASE.sh prints it); CASE.out is
# standard output after the login line (or CASE.expect.sh prints it, and with "audit" the
# audit records, for cases of thousands of rows), CASE.status the exit status, CASE.audit the setting
# records ("group=policy") without their time stamps, CASE.trace (optional) the debug trace at
# level 5 without time stamp and process id. A case named noaesni_* runs with the shim that
# makes the processor report no AES-NI.
set -u
CASE=$1
SHIM=$5
. "$(dirname "$0")/console_env.sh"
console_begin "$2" "$3" "$4"
export KREL_DEBUG_LEVEL=5
case "$(basename "$CASE")" in
  noaesni_*) CLI_ENV[0]="${CLI_ENV[0]/libnss_wrapper.so/libnss_wrapper.so $SHIM}" ;;
esac

if [ -f "$CASE.sh" ]; then bash "$CASE.sh" >"$W/script"; else cp "$CASE.in" "$W/script"; fi
run_cli -start <"$W/script" >"$W/raw" 2>"$W/err"
status=$?
sed '1,/^Login to start CLI\.$/d' "$W/raw" >"$W/out"
LC_ALL=C grep -ah 'group=policy' "$INST"/log/audit*.log 2>/dev/null | cut -c21- >"$W/audit"
sed -E 's/^[0-9-]+ [0-9:]+ \[[0-9]+\] //' "$INST/log/krel_debug.log" 2>/dev/null >"$W/trace"

compare() { # name expected actual
  if cmp -s "$2" "$3"; then echo "ok   $1"; else
    echo "FAIL $1"; diff -u "$2" "$3" | head -80; failures=$((failures + 1))
  fi
}
if [ -f "$CASE.expect.sh" ]; then
  bash "$CASE.expect.sh" >"$W/expected.out"
  bash "$CASE.expect.sh" audit >"$W/expected.audit"
else
  cp "$CASE.out" "$W/expected.out"
  cp "$CASE.audit" "$W/expected.audit"
fi
compare stdout "$W/expected.out" "$W/out"
check status "$(cat "$CASE.status")" "$status"
compare audit "$W/expected.audit" "$W/audit"
[ -f "$CASE.trace" ] && compare trace "$CASE.trace" "$W/trace"
if [ "$failures" -ne 0 ]; then echo "stderr:"; head -20 "$W/err"; exit 1; fi
