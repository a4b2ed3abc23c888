# bash completion for mothquill                              -*- shell-script -*-
# The commands, their options and what each option takes are read from the
# program's own help (`mothquill --help`, `mothquill help COMMAND`), so the
# completion follows the program as it changes.

# The commands listed by --help: the lines that start with two spaces and a word.
_mothquill_commands()
{
    "$1" --help 2>/dev/null | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p'
    echo help
}

_mothquill()
{
    local cur prev words cword
    _init_completion || return

    local prog=${words[0]} i cmd=
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} != -* ]] && cmd=${words[i]} && break
    done

    if [[ -z $cmd ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$(_mothquill_commands "$prog")" -- "$cur"))
        fi
        return
    fi
    if [[ $cmd == help ]]; then
        ((cword == i + 1)) && COMPREPLY=($(compgen -W "$(_mothquill_commands "$prog")" -- "$cur"))
        return
    fi

    local usage
    usage=$("$prog" help "$cmd" 2>/dev/null) || return

    # A command's own commands (duplicates build|check|sync, vanilla build)
    # are the lower-case words after it on its usage lines (OUTDIR is none).
    local subs sub=
    subs=$(sed -nE "s/^(usage: +| +)mothquill $cmd ([a-z][a-z-]*).*/\\2/p" <<<"$usage")
    if ((cword == i + 1)) && [[ $cur != -* ]] && [[ -n $subs ]]; then
        COMPREPLY=($(compgen -W "$subs" -- "$cur"))
        return
    fi
    [[ -n $subs ]] && ((cword > i + 1)) && sub=${words[i + 1]}

    # An option's value is named after it in the help: DIR a folder, FILE a
    # file, a|b|c one of those words; any other NAME cannot be guessed.
    if [[ $prev == -* ]]; then
        local value
        value=$(grep -oE -- "(^|[^a-zA-Z-])$prev [^] ]+" <<<"$usage" | head -n 1)
        value=${value##* }
        case $value in
        *DIR)
            _filedir -d
            return
            ;;
        FILE)
            _filedir
            return
            ;;
        *\|*)
            COMPREPLY=($(compgen -W "${value//|/ }" -- "$cur"))
            return
            ;;
        [A-Z]*)
            return
            ;;
        esac
    fi

    # The options are the entries of the help's options part; one that only
    # some of a command's own commands take names them ("check, sync: ...").
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(sed -n '/^options:$/,/^$/p' <<<"$usage" | awk -v own="$sub" '
            /^  -/ {
                entry = substr($0, 3)
                names = entry
                sub(/  .*/, "", names)
                text = substr(entry, length(names) + 1)
                sub(/^ +/, "", text)
                if (own != "" && match(text, /^[a-z-]+(, [a-z-]+)*: /) &&
                    index(", " substr(text, 1, RLENGTH - 2) ", ", ", " own ", ") == 0)
                    next
                n = split(names, w, /[ ,]+/)
                for (k = 1; k <= n; k++)
                    if (w[k] ~ /^-/)
                        print w[k]
            }')" -- "$cur"))
        return
    fi

    # Roots and output folders are folders; a command that takes a FILE at the
    # end of a usage line gets files too.
    if grep -qE 'FILE$' <<<"$usage"; then
        _filedir
    else
        _filedir -d
    fi
} &&
    complete -F _mothquill mothquill

# ex: filetype=sh
