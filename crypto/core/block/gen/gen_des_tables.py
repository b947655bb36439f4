#!/usr/bin/python3
"""Writes des_tables.inc: PC1, PC2 and the eight S-box tables with the permutation P merged in
(entry x of SBOXj = P applied to S-box j+1's output for input x, placed in bits 4j+1..4j+4).

The permutations and S-boxes are those of FIPS 46-3. Before writing, the script runs a plain
bit-by-bit DES over them and checks it against the FIPS 81 example and against OpenSSL (through
python3-cryptography's TripleDES with three equal keys) on random inputs, so a mistyped entry
cannot reach the output. Run from this folder: /usr/bin/python3 gen_des_tables.py
"""
import os
import random
import warnings

IP = [58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
      62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
      57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
      61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7]
E = [32, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 8, 9, 10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
     16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1]
P = [16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
     2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25]
PC1 = [57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
       10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
       63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
       14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4]
PC2 = [14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4,
       26, 8, 16, 7, 27, 20, 13, 2, 41, 52, 31, 37, 47, 55, 30, 40,
       51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32]
SHIFTS = [1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1]
S = [
    [14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
     0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
     15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13],
    [15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
     3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
     13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9],
    [10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
     13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
     1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12],
    [7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
     13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
     3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14],
    [2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
     14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
     11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3],
    [12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
     10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
     4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13],
    [4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
     13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
     6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12],
    [13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
     1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
     2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11],
]


def permute(v, table, width):
    """Bit i (1-based, most significant first) of the result is bit table[i-1] of v."""
    r = 0
    for src in table:
        r = (r << 1) | ((v >> (width - src)) & 1)
    return r


def sbox(j, x):
    # Row from the first and last of the six bits, column from the middle four.
    return S[j][((x >> 4) & 2 | (x & 1)) * 16 + ((x >> 1) & 15)]


def subkeys(key):
    cd = permute(key, PC1, 64)
    c, d = cd >> 28, cd & 0xFFFFFFF
    out = []
    for s in SHIFTS:
        c = ((c << s) | (c >> (28 - s))) & 0xFFFFFFF
        d = ((d << s) | (d >> (28 - s))) & 0xFFFFFFF
        out.append(permute((c << 28) | d, PC2, 56))
    return out


def des(key, block, decrypt=False):
    ks = subkeys(key)
    if decrypt:
        ks = ks[::-1]
    v = permute(block, IP, 64)
    left, right = v >> 32, v & 0xFFFFFFFF
    for k in ks:
        x = permute(right, E, 32) ^ k
        s = 0
        for j in range(8):
            s = (s << 4) | sbox(j, (x >> (42 - 6 * j)) & 63)
        left, right = right, left ^ permute(s, P, 32)
    fp = [IP.index(i) + 1 for i in range(1, 65)]
    return permute((right << 32) | left, fp, 64)


def check():
    # FIPS 81, appendix B: "Now is the time for all " under 0123456789abcdef, first block.
    assert des(0x0123456789ABCDEF, 0x4E6F772069732074) == 0x3FA40E8A984D4815
    assert des(0x0123456789ABCDEF, 0x3FA40E8A984D4815, True) == 0x4E6F772069732074
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
        rng = random.Random(46)
        for _ in range(200):
            k, b = rng.getrandbits(64), rng.getrandbits(64)
            kb = k.to_bytes(8, "big")
            enc = Cipher(algorithms.TripleDES(kb * 3), modes.ECB()).encryptor()
            want = int.from_bytes(enc.update(b.to_bytes(8, "big")) + enc.finalize(), "big")
            assert des(k, b) == want, "DES tables disagree with OpenSSL"


def main():
    check()
    lines = ["// Generated by gen_des_tables.py from the tables of FIPS 46-3; do not edit.",
             "const BYTE PC1[56] = {"]
    for i in range(0, 56, 14):
        lines.append("    " + ", ".join("%d" % v for v in PC1[i:i + 14]) + ",")
    lines += ["};", "const BYTE PC2[48] = {"]
    for i in range(0, 48, 16):
        lines.append("    " + ", ".join("%d" % v for v in PC2[i:i + 16]) + ",")
    lines += ["};", "// SBOXj: S-box j+1 followed by P, indexed by the six input bits in order."]
    for j in range(8):
        lines.append("alignas(64) const BT32 SBOX%d[64] = {" % j)
        words = [permute(sbox(j, x) << (28 - 4 * j), P, 32) for x in range(64)]
        for i in range(0, 64, 8):
            lines.append("    " + ", ".join("0x%08xu" % w for w in words[i:i + 8]) + ",")
        lines.append("};")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "des_tables.inc")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
