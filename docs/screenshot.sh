#!/usr/bin/env bash
# Remakes docs/screenshot.png and the user guide's pictures (docs/guide/*.png)
# from a build folder (default build-gui) that has built mothquill_gui,
# mothquill_cli and mothquill_sampledump, a sanitizer build too. Needs Xvfb;
# zopflipng (apt-get install zopfli) or optipng, when installed, makes the
# pictures smaller without loss.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-gui}
flags=()
if grep -q '^MQ_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  flags=(-fsanitize=address,undefined)
  export ASAN_OPTIONS=detect_leaks=0
fi
g++ -std=c++20 -O1 -fPIC "${flags[@]}" docs/screenshot.cpp -o "$build/bin/screenshot" \
  -Isrc/app -Isrc/cli -Isrc/sampledump $(printf -- "-Isrc/core/%s " base png userfiles model pack vanilla) \
  -I"$build/generated" -I"$build/src/app/mothquill_gui_autogen/include" \
  $(pkg-config --cflags Qt6Widgets Qt6Test) \
  "$build/src/app/libmothquill_gui.a" "$build/src/cli/libmothquill_cli.a" "$build/src/sampledump/libmothquill_sampledump.a" \
  $(printf -- "$build/src/core/libmothquill_%s.a " pack vanilla model userfiles png base) \
  $(pkg-config --libs Qt6Widgets Qt6Test Qt6Network spng libdeflate libisal libxxhash icu-uc libwebpmux) \
  $(pkg-config --libs libgif 2>/dev/null || echo -lgif) -lsimdjson -lz -lpthread
run() { xvfb-run -a -s "-screen 0 1280x800x24" "$build/bin/screenshot" "$@"; }
run docs/screenshot.png
rm -rf docs/guide
run --guide docs/guide
pictures=(docs/screenshot.png docs/guide/*.png)
if command -v zopflipng >/dev/null; then
  for f in "${pictures[@]}"; do zopflipng -y "$f" "$f" >/dev/null; done
elif command -v optipng >/dev/null; then
  optipng -quiet -o5 -strip all "${pictures[@]}"
else
  echo "neither zopflipng (apt-get install zopfli) nor optipng is installed: the pictures are not made smaller" >&2
fi
