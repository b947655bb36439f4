#!/usr/bin/env bash
# A bounded soak in a real server: eight clients — four edit policies, column bindings,
# privileges, query rules and table info for SOAK_ROUNDS rounds each (default 40), four run the
# data functions and the getters until the editors are done — then the server must still answer
# and every table must be back where it started, in memory and in the files. The work is counted
# in rounds, never in seconds, so a slow or busy machine only takes longer.
#   server_soak_test.sh LIB_DIR
. "$(dirname "$0")/server_common.sh"
server_begin "$1"
rounds=${SOAK_ROUNDS:-40}

create_functions
  krel_conf_set_querypriv krel_conf_set_tableinfo data_process_ed_check_int reload_krel
sid=$(login)
expect "AES policy" 1 "$(sql "SELECT krel_conf_set_policy('$sid', 'pA', 4, 1, 0, 0, 2, 1, 'NULL')")"
expect "SEED policy" 1 "$(sql "SELECT krel_conf_set_policy('$sid', 'pS', 0, 0, 0, 0, 2, 0, 'NULL')")"

counts() {
  sql "SELECT CONCAT_WS(' ', krel_conf_get_policy('$sid'), krel_conf_get_column('$sid'), krel_conf_get_encpriv('$sid'),
       krel_conf_get_querypriv('$sid'), IFNULL(krel_conf_get_tableinfo('o1', 't1'), 'none'))"
}
before=$(counts)
expect "tables before" "2 0 0 0 none" "$before"

# An editor adds one row to each table, then removes them (a binding before its policy).
editor() { # editor N
  local n=$1 i out
  for ((i = 1; i <= rounds; i++)); do
    out=$(sql "SELECT krel_conf_set_policy('$sid', 's${n}x$i', 0, 0, 0, 0, 2, 1, 'NULL');
      SELECT krel_conf_set_column('$sid', 'o$n', 't$i', 'c', 's${n}x$i');
      SELECT krel_conf_set_encpriv('$sid', 'u$n', 'o$n', 't$i', 'c', 1, 0);
      SELECT krel_conf_set_querypriv('$sid', 'SELECT', '^x${n}_$i', 'NULL', 'NULL', 1);
      SELECT krel_conf_set_tableinfo('o$n', 't$i', 'ALTER TABLE t$i DECRYPT');
      SELECT krel_conf_set_column('$sid', 'o$n', 't$i', 'c');
      SELECT krel_conf_set_encpriv('$sid', 'u$n', 'o$n', 't$i', 'c');
      SELECT krel_conf_set_querypriv('$sid', 'SELECT', '^x${n}_$i', 'NULL', 'NULL');
      SELECT krel_conf_set_tableinfo('o$n', 't$i');
      SELECT krel_conf_set_policy('$sid', 's${n}x$i')" 2>&1 | tr '\n' ' ')
    [ "$out" == "1 1 1 1 1 3 3 3 3 3 " ] || echo "editor $n round $i: $out"
  done
  echo "editor $n: $((i - 1)) rounds"
}

# Bytes (as hex) that the probe takes for text: printable ASCII, tab, line feed, return.
text_hex() { # HEX
  local k b
  for ((k = 0; k < ${#1}; k += 2)); do
    b=$((16#${1:k:2}))
    ((b >= 32 && b <= 127 || b == 9 || b == 10 || b == 13)) || return 1
  done
}
# A user's round: every check 1, reload_krel 0, and the SEED ciphertext again (a fixed IV gives
# the same one). The probe answers 0 only for a ciphertext that reads as text (about one round in
# four million); the ciphertext in the output tells that from a failed call.
user_round_ok() { # OUTPUT
  local f
  read -r -a f <<<"$1"
  [ "${#f[@]}" -eq 8 ] && [[ "${f[7]}" =~ ^[0-9A-F]{32}$ ]] || return 1
  [ "${f[*]:0:4} ${f[5]} ${f[6]}" == "1 1 1 1 1 0" ] || return 1
  [ "${f[4]}" == 1 ] || { [ "${f[4]}" == 0 ] && text_hex "${f[7]}"; }
}

# A user encrypts, decrypts, digests and MACs values while the policy table changes.
user() { # user N
  local n=$1 i=0 v out
  while [ "$i" -eq 0 ] || [ ! -e "$W/editors.done" ]; do
    i=$((i + 1))
    v="v${n}_$i"
    out=$(sql "SELECT data_process_po_ed('pA', 1, data_process_po_ed('pA', 0, '$v')) = '$v',
      data_process_po_ed('pS', 1, data_process_po_ed('pS', 0, '$v')) = '$v',
      hash_b64_data('$v', 'SHA256') = REPLACE(TO_BASE64(UNHEX(SHA2('$v', 256))), CHAR(10), ''),
      LENGTH(hmac_b64_data('$v', 'pS')) = 44,
      data_process_ed_check_int('pS', data_process_po_ed('pS', 0, '$v')),
      krel_conf_get_policy('$sid') >= 2, reload_krel(),
      HEX(data_process_po_ed('pS', 0, '$v'))" 2>&1 | tr '\t' ' ')
    user_round_ok "$out" || echo "user $n round $i: $out"
  done
  echo "user $n: $i rounds"
}

editors=() users=()
for n in 1 2 3 4; do
  editor "$n" >"$W/editor$n.out" 2>&1 &
  editors+=($!)
  user "$n" >"$W/user$n.out" 2>&1 &
  users+=($!)
done
for p in "${editors[@]}"; do wait "$p"; done
touch "$W/editors.done"
for p in "${users[@]}"; do wait "$p"; done
cat "$W"/editor*.out "$W"/user*.out | grep -E "rounds$"
bad=$(cat "$W"/editor*.out "$W"/user*.out | grep -v -E "rounds$")
expect "every round as expected" "" "$bad"
done_rounds=$(cat "$W"/editor*.out | sed -n 's/.*: \([0-9]*\) rounds$/\1/p' | paste -sd+ | bc)
expect "editors' rounds" $((4 * rounds)) "$done_rounds"

expect "tables after" "$before" "$(counts)"
# The files hold the same: a second server on the same install loads them from disk.
expect "policy rows" "pA pS" "$(sql "SELECT CONCAT_WS(' ', krel_conf_get_policy('$sid', 0, 0), krel_conf_get_policy('$sid', 1, 0))")"
"$server" start "$W/b" "${libs[@]}" >/dev/null || fail "second server"
W_main=$W
W="$W/b"
create_functions
sid2=$(login)
sid=$sid2
expect "tables read from the files" "$before" "$(counts)"
"$server" stop "$W"
W=$W_main
server_end
