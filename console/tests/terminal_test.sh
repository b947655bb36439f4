#!/usr/bin/env bash
# The console at the prompt of a real terminal (tmux): completion, long lines, history,
# signals, the system commands and the password prompt.
#   terminal_test.sh KRELCLI KREL_SETUP MAKE_CONSOLE_KEYS
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/console_env.sh"
console_begin "$1" "$2" "$3"

. "$HERE/tmux_env.sh"
launcher "$W/cli.sh" yes
launcher "$W/cli-tty.sh" no

start "$W/cli.sh"
tmx send-keys "se" Tab "X" Enter
expect_screen "se Tab gives SET and a blank" "syntex error by 'X' "
tmx send-keys "s" Tab Tab
wait_for "SHOW"
check "s Tab Tab lists three words" 1 "$(screen | grep -cE '^SAVE +SET +SHOW *$')"
tmx send-keys C-u Enter
tmx send-keys Tab Tab
wait_for "RECOVER"
words=$(screen | grep -E 'CLEAR' | tail -1; screen | grep -A3 'CLEAR' | tail -3)
n=0
for w in CLEAR CREATE DATE DELETE EXIT EXPORT HELP LS QUIT RECOVER RELOAD SAVE SET SHOW; do
  screen | grep -qw "$w" && n=$((n + 1))
done
check "an empty line lists 14 words" 14 "$n"
tmx send-keys C-u Enter
# A typed line of 3000 characters is parsed whole: its last word is reached.
tmx send-keys "SET ORDER $(printf '%2984s' '')FOO" Enter
expect_screen "3000-character line parsed whole" "syntex error by 'FOO' "
tmx send-keys "LS" Enter
expect_screen "LS lists the install directory" "krelserver.cfg"
ls -la "$INST" | grep -F krelserver.cfg | awk '{print $1, $NF}' >"$W/ls.want"
check "LS line as ls -la shows it" "$(cat "$W/ls.want")" "$(screen | grep -F krelserver.cfg | tail -1 | awk '{print $1, $NF}')"
tmx send-keys "DATE" Enter
expect_screen "DATE prints the year" "$(date +%Y)"
tmx send-keys "CLEAR" Enter
for _ in $(seq 1 600); do screen | grep -qF krelserver.cfg || break; sleep 0.1; done
check "CLEAR clears the screen" 0 "$(screen | grep -cF krelserver.cfg)"
tmx send-keys "HELP" Enter "QUIT" Enter
expect_screen "QUIT gives status 0" "STATUS=0"
check "history file format" "_HiStOrY_V2_" "$(head -1 "$INST/.hist")"
grep -qF 'SET\040ORDER\040' "$INST/.hist"
check "history keeps blanks as \\040" 0 $?

# Up recalls the previous session's last line.
start "$W/cli.sh"
tmx send-keys Up
expect_screen "Up recalls the previous session's line" "Corvane > QUIT"
tmx send-keys C-u "DATE" Enter
wait_for "$(date +%Y)"
wait_prompt
# Ctrl-C at the prompt: record, history saved, status 1, terminal restored.
tmx send-keys C-c
expect_screen "Ctrl-C: status 1" "STATUS=1"
expect_screen "Ctrl-C: echo and icanon back on" "icanon echo MODES"
audit_has "Cli stops. Signal(2)"
check "Ctrl-C: audit record" 0 $?
check "Ctrl-C: history saved" "DATE" "$(tail -1 "$INST/.hist")"

# Ctrl-Z ends the console instead of suspending it.
start "$W/cli.sh"
tmx send-keys C-z
expect_screen "Ctrl-Z: status 1" "STATUS=1"
audit_has "Cli has stopped. Signal(20)"
check "Ctrl-Z: audit record" 0 $?

# The history keeps its newest 1000 entries: a longer file is cut when the console saves it.
{ echo _HiStOrY_V2_; for i in $(seq 1 1500); do echo "h$i"; done; } >"$INST/.hist"
start "$W/cli.sh"
tmx send-keys "DATE" Enter
wait_for "$(date +%Y)"
wait_prompt
tmx send-keys "QUIT" Enter
expect_screen "history bound: status 0" "STATUS=0"
check "history bound: entries kept" 1000 "$(($(wc -l <"$INST/.hist") - 1))"
check "history bound: the newest kept" "h503 DATE QUIT" \
  "$(sed -n 2p "$INST/.hist") $(tail -2 "$INST/.hist" | tr '\n' ' ' | sed 's/ $//')"

# Ctrl-C at the password prompt: echo is back on afterwards.
new_server
tmx send-keys "$W/cli-tty.sh" Enter
expect_screen "password prompt on the terminal" "Password"
tmx send-keys C-c
expect_screen "Ctrl-C at the password prompt: status 1" "STATUS=1"
expect_screen "Ctrl-C at the password prompt: echo on" "icanon echo MODES"

# Standard input from a file while standard output is a terminal: batch mode, no prompt.
records() { grep -rhF -- "$1" "$INST/log" 2>/dev/null | wc -l; }
more_records() { # text count-before: waits (bounded) for one more record
  for _ in $(seq 1 600); do
    [ "$(records "$1")" -gt "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
printf 'DATE\nQUIT\n' >"$W/batch.txt"
launcher "$W/cli-batch.sh" yes "$W/batch.txt"
n=$(records "CLI batch mode")
new_server
tmx send-keys "$W/cli-batch.sh" Enter
expect_screen "stdin a file, stdout a terminal: status 0" "STATUS=0"
check "stdin a file, stdout a terminal: no prompt" 0 "$(screen | grep -cF "$PROMPT")"
more_records "CLI batch mode" "$n"
check "stdin a file, stdout a terminal: batch mode record" 0 $?

# Ctrl-Z while the batch loop waits for its next line ends it instead of suspending it.
mkfifo "$W/fifo"
exec 5<>"$W/fifo"
launcher "$W/cli-fifo.sh" yes "$W/fifo"
n=$(records "Cli has stopped. Signal(20)")
new_server
tmx send-keys "$W/cli-fifo.sh" Enter
# A refused line after DATE: once its usage shows, the date program has ended and the console
# waits in its read (a Ctrl-Z earlier would stop the date program instead).
printf 'DATE\nQUIT x\n' >&5
wait_for "Usage : QUIT"
tmx send-keys C-z
expect_screen "Ctrl-Z in batch mode: status 1" "STATUS=1"
more_records "Cli has stopped. Signal(20)" "$n"
check "Ctrl-Z in batch mode: audit record" 0 $?
exec 5>&-

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all terminal checks passed"
