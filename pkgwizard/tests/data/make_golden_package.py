#!/usr/bin/env python3
"""Writes golden.qvs, a package file made independently of the C++ writer.

Layout: "32", description, marker, 128-byte key, payload length (big-endian
32-bit), payload, CRC-16/ARC of everything before it (big-endian 16-bit).
The payload is the content compressed by zlib at level 9, then scrambled
with the key starting at (K - crc(key) % K) % K and walking backwards.
"""
import struct
import sys
import zlib


def crc16_arc(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def scramble(data, key):
    k = len(key)
    i = (k - crc16_arc(key) % k) % k
    out = bytearray()
    for byte in data:
        out.append(byte ^ key[i])
        i -= 1
        if i < 0:
            i = k - 1
    return bytes(out)


def byte_string(b):
    return struct.pack(">I", len(b)) + b


def content():
    out = struct.pack(">i", 1)
    out += byte_string(b"\x01\x02\x03") + byte_string(b"load fw\n")
    out += byte_string(b"fw") + byte_string(b"a.bin")
    out += struct.pack(">i", 2)
    out += struct.pack(">IH", 1, 1598) + byte_string(b"A*C")
    out += struct.pack(">I", 2) + byte_string(b"B") + struct.pack(">I", 1) + byte_string(b"2")
    out += byte_string(b"")
    return out


def main():
    key = bytes(range(128))
    description = "KX-807 06.84".encode("utf-8")
    payload = scramble(zlib.compress(content(), 9), key)
    image = b"32" + description + b"Encrypted data after this point ->" + key
    image += struct.pack(">I", len(payload)) + payload
    image += struct.pack(">H", crc16_arc(image))
    path = sys.argv[1] if len(sys.argv) > 1 else "golden.qvs"
    with open(path, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main()
