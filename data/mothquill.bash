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
    if ((cword == i + 1)) && [[ $cur != -* ]]; then
        local subs
        subs=$(sed -nE "s/^(usage: +| +)mothquill $cmd ([a-z][a-z-]*).*/\\2/p" <<<"$usage")
        if [[ -n $subs ]]; then
            COMPREPLY=($(compgen -W "$subs" -- "$cur"))
            return
        fi
    fi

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

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(grep -oE -- '(^|[][ (|,])--?[a-zA-Z][a-zA-Z-]*' <<<"$usage" |
            sed 's/^[^-]*//' | sort -u)" -- "$cur"))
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
