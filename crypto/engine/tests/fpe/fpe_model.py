#!/usr/bin/python3
"""A model of the format-preserving ciphers, written from their description and kept apart from
the C code: FF1 (NIST SP 800-38G) with its counter start and any block size, the hash-tweaked
ms and ml rounds, and VAES3. Block ciphers and hashes come from python3-cryptography.

  fpe_model.py vectors            print the frozen vector file (testsupport/vectors/fpe/model.txt)
  fpe_model.py check FILE         exit 1 unless FILE equals what `vectors` prints
  fpe_model.py bps                print the frozen BPS vectors (testsupport/vectors/fpe/bps-model.txt)
"""
import hashlib
import random
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # Debian's older python3-cryptography keeps it with the others
    TripleDES = algorithms.TripleDES

ROUNDS = 10


def block_encryptor(cipher, key):
    if cipher in ("aes128", "aes256"):
        alg, bs = algorithms.AES(key), 16
    elif cipher == "tdes":
        alg, bs = TripleDES(key), 8
    else:
        raise ValueError(cipher)
    enc = Cipher(alg, modes.ECB()).encryptor()
    return (lambda blk: enc.update(blk)), bs


def ceil_bits(r, k):
    """ceil(k * log2 r), exactly: the bit length of r^k - 1."""
    return (r ** k - 1).bit_length() if k else 0


def num(digits, r):
    x = 0
    for d in digits:
        x = x * r + d
    return x


def digits_of(x, r, m):
    out = [0] * m
    for j in range(m - 1, -1, -1):
        x, out[j] = divmod(x, r)
    return out


def cbc_mac(E, bs, data, iv):
    x = iv
    for j in range(0, len(data), bs):
        x = E(bytes(a ^ b for a, b in zip(x, data[j:j + bs])))
    return x


def expand(E, bs, R, d, ctr):
    """S = R || E(R ^ c) || E(R ^ (c+1)) ..., cut to d bytes; c wraps within the block."""
    S = R
    c = int.from_bytes(ctr, "big") if ctr is not None else 1
    while len(S) < d:
        S += E(bytes(a ^ b for a, b in zip(R, c.to_bytes(bs, "big"))))
        c = (c + 1) % (1 << (8 * bs))
    return S[:d]


