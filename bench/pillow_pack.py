#!/usr/bin/python3
"""The plain way to pack a dump, for comparison: Pillow opens each sprite
file, crops its region, turns it, pastes it into an RGBA canvas, and saves
each atlas with Pillow's defaults (zlib level 6, adaptive filtering).

usage: pillow_pack.py OUTDIR ROOT...
Prints one line: seconds, atlases, total bytes.
"""
import json
import os
import sys
import time

from PIL import Image


def side(extent):
    s = 1
    while s < extent - 1:
        s <<= 1
    return s


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    out, roots = sys.argv[1], sys.argv[2:]
    start = time.perf_counter()
    base = os.path.dirname(os.path.abspath(roots[0]))
    rows = []
    categories = []
    for root in roots:
        with open(os.path.join(root, "0.Atlases", "SpriteInfo.json"), encoding="utf-8") as f:
            d = json.load(f)
        for k in range(len(d["spath"])):
            c = d["scollectionname"][k]
            if c not in categories:
                categories.append(c)
            rows.append((c, d["sx"][k], d["sy"][k], d["sxr"][k], d["syr"][k], d["swidth"][k],
                         d["sheight"][k], d["sfilpped"][k], d["spath"][k]))
    total = 0
    for cat in categories:
        mine = [r for r in rows if r[0] == cat]
        maxw = maxh = 0
        for _, x, y, _, _, w, h, fl, _ in mine:
            bw, bh = (h, w) if fl else (w, h)
            maxw, maxh = max(maxw, x + bw), max(maxh, y + bh)
        aw, ah = side(maxw), side(maxh)
        atlas = Image.new("RGBA", (aw, ah), (0, 0, 0, 0))
        for _, x, y, xr, yr, w, h, fl, p in mine:
            with Image.open(os.path.join(base, p.replace("\\", "/"))) as im:
                im = im.convert("RGBA")
                top = im.height - yr - h
                sub = im.crop((xr, top, xr + w, top + h))
            if fl:
                sub = sub.transpose(Image.Transpose.TRANSVERSE)
            atlas.paste(sub, (x, ah - y - sub.height))
        path = os.path.join(out, cat + ".png")
        atlas.save(path)
        total += os.path.getsize(path)
    print("%.3f s, %d atlases, %d bytes" % (time.perf_counter() - start, len(categories), total))
    return 0


if __name__ == "__main__":
    sys.exit(main())
