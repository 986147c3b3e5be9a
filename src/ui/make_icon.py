#!/usr/bin/env python3
"""Writes the updater's icon (resource 132 of updater.exe) as a Windows .ico file.

usage: make_icon.py OUTPUT.ico

The picture is drawn here from a few shapes, so the build makes it instead of carrying a binary:
a rounded blue tile, a white arrow pointing down into a tray (fetching an update), in 16x16,
32x32 and 48x48, each as a 32-bit image with alpha and the 1-bit mask older systems read.
"""

import os
import struct
import sys

SIZES = (16, 32, 48)
TILE = (0x1F, 0x5F, 0xA8)  # RGB
TILE_EDGE = (0x12, 0x3C, 0x70)
ARROW = (0xFF, 0xFF, 0xFF)


def inside_rounded(x, y, size, radius):
    """Whether pixel centre (x, y) lies in a square of `size` with corners of `radius`."""
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def pixel(x, y, size):
    """RGBA of pixel (x, y), y counted from the top, in an icon of `size` pixels."""
    u, v = (x + 0.5) / size, (y + 0.5) / size  # centre in unit coordinates
    if not inside_rounded(x + 0.5, y + 0.5, size, size * 0.2):
        return (0, 0, 0, 0)
    colour = TILE
    if not inside_rounded(x + 0.5 - size * 0.06, y + 0.5 - size * 0.06, size * 0.88, size * 0.15):
        colour = TILE_EDGE
    # Arrow: a shaft and a head pointing down.
    shaft = abs(u - 0.5) <= 0.09 and 0.16 <= v <= 0.5
    head = 0.45 <= v <= 0.7 and abs(u - 0.5) <= (0.7 - v) * 1.1
    # Tray: a U below the arrow.
    tray_bottom = 0.74 <= v <= 0.84 and 0.2 <= u <= 0.8
    tray_sides = 0.6 <= v <= 0.84 and (0.2 <= u <= 0.3 or 0.7 <= u <= 0.8)
    if shaft or head or tray_bottom or tray_sides:
        colour = ARROW
    return colour + (0xFF,)


def image(size):
    """One icon image: BITMAPINFOHEADER, bottom-up BGRA rows, bottom-up AND mask rows."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    mask_row_bytes = ((size + 31) // 32) * 4
    for y in reversed(range(size)):
        bits = bytearray(mask_row_bytes)
        for x in range(size):
            r, g, b, a = pixel(x, y, size)
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def icon():
    images = [image(size) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_icon.py OUTPUT.ico\n")
        return 2
    # Written beside the target and renamed over it, so an interrupted build leaves no half icon.
    temporary = sys.argv[1] + ".tmp"
    with open(temporary, "wb") as f:
        f.write(icon())
    os.replace(temporary, sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
