#!/bin/sh
# Runs a Windows program of the build under Wine, in a Wine prefix of its own
# made from scripts/test-windows' one. Windows finds the home folder through
# the user's profile, not HOME, so each program gets a fresh profile of its
# own (a test's backups and saved state touch no other test's, nor this
# machine's home), and programs run side by side without sharing a server.
set -eu
base=${MQ_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/mothquill-windows/wine}
if [ ! -f "$base/system.reg" ]; then
  echo "wine-run.sh: no Wine prefix in $base (scripts/test-windows makes it)" >&2
  exit 1
fi
PATH=/usr/lib/wine:$PATH
run=$(mktemp -d "${MQ_WINE_RUNS:-${TMPDIR:-/tmp}}/mq-wine.XXXXXX")
export WINEPREFIX="$run"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
# Drive d: is a folder on another file system where there is one (/dev/shm),
# so a rename from c: to d: fails as it does between Windows volumes.
other=$run/drive_d
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" != "$(stat -f -c %T "$run")" ]; then
  other=$(mktemp -d /dev/shm/mq-wine-d.XXXXXX)
fi
trap 'wineserver --kill 2>/dev/null || true; rm -rf "$run" "$other"' EXIT
mkdir -p "$other"

# The registry, and the timestamp that keeps Wine from updating the prefix.
cp "$base"/system.reg "$base"/user.reg "$base"/userdef.reg "$base"/.update-timestamp "$run/"
mkdir -p "$run/dosdevices" "$run/drive_c/users"
ln -s ../drive_c "$run/dosdevices/c:"
ln -s "$other" "$run/dosdevices/d:"
ln -s / "$run/dosdevices/z:"
# Windows itself is shared and only read; the profiles are copied, and their
# links to this machine's home become folders of their own.
for f in "$base"/drive_c/*; do
  [ "$(basename "$f")" = users ] || ln -s "$f" "$run/drive_c/"
done
# Wine names the user (and so the profile folder) after USER: one whose name
# is not ASCII, nor in the ANSI code page, as many users' names are.
export USER="Zoë Łuk"
for u in "$base"/drive_c/users/*; do
  dest="$run/drive_c/users/$(basename "$u")"
  if [ "$(basename "$u")" != Public ]; then
    dest="$run/drive_c/users/$USER"
    # The registry names the profile's folders too ("Zo\x00eb \x0141uk").
    sed -i 's/\\\\users\\\\'"$(basename "$u")"'\(["\\]\)/\\\\users\\\\Zo\\x00eb \\x0141uk\1/g' "$run/user.reg" "$run/system.reg"
  fi
  mkdir -p "$dest"
  for f in "$u"/* "$u"/.[!.]*; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    name=$(basename "$f")
    case "$name" in Temp|"Mothquill Creator") mkdir -p "$dest/$name"; continue ;; esac
    if [ -L "$f" ]; then
      mkdir -p "$dest/$name"
    else
      cp -a "$f" "$dest/"
    fi
  done
done

set +e
wine64 "$@"
rc=$?
set -e
exit $rc
