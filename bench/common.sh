# Shared by the packing scripts: sourced with the script's arguments
# (DUMP [MOTHQUILL]). Sets here, dump, mq, runs, roots (the dump's root
# folders), out (a temporary folder, removed at exit unless the script sets
# its own trap), and the helpers calc and timed.
#
# The script runs once for each core mask in MASKS (default "all 0-3 0-1":
# every core, then 4, then 2, as a CI runner or a container gives them),
# each under taskset and headed by the cores it had. Masks naming cores the
# machine lacks are left out, with a line saying so.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ -z "${MQ_BENCH_MASK:-}" ]; then
  status=0
  for mask in ${MASKS:-all 0-3 0-1}; do
    if [ "$mask" = all ]; then
      echo "== every core ($(nproc) given)"
      MQ_BENCH_MASK=all "$0" "$@" || status=$?
    elif [ "$(echo "$mask" | tr ',-' '\n\n' | sort -n | tail -1)" -ge "$(nproc --all)" ]; then
      echo "== cores $mask: not on this machine, left out"
    else
      echo "== cores $mask ($(MQ_BENCH_MASK=$mask taskset -c "$mask" nproc) given, taskset -c $mask)"
      MQ_BENCH_MASK=$mask taskset -c "$mask" "$0" "$@" || status=$?
    fi
  done
  exit "$status"
fi
dump=$(cd "$1" && pwd)
mq=${2:-$here/../build-release/bin/mothquill}
runs=${RUNS:-1}
roots=()
for d in "$dump"/*/; do
  [ -f "$d/0.Atlases/SpriteInfo.json" ] && roots+=("${d%/}")
done
[ ${#roots[@]} -gt 0 ] || { echo "no root folders in $dump" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

calc() { awk "BEGIN { print $1 }"; }
# Runs a command with its output to $out/stdout; prints
# wall user system major-faults minor-faults peak-KiB.
timed() { /usr/bin/time -f '%e %U %S %F %R %M' -o "$out/time" "$@" >"$out/stdout"; cat "$out/time"; }
