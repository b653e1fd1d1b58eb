# Manual pages, made at build time by help2man from each program's own --help and --version,
# with the further sections in docs/man/PROGRAM.h2m.in, and installed in section 1.
find_program(HELP2MAN_EXECUTABLE help2man)
if(NOT HELP2MAN_EXECUTABLE)
    message(FATAL_ERROR "The manual pages need help2man (scripts/setup installs it); "
                        "configure with -DZUVO_BUILD_MAN_PAGES=OFF to build without them.")
endif()

# zuvo_add_man_page(PROGRAM SUMMARY [COMMANDS COMMAND...]): PROGRAM(1), the target's own name,
# with SUMMARY after its name in the NAME section, and the help of each COMMAND (words of the
# program's command line, "devices set") in a section of its own. The program runs without a
# display and in the C locale, so the page reads the same wherever it is built.
function(zuvo_add_man_page program summary)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" COMMANDS)
    list(JOIN arg_COMMANDS "|" commands)
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    set(include ${PROJECT_BINARY_DIR}/man/${program}.h2m)
    configure_file(${PROJECT_SOURCE_DIR}/docs/man/${program}.h2m.in ${include} @ONLY)
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${CMAKE_COMMAND} -E env
            --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
            --unset=LANGUAGE LC_ALL=C.UTF-8
            ${CMAKE_COMMAND} -D HELP2MAN=${HELP2MAN_EXECUTABLE} -D PROGRAM=$<TARGET_FILE:${program}>
                -D SUMMARY=${summary} -D INCLUDE=${include} -D PAGE=${page}
                -D COMMANDS=${commands} -P ${PROJECT_SOURCE_DIR}/cmake/Help2Man.cmake
        DEPENDS ${program} ${include} ${PROJECT_SOURCE_DIR}/cmake/Help2Man.cmake
        COMMENT "Making the manual page ${program}.1"
        VERBATIM)
    add_custom_target(${program}-man ALL DEPENDS ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
