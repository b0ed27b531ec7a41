#!/usr/bin/env python3
"""Draws the wizard's small images (our own drawings) as RGBA PNG files:
arrow1.png, the indicator of a source button; arrow2.png, the indicator of
the checked template button; add.png, the icon of the add buttons.
Run in this folder: python3 make_images.py"""
import struct
import zlib

SAMPLES = 4  # per axis, for smooth edges


def png(path, width, height, pixel):
    rows = b""
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            row += bytes(pixel(x, y))
        rows += bytes(row)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        out.write(chunk(b"IEND", b""))


def coverage(inside, x, y):
    hits = 0
    for i in range(SAMPLES):
        for j in range(SAMPLES):
            hits += inside(x + (i + 0.5) / SAMPLES, y + (j + 0.5) / SAMPLES)
    return hits / (SAMPLES * SAMPLES)


def shape(colour, inside):
    def pixel(x, y):
        return (*colour, round(255 * coverage(inside, x, y)))
    return pixel


def triangle(a, b, c):
    def side(p, q, r):
        return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])

    def inside(x, y):
        s1, s2, s3 = side(a, b, (x, y)), side(b, c, (x, y)), side(c, a, (x, y))
        return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)
    return inside


def plus(size, bar):
    low, high = (size - bar) / 2, (size + bar) / 2

    def inside(x, y):
        in_margin = 2 <= x <= size - 2 and 2 <= y <= size - 2
        return in_margin and (low <= x <= high or low <= y <= high)
    return inside


png("arrow1.png", 11, 11, shape((110, 110, 110), triangle((3, 1.5), (9, 5.5), (3, 9.5))))
png("arrow2.png", 11, 11, shape((38, 104, 178), triangle((1.5, 3), (9.5, 3), (5.5, 9))))
png("add.png", 16, 16, shape((46, 139, 60), plus(16, 3.5)))
