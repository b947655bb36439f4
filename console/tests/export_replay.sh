#!/usr/bin/env bash
# Backup and migration: configuration A built from a script covering every exported line kind,
# exported, replayed into a fresh install B and saved there; a new console on B exports the
# same bytes. Then the function library (loaded by a process of its own, as the server would)
# encrypts under every policy on both installs.
#   export_replay.sh KRELCLI KREL_SETUP MAKE_CONSOLE_KEYS UDF_LIB_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
libdir=$(cd "$4" && pwd)
. "$here/console_env.sh"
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
    'SET PRIV QUERY ( UPDATE, "a|b ""q"" (x)|[y]*", INSERT,"", 0 )' \
    'SET PRIV QUERY ( DELETE, "", SELECT,"x.*", 1 )' \
    'SET PRIV QUERY ( CALL, "SET a=1, b=""[0-9]+""", OTHER,",", 0 )' \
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

# The keys differ, the rest is the same: each install decrypts its own values and not the
# other's, and both give values of one length, in the policy's encoding. A value of digits keeps
# the plain bytes around a window inside every encoding's alphabet.
udf=$(find "$libdir" -name krel_agent_udf.so -not -path '*/CMakeFiles/*' | head -1)
krel=$(find "$libdir" -name libkrel.so -not -path '*/CMakeFiles/*' | head -1)
[ -n "$udf" ] && [ -n "$krel" ] || { echo "function library not found under $libdir"; exit 1; }
po_ed() { KREL_INST_HOME=$1 /usr/bin/python3 "$here/../../udf/tests/udf_call.py" "$udf" "$krel"; }
form() { # hex text of a value -> hex, base64 or binary
  /usr/bin/python3 -c 'import re, sys
v = bytes.fromhex(sys.argv[1])
print("hex" if re.fullmatch(rb"[0-9a-f]+", v) else "base64" if re.fullmatch(rb"[A-Za-z0-9+/=]+", v)
      else "binary")' "$1"
}
plain=4111111111111111
plain_hex=$(printf %s "$plain" | od -An -tx1 | tr -d ' \n')
mapfile -t policies < <(sed -n 's/^CREATE POLICY \([^"]*\)".*/\1/p' "$W/golden.txt")
mapfile -t encodings < <(sed -n 's/^CREATE POLICY \([^"]*"\)\{6\}\([A-Z0-9]*\).*/\2/p' "$W/golden.txt")
enc_requests() { local p; for p in "${policies[@]}"; do printf 'HEX\tdata_process_po_ed\ts:%s\ti:0\ts:%s\n' "$p" "$plain"; done; }
dec_requests() { # CIPHERTEXTS...: one per policy, and again
  local i=0 c
  for c in "$@"; do printf 'HEX\tdata_process_po_ed\ts:%s\ti:1\tx:%s\n' "${policies[i++ % ${#policies[@]}]}" "$c"; done
}
mapfile -t ca < <(enc_requests | po_ed "$INST")
mapfile -t cb < <(enc_requests | po_ed "$B")
mapfile -t da < <(dec_requests "${ca[@]}" "${cb[@]}" | po_ed "$INST")
mapfile -t db < <(dec_requests "${cb[@]}" "${ca[@]}" | po_ed "$B")
n=${#policies[@]}
check "a ciphertext for every policy on both" "$n $n $((2 * n)) $((2 * n))" "${#ca[@]} ${#cb[@]} ${#da[@]} ${#db[@]}"
declare -A want_form=([RAW]=binary [HEXSTRING]=hex [BASE64]=base64)
for ((i = 0; i < n; i++)); do
  p=${policies[i]}
  check "$p: A decrypts its own" "$plain_hex" "${da[i]-}"
  check "$p: B decrypts its own" "$plain_hex" "${db[i]-}"
  check "$p: the ciphertexts differ" 1 "$([ "${ca[i]-}" != "${cb[i]-}" ] && echo 1)"
  check "$p: A cannot decrypt B's" 1 "$([ "${da[n + i]-}" != "$plain_hex" ] && echo 1)"
  check "$p: B cannot decrypt A's" 1 "$([ "${db[n + i]-}" != "$plain_hex" ] && echo 1)"
  check "$p: the same length" "${#ca[i]}" "${#cb[i]}"
  want=${want_form[${encodings[i]}]}
  check "$p: forms" "$want $want" "$(form "${ca[i]}") $(form "${cb[i]}")"
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; cat "$W/err"; exit 1; }
echo "export and replay checks passed"
