# Shared by the packing scripts: sourced with the script's arguments
# (DUMP [MOTHQUILL]). Sets here, dump, mq, runs, roots (the dump's root
# folders), out (a temporary folder, removed at exit unless the script sets
# its own trap), and the helpers calc and timed.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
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
