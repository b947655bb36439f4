#!/usr/bin/env bash
# The console binary: command line, start-up failures, login places and batch mode.
#   startup_test.sh KRELCLI KREL_SETUP MAKE_CONSOLE_KEYS
set -u
. "$(dirname "$0")/console_env.sh"
console_begin "$1" "$2" "$3"

banner=$'\n =====================================================\n |                                                   |\n |                                                   |\n |  Corvane command line interface(CLI)              |\n |                                                   |\n =====================================================\n'
usage=$'krel_cli -start : Execute Corvane CLI\nkrel_cli -v     : Corvane CLI Version'

# Command line: stdout, stderr and status. $(...) drops the final line feeds.
cmdline() { # name expected-out expected-err expected-status args...
  local name=$1 out=$2 err=$3 st=$4
  shift 4
  local o e s
  o=$(run_cli "$@" 2>"$W/err")
  s=$?
  e=$(cat "$W/err")
  check "$name stdout" "$out" "$o"
  check "$name stderr" "$err" "$e"
  check "$name status" "$st" "$s"
}
cmdline "no argument" "" "$usage" 1
cmdline "two arguments" "" "$usage" 1 -start x
cmdline "-v" "$banner"$'\n\nCLI version [2.3.2.0]' "" 1 -v
cmdline "-h" "$banner"$'\n\nCLI version [2.3.2.0]\n\n ' "" 1 -h
cmdline "-x" "$banner"$'\n\nCLI\'s Usage is not valid.' "" 1 -x
cmdline "-startx" "$banner"$'\n\nCLI\'s Usage is not valid.' "" 1 -startx
cmdline "--help" "$banner"$'\n\nCLI\'s Usage is not valid.' "" 1 --help

# Batch mode: a script on stdin, stdout not a terminal.
started="$banner"$'\n\nLogin to start CLI.'
o=$(printf 'QUIT\n' | run_cli -start 2>&1)
check "batch QUIT status" 0 $?
check "batch QUIT output" "$started"$'\nExit the CLI.' "$o"
audit_has "CLI batch mode" && audit_has "CLI has started" && audit_has "CLI has stopped"
check "batch audit records" 0 $?

# No terminal and no KREL_PASSWORD_FD: nothing can give the key's password, and the console says
# so instead of a failed decryption.
no_fd=()
for v in "${CLI_ENV[@]}"; do [[ $v == KREL_PASSWORD_FD=* ]] || no_fd+=("$v"); done
o=$(printf 'QUIT\n' | setsid -w env -u KREL_PASSWORD_FD "${no_fd[@]}" "$CLI" -start 2>&1)
check "no password source: status" 1 $?
check "no password source: output" "$started"$'\nNo password for the console key: there is no terminal and KREL_PASSWORD_FD is not set.\n!!! FAILED TO LOG-IN. !!!' "$o"
audit_has "Login failed: no password for the console key (there is no terminal and KREL_PASSWORD_FD is not set)."
check "no password source: audit record" 0 $?
# KREL_PASSWORD_FD names a descriptor that is not open: said so, not taken for a wrong password.
o=$(printf 'QUIT\n' | env "${CLI_ENV[@]}" "$CLI" -start 3<&- 2>&1)
check "password descriptor not open: status" 1 $?
check "password descriptor not open: output" "$started"$'\nNo password for the console key: descriptor 3 (KREL_PASSWORD_FD) cannot be read: it was not open when the program started.\n!!! FAILED TO LOG-IN. !!!' "$o"
audit_has "Login failed: no password for the console key (descriptor 3 (KREL_PASSWORD_FD) cannot be read: it was not open when the program started)."
check "password descriptor not open: audit record" 0 $?

o=$(printf 'SET\tCOLUMN a\nQUIT\n' | run_cli -start 2>/dev/null)
check "tab is a syntax error: status" 3 $?
check "tab is a syntax error: output" "$started"$'\nsyntex error by \'SET\\tCOLUMN\' \nExit the CLI.' "$o"

