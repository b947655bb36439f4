#!/usr/bin/python3
"""Reference model of two signature-standard random generators, written from their definitions:

  - FIPS 186-2 Appendix 3.1 with the G function of Appendix 3.3 (one SHA-1 compression of the
    zero-padded XVAL from the chaining value t, no padding or length); SHA-1's compression
    (testsupport/sha1_compress.py, from FIPS 180-4 section 6.1.2) is checked against hashlib;
  - the hash-based PRNG of the KCDSA standard (TTAS.KO-12.0001) and its generator loop, with
    HAS-160 digests from `rhash --has160` and SHA-224/256 from hashlib.

Integers are Python integers, so the loop arithmetic is independent of the library's MINT code.
Reads one request per line on standard input and answers one line each (hex, '-' for empty):

    dsa <xseed> <xkey> <t> <q> <count>   ->  <block 0> <block 1> ...
    kcdsa <xseed> <xkey> <q> <count>     ->  <len 0>:<x 0> <len 1>:<x 1> ...
    prng <has160|sha224|sha256> <outBits> <seed>  ->  <output>
"""
import hashlib
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "testsupport"))
from sha1_compress import compress as sha1_compress  # noqa: E402


def G(t, c):
    h = [int.from_bytes(t[4 * i:4 * i + 4], "big") for i in range(5)]
    block = c + bytes(64 - len(c))
    return b"".join(x.to_bytes(4, "big") for x in sha1_compress(h, block))


def has160(msg):
    out = subprocess.run(["rhash", "--has160", "-p", "%x{has160}", "-"], input=msg,
                         capture_output=True, check=True).stdout
    return bytes.fromhex(out.decode().strip())


HASHES = {"has160": (has160, 160),
          "sha224": (lambda m: hashlib.sha224(m).digest(), 224),
          "sha256": (lambda m: hashlib.sha256(m).digest(), 256)}


def prng(name, seed, out_bits):
    h, n = HASHES[name]
    k = -(-out_bits // n) - 1
    cat = b"".join(h(seed + bytes([c])) for c in range(k, -1, -1))
    out_len = -(-out_bits // 8)
    v = int.from_bytes(cat[len(cat) - out_len:], "big") % (1 << out_bits)
    return v.to_bytes(out_len, "big")


def shortest(v):
    return v.to_bytes(max(1, (v.bit_length() + 7) // 8), "big")


def dsa(xseed, xkey, t, q, count):
    b = 8 * len(xseed)
    s, k, qi = int.from_bytes(xseed, "big"), int.from_bytes(xkey, "big"), int.from_bytes(q, "big")
    out = []
    for _ in range(count):
        xval = ((s + k) % (1 << b)).to_bytes(b // 8, "big")
        w = G(t, xval)
        out.append(w.hex())
        k = (k + 1 + int.from_bytes(w, "big") % qi) % (1 << b)
    return out


def kcdsa(xseed, xkey, q, count):
    b = 8 * len(xkey)
    qi = int.from_bytes(q, "big")
    xs = int.from_bytes(prng("has160", xseed, b), "big")
    k = int.from_bytes(xkey, "big")
    out = []
    for _ in range(count):
        xval = shortest((xs + k) % (1 << b))
        x = int.from_bytes(prng("has160", xval, b), "big") % qi
        out.append("%d:%s" % (len(shortest(x)), shortest(x).hex()))
        k = k + int.from_bytes(prng("has160", shortest(x + xs), b), "big")
    return out


def unhex(s):
    return b"" if s == "-" else bytes.fromhex(s)


def main():
    iv = bytes.fromhex("67452301efcdab8998badcfe10325476c3d2e1f0")
    assert G(iv, b"\x80") == hashlib.sha1(b"").digest()
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == "dsa":
            r = dsa(unhex(f[1]), unhex(f[2]), unhex(f[3]), unhex(f[4]), int(f[5]))
        elif f[0] == "kcdsa":
            r = kcdsa(unhex(f[1]), unhex(f[2]), unhex(f[3]), int(f[4]))
        elif f[0] == "prng":
            r = [prng(f[1], unhex(f[3]), int(f[2])).hex()]
        else:
            raise SystemExit("unknown request " + f[0])
        print(" ".join(r), flush=True)


if __name__ == "__main__":
    main()
