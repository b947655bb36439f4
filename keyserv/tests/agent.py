"""An agent of the key manager, written from the wire formats alone (krel/FORMATS.md for the
channel and the segment cipher, the key-pair request and reply of the key service): the channel
with hashlib/hmac/pow, the reply with SEED-CBC of the cryptography package, the segment read
through shmget/shmat and its blobs reversed by openssl."""
import ctypes
import hashlib
import hmac
import os
import socket
import struct
import subprocess
import warnings

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import SEED
except ImportError:  # cryptography before 43: SEED is there and warns on every import
    from cryptography.utils import CryptographyDeprecationWarning

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", CryptographyDeprecationWarning)
        from cryptography.hazmat.primitives.ciphers.algorithms import SEED
from cryptography.hazmat.primitives.ciphers import Cipher, modes

# RFC 3526, 2048-bit MODP group (group 14), generator 2.
P = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E34"
    "04DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6"
    "F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A6916"
    "3FA8FD24CF5F83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C"
    "32905E462E36CE3BE39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA95"
    "6AE515D2261898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF", 16)
G = 2
GROUP_BYTES = 256
SEGMENT_BYTES = 4108
GUARD = 60  # seconds: a guard against a hung peer, never a measure


class AgentError(Exception):
    pass


def recv_exact(sock, n):
    out = b""
    while len(out) < n:
        piece = sock.recv(n - len(out))
        if not piece:
            raise AgentError("connection closed after %d of %d bytes" % (len(out), n))
        out += piece
    return out


def frame(body):
    return struct.pack(">I", len(body)) + body


def recv_frame(sock):
    (n,) = struct.unpack(">I", recv_exact(sock, 4))
    if n > 1024:
        raise AgentError("frame of %d bytes" % n)
    return recv_exact(sock, n)


def hmac256(key, *parts):
    return hmac.new(key, b"".join(parts), hashlib.sha256).digest()


def new_exponent():
    return int.from_bytes(os.urandom(32), "big") | (1 << 255)


TAG = b"KRC2"
CHALLENGE_BYTES = 4 + 32  # frame 0's body


def read_challenge(sock):
    """Frame 0: the server's tag and nonce for this connection (the body)."""
    body = recv_frame(sock)
    if len(body) != CHALLENGE_BYTES or body[:4] != TAG:
        raise AgentError("no challenge: %r" % body[:8])
    return body


def hello_body(challenge, psk, a, public=None):
    """Frame 1's body for the exponent a, proving psk over the challenge; public overrides A
    (hostile tests)."""
    A = pow(G, a, P) if public is None else public
    body = TAG + os.urandom(32) + A.to_bytes(GROUP_BYTES, "big")
    return body + hmac256(psk, b"krel hello", challenge, body)


def old_hello(a=None):
    """The first frame of the channel's first version (sent at once, without a proof): refused."""
    A = pow(G, new_exponent() if a is None else a, P)
    return b"KRC1" + os.urandom(32) + A.to_bytes(GROUP_BYTES, "big")


def handshake(sock, psk, a=None, public=None):
    """The agent's side of the channel; returns the 24-byte session key. public overrides A
    (hostile tests). A is made before frame 0 is read (or given with a, made before the
    connect), so the answer follows frame 0 by one MAC."""
    if a is None:
        a = new_exponent()
    if public is None:
        public = pow(G, a, P)
    challenge = read_challenge(sock)
    hello = hello_body(challenge, psk, a, public)
    sock.sendall(frame(hello))
    return finish(sock, psk, a, challenge, hello)


def finish(sock, psk, a, challenge, hello):
    """The agent's side from the server's reply on, frame 1's body (hello) sent; returns the
    session key."""
    reply = recv_frame(sock)
    if len(reply) != 32 + GROUP_BYTES + 32:
        raise AgentError("server frame of %d bytes" % len(reply))
    B = int.from_bytes(reply[32:32 + GROUP_BYTES], "big")
    if not 2 <= B <= P - 2:
        raise AgentError("server value outside the group")
    z = pow(B, a, P).to_bytes(GROUP_BYTES, "big")
    t = hashlib.sha256(challenge + hello + reply[:-32]).digest()
    prk = hmac256(psk, z)
    if not hmac.compare_digest(reply[-32:], hmac256(prk, b"krel server", t)):
        raise AgentError("server tag does not verify")
    sock.sendall(frame(hmac256(prk, b"krel agent", t)))
    return hmac256(prk, b"krel session", t)[:24]


