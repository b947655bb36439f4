#!/usr/bin/python3
"""Reference model of DSA signing as FIPS 186-2 section 5 states it, with the message
representative taken as the whole digest (all its octets as one big-endian integer), whatever the
size of q. Digests from hashlib, arithmetic on Python integers.

Reads one request per line on standard input and answers one line each (hex):

    sign <sha1|sha224|sha256|sha384|sha512> <p> <q> <g> <x> <k> <message|->  ->  <r> <s>
    hv <p> <q> <g> <x> <k> <hash value>                                      ->  <r> <s>
"""
import hashlib
import sys


def sign(p, q, g, x, k, digest):
    e = int.from_bytes(digest, "big")
    r = pow(g, k, p) % q
    s = pow(k, -1, q) * (e + x * r) % q
    return "%x %x" % (r, s)


def main():
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == "sign":
            msg = b"" if f[7] == "-" else bytes.fromhex(f[7])
            p, q, g, x, k = (int(v, 16) for v in f[2:7])
            print(sign(p, q, g, x, k, hashlib.new(f[1], msg).digest()))
        elif f[0] == "hv":
            p, q, g, x, k = (int(v, 16) for v in f[1:6])
            print(sign(p, q, g, x, k, bytes.fromhex(f[6])))
        else:
            sys.exit("unknown request " + f[0])


main()
