#!/usr/bin/env bash
# The data functions inside a real MariaDB server: digests against the server's own SHA1/SHA2
# and rhash, HMAC against Python's hmac with the policy's column key unwrapped from the policy
# file, encryption round trips for every algorithm, the probes, encrypted column sizes, and a
# reload of a policy that another process saved.
#   server_data_test.sh LIB_DIR
. "$(dirname "$0")/server_common.sh"
server_begin "$1"

create_functions

# Init checks: the argument and what it must be, or the counts taken.
check_init "SELECT hash_b64_data('a', 'MD5')" "argument 2 (algorithm): SHA1, SHA256, SHA512 or HAS160; see README"
check_init "SELECT hmac_b64_data('a', 'p', 'md5')" "argument 3 (algorithm): SHA1, SHA256, SHA512 or HAS160; see README"
check_init "SELECT hmac_b64_data('a')" "takes 2 or 3 arguments, not 1; see README"
check_init "SELECT data_process_po_ed('p', 0)" "takes 3 arguments (policy id, mode, data), not 2; see README"
check_init "SELECT data_process_ed_check_int('p')" "takes 2 arguments (policy id, data), not 1; see README"
check_init "SELECT getcolumnsizebyotc_krel('d', 't', 'c')" \
  "takes 4 arguments (database, table, column, size), not 3; see README"
check_init "SELECT hash_raw_data(5)" "argument 1 (data): a string; see README"

# A table of values: empty, text, binary, one NUL, and a long one. Python writes each value to a
# file (for rhash and hmac) and prints the INSERT.
vals="$W/vals"
mkdir -p "$vals"
"$PY" - "$vals" >"$W/insert.sql" <<'EOF'
import os, sys
d = sys.argv[1]
values = [b"", b"abc", os.urandom(1), os.urandom(64), os.urandom(3000), b"\x00", b"0123456789" * 10000]
for i, v in enumerate(values):
    open(os.path.join(d, str(i)), "wb").write(v)
    sql = "REPEAT('0123456789', 10000)" if len(v) == 100000 else "UNHEX('%s')" % v.hex()
    print("INSERT INTO t VALUES (%d, %s);" % (i, sql))
EOF
sql "CREATE DATABASE d" "CREATE TABLE d.t (id INT PRIMARY KEY, v LONGBLOB)" || fail "create table"
"$server" sql "$W" "USE d; $(cat "$W/insert.sql")" || fail "insert values"
expect "values" 7 "$(sql "SELECT COUNT(*) FROM d.t")"

# Digests against the server's own functions (TO_BASE64 breaks lines every 76 characters).
expect "raw SHA-256" 1 "$(sql "SELECT HEX(hash_raw_data('abc')) = UPPER(SHA2('abc', 256))")"
expect "raw SHA-256 of every value" 0 "$(sql "SELECT COUNT(*) FROM d.t WHERE HEX(hash_raw_data(v)) <> UPPER(SHA2(v, 256))")"
b64() { echo "REPLACE(TO_BASE64(UNHEX($1)), CHAR(10), '')"; }
expect "b64 default" 0 "$(sql "SELECT COUNT(*) FROM d.t WHERE hash_b64_data(v) <> $(b64 'SHA2(v, 256)')")"
expect "b64 SHA1" 0 "$(sql "SELECT COUNT(*) FROM d.t WHERE hash_b64_data(v, 'SHA1') <> $(b64 'SHA1(v)')")"
expect "b64 SHA256" 0 "$(sql "SELECT COUNT(*) FROM d.t WHERE hash_b64_data(v, 'sha256') <> $(b64 'SHA2(v, 256)')")"
expect "b64 SHA512" 0 "$(sql "SELECT COUNT(*) FROM d.t WHERE hash_b64_data(v, 'SHA512') <> $(b64 'SHA2(v, 512)')")"
expect "b64 lengths" "44 88" "$(sql "SELECT CONCAT(LENGTH(hash_b64_data('x')), ' ', LENGTH(hash_b64_data('x', 'Sha512')))")"
expect "NULL data" 1 "$(sql "SELECT hash_b64_data(NULL) IS NULL AND hash_raw_data(NULL) IS NULL")"
# HAS-160 against rhash.
if command -v rhash >/dev/null; then
  for i in 0 1 2 3 4 5 6; do
    want=$(rhash --has160 --simple "$vals/$i" | cut -d' ' -f1)
    expect "HAS-160 of value $i" "$want" "$(sql "SELECT LOWER(HEX(FROM_BASE64(hash_b64_data(v, 'HAS160')))) FROM d.t WHERE id = $i")"
  done
else
  fail "rhash is not installed"
fi
# The statement's call count reaches the audit file.
sql "SELECT COUNT(hash_raw_data(v)) FROM d.t" >/dev/null
if audit_has "number of hash"; then echo "ok: audit file has the call count"; else fail "no call count in the audit file"; fi

# Policies for every algorithm (AES-NI ones where the processor has the instructions).
sid=$(login)
algs="0 2 3 4 5 6 7 8 51"
grep -qw aes /proc/cpuinfo && algs="$algs 19 20"
for a in $algs; do
  block=2; [ "$a" = 51 ] && block=11
  expect "create policy $a" 1 "$(sql "SELECT krel_conf_set_policy('$sid', 'p$a', $a, 0, 0, 0, $block, 0, 'NULL')")"
  expect "create policy $a with IV, Base64" 1 \
    "$(sql "SELECT krel_conf_set_policy('$sid', 'q$a', $a, 1, 0, 0, $block, 1, 'NULL')")"
