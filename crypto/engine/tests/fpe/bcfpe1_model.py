#!/usr/bin/python3
"""Byte-level model of the AES-based small-block cipher (no lookup tables), written from its
description, with the committed partial-byte permutations of crypto/engine/gen/bcfpe1_sp.inc,
and cycle walking on digit strings over it.

  bcfpe1_model.py vectors       prints the vector file
  bcfpe1_model.py check FILE    exits 0 when FILE is what 'vectors' prints
"""
import os
import random
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SP_FILE = os.path.join(HERE, '..', '..', 'gen', 'bcfpe1_sp.inc')


def load_sp():
    text = open(SP_FILE).read()
    tables = []
    for name in ('bcfpe1_sp_odd', 'bcfpe1_sp_even'):
        body = text[text.index(name):]
        body = body[body.index('{') + 1:body.index('};')]
        tables.append([[int(v) for v in row.split(',')] for row in re.findall(r'\{([^}]*)\}', body)])
    return tables


SP_ODD, SP_EVEN = load_sp()


def xtime(b):
    b <<= 1
    return (b ^ 0x11B) if b & 0x100 else b


def gmul(a, b):
    p = 0
    while b:
        if b & 1:
            p ^= a
        a = xtime(a)
        b >>= 1
    return p


def make_sbox():
    s = []
    for x in range(256):
        inv = next((y for y in range(1, 256) if gmul(x, y) == 1), 0) if x else 0
        v = inv
        for i in range(1, 5):
            v ^= ((inv << i) | (inv >> (8 - i))) & 0xFF
        s.append(v ^ 0x63)
    return s


SBOX = make_sbox()
NROUND = [[34, 26, 24, 24, 24, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 10],
          [46, 32, 26, 26, 26, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 12],
          [58, 38, 30, 30, 30, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 14]]


