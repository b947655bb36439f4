# The console's start-up environment, for its tests (sourced; bash):
#   console_begin CLI SETUP MAKE_KEYS   throwaway install, key manager segment, console key
#                                       pair and site certificate, thread-mode logging, a home
#                                       directory through nss_wrapper; removed again on exit
#   console_attach CLI MAKE_KEYS W INST the same for an install made elsewhere (the caller
#                                       ends the stand-in key manager: key_manager_end)
#   run_cli ARGS...                     the console in that environment, password on fd 3
#   audit_has TEXT                      waits (bounded) until TEXT is in the audit log
#   check NAME EXPECTED ACTUAL          compares, counts failures
# Sets W (work directory), INST (install), HOMEDIR.
SITE_PW=site-Passw0rd1
CONSOLE_PW=console-Pw1
failures=0

check() {
  if [ "$2" == "$3" ]; then echo "ok   $1"; else
    echo "FAIL $1"; echo "  expected: $(printf '%q' "$2")"; echo "  actual:   $(printf '%q' "$3")"
    failures=$((failures + 1))
  fi
}

# The stand-in key manager and its segment go.
key_manager_end() {
  [ -n "${KM_PID:-}" ] && kill "$KM_PID" 2>/dev/null && wait "$KM_PID" 2>/dev/null
  [ -n "${SHM_ID:-}" ] && ipcrm -m "$SHM_ID" 2>/dev/null
  KM_PID= SHM_ID=
  return 0
}

console_end() {
  key_manager_end
  [ -n "${W:-}" ] && rm -rf "$W"
  return 0
}

# A stand-in key manager: a process of ours that creates a segment under a free key and then
# runs on as a program named krel_keyserv (a copy of sleep), which is what the console checks
# (creator alive, named so, of our user). Sets KM_PID, SHM_ID and SHM_KEY.
key_manager_begin() {
  cp "$(command -v sleep)" "$W/krel_keyserv"
  local fd
  exec {fd}< <(exec python3 -c 'import ctypes, os, random, sys
libc = ctypes.CDLL(None)
while True:
    key = random.randrange(0x10000000, 0x7FFFFFFF)
    sid = libc.shmget(key, 4108, 0o1000 | 0o2000 | 0o600)
    if sid >= 0:
        break
print(sid, "0x%08x" % key, flush=True)
os.execv(sys.argv[1], [sys.argv[1], "infinity"])' "$W/krel_keyserv")
  KM_PID=$!
  read -r SHM_ID SHM_KEY <&"$fd"
  exec {fd}<&-
  [ -n "$SHM_KEY" ] || { echo "no stand-in key manager"; exit 1; }
}

console_begin() {
  CLI=$1 SETUP=$2 MAKE_KEYS=$3
  W=$(mktemp -d /tmp/kcli.XXXXXX)
  trap console_end EXIT
  trap 'exit 1' TERM INT HUP  # through the exit trap: nothing is left behind
  INST=$W/inst
  KREL_ADMIN_PASSWORD=first-admin-pw1 "$SETUP" "$INST" >/dev/null || { echo "krel_setup failed"; exit 1; }
  console_attach "$CLI" "$MAKE_KEYS" "$W" "$INST"
}

# console_attach CLI MAKE_KEYS WORKDIR INSTALL: the console's part on an existing install (the
# caller removes the segment with console_end).
console_attach() {
  CLI=$1 MAKE_KEYS=$2 W=$3 INST=$4
  export KREL_INST_HOME=$INST
  # The key manager's segment; libkrel finds its key in the key manager's configuration.
  key_manager_begin
  printf '[COMMON]\nSHM_KEY=%s\n' "$SHM_KEY" >>"$INST/krelserver.cfg"
  # The key pairs made once for the run (the console_keys fixture) serve every install that
  # only needs some; without them, a pair of its own.
  if [ -n "${KREL_CONSOLE_KEYS:-}" ]; then
    cp -p "$KREL_CONSOLE_KEYS"/krel_site.key "$KREL_CONSOLE_KEYS"/krel_site.cer \
          "$KREL_CONSOLE_KEYS"/krel_console.key "$KREL_CONSOLE_KEYS"/krel_console.cer "$INST/key/" ||
      { echo "no console key pairs in $KREL_CONSOLE_KEYS"; exit 1; }
  else
    "$MAKE_KEYS" "$INST/key" "$SITE_PW" "$CONSOLE_PW" || { echo "make_console_keys failed"; exit 1; }
  fi
  # Thread-mode logging: the record written just before an exit must still reach the file.
  sed -e 's|<logq storage="posix-shm" sync="sem"/>|<logq storage="mem" sync="cond"/>|' \
      -e 's|<plumed name="process"/>|<plumed name="thread"/>|' "$INST/conf/plume.xml" >"$INST/conf/plume-thread.xml"
  grep -q 'plumed name="thread"' "$INST/conf/plume-thread.xml" || { echo "no thread-mode configuration"; exit 1; }
  export KREL_PLUME_CONF=$INST/conf/plume-thread.xml
  # The login reads the home directory from the password database: nss_wrapper supplies one.
  HOMEDIR=$W/home
  mkdir -p "$HOMEDIR"
  printf '%s:x:%s:%s:console test:%s:/bin/sh\n' "$(id -un)" "$(id -u)" "$(id -g)" "$HOMEDIR" >"$W/passwd"
  printf '%s:x:%s:\n' "$(id -gn)" "$(id -g)" >"$W/group"
  PRELOAD=libnss_wrapper.so
  # ASan must come first in the preload list or it aborts. The listing is read whole: callers
  # may run under pipefail, where grep -q leaving early would fail the pipe with SIGPIPE.
  if grep -q libasan <<<"$(ldd "$CLI")"; then PRELOAD="$(gcc -print-file-name=libasan.so) $PRELOAD"; fi
  CLI_ENV=("LD_PRELOAD=$PRELOAD" "NSS_WRAPPER_PASSWD=$W/passwd" "NSS_WRAPPER_GROUP=$W/group"
           KREL_PASSWORD_FD=3)
  cd "$W" || exit 1
}

run_cli() {
  env "${CLI_ENV[@]}" "$CLI" "$@" 3<<<"$CONSOLE_PW"
}

audit_has() {
  for _ in $(seq 1 600); do
    grep -rqF -- "$1" "$INST/log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
