#!/usr/bin/python3
"""Random differential cases for the MINT tests, with Python integers as the reference.

usage: mint_cases.py OP COUNT SEED
Prints one case per line: the operation's inputs then the expected outputs, as upper-case
hexadecimal (no prefix), separated by spaces. "-" marks "no result" (no inverse, too large).
"""
import math
import random
import sys

MAXW = 130          # words in a record
MODW = 65           # largest modulus of the exponentiations


def rand_words(rng, lo, hi):
    """A number of lo..hi words with a mix of shapes: random, sparse, all-ones runs."""
    n = rng.randint(lo, hi)
    shape = rng.random()
    if shape < 0.6:
        v = rng.getrandbits(32 * n)
    elif shape < 0.8:
        v = 0
        for _ in range(rng.randint(1, 4)):
            v |= 1 << rng.randrange(32 * n)
    else:
        v = (1 << (32 * n)) - 1
        for _ in range(rng.randint(0, 3)):
            v ^= 1 << rng.randrange(32 * n)
    # Force the top word non-zero most of the time so sizes really span 1..hi words.
    if rng.random() < 0.9:
        v |= 1 << (32 * n - 1 - rng.randrange(32))
    return v


def h(v):
    return format(v, "X")


def case(op, rng):
    if op == "add":
        a, b = rand_words(rng, 1, MAXW), rand_words(rng, 1, MAXW)
        s = a + b
        return [a, b, s if s < 1 << (32 * MAXW) else "-"]
    if op == "sub":
        a, b = rand_words(rng, 1, MAXW), rand_words(rng, 1, MAXW)
        if rng.random() < 0.1:
            b = a
        return [a, b, abs(a - b), (a > b) - (a < b) + 1]  # sign offset by one: 0, 1, 2
    if op == "mul":
        na = rng.randint(1, MAXW - 1)
        a, b = rand_words(rng, 1, na), rand_words(rng, 1, MAXW - na)
        if na <= MAXW // 2 and rng.random() < 0.1:
            b = a
        return [a, b, a * b]
    if op == "sqr":
        a = rand_words(rng, 1, MAXW // 2)
        return [a, a * a]
    if op == "div":
        a = rand_words(rng, 1, MAXW)
        m = rand_words(rng, 1, MAXW) or 1
        if rng.random() < 0.3:  # divisors close to the dividend's size
            m = rand_words(rng, max(1, a.bit_length() // 32 - 1), max(1, a.bit_length() // 32)) or 1
        q, r = divmod(a, m)
        return [a, m, q, r]
    if op == "divint":
        a = rand_words(rng, 1, MAXW)
        w = rng.getrandbits(rng.choice([1, 8, 16, 31, 32])) or 1
        q, r = divmod(a, w)
        return [a, w, q, r]
    if op == "gcd":
        a, b = rand_words(rng, 1, MAXW), rand_words(rng, 1, MAXW)
        if rng.random() < 0.3:  # a real common factor, with powers of two
            f = rand_words(rng, 1, 8) << rng.randrange(100)
            a, b = (a % (1 << 2000)) * f, (b % (1 << 2000)) * f
            a, b = a % (1 << (32 * MAXW)), b % (1 << (32 * MAXW))
            a, b = a or 1, b or 1
        return [a, b, math.gcd(a, b)]
    if op == "egcd":  # products of the coefficients must fit a record for the check
        a, b = rand_words(rng, 1, MODW - 1), rand_words(rng, 1, MODW - 1)
        return [a, b, math.gcd(a, b)]
    if op == "inv":
        m = rand_words(rng, 1, MAXW)
        if m < 2:
            m = 2
        a = rand_words(rng, 1, MAXW)
        try:
            r = pow(a, -1, m)
        except ValueError:
            r = "-"
        return [a, m, r]
    if op == "shift":
        a = rand_words(rng, 1, MAXW)
        n = rng.randrange(32 * MAXW + 40)
        left = a << n
        return [a, n, left if left < 1 << (32 * MAXW) else "-", a >> n]
    if op == "pow":
        # Mostly small moduli keep the run short; a share at the full width.
        x = rng.random()
        top = MODW if x < 0.05 else 16 if x < 0.3 else 8
        m = rand_words(rng, 1, top) | 1
        if m == 1:
            m = 3
        b = rand_words(rng, 1, top + 2)
        e = rand_words(rng, 1, rng.choice([1, 2, top]))
        return [b, e, m, pow(b, e, m)]
    raise SystemExit("unknown op " + op)


def main():
    op, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    out = sys.stdout
    for _ in range(count):
        out.write(" ".join(x if isinstance(x, str) else h(x) for x in case(op, rng)))
        out.write("\n")


if __name__ == "__main__":
    main()
