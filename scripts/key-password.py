#!/usr/bin/env python3
"""Prints a random key password within the key password rule (README, "Deploying on a database
server"): letters, digits and a sign, no three equal or consecutive characters in a row."""
import secrets


def breaks_rule(p):
    steps = [ord(b) - ord(a) for a, b in zip(p, p[1:])]
    return any(s == t and s in (-1, 0, 1) for s, t in zip(steps, steps[1:]))


while True:
    password = "Kp1-" + secrets.token_hex(9)
    if not breaks_rule(password):
        print(password)
        break
