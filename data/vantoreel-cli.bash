# bash completion for vantoreel-cli                          -*- shell-script -*-

_vantoreel_cli()
{
    local cur prev words cword
    _init_completion -s || return

    local commands="convert info extract --help --version"
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi

    case ${words[1]} in
        convert)
            case $prev in
                -o | --output)
                    _filedir vtl
                    return
                    ;;
                -j | --jobs)
                    COMPREPLY=($(compgen -W "{1..$(nproc 2>/dev/null || echo 4)}" -- "$cur"))
                    return
                    ;;
                --max-memory)
                    COMPREPLY=($(compgen -W "256M 512M 1G 2G 4G" -- "$cur"))
                    return
                    ;;
                --max-frame-work)
                    COMPREPLY=($(compgen -W "1G 4G 16G 64G" -- "$cur"))
                    return
                    ;;
            esac
            [[ $split == true ]] && return
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "-o --output= -j --jobs= -q --quiet
                    --max-memory --max-frame-work --force --help --" -- "$cur"))
                [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
                return
            fi
            _filedir
            ;;
        info)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--help" -- "$cur"))
            elif ((cword == 2)); then
                _filedir vtl
            fi
            ;;
        extract)
            local i operands=0
            for ((i = 2; i < cword; i++)); do
                [[ ${words[i]} == -* ]] || ((operands++))
            done
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--force --help --" -- "$cur"))
            elif ((operands == 0)); then
                _filedir vtl
            elif ((operands == 1)); then
                _filedir -d
            fi
            ;;
    esac
} &&
    complete -F _vantoreel_cli vantoreel-cli

# ex: filetype=sh
