#!/usr/bin/env python3
"""Turns xwd dumps into one PNG.

    xwd_to_png.py OUT.png ROOT.xwd [WINDOW.xwd X Y]...

The root dump is the picture; each window dump is drawn over it at X, Y. Without
a compositor a window of another depth reads back black from the root, so its
own dump is laid over it. TrueColor dumps of 24 or 32 bits per pixel.
"""
import struct
import sys
import zlib


def read(path):
    data = open(path, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    ncolors = header[19]
    if bits_per_pixel not in (24, 32):
        sys.exit(f"{path}: {bits_per_pixel} bits per pixel, only 24 and 32 are handled")
    step = bits_per_pixel // 8
    pixels = data[header_size + ncolors * 12:]
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        out = bytearray()
        for x in range(0, len(line), step):
            if byte_order == 0:
                b, g, r = line[x], line[x + 1], line[x + 2]
            else:
                r, g, b = line[x + step - 3], line[x + step - 2], line[x + step - 1]
            out += bytes((r, g, b))
        rows.append(out)
    return width, height, rows


def main(argv):
    out, root, rest = argv[1], argv[2], argv[3:]
    width, height, rows = read(root)
    for i in range(0, len(rest), 3):
        _, h, win = read(rest[i])
        x, y = int(rest[i + 1]), int(rest[i + 2])
        for dy in range(h):
            if 0 <= y + dy < height:
                line = win[dy][:max(0, (width - x) * 3)]
                rows[y + dy][x * 3:x * 3 + len(line)] = line

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\0" + bytes(r) for r in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    open(out, "wb").write(png)


if __name__ == "__main__":
    main(sys.argv)
