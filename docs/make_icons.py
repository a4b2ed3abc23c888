#!/usr/bin/env python3
"""Draws the program's own icons: resources/checkicon.png, resources/xicon.png,
resources/VeskIcon.ico, and the window icon at the desktop's usual sizes as
data/icons/hicolor/<size>/apps/mothquill-creator.png. Run from the repository root. Needs only the
standard library; shapes are signed distances, supersampled for smooth edges."""
import math
import os
import struct
import zlib

SS = 4  # samples per pixel along each axis


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def render(size, shade):
    """shade(x, y) in unit coordinates -> (r, g, b, a) or None; returns RGBA rows."""
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    u = (x + (sx + 0.5) / SS) / size
                    v = (y + (sy + 0.5) / SS) / size
                    c = shade(u, v)
                    if c:
                        a = c[3] / 255.0
                        acc[0] += c[0] * a
                        acc[1] += c[1] * a
                        acc[2] += c[2] * a
                        acc[3] += a
            n = SS * SS
            a = acc[3] / n
            if a > 0:
                row += bytes([round(acc[0] / n / a), round(acc[1] / n / a), round(acc[2] / n / a), round(a * 255)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """images: list of (size, rows). Classic BMP entries, 32-bit BGRA with an AND mask."""
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for size, rows in images:
        bmp = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        for r in reversed(rows):  # bottom-up
            for i in range(0, len(r), 4):
                bmp += bytes([r[i + 2], r[i + 1], r[i], r[i + 3]])
        mask_stride = ((size + 31) // 32) * 4
        bmp += bytes(mask_stride * size)
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(bmp), offset))
        blobs.append(bmp)
        offset += len(bmp)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


def check(u, v):
    d = min(seg_dist(u, v, 0.16, 0.52, 0.40, 0.76), seg_dist(u, v, 0.40, 0.76, 0.84, 0.26))
    if d < 0.085:
        return (30, 150, 55, 255)
    if d < 0.125:
        return (255, 255, 255, 200)  # light rim so it reads on the green row
    return None


def cross(u, v):
    d = min(seg_dist(u, v, 0.22, 0.22, 0.78, 0.78), seg_dist(u, v, 0.78, 0.22, 0.22, 0.78))
    if d < 0.085:
        return (205, 40, 35, 255)
    if d < 0.125:
        return (255, 255, 255, 200)
    return None


def window_icon(u, v):
    # Rounded plum tile with a pale quill: a leaf-shaped vane and its shaft.
    r = 0.2
    qx = min(max(u, 0.03 + r), 0.97 - r)
    qy = min(max(v, 0.03 + r), 0.97 - r)
    if math.hypot(u - qx, v - qy) > r:
        return None
    cu, cv = u - 0.5, v - 0.5
    a = (cu - cv) / math.sqrt(2)   # along the quill, lower left to upper right
    b = (cu + cv) / math.sqrt(2)   # across it
    if -0.26 < a < 0.38 and abs(b) < 0.16 * math.sqrt(max(0.0, 1 - ((a - 0.06) / 0.32) ** 2)):
        return (246, 236, 210, 255)
    if -0.40 < a <= -0.2 and abs(b) < 0.03:
        return (246, 236, 210, 255)
    return (92, 52, 120, 255)


def main():
    with open("resources/checkicon.png", "wb") as f:
        f.write(png(32, render(32, check)))
    with open("resources/xicon.png", "wb") as f:
        f.write(png(32, render(32, cross)))
    with open("resources/VeskIcon.ico", "wb") as f:
        f.write(ico([(s, render(s, window_icon)) for s in (16, 32, 48)]))
    for s in (16, 32, 48, 64, 128, 256):
        folder = "data/icons/hicolor/%dx%d/apps" % (s, s)
        os.makedirs(folder, exist_ok=True)
        with open(folder + "/mothquill-creator.png", "wb") as f:
            f.write(png(s, render(s, window_icon)))


if __name__ == "__main__":
    main()
