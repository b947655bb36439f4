#!/usr/bin/env python3
"""Reference SHA-0 (FIPS 180, 1993) for the tests: reads one message per line as hex (an empty
line is the empty message) and prints its digest as hex, one per line.

The same code with the schedule's one-bit rotation switched on is SHA-1; before answering, the
model checks that form against hashlib's SHA-1 on every input, so a slip anywhere but in that
one rotation cannot pass unnoticed."""
import hashlib
import struct
import sys

MASK = 0xFFFFFFFF


def rotl(x, n):
    return ((x << n) | (x >> (32 - n))) & MASK


def digest(msg, rotate):
    h = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0]
    padded = msg + b"\x80" + b"\x00" * ((55 - len(msg)) % 64) + struct.pack(">Q", 8 * len(msg))
    for off in range(0, len(padded), 64):
        w = list(struct.unpack(">16I", padded[off:off + 64]))
        for t in range(16, 80):
            x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16]
            w.append(rotl(x, 1) if rotate else x)
        a, b, c, d, e = h
        for t in range(80):
            if t < 20:
                f, k = (b & c) | (~b & d), 0x5A827999
            elif t < 40:
                f, k = b ^ c ^ d, 0x6ED9EBA1
            elif t < 60:
                f, k = (b & c) | (b & d) | (c & d), 0x8F1BBCDC
            else:
                f, k = b ^ c ^ d, 0xCA62C1D6
            a, b, c, d, e = (rotl(a, 5) + f + e + k + w[t]) & MASK, a, rotl(b, 30), c, d
        h = [(x + y) & MASK for x, y in zip(h, (a, b, c, d, e))]
    return struct.pack(">5I", *h)


for line in sys.stdin:
    msg = bytes.fromhex(line.strip())
    if digest(msg, True) != hashlib.sha1(msg).digest():
        sys.exit("model disagrees with hashlib's SHA-1")
    print(digest(msg, False).hex())
