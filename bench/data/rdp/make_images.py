#!/usr/bin/env python3
"""Writes the 1920x1080 pictures the RDP codec benchmark encodes, beside this script: photo-like
(soft shapes and textures at every scale), text and UI (a document window full of small text), and
a desktop (wallpaper, windows, a terminal and a picture). Deterministic; run it to remake them."""
import math
import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 1920, 1080

# A 5x7 font, one string per row.
FONT = {
    "A": "01110 10001 10001 11111 10001 10001 10001", "B": "11110 10001 10001 11110 10001 10001 11110",
    "C": "01111 10000 10000 10000 10000 10000 01111", "D": "11110 10001 10001 10001 10001 10001 11110",
    "E": "11111 10000 10000 11110 10000 10000 11111", "F": "11111 10000 10000 11110 10000 10000 10000",
    "G": "01111 10000 10000 10011 10001 10001 01111", "H": "10001 10001 10001 11111 10001 10001 10001",
    "I": "01110 00100 00100 00100 00100 00100 01110", "K": "10001 10010 10100 11000 10100 10010 10001",
    "L": "10000 10000 10000 10000 10000 10000 11111", "M": "10001 11011 10101 10101 10001 10001 10001",
    "N": "10001 11001 10101 10011 10001 10001 10001", "O": "01110 10001 10001 10001 10001 10001 01110",
    "P": "11110 10001 10001 11110 10000 10000 10000", "R": "11110 10001 10001 11110 10100 10010 10001",
    "S": "01111 10000 10000 01110 00001 00001 11110", "T": "11111 00100 00100 00100 00100 00100 00100",
    "U": "10001 10001 10001 10001 10001 10001 01110", "W": "10001 10001 10001 10101 10101 10101 01010",
    "Y": "10001 10001 01010 00100 00100 00100 00100", "X": "10001 10001 01010 00100 01010 10001 10001",
    "V": "10001 10001 10001 10001 10001 01010 00100", ".": "00000 00000 00000 00000 00000 01100 01100",
    " ": "00000 00000 00000 00000 00000 00000 00000",
}
FONT = {k: [row for row in v.split()] for k, v in FONT.items()}
WORDS = ["THE", "REMOTE", "SCREEN", "IS", "DRAWN", "IN", "TILES", "EACH", "FRAME", "SENDS", "ONLY", "WHAT",
         "CHANGED", "SINCE", "LAST", "ONE", "A", "CODEC", "PICKS", "ITS", "OWN", "FORM", "FOR", "TEXT", "AND",
         "PHOTOS", "BUT", "NOT", "ALWAYS", "KEEP", "THIS", "WINDOW", "OPEN", "WHILE", "YOU", "WORK"]


def write_png(name, rows):
    """rows: one bytearray of RGB per row. Each row takes the filter with the least sum of
    magnitudes, as encoders commonly choose."""
    raw = bytearray()
    previous = bytearray(W * 3)
    for row in rows:
        candidates = []
        sub = bytearray(row[i] - (row[i - 3] if i >= 3 else 0) & 0xFF for i in range(len(row)))
        up = bytearray(row[i] - previous[i] & 0xFF for i in range(len(row)))
        paeth = bytearray(len(row))
        for i in range(len(row)):
            a = row[i - 3] if i >= 3 else 0
            b = previous[i]
            c = previous[i - 3] if i >= 3 else 0
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
            paeth[i] = row[i] - pred & 0xFF
        for kind, data in ((0, row), (1, sub), (2, up), (4, paeth)):
            candidates.append((sum(v if v < 128 else 256 - v for v in data), kind, data))
        _, kind, data = min(candidates, key=lambda t: t[0])
        raw.append(kind)
        raw.extend(data)
        previous = row

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(png)


def clamp(v):
    return max(0, min(255, int(v)))


class Canvas:
    def __init__(self, colour):
        self.rows = [bytearray(bytes(colour) * W) for _ in range(H)]

    def fill(self, x0, y0, x1, y1, colour):
        x0, y0, x1, y1 = max(0, x0), max(0, y0), min(W, x1), min(H, y1)
        if x1 <= x0:
            return
        span = bytes(colour) * (x1 - x0)
        for y in range(y0, y1):
            self.rows[y][x0 * 3:x1 * 3] = span

    def text(self, x, y, line, colour, scale=1):
        for ch in line:
            glyph = FONT.get(ch, FONT[" "])
            for gy, bits in enumerate(glyph):
                for gx, bit in enumerate(bits):
                    if bit == "1":
                        self.fill(x + gx * scale, y + gy * scale, x + (gx + 1) * scale, y + (gy + 1) * scale, colour)
            x += 6 * scale

    def paragraph(self, rng, x0, y0, x1, y1, colour, scale=1, pitch=11):
        y = y0
        while y + 7 * scale <= y1:
            x = x0
            while True:
                word = rng.choice(WORDS)
                if x + len(word) * 6 * scale > x1:
                    break
                self.text(x, y, word, colour, scale)
                x += (len(word) + 1) * 6 * scale
            y += pitch * scale

    def window(self, rng, x0, y0, x1, y1, title, body=(250, 250, 250)):
        self.fill(x0 + 6, y0 + 6, x1 + 6, y1 + 6, (60, 60, 70))  # shadow
        self.fill(x0, y0, x1, y1, (120, 124, 130))
        self.fill(x0 + 1, y0 + 1, x1 - 1, y0 + 25, (52, 101, 164))
        self.text(x0 + 10, y0 + 9, title, (255, 255, 255))
        for i, c in enumerate(((200, 60, 50), (230, 180, 40), (80, 170, 70))):
            self.fill(x1 - 22 - 18 * i, y0 + 7, x1 - 10 - 18 * i, y0 + 19, c)
        self.fill(x0 + 1, y0 + 25, x1 - 1, y1 - 1, body)


