#!/usr/bin/env python3
"""Independent KCDSA model for the tests: python3 integers, hashlib, HAS-160 through rhash.

Reads one request a line from standard input and answers one line each:
  sign HASH MODE P Q G X K MSG ZARG  ->  "R S" (hex), or "retry" when k = e
  verify HASH MODE P Q G Y MSG ZARG R S  ->  "ok" or "bad"
MODE z: kcdsa, ZARG holds the caller's z octets (the model takes the first zLen of them);
MODE y: p_kcdsa1, ZARG is y and z is its zLen low octets; MODE h: MSG is H itself.
Numbers and octet strings are hex; an empty string is "-".
"""
import hashlib
import subprocess
import sys


def has160(data):
    out = subprocess.run(["rhash", "--has160", "-p", "%x{has160}", "-"], input=data,
                         stdout=subprocess.PIPE, check=True).stdout
    return bytes.fromhex(out.decode().strip())


def digest(name, data):
    if name == "has160":
        return has160(data)
    return hashlib.new(name, data).digest()


def z_len(name, mode):
    if mode == "y":
        return 128 if name in ("sha384", "sha512") else 64
    return {"sha256": 32, "sha384": 48, "sha512": 64}.get(name, 20)


def octets(text):
    return b"" if text == "-" else bytes.fromhex(text)


def hash_value(name, mode, msg, zarg):
    if mode == "h":
        return msg
    if mode == "y":
        zl = z_len(name, mode)
        z = (int(zarg, 16) % (1 << (8 * zl))).to_bytes(zl, "big")
    else:
        z = octets(zarg)[:z_len(name, mode)]
    return digest(name, z + msg)


def sign(name, mode, p, q, g, x, k, msg, zarg):
    H = hash_value(name, mode, msg, zarg)
    p_len = (p.bit_length() + 7) // 8
    R = digest(name, pow(g, k, p).to_bytes(p_len, "big"))
    e = int.from_bytes(bytes(a ^ b for a, b in zip(R, H)), "big") % q
    if e == k:
        return "retry"
    s = x * ((k - e) % q) % q
    return "%s %x" % (R.hex(), s)


def verify(name, mode, p, q, g, y, msg, zarg, R, s):
    if s > q:
        return "bad"
    H = hash_value(name, mode, msg, zarg)
    if len(H) != len(R):
        return "bad"
    p_len = (p.bit_length() + 7) // 8
    e = int.from_bytes(bytes(a ^ b for a, b in zip(R, H)), "big") % q
    w = pow(y, s, p) * pow(g, e, p) % p
    return "ok" if digest(name, w.to_bytes(p_len, "big")) == R else "bad"


def main():
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == "sign":
            name, mode = f[1], f[2]
            p, q, g, x, k = (int(v, 16) for v in f[3:8])
            print(sign(name, mode, p, q, g, x, k, octets(f[8]), f[9]))
        elif f[0] == "verify":
            name, mode = f[1], f[2]
            p, q, g, y = (int(v, 16) for v in f[3:7])
            print(verify(name, mode, p, q, g, y, octets(f[7]), f[8], octets(f[9]), int(f[10], 16)))
        else:
            print("error")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
