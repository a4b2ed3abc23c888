#!/usr/bin/env bash
# The loop a modder runs all day: pack a dump, repaint one sprite, pack again.
# Times a full pack into a fresh folder, then the pack after the repaint
# (which finds the other atlases unchanged), checks that its atlases are byte
# for byte those of a full pack, and puts the sprite's bytes back.
#
# usage: bench/repack_one.sh DUMP [MOTHQUILL]
#   DUMP       a folder of root folders (e.g. `mothquill sample-dump DIR --size large`)
#   MOTHQUILL  the program (default: build-release/bin/mothquill)
# environment: RUNS=N repeats the repaint and repack N times (default 1).
set -euo pipefail
source "$(dirname "$0")/common.sh"
# The first sprite of the first root, kept to be put back.
sprite=$(/usr/bin/python3 -c '
import json, os, sys
root = sys.argv[1]
with open(os.path.join(root, "0.Atlases", "SpriteInfo.json"), encoding="utf-8") as f:
    print(os.path.join(os.path.dirname(root), json.load(f)["spath"][0].replace("\\", "/")))' "${roots[0]}")
cp -p "$sprite" "$out/original.png"
trap 'cp -p "$out/original.png" "$sprite"; rm -rf "$out"' EXIT

report() { printf '%-28s %7.2f s  (CPU %.2f s user + %.2f s system, %d page faults, peak %d MB)\n' \
  "$1" "$2" "$3" "$4" "$(($5 + $6))" "$(($7 / 1024))"; }

mkdir "$out/inc" "$out/full"
read -r full_s u s maj min kb <<< "$(timed "$mq" pack --out "$out/inc" "${roots[@]}")"
report "full pack" "$full_s" "$u" "$s" "$maj" "$min" "$kb"
for run in $(seq 1 "$runs"); do
  # Repaint: turn the colours of the sprite's first rows around.
  /usr/bin/python3 -c '
import sys
from PIL import Image
im = Image.open(sys.argv[1]); im.load()
px = im.load()
for y in range(min(im.height, 4 + int(sys.argv[2]))):
    for x in range(im.width):
        p = px[x, y]
        px[x, y] = tuple(255 - v for v in p[:3]) + tuple(p[3:]) if isinstance(p, tuple) else 255 - p
im.save(sys.argv[1])' "$sprite" "$run"
  read -r inc_s u s maj min kb <<< "$(timed "$mq" pack --out "$out/inc" "${roots[@]}")"
  written=$(grep -vc ' unchanged$' "$out/stdout" || true)
  unchanged=$(grep -c ' unchanged$' "$out/stdout" || true)
  report "pack after a repaint" "$inc_s" "$u" "$s" "$maj" "$min" "$kb"
  rm -rf "$out/full"; mkdir "$out/full"
  "$mq" pack --full --out "$out/full" "${roots[@]}" >/dev/null
  same=yes
  for f in "$out/full"/*.png; do cmp -s "$f" "$out/inc/$(basename "$f")" || same=no; done
  printf '%d atlas(es) written, %d unchanged; %.1f%% of the full pack; byte-identical to a full pack: %s (load average: %s)\n' \
    "$written" "$unchanged" "$(calc "100 * $inc_s / $full_s")" "$same" "$(cut -d' ' -f1-3 /proc/loadavg)"
done
