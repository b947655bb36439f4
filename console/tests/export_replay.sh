#!/usr/bin/env bash
# Backup and migration: configuration A built from a script covering every exported line kind,
# exported, replayed into a fresh install B and saved there; a new console on B exports the
# same bytes.
#   export_replay.sh KRELCLI KREL_SETUP MAKE_CONSOLE_KEYS
set -u
. "$(dirname "$0")/console_env.sh"
console_begin "$1" "$2" "$3"

body() { local o=${1#*$'\nLogin to start CLI.\n'}; printf '%s\n' "$o"; }

# Every algorithm word (AES-NI ones only where the processor has the instructions), both IV
# kinds, windows, every offered block mode and encoding, flags of 0, 1 and 16 bytes, every
# mode line, and rules with NULL types, regex metacharacters, commas, quotes and empty patterns.
{
  printf '%s\n' \
    'CREATE POLICY pSeed"SEED"FIV"0"0"CBC"RAW' \
    'CREATE POLICY pTdes"TDES"VIV"0"0"CFB"BASE64"01' \
    'CREATE POLICY pAes"AES"FIV"3"10"CFB_BYTE"HEXSTRING"00112233445566778899aabbccddeeff' \
    'CREATE POLICY pAes256"AES256"VIV"1"0"CBC"BASE64' \
    'CREATE POLICY pAria"ARIA"FIV"0"0"CFB"RAW"7f' \
    'CREATE POLICY pAria256"ARIA256"VIV"5"5"CFB_BYTE"HEXSTRING' \
    'CREATE POLICY pBf"BLOWFISH"FIV"0"0"CBC"BASE64' \
    'CREATE POLICY pBf256"BLOWFISH256"VIV"2"8"CFB"RAW"a0a1' \
    'CREATE POLICY pRc4"RC4"VIV"0"0"RC4"BASE64"ff'
  if grep -qw aes /proc/cpuinfo; then
    printf '%s\n' \
      'CREATE POLICY pNi"AESNI"FIV"0"0"CBC"HEXSTRING' \
      'CREATE POLICY pNi256"AESNI256"VIV"4"4"CFB"BASE64"0a0b0c'
  fi
  printf '%s\n' \
    'SET COLUMN SCOTT"EMP"SAL"pSeed' \
    'SET COLUMN scott"emp two"name(1)"pAes' \
    'SET PRIV ENC u1"SCOTT"EMP"SAL"1"0' \
    'SET PRIV ENC u2"scott"emp two"name(1)"0"1' \
    'SET PRIV ACCESS 10.0.0.1"u1"SCOTT"EMP"SAL"1' \
    'SET PRIV ACCESS ::1"u2"scott"emp two"name(1)"0' \
    'SET LOG FLAG 1"0"1' \
    'SET ENV ACCESS DENY' \
    'SET ENV DECRYPT DENY MASKING' \
    'SET PRIV QUERY ( SELECT, "^select .* from emp$", NULL,"", 1 )' \
    'SET PRIV QUERY ( UPDATE, "a,b ""q"" (x)|[y]*", INSERT,"", 0 )' \
    'SET PRIV QUERY ( DELETE, "", SELECT,"x.*", 1 )' \
    'SET ENV DOUBLE ENCRYPT PASS'
} >"$W/golden.txt"

o=$( (cat "$W/golden.txt"; echo 'SAVE ALL') | run_cli -start 2>"$W/err")
check "A: built from the script" 0 $?
o=$(echo 'EXPORT SETTING' | run_cli -start 2>>"$W/err")
check "A: export status" 0 $?
body "$o" >"$W/a.txt"
check "A: the export is the script" "$(cat "$W/golden.txt")" "$(cat "$W/a.txt")"

# Install B: its own keys and files, the same key manager segment.
B=$W/instB
KREL_ADMIN_PASSWORD=first-admin-pw1 "$SETUP" "$B" >/dev/null
grep SHM_KEY "$INST/krelserver.cfg" | { printf '[COMMON]\n'; cat; } >>"$B/krelserver.cfg"
"$MAKE_KEYS" "$B/key" "$SITE_PW" "$CONSOLE_PW" >/dev/null
o=$( (cat "$W/a.txt"; echo 'SAVE ALL') | KREL_INST_HOME=$B run_cli -start 2>>"$W/err")
check "B: replay status" 0 $?
o=$(echo 'EXPORT SETTING' | KREL_INST_HOME=$B run_cli -start 2>>"$W/err")
body "$o" >"$W/b.txt"
cmp "$W/a.txt" "$W/b.txt"
check "B's export equals A's, byte for byte" 0 $?
check "B: new keys" 1 "$(cmp -s "$INST/conf/policy.krel" "$B/conf/policy.krel" || echo 1)"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; cat "$W/err"; exit 1; }
echo "export and replay checks passed"