done
for p in $(for a in $algs; do echo "p$a q$a"; done); do
  expect "round trip $p" 0 "$(sql "SELECT COUNT(*) FROM d.t WHERE LENGTH(v) <= 3000 AND
    NOT (data_process_po_ed('$p', 1, data_process_po_ed('$p', 0, v)) <=> v)")"
  # The stream cipher keeps the length: a short value comes out unchanged when its key stream
  # starts with zero bytes (1 in 256 for one byte), so only values of 16 bytes or more count.
  shortest=1; [ "$p" = p51 ] && shortest=16
  expect "encrypted $p differs" 0 "$(sql "SELECT COUNT(*) FROM d.t WHERE LENGTH(v) BETWEEN $shortest AND 3000 AND
    data_process_po_ed('$p', 0, v) = v")"
done
expect "too long to encrypt" 0 "$(sql "SELECT LENGTH(data_process_po_ed('p3', 0, v)) FROM d.t WHERE id = 6")"
expect "unknown policy" "" "$(sql "SELECT data_process_po_ed('nosuch', 0, 'x')")"

# Probes: text stays; two layers are counted and peeled.
expect "text probe" "0 plain" "$(sql "SELECT CONCAT(data_process_ed_check_int('p3', 'plain'), ' ', data_process_ed_check_str('p3', 'plain'))")"
expect "two layers" "2 a secret value" "$(sql "SELECT CONCAT(data_process_ed_check_int('p3', x), ' ', data_process_ed_check_str('p3', x))
  FROM (SELECT data_process_po_ed('p3', 0, data_process_po_ed('p3', 0, 'a secret value')) AS x) s")"

# HMAC against Python's hmac with the column key unwrapped from the saved policy file.
for alg in SHA1 SHA256 SHA512; do
  want=$("$PY" - "$W/inst" q5 "$alg" "$vals" <<'EOF'
import base64, hashlib, hmac, os, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
inst, pid, alg, vals = sys.argv[1:]
kek = open(os.path.join(inst, "key/krel.kek"), "rb").read()
for line in open(os.path.join(inst, "conf/policy.krel")):
    f = line.rstrip("\n").split("\t")
    if f[0] == "policy" and f[1] == pid:
        blob, keylen = bytes.fromhex(f[4]), int(f[5])
# Key wrapping: IV || AES-256-CBC(HMAC-SHA-256(KEK, label), IV, 64-byte key) || tag.
kenc = hmac.new(kek, b"krel column key encryption", hashlib.sha256).digest()
d = Cipher(algorithms.AES(kenc), modes.CBC(blob[:16])).decryptor()
key = (d.update(blob[16:80]) + d.finalize())[:keylen]
md = {"SHA1": hashlib.sha1, "SHA256": hashlib.sha256, "SHA512": hashlib.sha512}[alg]
for i in range(7):
    v = open(os.path.join(vals, str(i)), "rb").read()
    print("%d\t%s" % (i, base64.b64encode(hmac.new(key, v, md).digest()).decode()))
EOF
)
  expect "hmac $alg" "$want" "$(sql "SELECT id, hmac_b64_data(v, 'q5', '$alg') FROM d.t ORDER BY id")"
done
expect "hmac default is SHA-256" 0 "$(sql "SELECT COUNT(*) FROM d.t WHERE hmac_b64_data(v, 'q5') <> hmac_b64_data(v, 'q5', 'SHA256')")"
expect "hmac unknown policy" "" "$(sql "SELECT hmac_b64_data('x', 'nosuch')")"

# Encrypted column sizes: Base64 of CBC without IV: 10 bytes -> 16 -> 24 characters.
expect "bind column" 1 "$(sql "SELECT krel_conf_set_policy('$sid', 'pSize', 3, 0, 0, 0, 2, 1, 'NULL')")"
expect "bind column" 1 "$(sql "SELECT krel_conf_set_column('$sid', 'd', 't', 'c', 'pSize')")"
expect "size of a bound column" 24 "$(sql "SELECT getcolumnsizebyotc_krel('d', 't', 'c', 10)")"
expect "numeric size" 108 "$(sql "SELECT getcolumnsizebyotc_krel('d', 't', 'c', -1)")"
expect "size 0" 0 "$(sql "SELECT getcolumnsizebyotc_krel('d', 't', 'c', 0)")"
expect "size of an unbound column" 0 "$(sql "SELECT getcolumnsizebyotc_krel('d', 't', 'v', 10)")"
expect "NULL column" NULL "$(sql "SELECT getcolumnsizebyotc_krel('d', 't', NULL, 10)")"

# Another process saves a policy: a second server on the same install. This server sees it only
# after reload_krel.
W1=$W
W2="$W/b"
"$server" start "$W2" "${libs[@]}" || fail "second server"
W=$W2
create_functions
sid2=$(login)
expect "policy saved by the other process" 1 "$(sql "SELECT krel_conf_set_policy('$sid2', 'pOther', 5, 0, 0, 0, 2, 0, 'NULL')")"
"$server" stop "$W2"
W=$W1
expect "not seen before the reload" "" "$(sql "SELECT data_process_po_ed('pOther', 0, 'x')")"
expect "reload_krel" 0 "$(sql "SELECT reload_krel()")"
expect "seen after the reload" 16 "$(sql "SELECT LENGTH(data_process_po_ed('pOther', 0, 'x'))")"

server_end