{ printf 'HELP%8188s\n' ''; printf 'QUIT x\r\n'; printf 'QUIT\r\n'; printf 'HELP\n'; } >"$W/long.txt"
o=$(run_cli -start <"$W/long.txt" 2>"$W/err")
check "8192-byte line: status" 3 $?
check "8192-byte line: message" "line 1: longer than 8191 bytes; not run" "$(cat "$W/err")"
check "8192-byte line: later lines run, QUIT stops" \
  "$started"$'\nerror: Required informations are invalid. Please check usage and try again.\nUsage : QUIT\nExit the CLI.' "$o"

printf 'HELP\0\nQUIT\n' >"$W/nul.txt"
run_cli -start <"$W/nul.txt" >/dev/null 2>"$W/err"
check "NUL line: status" 3 $?
check "NUL line: message" "line 1: holds a NUL byte; not run" "$(cat "$W/err")"

# A reader that goes away: SIGPIPE ends the console with status 1.
( yes HELP | head -n 2000; echo QUIT ) >"$W/help.txt"
run_cli -start <"$W/help.txt" 2>/dev/null | head -c1 >/dev/null
check "| head -c1: status" 1 "${PIPESTATUS[0]}"
audit_has "Cli has stopped. Signal(13)"
check "| head -c1: audit record" 0 $?

# SIGTERM while the console waits for its next line.
mkfifo "$W/fifo"
env "${CLI_ENV[@]}" "$CLI" -start <"$W/fifo" >"$W/term.out" 2>&1 3<<<"$CONSOLE_PW" &
pid=$!
exec 4>"$W/fifo"
echo HELP >&4
for _ in $(seq 1 600); do grep -q "Usage" "$W/term.out" && break; sleep 0.1; done
kill -TERM "$pid"
wait "$pid"
check "SIGTERM: status" 1 $?
exec 4>&-
audit_has "Cli has stopped. Signal(15)"
check "SIGTERM: audit record" 0 $?

# Login: a pair in the current directory that does not open, a good one under the home.
mkdir -p "$HOMEDIR/.krel"
mv "$INST/key/krel_console.key" "$INST/key/krel_console.cer" "$HOMEDIR/.krel/"
mkdir "$W/other"
"$MAKE_KEYS" "$W/other" other-Passw0rd1 other-Pw1 >/dev/null
cp "$W/other/krel_console.key" "$W/other/krel_console.cer" "$W/"
o=$(echo QUIT | run_cli -start 2>&1)
check "login from home after a failed place: status" 0 $?
check "login from home after a failed place: output" \
  "$started"$'\nprivate key decryption Failed. The password does not open krel_console.key.\nExit the CLI.' "$o"
# The pair in the current directory opens with its own password but chains to another site.
# One password line per attempt: the foreign pair's, then the home pair's.
o=$(echo QUIT | env "${CLI_ENV[@]}" "$CLI" -start 3<<<"other-Pw1"$'\n'"$CONSOLE_PW" 2>&1)
check "foreign chain, then home: status" 0 $?
check "foreign chain, then home: output" \
  "$started"$'\nInvalid key chain ('"$INST"$'/key/krel_site.cer, krel_console.cer).\nExit the CLI.' "$o"
# Pairs in all three places, none chaining to this site: each is reported, then the login fails.
mkdir "$W/saved"
mv "$HOMEDIR/.krel/krel_console.key" "$HOMEDIR/.krel/krel_console.cer" "$W/saved/"
cp "$W/other/krel_console.key" "$W/other/krel_console.cer" "$HOMEDIR/.krel/"
cp "$W/other/krel_console.key" "$W/other/krel_console.cer" "$INST/key/"
o=$(echo QUIT | env "${CLI_ENV[@]}" "$CLI" -start 3<<<"other-Pw1"$'\n'"other-Pw1"$'\n'"other-Pw1" 2>&1)
check "three foreign chains: status" 1 $?
site=$INST/key/krel_site.cer
check "three foreign chains: output" \
  "$started"$'\nInvalid key chain ('"$site"$', krel_console.cer).\nInvalid key chain ('"$site, $HOMEDIR"$'/.krel/krel_console.cer).\nInvalid key chain ('"$site, $INST"$'/key/krel_console.cer).\n!!! FAILED TO LOG-IN. !!!' "$o"
