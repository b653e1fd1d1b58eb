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
zpty -w shell 'compadd() {
    if [[ ${(j: :)${@[1,(i)(-|--)]}} == *-[OAD]* ]]; then builtin compadd "$@"; return; fi
    local -a hits; builtin compadd -O hits "$@"
    local hit; for hit in $hits; do print -r -- "candidate:$hit"; done
}'
zpty -w shell 'comppostfuncs=(_completed); _completed() { print -r -- ${:-__COMP}LETED__; }'
zpty -w shell 'print -r -- ${:-__RE}ADY__'
zpty -r shell output '*__READY__*'
zpty -w -n shell "$1"$'\t'
zpty -r shell output '*__COMPLETED__*'
zpty -d shell
local line
for line in "${(@f)output//$'\r'/}"; do
    if [[ $line == *candidate:* ]]; then print -r -- "${line##*candidate:}"; fi
done
