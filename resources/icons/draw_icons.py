#!/usr/bin/env python3
"""Draws the suite's icons and writes them as .ico files beside this script.

    tolvanic.ico  (resource 128) the programs' icon: a padlock on a blue tile
    renew.ico     (resource 132) the reset dialog: a key on a green disc
    warning.ico   (resource 1005) the data-loss warning: an exclamation mark in a triangle

Each file holds 16, 24, 32, 48 and 256 pixel images, 32 bits per pixel with alpha, drawn from
shapes with 4x4 supersampling. Plain Python, no libraries: run it again after a change and
commit the .ico files.
"""

import math
import os
import struct

SIZES = (16, 24, 32, 48, 256)
SAMPLES = 4


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(x, y, cx, cy, r_out, r_in):
    d = (x - cx) ** 2 + (y - cy) ** 2
    return r_in * r_in <= d <= r_out * r_out


def triangle(x, y, ax, ay, bx, by, cx, cy):
    def side(px, py, qx, qy):
        return (x - qx) * (py - qy) - (px - qx) * (y - qy)
    d1, d2, d3 = side(ax, ay, bx, by), side(bx, by, cx, cy), side(cx, cy, ax, ay)
    return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))


def blend(under, over):
    """Paints colour `over` (r, g, b, a in 0..1) on `under`."""
    a = over[3] + under[3] * (1 - over[3])
    if a == 0:
        return (0, 0, 0, 0)
    mix = [(over[i] * over[3] + under[i] * under[3] * (1 - over[3])) / a for i in range(3)]
    return (mix[0], mix[1], mix[2], a)


def padlock(x, y):
    """Layers at a point of the unit square, bottom first."""
    layers = []
    if rounded_rect(x, y, 0.03, 0.03, 0.97, 0.97, 0.18):
        shade = 0.55 + 0.35 * (1 - y)
        layers.append((0.10 * shade, 0.35 * shade, 0.85 * shade, 1))
    if ring(x, y, 0.5, 0.42, 0.22, 0.13) and y <= 0.46:
        layers.append((0.93, 0.93, 0.96, 1))
    if rounded_rect(x, y, 0.22, 0.44, 0.78, 0.86, 0.06):
        layers.append((1.0, 0.80, 0.20, 1))
    if circle(x, y, 0.5, 0.6, 0.065) or (abs(x - 0.5) < 0.03 and 0.6 <= y <= 0.74):
        layers.append((0.35, 0.22, 0.05, 1))
    return layers


def key(x, y):
    layers = []
    if circle(x, y, 0.5, 0.5, 0.47):
        shade = 0.6 + 0.4 * (1 - y)
        layers.append((0.10 * shade, 0.60 * shade, 0.30 * shade, 1))
    gold = (1.0, 0.82, 0.25, 1)
    # The bow, with its hole.
    if ring(x, y, 0.33, 0.40, 0.17, 0.07):
        layers.append(gold)
    # The shaft, from the bow to the lower right, and two teeth.
    u, v = (x - 0.33) * 0.7071 + (y - 0.40) * 0.7071, -(x - 0.33) * 0.7071 + (y - 0.40) * 0.7071
    if 0.12 <= u <= 0.55 and abs(v) <= 0.05:
        layers.append(gold)
    if (0.38 <= u <= 0.45 or 0.48 <= u <= 0.55) and 0.0 <= v <= 0.14:
        layers.append(gold)
    return layers


def warning(x, y):
    layers = []
    if triangle(x, y, 0.5, 0.04, 0.97, 0.92, 0.03, 0.92):
        layers.append((0.45, 0.30, 0.0, 1))
    if triangle(x, y, 0.5, 0.12, 0.89, 0.87, 0.11, 0.87):
        layers.append((1.0, 0.84, 0.10, 1))
    if rounded_rect(x, y, 0.455, 0.33, 0.545, 0.66, 0.04):
        layers.append((0.1, 0.1, 0.1, 1))
    if circle(x, y, 0.5, 0.76, 0.055):
        layers.append((0.1, 0.1, 0.1, 1))
    return layers


def render(shape, size):
    """Rows of (b, g, r, a) bytes, top row first."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    colour = (0, 0, 0, 0)
                    for layer in shape(x, y):
                        colour = blend(colour, layer)
                    # Premultiplied sums, so that edges fade rather than darken.
                    for i in range(3):
                        acc[i] += colour[i] * colour[3]
                    acc[3] += colour[3]
            n = SAMPLES * SAMPLES
            a = acc[3] / n
            rgb = [acc[i] / acc[3] if acc[3] else 0 for i in range(3)]
            row.append(tuple(int(round(c * 255)) for c in (rgb[2], rgb[1], rgb[0], a)))
        rows.append(row)
    return rows


def bmp_image(rows):
    """An icon image: BITMAPINFOHEADER, bottom-up BGRA pixels, then the AND mask."""
    size = len(rows)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(bytes(c for px in row for c in px) for row in reversed(rows))
    mask_row = ((size + 31) // 32) * 4
    mask = b''
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for i, px in enumerate(row):
            if px[3] == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bytes(bits)
    return header + pixels + mask


def png_image(rows):
    """A 256-pixel image as PNG, as icon files hold large images."""
    import zlib
    size = len(rows)
    raw = b''.join(b'\0' + bytes(c for (b, g, r, a) in row for c in (r, g, b, a)) for row in rows)

    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data +
                struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def write_ico(path, shape):
    images = []
    for size in SIZES:
        rows = render(shape, size)
        images.append((size, png_image(rows) if size == 256 else bmp_image(rows)))
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size == 256 else size
        out += struct.pack('<BBBBHHII', dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b''.join(data for _, data in images)
    with open(path, 'wb') as f:
        f.write(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, shape in (('tolvanic.ico', padlock), ('renew.ico', key), ('warning.ico', warning)):
        write_ico(os.path.join(here, name), shape)
        print('wrote', name)


if __name__ == '__main__':
    main()