rm "$INST/key/krel_console.key" "$INST/key/krel_console.cer"
mv "$W/saved/krel_console.key" "$W/saved/krel_console.cer" "$HOMEDIR/.krel/"
# Only the key file in a place: skipped silently. No pair at all: the login fails.
rm "$W/krel_console.cer"
mv "$HOMEDIR/.krel/krel_console.cer" "$W/home.cer"
o=$(echo QUIT | run_cli -start 2>&1)
check "no pair: status" 1 $?
check "no pair: output" "$started"$'\nSecurity Agent public key pair file does not exist.\n!!! FAILED TO LOG-IN. !!!' "$o"
audit_has "FAILED TO LOG INTO CLI"
check "no pair: audit record" 0 $?
mv "$W/home.cer" "$HOMEDIR/.krel/krel_console.cer"
rm "$W/krel_console.key"

# Start-up failures.
o=$(HOME=/nonexistent run_cli -start </dev/null 2>&1)
check "HOME does not move the home directory" 0 $?
o=$(env -u KREL_INST_HOME "${CLI_ENV[@]}" "$CLI" -start </dev/null 2>&1)
check "no KREL_INST_HOME: status" 1 $?
check "no KREL_INST_HOME: message" "$banner"$'\nKREL_INST_HOME is not set.' "$o"
long=$W/$(printf 'd%.0s' $(seq 1 600))
o=$(KREL_INST_HOME=$long run_cli -start </dev/null 2>&1)
check "long KREL_INST_HOME: status" 1 $?
cp "$INST/conf/column.krel" "$W/column.save" 2>/dev/null
for f in "$INST"/conf/*.krel; do printf 'garbage' >"$f"; break; done
o=$(run_cli -start </dev/null 2>"$W/err")
check "corrupt setting file: status" 1 $?
check "corrupt setting file: stdout" "$started" "$o"
check "corrupt setting file: stderr" \
  "libkrel: setting file $INST/conf/access.krel cannot be loaded: truncated (no final line end)" \
  "$(cat "$W/err")"
audit_has "ERROR[krel] group=status desc=Failed to load krel files [ret:1]"
check "corrupt setting file: audit record" 0 $?
# A segment under the key that no live key manager of ours made: named, and no start.
records=$(find "$INST/log" -type f -exec cat {} + | wc -l)
not_operational=$'\nSoftware ZirUzevidi not operational. Execute software ZirUzevidi'
refused() { # name expected-description
  local o
  o=$(run_cli -start </dev/null 2>&1)
  check "$1: status" 255 $?
  check "$1: output" "$banner"$'\n\n'"$2$not_operational" "$o"
  check "$1: no audit record" "$records" "$(find "$INST/log" -type f -exec cat {} + | wc -l)"
}
kill "$KM_PID"
wait "$KM_PID" 2>/dev/null
creator=$KM_PID
KM_PID=
refused "leftover segment" "The shared memory segment of key $SHM_KEY (id $SHM_ID) was left by process $creator, which is no running software ZirUzevidi. Run \"krel_keyserv -stop\" to remove it, then start software ZirUzevidi again."
key_manager_end
# plant_segment PROGRAM [PREFIX...]: a process (started through PREFIX) that makes a segment
# under SHM_KEY and runs on as PROGRAM. Sets KM_PID and SHM_ID.
plant_segment() {
  local prog=$1 fd
  shift
  exec {fd}< <(exec "$@" /usr/bin/python3 -c 'import ctypes, os, sys
sid = ctypes.CDLL(None).shmget(int(sys.argv[1], 16), 4108, 0o1000 | 0o2000 | 0o666)
print(sid, flush=True)
os.execv(sys.argv[2], [sys.argv[2], "infinity"])' "$SHM_KEY" "$prog")
  KM_PID=$!
  read -r SHM_ID <&"$fd"
  exec {fd}<&-
}
# A segment made by a live process of ours that runs sleep, no key manager.
plant_segment "$(command -v sleep)"
refused "segment of a live process that is no key manager" "The shared memory segment of key $SHM_KEY (id $SHM_ID) was left by process $KM_PID, which is no running software ZirUzevidi. Run \"krel_keyserv -stop\" to remove it, then start software ZirUzevidi again."
key_manager_end
# Another user's, even from a program named krel_keyserv.
chmod 0755 "$W"
plant_segment "$W/krel_keyserv" setpriv --reuid=nobody --regid=nogroup --clear-groups --
refused "another user's segment" "The shared memory segment of key $SHM_KEY (id $SHM_ID) belongs to uid 65534 (creator pid $KM_PID), not to this user: it is no key manager of this install. Remove it (\"krel_keyserv -stop\" as root, or ipcrm -m $SHM_ID as its owner) and start software ZirUzevidi again."
key_manager_end

o=$(run_cli -start </dev/null 2>&1)
check "no key manager: status" 255 $?
check "no key manager: output" "$banner"$'\n'"$not_operational" "$o"
check "no key manager: no audit record" "$records" "$(find "$INST/log" -type f -exec cat {} + | wc -l)"

# An SHM_KEY that names no key: the file is refused, named, never read as the derived key.
cp "$INST/krelserver.cfg" "$W/cfg.save"
for v in abc 1099511627776 -1 0x1a0968999 12x 0 "$(printf '1%.0s' $(seq 1 40))"; do
  printf '[COMMON]\nSHM_KEY=%s\n' "$v" >"$INST/krelserver.cfg"
  why="SHM_KEY [$v] in $INST/krelserver.cfg is not a shared memory key (1 to 4294967295, decimal or 0x hexadecimal): the file is refused."
  [ ${#v} -gt 30 ] && why="The SHM_KEY value in $INST/krelserver.cfg is too long: the file is refused."
  o=$(run_cli -start </dev/null 2>&1)
  check "SHM_KEY $v: status" 255 $?
  check "SHM_KEY $v: output" "$banner"$'\n\n'"$why"$'\nFailed to get shared memory address' "$o"
done
printf '[COMMON]\nshm_key=0x1234\n' >"$INST/krelserver.cfg"
o=$(run_cli -start </dev/null 2>&1)
check "SHM_KEY in lower case: status" 255 $?
check "SHM_KEY in lower case: output" "$banner"$'\n\nshm_key in '"$INST"$'/krelserver.cfg is not read (key names are upper case: SHM_KEY): the file is refused.\nFailed to get shared memory address' "$o"
cp "$W/cfg.save" "$INST/krelserver.cfg"

# Root outside the group of an install of another account: the refusal names that account.
owner=$(stat -c '%u:%g' "$INST")
chown 65534:65534 "$INST" "$INST/krelserver.cfg"
name=$(env "${CLI_ENV[@]}" getent passwd 65534 | cut -d: -f1)
o=$(run_cli -start </dev/null 2>/dev/null) # libkrel's own line on standard error names the file
check "another account's install: status" 255 $?
check "another account's install: output" "$banner"$'\n\n'"$INST/krelserver.cfg belongs to uid 65534${name:+ ($name)}, the install's owner, not to this user (root): run this as that user."$'\nFailed to get shared memory address' "$o"
chown "$owner" "$INST" "$INST/krelserver.cfg"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all start-up checks passed"
