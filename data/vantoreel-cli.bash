# bash completion for vantoreel-cli                          -*- shell-script -*-

# The options and their values are not written down here: the program lists
# them (vantoreel-cli --list-options), one a line, tab-separated:
#   COMMAND SHORT LONG VALUE-NAME CHOICES SUGGESTIONS
# COMMAND is "-" for the options given instead of a command; CHOICES are the
# words the value takes, SUGGESTIONS words offered for an open value, or
# @reel (a reel file) or @jobs (a number of jobs).
_vantoreel_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    local cli=${words[0]} table
    [[ $cli == "~/"* ]] && cli=$HOME/${cli#"~/"}
    table=$("$cli" --list-options 2>/dev/null) || return

    local command=-
    ((cword > 1)) && command=${words[1]}

    # This command's options: their names, and each one's values.
    local -a names=()
    local -A values=()
    local name short long value choices suggestions offered
    # (read with a separator that is not white space, so that empty fields
    # stay fields)
    while IFS=$'\x1f' read -r name short long value choices suggestions; do
        [[ $name == "$command" ]] || continue
        names+=($short $long)
        if [[ -n $value ]]; then
            offered="$choices $suggestions"
            offered=${offered# }
            offered=${offered% }
            [[ -n $short ]] && values[$short]=${offered:-@any}
            values[$long]=${offered:-@any}
        fi
    done <<<"${table//$'\t'/$'\x1f'}"

    if ((cword == 1)); then
        local commands
        commands=$(cut -f1 <<<"$table" | grep -vx -- - | sort -u)
        COMPREPLY=($(compgen -W "$commands ${names[*]}" -- "$cur"))
        return
    fi

    if [[ -n $prev && -n ${values[$prev]-} ]]; then
        case ${values[$prev]} in
            @reel) _filedir vtl ;;
            @jobs) COMPREPLY=($(compgen -W "{1..$(nproc 2>/dev/null || echo 4)}" -- "$cur")) ;;
            @any) ;;
            *) COMPREPLY=($(compgen -W "${values[$prev]}" -- "$cur")) ;;
        esac
        return
    fi
    [[ $split == true ]] && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${names[*]} --" -- "$cur"))
        return
    fi

    # The operands: the words that are neither options nor their values.
    local i operands=0
    for ((i = 2; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            continue
        elif [[ ${words[i]} == -* ]]; then
            [[ ${words[i]} != *=* && -n ${values[${words[i]}]-} ]] && ((i++))
        else
            ((operands++))
        fi
    done
    case $command in
        convert) _filedir ;;
        info) ((operands == 0)) && _filedir vtl ;;
        extract)
            if ((operands == 0)); then
                _filedir vtl
            elif ((operands == 1)); then
                _filedir -d
            fi
            ;;
    esac
} &&
    complete -F _vantoreel_cli vantoreel-cli

# ex: filetype=sh
