#!/usr/bin/env python3
"""Draws the settings gear icon: a flat grey eight-tooth gear, 128 x 128 RGBA PNG.

Kept so the asset can be regenerated; the PNG in resources/ is what ships.
"""
import math
import struct
import sys
import zlib

SIZE = 128
GREY = (62, 63, 63)
CENTRE = (63.5, 62.0)
TEETH = 8
ROOT_R, TIP_R, HOLE_R = 33.0, 42.5, 13.0
SUPERSAMPLE = 4


def inside(x, y):
    dx, dy = x - CENTRE[0], y - CENTRE[1]
    r = math.hypot(dx, dy)
    if r < HOLE_R:
        return False
    if r <= ROOT_R:
        return True
    if r > TIP_R:
        return False
    # Trapezoidal teeth: wider at the root than at the tip.
    angle = (math.atan2(dy, dx) + 2 * math.pi) % (2 * math.pi / TEETH)
    centre = math.pi / TEETH
    t = (r - ROOT_R) / (TIP_R - ROOT_R)
    half_width = (0.26 - 0.08 * t)
    return abs(angle - centre) <= half_width


def main(path):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter: none
        for px in range(SIZE):
            hits = 0
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    if inside(px + (sx + 0.5) / SUPERSAMPLE, py + (sy + 0.5) / SUPERSAMPLE):
                        hits += 1
            alpha = round(255 * hits / SUPERSAMPLE ** 2)
            row += bytes(GREY + (alpha,)) if alpha else bytes(4)
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"sRGB", b"\x00")
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "resources/setting-icon.png")
