# bash completion for zuvo-companion: its commands and options, and for pair, unpair and
# favorite the ids of the devices that Syncthing knows ("zuvo-companion devices").

_zuvo_companion() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local word command="" i
    local -a global=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --store|--syncthing-home) global+=("$word" "${COMP_WORDS[i+1]}"); ((i++)) ;;
            -*) ;;
            *) command=$word; break ;;
        esac
    done
    case $prev in
        --store|--syncthing-home) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    esac
    local options
    case $command in
        "") options="--store --syncthing-home --help --version devices pair unpair favorite run status" ;;
        devices|status) options="--json --help" ;;
        pair) options="--favorite --help" ;;
        unpair) options="--help" ;;
        favorite) options="--off --help" ;;
        run) options="--no-notify --help" ;;
    esac
    if [[ $cur != -* && ($command == pair || $command == unpair || $command == favorite) ]]; then
        local ids
        ids=$(command zuvo-companion "${global[@]}" devices 2>/dev/null | cut -d' ' -f1)
        COMPREPLY=($(compgen -W "$ids" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _zuvo_companion zuvo-companion
