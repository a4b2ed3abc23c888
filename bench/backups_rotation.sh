#!/usr/bin/env bash
# What the backups cost an action: a `duplicates sync` that rewrites one file
# while the backups folder holds 50 folders of 6,000 files each, and
# `mothquill backups` listing them, first with the page cache dropped (when
# the system lets us) and then warm. The folders are made twice: with
# manifests as this version writes them (the number of files recorded), and
# as an earlier version did (the files must be counted).
#
# usage: bench/backups_rotation.sh [MOTHQUILL]
#   MOTHQUILL  the program (default: build-release/bin/mothquill)
# environment: FILES=N files per backup folder (default 6000).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mq=$(realpath "${1:-$here/../build-release/bin/mothquill}")
files=${FILES:-6000}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export HOME=$out/home

timed() { /usr/bin/time -f '%e %U %S %F %R %M' -o "$out/time" "$@" >"$out/stdout" 2>"$out/stderr" || true; cat "$out/time"; }
report() { printf '%-44s %6.2f s  (CPU %.2f s user + %.2f s system, %d page faults, peak %d MB)\n' \
  "$1" "$2" "$3" "$4" "$(($5 + $6))" "$(($7 / 1024))"; }
drop() { sync; echo 3 2>/dev/null >/proc/sys/vm/drop_caches && echo cold || echo warm; }

# A dump of one root, one group of two: B repainted and newest, so each sync
# rewrites A only.
/usr/bin/python3 - "$out/dump/Root" <<'EOF'
import json, os, struct, sys, zlib
root = sys.argv[1]
def png(path, rgba):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    raw = b"".join(b"\0" + bytes(rgba) * 4 for _ in range(4))
    chunk = lambda t, b: struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
png(os.path.join(root, "Anim/A.png"), [200, 40, 40, 255])
png(os.path.join(root, "Anim/B.png"), [200, 40, 40, 255])
os.makedirs(os.path.join(root, "0.Atlases"), exist_ok=True)
rows = ["Root/Anim/A.png", "Root/Anim/B.png"]
info = {"sid": [0, 1], "sx": [0, 0], "sy": [0, 0], "sxr": [0, 0], "syr": [0, 0], "swidth": [4, 4],
        "sheight": [4, 4], "sfilpped": [False, False], "spath": rows, "scollectionname": ["Atlas", "Atlas"]}
with open(os.path.join(root, "0.Atlases/SpriteInfo.json"), "w") as f:
    json.dump(info, f)
EOF
key=$("$mq" fingerprint "$out/dump/Root" | head -1 | cut -f2) # "path<TAB>fingerprint"
printf '{"%s": ["Root/Anim/A.png", "Root/Anim/B.png"]}\n' "$key" > "$out/table.json"
repaint() {
  /usr/bin/python3 - "$out/dump/Root/Anim/B.png" "$1" <<'EOF'
import os, struct, sys, time, zlib
path, seed = sys.argv[1], int(sys.argv[2])
raw = b"".join(b"\0" + bytes([seed % 256, 250, 10, 255]) * 4 for _ in range(4))
chunk = lambda t, b: struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b) & 0xffffffff)
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
t = time.time() + 60
os.utime(path, (t, t))
EOF
}

backups=$HOME/"Mothquill Creator/backups"
painted=0
sync1() { # label: one sync, from a cold cache when the system lets us
  painted=$((painted + 1)); repaint "$painted"
  local state; state=$(drop)
  read -r s u y maj min kb <<< "$(timed "$mq" duplicates sync --table "$out/table.json" "$out/dump/Root")"
  grep -q "1 file rewritten" "$out/stderr" || { cat "$out/stdout" "$out/stderr"; exit 1; }
  report "$1 ($state)" "$s" "$u" "$y" "$maj" "$min" "$kb"
}
for kind in recorded earlier; do
  rm -rf "$backups"
  /usr/bin/python3 - "$backups" "$files" "$kind" "$out/dump" <<'EOF'
import json, os, sys
folder, files, kind, base = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
for k in range(50):
    d = os.path.join(folder, "2026-01-01T00-00-%02dZ" % k)
    for n in range(files):
        sub = os.path.join(d, "Root", "Anim%02d" % (n // 500))
        if n % 500 == 0:
            os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "%04d.png" % n), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + bytes(120))
    manifest = {"basePath": base, "created": "2026-01-01T00:00:%02d.000Z" % k}
    if kind == "recorded":
        manifest.update({"action": "duplicates sync", "files": files})
    with open(os.path.join(d, ".backup.json"), "w") as f:
        json.dump(manifest, f)
EOF
  for state in first again; do
    [ "$state" = first ] && state=$(drop)
    read -r s u y maj min kb <<< "$(timed "$mq" backups)"
    report "backups, 50 x $files ($kind, $state)" "$s" "$u" "$y" "$maj" "$min" "$kb"
  done
  # With 49 folders the sync adds one and removes none: what remains is the
  # cost of looking at the folders. Its own folder is then taken away.
  mv "$backups/2026-01-01T00-00-00Z" "$out/set-aside"
  for run in 1 2 3; do
    sync1 "1-file sync, 49 x $files ($kind), none removed"
    made=$(sed -n 's/.*their previous versions are in //p' "$out/stderr")
    [ -d "$made" ] && rm -rf "$made"
  done
  mv "$out/set-aside" "$backups/2026-01-01T00-00-00Z"
  # With 50, the oldest folder (all its files) is removed each time.
  for run in 1 2 3; do
    sync1 "1-file sync, 50 x $files ($kind), one removed"
  done
done
