#!/usr/bin/env bash
# Report order against Python's sorted() over the cells as bytes: random privilege rows with
# bytes from 0xa0 up and the numbers 10 and 9, under SET ORDER ASC, DESC and NO.
#   order_test.sh KRELCLI KREL_SETUP MAKE_CONSOLE_KEYS
set -u
. "$(dirname "$0")/console_env.sh"
console_begin "$1" "$2" "$3"

python3 - "$W" <<'PY'
import random, sys
w = sys.argv[1]
rng = random.Random(32)
# Bytes 0x80-0x9f alone are C1 controls, which no name holds.
alphabet = [c for c in range(0x21, 0x7f) if c not in (0x22, 0x7c)] + list(range(0xa0, 0x100))
def cell():
    r = rng.random()
    if r < 0.2: return rng.choice([b'10', b'9', b'1', b'90'])
    return bytes(rng.choice(alphabet) for _ in range(rng.randint(1, 6)))
rows = []
for _ in range(300):
    rows.append([cell(), cell(), rng.choice([b'10', b'9']), cell(), rng.choice([b'y', b'n']), rng.choice([b'y', b'n'])])
with open(w + '/script', 'wb') as f:
    for r in rows: f.write(b'SET PRIV ENC ' + b'"'.join(r) + b'\n')
    for mode in (b'ASC', b'DESC', b'NO'): f.write(b'SET ORDER ' + mode + b'\nSHOW PRIV ENC\n')
# Keys repeat rarely; a later row with the same key changes the earlier one.
table = {}
for r in rows:
    key = tuple(r[:4])
    yes = lambda v: b'Yes' if v == b'y' else b'No'
    table[key] = list(key) + [yes(r[4]), yes(r[5])]
printed = list(table.values())
with open(w + '/expected', 'wb') as f:
    for order in (sorted(printed), sorted(printed, reverse=True), printed):
        for r in order: f.write(b'|'.join(r) + b'\n')
        f.write(b'--\n')
PY
run_cli -start <"$W/script" >"$W/out" 2>/dev/null
check "status" 0 $?
# The printed rows of the three reports: cells without padding, one row a line.
python3 - "$W" <<'PY'
import sys
w = sys.argv[1]
out = open(w + '/out', 'rb').read().split(b'\n')
res = []
i = 0
while i < len(out):
    if out[i].startswith(b"------<< All User's"):
        i += 4  # title, rule, headings, rule
        while not out[i].startswith(b'+'):
            res.append(b'|'.join(c.rstrip(b' ') for c in out[i].split(b'|')[1:-1]))
            i += 1
        res.append(b'--')
    i += 1
open(w + '/actual', 'wb').write(b'\n'.join(res) + b'\n')
PY
cmp -s "$W/expected" "$W/actual"
check "rows in Python's sorted() order" 0 $?
[ "$failures" -eq 0 ] || { diff "$W/expected" "$W/actual" | head -20; exit 1; }
echo "order checks passed"
