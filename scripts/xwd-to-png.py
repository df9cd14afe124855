#!/usr/bin/env python3
"""Turns an X window dump of a 24/32-bit TrueColor screen (xwd -root) into a PNG, for machines without
ImageMagick.   xwd -root -silent | python3 scripts/xwd-to-png.py - out.png"""
import struct
import sys
import zlib

data = sys.stdin.buffer.read() if sys.argv[1] == "-" else open(sys.argv[1], "rb").read()
fields = struct.unpack(">25I", data[:100])
header_size, width, height = fields[0], fields[4], fields[5]
byte_order, bytes_per_line, ncolors = fields[7], fields[12], fields[19]
# Xvfb's depth 24 says 24 bits per pixel but stores 4 bytes each: the line length decides.
step = bytes_per_line // width
if step not in (3, 4):
    sys.exit(f"only 3 or 4 bytes per pixel, not {step}")
pixels = data[header_size + ncolors * 12:]
rows = []
for y in range(height):
    line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
    out = bytearray(b"\0")
    for x in range(width):
        pixel = line[step * x:step * x + step]
        # LSBFirst with red in 0xff0000: B, G, R (, X); MSBFirst: (X,) R, G, B.
        out += bytes((pixel[2], pixel[1], pixel[0])) if byte_order == 0 else bytes(pixel[-3:])
    rows.append(bytes(out))


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
