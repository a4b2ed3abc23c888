#!/bin/sh
# Makes the Debian package from this build tree, lints it, unpacks it with
# dpkg -x into a temporary root and uses the installed programs, manual pages
# and bash completion from there, as a user of the package would. Arguments:
# build folder, project version, cpack.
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

# No error and no warning, nor the hardening and licence notes that Debian's
# reviewers ask about.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/bootstrap installs it)"
if ! lintian --fail-on error,warning --display-level ">=info" "$deb" >"$tmp/lintian.log" 2>&1 ||
    grep -qE 'hardening-no-|extra-license-file' "$tmp/lintian.log"; then
    cat "$tmp/lintian.log" >&2
    fail "lintian"
fi

root=$tmp/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin
share=$root/usr/share
for f in "$share/mothquill-creator/duplicatedata.json" "$share/mothquill-creator/checkicon.png" \
    "$share/mothquill-creator/xicon.png" "$share/applications/mothquill-creator.desktop" \
    "$share/doc/mothquill-creator/copyright" "$share/man/man1/mothquill.1.gz" \
    "$share/man/man1/mothquill-creator.1.gz" "$share/bash-completion/completions/mothquill"; do
    [ -f "$f" ] || fail "not installed: $f"
done
# Help > User Guide shows the guide from the doc folder, with every picture it
# names beside it.
doc=$share/doc/mothquill-creator
[ -f "$doc/guide.md" ] || fail "not installed: $doc/guide.md"
pictures=$(sed -n 's/.*](\(guide\/[^)]*\.png\)).*/\1/p' "$doc/guide.md")
[ -n "$pictures" ] || fail "the installed guide names no picture"
for p in $pictures; do
    [ -f "$doc/$p" ] || fail "not installed: $doc/$p, which the guide shows"
done
# The changelog and the software centre's release name this version.
zcat "$share/doc/mothquill-creator/changelog.gz" | head -n 1 | grep -q "^mothquill-creator ($version) " ||
    fail "the changelog's newest entry is not $version"
metainfo=$share/metainfo/org.example.mothquill_creator.metainfo.xml
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
appstreamcli validate --no-net "$metainfo" >"$tmp/appstream.log" 2>&1 || {
    cat "$tmp/appstream.log" >&2
    fail "appstreamcli validate"
}
for size in 16 32 48 64 128 256; do
    [ -f "$share/icons/hicolor/${size}x$size/apps/mothquill-creator.png" ] || fail "no ${size}px icon"
done
[ ! -e "$bin/resources" ] || fail "resources installed beside the programs"
grep -qx 'Exec=mothquill-creator %F' "$share/applications/mothquill-creator.desktop" || fail "desktop entry Exec"
grep -qx 'Icon=mothquill-creator' "$share/applications/mothquill-creator.desktop" || fail "desktop entry Icon"

HOME=$tmp/home
export HOME
mkdir -p "$HOME"

[ "$("$bin/mothquill" --version)" = "mothquill $version" ] || fail "mothquill --version"
[ "$("$bin/mothquill-creator" --version)" = "mothquill-creator $version" ] || fail "mothquill-creator --version"

"$bin/mothquill" sample-dump "$tmp/dump" --size small >"$tmp/dump.log" 2>&1 || {
    cat "$tmp/dump.log" >&2
    fail "sample-dump"
}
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

# The manual pages render without a warning and have the sections a manual
# page has; mothquill's has a section for every command its --help lists, and
# the exit status.
for page in mothquill mothquill-creator; do
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$share/man/man1/$page.1.gz" >"$tmp/$page.txt" 2>"$tmp/man.err" ||
        fail "man -l $page"
    [ ! -s "$tmp/man.err" ] || fail "man -l $page warns: $(cat "$tmp/man.err")"
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
        grep -qx "$section" "$tmp/$page.txt" || fail "$page(1) has no $section"
    done
done
commands=$("$bin/mothquill" --help | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p')
[ "$(echo "$commands" | wc -l)" -ge 8 ] || fail "mothquill --help lists too few commands: $commands"
for c in $commands; do
    grep -Eq "^   ([a-z-]+, )*$c(,|$)" "$tmp/mothquill.txt" || fail "mothquill(1) has no section for $c"
    "$bin/mothquill" help "$c" | head -n 1 >"$tmp/first"
    grep -qF "$(sed 's/^ *//' "$tmp/first")" "$tmp/mothquill.txt" || fail "mothquill(1) lacks the help of $c"
done
grep -qi "exit status" "$tmp/mothquill.txt" || fail "mothquill(1) gives no exit status"
grep -q -- "--version" "$tmp/mothquill-creator.txt" || fail "mothquill-creator(1) names no --version"

# The completion offers commands, options and folders, read from the program.
completion=$share/bash-completion/completions/mothquill
completions() {
    PATH=$bin:$PATH bash -c '. /usr/share/bash-completion/bash_completion; . "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        _mothquill mothquill "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
        printf "%s\n" "${COMPREPLY[@]}" | sort' sh "$completion" "$@"
}
expect() {
    want=$1
    shift
    got=$(completions "$@" | tr '\n' ' ')
    [ "$got" = "$want" ] || fail "completing '$*': '$got', not '$want'"
}
[ -f /usr/share/bash-completion/bash_completion ] || fail "bash-completion is not installed"
mkdir -p "$tmp/c/folder"
: >"$tmp/c/file"
expect "$(printf '%s\n' $commands help | sort | tr '\n' ' ')" mothquill ""
expect "pack " mothquill pa
expect "status " mothquill help st
expect "build check sync " mothquill duplicates ""
expect "--disable --edited-only --full --out --smallest --vanilla --watch " mothquill pack --
expect "--all --json --vanilla " mothquill status --
expect "large small standard " mothquill sample-dump x --size ""
expect "$tmp/c/folder " mothquill pack --out "$tmp/c/"
expect "$tmp/c/folder " mothquill sample-dump "$tmp/c/"
expect "$tmp/c/folder " mothquill pack -o out "$tmp/c/"
expect "$tmp/c/file $tmp/c/folder " mothquill vanilla build -o "$tmp/c/"

echo "package test passed: $(basename "$deb"), $written atlases packed from the installed tree"