class Params:
    def __init__(self, alg, ex, width, cipher, key, radix, tweak, n, hash_name=None, ctr=None):
        self.alg, self.ex, self.width = alg, ex, width
        self.E, self.bs = block_encryptor(cipher, key)
        self.cipher = cipher
        self.key, self.r, self.tweak, self.n = key, radix, tweak, n
        self.hash_name, self.ctr = hash_name, ctr
        if alg == "vaes3":
            T = self.vaes3_block()
            sub = self.E(T)
            # the subkey cipher is the 128-bit member of the family
            self.E_sub, _ = block_encryptor("aes128", sub)

    def H(self, data):
        return hashlib.new(self.hash_name, data).digest()

    def tweak_bytes(self):
        # 16-bit plain forms take their tweak as 16-bit units and use the low bytes
        return bytes(t & 0xFF for t in self.tweak)

    def prefix(self):
        r, t = self.r, len(self.tweak)
        high = 0 if (self.width == 1 and not self.ex) else r >> 8
        bT = (ceil_bits(r, t) + 7) // 8 if t else 1
        x = num(self.tweak, r) % (1 << (8 * bT))
        return bytes([high & 0xFF, r & 0xFF, t & 0xFF, self.n & 0xFF]) + x.to_bytes(bT, "big")

    def vaes3_block(self):
        t = len(self.tweak)
        assert t <= 26 and all(d < 16 for d in self.tweak)
        field = num(self.tweak, 16).to_bytes(13, "big")
        return bytes([self.r & 0xFF, t & 0xFF, self.n & 0xFF]) + field

    def round_value(self, i, B):
        """y for round i from the half B (a list of digits); returned with m."""
        r, n = self.r, self.n
        u, v = n // 2, n - n // 2
        m = u if i % 2 == 0 else v
        b = (ceil_bits(r, v) + 7) // 8
        d = 4 * ((b + 3) // 4) + 4
        nb = num(B, r)
        if self.alg == "ff1":
            t = len(self.tweak)
            P = bytes([1, 2, 1]) + r.to_bytes(3, "big") + bytes([10, u % 256]) + n.to_bytes(4, "big") + t.to_bytes(4, "big")
            Q = self.tweak_bytes() + bytes((-t - b - 1) % 16) + bytes([i]) + nb.to_bytes(b, "big")
            R = cbc_mac(self.E, self.bs, P + Q, bytes(self.bs))
            y = int.from_bytes(expand(self.E, self.bs, R, d, self.ctr), "big")
        elif self.alg == "ms":
            Hx = self.H(self.prefix())
            Q = bytes([i]) + nb.to_bytes(15, "big")
            Q = bytes(q ^ h for q, h in zip(Q, Hx[:16]))
            y = int.from_bytes(self.E(Q), "big")
        elif self.alg == "ml":
            Hx = self.H(self.prefix())
            G = self.H(bytes([i]) + nb.to_bytes(b, "big"))
            G = bytes(g ^ h for g, h in zip(G, Hx))
            R = self.E(G[: self.bs])
            y = int.from_bytes(expand(self.E, self.bs, R, d, self.ctr), "big")
        elif self.alg == "vaes3":
            y = int.from_bytes(self.E_sub(bytes([i]) + nb.to_bytes(15, "big")), "big")
        return y % r ** m, m

    def encrypt(self, X):
        r, n = self.r, self.n
        u = n // 2
        A, B = X[:u], X[u:]
        for i in range(ROUNDS):
            y, m = self.round_value(i, B)
            C = digits_of((num(A, r) + y) % r ** m, r, m)
            A, B = B, C
        return A + B

    def decrypt(self, Y):
        r, n = self.r, self.n
        u = n // 2
        A, B = Y[:u], Y[u:]
        for i in range(ROUNDS - 1, -1, -1):
            y, m = self.round_value(i, A)
            C = digits_of((num(B, r) - y) % r ** m, r, m)
            A, B = C, A
        return A + B


def max_short(r):
    k = 0
    while ceil_bits(r, k + 1) <= 120:
        k += 1
    return 2 * k


def cases():
    """The frozen cases: every algorithm, both digit widths, plain and EX, edge radices."""
    rnd = random.Random(20261214)
    out = []

    def key_for(cipher):
        return bytes(rnd.randrange(256) for _ in range({"aes128": 16, "aes256": 32, "tdes": 24}[cipher]))

    def add(alg, ex, width, cipher, radix, n, t, hash_name=None, ctr=None, tweak=None):
        key = key_for(cipher)
        if tweak is None:
            # EX tweaks are bytes; plain 16-bit tweaks are units of which only the low byte counts
            tmax = 16 if alg == "vaes3" else (min(radix, 256) if ex else radix)
            tweak = [rnd.randrange(tmax) for _ in range(t)]
        X = [rnd.randrange(radix) for _ in range(n)]
        p = Params(alg, ex, width, cipher, key, radix, tweak, n, hash_name, ctr)
        Y = p.encrypt(X)
        assert p.decrypt(Y) == X
        out.append(dict(Alg=alg, Form="ex" if ex else "plain", Digits=width, Cipher=cipher,
                        Hash=hash_name or "", Radix=radix, Key=key.hex(),
                        Tweak=",".join(map(str, tweak)), Counter=ctr.hex() if ctr else "",
                        PT=",".join(map(str, X)), CT=",".join(map(str, Y))))

    for ex in (False, True):
        for width in (1, 2):
            for cipher in ("aes128", "aes256"):
                for radix, n in ((10, 16), (36, 19), (8, 9), (256, 7) if width == 1 else (65536, 5)):
                    add("ff1", ex, width, cipher, radix, n, rnd.randrange(0, 20))
                    add("ms", ex, width, cipher, radix, n, rnd.randrange(0, 12), "sha256")
                    add("ml", ex, width, cipher, radix, n, rnd.randrange(0, 12), "sha256")
            # long strings: big halves, counter expansion over several blocks
            add("ff1", ex, width, "aes128", 10, 200, 10)
            add("ml", ex, width, "aes256", 10, 200, 5, "sha512")
            add("ms", ex, width, "aes128", 10, 72, 3, "sha1")
            add("ml", ex, width, "aes128", 1000 if width == 2 else 200, 31, 4, "sha224")
            # counter starts: at the top (the second block wraps to zero) and in the middle
            add("ff1", ex, width, "aes128", 10, 200, 3, ctr=bytes([0xFF] * 16))
            add("ml", ex, width, "aes128", 10, 120, 3, "sha256", ctr=bytes(range(16)))
            # 8-byte blocks: the EX IV is the second half of the enciphered header
            add("ff1", ex, width, "tdes", 10, 30, 7)
            add("ml", ex, width, "tdes", 26, 30, 7, "sha256")
    # byte-digit ms at radix 256 differs between plain and EX: the same message and key both ways
    for ex in (False, True):
        rnd2 = random.Random(7)
        key = bytes(rnd2.randrange(256) for _ in range(16))
        X = [rnd2.randrange(256) for _ in range(10)]
        p = Params("ms", ex, 1, "aes128", key, 256, [1, 2, 3], 10, "sha256")
        out.append(dict(Alg="ms", Form="ex" if ex else "plain", Digits=1, Cipher="aes128", Hash="sha256",
                        Radix=256, Key=key.hex(), Tweak="1,2,3", Counter="", PT=",".join(map(str, X)),
                        CT=",".join(map(str, p.encrypt(X)))))
    for cipher in ("aes128", "aes256"):
        for radix, n, t in ((2, 8, 0), (2, 240, 26), (10, 72, 5), (10, 2, 1), (256, 30, 13), (255, 20, 26), (9, 8, 2)):
            add("vaes3", True, 1, cipher, radix, n, t)
    return out


def bps(key, tweak, radix, x, encrypt):
    """The eight-round BC cipher of BPS: first digit least significant, tweak halves T0..3 for
    the odd rounds and T4..7 for the even ones, XORed with the round number in their first byte."""
    E, _ = block_encryptor("aes128" if len(key) == 16 else "aes256", key)
    n = len(x)
    l, k = (n + 1) // 2, n // 2
    num_le = lambda d: num(list(reversed(d)), radix)
    L, R = num_le(x[:l]), num_le(x[l:])
    ML, MR = radix ** l, radix ** k

    def F(T, i, v):
        blk = v.to_bytes(12, "little") + bytes([T[0] ^ i]) + T[1:4]
        return int.from_bytes(E(blk), "little")

    for i in (range(8) if encrypt else reversed(range(8))):
        s = 1 if encrypt else -1
        if i % 2 == 0:
            L = (L + s * F(tweak[4:8], i, R)) % ML
        else:
            R = (R + s * F(tweak[0:4], i, L)) % MR
    return list(reversed(digits_of(L, radix, l))) + list(reversed(digits_of(R, radix, k)))


def bps_render():
    rng = random.Random(20261214)
    lines = ["# Source: generated by crypto/engine/tests/fpe/fpe_model.py bps (the BPS BC cipher as "
             "described, python3-cryptography for AES): radices above FF3 peers' 36.",
             "# Regenerate with: python3 crypto/engine/tests/fpe/fpe_model.py bps", ""]
    for radix, n, klen in ((37, 2, 16), (37, 36, 32), (64, 31, 16), (100, 28, 16), (200, 24, 32),
                           (255, 24, 16), (256, 24, 16), (256, 23, 32), (256, 2, 16), (128, 26, 16), (10, 7, 16)):
        key = bytes(rng.randrange(256) for _ in range(klen))
        tweak = bytes(rng.randrange(256) for _ in range(8))
        pt = [rng.randrange(radix) for _ in range(n)]
        ct = bps(key, tweak, radix, pt, True)
        assert bps(key, tweak, radix, ct, False) == pt
        for name, v in (("Radix", radix), ("Key", key.hex().upper()), ("Tweak", tweak.hex().upper()),
                        ("PT", ",".join(map(str, pt))), ("CT", ",".join(map(str, ct)))):
            lines.append(f"{name} = {v}")
        lines.append("")
    return "\n".join(lines)


def render():
    lines = ["# Source: generated by crypto/engine/tests/fpe/fpe_model.py (a model of the "
             "algorithms written from their description; python3-cryptography for AES and TDES).",
             "# Regenerate with: python3 crypto/engine/tests/fpe/fpe_model.py vectors", ""]
    for c in cases():
        for k in ("Alg", "Form", "Digits", "Cipher", "Hash", "Radix", "Key", "Tweak", "Counter", "PT", "CT"):
            lines.append(f"{k} = {c[k]}")
        lines.append("")
    return "\n".join(lines)


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "vectors":
        sys.stdout.write(render())
    elif len(sys.argv) == 2 and sys.argv[1] == "bps":
        sys.stdout.write(bps_render())
    elif len(sys.argv) == 3 and sys.argv[1] == "check":
        with open(sys.argv[2]) as f:
            sys.exit(0 if f.read() == render() else 1)
    else:
        sys.exit(__doc__)
