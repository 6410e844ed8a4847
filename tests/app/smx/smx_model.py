#!/usr/bin/env python3
"""An independent model of the SecureMatrix client computations, for known-answer tests.

smx_model.py K1 K0 LOGIN SEED TABLES CASEFLAG PASSWORD
    prints the challenge code, the start position, the matrix and the password's hash, one a line.
smx_model.py dec HEX...
    prints each big-endian number in decimal, fitted to 308 digits, one a line.
"""
import hashlib
import sys

DIGITS = 308


def fitted(number):
    text = str(number)
    return text[-DIGITS:] if len(text) > DIGITS else text.rjust(DIGITS, "0")


def challenge_code(k1, k0, login, seed, case_flag):
    x1 = hashlib.sha256((seed + k1).encode()).hexdigest().upper()
    value = int.from_bytes(hashlib.sha256((x1 + k0 + login).encode()).digest(), "big")
    blocks = b""
    for _ in range(4):
        value = ((value << 1) | (value >> 255)) & ((1 << 256) - 1)
        blocks += hashlib.sha256(value.to_bytes(32, "big")).digest()
    code = list(fitted(int.from_bytes(blocks, "big"))[:256])
    counts = [code.count(str(d)) for d in range(10)]
    even = min(range(0, 10, 2), key=lambda d: (counts[d], d))
    odd = min(range(1, 10, 2), key=lambda d: (counts[d], d))
    code[255] = str(odd if case_flag == "1" else even)
    code[128] = str(even)
    return "".join(code)


def main(args):
    if args[0] == "dec":
        for text in args[1:]:
            print(fitted(int(text, 16)))
        return
    k1, k0, login, seed, tables, case_flag, password = args
    code = challenge_code(k1, k0, login, seed, case_flag)
    total = sum(ord(code[j % 256]) + 10 * ord(code[(j + 1) % 256]) + 100 * ord(code[(j + 2) % 256])
                + 1000 * ord(code[(j + 3) % 256]) for j in range(256))
    start = total % 256
    matrix = "".join(code[(start + i) % 256] for i in range(int(tables) * 16))
    if int(code[255]) % 2 == 0:
        password = password.upper()
    digest = hashlib.sha256((password + code).encode()).hexdigest()
    print(code)
    print(start)
    print(matrix)
    print(digest)


main(sys.argv[1:])
