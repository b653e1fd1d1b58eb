# fish completion for zuvo-handoff.
#
# Commands and options come from the tool's own --help, device ids for --to from
# "zuvo-handoff devices", and job names for finish, release, renew and export from
# "zuvo-handoff status --json",
# each asked of the store that the command line names with --store or --group.

# The options (with "options") or the commands (with "commands") that
# "zuvo-handoff ARGS... --help" lists, each as NAME<tab>DESCRIPTION.
function __zuvo_handoff_from_help --argument-names wanted
    set -l section
    for line in (command zuvo-handoff $argv[2..] --help 2>/dev/null)
        switch $line
            case Options:
                set section options
            case Commands:
                set section commands
            case ''
                set section
            case '  *'
                set -l entry (string match -rg -- '^  (\S.*?)(?:\s{2,}(.*))?$' $line)
                or continue
                test "$section" = "$wanted"; or continue
                if test $section = commands
                    printf '%s\t%s\n' $entry[1] "$entry[2]"
                else
                    for name in (string split -- ', ' $entry[1])
                        set name (string split -f1 -- ' ' $name)
                        string match -q -- '-*' $name; and printf '%s\t%s\n' $name "$entry[2]"
                    end
                end
        end
    end
end

# The values of the "KEY":"VALUE" pairs in the JSON text of the arguments after KEY, one per
# line, unescaped. Values holding other escapes (control characters, which no id may hold) are
# left out.
function __zuvo_handoff_json_values --argument-names key
    for value in (string match -rag -- '"'$key'":"((?:[^"\\\\]|\\\\.)*)"' $argv[2..])
        set value (string replace -a -- '\\\\' \x01 $value | string replace -a -- '\\"' '"' |
            string replace -a -- '\\/' /)
        string match -qr -- '\\\\' $value; and continue
        string replace -a -- \x01 '\\' $value
    end
end

function __zuvo_handoff_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l prev $tokens[-1]
    # "--opt=value" is one token: complete the value, with "--opt=" before each candidate.
    set -l before
    if string match -qr -- '^--[^=]+=' $current
        set prev (string split -m1 -f1 -- = $current)
        set before $prev=
        set current (string split -m1 -f2 -- = $current)
    end

    # The options before the command, which choose the store, and the command's words.
    set -l global
    set -l command
    set -l i 2
    while test $i -le (count $tokens)
        set -l word $tokens[$i]
        if not set -q command[1]; and contains -- $word --store --group
            set global $global $word $tokens[(math $i + 1)]
            set i (math $i + 2)
            continue
        end
        if set -q command[1]; or not string match -q -- '-*' $word
            set command $command $word
        else if string match -qr -- '^--(store|group)=' $word
            set global $global $word
        end
        set i (math $i + 1)
    end
    # The command's name, and "set" after "devices"; anything after them is an argument.
    set -l name $command[1]
    if test "$command[1]" = devices; and test "$command[2]" = set
        set name devices set
    end

    switch $prev
        case --store
            __fish_complete_directories $current | string replace -r -- '^' "$before"
            return
        case --files-from
            __fish_complete_path $current | string replace -r -- '^' "$before"
            return
        case --to
            __zuvo_handoff_json_values id (command zuvo-handoff $global devices 2>/dev/null) |
                string replace -r -- '^' "$before"
            return
        case --group --text --max --timeout --older-than --now --consumer
            return
    end

    if string match -q -- '-*' $current
        __zuvo_handoff_from_help options $name
        return
    end
    switch "$name"
        case '' devices
            __zuvo_handoff_from_help commands $name
        case help
            # The commands within the one that the words after "help" name.
            __zuvo_handoff_from_help commands $command[2..]
        case send 'devices set'
            __fish_complete_path $current
        case finish
            __zuvo_handoff_json_values id (command zuvo-handoff $global status --json 2>/dev/null |
                string match -r -- '.*"state":"(?:pending|taken)".*')
        case export
            # The job, then the folder it goes into.
            if set -q command[2]
                __fish_complete_directories $current
                return
            end
            __zuvo_handoff_json_values id (command zuvo-handoff $global status --json 2>/dev/null |
                string match -r -- '.*"state":"taken".*')
        case release renew
            # Only a claimed job can be given back or renewed.
            __zuvo_handoff_json_values id (command zuvo-handoff $global status --json 2>/dev/null |
                string match -r -- '.*"state":"taken".*')
    end
end

complete -c zuvo-handoff -f -a '(__zuvo_handoff_complete)'
