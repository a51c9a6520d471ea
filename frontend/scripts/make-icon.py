#!/usr/bin/env python3
"""Draws the launcher's mark (src/assets/app-icon.png): 256 x 256, 8-bit indexed colour with
transparency. Run again only when the artwork changes; the PNG is committed."""
import struct
import sys
import zlib

SIZE = 256
SS = 4  # samples per pixel side


def inside_rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def colour_at(x, y):
    """RGBA of one sample, or None outside the mark."""
    if not inside_rounded(x, y, 16, 16, 240, 240, 56):
        return None
    # Background: a vertical blend from violet to a warm pink.
    t = (y - 16) / 224
    bg = (int(124 + (255 - 124) * t * 0.6), int(92 + (122 - 92) * t), int(230 - 60 * t))
    # The letter: a rounded bar and stem of a T, with a small spark to its upper right.
    if inside_rounded(x, y, 64, 70, 192, 106, 18) or inside_rounded(x, y, 110, 70, 146, 196, 18):
        return (255, 248, 236)
    if (x - 190) ** 2 + (y - 168) ** 2 <= 15 ** 2:
        return (255, 214, 102)
    return bg


def main(path):
    pixels = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(SS):
                for sx in range(SS):
                    c = colour_at(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    if c:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                rgb = tuple((v // hits) & 0xF8 for v in acc)
                row.append(rgb + ((hits * 255 // (SS * SS)) & 0xE0 | (0x1F if hits == SS * SS else 0),))
        pixels.append(row)
    palette = {}
    for row in pixels:
        for c in row:
            palette.setdefault(c, len(palette))
    if len(palette) > 256:
        sys.exit(f"too many colours: {len(palette)}")
    raw = b"".join(b"\0" + bytes(palette[c] for c in row) for row in pixels)
    order = sorted(palette, key=palette.get)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 3, 0, 0, 0))
    png += chunk(b"PLTE", b"".join(bytes(c[:3]) for c in order))
    png += chunk(b"tRNS", bytes(c[3] for c in order))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "src/assets/app-icon.png")
