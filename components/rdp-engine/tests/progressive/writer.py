#!/usr/bin/env python3
"""Progressive commands for passes no FreeRDP encoder writes: reduce-extrapolate tiles, first
passes at a lowered quality with their upgrades, and difference tiles. Chosen coefficient planes
are coded with RLGR1, SRL and raw bits; beside each pass stand the coefficients the tile must
then hold.

Output: u32 case count; per case: u8 name length, name, u8 pass count; per pass: u32 length,
the command's bytes, then Y, Cb and Cr as 4,096 little-endian int16 each."""
import random
import struct
import sys

STANDARD = [(0, 1024), (1024, 1024), (2048, 1024), (3072, 256), (3328, 256), (3584, 256),
            (3840, 64), (3904, 64), (3968, 64), (4032, 64)]
REDUCE_EXTRAPOLATE = [(0, 1023), (1023, 1023), (2046, 961), (3007, 272), (3279, 272), (3551, 256),
                      (3807, 72), (3879, 72), (3951, 64), (4015, 81)]
LL3 = 9
QUANT = 6  # every band
KP_MAX = 80


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def bytes(self):
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            chunk = self.bits[i:i + 8] + [0] * (8 - len(self.bits[i:i + 8]))
            out.append(int(''.join(map(str, chunk)), 2))
        return bytes(out)


def golomb_rice(out, magnitude, krp):
    kr = krp >> 3
    vk = magnitude >> kr
    out.put((1 << vk) - 1 if vk else 0, vk)
    out.put(0, 1)
    out.put(magnitude & ((1 << kr) - 1), kr)
    if vk == 0:
        krp = max(krp - 2, 0)
    elif vk >= 2:
        krp = min(krp + vk, KP_MAX)
    return krp


def rlgr1(values):
    out = Bits()
    kp, krp = 8, 8
    i = 0
    while i < len(values):
        k = kp >> 3
        if k > 0:
            run = 0
            while i + run < len(values) and values[i + run] == 0:
                run += 1
            if i + run == len(values):
                break  # the zeros to the end are the decoder's fill
            while run >= (1 << k):
                out.put(0, 1)
                run -= 1 << k
                i += 1 << k
                kp = min(kp + 4, KP_MAX)
                k = kp >> 3
            out.put(1, 1)
            out.put(run, k)
            i += run
            v = values[i]
            out.put(1 if v < 0 else 0, 1)
            krp = golomb_rice(out, abs(v) - 1, krp)
            kp = max(kp - 6, 0)
            i += 1
        else:
            v = values[i]
            magnitude = 2 * v if v >= 0 else -2 * v - 1
            krp = golomb_rice(out, magnitude, krp)
            kp = min(kp + 3, KP_MAX) if magnitude == 0 else max(kp - 3, 0)
            i += 1
    return out.bytes()


class Srl:
    def __init__(self):
        self.out = Bits()
        self.kp = 8
        self.run = 0

    def value(self, v, num_bits):
        if v == 0:
            self.run += 1
            return
        k = self.kp >> 3
        run = self.run
        while run >= (1 << k):
            self.out.put(0, 1)
            run -= 1 << k
            self.kp = min(self.kp + 4, KP_MAX)
            k = self.kp >> 3
        self.out.put(1, 1)
        self.out.put(run, k)
        self.kp = max(self.kp - 6, 0)
        self.run = 0
        self.out.put(1 if v < 0 else 0, 1)
        if num_bits > 1:
            limit = (1 << num_bits) - 2
            zeros = abs(v) - 1
            self.out.put(0, zeros)
            if zeros < limit:
                self.out.put(1, 1)

    def bytes(self):
        # The trailing zeros written out, a 0 bit for each 2^k: a reader may take the stream's end
        # for them, but FreeRDP's reads them as bits and rejects a stream shorter than it read.
        while self.run > 0:
            self.out.put(0, 1)
            self.run -= 1 << (self.kp >> 3)
            self.kp = min(self.kp + 4, KP_MAX)
        return self.out.bytes()


def sign(v):
    return (v > 0) - (v < 0)


def at_level(t, band, progressive):
    """The value a pass at this progressive shift codes: LL3 floors, the others truncate."""
    if band == LL3:
        return t >> progressive
    return sign(t) * (abs(t) >> progressive)


def shift_of(progressive):
    bitpos = QUANT + progressive
    return bitpos - 1 if bitpos >= 2 else 0


def first_pass_data(plane, layout, progressive):
    values = [0] * 4096
    for b, (offset, length) in enumerate(layout):
        for i in range(offset, offset + length):
            values[i] = at_level(plane[i], b, progressive[b])
    offset, length = layout[LL3]
    ll3 = values[offset:offset + length]
    values[offset:offset + length] = [ll3[0]] + [ll3[i] - ll3[i - 1] for i in range(1, length)]
    return rlgr1(values)


def stored(plane, layout, progressive):
    out = [0] * 4096
    for b, (offset, length) in enumerate(layout):
        for i in range(offset, offset + length):
            out[i] = at_level(plane[i], b, progressive[b]) << shift_of(progressive[b])
    return out


def upgrade_data(plane, layout, old, new):
    srl, raw = Srl(), Bits()
    for b, (offset, length) in enumerate(layout):
        num_bits = old[b] - new[b]
        if num_bits == 0:
            continue
        for i in range(offset, offset + length):
            before = at_level(plane[i], b, old[b])
            after = at_level(plane[i], b, new[b])
            if b == LL3:
                raw.put(after - (before << num_bits), num_bits)
            elif before != 0:
                raw.put(abs(after) - (abs(before) << num_bits), num_bits)
            else:
                srl.value(after, num_bits)
    return srl.bytes(), raw.bytes()


