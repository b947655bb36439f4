"""SHA-1's compression function (FIPS 180-4 section 6.1.2) on Python integers, for the test
models. With rotate False the message schedule drops its one-bit rotation: that is SHA-0.

The models import it by path: their directory is what Python searches, not this one."""
import struct

MASK = 0xFFFFFFFF


def rotl(x, n):
    return ((x << n) | (x >> (32 - n))) & MASK


def compress(h, block, rotate=True):
    """Chaining value h (five words) after one 64-byte block."""
    w = list(struct.unpack(">16I", block))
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
        a, b, c, d, e = (rotl(a, 5) + (f & MASK) + e + k + w[t]) & MASK, a, rotl(b, 30), c, d
    return [(x + y) & MASK for x, y in zip(h, (a, b, c, d, e))]
