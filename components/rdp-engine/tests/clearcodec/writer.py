#!/usr/bin/env python3
"""A small ClearCodec (MS-RDPEGFX) writer that makes bitmaps for the decoder's tests.

Each case is a list of bitmaps decoded with one decoder, so that its caches carry over. The
writer keeps its own model of the V-bar, short V-bar and glyph caches and paints every bitmap as
it writes it, so each bitmap comes with the picture it must decode to, or the error it must
give.

Output file: per case a u32 name length and name, a u32 bitmap count, then per bitmap: u16
width, u16 height, a byte 1 when FreeRDP's clear_decompress must agree (the same blue, green
and red, or a failure too), a u32 length and the expected error text (empty on success), a u32
length and the expected pixels, a u32 length and the bitmap.
"""
import struct
import sys

VBARS = 32768
SHORT_VBARS = 16384
GLYPHS = 4000


def run_length(n):
    if n < 0xFF:
        return bytes([n])
    if n < 0xFFFF:
        return b"\xff" + struct.pack("<H", n)
    return b"\xff\xff\xff" + struct.pack("<I", n)


class Model:
    def __init__(self):
        self.vbars = [None] * VBARS
        self.short = [None] * SHORT_VBARS
        self.glyphs = [None] * GLYPHS
        self.vcur = 0
        self.scur = 0
        self.seq = 0

    def build_vbar(self, height, y_on, pixels, background):
        bar = [background] * y_on + list(pixels)
        bar += [background] * (height - len(bar))
        self.vbars[self.vcur] = bar
        self.vcur = (self.vcur + 1) % VBARS
        return bar