def shift_rows(s):
    return [s[(p % 4) + 4 * (((p // 4) + (p % 4)) % 4)] for p in range(16)]


def swap_bytes(s):
    t = list(s)
    for c in range(4):
        t[4 * c + 1], t[4 * c + 3] = s[4 * c + 3], s[4 * c + 1]
    return t


def mix_columns(s):
    out = []
    for c in range(4):
        a = s[4 * c:4 * c + 4]
        for r in range(4):
            out.append(gmul(a[r], 2) ^ gmul(a[(r + 1) % 4], 3) ^ a[(r + 2) % 4] ^ a[(r + 3) % 4])
    return out


def top(k):
    return (0xFF00 >> k) & 0xFF


def sp(x, perm):
    return sum(0x80 >> perm[j] for j in range(8) if x & (0x80 >> j))


def masks(n):
    nb, k = n // 8, n % 8
    odd = [0xFF if p < nb else 0 for p in range(16)]
    if nb < 16:
        odd[15] = top(k)
    return odd, swap_bytes(shift_rows(odd))


def expand_key(key, rounds):
    nk = len(key) // 4
    w = [list(key[4 * i:4 * i + 4]) for i in range(nk)]
    rcon = 1
    while len(w) < 4 * (rounds + 1):
        i = len(w)
        t = list(w[-1])
        if i % nk == 0:
            t = [SBOX[t[1]] ^ rcon, SBOX[t[2]], SBOX[t[3]], SBOX[t[0]]]
            rcon = xtime(rcon)
        elif nk == 8 and i % 8 == 4:
            t = [SBOX[b] for b in t]
        w.append([a ^ b for a, b in zip(w[i - nk], t)])
    return [sum(w[4 * r:4 * r + 4], []) for r in range(rounds + 1)]


def tweak_schedule(tweak, rounds):
    cols = [[tweak[4 * c + 3 - j] for j in range(4)] for c in range(4)]
    out = [sum(cols, [])]
    for _ in range(rounds):
        b = cols[0]  # b[0] is the least significant byte of word 0
        v = mix_columns([SBOX[b[3]], SBOX[b[2]], SBOX[b[1]], SBOX[b[0]]] + [0] * 12)[:4]

        def rot(col, s):  # the word rotated right by 8*s bits
            return [col[(j + s) % 4] for j in range(4)]

        u = [v, [a ^ c for a, c in zip(cols[1], rot(v, 3))], [a ^ c for a, c in zip(cols[2], rot(v, 2))],
             [a ^ c for a, c in zip(cols[3], rot(v, 1))]]

        def x3(a, b, c):
            return [p ^ q ^ r for p, q, r in zip(a, b, c)]

        cols = [x3(u[1], u[2], u[3]), x3(u[0], u[2], u[3]), x3(u[0], u[1], u[3]), x3(u[0], u[1], u[2])]
        out.append(sum(cols, []))
    return out


def gather(x, mask):
    out, j = 0, 0
    for p in range(8):
        if mask & (0x80 >> p):
            if x & (0x80 >> p):
                out |= 0x80 >> j
            j += 1
    return out


def encrypt(key, tweak, n, block):
    nb, k = n // 8, n % 8
    rounds = NROUND[(len(key) - 16) // 8][n // 8 - 1]
    ek, et = expand_key(key, rounds), tweak_schedule(tweak, rounds)
    odd, even = masks(n)
    s = list(block[:nb]) + [0] * (16 - nb)
    if nb < 16:
        s[15] = block[nb] & top(k)

    def add(s, r, mask):
        return [(a ^ b ^ c) & m for a, b, c, m in zip(s, ek[r], et[r], mask)]

    def sub(s, kind):
        t = [SBOX[x] for x in s]
        if k:
            if kind == 1:
                t[15] = sp(s[15], SP_ODD[n])
            else:
                t[1] = sp(s[1], SP_EVEN[n])
        return t

    s = add(s, 0, odd)
    for r in range(1, rounds):
        kind = 1 if r % 2 else 2
        s = add(mix_columns(shift_rows(sub(s, kind))), r, even if kind == 1 else odd)
    s = swap_bytes(add(shift_rows(sub(s, 2)), rounds, [0xFF] * 16))
    out = s[:nb] + [0] * (16 - nb)
    if nb < 16:
        out[nb] = gather(s[15], sp(top(k), SP_EVEN[n]))
    return bytes(out)


def cycle_walk(key, tweak, radix, digits):
    """Digits below radix, first the most significant: the number X below N = radix^len is
    enciphered at n = bit length of N (its bits msb first in the block) until it is below N."""
    N = radix ** len(digits)
    n = N.bit_length()
    x = 0
    for d in digits:
        x = x * radix + d
    while True:
        x = int.from_bytes(encrypt(key, tweak, n, (x << (128 - n)).to_bytes(16, 'big')),
                           'big') >> (128 - n)
        if x < N:
            break
    out = []
    for _ in digits:
        out.append(x % radix)
        x //= radix
    return out[::-1]


# Cycle-walking cases: (radix, length), from the shortest domain to the widest.
WALKS = [(2, 7), (10, 3), (10, 4), (16, 2), (3, 5), (256, 1), (10, 16), (36, 12), (256, 8),
         (2, 64), (10, 38), (2, 127), (256, 15), (7, 40)]


def render():
    rnd = random.Random(20261214)
    lines = ['# Source: generated by crypto/engine/tests/fpe/bcfpe1_model.py (a byte-level model of '
             'the cipher written from its description, with the committed bit permutations).',
             '# Regenerate with: python3 crypto/engine/tests/fpe/bcfpe1_model.py vectors', '']
    for n in range(8, 129):
        for key_len in (16, 24, 32):
            key = bytes(rnd.getrandbits(8) for _ in range(key_len))
            tweak = bytes(rnd.getrandbits(8) for _ in range(16))
            pt = bytearray(rnd.getrandbits(8) for _ in range(16))
            for bit in range(n, 128):
                pt[bit // 8] &= ~(0x80 >> (bit % 8)) & 0xFF
            ct = encrypt(key, tweak, n, pt)
            lines += ['N = %d' % n, 'Key = ' + key.hex(), 'Tweak = ' + tweak.hex(),
                      'PT = ' + bytes(pt).hex(), 'CT = ' + ct.hex(), '']
    rnd = random.Random(20261215)
    for radix, length in WALKS:
        key = bytes(rnd.getrandbits(8) for _ in range(rnd.choice((16, 24, 32))))
        tweak = bytes(rnd.getrandbits(8) for _ in range(16))
        pt = [rnd.randrange(radix) for _ in range(length)]
        ct = cycle_walk(key, tweak, radix, pt)
        lines += ['Radix = %d' % radix, 'Key = ' + key.hex(), 'Tweak = ' + tweak.hex(),
                  'PT = ' + bytes(pt).hex(), 'CT = ' + bytes(ct).hex(), '']
    return '\n'.join(lines)


def main():
    if len(sys.argv) == 2 and sys.argv[1] == 'vectors':
        sys.stdout.write(render())
    elif len(sys.argv) == 3 and sys.argv[1] == 'check':
        with open(sys.argv[2]) as f:
            sys.exit(0 if f.read() == render() else 1)
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
