#!/bin/sh
# Writes a program's manual page, gzip-compressed, from the program's own
# --help and --version through help2man, so the page cannot drift from it.
# With --commands, each command listed by --help (the lines that start with
# two spaces and a word) gets a section holding what `PROGRAM help COMMAND`
# prints; commands that share a text share a section. The sections --help
# does not hold (SYNOPSIS, EXIT STATUS, ENVIRONMENT, FILES, EXAMPLES) come from
# data/man/PROGRAM.h2m.
#
#   manpage.sh [--commands] PROGRAM "one-line description" OUT.1.gz [SEE-ALSO]
set -eu
commands=false
if [ "$1" = --commands ]; then
    commands=true
    shift
fi
prog=$1 what=$2 out=$3 seealso=${4:-}
name=$(basename "$prog")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Plain text kept as it stands: no-fill, backslashes and minus signs escaped,
# and no line taken for a request.
roff() {
    sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e 's/^\([.'"'"']\)/\\\&\1/'
}

{
    printf '[NAME]\n%s \\- %s\n' "$name" "$what"
    if $commands; then
        printf '[COMMANDS]\n'
        "$prog" --help </dev/null | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p' >"$tmp/list"
        [ -s "$tmp/list" ] || { echo "$name --help lists no commands" >&2; exit 1; }
        : >"$tmp/done"
        while read -r cmd; do
            grep -qx "$cmd" "$tmp/done" && continue
            "$prog" help "$cmd" </dev/null >"$tmp/text"
            heading=$cmd
            while read -r other; do
                if grep -qx "$other" "$tmp/done"; then continue; fi
                [ "$other" = "$cmd" ] && continue
                "$prog" help "$other" </dev/null >"$tmp/other"
                if cmp -s "$tmp/text" "$tmp/other"; then
                    heading="$heading, $other"
                    echo "$other" >>"$tmp/done"
                fi
            done <"$tmp/list"
            echo "$cmd" >>"$tmp/done"
            printf '.SS "%s"\n.nf\n' "$heading"
            roff <"$tmp/text"
            printf '.fi\n'
        done <"$tmp/list"
    fi
    extra=$(dirname "$0")/../data/man/$name.h2m
    if [ -f "$extra" ]; then
        cat "$extra"
    fi
    if [ -n "$seealso" ]; then
        printf '[SEE ALSO]\n%s\n' "$seealso"
    fi
} >"$tmp/include"

help2man --no-info --include="$tmp/include" --output="$tmp/page.1" "$prog"
gzip -9n <"$tmp/page.1" >"$out.tmp"
mv "$out.tmp" "$out"
