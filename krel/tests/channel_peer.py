#!/usr/bin/env python3
"""Independent peer of the agent channel, written from the format alone (krel/FORMATS.md).

channel_peer.py client <port> <psk hex> <fault>   connects to 127.0.0.1:<port>
channel_peer.py server 0 <psk hex> <fault>        listens on 127.0.0.1, prints its port first
On success it prints "key <hex>" and exits 0; any failure exits 1. After its own handshake the
server side sends "OK!!" and the client side waits for it, so a refusal by the other side (which
then closes) is a failure here too. Faults: none, flip0, flip1, flip2, flip3 (one byte of that
frame changed after it was built), proof (the client's proof made over another challenge),
early (the client sends its first frame before the challenge, proven over a guessed one), mute3
(the client sends no tag after the server's reply and waits for it to give up), pub0,
pub1, pubpm1, pubp (our public value replaced), long (a first length of 1025), silence (send
nothing, wait for the other side to give up).
"""
import hashlib
import hmac
import os
import socket
import sys

P = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E34"
    "04DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6"
    "F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A6916"
    "3FA8FD24CF5F83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C"
    "32905E462E36CE3BE39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA95"
    "6AE515D2261898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF", 16)


def fail(why):
    print("fail " + why)
    sys.exit(1)


def recv_exact(s, n):
    out = b""
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            fail("closed")
        out += chunk
    return out


def recv_frame(s, want):
    n = int.from_bytes(recv_exact(s, 4), "big")
    if n != want:
        fail("length")
    return recv_exact(s, n)


def send_frame(s, body):
    s.sendall(len(body).to_bytes(4, "big") + body)


def public(fault, x):
    forced = {"pub0": 0, "pub1": 1, "pubpm1": P - 1, "pubp": P}
    return (forced[fault] if fault in forced else pow(2, x, P)).to_bytes(256, "big")


def flip(body, fault, frame):
    if fault != "flip%d" % frame:
        return body
    b = bytearray(body)
    b[len(b) // 2] ^= 0x01
    return bytes(b)


TAG = b"KRC2"


def proof(psk, challenge, hello):
    return hmac.new(psk, b"krel hello" + challenge + hello, hashlib.sha256).digest()


def derive(psk, z, challenge, hello, reply):
    t = hashlib.sha256(challenge + hello + reply).digest()
    prk = hmac.new(psk, z.to_bytes(256, "big"), hashlib.sha256).digest()
    mac = lambda label: hmac.new(prk, label + t, hashlib.sha256).digest()
    return mac(b"krel server"), mac(b"krel agent"), mac(b"krel session")[:24]


def check_peer(y):
    if not 2 <= y <= P - 2:
        fail("peer value")


def wait_close(s):
    while s.recv(1024):
        pass
    fail("silence")


def client(s, psk, fault):
    if fault == "silence":
        wait_close(s)
    if fault == "long":
        s.sendall((1025).to_bytes(4, "big") + b"\0" * 1025)
        wait_close(s)
    challenge = TAG + bytes(32) if fault == "early" else recv_frame(s, 36)
    if challenge[:4] != TAG:
        fail("challenge tag")
    a = int.from_bytes(os.urandom(32), "big")
    hello = TAG + os.urandom(32) + public(fault, a)
    over = TAG + os.urandom(32) if fault == "proof" else challenge
    hello += proof(psk, over, hello)
    send_frame(s, flip(hello, fault, 1))
    if fault == "early":
        recv_frame(s, 36)
    reply = recv_frame(s, 320)
    y = int.from_bytes(reply[32:288], "big")
    check_peer(y)
    mac_s, mac_c, key = derive(psk, pow(y, a, P), challenge, hello, reply[:288])
    if not hmac.compare_digest(mac_s, reply[288:]):
        fail("server tag")
    if fault == "mute3":
        wait_close(s)
    send_frame(s, flip(mac_c, fault, 3))
    if recv_exact(s, 4) != b"OK!!":
        fail("no confirmation")
    return key


def server(s, psk, fault):
    if fault == "silence":
        wait_close(s)
    challenge = TAG + os.urandom(32)
    send_frame(s, flip(challenge, fault, 0))
    hello = recv_frame(s, 324)
    if hello[:4] != TAG:
        fail("tag")
    if not hmac.compare_digest(hello[292:], proof(psk, challenge, hello[:292])):
        fail("proof")
    if fault == "long":
        s.sendall((1025).to_bytes(4, "big") + b"\0" * 1025)
        wait_close(s)
    y = int.from_bytes(hello[36:292], "big")
    check_peer(y)
    b = int.from_bytes(os.urandom(32), "big")
    reply = os.urandom(32) + public(fault, b)
    mac_s, mac_c, key = derive(psk, pow(y, b, P), challenge, hello, reply)
    send_frame(s, flip(reply + mac_s, fault, 2))
    if not hmac.compare_digest(recv_frame(s, 32), mac_c):
        fail("agent tag")
    s.sendall(b"OK!!")
    return key


def main():
    role, port, psk, fault = sys.argv[1], int(sys.argv[2]), bytes.fromhex(sys.argv[3]), sys.argv[4]
    if role == "client":
        s = socket.create_connection(("127.0.0.1", port))
        key = client(s, psk, fault)
    else:
        ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        ls.bind(("127.0.0.1", 0))
        ls.listen(1)
        print(ls.getsockname()[1], flush=True)
        s, _ = ls.accept()
        key = server(s, psk, fault)
    print("key " + key.hex())


if __name__ == "__main__":
    main()