def block(kind, body):
    return struct.pack('<HI', kind, len(body) + 6) + body


def quant_bytes(values):
    """Ten values in the wire's band order: LL3, HL3, LH3, HH3, HL2, LH2, HH2, HL1, LH1, HH1."""
    order = [9, 6, 7, 8, 3, 4, 5, 0, 1, 2]
    nibbles = [values[b] for b in order]
    return bytes(nibbles[i] | nibbles[i + 1] << 4 for i in range(0, 10, 2))


def command(frame, tiles, reduce_extrapolate, progressive_tables, first):
    tile_bytes = b''.join(tiles)
    region = struct.pack('<BHBBBHI', 64, 1, 1, len(progressive_tables), 1 if reduce_extrapolate else 0, len(tiles),
                         len(tile_bytes))
    region += struct.pack('<HHHH', 0, 0, 64, 64) + quant_bytes([QUANT] * 10)
    for quality, table in progressive_tables:
        region += bytes([quality]) + quant_bytes(table) * 3
    out = b''
    if first:
        out += block(0xCCC0, struct.pack('<IH', 0xCACCACCA, 0x0100))
        out += block(0xCCC3, struct.pack('<BHB', 0, 64, 0x01))  # subband diffing, as hosts send
    out += block(0xCCC1, struct.pack('<IH', frame, 1))
    out += block(0xCCC4, region + tile_bytes)
    out += block(0xCCC2, b'')
    return out


def first_tile(planes, layout, progressive, quality, difference):
    data = [first_pass_data(p, layout, progressive) for p in planes]
    header = struct.pack('<BBBHHB', 0, 0, 0, 0, 0, 1 if difference else 0)
    if quality == 255:
        return block(0xCCC5, header + struct.pack('<HHHH', *map(len, data), 0) + b''.join(data))
    return block(0xCCC6, header + bytes([quality]) + struct.pack('<HHHH', *map(len, data), 0) + b''.join(data))


def upgrade_tile(planes, layout, old, new, quality):
    parts = [upgrade_data(p, layout, old, new) for p in planes]
    lengths = [len(x) for srl_raw in parts for x in srl_raw]
    body = struct.pack('<BBBHHB', 0, 0, 0, 0, 0, quality) + struct.pack('<6H', *lengths)
    return block(0xCCC7, body + b''.join(x for srl_raw in parts for x in srl_raw))


def chosen_planes(rng, layout):
    planes = []
    for c in range(3):
        plane = [0] * 4096
        for b, (offset, length) in enumerate(layout):
            for i in range(offset, offset + length):
                if b == LL3:
                    plane[i] = rng.randint(-60, 90) if c == 0 else rng.randint(-30, 30)
                elif rng.random() < 0.35:
                    plane[i] = rng.randint(-20, 20)
        planes.append(plane)
    return planes


def main():
    rng = random.Random(42)
    cases = []
    zero = [0] * 10
    for reduce_extrapolate in (False, True):
        layout = REDUCE_EXTRAPOLATE if reduce_extrapolate else STANDARD
        tag = 'reduce_extrapolate' if reduce_extrapolate else 'standard'
        planes = chosen_planes(rng, layout)
        # A simple tile at full quality.
        cases.append((f'{tag} simple', [(command(1, [first_tile(planes, layout, zero, 255, False)],
                                                 reduce_extrapolate, [], True),
                                         [stored(p, layout, zero) for p in planes])]))
        # A first pass at a lowered quality, then upgrades to two bits finer and to full quality;
        # the bands are lowered unevenly, LL3 least.
        coarse = [3, 3, 3, 2, 2, 2, 1, 1, 1, 1]
        middle = [1, 1, 2, 1, 0, 1, 0, 1, 0, 0]
        tables = [(0, coarse), (1, middle)]
        passes = [(command(1, [first_tile(planes, layout, coarse, 0, False)], reduce_extrapolate, tables, True),
                   [stored(p, layout, coarse) for p in planes]),
                  (command(2, [upgrade_tile(planes, layout, coarse, middle, 1)], reduce_extrapolate, tables, False),
                   [stored(p, layout, middle) for p in planes]),
                  (command(3, [upgrade_tile(planes, layout, middle, zero, 255)], reduce_extrapolate, tables, False),
                   [stored(p, layout, zero) for p in planes])]
        cases.append((f'{tag} first pass and upgrades', passes))
        # A simple tile, then a difference tile adding a second plane.
        delta = chosen_planes(rng, layout)
        total = [[a + d for a, d in zip(p, q)] for p, q in zip(planes, delta)]
        cases.append((f'{tag} difference', [
            (command(1, [first_tile(planes, layout, zero, 255, False)], reduce_extrapolate, [], True),
             [stored(p, layout, zero) for p in planes]),
            (command(2, [first_tile(delta, layout, zero, 255, True)], reduce_extrapolate, [], False),
             [stored(p, layout, zero) for p in total])]))
    out = bytearray(struct.pack('<I', len(cases)))
    for name, passes in cases:
        out += bytes([len(name)]) + name.encode() + bytes([len(passes)])
        for data, coefficients in passes:
            out += struct.pack('<I', len(data)) + data
            for plane in coefficients:
                out += struct.pack('<4096h', *plane)
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
