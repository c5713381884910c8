#!/usr/bin/env python3
"""Draws Renovix's icons: a round badge with a downward arrow.

    make-images.py [FOLDER]

tray-0.png (16 x 16, grey: nothing offered yet), tray-1.png (16 x 16, green: a new
version is offered) and renovix.png (64 x 64, the program's icon). Edges are
smoothed by 4 x 4 supersampling. Only the standard library is needed.
"""

import os
import struct
import sys
import zlib

SAMPLES = 4


def inside(x, y, size):
    """Which part of the drawing the point (x, y) of a size x size picture falls in."""
    u, v = x / size, y / size
    dx, dy = u - 0.5, v - 0.5
    r2 = dx * dx + dy * dy
    if r2 > 0.47 * 0.47:
        return None
    shaft = abs(dx) <= 0.09 and 0.18 <= v <= 0.56
    head = 0.50 <= v <= 0.80 and abs(dx) <= (0.80 - v) * 0.95
    if shaft or head:
        return "arrow"
    if r2 > 0.40 * 0.40:
        return "rim"
    return "face"


def draw(size, colours):
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    part = inside(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES, size)
                    if part is None:
                        continue
                    r, g, b = colours[part]
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
                    acc[3] += 1
            n = acc[3]
            if n == 0:
                row += bytes(4)
            else:
                row += bytes([acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // SAMPLES ** 2])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


GREY = {"rim": (90, 96, 104), "face": (150, 156, 164), "arrow": (255, 255, 255)}
GREEN = {"rim": (20, 110, 45), "face": (40, 170, 75), "arrow": (255, 255, 255)}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, size, colours in (("tray-0.png", 16, GREY), ("tray-1.png", 16, GREEN),
                                ("renovix.png", 64, GREEN)):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(draw(size, colours))


if __name__ == "__main__":
    main()