class Bitmap:
    def __init__(self, model, width, height, reset=False, glyph=None, hit=False):
        self.m = model
        self.w, self.h = width, height
        self.reset, self.glyph, self.hit = reset, glyph, hit
        self.img = bytearray(width * height * 4)
        self.residual, self.bands, self.subcodecs = bytearray(), bytearray(), bytearray()
        self.at = 0
        if reset:
            model.vcur = model.scur = 0

    def put(self, x, y, bgr, alpha=255):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = (y * self.w + x) * 4
            self.img[i:i + 4] = bytes(bgr) + bytes([alpha])

    def run(self, bgr, count):
        self.residual += bytes(bgr) + run_length(count)
        for _ in range(min(count, self.w * self.h - self.at)):
            self.put(self.at % self.w, self.at // self.w, bgr)
            self.at += 1

    def band(self, x0, y0, y1, background, bars):
        """bars: ("miss", y_on, pixels), ("hit", index) or ("short", index, y_on)."""
        height = y1 - y0 + 1
        self.bands += struct.pack("<HHHH", x0, x0 + len(bars) - 1, y0, y1) + bytes(background)
        for c, bar in enumerate(bars):
            kind = bar[0]
            if kind == "miss":
                _, y_on, pixels = bar
                self.bands += struct.pack("<H", y_on | (y_on + len(pixels)) << 8)
                self.bands += b"".join(bytes(p) for p in pixels)
            elif kind == "hit":
                self.bands += struct.pack("<H", 0x8000 | bar[1])
            else:
                self.bands += struct.pack("<HB", 0x4000 | bar[1], bar[2])
            if x0 + c >= self.w:
                continue  # not drawn, and the caches stay as they are
            if kind == "miss":
                self.m.short[self.m.scur] = list(pixels)
                self.m.scur = (self.m.scur + 1) % SHORT_VBARS
                column = self.m.build_vbar(height, y_on, pixels, background)
            elif kind == "hit":
                column = self.m.vbars[bar[1]]
            elif self.m.short[bar[1]] is None:
                return  # the decoder stops here with its error
            else:
                column = self.m.build_vbar(height, bar[2], self.m.short[bar[1]], background)
            for k, p in enumerate(column[:height]):
                self.put(x0 + c, y0 + k, p)

    def region(self, x, y, w, h, codec, data):
        self.subcodecs += struct.pack("<HHHHIB", x, y, w, h, len(data), codec) + data

    def raw(self, x, y, w, h, pixels):
        self.region(x, y, w, h, 0, b"".join(bytes(p) for p in pixels))
        for i, p in enumerate(pixels):
            self.put(x + i % w, y + i // w, p)

    def rlex(self, x, y, w, h, palette, segments):
        """segments: (run, stop, depth); indices outside the palette paint nothing."""
        bits = max(1, (len(palette) - 1).bit_length())
        data = bytearray([len(palette)]) + b"".join(bytes(p) for p in palette)
        at = 0
        for run, stop, depth in segments:
            data += bytes([stop | depth << bits]) + run_length(run)
            start = (stop - depth) & 0xFF
            if start < len(palette):
                for _ in range(min(run, w * h - at)):
                    self.put(x + at % w, y + at // w, palette[start])
                    at += 1
            for index in range(start, stop + 1):
                if index < len(palette):
                    if at < w * h:
                        self.put(x + at % w, y + at // w, palette[index])
                    at = min(at + 1, w * h)
        self.region(x, y, w, h, 2, bytes(data))

    def nscodec(self, x, y, w, h, luma, orange, green, alpha, loss, subsampling):
        """Planes as their raw bytes; each run-length coded where that is shorter."""
        planes = [nsc_plane(p) for p in (luma, orange, green, alpha)]
        data = struct.pack("<IIIIBBH", *(len(p) for p in planes), loss, subsampling, 0) + b"".join(planes)
        self.region(x, y, w, h, 1, data)
        lw = (w + 7) // 8 * 8 if subsampling else w
        cw = lw // 2 if subsampling else w
        for j in range(h):
            for i in range(w):
                c = (j // 2) * cw + i // 2 if subsampling else j * w + i
                co = signed8(orange[c] << (loss - 1))
                cg = signed8(green[c] << (loss - 1))
                yv = luma[j * lw + i]
                bgr = [clamp(yv - co - cg), clamp(yv + cg), clamp(yv + co - cg)]
                self.put(x + i, y + j, bgr, alpha[j * w + i] if alpha else 255)

    def stream(self):
        flags = (1 if self.glyph is not None else 0) | (2 if self.hit else 0) | (4 if self.reset else 0)
        out = bytearray([flags, self.m.seq])
        self.m.seq = (self.m.seq + 1) % 256
        if self.glyph is not None:
            out += struct.pack("<H", self.glyph)
        if self.hit:
            return bytes(out)
        out += struct.pack("<III", len(self.residual), len(self.bands), len(self.subcodecs))
        return bytes(out + self.residual + self.bands + self.subcodecs)

    def finish(self, agree=True):
        """The bitmap as it must decode; the glyph cache learns it as the decoder does."""
        if self.hit:
            stored = self.m.glyphs[self.glyph]
            return self.entry(agree, "", stored)
        if self.glyph is not None and self.w * self.h <= 1024:
            self.m.glyphs[self.glyph] = bytes(self.img)
        return self.entry(agree, "", bytes(self.img))

    def fails(self, error, agree=True, stream=None):
        return (self.w, self.h, agree, error, b"", stream if stream is not None else self.stream())

    def entry(self, agree, error, pixels):
        return (self.w, self.h, agree, error, pixels, self.stream())


def signed8(v):
    v &= 0xFF
    return v - 256 if v >= 128 else v


def clamp(v):
    return max(0, min(255, v))


def nsc_plane(plane):
    coded = nsc_rle(plane) if len(plane) > 4 else bytes(plane)
    return coded if len(coded) < len(plane) else bytes(plane)


def nsc_rle(plane):
    """Runs of two or more as value, value, factor; the last four bytes raw."""
    body, out, i = plane[:-4], bytearray(), 0
    while i < len(body):
        j = i
        while j < len(body) and body[j] == body[i]:
            j += 1
        n = j - i
        if n == 1:
            out.append(body[i])
        elif n - 2 < 0xFF:
            out += bytes([body[i], body[i], n - 2])
        else:
            out += bytes([body[i], body[i], 0xFF]) + struct.pack("<I", n)
        i = j
    return bytes(out + bytes(plane[-4:]))


RED, GREEN, BLUE, WHITE = (0, 0, 255), (0, 255, 0), (255, 0, 0), (255, 255, 255)


def colour(i):
    return ((i * 37) & 0xFF, (i * 91 + 13) & 0xFF, (i * 53 + 7) & 0xFF)


def case_residual():
    m, out = Model(), []
    b = Bitmap(m, 300, 250)  # the one, three and seven byte run lengths
    b.run(BLUE, 70000)
    b.run(RED, 4999)
    b.run(GREEN, 1)
    out.append(b.finish())
    b = Bitmap(m, 2, 2)  # three pixels of four: the fourth stays zero
    b.run(WHITE, 3)
    out.append(b.finish(agree=False))
    b = Bitmap(m, 3, 1)  # runs past the end are cut
    b.run(RED, 2)
    b.run(GREEN, 5)
    b.run(BLUE, 9)
    out.append(b.finish(agree=False))
    return out


def case_bands():
    m, out = Model(), []
    b = Bitmap(m, 12, 10)
    b.run(WHITE, 120)
    # A miss with y_on 2 and three pixels in a band of eight rows.
    b.band(1, 1, 8, (9, 9, 9), [("miss", 2, [RED, GREEN, BLUE]), ("miss", 0, [colour(i) for i in range(8)]),
                                 ("miss", 5, []), ("miss", 0, [colour(5)])])
    out.append(b.finish())
    # The built V-bars 0 to 3 again, and short V-bars 0 and 3 in a taller band.
    b = Bitmap(m, 12, 10)
    b.band(0, 0, 7, (1, 2, 3), [("hit", 1), ("hit", 0), ("hit", 3)])
    b.band(4, 0, 9, (4, 5, 6), [("short", 0, 7), ("short", 3, 0), ("short", 1, 2)])
    out.append(b.finish())
    b = Bitmap(m, 12, 10)  # a band cut by the bottom edge
    b.band(8, 6, 17, (7, 7, 7), [("miss", 1, [GREEN] * 5), ("hit", 4)])
    out.append(b.finish(agree=False))
    b = Bitmap(m, 12, 10)  # V-bar 4 was built from short V-bar 0 with y_on 7
    b.band(10, 0, 9, (0, 0, 0), [("hit", 4), ("hit", 7)])
    out.append(b.finish())
    return out


def case_bars_beyond_the_width():
    m, out = Model(), []
    b = Bitmap(m, 3, 4)
    b.band(1, 0, 3, BLUE, [("miss", 1, [RED]), ("miss", 0, [GREEN]), ("miss", 2, [WHITE, WHITE])])
    out.append(b.finish(agree=False))
    b = Bitmap(m, 3, 4)  # only two V-bars and two short V-bars were stored
    b.band(0, 0, 3, BLUE, [("hit", 0), ("short", 1, 3)])
    out.append(b.finish(agree=False))
    b = Bitmap(m, 3, 4)
    b.band(0, 0, 3, BLUE, [("short", 2, 0)])
    out.append(b.fails("short V-bar hit on an empty slot", agree=False))
    return out


def case_cursor_wrap():
    m, out = Model(), []
    for i in range(4):  # 32,768 V-bars built and the short V-bar cursor round twice
        b = Bitmap(m, 8192, 1)
        b.band(0, 0, 0, colour(i), [("miss", 0, [])] * 8191 + [("miss", 0, [colour(100 + i)])])
        out.append(b.finish())
    assert m.vcur == 0 and m.scur == 0
    b = Bitmap(m, 4, 2)  # the next one overwrites entry 0
    b.band(0, 0, 1, WHITE, [("hit", 0), ("miss", 1, [RED]), ("hit", 0), ("hit", 32767)])
    out.append(b.finish())
    return out


def case_cache_reset():
    m, out = Model(), []
    b = Bitmap(m, 6, 3)
    b.band(0, 0, 2, (50, 60, 70), [("miss", 0, [colour(i), colour(i + 1)]) for i in range(6)])
    out.append(b.finish())
    # Both cursors back to 0; an old V-bar is still found, new ones overwrite from 0.
    b = Bitmap(m, 6, 3, reset=True)
    b.band(0, 0, 2, WHITE, [("hit", 4), ("miss", 1, [RED]), ("hit", 0), ("short", 0, 2), ("hit", 1), ("hit", 5)])
    out.append(b.finish())
    return out


def case_subcodecs():
    m, out = Model(), []
    b = Bitmap(m, 16, 12)
    b.run((10, 20, 30), 16 * 12)
    b.band(0, 0, 3, WHITE, [("miss", 1, [RED, RED])] * 3)
    b.raw(2, 1, 3, 2, [colour(i) for i in range(6)])
    palette = [colour(40 + i) for i in range(5)]
    b.rlex(6, 0, 4, 3, palette, [(3, 2, 2), (2, 4, 0), (0, 3, 2)])
    # Chroma of both signs at level 2, runs in the chroma planes, no alpha plane.
    luma = [(17 * i) & 0xFF for i in range(8 * 4)]
    orange = [0x10] * 8 + [0xF0] * 8 + [0x7F] * 8 + [0x80] * 8
    green = [0x05] * 10 + [0xFB] * 10 + [0x40] * 6 + [0xC0] * 6
    b.nscodec(8, 4, 8, 4, luma, orange, green, [], loss=2, subsampling=0)
    # Subsampled: luma rows of 8 and chroma 4 x 3 for a 7 x 5 region, with an alpha plane.
    luma = [100] * 20 + [(i * 29) & 0xFF for i in range(20)]
    chroma = [(i * 45) & 0xFF for i in range(12)]
    alpha = [255] * 20 + [(i * 7) & 0xFF for i in range(15)]
    b.nscodec(0, 6, 7, 5, luma, chroma, chroma[::-1], alpha, loss=3, subsampling=1)
    out.append(b.finish())
    # RLEX indices outside the palette paint nothing and take no place; runs are cut at the
    # region's end.
    b = Bitmap(m, 4, 4)
    b.rlex(1, 1, 3, 2, [RED, GREEN, BLUE], [(1, 3, 1), (100, 1, 0)])
    out.append(b.finish(agree=False))
    return out


def case_glyphs():
    m, out = Model(), []
    b = Bitmap(m, 8, 4, glyph=7)
    b.run(RED, 32)
    b.raw(3, 1, 2, 2, [WHITE, GREEN, BLUE, WHITE])
    out.append(b.finish())
    out.append(Bitmap(m, 8, 4, glyph=7, hit=True).finish())
    out.append(Bitmap(m, 8, 3, glyph=7, hit=True).fails("cached glyph's area differs from the rectangle's", agree=False))
    b = Bitmap(m, 32, 32, glyph=3999)  # 1,024 pixels: stored
    b.run(GREEN, 1024)
    out.append(b.finish())
    out.append(Bitmap(m, 32, 32, glyph=3999, hit=True).finish())
    b = Bitmap(m, 32, 33, glyph=8)  # 1,056 pixels: drawn, not stored
    b.run(BLUE, 1056)
    out.append(b.finish())
    out.append(Bitmap(m, 32, 33, glyph=8, hit=True).fails("glyph hit on an empty slot", agree=False))
    out.append(Bitmap(m, 8, 4, glyph=4000).fails("glyph index beyond the cache"))
    out.append(Bitmap(m, 8, 4, hit=True).fails("glyph hit without an index"))
    out.append(Bitmap(m, 8, 4, glyph=9, hit=True).fails("glyph hit on an empty slot"))
    return out


def error_cases():
    """Malformed bitmaps, each a case of its own on fresh caches."""
    out = []

    def bad(name, error, w, h, build, agree=True):
        out.append((name, lambda: [Bitmap(Model(), w, h).fails(error, agree, build(None))]))

    def composition(residual=b"", bands=b"", subcodecs=b"", extra=b""):
        return bytes([0, 0]) + struct.pack("<III", len(residual), len(bands), len(subcodecs)) + residual + bands + subcodecs + extra

    def region(x, y, w, h, codec, data):
        return struct.pack("<HHHHIB", x, y, w, h, len(data), codec) + data

    band = lambda x0, x1, y0, y1: struct.pack("<HHHH", x0, x1, y0, y1) + b"\x01\x02\x03"
    bad("one byte", "ClearCodec stream shorter than its header", 4, 4, lambda b: b"\x00")
    bad("glyph index cut", "ClearCodec stream shorter than its header", 4, 4, lambda b: b"\x01\x00\x05")
    bad("no composition", "ClearCodec composition header missing", 4, 4, lambda b: bytes(13))
    bad("layers past the stream", "ClearCodec layers longer than the stream", 4, 4,
        lambda b: composition(b"\x01\x02\x03\x04")[:-1])
    bad("residual run cut", "residual run cut short", 4, 4, lambda b: composition(b"\x01\x02\x03\xff\x10"))
    bad("band cut", "band cut short", 4, 4, lambda b: composition(bands=band(0, 1, 0, 3) + b"\x00\x00"))
    bad("band backwards", "band ends before it starts", 4, 4, lambda b: composition(bands=band(2, 1, 0, 3)))
    bad("band of 53 rows", "band taller than 52 rows", 4, 60, lambda b: composition(bands=band(0, 0, 0, 52) + b"\x00\x00"))
    bad("short V-bar backwards", "short V-bar ends before it starts", 4, 4,
        lambda b: composition(bands=band(0, 0, 0, 3) + struct.pack("<H", 3 | 2 << 8)))
    bad("short V-bar miss past its band", "short V-bar past its band", 4, 8,
        lambda b: composition(bands=band(0, 0, 0, 3) + struct.pack("<H", 2 | 5 << 8) + bytes(9)), agree=False)
    bad("short V-bar pixels cut", "band cut short", 4, 4,
        lambda b: composition(bands=band(0, 0, 0, 3) + struct.pack("<H", 0 | 2 << 8) + bytes(5)))
    bad("V-bar hit on an empty slot", "V-bar hit on an empty slot", 4, 4,
        lambda b: composition(bands=band(0, 0, 0, 3) + struct.pack("<H", 0x8000 | 77)), agree=False)
    bad("subcodec header cut", "subcodec region cut short", 4, 4, lambda b: composition(subcodecs=bytes(12)))
    bad("subcodec data past its layer", "subcodec region cut short", 4, 4,
        lambda b: composition(subcodecs=region(0, 0, 1, 1, 0, b"\x01\x02\x03")[:-1]))
    bad("subcodec 3", "subcodec id above 2", 4, 4, lambda b: composition(subcodecs=region(0, 0, 1, 1, 3, b"")))
    bad("empty RLEX palette", "RLEX palette not of 1 to 127 entries", 4, 4,
        lambda b: composition(subcodecs=region(0, 0, 2, 2, 2, b"\x00\x00\x00")))
    bad("RLEX palette of 128", "RLEX palette not of 1 to 127 entries", 20, 20,
        lambda b: composition(subcodecs=region(0, 0, 20, 20, 2, b"\x80" + bytes(384))))
    bad("RLEX palette cut", "RLEX data cut short", 4, 4,
        lambda b: composition(subcodecs=region(0, 0, 2, 2, 2, b"\x02\x01\x02\x03\x04")))
    bad("RLEX run cut", "RLEX data cut short", 4, 4,
        lambda b: composition(subcodecs=region(0, 0, 2, 2, 2, b"\x01\x01\x02\x03\x00\xff\x01")))
    bad("region past the right edge", "subcodec region outside the rectangle", 4, 4,
        lambda b: composition(subcodecs=region(3, 0, 2, 1, 0, bytes(6))))
    bad("region past the bottom", "subcodec region outside the rectangle", 4, 4,
        lambda b: composition(subcodecs=region(0, 3, 1, 2, 0, bytes(6))))
    bad("raw region of 11 bytes", "raw subcodec data shorter than its region", 4, 4,
        lambda b: composition(subcodecs=region(0, 0, 2, 2, 0, bytes(11))))
    bad("raw region of 13 bytes", "subcodec data longer than its region", 4, 4,
        lambda b: composition(subcodecs=region(0, 0, 2, 2, 0, bytes(13))), agree=True)
    bad("NSCodec plane missing", "NSCodec plane missing", 4, 4,
        lambda b: composition(subcodecs=region(0, 0, 4, 4, 1, struct.pack("<IIIIBBH", 4, 0, 4, 0, 1, 0, 0) + bytes(8))),
        agree=False)
    bad("rectangle of 8,193", "rectangle beyond the decoder's limit", 8193, 1, lambda b: composition(), agree=False)
    return out


CASES = [
    ("residual", case_residual), ("bands", case_bands), ("bars beyond the width", case_bars_beyond_the_width),
    ("cursor wrap", case_cursor_wrap), ("cache reset", case_cache_reset), ("subcodecs", case_subcodecs),
    ("glyphs", case_glyphs),
] + error_cases()


def main(path):
    with open(path, "wb") as f:
        for name, make in CASES:
            bitmaps = make()
            f.write(struct.pack("<I", len(name)) + name.encode())
            f.write(struct.pack("<I", len(bitmaps)))
            for w, h, agree, error, pixels, stream in bitmaps:
                f.write(struct.pack("<HHB", w, h, 1 if agree else 0))
                for blob in (error.encode(), pixels, stream):
                    f.write(struct.pack("<I", len(blob)) + blob)


if __name__ == "__main__":
    main(sys.argv[1])
