"""The outside signer of the checksum tests: EME-OAEP (SHA-1, MGF1) built with hashlib, and the raw
RSA private operation done by the openssl tool (pkeyutl with no padding; its -decrypt, since
-sign of OpenSSL 3.0 takes no input longer than a digest, and both are the same operation m^d mod n).

oaep_block.py encode LENGTH MESSAGE_HEX VARIANT [LABEL]  prints the encoded block (hex)
oaep_block.py sign KEY_PEM MESSAGE_HEX VARIANT [MESSAGE_HEX VARIANT ...]
                                                         prints the Base64 signature of 0x01 || EM,
                                                         one line per message

VARIANT: good, wrong-hash (the label hash part changed), no-marker (0x02 where 0x01 belongs),
no-nonzero (nothing but zero bytes after the label hash).
"""
import base64
import hashlib
import os
import subprocess
import sys


def mgf1(seed, length):
    out = b""
    counter = 0
    while len(out) < length:
        out += hashlib.sha1(seed + counter.to_bytes(4, "big")).digest()
        counter += 1
    return out[:length]


def encode(length, message, variant, label=b""):
    db_length = length - 20
    label_hash = bytearray(hashlib.sha1(label).digest())
    if variant == "wrong-hash":
        label_hash[0] ^= 1
    marker = {"no-marker": b"\x02", "no-nonzero": b""}.get(variant, b"\x01")
    body = marker + (message if variant != "no-nonzero" else b"")
    db = bytes(label_hash) + bytes(db_length - 20 - len(body)) + body
    seed = os.urandom(20)
    masked_db = bytes(a ^ b for a, b in zip(db, mgf1(seed, db_length)))
    masked_seed = bytes(a ^ b for a, b in zip(seed, mgf1(masked_db, 20)))
    return masked_seed + masked_db


def modulus_length(key):
    text = subprocess.run(["openssl", "rsa", "-in", key, "-noout", "-modulus"], check=True,
                          capture_output=True, text=True).stdout
    return len(text.strip().split("=")[1]) // 2


def sign(key, k, message, variant):
    block = b"\x01" + encode(k - 1, message, variant)
    signature = subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", key, "-pkeyopt",
                                "rsa_padding_mode:none"], input=block, check=True,
                               capture_output=True).stdout
    return base64.b64encode(signature).decode()


if sys.argv[1] == "encode":
    label = sys.argv[5].encode() if len(sys.argv) > 5 else b""
    print(encode(int(sys.argv[2]), bytes.fromhex(sys.argv[3]), sys.argv[4], label).hex())
else:
    key = sys.argv[2]
    k = modulus_length(key)
    for at in range(3, len(sys.argv), 2):
        print(sign(key, k, bytes.fromhex(sys.argv[at]), sys.argv[at + 1]))
