#!/usr/bin/python3
"""Writes a 24- or 32-bit TrueColor XWD picture (an Xvfb -fbdir screen, or `xwd` output) as a PNG, with
the standard library only, where ImageMagick is not installed.
    xwd-to-png.py SCREEN.xwd OUT.png
"""
import struct
import sys
import zlib


def channel_offsets(masks, little_endian, bytes_per_pixel):
    """The byte of each pixel that holds red, green and blue, for masks that are whole bytes."""
    offsets = []
    for mask in masks:
        shift = (mask & -mask).bit_length() - 1
        if mask >> shift != 0xFF or shift % 8:
            raise ValueError("colour masks that are not whole bytes")
        byte = shift // 8
        offsets.append(byte if little_endian else bytes_per_pixel - 1 - byte)
    return offsets


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, "rb") as handle:
        data = handle.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, _, _, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red, green, blue = fields[14:17]
    ncolors = fields[19]
    if bits_per_pixel not in (24, 32):
        raise SystemExit("xwd-to-png: %d bits per pixel is not supported" % bits_per_pixel)
    step = bits_per_pixel // 8
    r, g, b = channel_offsets((red, green, blue), byte_order == 0, step)
    start = header_size + ncolors * 12
    raw = bytearray()
    for y in range(height):
        line = data[start + y * bytes_per_line : start + y * bytes_per_line + width * step]
        row = bytearray(width * 3)
        row[0::3] = line[r::step]
        row[1::3] = line[g::step]
        row[2::3] = line[b::step]
        raw += b"\0" + row

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b"")
    with open(target, "wb") as handle:
        handle.write(png)


if __name__ == "__main__":
    main()