def value_noise(rng, wavelength):
    cols, rows = W // wavelength + 2, H // wavelength + 2
    grid = [[rng.random() * 2 - 1 for _ in range(cols)] for _ in range(rows)]

    def at(x, y):
        gx, gy = x / wavelength, y / wavelength
        ix, iy = int(gx), int(gy)
        fx, fy = gx - ix, gy - iy
        fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
        top = grid[iy][ix] * (1 - fx) + grid[iy][ix + 1] * fx
        bottom = grid[iy + 1][ix] * (1 - fx) + grid[iy + 1][ix + 1] * fx
        return top * (1 - fy) + bottom * fy
    return at


def photo_rows(rng, width=W, height=H, x_offset=0, y_offset=0):
    octaves = [(value_noise(rng, w), (w / 256) ** 0.7) for w in (256, 128, 64, 32, 16)]
    rows = []
    for y in range(height):
        row = bytearray()
        horizon = 0.55 * H
        for x in range(width):
            px, py = x_offset + x, y_offset + y
            n = sum(f(px, py) * a for f, a in octaves)
            hill = 0.6 * H - 90 * math.sin(px / 310.0) - 50 * math.sin(px / 97.0 + 1)
            sun = math.hypot(px - 1450, py - 230)
            if py < hill:  # sky, a sun, clouds
                t = py / hill
                glow = max(0.0, 1 - sun / 420) ** 2
                cloud = max(0.0, n) * 90
                r, g, b = 70 + 110 * t + 160 * glow + cloud, 120 + 80 * t + 120 * glow + cloud, 200 + 30 * t + cloud * 0.8
                if sun < 70:
                    r, g, b = 255, 244, 214
            else:  # fields and a lake
                t = (py - hill) / (H - hill + 1)
                grass = 40 * n
                r, g, b = 60 + 50 * t + grass, 110 + 40 * t + grass * 1.3, 40 + 20 * t + grass * 0.5
                if py > horizon + 120 and abs(px - 700) < 420 - (py - horizon) * 0.6:
                    r, g, b = 50 + 30 * n, 90 + 30 * n, 150 + 40 * n
            row.extend((clamp(r), clamp(g), clamp(b)))
        rows.append(row)
    return rows


def text_ui(rng):
    c = Canvas((246, 246, 246))
    c.fill(0, 0, W, 32, (44, 62, 80))
    c.text(16, 12, "REPORT.TXT   EDIT   VIEW   HELP", (255, 255, 255))
    c.fill(0, 32, W, 64, (228, 230, 234))
    for i in range(14):
        c.fill(12 + i * 40, 38, 36 + i * 40, 58, (120 + i * 8, 130, 160 - i * 5))
    c.fill(0, 64, 260, H, (236, 238, 242))
    for i in range(40):
        y = 80 + i * 24
        if i == 6:
            c.fill(0, y - 6, 260, y + 16, (52, 101, 164))
        c.text(20, y, rng.choice(WORDS) + " " + rng.choice(WORDS), (255, 255, 255) if i == 6 else (40, 40, 50))
    c.paragraph(rng, 300, 90, 1880, 1040, (20, 20, 30))
    c.fill(1900, 64, 1920, H, (220, 222, 226))
    c.fill(1902, 200, 1918, 380, (160, 164, 170))
    return c.rows


def desktop(rng):
    c = Canvas((0, 0, 0))
    for y in range(H):
        for_row = bytes((clamp(30 + y * 60 / H), clamp(70 + y * 50 / H), clamp(110 + y * 40 / H))) * W
        c.rows[y][:] = for_row
    for i in range(8):  # icons
        c.fill(30, 40 + i * 110, 94, 104 + i * 110, (200 - i * 15, 160, 60 + i * 20))
        c.text(30, 110 + i * 110, rng.choice(WORDS), (255, 255, 255))
    c.window(rng, 160, 90, 1100, 720, "TERMINAL", (24, 24, 28))
    c.paragraph(rng, 170, 125, 1090, 710, (190, 230, 190), pitch=12)
    c.window(rng, 900, 300, 1800, 980, "PICTURE")
    for y, row in enumerate(photo_rows(rng, 880, 640, 500, 200)):
        c.rows[326 + y][910 * 3:1790 * 3] = row
    c.window(rng, 1300, 60, 1880, 260, "NOTES")
    c.paragraph(rng, 1310, 95, 1870, 250, (30, 30, 30))
    c.fill(0, H - 40, W, H, (36, 38, 44))
    for i in range(9):
        c.fill(10 + i * 170, H - 34, 170 + i * 170, H - 6, (70, 74, 84) if i else (52, 101, 164))
        c.text(20 + i * 170, H - 24, rng.choice(WORDS), (230, 230, 230))
    return c.rows


write_png("photo.png", photo_rows(random.Random(1)))
write_png("text_ui.png", text_ui(random.Random(2)))
write_png("desktop.png", desktop(random.Random(3)))
