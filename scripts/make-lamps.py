#!/usr/bin/env python3
"""Writes the module's nine 16 x 16, 16-colour lamp bitmaps block/res/lamp0.bmp .. lamp8.bmp.

A lamp is a filled circle in its colour with a dark rim and a small white
highlight, on the button-face grey. Colours are indices into the standard
16-colour Windows palette.
"""
import os
import struct
import sys

PALETTE = [  # (r, g, b) of the standard 16-colour palette
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, SILVER, WHITE = 0, 7, 15
# dark red, dark green, dark blue, olive, red, green, blue, yellow, grey
LAMPS = [1, 2, 4, 3, 9, 10, 12, 11, 8]
SIZE = 16


def pixels(lamp):
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            dx, dy = x - 7.5, y - 7.5
            d2 = dx * dx + dy * dy
            if d2 > 7.2 ** 2:
                row.append(SILVER)
            elif d2 > 6.0 ** 2:
                row.append(BLACK)
            elif (x - 5) ** 2 + (y - 5) ** 2 <= 2:
                row.append(WHITE)
            else:
                row.append(lamp)
        rows.append(row)
    return rows


def bmp(lamp):
    rows = pixels(lamp)
    stride = SIZE // 2  # 4 bits a pixel, already a multiple of 4 bytes
    data = bytearray()
    for row in reversed(rows):  # bottom-up
        for x in range(0, SIZE, 2):
            data.append(row[x] << 4 | row[x + 1])
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header_size = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 4, 0, stride * SIZE, 2835, 2835, 16, 0)
    head = struct.pack("<2sIHHI", b"BM", header_size + len(data), 0, 0, header_size)
    return head + info + palette + bytes(data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "block", "res")
    os.makedirs(out, exist_ok=True)
    for name, lamp in enumerate(LAMPS):
        with open(os.path.join(out, f"lamp{name}.bmp"), "wb") as f:
            f.write(bmp(lamp))


if __name__ == "__main__":
    main()
