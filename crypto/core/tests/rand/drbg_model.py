#!/usr/bin/python3
"""Reference model of Hash_DRBG and HMAC_DRBG, written from NIST SP 800-90A Rev. 1
(sections 10.1.1, 10.1.2, 10.3.1 and the generate process 9.3), with hashlib and hmac only.

Run without arguments it prints a deterministic set of cases, each a sequence of operations with
their inputs, the expected output and the expected working state after every step:

    case <hash|hmac> <hash index> <prediction-resistance flag> <reseed interval>
    inst <entropy> <nonce> <pers>
    gen <bits> <pr request> <entropy or -> <addin> <output>
    reseed <entropy> <addin>
    state <V> <C or Key> <reseed counter>
    oneshot <hash|hmac> <bits> <entropy> <output>
    end

Byte strings are hex, '-' for empty. The reseed interval follows the library's convention
(a request reseeds first once the counter has reached it); SP 800-90A states the same bound as
"reseed_counter > reseed_interval" with an interval one smaller.
"""
import hashlib
import hmac
import random
import sys

HASHES = [hashlib.sha224, hashlib.sha256, hashlib.sha384, hashlib.sha512]


def outlen(h):
    return h().digest_size


class HashDRBG:
    def __init__(self, h, entropy, nonce, pers, pr_flag, interval):
        self.h = h
        self.seedlen = 440 if outlen(h) <= 32 else 888
        self.pr_flag = pr_flag
        self.interval = interval
        seed = self.df(entropy + nonce + pers, self.seedlen)
        self.v = int.from_bytes(seed, "big")
        self.c = int.from_bytes(self.df(b"\x00" + seed, self.seedlen), "big")
        self.counter = 1

    def H(self, data):
        return self.h(data).digest()

    def df(self, data, nbits):  # 10.3.1 Hash_df
        temp = b""
        for counter in range(1, -(-nbits // (8 * outlen(self.h))) + 1):
            temp += self.H(bytes([counter]) + nbits.to_bytes(4, "big") + data)
        return temp[: nbits // 8]

    def vbytes(self, v=None):
        return (self.v if v is None else v).to_bytes(self.seedlen // 8, "big")

    def reseed(self, entropy, addin):  # 10.1.1.3
        seed = self.df(b"\x01" + self.vbytes() + entropy + addin, self.seedlen)
        self.v = int.from_bytes(seed, "big")
        self.c = int.from_bytes(self.df(b"\x00" + seed, self.seedlen), "big")
        self.counter = 1

    def generate(self, nbits, addin, pr, entropy):  # 9.3.1 and 10.1.1.4
        mod = 1 << self.seedlen
        if pr or self.counter >= self.interval:
            self.reseed(entropy, addin)
            addin = b""
        if addin:
            w = self.H(b"\x02" + self.vbytes() + addin)
            self.v = (self.v + int.from_bytes(w, "big")) % mod
        out = b""
        data = self.v
        while len(out) * 8 < nbits:
            out += self.H(self.vbytes(data))
            data = (data + 1) % mod
        out = leftmost(out, nbits)
        hh = self.H(b"\x03" + self.vbytes())
        self.v = (self.v + int.from_bytes(hh, "big") + self.c + self.counter) % mod
        self.counter += 1
        return out

    def state(self):
        return self.vbytes(), self.c.to_bytes(self.seedlen // 8, "big"), self.counter


class HmacDRBG:
    def __init__(self, h, entropy, nonce, pers, pr_flag, interval):
        self.h = h
        self.pr_flag = pr_flag
        self.interval = interval
        n = outlen(h)
        self.key = b"\x00" * n
        self.v = b"\x01" * n
        self.update(entropy + nonce + pers)
        self.counter = 1

    def mac(self, key, data):
        return hmac.new(key, data, self.h).digest()

    def update(self, provided):  # 10.1.2.2
        self.key = self.mac(self.key, self.v + b"\x00" + provided)
        self.v = self.mac(self.key, self.v)
        if provided:
            self.key = self.mac(self.key, self.v + b"\x01" + provided)
            self.v = self.mac(self.key, self.v)

    def reseed(self, entropy, addin):  # 10.1.2.4
        self.update(entropy + addin)
        self.counter = 1

    def generate(self, nbits, addin, pr, entropy):  # 9.3.1 and 10.1.2.5
        if pr or self.counter >= self.interval:
            self.reseed(entropy, addin)
            addin = b""
        if addin:
            self.update(addin)
        out = b""
        while len(out) * 8 < nbits:
            self.v = self.mac(self.key, self.v)
            out += self.v
        out = leftmost(out, nbits)
        self.update(addin)
        self.counter += 1
        return out

    def state(self):
        return self.v, self.key, self.counter


def leftmost(data, nbits):
    nbytes = -(-nbits // 8)
    out = bytearray(data[:nbytes])
    if nbits % 8:
        out[-1] &= (0xFF << (8 - nbits % 8)) & 0xFF
    return bytes(out)


def hx(b):
    return b.hex() if b else "-"


def emit_state(d):
    v, c, counter = d.state()
    print("state", hx(v), hx(c), counter)


def run_case(rng, kind, hidx, nonce_on, pers_on, addin_on, reseed_on, pr_flag, interval, bits):
    cls = HashDRBG if kind == "hash" else HmacDRBG
    h = HASHES[hidx]
    rb = lambda lo, hi: rng.randbytes(rng.randint(lo, hi))
    entropy = rb(16, 128)
    nonce = rb(8, 40) if nonce_on else b""
    pers = rb(1, 200) if pers_on else b""
    print("case", kind, hidx, 1 if pr_flag else 0, interval)
    print("inst", hx(entropy), hx(nonce), hx(pers))
    d = cls(h, entropy, nonce, pers, pr_flag, interval)
    emit_state(d)
    for step in range(5):
        if reseed_on and step == 2:
            e, a = rb(16, 80), (rb(1, 90) if addin_on else b"")
            print("reseed", hx(e), hx(a))
            d.reseed(e, a)
            emit_state(d)
        pr = pr_flag and rng.random() < 0.6
        a = rb(1, 150) if addin_on else b""
        # Entropy is offered on every request; the generator uses it only when it reseeds.
        e = rb(16, 64)
        nb = bits[step % len(bits)]
        out = d.generate(nb, a, pr, e)
        print("gen", nb, 1 if pr else 0, hx(e), hx(a), hx(out))
        emit_state(d)
    print("end")


def main():
    rng = random.Random(20261214)
    bit_sets = [[1024], [440, 888], [0, 1, 7, 8, 225, 300], [1, 1023, 2048, 4096, 513]]
    for kind in ("hash", "hmac"):
        for hidx in range(4):
            # Every combination of the optional inputs and reseeds, without and with prediction
            # resistance; the interval is either out of reach or small enough to be reached.
            combo = 0
            for nonce_on in (0, 1):
                for pers_on in (0, 1):
                    for addin_on in (0, 1):
                        for reseed_on in (0, 1):
                            for pr_flag in (0, 1):
                                interval = 3 if combo % 3 == 0 else 1 << 24
                                bits = bit_sets[combo % len(bit_sets)]
                                run_case(rng, kind, hidx, nonce_on, pers_on, addin_on,
                                         reseed_on, pr_flag, interval, bits)
                                combo += 1
        # One-shots with caller entropy: SHA-224, no nonce or personalisation, two requests.
        for bits in (8, 128, 225, 256, 448, 1000, 4096):
            entropy = rng.randbytes(rng.randint(1, 128))
            cls = HashDRBG if kind == "hash" else HmacDRBG
            d = cls(hashlib.sha224, entropy, b"", b"", False, 1 << 24)
            out = d.generate(bits, b"", False, b"")
            print("oneshot", kind, bits, hx(entropy), hx(out))


if __name__ == "__main__":
    main()
    sys.stdout.flush()
