# The console in a real terminal (tmux), for its tests (sourced after console_env.sh and
# console_begin; bash):
#   new_server                   a fresh tmux server on its own socket, a shell in its pane
#   tmx ARGS...                  tmux on the current server
#   launcher FILE yes|no [INPUT] writes a script that starts the console (password on fd 3, or
#                                asked on the terminal; standard input from INPUT if given),
#                                then prints its status and the modes
#   start LAUNCHER               a fresh server running the launcher, up to the first prompt
#   screen                       the pane's text, wrapped lines joined
#   wait_for TEXT                waits (bounded) until the pane shows TEXT
#   expect_screen NAME TEXT      wait_for as a check
#   wait_prompt                  waits (bounded) until the last line is the bare prompt
#   edit_line                    the line being edited: the pane's last non-empty line
#   expect_line NAME TEXT        waits (bounded) until the edited line is the prompt and TEXT
#   expect_list NAME WORDS...    sends Tab Tab and waits (bounded) for a new listing of WORDS
#                                (extended regular expressions, one per candidate)
# Every server is killed on exit. Polls have a deadline; nothing sleeps a fixed time.
PROMPT="Corvane >"
SESSIONS=0
# Sockets in the scratch directory, so they go with it (tmux leaves them behind in /tmp/tmux-UID).
SOCK=$W/tmux-0
tmx() { tmux -S "$SOCK" "$@"; }
new_server() {
  tmx kill-server 2>/dev/null
  SESSIONS=$((SESSIONS + 1))
  SOCK=$W/tmux-$SESSIONS
  tmx new-session -d -x 200 -y 50 "bash --norc --noprofile"
}
trap 'tmx kill-server 2>/dev/null; console_end' EXIT

# A launcher run inside the pane: the console, then its status and the terminal modes.
launcher() { # file password-on-fd(yes/no) [input]
  local input=
  [ -n "${3:-}" ] && input=$(printf ' <%q' "$3")
  {
    echo '#!/usr/bin/env bash'
    echo "trap '' TSTP  # Ctrl-Z reaches the whole group: the launcher must not stop"
    printf 'cd %q\n' "$W"
    for v in KREL_INST_HOME KREL_PLUME_CONF LSAN_OPTIONS UBSAN_OPTIONS; do
      printf 'export %s=%q\n' "$v" "${!v:-}"
    done
    printf 'env'; printf ' %q' "${CLI_ENV[@]}"
    if [ "$2" = yes ]; then printf ' %q -start 3<<<%q%s\n' "$CLI" "$CONSOLE_PW" "$input"
    else printf ' KREL_PASSWORD_FD= %q -start%s\n' "$CLI" "$input"; fi
    echo 'echo "STATUS=$?"'
    echo "stty -a | tr ' ;' '\n\n' | grep -xE -- '-?(echo|icanon)' | tr '\n' ' '; echo MODES"
  } >"$1"
  chmod +x "$1"
}

screen() { tmx capture-pane -p -J -S -3000; }
wait_for() {
  for _ in $(seq 1 600); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  echo "--- pane, waiting for: $1"; screen | tail -20
  return 1
}
expect_screen() { # name text
  wait_for "$2"; check "$1" 0 $?
}
edit_line() { screen | sed 's/ *$//' | grep -v '^$' | tail -1; }
wait_prompt() {
  for _ in $(seq 1 600); do
    [ "$(edit_line)" = "$PROMPT" ] && return 0
    sleep 0.1
  done
  return 1
}
expect_line() { # name text
  local want="$PROMPT $2"
  for _ in $(seq 1 600); do
    [ "$(edit_line)" = "${want% }" ] && break
    sleep 0.1
  done
  check "$1" "${want% }" "$(edit_line)"
}
# The listing is one line of the words in byte order, blanks between them.
expect_list() { # name words...
  local name=$1; shift
  local pattern="^$1"; shift
  local w
  for w in "$@"; do pattern+=" +$w"; done
  pattern+=" *\$"
  local before now
  before=$(screen | grep -cE -- "$pattern")
  tmx send-keys Tab Tab
  for _ in $(seq 1 600); do
    now=$(screen | grep -cE -- "$pattern")
    [ "$now" -gt "$before" ] && break
    sleep 0.1
  done
  # A Tab right after a completing Tab lists at once, so the pair may list twice.
  check "$name" listed "$([ "$now" -gt "$before" ] && echo listed || screen | tail -5)"
}
start() { # launcher
  new_server
  tmx send-keys "$1" Enter
  wait_prompt
}
