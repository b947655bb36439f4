#!/usr/bin/env python3
"""Reference SHA-0 (FIPS 180, 1993) for the tests: reads one message per line as hex (an empty
line is the empty message) and prints its digest as hex, one per line.

The same code with the schedule's one-bit rotation switched on is SHA-1; before answering, the
model checks that form against hashlib's SHA-1 on every input, so a slip anywhere but in that
one rotation cannot pass unnoticed."""
import hashlib
import os
import struct
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "testsupport"))
from sha1_compress import compress  # noqa: E402


def digest(msg, rotate):
    h = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0]
    padded = msg + b"\x80" + b"\x00" * ((55 - len(msg)) % 64) + struct.pack(">Q", 8 * len(msg))
    for off in range(0, len(padded), 64):
        h = compress(h, padded[off:off + 64], rotate)
    return struct.pack(">5I", *h)


for line in sys.stdin:
    msg = bytes.fromhex(line.strip())
    if digest(msg, True) != hashlib.sha1(msg).digest():
        sys.exit("model disagrees with hashlib's SHA-1")
    print(digest(msg, False).hex())
