# Installs the build BUILD into the staged root DEST (DESTDIR) with the prefix /usr and checks that
# every installed file is where a machine expects it, ambrel set-group-id to GROUP where it exists:
# cmake -DBUILD=... -DDEST=... -DGROUP=... -P check-install.cmake
file(REMOVE_RECURSE "${DEST}")
set(ENV{DESTDIR} "${DEST}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix /usr RESULT_VARIABLE result
                OUTPUT_VARIABLE said)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(program ambrel quillon zoclientd)
    if(NOT EXISTS "${DEST}/usr/bin/${program}" OR IS_DIRECTORY "${DEST}/usr/bin/${program}")
        message(FATAL_ERROR "no program ${DEST}/usr/bin/${program}")
    endif()
endforeach()
foreach(file share/applications/ambrel.desktop share/icons/hicolor/scalable/apps/ambrel.svg
             lib/systemd/system/quillon.service lib/systemd/system/zoclientd.service)
    if(NOT EXISTS "${DEST}/usr/${file}")
        message(FATAL_ERROR "not installed: /usr/${file}")
    endif()
endforeach()
# Each unit runs the installed program, the desktop entry names the installed icon.
foreach(program quillon zoclientd)
    file(READ "${DEST}/usr/lib/systemd/system/${program}.service" unit)
    if(NOT unit MATCHES "\nExecStart=\"/usr/bin/${program}\"\n")
        message(FATAL_ERROR "the unit does not run /usr/bin/${program}:\n${unit}")
    endif()
endforeach()
file(READ "${DEST}/usr/share/applications/ambrel.desktop" entry)
if(NOT entry MATCHES "\nIcon=ambrel\n" OR NOT entry MATCHES "\nExec=ambrel %u\n")
    message(FATAL_ERROR "the desktop entry does not start ambrel with its icon:\n${entry}")
endif()
# The installed ambrel is set-group-id to its memberless group where this machine has it (a staged
# root never makes it); without it the install says so.
execute_process(COMMAND getent group ${GROUP} OUTPUT_VARIABLE entry RESULT_VARIABLE missing)
if(missing)
    if(NOT said MATCHES "Not set-group-id ${GROUP}: ${DEST}/usr/bin/ambrel")
        message(FATAL_ERROR "the install does not say that ambrel is not set-group-id:\n${said}")
    endif()
else()
    execute_process(COMMAND stat -c "%a %G" "${DEST}/usr/bin/ambrel" OUTPUT_VARIABLE mode
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT mode STREQUAL "2755 ${GROUP}")
        message(FATAL_ERROR "ambrel is ${mode}, not 2755 ${GROUP}")
    endif()
endif()
# An install into a private prefix, even as root and without a staged root, leaves this machine's
# groups alone.
unset(ENV{DESTDIR})
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${DEST}/private"
                RESULT_VARIABLE result OUTPUT_QUIET)
execute_process(COMMAND getent group ${GROUP} OUTPUT_QUIET RESULT_VARIABLE still_missing)
if(missing AND NOT still_missing)
    execute_process(COMMAND groupdel ${GROUP})
    message(FATAL_ERROR "an install into a private prefix made the group ${GROUP} on this machine")
endif()
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install --prefix ${DEST}/private failed: ${result}")
endif()
file(REMOVE_RECURSE "${DEST}")
