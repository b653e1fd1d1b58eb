# cmake -D HELP2MAN=... -D PROGRAM=... -D SUMMARY=... -D INCLUDE=... -D PAGE=...
#       [-D "COMMANDS=COMMAND|COMMAND WORDS|..."] -P Help2Man.cmake
# Runs help2man on PROGRAM, with the sections in INCLUDE. Each of COMMANDS adds the help that
# `PROGRAM COMMAND --help` prints, as written, to a section COMMANDS.
set(includes --include=${INCLUDE})
if(COMMANDS)
    get_filename_component(name ${PROGRAM} NAME)
    set(commands ${PAGE}.commands.h2m)
    file(WRITE ${commands} "[COMMANDS]\n")
    string(REPLACE "|" ";" COMMANDS "${COMMANDS}")
    foreach(command IN LISTS COMMANDS)
        separate_arguments(words UNIX_COMMAND "${command}")
        execute_process(COMMAND ${PROGRAM} ${words} --help
            OUTPUT_VARIABLE help RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${name} ${command} --help failed")
        endif()
        # Plain roff text: backslashes and minus signs as such, no line read as a request.
        string(REPLACE "\\" "\\e" help "${help}")
        string(REPLACE "-" "\\-" help "${help}")
        string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
        file(APPEND ${commands} ".SS \"${name} ${command}\"\n.nf\n${help}.fi\n")
    endforeach()
    list(APPEND includes --include=${commands})
endif()
execute_process(
    COMMAND ${HELP2MAN} --no-info --section=1 --name=${SUMMARY} ${includes} --output=${PAGE}
            ${PROGRAM}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE ${PAGE})
    message(FATAL_ERROR "help2man could not make ${PAGE} from ${PROGRAM} --help and --version")
endif()
