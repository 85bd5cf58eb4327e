#!/usr/bin/env python3
"""Builds MultiVariant test streams bit by bit from case descriptions, with the picture a
decoder must draw from them.

The picture comes from this script's own model of the decoder: exact for tiles drawn without
a transform, and for transformed tiles computed in floating point, so a decoder may differ by
TOLERANCE per channel there. Each case writes three files into the output folder:
  NAME.rfb        the server messages (FramebufferUpdates of MultiVariant rectangles)
  NAME.bgra       the framebuffer afterwards, blue, green, red, alpha per pixel, rows top down
  NAME.tolerance  one byte per pixel: how far each channel may be off
and cases.txt lists NAME WIDTH HEIGHT per line. The framebuffer starts as zero bytes.

  generate.py OUTPUT_DIR            write the cases
  generate.py --check DATA_DIR      fail when the checked-in files differ from a fresh run
  generate.py --bench FOLDER        write the decoder benchmark's MultiVariant streams of its scene
  generate.py --seeds FUZZ_SEEDS    write fuzz seeds into FUZZ_SEEDS/decoder, parallel_decoder
                                    and multivariant
"""

import math
import os
import random
import struct
import sys
import tempfile

TOLERANCE = 2
WHITE = 0xFFFFFFFF
BLACK = 0xFF000000
ENCODING = 1011

ZIGZAG = [0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40, 33, 26, 19, 12, 5, 6,
          13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7, 15, 22, 29, 36, 43, 50, 57, 58,
          51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63]

LUMA_ROWS = [16, 11, 11, 14, 24, 22, 24, 33, 11, 12, 11, 11, 26, 18, 19, 23, 13, 13, 14, 24, 20, 21,
             22, 28, 13, 17, 14, 21, 23, 25, 34, 34, 17, 22, 18, 25, 31, 32, 34, 44, 24, 20, 17, 27,
             35, 40, 44, 54, 30, 35, 28, 30, 34, 44, 54, 64, 35, 30, 33, 38, 45, 55, 65, 75]
CHROMA_ROWS = [19, 19, 24, 47, 76, 99, 99, 99, 19, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
               99, 99, 47, 66] + [99] * 6 + [76] + [99] * 31

# Baseline JPEG's luminance AC code: code counts by length, then the symbols.
AC_COUNTS = [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]
AC_SYMBOLS = [
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA]
assert sum(AC_COUNTS) == len(AC_SYMBOLS)


def ac_codes():
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(AC_COUNTS[length - 1]):
            codes[AC_SYMBOLS[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


AC_CODES = ac_codes()


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def ones(self, k):
        self.bits.extend([1] * k)

    def to_bytes(self):
        padded = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, padded[i:i + 8])), 2) for i in range(0, len(padded), 8))


