# cmake -D HELP2MAN=... -D PROGRAM=... -D SUMMARY=... -D INCLUDE=... -D PAGE=... -D VERSION=...
#       -P Help2Man.cmake
# Runs help2man on PROGRAM. A program that does not answer --version yet gets the project's
# version instead.
execute_process(COMMAND ${PROGRAM} --version RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
set(version)
if(NOT status EQUAL 0)
    get_filename_component(name ${PROGRAM} NAME)
    set(version "--version-string=${name} ${VERSION}")
endif()
execute_process(
    COMMAND ${HELP2MAN} --no-info --section=1 --name=${SUMMARY} --include=${INCLUDE}
            ${version} --output=${PAGE} ${PROGRAM}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE ${PAGE})
    message(FATAL_ERROR "help2man could not make ${PAGE} from ${PROGRAM} --help")
endif()
