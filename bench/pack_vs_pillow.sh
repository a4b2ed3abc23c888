#!/usr/bin/env bash
# Packs one dump with `mothquill pack` and with the Pillow baseline
# (bench/pillow_pack.py) in the same run, and prints the time and total atlas
# bytes of each and their ratios.
#
# usage: bench/pack_vs_pillow.sh DUMP [MOTHQUILL]
#   DUMP       a folder of root folders, e.g. one made by
#              `mothquill sample-dump DIR --size standard`, or
#              $TMPDIR/mothquill-realart from bench/make_realart_corpus.py
#   MOTHQUILL  the program (default: build-release/bin/mothquill)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dump=$(cd "$1" && pwd)
mq=${2:-$here/../build-release/bin/mothquill}
roots=()
for d in "$dump"/*/; do
  [ -f "$d/0.Atlases/SpriteInfo.json" ] && roots+=("${d%/}")
done
[ ${#roots[@]} -gt 0 ] || { echo "no root folders in $dump" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir "$out/mq" "$out/pil"

now() { date +%s.%N; }
bytes() { find "$1" -name '*.png' -printf '%s\n' | awk '{s += $1} END {print s + 0}'; }

t0=$(now)
"$mq" pack --out "$out/mq" "${roots[@]}" >/dev/null
t1=$(now)
/usr/bin/python3 "$here/pillow_pack.py" "$out/pil" "${roots[@]}" >/dev/null
t2=$(now)

calc() { awk "BEGIN { print $1 }"; }
mq_s=$(calc "$t1 - $t0"); pil_s=$(calc "$t2 - $t1")
mq_b=$(bytes "$out/mq"); pil_b=$(bytes "$out/pil")
printf 'mothquill pack   %7.2f s  %11d bytes\n' "$mq_s" "$mq_b"
printf 'Pillow baseline  %7.2f s  %11d bytes\n' "$pil_s" "$pil_b"
printf 'speed-up %.2fx, bytes %.4f of the baseline (load average: %s)\n' \
  "$(calc "$pil_s / $mq_s")" "$(calc "$mq_b / $pil_b")" "$(cut -d' ' -f1-3 /proc/loadavg)"
