#!/usr/bin/env python3
"""compare_png.py ACTUAL.png REFERENCE.png: exits 0 when both are 640 x 360 and at most 40
pixels differ by more than 8 in a colour channel (drivers may round a few edges apart).
Only the standard library, so the check runs wherever Python does."""
import struct
import sys
import zlib


def read_png(path):
    """Width, height and the RGB of every pixel of an 8-bit RGB or RGBA PNG."""
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    pos, idat, w = 8, b'', 0
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            w, h, depth, ctype, _, _, interlace = struct.unpack('>IIBBBBB', body)
            assert depth == 8 and ctype in (2, 6) and interlace == 0
            bpp = 3 if ctype == 2 else 4
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return w, h, [bytes(r[x * bpp:x * bpp + 3]) for r in rows for x in range(w)]


def main():
    actual, reference = sys.argv[1], sys.argv[2]
    w1, h1, p1 = read_png(actual)
    w2, h2, p2 = read_png(reference)
    if (w1, h1) != (640, 360) or (w2, h2) != (640, 360):
        print(f"{actual} is {w1} x {h1}, {reference} is {w2} x {h2}: both must be 640 x 360")
        return 1
    differing = sum(1 for a, b in zip(p1, p2) if max(abs(x - y) for x, y in zip(a, b)) > 8)
    if differing > 40:
        print(f"{actual} differs from {reference} in {differing} pixels")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
