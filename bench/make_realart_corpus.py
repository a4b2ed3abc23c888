#!/usr/bin/python3
"""Makes the real-art benchmark corpus: hand-drawn game sprites from a Debian
game-data package, fetched with apt-get download and unpacked with dpkg -x
into the temporary folder (never into the source tree), laid out as a dump.

usage: make_realart_corpus.py [--folder PATH] [--dest DIR] [PACKAGE]
  PACKAGE        default: pingus-data
  --folder PATH  only the images under PATH inside the package, e.g. the
                 5,782 unit sprites (palette and RGBA) of Wesnoth:
                 --folder usr/share/games/wesnoth/1.16/data/core/images/units
                 wesnoth-1.16-data
  --dest DIR     where the dump goes

Result, in DIR (default $TMPDIR/mothquill-realart, or /tmp/mothquill-realart):
  one root folder per top-level image folder of the package, each holding the
  sprites in animation folders and 0.Atlases/SpriteInfo.json: the region is
  the alpha bounding box of each file, about every fifth sprite is stored
  flipped (turned on its side), and sprites are shelf-placed into 4096 x 2048
  categories. bench_pack picks it up as corpus 1.
Needs apt-get, dpkg and python3-pil.
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

ATLAS_W, ATLAS_H = 4096, 2048


def fetch(package, work):
    subprocess.run(["apt-get", "download", package], cwd=work, check=True)
    debs = [f for f in os.listdir(work) if f.endswith(".deb")]
    if not debs:
        sys.exit("no .deb downloaded for " + package)
    unpacked = os.path.join(work, "x")
    subprocess.run(["dpkg", "-x", os.path.join(work, debs[0]), unpacked], check=True)
    return unpacked


def png_files(top):
    out = []
    for d, _, files in os.walk(top):
        for f in files:
            if f.lower().endswith(".png"):
                out.append(os.path.join(d, f))
    return sorted(out)


def bbox(im):
    """Alpha bounding box (left, top, right, bottom), or the whole image when
    the file has no alpha; None when every pixel is transparent."""
    if im.mode in ("RGBA", "LA") or (im.mode == "P" and "transparency" in im.info):
        return im.convert("RGBA").getchannel("A").getbbox()
    return (0, 0, im.width, im.height)


def main():
    ap = argparse.ArgumentParser(description="Makes the real-art benchmark corpus.")
    ap.add_argument("package", nargs="?", default="pingus-data")
    ap.add_argument("--folder", default="", help="only the images under this folder inside the package")
    ap.add_argument("--dest", default=os.path.join(tempfile.gettempdir(), "mothquill-realart"))
    args = ap.parse_args()
    package, dest = args.package, args.dest
    shutil.rmtree(dest, ignore_errors=True)
    work = tempfile.mkdtemp(prefix="mothquill-realart-src-")
    try:
        unpacked = fetch(package, work)
        files = png_files(os.path.join(unpacked, args.folder))
        if not files:
            sys.exit("no PNG files under %s in %s" % (args.folder or "/", package))
        common = os.path.commonpath(files)
        rng = random.Random(1)
        sprites = []  # (root, relative path, region, flipped)
        for f in files:
            rel = os.path.relpath(f, common).split(os.sep)
            root = rel[0].replace(" ", "_") if len(rel) > 1 else "misc"
            anim = "_".join(rel[1:-1]) or "frames"
            name = rel[-1]
            with Image.open(f) as im:
                box = bbox(im)
                if not box:
                    continue
                l, t, r, b = box
                w, h = r - l, b - t
                if w > ATLAS_W or h > ATLAS_H:
                    continue
                hf = im.height
            path = "%s/%s/%s" % (root, anim, name)
            os.makedirs(os.path.join(dest, root, anim), exist_ok=True)
            shutil.copyfile(f, os.path.join(dest, path))
            flipped = rng.random() < 0.2 and w <= ATLAS_H and h <= ATLAS_W
            sprites.append((root, path, l, hf - b, w, h, flipped))

        # Shelves from the bottom up, tallest first, each category a new atlas.
        sprites.sort(key=lambda s: -(s[4] if s[6] else s[5]))
        meta = {}
        cat, x, y, shelf = 0, 0, 0, 0
        for root, path, xr, yr, w, h, flipped in sprites:
            bw, bh = (h, w) if flipped else (w, h)
            if x + bw > ATLAS_W:
                x, y, shelf = 0, y + shelf, 0
            if y + bh > ATLAS_H:
                cat, x, y, shelf = cat + 1, 0, 0, 0
            m = meta.setdefault(root, {k: [] for k in (
                "sid", "sx", "sy", "sxr", "syr", "swidth", "sheight", "sfilpped", "spath", "scollectionname")})
            m["sid"].append(len(m["sid"]))
            m["sx"].append(x)
            m["sy"].append(y)
            m["sxr"].append(xr)
            m["syr"].append(yr)
            m["swidth"].append(w)
            m["sheight"].append(h)
            m["sfilpped"].append(flipped)
            m["spath"].append(path)
            m["scollectionname"].append("RealArt%d" % cat)
            x += bw
            shelf = max(shelf, bh)
        for root, m in meta.items():
            os.makedirs(os.path.join(dest, root, "0.Atlases"), exist_ok=True)
            with open(os.path.join(dest, root, "0.Atlases", "SpriteInfo.json"), "w", encoding="utf-8") as f:
                json.dump(m, f)
        open(os.path.join(dest, ".complete"), "w").close()
        print("%s: %d sprites in %d roots, %d categories" % (dest, len(sprites), len(meta), cat + 1))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
