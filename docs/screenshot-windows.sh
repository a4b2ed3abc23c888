#!/usr/bin/env bash
# Remakes docs/screenshot-windows.png: docs/screenshot.cpp built for Windows
# against build-windows/ (scripts/windows), run under Wine with Qt's windows
# platform under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
B=build-windows
# The libraries' prefixes, Qt's first, then those of the DLL-only ones.
IFS=';' read -r -a prefixes < "$B/.mq-prefix"
P=${prefixes[0]}
extra=()
for p in "${prefixes[@]:1}"; do extra+=(-isystem "$p/include" -L"$p/lib"); done
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 docs/screenshot.cpp -o "$B/bin/screenshot.exe" \
  -DUNICODE -D_UNICODE -DSPNG_STATIC -DQT_GUI_LIB -DQT_WIDGETS_LIB \
  -Isrc/app -Isrc/cli -Isrc/sampledump $(printf -- "-Isrc/core/%s " base png userfiles model pack vanilla) \
  -I"$B/src/app/mothquill_gui_autogen/include" -I"$B/generated" \
  -isystem "$P/include" -isystem "$P/include/QtCore" -isystem "$P/include/QtGui" \
  -isystem "$P/include/QtWidgets" -isystem "$P/include/QtTest" "${extra[@]}" \
  "$B/src/app/libmothquill_gui.a" "$B/src/cli/libmothquill_cli.a" "$B/src/sampledump/libmothquill_sampledump.a" \
  $(printf -- "$B/src/core/libmothquill_%s.a " pack vanilla model userfiles png base) \
  -L"$P/lib" -lQt6Widgets -lQt6Gui -lQt6Network -lQt6Test -lQt6Core \
  -lspng_static -lz -ldeflate -lisal -lxxhash -lsimdjson -licuuc -lwebpmux -lwebp -lgif
out=$PWD/docs/screenshot-windows.png
cd "$B/bin"
xvfb-run -a -s "-screen 0 1280x800x24" sh ../../cmake/wine-run.sh ./screenshot.exe "$out" -platform windows
