#!/usr/bin/env python3
"""Writes LIBRARY.hmac: the HMAC-SHA1 of the library file under the integrity key, as 40
lower-case hex digits and a line feed. Run by the build after every link of the library; it runs
on the build host, so cross builds (i386) need no emulator for it.

usage: write_module_hmac.py LIBRARY KEY_HEX
"""
import hashlib
import hmac
import os
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    library, key_hex = sys.argv[1], sys.argv[2]
    key = bytes.fromhex(key_hex)
    if len(key) != 16:
        sys.exit("write_module_hmac.py: the key must be 16 bytes")
    mac = hmac.new(key, digestmod=hashlib.sha1)
    with open(library, "rb") as f:
        for block in iter(lambda: f.read(65536), b""):
            mac.update(block)
    # Written aside and renamed, so a reader never sees half a file.
    target = library + ".hmac"
    temp = target + ".tmp"
    with open(temp, "w", encoding="ascii") as f:
        f.write(mac.hexdigest() + "\n")
    os.replace(temp, target)


if __name__ == "__main__":
    main()
