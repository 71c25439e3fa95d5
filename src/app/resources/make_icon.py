#!/usr/bin/env python3
"""Draws the program icon (a film reel with a strip of film) as PNG files.

Run from this folder: python3 make_icon.py   (standard library only)
Writes vantoreel-<size>.png for every size the program ships.
"""
import math
import struct
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)


def reel_colour(x, y):
    """Colour (r, g, b, a) of the picture at (x, y), both in 0..1."""
    cx, cy = 0.42, 0.44
    dx, dy = x - cx, y - cy
    d = math.hypot(dx, dy)
    radius = 0.40
    # The reel: a disc with five round windows and a hub.
    if d <= radius:
        if d >= radius - 0.045:
            return (22, 56, 110, 255)  # rim
        if d <= 0.075:
            return (20, 30, 48, 255) if d <= 0.03 else (214, 222, 234, 255)
        for k in range(5):
            a = math.radians(-90 + 72 * k)
            hx, hy = cx + 0.215 * math.cos(a), cy + 0.215 * math.sin(a)
            if math.hypot(x - hx, y - hy) <= 0.105:
                return (0, 0, 0, 0)
        shade = 1.0 - 0.35 * ((dx + dy) / (2 * radius) + 0.5)
        return (int(70 * shade + 20), int(130 * shade + 30), int(205 * shade + 40), 255)
    # The film strip leaving the reel towards the lower right.
    if 0.42 <= x <= 0.98 and 0.80 <= y <= 0.97:
        edge = y < 0.83 or y > 0.94
        if not edge:
            u = (x - 0.42) / 0.14
            if 0.2 < u - math.floor(u) < 0.8 and 0.845 <= y <= 0.925:
                return (255, 214, 120, 255)  # frame window
        return (196, 96, 24, 255)
    return (0, 0, 0, 0)


def render(size):
    samples = 8 if size <= 64 else 4
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    r, g, b, a = reel_colour((px + (sx + 0.5) / samples) / size,
                                             (py + (sy + 0.5) / samples) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if acc[3]:
                row += bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                              round(acc[2] / acc[3]), round(alpha)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png_bytes(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    for s in SIZES:
        with open(f"vantoreel-{s}.png", "wb") as f:
            f.write(png_bytes(s, render(s)))
