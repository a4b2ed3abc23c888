#!/usr/bin/env bash
# Packs one dump with `mothquill pack` and with the Pillow baseline
# (bench/pillow_pack.py) in the same run, and prints the time and total atlas
# bytes of each and their ratios, mothquill's CPU time, page faults and peak
# memory, and the decode floor (`mothquill fingerprint` on the same roots:
# every sprite decoded once, on every core).
#
# usage: bench/pack_vs_pillow.sh DUMP [MOTHQUILL]
#   DUMP       a folder of root folders, e.g. one made by
#              `mothquill sample-dump DIR --size standard`, or
#              $TMPDIR/mothquill-realart from bench/make_realart_corpus.py
#   MOTHQUILL  the program (default: build-release/bin/mothquill)
# environment:
#   RUNS=N          repeat the comparison N times (default 1)
#   MQ_ARGS="..."   more options for `mothquill pack`, e.g. "--smallest"
#   PILLOW=0        skip the Pillow script (mothquill's figures only)
set -euo pipefail
source "$(dirname "$0")/common.sh"
read -r -a extra <<< "${MQ_ARGS:-}"

bytes() { find "$1" -name '*.png' -printf '%s\n' | awk '{s += $1} END {print s + 0}'; }

for run in $(seq 1 "$runs"); do
  rm -rf "$out/mq" "$out/pil"
  mkdir "$out/mq" "$out/pil"
  read -r fp_s _ <<< "$(timed "$mq" fingerprint "${roots[@]}")"
  read -r mq_s mq_u mq_sys mq_maj mq_min mq_kb <<< "$(timed "$mq" pack "${extra[@]}" --out "$out/mq" "${roots[@]}")"
  mq_b=$(bytes "$out/mq")
  printf 'mothquill pack %s  %7.2f s  %11d bytes  (CPU %.2f s user + %.2f s system, %d page faults, peak %d MB)\n' \
    "${extra[*]}" "$mq_s" "$mq_b" "$mq_u" "$mq_sys" "$((mq_maj + mq_min))" "$((mq_kb / 1024))"
  printf 'decode floor     %7.2f s  (mothquill fingerprint, every core)\n' "$fp_s"
  if [ "${PILLOW:-1}" != 0 ]; then
    read -r pil_s _ <<< "$(timed /usr/bin/python3 "$here/pillow_pack.py" "$out/pil" "${roots[@]}")"
    pil_b=$(bytes "$out/pil")
    printf 'Pillow baseline  %7.2f s  %11d bytes\n' "$pil_s" "$pil_b"
    printf 'speed-up %.2fx, bytes %.4f of the baseline (load average: %s)\n' \
      "$(calc "$pil_s / $mq_s")" "$(calc "$mq_b / $pil_b")" "$(cut -d' ' -f1-3 /proc/loadavg)"
  else
    printf '(load average: %s)\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
  fi
done
