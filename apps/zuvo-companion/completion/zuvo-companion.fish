# fish completion for zuvo-companion: its commands and options, and the ids of Syncthing's
# devices for pair, unpair and favorite.

set -l commands devices pair unpair favorite run status
complete -c zuvo-companion -f
complete -c zuvo-companion -n "not __fish_seen_subcommand_from $commands" -l store -r -a '(__fish_complete_directories)' -d 'use the hand-off store whose root is DIR'
complete -c zuvo-companion -n "not __fish_seen_subcommand_from $commands" -l syncthing-home -r -a '(__fish_complete_directories)' -d "Syncthing's home"
complete -c zuvo-companion -n "not __fish_seen_subcommand_from $commands" -l version -d 'print the version'
complete -c zuvo-companion -l help -d 'print the help'
complete -c zuvo-companion -n "not __fish_seen_subcommand_from $commands" -a devices -d "list Syncthing's devices and which are Zuvo's"
complete -c zuvo-companion -n "not __fish_seen_subcommand_from $commands" -a pair -d "make a Syncthing device one of Zuvo's"
complete -c zuvo-companion -n "not __fish_seen_subcommand_from $commands" -a unpair -d 'stop sending to a device'
complete -c zuvo-companion -n "not __fish_seen_subcommand_from $commands" -a favorite -d 'mark a paired device as a favourite'
complete -c zuvo-companion -n "not __fish_seen_subcommand_from $commands" -a run -d 'deliver queued jobs until stopped'
complete -c zuvo-companion -n "not __fish_seen_subcommand_from $commands" -a status -d 'per device, jobs waiting and in flight'
complete -c zuvo-companion -n "__fish_seen_subcommand_from devices status" -l json -d 'print JSON'
complete -c zuvo-companion -n "__fish_seen_subcommand_from pair" -l favorite -d 'make it a favourite'
complete -c zuvo-companion -n "__fish_seen_subcommand_from favorite" -l off -d 'no longer a favourite'
complete -c zuvo-companion -n "__fish_seen_subcommand_from run" -l no-notify -d 'show no desktop notifications'
complete -c zuvo-companion -n "__fish_seen_subcommand_from pair unpair favorite" -a '(zuvo-companion devices 2>/dev/null | string split -f1 " ")'
