#!/usr/bin/env bash
# Remakes docs/screenshot.png from a Debug or Release build folder
# (default build-gui) that has built mothquill_gui and mothquill_cli.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-gui}
g++ -std=c++20 -O1 -fPIC docs/screenshot.cpp -o "$build/bin/screenshot" \
  -Isrc/app -Isrc/cli $(printf -- "-Isrc/core/%s " base png userfiles model pack vanilla) -I"$build/src/app/mothquill_gui_autogen/include" \
  $(pkg-config --cflags Qt6Widgets Qt6Test) \
  "$build/src/app/libmothquill_gui.a" "$build/src/cli/libmothquill_cli.a" $(printf -- "$build/src/core/libmothquill_%s.a " pack vanilla model userfiles png base) \
  $(pkg-config --libs Qt6Widgets Qt6Test spng icu-uc) -lsimdjson -lpthread
xvfb-run -a -s "-screen 0 1280x800x24" "$build/bin/screenshot" docs/screenshot.png
