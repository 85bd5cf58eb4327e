#!/usr/bin/env python3
"""Writes the small codec test images beside this script: plasma, text on a UI, gradients.

Sizes are deliberately not multiples of 64 so that edge tiles are partly outside the picture."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# A 5x7 font for a few letters, one string per row.
GLYPHS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    " ": ["00000"] * 7,
}


def write_png(name, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(png)


def clamp(v):
    return max(0, min(255, int(v)))


def plasma(x, y):
    v = math.sin(x / 9.0) + math.sin(y / 7.0) + math.sin((x + y) / 13.0) + math.sin(math.hypot(x - 60, y - 40) / 6.0)
    return (clamp(128 + 60 * math.sin(v * 1.3)), clamp(128 + 60 * math.cos(v * 2.1)), clamp(128 + 60 * math.sin(v + 2)))


def text_ui(x, y):
    if y < 18:  # title bar
        return (40, 90, 160) if x < 170 else (200, 60, 50)
    if x < 36:  # side panel
        return (225, 228, 232) if (y // 14) % 2 else (210, 214, 220)
    line = "RELEASE NOTES ON TOAST"
    row, col = (y - 26) // 10, (x - 42) // 6
    if y >= 26 and 0 <= (y - 26) % 10 < 7 and x >= 42 and (x - 42) % 6 < 5 and row < 8:
        ch = line[(col + row * 3) % len(line)]
        if GLYPHS[ch][(y - 26) % 10][(x - 42) % 6] == "1":
            return (20, 20, 30)
    return (250, 250, 250)


def gradients(x, y):
    return (x * 255 // 129, y * 255 // 74, (x + y) * 255 // 203)


write_png("plasma.png", 200, 130, plasma)
write_png("text_ui.png", 190, 110, text_ui)
write_png("gradients.png", 130, 75, gradients)
