#!/usr/bin/env python3
"""Writes an X window dump (such as the frame buffer file of Xvfb -fbdir) as a PNG, for machines without
ImageMagick. Only true-colour dumps of 24 or 32 bits per pixel are read.

  xwd-to-png.py DUMP.xwd OUT.png
  xwd -root -silent | xwd-to-png.py OUT.png
"""
import struct
import sys
import zlib


def main(source, target):
    data = sys.stdin.buffer.read() if source is None else open(source, 'rb').read()
    fields = struct.unpack('>25I', data[:100])
    header_size, _, _, _, width, height, _, byte_order = fields[:8]
    bits_per_pixel, bytes_per_line = fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14:17]
    colours = fields[19]
    if bits_per_pixel not in (24, 32):
        sys.exit('only 24 or 32 bits per pixel are read, not %d' % bits_per_pixel)
    step = bits_per_pixel // 8
    pixels = data[header_size + 12 * colours:]

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        out = bytearray(b'\0')
        for x in range(0, width * step, step):
            value = int.from_bytes(line[x:x + step], 'little' if byte_order == 0 else 'big')
            out += bytes((value >> s) & 0xff for s in shifts)
        rows.append(bytes(out))

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)

    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(b''.join(rows), 6)) + chunk(b'IEND', b'')
    open(target, 'wb').write(png)


if __name__ == '__main__':
    if len(sys.argv) == 2:
        main(None, sys.argv[1])
    elif len(sys.argv) == 3:
        main(sys.argv[1], sys.argv[2])
    else:
        sys.exit(__doc__)
