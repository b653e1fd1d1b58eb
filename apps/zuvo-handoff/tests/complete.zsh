# Completes a command line in a real interactive zsh, with its completion system and the
# functions in $ZUVO_COMPLETION_DIR, and prints the candidates it offers, one a line.
#   zsh -f complete.zsh 'zuvo-handoff send --to '
zmodload zsh/zpty || exit 3
zpty shell zsh -f -i
# The shell under test: no prompt, the completion system, and compadd wrapped so that it prints
# the candidates that survive matching instead of offering them. Each step ends with a marker
# that the echo of its own line does not hold, the completion as well.
zpty -w shell 'PS1= RPS1= PS2=; unsetopt beep'
zpty -w shell 'fpath=("$ZUVO_COMPLETION_DIR" $fpath); autoload -Uz compinit; compinit -u -D'
# A call that only asks for matches (-O, -A, -D among its options, not their values) is the
# completion system's own, and runs as it is.
zpty -w shell 'compadd() {
    local word
    for word in "${@[1,(i)(-|--)]}"; do
        if [[ $word == -[^-]#[OAD]* ]]; then builtin compadd "$@"; return; fi
    done
    local -a hits; builtin compadd -O hits "$@"
    local hit; for hit in $hits; do print -r -- "candidate:$hit"; done
}'
zpty -w shell 'comppostfuncs=(_completed); _completed() { print -r -- ${:-__COMP}LETED__; }'
zpty -w shell 'print -r -- ${:-__RE}ADY__'
zpty -r shell output '*__READY__*'
zpty -w -n shell "$1"$'\t'
zpty -r shell output '*__COMPLETED__*'
zpty -d shell
typeset line offered=0
for line in "${(@f)output//$'\r'/}"; do
    if [[ $line == *candidate:* ]]; then print -r -- "${line##*candidate:}"; offered=1; fi
done
# Nothing offered: the shell's screen, for the test's message.
(( offered )) || print -r -- "no candidates; the shell showed: ${(q+)output}" >&2
