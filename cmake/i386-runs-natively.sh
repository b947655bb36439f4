#!/bin/sh
# Exits 0 when this kernel runs 32-bit x86 programs, 1 when it does not (a kernel built or
# booted without IA-32 emulation answers "Exec format error"; the i386 tests then run under
# qemu-i386). KREL_I386_EMULATOR=force answers 1 without probing, so the emulated way can be
# tried on any machine. Needs the -m32 compiler (gcc-multilib).
set -u
[ "${KREL_I386_EMULATOR:-}" = force ] && exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return sizeof(void *) == 4 ? 0 : 1; }\n' >"$work/p.c"
${CC:-cc} -m32 -o "$work/p" "$work/p.c" >"$work/cc.log" 2>&1 || {
  cat "$work/cc.log" >&2
  echo "cannot build a -m32 program (is gcc-multilib installed?)" >&2
  exit 2
}
"$work/p" >/dev/null 2>&1 || exit 1
