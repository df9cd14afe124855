#!/usr/bin/env python3
"""Writes a PNG of an X window dump (the framebuffer file of Xvfb -fbdir), for machines without
ImageMagick. Only the 24- and 32-bit TrueColor dumps that Xvfb makes.
    scripts/xwd-png.py FB_DIR/Xvfb_screen0 out.png [x y width height]"""
import struct
import sys
import zlib


def main():
    data = open(sys.argv[1], "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, depth, width, height, byte_order = fields[0], fields[3], fields[4], fields[5], fields[7]
    bits_per_pixel, bytes_per_line = fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14:17]
    ncolors = fields[19]
    if bits_per_pixel != 32 or depth not in (24, 32):
        sys.exit("only 32-bit TrueColor dumps are read")
    pixels = data[header_size + ncolors * 12:]
    x, y, w, h = (int(v) for v in sys.argv[3:7]) if len(sys.argv) >= 7 else (0, 0, width, height)
    little = byte_order == 0

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
    rows = []
    for row in range(y, y + h):
        line = pixels[row * bytes_per_line + x * 4:row * bytes_per_line + (x + w) * 4]
        words = struct.unpack(("<" if little else ">") + "%dI" % w, line)
        out = bytearray(b"\0")
        for word in words:
            out += bytes(((word >> s) & 0xFF) for s in shifts)
        rows.append(bytes(out))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
    open(sys.argv[2], "wb").write(png)


main()
