#!/usr/bin/env python3
"""card.py PICTURE.rgb WIDTH HEIGHT bands|fill: reads the update card of a window picture (raw RGB).

The card is 440 wide and centred; its content starts 18 in. "bands" prints one line per band of
drawn rows in the content column (top, bottom, and how much redder than blue its drawn pixels are
on average: about 0 for black or grey text, even with coloured fringes, and far more for amber); "fill" prints how
many pixels of the progress track's middle row the fill covers, with its antialiased end counted
by its share of the fill colour.
"""
import sys

TRACK = (0xCD, 0xCD, 0xC7)
FILL = (0x5B, 0x62, 0xE8)

path, width, height, mode = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
data = open(path, "rb").read()
card_width = min(width - 40, 440)
left = (width - card_width) // 2 + 18
content = card_width - 36


def pixel(x, y):
    at = (y * width + x) * 3
    return data[at], data[at + 1], data[at + 2]


def distance(a, b):
    return max(abs(p - q) for p, q in zip(a, b))


if mode == "bands":
    # The card's own colour, in its left padding halfway down (the card is centred).
    background = pixel(left - 9, height // 2)
    bands = []
    for y in range(height):
        drawn = [p for p in (pixel(x, y) for x in range(left, left + content)) if distance(p, background) > 48]
        if not drawn:
            continue
        warmth = sum(p[0] - p[2] for p in drawn)
        if bands and bands[-1][1] >= y - 2:
            bands[-1][1] = y
            bands[-1][2] += warmth
            bands[-1][3] += len(drawn)
        else:
            bands.append([y, y, warmth, len(drawn)])
    # The scrim above and below the card is not the card's colour: those bands touch the edges.
    for top, bottom, warmth, count in bands:
        if top > 0 and bottom < height - 1:
            print(top, bottom, round(warmth / count))
elif mode == "fill":
    rows = [y for y in range(height)
            if distance(pixel(left + content - 2, y), TRACK) < 12 and distance(pixel(left + 1, y), FILL) < 12]
    if not rows:
        print("none")
        sys.exit(0)
    y = rows[len(rows) // 2]
    span = [f - t for f, t in zip(FILL, TRACK)]
    norm = sum(s * s for s in span)
    covered = 0.0
    for x in range(left, left + content):
        share = sum((p - t) * s for p, t, s in zip(pixel(x, y), TRACK, span)) / norm
        covered += min(1.0, max(0.0, share))
    print(f"{covered:.2f}")
