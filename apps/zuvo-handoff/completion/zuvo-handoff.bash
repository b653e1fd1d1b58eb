# bash completion for zuvo-handoff.
#
# Commands and options come from the tool's own --help, device ids for --to from
# "zuvo-handoff devices", and job names for finish, release, renew and export from
# "zuvo-handoff status --json",
# each asked of the store that the command line names with --store or --group.

# The options and the commands that "zuvo-handoff ARGS... --help" lists, one per line.
_zuvo_handoff_from_help() {
    local line section=""
    while IFS= read -r line; do
        case $line in
            "Options:") section=options ;;
            "Commands:") section=commands ;;
            "") section="" ;;
            "  "*)
                line=${line#  }
                line=${line%%  *}
                if [[ $section == options && $line == -* ]]; then
                    local name
                    for name in ${line//,/ }; do
                        [[ $name == -* ]] && printf '%s\n' "$name"
                    done
                elif [[ $section == commands ]]; then
                    printf '%s\n' "$line"
                fi
                ;;
        esac
    done < <(command zuvo-handoff "$@" --help 2>/dev/null)
}

# The values of "KEY":"VALUE" pairs in JSON text, one per line, unescaped. Values holding other
# escapes (control characters, which no id may hold) are left out.
_zuvo_handoff_json_values() {
    local key=$1 json=$2 value
    local pattern="\"$key\":\"(([^\"\\\\]|\\\\.)*)\""
    while [[ $json =~ $pattern ]]; do
        json=${json#*"${BASH_REMATCH[0]}"}
        value=${BASH_REMATCH[1]}
        value=${value//'\\'/$'\x01'}
        value=${value//'\"'/'"'}
        value=${value//'\/'/'/'}
        [[ $value == *'\'* ]] && continue
        printf '%s\n' "${value//$'\x01'/'\'}"
    done
}

# Sets COMPREPLY to the lines of $1 that begin with $2, quoted for the shell.
_zuvo_handoff_reply() {
    local candidate
    COMPREPLY=()
    while IFS= read -r candidate; do
        [[ -n $candidate && $candidate == "$2"* ]] || continue
        if [[ ${3-} == quote ]]; then
            printf -v candidate '%q' "$candidate"
        fi
        COMPREPLY+=("$candidate")
    done <<<"$1"
}

_zuvo_handoff() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "--opt=value" reaches us as "--opt", "=", "value".
    if [[ $cur == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        cur=""
    elif [[ $prev == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]-}
    fi

    # The options before the command, which choose the store, and the command's words.
    local global=() command=() i=1 word
    while ((i < COMP_CWORD)); do
        word=${COMP_WORDS[i]}
        if ((${#command[@]} == 0)) && [[ $word == --store || $word == --group ]]; then
            local value=${COMP_WORDS[i + 1]-}
            if [[ $value == = ]]; then
                value=${COMP_WORDS[i + 2]-}
                ((i++))
            fi
            global+=("$word" "$value")
            ((i += 2))
            continue
        fi
        if ((${#command[@]} > 0)) || [[ $word != -* ]]; then
            [[ $word == = ]] || command+=("$word")
        fi
        ((i++))
    done
    # The command's name, and "set" after "devices"; anything after them is an argument.
    local name=()
    if ((${#command[@]} > 0)); then
        name=("${command[0]}")
        [[ ${command[0]} == devices && ${command[1]-} == set ]] && name+=(set)
    fi

    case $prev in
        --store | --files-from)
            compopt -o filenames 2>/dev/null
            if [[ $prev == --store ]]; then
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
            return
            ;;
        --to)
            _zuvo_handoff_reply "$(_zuvo_handoff_json_values id \
                "$(command zuvo-handoff "${global[@]}" devices 2>/dev/null)")" "$cur" quote
            return
            ;;
        --group | --text | --max | --timeout | --older-than | --now | --consumer)
            COMPREPLY=()
            return
            ;;
    esac

    local help
    help=$(_zuvo_handoff_from_help "${name[@]}")
    if [[ $cur == -* ]]; then
        _zuvo_handoff_reply "$(grep -- '^-' <<<"$help")" "$cur"
        return
    fi
    case ${name[*]} in
        "" | devices)
            _zuvo_handoff_reply "$(grep -v -- '^-' <<<"$help")" "$cur"
            ;;
        send | "devices set")
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            ;;
        help)
            # The commands within the one that the words after "help" name.
            _zuvo_handoff_reply "$(_zuvo_handoff_from_help "${command[@]:1}" | grep -v -- '^-')" \
                "$cur"
            ;;
        export)
            # The job, then the folder it goes into.
            if ((${#command[@]} > 1)); then
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
                return
            fi
            _zuvo_handoff_reply "$(_zuvo_handoff_json_values id "$(command zuvo-handoff \
                "${global[@]}" status --json 2>/dev/null | grep -E '"state":"taken"')")" \
                "$cur" quote
            ;;
        finish | release | renew)
            # Only a claimed job can be given back or renewed.
            local states='pending|taken'
            [[ ${name[*]} != finish ]] && states=taken
            _zuvo_handoff_reply "$(_zuvo_handoff_json_values id "$(command zuvo-handoff \
                "${global[@]}" status --json 2>/dev/null | grep -E "\"state\":\"($states)\"")")" \
                "$cur" quote
            ;;
        *)
            COMPREPLY=()
            ;;
    esac
}

complete -F _zuvo_handoff zuvo-handoff
