#!/usr/bin/env bash
# /tmp and /dev/shm of its own for a test: fresh tmpfs mounts in a private mount namespace (and a
# private IPC namespace with --ipc), so that the host's objects there, and those of tests running
# beside, are neither seen nor touched, and nothing made there outlives the test. The source
# tree (this script's) and each --keep PATH that lies under /tmp or /dev/shm (a clone and its
# build tree under /tmp) are bound back in at their places after the mounts.
#   private_tmp.sh [--ipc] [--keep PATH]... -- COMMAND [ARG]...
#                  runs COMMAND so, with KREL_PRIVATE_TMP=1 in its environment
#   private_tmp.sh --inside PID [--keep PATH]... [-- COMMAND [ARG]...]
#                  makes the mounts in the caller's mount namespace, a private one it made for
#                  itself (a test's forked child after unshare(CLONE_NEWNS)); PID is a process
#                  of the namespace it left (its parent), and nothing is mounted unless this
#                  namespace is another one. Then runs COMMAND if one is given.
# Exits 77 when unshare is refused for want of the privilege (root with CAP_SYS_ADMIN), naming
# it: a test run through this is then skipped (CTest's SKIP_RETURN_CODE). Any other failure (a
# kernel without the namespace, a limit reached, a mount that fails) exits 1: a host that has the
# privilege but cannot give the test its own /tmp fails it. The texts are those of
# private_tmp.h's namespaces_unavailable.
set -u
ipc=() left="" keep=()
while [ $# -gt 0 ]; do
  case $1 in
    --ipc) ipc=(--ipc) ;;
    --inside) left=$2; shift ;;
    --keep) keep+=("$2"); shift ;;
    --) shift; break ;;
    *) echo "private_tmp.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
fail() { echo "private_tmp.sh: $*" >&2; exit 1; }
skip() { echo "private_tmp.sh: $*" >&2; exit 77; }
# Runs a command whose failure ends the script, with the command's own error on the same line
# as the reason (without mount's hint to read the kernel log).
must() {  # what, command...
  local what=$1 out
  shift
  out=$("$@" 2>&1) && return
  out=$(printf '%s\n' "$out" | grep -v 'dmesg(1) may have more information' | tr -s ' \n' ' ')
  out=${out% }
  fail "$what: ${out:-no reason given}"
}

if [ -z "$left" ]; then
  [ $# -gt 0 ] || { echo "private_tmp.sh: no command" >&2; exit 2; }
  what="mount"
  [ ${#ipc[@]} -eq 0 ] || what="IPC and mount"
  # EPERM is the missing privilege; anything else is named first, not taken for one.
  out=$(LC_ALL=C unshare -m "${ipc[@]}" true 2>&1) || case $out in
    *"Operation not permitted") skip "needs a private $what namespace: root with CAP_SYS_ADMIN" \
                                     "(unshare: ${out##*: })" ;;
    *) fail "unshare of a private $what namespace failed: ${out##*: }" ;;
  esac
  args=()
  for k in "${keep[@]}"; do args+=(--keep "$k"); done
  # Not exec: this process stays in the namespace left behind, for the check below.
  unshare -m "${ipc[@]}" --propagation private -- "$0" --inside $$ "${args[@]}" -- "$@"
  exit
fi
# Never the mounts of a namespace that others share.
mine=$(readlink /proc/self/ns/mnt) theirs=$(readlink "/proc/$left/ns/mnt")
if [ -z "$mine" ] || [ -z "$theirs" ] || [ "$mine" = "$theirs" ]; then
  fail "not in a mount namespace of its own (left: ${theirs:-unknown}, this: ${mine:-unknown})"
fi

# The places to bind back: real paths (a link on the way may lead into /tmp), only those under
# /tmp or /dev/shm, none inside another (the outer one brings it along).
keep+=("$(dirname "$0")/..")
real=()
for k in "${keep[@]}"; do
  r=$(realpath -e -- "$k" 2>/dev/null) || continue
  case $r/ in /tmp/* | /dev/shm/*) real+=("$r") ;; esac
done
places=()
while IFS= read -r r; do
  [ -n "$r" ] || continue
  inside=0
  for p in "${places[@]}"; do case $r/ in "$p"/*) inside=1 ;; esac; done
  [ "$inside" = 1 ] || places+=("$r")
done < <(printf '%s\n' "${real[@]}" | LC_ALL=C sort -u)

# Each place is held open across the mounts that hide it and bound back from the descriptor
# (-c: mount must not resolve the descriptor's link to the name that the mounts hid).
fds=()
for p in "${places[@]}"; do
  exec {fd}<"$p" || fail "cannot open $p"
  fds+=("$fd")
done
must "cannot make the mounts private" mount --make-rprivate /
must "cannot mount /tmp" mount -t tmpfs -o mode=1777 tmpfs /tmp
must "cannot mount /dev/shm" mount -t tmpfs -o mode=1777 tmpfs /dev/shm
for i in "${!places[@]}"; do
  p=${places[$i]} fd=${fds[$i]}
  if [ -d "/proc/self/fd/$fd" ]; then
    mkdir -p "$p"
  else
    mkdir -p "$(dirname "$p")" && : >"$p"
  fi
  must "cannot bind $p back" mount -c --rbind "/proc/self/fd/$fd" "$p"
  exec {fd}<&-
done
# The command knows that it runs so.
export KREL_PRIVATE_TMP=1
[ $# -eq 0 ] || exec "$@"