def put_signed(bits, v):
    m = abs(v)
    if m == 0:
        bits.put(0, 2)
        return
    if m == 1:
        bits.put(0, 1); bits.put(1, 1)
    elif m < 4:
        bits.put(0b10, 2); bits.put(m - 2, 1)
    elif m < 8:
        bits.put(0b110, 3); bits.put(m - 4, 2)
    else:
        bits.ones(m // 8 + 2); bits.put(0, 1); bits.put(m % 8, 3)
    bits.put(1 if v < 0 else 0, 1)


def put_ac(bits, values, count):
    """values: scan position -> value, positions from 1 and below count."""
    position = 0
    for p in sorted(values):
        v = values[p]
        run = p - position - 1
        while run > 15:
            code, length = AC_CODES[0xF0]
            bits.put(code, length)
            position += 16
            run -= 16
        size = abs(v).bit_length()
        code, length = AC_CODES[(run << 4) | size]
        bits.put(code, length)
        bits.put(v if v > 0 else v + (1 << size) - 1, size)
        position = p
    if position < min(count, 64):
        code, length = AC_CODES[0x00]
        bits.put(code, length)


def low(v):
    return v & 0xFF


def sext(b):
    return b - 256 if b >= 128 else b


def sat16(v):
    return max(-32768, min(32767, v))


def colour_pixel(luma, a, b):
    g = max(0, min(255, luma + ((8910336 - a * 90216 - b * 187208) >> 16)))
    r = max(0, min(255, luma + ((b * 367524 - 11728000) >> 16)))
    bl = max(0, min(255, luma + ((a * 464520 - 14831872) >> 16)))
    return 0xFF000000 + r * 65536 + g * 256 + bl


def transposed_table(rows):
    table = [0] * 64
    for r in range(8):
        for c in range(8):
            table[c * 8 + r] = 16 * rows[r * 8 + c]
    return table


# basis[e] lists the 64 samples (row by row, in 1/64) of a dequantized coefficient of 1 at
# element e = horizontal frequency * 8 + vertical frequency; a DC of D gives D / 2.
def make_basis():
    def c(k):
        return 1 / math.sqrt(2) if k == 0 else 1.0
    basis = []
    for u in range(8):
        for v in range(8):
            basis.append([c(u) * c(v) * math.cos((2 * x + 1) * u * math.pi / 16) *
                          math.cos((2 * y + 1) * v * math.pi / 16)
                          for y in range(8) for x in range(8)])
    return basis


BASIS = make_basis()


def idct(block, table):
    out = [0.0] * 64
    for e in range(64):
        if block[e]:
            d = block[e] * table[e]
            b = BASIS[e]
            for i in range(64):
                out[i] += d * b[i]
    return [round(v) for v in out]


def convert(ys, cbs, crs):
    pixels = []
    for yv, cb, cr in zip(ys, cbs, crs):
        y = yv + 8224
        r = (y + cr + ((cr * 26345) >> 16)) >> 6
        g = (y + (((cr * 18734) >> 16) - cr) + ((cb * -22554) >> 16)) >> 6
        b = (y + 2 * cb + ((cb * -14942) >> 16)) >> 6
        r, g, b = (max(0, min(255, v)) for v in (r, g, b))
        pixels.append(0xFF000000 | (r << 16) | (g << 8) | b)
    return pixels


class Block:
    def __init__(self):
        self.y = [0] * 64
        self.cb = [0] * 64
        self.cr = [0] * 64

    def copy(self):
        b = Block()
        b.y, b.cb, b.cr = list(self.y), list(self.cb), list(self.cr)
        return b


def new_record():
    return {"has_ref": False, "ref": 0, "stamp": 0, "sx": 0, "sy": 0, "has_coef": False,
            "bytes": [0] * 64, "count": 0, "chroma": [0, 0]}


class Model:
    """The decoder's state and the framebuffer, changed as each payload is written."""

    def __init__(self, width, height):
        self.stream = bytearray()
        self.resized = False
        self.rects = []  # every rectangle sent, for the fuzz seeds
        self.resize(width, height)
        self.qy = transposed_table(LUMA_ROWS)
        self.qc = transposed_table(CHROMA_ROWS)
        self.stamp = 0
        self.cache = {}
        self.cursor = 0
        self.last_used = None

    def resize(self, width, height):
        self.width, self.height = width, height
        self.fb = bytearray(width * height * 4)
        self.tol = bytearray(width * height)
        self.tiles_x = (width + 7) // 8
        self.records = [new_record() for _ in range(self.tiles_x * ((height + 7) // 8))]

    def desktop_size(self, width, height):
        self.stream += struct.pack(">BBH", 0, 0, 1) + struct.pack(">HHHHi", 0, 0, width, height, -223)
        self.resize(width, height)
        self.resized = True

    # Drawing.
    def put(self, x, y, pixel, tolerance):
        i = y * self.width + x
        self.fb[i * 4:i * 4 + 4] = struct.pack("<I", pixel)
        self.tol[i] = tolerance

    def draw(self, tile, pixels, tolerance):
        x0, y0, w, h = tile
        for y in range(h):
            for x in range(w):
                self.put(x0 + x, y0 + y, pixels[y * 8 + x], tolerance)

    def copy(self, tile, sx, sy):
        x0, y0, w, h = tile
        assert sx + w <= self.width and sy + h <= self.height
        for y in range(h):
            s = ((sy + y) * self.width + sx)
            d = ((y0 + y) * self.width + x0)
            self.fb[d * 4:(d + w) * 4] = self.fb[s * 4:(s + w) * 4]
            self.tol[d:d + w] = self.tol[s:s + w]

    def reconstructed(self, tile, block):
        self.draw(tile, convert(idct(block.y, self.qy), idct(block.cb, self.qc), idct(block.cr, self.qc)),
                  TOLERANCE)

    # Cache.
    def store(self, block):
        self.cursor = 1 if self.cursor + 1 >= 65000 else self.cursor + 1
        self.cache[self.cursor] = ([low(v) for v in block.y], [low(block.cb[ZIGZAG[k]]) for k in range(20)],
                                   [low(block.cr[ZIGZAG[k]]) for k in range(15)])

    def load(self, index):
        if index not in self.cache:
            return None
        y, cb, cr = self.cache[index]
        b = Block()
        b.y = [sext(v) for v in y]
        for k in range(20):
            b.cb[ZIGZAG[k]] = sext(cb[k])
        for k in range(15):
            b.cr[ZIGZAG[k]] = sext(cr[k])
        self.last_used = index
        return b

    # Payloads.
    def rectangles(self, rects):
        """rects: list of (x, y, w, h, payload) sent as one FramebufferUpdate."""
        self.stream += struct.pack(">BBH", 0, 0, len(rects))
        for x, y, w, h, payload in rects:
            self.rects.append((x, y, w, h, payload))
            self.stream += struct.pack(">HHHHiI", x, y, w, h, ENCODING, len(payload)) + payload

    def tiles(self, rect):
        x0, y0, w, h = rect
        for ty in range(0, h, 8):
            for tx in range(0, w, 8):
                x, y = x0 + tx, y0 + ty
                yield (x, y, min(8, w - tx), min(8, h - ty)), x // 8 + (y // 8) * self.tiles_x

    def quantization(self, luma_rows, chroma_rows):
        self.qy = transposed_table(luma_rows)
        self.qc = transposed_table(chroma_rows)
        return bytes([2]) + bytes(luma_rows) + bytes(chroma_rows)

    def intra(self, rect, ops, selectors=(10, 40), runs=None):
        """ops: one per tile in raster order; runs: optional run lengths, else same ops group."""
        self.stamp += 1
        op_bits, data = Bits(), Bits()
        codes = [OP_CODES[op[0]] for op in ops]
        if runs is None:
            runs = []
            for c in codes:
                if runs and runs[-1][0] == c and runs[-1][1] < 10000:
                    runs[-1][1] += 1
                else:
                    runs.append([c, 1])
        else:
            at, grouped = 0, []
            for n in runs:
                grouped.append([codes[at], n])
                at += n
            runs = grouped
        for code, n in runs:
            op_bits.put(code, 3)
            put_run(op_bits, n)
        assert len(ops) == len(list(self.tiles(rect))), "one op per tile"
        state = {"previous": Block(), "op5": None, "a": WHITE, "b": 0xFFB5D5FE, "solid": BLACK, "prev_tile": None}
        for (tile, index), op in zip(self.tiles(rect), ops):
            record = self.records[index]
            record["stamp"] = self.stamp
            record["has_ref"] = False
            INTRA_OPS[op[0]](self, data, state, tile, index, record, selectors, *op[1:])
            state["prev_tile"] = tile
        data.put(0x6D, 8)
        ops_bytes = Bits()
        ops_bytes.bits = [0] * 49 + op_bits.bits
        head = ops_bytes.to_bytes()
        offset = len(head)
        payload = bytearray(head)
        payload[0:6] = bytes([0, selectors[0], selectors[1]]) + offset.to_bytes(3, "big")
        return bytes(payload) + data.to_bytes()

    def inter(self, rect, codes, selectors=(10, 40), rng=None):
        rng = rng or random.Random(1)
        bits = Bits()
        assert len(codes) == len(list(self.tiles(rect))), "one code per tile"
        for (tile, index), code in zip(self.tiles(rect), codes):
            record = self.records[index]
            if code[0] == "same":
                bits.put(0, 2)
            elif code[0] == "refine":
                bits.put(1, 2)
                assert record["has_coef"]
                block = refine(bits, record, selectors, rng, *code[1:])
                self.store(block)
                self.reconstructed(tile, block)
            elif code[0] == "again":
                bits.put(2, 2)
                if record["has_ref"] and self.records[record["ref"]]["stamp"] == record["stamp"]:
                    self.copy(tile, record["sx"], record["sy"])
            else:
                bits.put(3, 2)
                if code[0] == "cache_next":
                    bits.put(1, 1)
                    index = self.last_used + 1
                else:
                    bits.put(0, 1)
                    bits.put(code[1], 16)
                    index = code[1]
                block = self.load(index)
                if block is not None:
                    self.reconstructed(tile, block)
        for ch in b"mvs":
            bits.put(ch, 8)
        return bytes([1, selectors[0], selectors[1]]) + bits.to_bytes()


def put_run(bits, n):
    if n == 1:
        bits.put(0, 1)
    elif n <= 16:
        bits.put(1, 1); bits.put(n - 2, 4)
    else:
        bits.put(1, 1); bits.put(15, 4)
        v = n - 17
        if v < 0x80:
            bits.put(v, 8)
        elif v < 0x4000:
            bits.put(0x80 | (v & 0x7F), 8); bits.put(v >> 7, 8)
        else:
            bits.put(0x80 | (v & 0x7F), 8); bits.put(0x80 | ((v >> 7) & 0x7F), 8); bits.put(v >> 14, 8)


OP_CODES = {"white": 0, "previous": 1, "above": 2, "bitmap": 3, "colour": 4, "dct": 5, "cache": 6, "next": 7}


def op_white(m, data, st, tile, index, record, selectors):
    m.draw(tile, [WHITE] * 64, 0)


def op_previous(m, data, st, tile, index, record, selectors):
    px, py = st["prev_tile"][0], st["prev_tile"][1]
    m.copy(tile, px, py)
    record.update(has_ref=index != 0, ref=index - 1, sx=px, sy=py)


def op_above(m, data, st, tile, index, record, selectors):
    m.copy(tile, tile[0], tile[1] - 8)
    record.update(has_ref=True, ref=index - m.tiles_x, sx=tile[0], sy=tile[1] - 8)


def bitmap_bits(data, flags, rows, one, zero):
    data.put(flags, 8)
    pixels = []
    for r in range(8):
        pattern = 0xFF if (flags >> (7 - r)) & 1 else rows[r]
        if not (flags >> (7 - r)) & 1:
            data.put(rows[r], 8)
        pixels += [one if (pattern >> (7 - x)) & 1 else zero for x in range(8)]
    return pixels


def op_bitmap(m, data, st, tile, index, record, selectors, flags, rows):
    m.draw(tile, bitmap_bits(data, flags, rows, WHITE, BLACK), 0)


def put_colour(data, fields):
    y, a, b = fields
    data.put(y, 8); data.put(a, 6); data.put(b, 6)
    return colour_pixel(y, a, b)


def op_colour(m, data, st, tile, index, record, selectors, kind, colours=None, flags=0, rows=None):
    """kind 'solid' or 'two'; colours None reuses the remembered ones."""
    data.put(0 if kind == "solid" else 1, 1)
    data.put(1 if colours is None else 0, 1)
    if kind == "solid":
        if colours is not None:
            st["solid"] = put_colour(data, colours)
        m.draw(tile, [st["solid"]] * 64, 0)
        return
    if colours is not None:
        st["a"] = put_colour(data, colours[0])
        st["b"] = put_colour(data, colours[1])
    m.draw(tile, bitmap_bits(data, flags, rows or [0] * 8, st["a"], st["b"]), 0)


def luma_step(i, count):
    fine = count < 15
    if i <= 5:
        return 2 if not fine else (8 if i < count else 16)
    return (8 if i < count else 16) if fine else (2 if i < count else 8)


def luma_shift(i, count):
    fine = count < 15
    if i <= 5:
        return 1 if not fine else (3 if i < count else 4)
    return (3 if fine else 1) if i < count else (4 if fine else 3)


def put_large(data, i, magnitude, negative):
    if i <= 5:
        if magnitude >= 18:
            k, h, width = (magnitude + 14) // 8, (magnitude + 14) % 8, 4
        else:
            k, h, width = (magnitude - 2) // 4, (magnitude - 2) % 4, 3
    elif magnitude < 4:
        k, h, width = 0, magnitude - 2, 2
    elif magnitude < 8:
        k, h, width = 1, magnitude - 4, 3
    else:
        k, h, width = magnitude // 8 + 1, magnitude % 8, 4
    data.put(1, 1)
    data.ones(k)
    data.put(0, 1)
    data.put((h << 1) | (1 if negative else 0), width)


def put_skip(data, i, target):
    """A skip from scan position i to target (below 64), or past the block's end for None."""
    gap = None if target is None else target - i
    if gap is not None and gap <= 5:
        data.put(gap - 3, 2)
        return
    data.put(3, 2)
    s = 6
    while True:
        g = 7 if gap is None else min(gap - s, 7)
        data.put(g, 3)
        s += g
        if g != 7 or i + s >= 64:
            break
    assert gap is None or s == gap


def op_dct(m, data, st, tile, index, record, selectors, desc):
    """desc: reuse, or keep_chroma / chroma (d1, d2), dc, selector, ac {scan position: value},
    end 'code', 'full' or 'skip'."""
    previous = st["previous"]
    if desc.get("reuse"):
        data.put(1, 1)
        if st["op5"] is not None:
            m.records[index] = dict(m.records[st["op5"]], bytes=list(m.records[st["op5"]]["bytes"]),
                                    chroma=list(m.records[st["op5"]]["chroma"]))
            kept = previous.copy()
            kept.cb = [previous.cb[0]] + [0] * 63
            kept.cr = [previous.cr[0]] + [0] * 63
            st["previous"] = kept
        else:
            st["previous"] = Block()
        st["op5"] = index
        m.reconstructed(tile, st["previous"])
        return
    data.put(0, 1)
    keep = desc.get("keep_chroma", False)
    selector = desc.get("selector", 0)
    data.put(1 if keep else 0, 1)
    data.put(selector, 1)
    block = Block()
    if keep:
        block.cb[0], block.cr[0] = previous.cb[0], previous.cr[0]
    else:
        d1, d2 = desc.get("chroma", (0, 0))
        put_signed(data, d1)
        put_signed(data, d2)
        block.cb[0] = 2 * int(previous.cb[0] / 2) - 2 * d1
        block.cr[0] = 2 * int(previous.cr[0] / 2) - 2 * d2
    dc = desc.get("dc", 0)
    put_signed(data, dc)
    block.y[0] = previous.y[0] - dc
    count = selectors[selector]
    ac = desc.get("ac", {})
    end = desc.get("end", "code")
    i = 1
    last = max(ac) if ac else 0
    while i < 64:
        if i > last and end != "full":
            if end == "code":
                data.put(0, 1); data.put(1, 2); data.put(0, 1)
            else:
                data.put(0, 1); data.put(1, 2); data.put(1, 1)
                put_skip(data, i, None)
            break
        v = ac.get(i, 0)
        if v == 0:
            nxt = min([p for p in ac if p > i], default=64)
            if nxt < 64 and nxt - i >= 3:
                data.put(0, 1); data.put(1, 2); data.put(1, 1)
                put_skip(data, i, nxt)
                i = nxt
                continue
            data.put(0, 3)
        elif abs(v) == luma_step(i, count):
            data.put(0, 1); data.put(2 if v > 0 else 3, 2)
        else:
            shift = luma_shift(i, count)
            assert abs(v) % (1 << shift) == 0 and abs(v) >> shift >= 2, (i, v)
            put_large(data, i, abs(v) >> shift, v < 0)
        block.y[ZIGZAG[i]] = v
        i += 1
    if end != "skip":
        record.update(has_coef=True, count=count, bytes=[low(block.y[ZIGZAG[k]]) for k in range(64)],
                      chroma=[low(block.cb[0]), low(block.cr[0])])
    st["previous"] = block
    st["op5"] = index
    m.reconstructed(tile, block)


def op_cache(m, data, st, tile, index, record, selectors, entry):
    data.put(entry, 16)
    block = m.load(entry)
    if block is not None:
        m.reconstructed(tile, block)


def op_next(m, data, st, tile, index, record, selectors):
    block = m.load(m.last_used + 1)
    if block is not None:
        m.reconstructed(tile, block)


INTRA_OPS = {"white": op_white, "previous": op_previous, "above": op_above, "bitmap": op_bitmap,
             "colour": op_colour, "dct": op_dct, "cache": op_cache, "next": op_next}


def refine(bits, record, selectors, rng, last=None):
    """Writes a random refinement of the record's coefficients up to scan position `last`."""
    block = Block()
    for k in range(64):
        block.y[ZIGZAG[k]] = sext(record["bytes"][k])
    count = record["count"]
    fine = count < 15
    last = rng.randrange(0, 20) if last is None else last
    bits.put(last, 6)
    n = min(last + 1, count)
    for k in range(1, last + 1):
        e = ZIGZAG[k]
        r = block.y[e]
        below = k < n
        if r != 0:
            width = (3 if fine else 1) if below else (4 if fine else 3)
            amount = rng.randrange(0, 1 << width)
            bits.put(amount, width)
            block.y[e] = r + amount if r > 0 else r - amount
        elif below and not fine:
            v = rng.choice((0, 1, -1))
            bits.put(0 if v == 0 else 1, 1)
            if v:
                bits.put(1 if v < 0 else 0, 1)
            block.y[e] = v
        else:
            v = rng.randrange(-3, 4)
            put_signed(bits, v)
            block.y[e] = v
    for plane, stored, selector in ((block.cr, record["chroma"][1], selectors[0]),
                                    (block.cb, record["chroma"][0], selectors[1])):
        r = sext(stored)
        if r != 0:
            step = rng.randrange(0, 2)
            bits.put(step, 1)
            plane[0] = r + step if r > 0 else r - step
        else:
            v = rng.choice((0, 1, -1))
            bits.put(0 if v == 0 else 1, 1)
            if v:
                bits.put(1 if v < 0 else 0, 1)
            plane[0] = v
        positions = sorted(rng.sample(range(1, min(selector, 25)), min(3, max(0, min(selector, 25) - 1))))
        values = {p: rng.choice((-3, -1, 1, 2, 5)) for p in positions}
        put_ac(bits, values, selector)
        for p, v in values.items():
            plane[ZIGZAG[p]] = v
    return block


# --- cases --------------------------------------------------------------------------------

def bitmap(flags=0x00, rows=(0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81)):
    return ("bitmap", flags, list(rows))


def dct(**desc):
    return ("dct", desc)


def case_runs():
    # Runs of 1, 2, 16, 22 and 146 tiles, alternating white and bitmaps, over 208 tiles.
    m = Model(128, 104)
    lengths = [1, 2, 16, 22, 146, 21]
    ops = []
    for n, kind in zip(lengths, [bitmap(), ("white",), bitmap(0x0F), ("white",), bitmap(0xF0), ("white",)]):
        ops += [kind] * n
    m.rectangles([(0, 0, 128, 104, m.intra((0, 0, 128, 104), ops, runs=lengths))])
    return m


def case_small_tiles():
    # White, both copies, bitmaps (one with every row flag set), solid and two-colour tiles
    # with remembered colours, over an odd rectangle whose edge tiles are cut.
    m = Model(64, 48)
    ops = [
        ("white",), bitmap(), ("previous",), bitmap(0xFF), ("colour", "solid", (128, 32, 32)),
        ("colour", "solid", (200, 10, 50)), ("colour", "solid"),
        ("colour", "two", ((30, 40, 20), (220, 20, 45)), 0x00, [0xF0, 0x0F, 0xAA, 0x55, 0xCC, 0x33, 0x00, 0xFF]),
        ("above",), ("colour", "two", None, 0x81, [0, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0]),
        ("previous",), ("above",), bitmap(0x55), ("colour", "two", None, 0xFF, None), ("above",),
    ]
    rect = (3, 5, 37, 27)  # 5 x 4 tiles, the last column 5 wide and the last row 3 high
    m.rectangles([(*rect, m.intra(rect, ops + [("white",)] * 5))])
    m.rectangles([(24, 32, 20, 12, m.intra((24, 32, 20, 12), [bitmap(), ("previous",), ("white",), ("above",),
                                                               bitmap(0x00, [0xFF] * 8), ("previous",)]))])
    return m


def case_coefficients():
    m = Model(48, 32)
    blocks = [
        dct(dc=-8, chroma=(3, -2), ac={1: 16, 2: -8, 5: 48, 9: 8, 20: -16}, end="code"),
        dct(dc=4, keep_chroma=True, selector=1, ac={1: 6, 3: -2, 7: 2, 30: 8, 40: -24}, end="full"),
        dct(reuse=True),
        dct(dc=2, chroma=(-5, 9), ac={2: 32, 6: -40, 12: 32, 45: 16}, end="skip"),
        dct(dc=-12, selector=0, ac={1: -72, 2: 80, 4: -16, 13: 16}),
        dct(reuse=True),
        dct(dc=20, chroma=(12, 15), selector=1, ac={1: 36, 2: -10, 6: 16, 7: -6, 60: 8, 63: -8}, end="full"),
        ("previous",),
        dct(dc=-3, keep_chroma=True, ac={3: 8, 10: 32}),
        dct(dc=0, ac={}, end="code"),
        ("above",),
        dct(dc=-10, chroma=(-20, -11), selector=1, ac={1: 30, 2: -44, 3: 12, 4: -2, 5: 2}),
    ]
    rect = (0, 0, 48, 16)
    m.rectangles([(*rect, m.intra(rect, blocks, selectors=(10, 40)))])
    # The first op-5 tile of an update reused: its previous block is empty.
    m.rectangles([(0, 16, 16, 16, m.intra((0, 16, 16, 16), [dct(reuse=True), dct(dc=-6, ac={1: 16}),
                                                                 ("previous",), dct(reuse=True)]))])
    return m


def case_dc_flat():
    # A DC of 8 over a quantizer of 16 is flat at 144 before the colour conversion.
    m = Model(8, 8)
    m.rectangles([(0, 0, 8, 8, m.quantization([16] * 64, CHROMA_ROWS))])
    m.rectangles([(0, 0, 8, 8, m.intra((0, 0, 8, 8), [dct(dc=-8, end="code")]))])
    return m


def case_updates():
    # An intra update, then inter updates: refinements (stored in the cache), copies again,
    # cache loads by index and by "next", a quantization update, and an intra update that loads
    # the cache.
    m = Model(40, 24)
    rng = random.Random(38)
    rect = (0, 0, 40, 24)
    intra_ops = [
        dct(dc=-10, chroma=(2, -3), ac={1: 16, 2: -8, 4: 32}), ("previous",),
        dct(dc=6, keep_chroma=True, selector=1, ac={1: 4, 2: -2, 6: 2, 9: -6}),
        ("white",), bitmap(),
        ("above",), dct(dc=-4, chroma=(-7, 4), ac={3: -16, 8: 8, 14: 32}, end="full"),
        ("previous",), dct(dc=3, selector=1, ac={1: -10, 5: 2, 7: 16}), ("colour", "solid", (90, 40, 20)),
        dct(dc=-2, ac={1: 8}), ("above",), ("above",), dct(reuse=True), ("above",),
    ]
    m.rectangles([(*rect, m.intra(rect, intra_ops))])
    codes = [("refine",), ("again",), ("refine",), ("same",), ("again",),
             ("again",), ("refine", 30), ("again",), ("refine", 0), ("same",),
             ("refine",), ("again",), ("again",), ("refine",), ("same",)]
    m.rectangles([(*rect, m.inter(rect, codes, rng=rng))])
    m.rectangles([(*rect, m.inter(rect, [("cache", 2), ("cache_next",), ("cache_next",), ("same",), ("cache", 900),
                                         ("cache", 1), ("same",), ("again",), ("refine",), ("cache_next",)] +
                                  [("same",)] * 5, rng=rng))])
    luma = [max(1, v // 2) for v in LUMA_ROWS]
    m.rectangles([(0, 0, 0, 0, m.quantization(luma, CHROMA_ROWS))])
    m.rectangles([(*rect, m.inter(rect, [("refine",)] + [("same",)] * 2 + [("cache", 4)] + [("same",)] * 11, rng=rng))])
    m.rectangles([(8, 8, 24, 8, m.intra((8, 8, 24, 8), [("cache", 3), ("next",), ("cache", 7)]))])
    m.rectangles([(*rect, m.inter(rect, [("again",)] * 15, rng=rng))])
    return m


def case_resize():
    # Records are rebuilt on a resize: an intra update on the new size starts afresh, and copies
    # again follow only its own references.
    m = Model(16, 16)
    m.rectangles([(0, 0, 16, 16, m.intra((0, 0, 16, 16), [dct(dc=-5, ac={1: 16})] * 4))])
    m.desktop_size(24, 8)
    m.rectangles([(0, 0, 24, 8, m.intra((0, 0, 24, 8), [bitmap(), dct(dc=3, ac={2: 8}), ("previous",)]))])
    m.rectangles([(0, 0, 24, 8, m.inter((0, 0, 24, 8), [("again",), ("refine",), ("again",)]))])
    return m


def case_odd():
    # Rectangles off the tile grid: a 20 x 12 one at (13, 6), a column and a row one pixel
    # thick, and empty rectangles whose payloads still count.
    m = Model(48, 40)
    rect = (13, 6, 20, 12)
    ops = [bitmap(), dct(dc=-4, ac={1: 8}), ("previous",), ("above",), ("colour", "solid", (40, 50, 12)), ("previous",)]
    m.rectangles([(*rect, m.intra(rect, ops))])
    m.rectangles([(47, 0, 1, 40, m.intra((47, 0, 1, 40), [bitmap(0x00, [0x80] * 8)] * 2 + [("above",)] * 3)),
                  (0, 39, 48, 1, m.intra((0, 39, 48, 1), [("colour", "solid", (250, 0, 63))] + [("previous",)] * 5)),
                  (5, 5, 0, 0, m.intra((5, 5, 0, 0), [])),
                  (0, 0, 0, 7, m.inter((0, 0, 0, 7), []))])
    m.rectangles([(*rect, m.inter(rect, [("again",), ("refine",), ("again",), ("again",), ("same",), ("again",)]))])
    return m


CASES = {
    "runs": case_runs,
    "small-tiles": case_small_tiles,
    "coefficients": case_coefficients,
    "dc-flat": case_dc_flat,
    "updates": case_updates,
    "resize": case_resize,
    "odd-rectangles": case_odd,
}


def write_cases(folder):
    os.makedirs(folder, exist_ok=True)
    index = []
    for name, build in CASES.items():
        m = build()
        with open(os.path.join(folder, name + ".rfb"), "wb") as f:
            f.write(m.stream)
        with open(os.path.join(folder, name + ".bgra"), "wb") as f:
            f.write(m.fb)
        with open(os.path.join(folder, name + ".tolerance"), "wb") as f:
            f.write(m.tol)
        index.append(f"{name} {m.width} {m.height}\n")
    with open(os.path.join(folder, "cases.txt"), "w") as f:
        f.writelines(index)


def check(folder):
    with tempfile.TemporaryDirectory() as fresh:
        write_cases(fresh)
        differ = [n for n in sorted(os.listdir(fresh))
                  if not os.path.exists(os.path.join(folder, n)) or
                  open(os.path.join(fresh, n), "rb").read() != open(os.path.join(folder, n), "rb").read()]
    if differ:
        print("MultiVariant cases differ from a fresh run: " + ", ".join(differ), file=sys.stderr)
        return 1
    return 0


# --- the benchmark's picture --------------------------------------------------------------

SCENE_WIDTH, SCENE_HEIGHT = 1920, 1080


def bench_scene():
    """The decoder benchmark's 1920 x 1080 desktop (bench/rfb-decoder, make_scene), pixel by
    pixel as 0xAARRGGBB; the benchmark checks the decoded stream against its own copy."""
    w, h = SCENE_WIDTH, SCENE_HEIGHT
    seed = [12345]

    def rnd():
        seed[0] = (seed[0] * 1103515245 + 12345) & 0xFFFFFFFF
        return seed[0] >> 16

    p = [0] * (w * h)
    for y in range(h):
        row = 0xFF000000 | ((40 + y * 80 // h) << 16) | 120
        for x in range(w):
            p[y * w + x] = row | ((60 + x * 60 // w) << 8)
    for wx, wy, ww, wh, colour in ((100, 80, 900, 600, 0xFFF2F2F2), (700, 300, 800, 500, 0xFFFFFFFF),
                                   (40, 760, 1840, 280, 0xFF303030)):
        for y in range(wy, wy + wh):
            p[y * w + wx:y * w + wx + ww] = [colour] * ww
        for y in range(wy, wy + 24):
            p[y * w + wx:y * w + wx + ww] = [0xFF2B5797] * ww
        ink = 0xFFE0E0E0 if colour == 0xFF303030 else 0xFF101010
        line = wy + 40
        while line + 12 < wy + wh:
            x = wx + 12
            while x + 12 < wx + ww:
                for y in range(line, line + 10):
                    if rnd() % 3 == 0:
                        p[y * w + x] = ink
                x += 1 + rnd() % 9
            line += 20
    for y in range(340, 740):
        for x in range(760, 1360):
            r = (x * 3 + y) % 256
            g = (y * 2 + (rnd() % 16)) % 256
            b = (x + y * 3 + (rnd() % 16)) % 256
            p[y * w + x] = 0xFF000000 | (r << 16) | (g << 8) | b
    return p


def nearest_colour(pixel):
    """The (Y, a, b) fields whose colour is nearest to pixel."""
    r, g, b = (pixel >> 16) & 255, (pixel >> 8) & 255, pixel & 255
    luma = round(0.299 * r + 0.587 * g + 0.114 * b)
    a0 = round(32 + (-0.1687 * r - 0.3313 * g + 0.5 * b) / 4)
    b0 = round(32 + (0.5 * r - 0.4187 * g - 0.0813 * b) / 4)
    best = None
    for yy in range(max(0, luma - 3), min(255, luma + 3) + 1):
        for aa in range(max(0, a0 - 1), min(63, a0 + 1) + 1):
            for bb in range(max(0, b0 - 1), min(63, b0 + 1) + 1):
                c = colour_pixel(yy, aa, bb)
                err = sum(abs(((c >> s) & 255) - ((pixel >> s) & 255)) for s in (0, 8, 16))
                if best is None or err < best[0]:
                    best = (err, (yy, aa, bb))
    return best[1]


SCENE_QUANTIZER = 4
COS = [[math.cos((2 * x + 1) * u * math.pi / 16) * (1 / math.sqrt(2) if u == 0 else 1) for x in range(8)]
       for u in range(8)]


def forward_dct(samples):
    """Coefficients (column by column) of 64 samples (row by row, offsets from 128) for a
    dequantization by SCENE_QUANTIZER x 16."""
    rows = [[sum(samples[y * 8 + x] * COS[u][x] for x in range(8)) for u in range(8)] for y in range(8)]
    out = [0.0] * 64
    for u in range(8):
        for v in range(8):
            out[u * 8 + v] = sum(rows[y][u] * COS[v][y] for y in range(8)) / 16 * 8 / SCENE_QUANTIZER
    return out


def put_scene_block(data, previous, samples, cb, cr):
    """Op 5 with selectors of 64 (every position coded, steps of 2); returns the new DC values."""
    coefficients = forward_dct(samples)
    data.put(0, 3)  # a new block, chroma DC coded, the first selector
    dcs = []
    for value, before in ((cb, previous[1]), (cr, previous[2])):
        target = 2 * round(value * 8 / SCENE_QUANTIZER / 2)
        d = max(-303, min(303, (2 * int(before / 2) - target) // 2))
        put_signed(data, d)
        dcs.append(2 * int(before / 2) - 2 * d)
    dc = max(-303, min(303, previous[0] - round(coefficients[0])))
    put_signed(data, dc)
    values = [0] * 64
    for k in range(1, 64):
        limit = 514 if k <= 5 else 302
        values[k] = max(-limit, min(limit, 2 * round(coefficients[ZIGZAG[k]] / 2)))
    last = max([k for k in range(1, 64) if values[k]], default=0)
    for k in range(1, last + 1):
        v = values[k]
        if v == 0:
            data.put(0, 3)
        elif abs(v) == 2:
            data.put(0, 1); data.put(2 if v > 0 else 3, 2)
        else:
            put_large(data, k, abs(v) >> 1, v < 0)
    if last < 63:
        data.put(0, 1); data.put(1, 2); data.put(0, 1)
    return [previous[0] - dc, dcs[0], dcs[1]]


def scene_streams():
    """A quantization update and an intra update of the whole scene; then an inter update that
    refines every transformed tile and leaves the others."""
    w, h = SCENE_WIDTH, SCENE_HEIGHT
    p = bench_scene()
    quantization = bytes([2]) + bytes([SCENE_QUANTIZER] * 128)
    ops, data, codes = Bits(), Bits(), Bits()
    runs = []
    previous = [0, 0, 0]
    for ty in range(0, h, 8):
        for tx in range(0, w, 8):
            tile = [p[(ty + y) * w + tx + x] for y in range(8) for x in range(8)]
            colours = sorted(set(tile))
            if colours == [WHITE]:
                op = 0
            elif len(colours) <= 2:
                op = 4
                if len(colours) == 1:
                    data.put(0b00, 2)
                    for f, n in zip(nearest_colour(colours[0]), (8, 6, 6)):
                        data.put(f, n)
                else:
                    data.put(0b10, 2)
                    for c in colours:
                        for f, n in zip(nearest_colour(c), (8, 6, 6)):
                            data.put(f, n)
                    data.put(0, 8)
                    for y in range(8):
                        data.put(sum(1 << (7 - x) for x in range(8) if tile[y * 8 + x] == colours[0]), 8)
            else:
                op = 5
                ys, cbs, crs = [], [], []
                for c in tile:
                    r, g, b = (c >> 16) & 255, (c >> 8) & 255, c & 255
                    ys.append(0.299 * r + 0.587 * g + 0.114 * b - 128)
                    cbs.append(-0.1687 * r - 0.3313 * g + 0.5 * b)
                    crs.append(0.5 * r - 0.4187 * g - 0.0813 * b)
                previous = put_scene_block(data, previous, ys, sum(cbs) / 64, sum(crs) / 64)
            if runs and runs[-1][0] == op and runs[-1][1] < 2000000:
                runs[-1][1] += 1
            else:
                runs.append([op, 1])
            if op == 5:
                # A refinement up to position 5 that changes nothing, so the picture stays.
                codes.put(1, 2)
                codes.put(5, 6)
                codes.put(0, 5)  # unchanged: one bit each where every position is coded
                codes.put(0b01010, 5)  # Cr DC unchanged (its own code), no Cr AC
                codes.put(0b01010, 5)
            else:
                codes.put(0, 2)
    for op, n in runs:
        ops.put(op, 3)
        put_run(ops, n)
    data.put(0x6D, 8)
    head = Bits()
    head.bits = [0] * 49 + ops.bits
    intra = bytearray(head.to_bytes())
    intra[0:6] = bytes([0, 64, 64]) + len(intra).to_bytes(3, "big")
    intra = bytes(intra) + data.to_bytes()
    for ch in b"mvs":
        codes.put(ch, 8)
    inter = bytes([1, 64, 64]) + codes.to_bytes()
    def update(payload):
        return struct.pack(">BBHHHHHiI", 0, 0, 1, 0, 0, w, h, ENCODING, len(payload)) + payload
    setup = struct.pack(">BBHHHHHiI", 0, 0, 1, 0, 0, 0, 0, ENCODING, len(quantization)) + quantization
    return setup + update(intra), update(inter)


def write_seeds(folder):
    """The decoder targets read a byte of read sizes and one of pixel format before the stream;
    the MultiVariant target reads a byte of budget choice, then per rectangle its x, y, width,
    height and payload length as u16 and the payload."""
    for target in ("decoder", "parallel_decoder", "multivariant"):
        os.makedirs(os.path.join(folder, target), exist_ok=True)
    for name, build in CASES.items():
        m = build()
        if not m.resized:
            with open(os.path.join(folder, "decoder", "multivariant-" + name + ".bin"), "wb") as f:
                f.write(bytes([0, 0]) + m.stream)
            with open(os.path.join(folder, "parallel_decoder", "decoder-multivariant-" + name + ".bin"), "wb") as f:
                f.write(bytes([0x83, 0x04]) + m.stream)
        seed = bytearray([1 if name == "updates" else 0])
        for x, y, w, h, payload in m.rects:
            seed += struct.pack(">HHHHH", x, y, w, h, len(payload)) + payload
        with open(os.path.join(folder, "multivariant", name + ".bin"), "wb") as f:
            f.write(seed)


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        return check(argv[2])
    if len(argv) == 3 and argv[1] == "--bench":
        import gzip
        intra, inter = scene_streams()
        for name, stream in (("desktop-intra.rfb.gz", intra), ("desktop-inter.rfb.gz", inter)):
            with gzip.GzipFile(os.path.join(argv[2], name), "wb", mtime=0) as f:
                f.write(stream)
        return 0
    if len(argv) == 3 and argv[1] == "--seeds":
        write_seeds(argv[2])
        return 0
    if len(argv) == 2:
        write_cases(argv[1])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
