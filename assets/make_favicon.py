#!/usr/bin/env python3
"""Draws the starter site's icon and writes it as a multi-size .ico (16, 32 and
48 pixels, 32-bit colour with alpha) to src/install/embed/includes/favicon.ico.

The picture: a rounded square in the stylesheet's primary colour with a white
letter T and an accent-coloured dot. Every size is drawn from the same shapes,
four by four samples a pixel for smooth edges. Plain Python, no libraries; the
result is committed, so the build never runs this.
"""
import os
import struct

PRIMARY = (0x25, 0x63, 0xEB)  # --primary-color of styles.css
ACCENT = (0xF5, 0x9E, 0x0B)   # --accent-color
WHITE = (0xFF, 0xFF, 0xFF)


def in_round_rect(x, y, x0, y0, x1, y1, r):
    """Whether the point lies in the rectangle with corners rounded by r."""
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shade(u, v):
    """Colour and coverage of the point (u, v) of the unit square, or None."""
    if not in_round_rect(u, v, 0.0, 0.0, 1.0, 1.0, 0.22):
        return None
    # The letter T: a bar and a stem.
    if in_round_rect(u, v, 0.22, 0.22, 0.78, 0.36, 0.03):
        return WHITE
    if in_round_rect(u, v, 0.43, 0.22, 0.57, 0.80, 0.03):
        return WHITE
    # The dot at the stem's foot, to the right.
    if (u - 0.72) ** 2 + (v - 0.73) ** 2 <= 0.075 ** 2:
        return ACCENT
    return PRIMARY


def draw(size, samples=4):
    """Rows of (r, g, b, a) from top to bottom."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    u = (px + (sx + 0.5) / samples) / size
                    v = (py + (sy + 0.5) / samples) / size
                    c = shade(u, v)
                    if c is not None:
                        r, g, b, hits = r + c[0], g + c[1], b + c[2], hits + 1
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                a = round(255 * hits / (samples * samples))
                row.append((round(r / hits), round(g / hits), round(b / hits), a))
        rows.append(row)
    return rows


def dib(size):
    """One icon image: a BITMAPINFOHEADER, the BGRA pixels bottom up and the
    AND mask (rows padded to four bytes; transparent pixels set)."""
    rows = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + bytes(pixels) + bytes(mask)


def ico(sizes):
    images = [dib(s) for s in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(sizes)))
    offset = 6 + 16 * len(sizes)
    for s, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    for img in images:
        out += img
    return bytes(out)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    target = os.path.join(here, "..", "src", "install", "embed", "includes", "favicon.ico")
    data = ico([16, 32, 48])
    with open(target, "wb") as f:
        f.write(data)
    print("wrote", os.path.normpath(target), len(data), "bytes")