def seed_cbc_decrypt(key16, iv, data):
    d = Cipher(SEED(key16), modes.CBC(iv)).decryptor()
    return d.update(data) + d.finalize()


def unpad(data):
    n = data[-1] if data else 0
    if not 1 <= n <= 16 or data[-n:] != bytes([n]) * n:
        raise AgentError("bad padding")
    return data[:-n]


def read_reply(sock):
    """The four pieces: (certificate ciphertext, private-key ciphertext)."""
    (l1,) = struct.unpack(">I", recv_exact(sock, 4))
    if l1 == 0 or l1 > 2048 or l1 % 16:
        raise AgentError("certificate piece of %d bytes" % l1)
    c1 = recv_exact(sock, l1)
    (l2,) = struct.unpack(">I", recv_exact(sock, 4))
    if l2 == 0 or l2 > 2048 or l2 % 16:
        raise AgentError("key piece of %d bytes" % l2)
    return c1, recv_exact(sock, l2)


def decrypt_reply(session, c1, c2):
    """Certificate DER and PKCS #8 DER: one CBC chain from a zero IV, each piece padded."""
    k = session[:16]
    cert = unpad(seed_cbc_decrypt(k, bytes(16), c1))
    key = unpad(seed_cbc_decrypt(k, c1[-16:], c2))
    return cert, key


def fetch(host, port, psk, mode, source=None):
    """One whole request (from the local address source when given): (certificate DER,
    private-key DER, raw pieces)."""
    # The share is made before the connect: the daemon closes connections that stay silent long
    # while others arrive.
    a = new_exponent()
    public = pow(G, a, P)
    with socket.create_connection((host, port), timeout=GUARD,
                                  source_address=(source, 0) if source else None) as s:
        session = handshake(s, psk, a, public)
        s.sendall(struct.pack(">I", mode))
        c1, c2 = read_reply(s)
        if s.recv(1) != b"":
            raise AgentError("bytes after the reply")
    cert, key = decrypt_reply(session, c1, c2)
    return cert, key, (session, c1, c2)


# ---- the segment -------------------------------------------------------------------------------
_libc = ctypes.CDLL(None, use_errno=True)
_libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
_libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_libc.shmat.restype = ctypes.c_void_p
_libc.shmdt.argtypes = [ctypes.c_void_p]
SHM_RDONLY = 0o10000
IPC_CREAT, IPC_EXCL = 0o1000, 0o2000


def shm_probe(key):
    """The console's probe: the id, or -1 (errno set)."""
    return _libc.shmget(key, 4104, IPC_EXCL)


def read_segment(key):
    """The whole segment, attached read-only."""
    sid = shm_probe(key)
    if sid < 0:
        raise OSError(ctypes.get_errno(), "shmget")
    addr = _libc.shmat(sid, None, SHM_RDONLY)
    if addr in (None, ctypes.c_void_p(-1).value):
        raise OSError(ctypes.get_errno(), "shmat")
    try:
        return ctypes.string_at(addr, SEGMENT_BYTES)
    finally:
        _libc.shmdt(addr)


def segment_blobs(seg):
    """(private-key blob, certificate blob, the field bytes after each): host-order lengths."""
    (klen,) = struct.unpack("=I", seg[0:4])
    (clen,) = struct.unpack("=I", seg[2052:2056])
    if klen > 2048 or clen > 2052:
        raise AgentError("blob lengths %d, %d beyond their fields" % (klen, clen))
    return (seg[4:4 + klen], seg[2056:2056 + clen], seg[4 + klen:2052] + seg[2056 + clen:])


def reverse_blob(blob, secret):
    """The segment cipher reversed by openssl: ARIA-192-CBC, key and IV from the install."""
    p = subprocess.run(["openssl", "enc", "-d", "-aria-192-cbc", "-K", secret[:24].hex(),
                        "-iv", secret[24:40].hex()], input=blob, capture_output=True,
                       timeout=GUARD)
    if p.returncode != 0:
        raise AgentError("openssl: " + p.stderr.decode(errors="replace"))
    return p.stdout


if __name__ == "__main__":
    # agent.py HOST PORT INSTALL [MODE]: fetches a pair and prints the DER sizes.
    import sys
    host, port, inst = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    mode = int(sys.argv[4], 0) if len(sys.argv) > 4 else 1
    with open(os.path.join(inst, "key", "krel_agent.psk"), "rb") as f:
        psk = f.read()
    cert, key, _ = fetch(host, port, psk, mode)
    print("certificate %d bytes, private key %d bytes" % (len(cert), len(key)))
