#!/bin/sh
# Makes the Debian package from this build tree, unpacks it with dpkg -x into
# a temporary root and runs the installed programs from there, as a user of
# the package would. Arguments: build folder, project version, cpack.
set -eu
build=$1
version=$2
cpack=${3:-cpack}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

(cd "$build" && "$cpack" -G DEB -B "$tmp/pkg") >"$tmp/cpack.log" 2>&1 || {
    cat "$tmp/cpack.log" >&2
    fail "cpack could not make the package"
}
deb=$(ls "$tmp"/pkg/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libspng0 libicu; do
    case "$depends" in
    *"$lib"*) ;;
    *) fail "the package does not depend on $lib: $depends" ;;
    esac
done

root=$tmp/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin
share=$root/usr/share
for f in "$share/mothquill-creator/duplicatedata.json" "$share/mothquill-creator/checkicon.png" \
    "$share/mothquill-creator/xicon.png" "$share/applications/mothquill-creator.desktop" \
    "$share/doc/mothquill-creator/LICENSE"; do
    [ -f "$f" ] || fail "not installed: $f"
done
for size in 16 32 48 64 128 256; do
    [ -f "$share/icons/hicolor/${size}x$size/apps/mothquill-creator.png" ] || fail "no ${size}px icon"
done
[ ! -e "$bin/resources" ] || fail "resources installed beside the programs"
grep -qx 'Exec=mothquill-creator' "$share/applications/mothquill-creator.desktop" || fail "desktop entry Exec"
grep -qx 'Icon=mothquill-creator' "$share/applications/mothquill-creator.desktop" || fail "desktop entry Icon"

HOME=$tmp/home
export HOME
mkdir -p "$HOME"

[ "$("$bin/mothquill" --version)" = "mothquill $version" ] || fail "mothquill --version"
[ "$("$bin/mothquill-creator" --version)" = "mothquill-creator $version" ] || fail "mothquill-creator --version"

"$bin/mothquill" sample-dump "$tmp/dump" --size small >"$tmp/dump.log" || fail "sample-dump"
set --
for d in "$tmp"/dump/*/; do
    set -- "$@" "${d%/}"
done
[ $# -ge 2 ] || fail "the sample dump has no roots"

mkdir "$tmp/out"
"$bin/mothquill" pack -o "$tmp/out" "$@" >"$tmp/pack.log" || fail "pack"
written=$(ls "$tmp/out" | wc -l)
[ "$written" -ge 2 ] || fail "pack wrote $written atlases"
[ "$written" -eq "$(wc -l <"$tmp/pack.log")" ] || fail "pack reported other atlases than it wrote"

# The table that comes with the program is found under share/ (it is empty).
"$bin/mothquill" duplicates check "$@" >"$tmp/check.log" 2>"$tmp/check.err" || fail "duplicates check"
grep -q 'The duplicates table has no groups for these sprites' "$tmp/check.err" || fail "no warning: $(cat "$tmp/check.err")"

echo "package test passed: $(basename "$deb"), $written atlases packed from the installed tree"
